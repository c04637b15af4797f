#pragma once
// The coroutine steps of the fetch engine, on the shared runtime. Includes Asio: include from
// .cpp files only.
//
// GCC 12: no lambda, std::function or string temporaries inside a co_await expression and no
// co_await in a condition; every awaitable below is made in a statement of its own.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <callback_await/callback_await.hpp>
#include <hl_common/info.hpp>
#include <hl_user_twap_slice_fills/twap_slice_fills.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <worker/run_there.hpp>

namespace quillmarch::smart_money {

template <class T>
using Outcome = std::expected<T, Error>;

// Pauses on the fetch engine's clock (virtual in tests).
boost::asio::awaitable<void> pause_for(std::chrono::milliseconds delay);

// Waits until `weight` fits the shared weight budget and reserves it: `Closed` when the stop
// flag is seen, a rate-limit `Protocol` error after 75 s. With the gate off it returns at once.
// The result is the weight reserved (0 with the gate off), to give back with release_weight.
boost::asio::awaitable<Outcome<std::uint32_t>> reserve_weight(std::uint32_t weight, const std::atomic<bool>& stop);
void release_weight(std::uint32_t weight);
// The weight a request of this body can reach: its base weight plus a full 2,000-row reply.
std::uint32_t largest_weight(std::string_view body);

// One metered request under the weight budget (reserve, send, release). The stop flag is
// held by the caller for the whole wait.
template <class T>
boost::asio::awaitable<Outcome<T>> budgeted(hl_common::info::Request<T> request, const std::atomic<bool>& stop);

// Whether a failure is retried: Ws, Closed, and Http without a status or with 429 or 5xx.
bool retryable(const Error& error);

// One information request with its retries (3, 8, 15 s; 5, 15, 30 s when rate limited).
boost::asio::awaitable<Outcome<std::vector<Fill>>> fetch_user_fills_source_with_retry(
    std::string label, std::string address, std::uint64_t start_ms, std::uint64_t end_ms, StopFlag cancelled,
    Network network);
boost::asio::awaitable<Outcome<std::vector<hl_user_twap_slice_fills::TwapSliceFill>>>
fetch_twap_slices_source_with_retry(std::string label, std::string address, std::uint64_t start_ms,
                                    std::uint64_t end_ms, StopFlag cancelled, Network network);

boost::asio::awaitable<Outcome<UserFillWindowBatch>> fetch_user_fills_window_with_retry(
    std::string address, std::uint64_t start_ms, std::uint64_t end_ms, StopFlag cancelled, Network network);

// Runs after every stored window.
using WindowStep = std::function<void()>;

// The run's memory of windows that must not be asked again (a page stuck on one millisecond,
// a window whose store failed): they count as covered for the rest of the run.
struct SettledWindows {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  void add(std::uint64_t start, std::uint64_t end);
  // The newest missing stretch of the cache's gap once these ranges are taken out.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> trim(std::uint64_t start, std::uint64_t end,
                                                              std::uint64_t max_span) const;
};

boost::asio::awaitable<Outcome<std::uint64_t>> fetch_user_fills_interval_adaptive(
    std::string address, std::uint64_t start_ms, std::uint64_t end_ms, std::map<std::uint64_t, Fill>& fills,
    std::uint64_t& requests, StopFlag cancelled, Network network, const WindowStep& step,
    SettledWindows* settled = nullptr);

struct StageOptions {
  std::uint64_t lower_ms = 0;
  std::uint64_t largest_stage_count = 1;
  bool closing_log = true;
};
boost::asio::awaitable<Outcome<void>> fetch_user_fills_initial(std::string address, UserFillsBackfill& backfill,
                                                               StageOptions options, StopFlag cancelled,
                                                               Network network, const WindowStep& step,
                                                               SettledWindows& settled);

// Everything current about a wallet; never fails (a warning per failed request).
boost::asio::awaitable<data::SnapshotBase> fetch_snapshot_base(std::string address, std::uint64_t since_ms,
                                                               Network network, StopFlag cancelled);

struct TwapProgress {
  std::uint64_t pages = 0;
  bool complete = true;
};
boost::asio::awaitable<Outcome<TwapProgress>> load_active_twap_slice_progress(
    std::string address, std::map<std::uint64_t, data::ActiveTwap>& twaps, std::uint64_t t1, StopFlag cancelled,
    Network network);

// The body of one shared fetch. A seed built from an analysis run keeps the run's analytics:
// the base is laid over it, fills after its cut-off join its live tail and the fill cache is
// completed; without one every step rebuilds the analytics from the fills.
boost::asio::awaitable<void> fetch_snapshot_stream_inner(std::optional<SmartMoneySnapshot> seed, std::string address,
                                                         std::string note, std::string key, StopFlag cancelled,
                                                         Network network);

// The wallet's fills of the last `days` (clamped to 1..365): the cache, then the exchange for
// what it lacks, at most 140 window requests. `cancel` set: `Closed`.
boost::asio::awaitable<Outcome<std::vector<Fill>>> fetch_report_fills(Network network, std::string address,
                                                                      std::uint32_t days, StopFlag cancel);

// Runs `job` on the cache worker thread and resumes with its result on the caller's executor.
template <class R>
boost::asio::awaitable<R> on_cache_thread(std::function<R()> job) {
  auto there = worker::run_there(cache_worker(), std::move(job));
  auto result = co_await std::move(there);
  co_return std::move(*result);  // never refused: the cache worker's queue has no bound and it never stops
}

template <class T>
boost::asio::awaitable<Outcome<T>> budgeted(hl_common::info::Request<T> request, const std::atomic<bool>& stop) {
  const std::uint32_t weight = largest_weight(request.body());
  auto reserve = reserve_weight(weight, stop);
  auto reserved = co_await std::move(reserve);
  if (!reserved) co_return std::unexpected(std::move(reserved.error()));
  auto call = feed_runtime::request(std::move(request));
  auto reply = co_await std::move(call);
  // The reply's weight has been metered by now: the reservation has done its work.
  release_weight(*reserved);
  co_return reply;
}

}  // namespace quillmarch::smart_money
