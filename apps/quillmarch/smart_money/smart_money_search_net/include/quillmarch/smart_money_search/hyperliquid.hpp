#pragma once
// The paged fill history fetcher's records and its page rule, and the clock and cancellation
// every wait of the search engine's network clients goes through. The clients themselves
// (coroutines) are in search_net_asio.hpp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <quillmarch/smart_money_search/error.hpp>
#include <quillmarch/smart_money_search/model.hpp>

namespace quillmarch::smart_money_search {

// Monotonic time and sleeping, injectable so that tests run on virtual time. `sleep` calls
// `done` once after `wait`, on any thread.
struct Timing {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds wait, std::function<void()> done)> sleep;
};

// The steady clock and timers on the shared runtime.
Timing system_timing();

// Cancellation shared by a task and whoever may stop it. Cancelling runs every registered
// callback once; a callback registered after the cancel runs at once.
class CancelToken {
 public:
  CancelToken();
  void cancel() const;
  bool cancelled() const;
  void on_cancel(std::function<void()> fn) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

namespace hyperliquid {

using model::Fill;

inline constexpr std::string_view kTarget = "quillmarch::smart_money_search::hyperliquid";

inline constexpr std::size_t kFullPage = 2000;
inline constexpr std::size_t kTruncationCount = 10000;
// A history longer than this is refused: the exchange serves far fewer, so only a hostile or
// broken endpoint gets here, and without a bound it could grow memory without end.
inline constexpr std::size_t kMaxHistoryFills = 1'000'000;
inline constexpr int kAttempts = 3;
inline constexpr std::uint32_t kBudgetThreshold = 880;
inline constexpr std::uint64_t kBudgetWaitLimitSecs = 75;

// Every distinct fill of a span in fill order, and whether the history may be incomplete.
struct FillHistory {
  std::vector<Fill> fills;
  bool truncated = false;
};

// How paging goes on after a page.
struct PageOutcome {
  enum class Kind { ContinueAt, StalledAt, Finished };
  Kind kind = Kind::Finished;
  std::uint64_t at = 0;
  friend bool operator==(const PageOutcome&, const PageOutcome&) = default;
};

// Appends the page's fills not seen before (by fill identity) and tells how paging goes on.
PageOutcome merge_history_page(std::vector<Fill>& collected, std::unordered_set<std::string>& seen,
                               std::vector<Fill> page, std::uint64_t cursor);

}  // namespace hyperliquid
}  // namespace quillmarch::smart_money_search
