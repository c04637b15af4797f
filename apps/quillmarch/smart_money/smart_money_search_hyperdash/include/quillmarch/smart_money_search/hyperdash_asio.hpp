#pragma once
// The network side of the HyperDash import, as coroutines. Includes Asio: include from .cpp
// files only. One fetch is one task on the caller's executor with at most one request in
// flight; requests and timers run on the shared runtime and their outcomes are posted back.
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <quillmarch/smart_money_search/hyperdash.hpp>
#include <quillmarch/smart_money_search/hyperliquid.hpp>

namespace hl_common::http {
class Client;
}

namespace quillmarch::smart_money_search::hyperdash {

// The clocks and sleeps a fetch uses; tests give their own.
struct FetchClock {
  Timing timing = system_timing();                           // pauses and the elapsed time
  std::function<Result<std::uint64_t>()> wall_ms = &now_ms;  // the capture time
};

// Sleeps the pause that follows failed attempt `attempt` (retry_pause).
boost::asio::awaitable<void> retry_delay(const Timing& timing, std::chrono::nanoseconds base, std::uint64_t attempt);

// One group with bounded retries: its non-empty row list, or the error.
boost::asio::awaitable<Result<std::vector<RawTrader>>> fetch_group(hl_common::http::Client& client,
                                                                   HyperdashFetchOptions options,
                                                                   HyperdashGroupSpec group, const Timing& timing);

// The five groups, one after the other, built into a snapshot that passed the contract
// check, with its statistics; or the first error (nothing partial).
boost::asio::awaitable<Result<HyperdashFetchOutput>> fetch_public_snapshot(HyperdashFetchOptions options,
                                                                           FetchClock clock = {});

}  // namespace quillmarch::smart_money_search::hyperdash
