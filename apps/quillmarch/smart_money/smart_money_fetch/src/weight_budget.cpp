/*
 * Keeps the weight of outgoing requests within a limit per minute. A reservation succeeds only if
 * the metered use of the last minute, the weight already reserved and the new weight fit together
 * under the limit. Callers wait by retrying once a second until there is room, the stop flag is
 * set or the wait limit is reached, and must hand a reservation back with release. The reserved
 * total is shared state guarded by the mutex.
 */
#include <thread>

#include <hl_common/rate_meter.hpp>
#include <quillmarch/smart_money/weight_budget.hpp>

namespace quillmarch::smart_money::fetch {

WeightBudget::WeightBudget(std::uint32_t limit, std::function<std::uint32_t()> used_last_minute)
    : limit_(limit), used_(std::move(used_last_minute)) {
  if (!used_) used_ = [] { return hl_common::rate_meter::used_last_minute(); };
}

bool WeightBudget::try_reserve(std::uint32_t weight) {
  // The meter is read under the budget's lock so two streams never both take the last room.
  std::lock_guard lock(mu_);
  // Summed in 64 bits, since three 32-bit values could wrap and slip under the limit.
  const std::uint64_t wanted = std::uint64_t{used_()} + reserved_ + weight;
  if (wanted > limit_) return false;
  reserved_ += weight;
  return true;
}

void WeightBudget::release(std::uint32_t weight) {
  std::lock_guard lock(mu_);
  // Clamped at zero, so releasing too much cannot wrap the total.
  reserved_ = weight > reserved_ ? 0 : reserved_ - weight;
}

std::uint32_t WeightBudget::reserved() const {
  std::lock_guard lock(mu_);
  return reserved_;
}

WeightBudget& shared_weight_budget() {
  static WeightBudget budget;
  return budget;
}

std::expected<void, std::string> wait_for_weight(WeightBudget& budget, std::uint32_t weight,
                                                 const std::atomic<bool>& stop, const BudgetWaitHooks& hooks,
                                                 std::chrono::seconds wait_limit) {
  using namespace std::chrono;
  // A request heavier than the whole limit could never fit: fail it rather than wait.
  if (weight > budget.limit()) return std::unexpected(std::string(kBudgetExhausted));
  seconds waited{0};
  for (;;) {
    if (stop.load()) return std::unexpected(std::string("stopped"));
    if (budget.try_reserve(weight)) return {};
    // Tested after the attempt, so even a zero wait limit gets one try.
    if (waited >= wait_limit) return std::unexpected(std::string(kBudgetExhausted));
    if (hooks.sleep)
      hooks.sleep(seconds{1});
    else
      std::this_thread::sleep_for(seconds{1});
    waited += seconds{1};
  }
}

}  // namespace quillmarch::smart_money::fetch
