#pragma once
// The search engine's network clients as coroutines. Includes Asio: include from .cpp files
// only. The coroutines run on the caller's executor (never blocking it); requests and timers
// run on the shared runtime and their outcomes are posted back.
//
// Every wait races the caller's CancelToken: once it fires, the wait ends at once, a request
// in flight is abandoned, and the operation fails with the cancellation error.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <quillmarch/smart_money_search/config.hpp>
#include <quillmarch/smart_money_search/hyperliquid.hpp>
#include <quillmarch/smart_money_search/leaderboard.hpp>

namespace quillmarch::smart_money_search {

// "聪明钱发现已取消": the error of every operation ended by its CancelToken.
inline constexpr std::string_view kCancelledText = "聪明钱发现已取消";

// The steady clock and timers on `executor` (system_timing: the shared runtime's).
Timing timing_on(boost::asio::any_io_executor executor);

// Waits `wait` on `timing`; false when `cancel` fired first.
boost::asio::awaitable<bool> sleep_for(const Timing& timing, std::chrono::milliseconds wait, const CancelToken& cancel);

namespace hyperliquid {

// Fetches a wallet's fill history page by page through the information endpoint, spacing its
// own requests and holding back while the process's request budget is nearly spent.
class HyperliquidClient {
 public:
  HyperliquidClient(std::chrono::milliseconds request_spacing, std::chrono::milliseconds request_timeout,
                    Timing timing = system_timing());
  ~HyperliquidClient();
  HyperliquidClient(const HyperliquidClient&) = delete;
  HyperliquidClient& operator=(const HyperliquidClient&) = delete;

  // From the configuration: `request_spacing_ms` and `request_timeout_secs`.
  static std::unique_ptr<HyperliquidClient> from_config(const config::AppConfig& config,
                                                        Timing timing = system_timing());

  // The most fills one fetch may collect before it fails (default kMaxHistoryFills).
  void set_max_history_fills(std::size_t cap);

  boost::asio::awaitable<Result<FillHistory>> fetch_history(std::string address, std::uint64_t start_ms,
                                                            std::uint64_t end_ms, CancelToken cancel = {});

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace hyperliquid

namespace leaderboard {

// Downloads the leaderboard document (HTTPS, capped at 128 MiB) and cuts the candidate pool.
class LeaderboardClient {
 public:
  // Whole-request time-out: `request_timeout_secs`, at least 60 seconds.
  [[nodiscard]] static Result<std::unique_ptr<LeaderboardClient>> create(const config::AppConfig& config);
  ~LeaderboardClient();

  // The largest body read (default kMaxBodyBytes, 128 MiB).
  void set_max_body_bytes(std::uint64_t cap);

  boost::asio::awaitable<Result<CandidatePool>> fetch_candidate_pool(std::string url, std::uint64_t limit,
                                                                     config::SearchFilters filters,
                                                                     CancelToken cancel = {});

  struct Impl;

 private:
  explicit LeaderboardClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace leaderboard
}  // namespace quillmarch::smart_money_search
