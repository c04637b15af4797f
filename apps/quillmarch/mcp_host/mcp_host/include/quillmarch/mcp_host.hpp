#pragma once
// The application's answers to the terminal's own MCP tools: the read side (coin resolution,
// market snapshots, candles, order books, the masked positions of the watched account and
// each principal's workspace context) and the host provider that also hands order proposals
// to the proposal broker. Reads always address the main network.
//
// Every operation starts on the caller-supplied Asio context (the gateway's runtime) and
// answers there; each awaited fetch is raced against the call's cancellation. Work that
// blocks (the proposal audit's synced writes, the wallet's keychain) runs on a named worker
// thread, never on the gateway's or the exchange client's threads.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <channel/channel.hpp>
#include <hl_common/network.hpp>
#include <hl_common/types/clearinghouse.hpp>
#include <quillmarch/kline_data.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/orderbook_data.hpp>
#include <vorn_mcp/quillmarch_broker.hpp>
#include <vorn_mcp/quillmarch_module.hpp>

namespace worker {
class Worker;
}

namespace boost::asio {
class io_context;
}

namespace quillmarch::mcp_host {

namespace q = vorn_mcp::modules::quillmarch;
using q::QuillmarchProviderError;
using Kind = q::QuillmarchProviderErrorKind;

// The decimal text of a float handed to MCP clients: 8 fraction digits, trailing zeros and a
// trailing point removed; "0" for values that are not finite.
std::string fmt_decimal(double x);

// The workspace context each principal's private workspace publishes (from the main thread)
// and "quillmarch_get_workspace_context" reads (from the gateway's runtime). Copies share it.
class PrincipalWorkspaceContextStore {
 public:
  PrincipalWorkspaceContextStore();
  [[nodiscard]] std::expected<void, QuillmarchProviderError> publish(std::string_view principal_id,
                                                                     q::WorkspaceContext context) const;
  [[nodiscard]] std::expected<void, QuillmarchProviderError> remove(std::string_view principal_id) const;
  // The principal's context, or the empty one when it never published.
  [[nodiscard]] std::expected<q::WorkspaceContext, QuillmarchProviderError> get(std::string_view principal_id) const;

 private:
  struct State {
    std::shared_mutex lock;
    std::map<std::string, q::WorkspaceContext, std::less<>> contexts;
  };
  std::shared_ptr<State> state_;
};

// Keeps a started request alive; dropping it abandons the request.
using Keep = std::shared_ptr<void>;
using ClearinghouseDone = std::function<void(std::expected<hl_common::types::ClearinghouseState, std::string>)>;

// What the read side asks of the application; `live()` gives the application's own.
struct ReadSources {
  std::function<channel::Receiver<market_data::RowsResult>(hl_common::Network)> fetch_perps;
  std::function<market_data::AliasResult(std::string_view)> resolve_alias;
  std::function<channel::Receiver<kline_data::BarsResult>(hl_common::Network, std::string coin, std::string interval,
                                                          std::int64_t end_ms)>
      fetch_history;
  std::function<channel::Receiver<orderbook_data::BookMsg>(hl_common::Network, std::string coin)> stream_book;
  // The watched account: present only for "0x" and 40 hexadecimal digits.
  std::function<std::optional<std::string>()> account_address;
  // One "clearinghouseState" request of the main perpetual venue for the address.
  std::function<Keep(hl_common::Network, std::string address, ClearinghouseDone done)> clearinghouse;
  std::function<std::uint64_t()> now_ms;
  std::chrono::milliseconds book_wait{6000};

  static ReadSources live();
};

// The read operations. Each answers once through its reply, on the context.
class QuillmarchReadService {
 public:
  QuillmarchReadService(boost::asio::io_context& io, PrincipalWorkspaceContextStore store,
                        hl_common::Network network = hl_common::Network::Mainnet,
                        ReadSources sources = ReadSources::live());

  void resolve_coin(std::string coin, mcp::CancellationToken token, q::HostReply<std::string> reply) const;
  void get_market_snapshot(std::string coin, mcp::CancellationToken token, q::HostReply<q::MarketSnapshot> reply) const;
  void get_klines(q::GetKlinesInput input, mcp::CancellationToken token, q::HostReply<q::KlinesSnapshot> reply) const;
  void get_orderbook(q::GetOrderbookInput input, mcp::CancellationToken token,
                     q::HostReply<q::OrderbookSnapshot> reply) const;
  void get_positions(mcp::CancellationToken token, q::HostReply<q::PositionsSnapshot> reply) const;
  void get_workspace_context(std::string principal_id, mcp::CancellationToken token,
                             q::HostReply<q::WorkspaceContext> reply) const;

  boost::asio::io_context& io() const noexcept { return *io_; }

 private:
  boost::asio::io_context* io_;
  PrincipalWorkspaceContextStore store_;
  hl_common::Network network_;
  std::shared_ptr<const ReadSources> sources_;
};

// The desktop's answer to the terminal tools: reads from the read service, proposals through
// the broker.
class QuillmarchHostProvider final : public q::QuillmarchProvider {
 public:
  QuillmarchHostProvider(std::shared_ptr<q::TradeProposalBroker> broker, QuillmarchReadService reads);

  void get_market_snapshot(q::GetMarketSnapshotInput input, mcp::CancellationToken token,
                           q::HostReply<q::MarketSnapshot> reply) override;
  void get_klines(q::GetKlinesInput input, mcp::CancellationToken token,
                  q::HostReply<q::KlinesSnapshot> reply) override;
  void get_orderbook(q::GetOrderbookInput input, mcp::CancellationToken token,
                     q::HostReply<q::OrderbookSnapshot> reply) override;
  void get_positions(mcp::CancellationToken token, q::HostReply<q::PositionsSnapshot> reply) override;
  void get_workspace_context(std::string principal_id, mcp::CancellationToken token,
                             q::HostReply<q::WorkspaceContext> reply) override;
  void propose_order(q::TradeProposalIdentity identity, q::ProposeOrderInput input, mcp::CancellationToken token,
                     q::HostReply<q::OrderProposal> reply) override;
  void get_order_proposal(std::string principal_id, std::string proposal_id, mcp::CancellationToken token,
                          q::HostReply<q::OrderProposal> reply) override;
  void cancel_order_proposal(std::string principal_id, std::string proposal_id, std::optional<std::string> reason,
                             mcp::CancellationToken token, q::HostReply<q::CancelOrderProposalResult> reply) override;

 private:
  std::shared_ptr<q::TradeProposalBroker> broker_;
  QuillmarchReadService reads_;
  // Blocking work in order on one named thread; the work queued when the provider goes still
  // runs before its thread ends.
  std::shared_ptr<worker::Worker> worker_;
};

}  // namespace quillmarch::mcp_host
