#pragma once
// The terminal's tool provider: eight tools answered by the application through a host
// interface. The module reads and checks every call before the host sees it and turns every
// outcome into the tool result envelope; it holds no market, account or proposal state.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <mcp/cancel.hpp>
#include <vorn_mcp/provider.hpp>
#include <vorn_mcp/quillmarch_proposal.hpp>

namespace vorn_mcp::modules::quillmarch {

// Runs once with the host's answer, on any thread.
template <class T>
using HostReply = std::move_only_function<void(std::expected<T, QuillmarchProviderError>)>;

// Implemented by the application. Each operation answers through its reply exactly once; a
// host that gives up on a cancelled token answers with kind Cancelled. The proposal
// operations go to the order proposal broker.
class QuillmarchProvider {
 public:
  virtual ~QuillmarchProvider() = default;
  virtual void get_market_snapshot(GetMarketSnapshotInput input, mcp::CancellationToken token,
                                   HostReply<MarketSnapshot> reply) = 0;
  virtual void get_klines(GetKlinesInput input, mcp::CancellationToken token, HostReply<KlinesSnapshot> reply) = 0;
  virtual void get_orderbook(GetOrderbookInput input, mcp::CancellationToken token,
                             HostReply<OrderbookSnapshot> reply) = 0;
  virtual void get_positions(mcp::CancellationToken token, HostReply<PositionsSnapshot> reply) = 0;
  virtual void get_workspace_context(std::string principal_id, mcp::CancellationToken token,
                                     HostReply<WorkspaceContext> reply) = 0;
  virtual void propose_order(TradeProposalIdentity identity, ProposeOrderInput input, mcp::CancellationToken token,
                             HostReply<OrderProposal> reply) = 0;
  virtual void get_order_proposal(std::string principal_id, std::string proposal_id, mcp::CancellationToken token,
                                  HostReply<OrderProposal> reply) = 0;
  virtual void cancel_order_proposal(std::string principal_id, std::string proposal_id,
                                     std::optional<std::string> reason, mcp::CancellationToken token,
                                     HostReply<CancelOrderProposalResult> reply) = 0;
};

// A host that answers every call with the one error it was given: the stand-in while no
// terminal serves the tools, and in runs that exercise everything but the trading tools.
class RefusingProvider final : public QuillmarchProvider {
 public:
  explicit RefusingProvider(QuillmarchProviderError error) : error_(std::move(error)) {}

  void get_market_snapshot(GetMarketSnapshotInput, mcp::CancellationToken, HostReply<MarketSnapshot> r) override {
    refuse(r);
  }
  void get_klines(GetKlinesInput, mcp::CancellationToken, HostReply<KlinesSnapshot> r) override { refuse(r); }
  void get_orderbook(GetOrderbookInput, mcp::CancellationToken, HostReply<OrderbookSnapshot> r) override { refuse(r); }
  void get_positions(mcp::CancellationToken, HostReply<PositionsSnapshot> r) override { refuse(r); }
  void get_workspace_context(std::string, mcp::CancellationToken, HostReply<WorkspaceContext> r) override { refuse(r); }
  void propose_order(TradeProposalIdentity, ProposeOrderInput, mcp::CancellationToken,
                     HostReply<OrderProposal> r) override {
    refuse(r);
  }
  void get_order_proposal(std::string, std::string, mcp::CancellationToken, HostReply<OrderProposal> r) override {
    refuse(r);
  }
  void cancel_order_proposal(std::string, std::string, std::optional<std::string>, mcp::CancellationToken,
                             HostReply<CancelOrderProposalResult> r) override {
    refuse(r);
  }

 private:
  template <class T>
  void refuse(HostReply<T>& r) const {
    r(std::unexpected(error_));
  }
  QuillmarchProviderError error_;
};

class QuillmarchModule final : public provider::ToolProvider {
 public:
  explicit QuillmarchModule(std::shared_ptr<QuillmarchProvider> host);

  std::span<const provider::RegisteredTool> tools() const override { return tools_; }
  void call(std::string_view name, std::optional<json_io::JsonValue> arguments, provider::ToolCallContext context,
            provider::ToolDone done) const override;

  // The dispatch proper: read, check, one host request, one result.
  void call_authenticated(std::string_view name, const json_io::JsonValue* arguments, TradeProposalIdentity identity,
                          mcp::CancellationToken token, provider::ToolDone done) const;

 private:
  std::shared_ptr<QuillmarchProvider> host_;
  std::vector<provider::RegisteredTool> tools_;
};

}  // namespace vorn_mcp::modules::quillmarch
