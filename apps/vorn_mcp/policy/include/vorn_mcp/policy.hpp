#pragma once
// `WeightGate`: at most `budget` weight admitted within any `window` of the monotonic clock.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

namespace vorn_mcp::policy {

class WeightGate {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static std::shared_ptr<WeightGate> create(std::chrono::nanoseconds window, std::uint32_t budget,
                                            Clock clock = &std::chrono::steady_clock::now);

  WeightGate(std::chrono::nanoseconds window, std::uint32_t budget, Clock clock);

  // Admitted (the weight is spent), or refused with the milliseconds after which a retry
  // may succeed. A refusal spends nothing.
  [[nodiscard]] std::expected<void, std::uint64_t> try_acquire(std::uint32_t weight);

  std::chrono::nanoseconds window() const noexcept { return window_; }
  std::uint32_t budget() const noexcept { return budget_; }

 private:
  struct Entry {
    std::chrono::steady_clock::time_point at;
    std::uint32_t weight;
  };
  const std::chrono::nanoseconds window_;
  const std::uint32_t budget_;
  const Clock clock_;
  std::mutex mutex_;
  std::deque<Entry> entries_;
  std::uint32_t used_ = 0;
};

}  // namespace vorn_mcp::policy
