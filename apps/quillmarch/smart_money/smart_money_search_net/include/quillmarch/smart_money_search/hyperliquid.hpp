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

// Ends a pending sleep early; its `done` is then not called, unless the time was already up
// and the call on its way. Empty when there is nothing to stop.
using StopSleep = std::function<void()>;

// Monotonic time and sleeping, injectable so that tests run on virtual time. `sleep` calls
// `done` once after `wait`, on any thread, and returns what stops it early: a wait that lost
// its race (a reply before its time-out) must not stay armed and wake the process later.
struct Timing {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<StopSleep(std::chrono::milliseconds wait, std::function<void()> done)> sleep;
};

// The steady clock and timers on the shared runtime.
Timing system_timing();

// Cancellation shared by a task and whoever may stop it. Cancelling runs every registered
// callback once; a callback registered after the cancel runs at once. A token may live as
// long as the process (a daemon's stop signal), so each callback is withdrawn when its
// Registration ends: waits register one and give it back when they end.
class CancelToken {
  struct State;

 public:
  // Withdraws its callback when released or destroyed: the callback does not start after
  // that (one already running is not waited for).
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void release() noexcept;

   private:
    friend class CancelToken;
    Registration(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  CancelToken();
  void cancel() const;
  bool cancelled() const;
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;
  // The callbacks still waiting for a cancel.
  std::size_t pending_callbacks() const;

 private:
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
