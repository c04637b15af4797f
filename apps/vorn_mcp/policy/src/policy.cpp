/*
 * Keeps a sliding window of admitted weights: each attempt drops expired entries from the front,
 * then either records its weight or reports how long until the oldest entry leaves.
 */
#include <limits>

#include <vorn_mcp/policy.hpp>

namespace vorn_mcp::policy {

std::shared_ptr<WeightGate> WeightGate::create(std::chrono::nanoseconds window, std::uint32_t budget, Clock clock) {
  return std::make_shared<WeightGate>(window, budget, std::move(clock));
}

WeightGate::WeightGate(std::chrono::nanoseconds window, std::uint32_t budget, Clock clock)
    : window_(window), budget_(budget), clock_(std::move(clock)) {}

std::expected<void, std::uint64_t> WeightGate::try_acquire(std::uint32_t weight) {
  using namespace std::chrono;
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  // The clock is read before the lock is taken, so another thread may have recorded a later time
  // meanwhile; such an entry counts as age zero.
  auto age = [&](const Entry& e) { return now > e.at ? duration_cast<nanoseconds>(now - e.at) : nanoseconds(0); };
  while (!entries_.empty() && age(entries_.front()) >= window_) {
    used_ = entries_.front().weight > used_ ? 0 : used_ - entries_.front().weight;
    entries_.pop_front();
  }
  // Summed in 64 bits so a huge weight cannot wrap round to a small total.
  const std::uint64_t sum = std::uint64_t{used_} + weight;
  const std::uint32_t total =
      sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() : std::uint32_t(sum);
  if (weight <= budget_ && total <= budget_) {
    used_ = total;
    entries_.push_back({now, weight});
    return {};
  }
  // With no entries the whole window is reported; with a 60 s window and an oldest entry 900 ms
  // old, 59100.
  nanoseconds wait = window_;
  if (!entries_.empty()) {
    const auto a = age(entries_.front());
    wait = a >= window_ ? nanoseconds(0) : window_ - a;
  }
  const auto count = wait.count();
  return std::unexpected(count <= 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(count / 1'000'000));
}

}  // namespace vorn_mcp::policy
