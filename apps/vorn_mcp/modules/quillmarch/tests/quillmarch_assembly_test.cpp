/*
 * Sends a tools/call request as JSON-RPC text through a server assembled around the module, and
 * compares the reply text with the envelope a client should see. The host answers inside each
 * call, so no waiting is needed. Tool names are also looked up in the handler's registry, which
 * shows that registration does not depend on the host being able to answer.
 */
#include <memory>
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <mcp/protocol.hpp>
#include <vorn_mcp/builtin.hpp>
#include <vorn_mcp/quillmarch_module.hpp>

namespace {

using namespace vorn_mcp;
using namespace vorn_mcp::modules::quillmarch;

// Calls each reply callback before its method returns. Only get_klines echoes its input; the
// others give a fixed error or a default record.
class CandleHost final : public QuillmarchProvider {
 public:
  void get_market_snapshot(GetMarketSnapshotInput, mcp::CancellationToken, HostReply<MarketSnapshot> r) override {
    r(std::unexpected(QuillmarchProviderError::unavailable("terminal is starting")));
  }
  void get_klines(GetKlinesInput in, mcp::CancellationToken, HostReply<KlinesSnapshot> r) override {
    // Filled by position: schema version 1, coin, interval, count 1, then one bar that starts at
    // 60000 ms. The count is written by hand and must match the number of bars.
    r(KlinesSnapshot{1, in.coin, in.interval, 1, {{60000, "1", "2", "0.5", "1.5", "7"}}});
  }
  void get_orderbook(GetOrderbookInput, mcp::CancellationToken, HostReply<OrderbookSnapshot> r) override {
    r(std::unexpected(QuillmarchProviderError::internal()));
  }
  void get_positions(mcp::CancellationToken, HostReply<PositionsSnapshot> r) override { r(PositionsSnapshot{}); }
  void get_workspace_context(std::string, mcp::CancellationToken, HostReply<WorkspaceContext> r) override {
    r(WorkspaceContext{});
  }
  void propose_order(TradeProposalIdentity, ProposeOrderInput, mcp::CancellationToken,
                     HostReply<OrderProposal> r) override {
    r(std::unexpected(QuillmarchProviderError::internal()));
  }
  void get_order_proposal(std::string, std::string, mcp::CancellationToken, HostReply<OrderProposal> r) override {
    r(std::unexpected(QuillmarchProviderError::not_found()));
  }
  void cancel_order_proposal(std::string, std::string, std::optional<std::string>, mcp::CancellationToken,
                             HostReply<CancelOrderProposalResult> r) override {
    r(std::unexpected(QuillmarchProviderError::not_found()));
  }
};

TEST(QuillmarchAssembly, GatewayServesTheTerminalTools) {
  std::vector<std::shared_ptr<const provider::ToolProvider>> app{
      std::make_shared<QuillmarchModule>(std::make_shared<CandleHost>())};
  auto handler = server::embedded_with_providers({}, std::move(app)).value();
  for (const auto& name :
       {"quillmarch_get_market_snapshot", "quillmarch_propose_order", "quillmarch_cancel_order_proposal"})
    EXPECT_NE(handler->registry().get(name), nullptr) << name;
  mcp::Server server(handler);
  // "limit" is left out, which the input schema allows because it has a default. "interval" is
  // given as 1h, so the echoed value cannot be mistaken for the default of 15m.
  const auto reply = server.handle_blocking(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quillmarch_get_klines","arguments":{"coin":"BTC","interval":"1h"}}})",
      {});
  // Must be an ASSERT, since the reply is dereferenced next.
  ASSERT_TRUE(reply);
  const auto v = json_io::parse_value(*reply).value();
  // The whole text is compared, so field order counts, and so does "error":null being written out
  // on success.
  EXPECT_EQ(
      v.at("result").at("content").as_array().at(0).at("text"),
      R"({"ok":true,"data":{"schema_version":1,"coin":"BTC","interval":"1h","count":1,"bars":[{"time_ms":60000,"open":"1","high":"2","low":"0.5","close":"1.5","volume":"7"}]},"error":null})");
}

}  // namespace
