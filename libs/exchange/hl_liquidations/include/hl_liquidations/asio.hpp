#pragma once
// The network side of the liquidation library, as awaitables for coroutines on the shared
// runtime. Includes Asio: include from .cpp files only.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <hl_common/error.hpp>
#include <hl_common/network.hpp>
#include <hl_common/ws_subscription.hpp>
#include <hl_liquidations/liquidations.hpp>

namespace hl_liquidations {

using hl_common::error::Error;

namespace scout {
// The most active makers on the public trades of the bootstrap coins over `window`
// (lower-cased); never fails.
boost::asio::awaitable<std::vector<std::string>> bootstrap_makers(hl_common::Network network,
                                                                  std::chrono::milliseconds window, std::size_t n);
}  // namespace scout

boost::asio::awaitable<std::expected<std::vector<std::string>, Error>> hlp_child_addresses(hl_common::Network network);
boost::asio::awaitable<std::vector<std::string>> hlp_child_addresses_or_fallback(hl_common::Network network);

// One address's fills subscription.
class LiquidationFeed {
 public:
  struct End {};
  using Next = std::variant<std::vector<LiquidationEvent>, End, Error>;

  static boost::asio::awaitable<std::expected<LiquidationFeed, Error>> connect(hl_common::Network network,
                                                                               std::string address);
  // The next message's new events, the end, or an error. With a limit, none when it passed
  // first (the feed stays usable).
  boost::asio::awaitable<std::optional<Next>> next_for(std::chrono::milliseconds limit);
  boost::asio::awaitable<void> close();

  const std::string& owner() const noexcept { return owner_; }

 private:
  LiquidationFeed(std::string owner, hl_common::ws::WsSubscription sub)
      : owner_(std::move(owner)), sub_(std::move(sub)) {}
  std::string owner_;
  hl_common::ws::WsSubscription sub_;
  TidDedup dedup_;
};

boost::asio::awaitable<std::expected<std::vector<LiquidationEvent>, Error>> backfill_from_rest(
    hl_common::Network network, std::string address, TidDedup& dedup);

namespace enrich {
boost::asio::awaitable<std::expected<VictimEpisode, Error>> enrich_victim(hl_common::Network network,
                                                                          std::string victim, std::uint64_t time_ms);
}  // namespace enrich

}  // namespace hl_liquidations
