#pragma once
// One budget of request weight shared by every fill-history stream of the process. The
// exchange allows 1,200 weight a minute while back-to-back history windows would ask about
// 4,000, so before each metered request a stream waits until the weight metered during the
// last minute, plus what other streams have reserved and not yet had metered, plus the
// request's largest weight fits under the limit. The reservation is held until the reply has
// been metered, then released.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

namespace quillmarch::smart_money::fetch {

inline constexpr std::uint32_t kDefaultWeightLimit = 900;
// How long a request waits for room before it fails as rate limited (not retried).
inline constexpr std::chrono::seconds kBudgetWaitLimit{75};
// The text of that failure; it reads as rate limiting to the retry rules' tests on "429".
inline constexpr std::string_view kBudgetExhausted = "request weight budget exhausted (429 Too Many Requests)";

class WeightBudget {
 public:
  // `used_last_minute` reads the process-wide rate meter by default.
  explicit WeightBudget(std::uint32_t limit = kDefaultWeightLimit,
                        std::function<std::uint32_t()> used_last_minute = {});

  // Reserves `weight` when it fits; false leaves nothing reserved.
  bool try_reserve(std::uint32_t weight);
  // Gives back a reservation once its reply has been metered (or the request failed).
  void release(std::uint32_t weight);

  std::uint32_t reserved() const;
  std::uint32_t limit() const { return limit_; }

 private:
  std::uint32_t limit_;
  std::function<std::uint32_t()> used_;
  mutable std::mutex mu_;
  std::uint32_t reserved_ = 0;
};

// The process's one budget (all streams share it).
WeightBudget& shared_weight_budget();

// What a blocking wait needs from the outside: a one-second pause (virtual in tests).
struct BudgetWaitHooks {
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Waits (sending nothing) until `weight` fits, checking `stop` every second. Errors: "stopped"
// when the stop flag is seen; kBudgetExhausted after `wait_limit`.
[[nodiscard]] std::expected<void, std::string> wait_for_weight(WeightBudget& budget, std::uint32_t weight,
                                                               const std::atomic<bool>& stop,
                                                               const BudgetWaitHooks& hooks,
                                                               std::chrono::seconds wait_limit = kBudgetWaitLimit);

}  // namespace quillmarch::smart_money::fetch
