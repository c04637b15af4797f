#pragma once
// The HyperDash panel's live services: the catalog load on a blocking worker, the refresh on
// the shared runtime with its publication on a blocking worker, the live-position load over
// the exchange's information endpoint, and the coin-logo service.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <quillmarch/smart_money/hyperdash_panel.hpp>

namespace quillmarch::smart_money::hyperdash_panel {

// At most this many venue requests of one position load are in flight at once: the venue
// list comes from outside and must not open a request per entry all at once.
inline constexpr std::size_t kMaxVenueRequests = 8;

struct LiveHyperdashOptions {
  std::chrono::milliseconds position_timeout{kPositionTimeoutSecs * 1000};
  // The coin-logo service (none: no logos are requested).
  std::function<std::optional<channel::WatchReceiver<std::uint64_t>>(const std::vector<std::string>&)> logos;
};

std::shared_ptr<HyperdashServices> live_hyperdash_services(LiveHyperdashOptions options = {});

// The open positions of `wallet` on the main account and every listed builder venue; `done`
// runs once, on a runtime thread, with the message (the time limit included).
void start_position_load(std::string wallet, std::chrono::milliseconds timeout,
                         std::function<void(PositionMessage)> done);

}  // namespace quillmarch::smart_money::hyperdash_panel
