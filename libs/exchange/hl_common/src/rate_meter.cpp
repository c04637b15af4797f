/*
 * Meters request weight over a rolling minute, and works out what a request weighs from its type,
 * its reply's element count or its action. The process-wide functions take the second from one
 * clock and then use the shared window under its mutex. RollingWindow itself does no locking.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <boost/json/value.hpp>

#include <hl_common/rate_meter.hpp>
#include <json_io/value.hpp>

namespace hl_common::rate_meter {

// Clears the buckets of the seconds passed since the last call, as they still hold weight from a
// minute earlier: going from 58 to 61 empties 59, 0 and 1. A gap of 60 or more empties them all.
// Time never moves back.
void RollingWindow::advance(std::uint64_t now) noexcept {
  if (now <= last_second) return;
  if (now - last_second < 60) {
    for (std::uint64_t s = last_second + 1; s <= now; ++s) buckets[s % 60] = 0;
  } else {
    buckets.fill(0);
  }
  last_second = now;
}

void RollingWindow::record(std::uint64_t now, std::uint32_t weight) noexcept {
  advance(now);
  // A second older than the newest is booked to the newest, since its own bucket may already stand
  // for a later time.
  buckets[std::max(now, last_second) % 60] += weight;
}

// Advances first, so the sum covers the current second and the 59 before it. This changes the
// window, so even a query needs the lock.
std::uint32_t RollingWindow::used(std::uint64_t now) noexcept {
  advance(now);
  std::uint32_t sum = 0;
  for (auto b : buckets) sum += b;
  return sum;
}

std::uint32_t info_weight(std::string_view type) noexcept {
  if (type == "l2Book" || type == "allMids" || type == "orderStatus" || type == "exchangeStatus" ||
      type == "clearinghouseState" || type == "spotClearinghouseState")
    return 2;
  if (type == "userRole") return 60;
  return 20;
}

// How many reply elements cost one more unit of weight, or nullopt for types charged by
// info_weight alone.
std::optional<std::uint32_t> info_extra_divisor(std::string_view type) noexcept {
  static constexpr std::string_view kPer20Types[] = {
      "userFills",          "userFillsByTime",          "userFunding",
      "fundingHistory",     "nonUserFundingUpdates",    "twapHistory",
      "userTwapSliceFills", "userTwapSliceFillsByTime", "historicalOrders",
      "recentTrades",       "validatorStats",           "delegatorHistory",
      "delegatorRewards"};
  if (type == "candleSnapshot") return 60;
  for (auto t : kPer20Types)
    if (t == type) return 20;
  return std::nullopt;
}

// Rounds up, so a started group counts in full: 41 elements with divisor 20 give 3, and none give
// 0.
std::uint32_t extra_weight(std::uint64_t n, std::uint32_t divisor) noexcept {
  if (divisor == 0) return 0;
  return static_cast<std::uint32_t>(n / divisor + (n % divisor != 0 ? 1 : 0));
}

// One unit plus one for each full 40 entries of the longest array directly inside "action": 39
// give 1, 40 give 2. Arrays nested deeper are not looked at, and a body without an action object
// weighs 1.
std::uint32_t exchange_weight(const boost::json::value& body) noexcept {
  const auto* obj = body.if_object();
  if (!obj) return 1;
  auto it = obj->find("action");
  if (it == obj->end() || !it->value().is_object()) return 1;
  std::size_t longest = 0;
  for (const auto& member : it->value().get_object())
    if (const auto* arr = member.value().if_array()) longest = std::max(longest, arr->size());
  return static_cast<std::uint32_t>(1 + longest / 40);
}

std::uint32_t exchange_weight(const json_io::JsonValue& body) noexcept { return exchange_weight(body.get()); }

namespace {

// The one window of the process and the instant its seconds count from (taken at first use,
// from a monotonic clock, so wall-clock changes do not move it).
struct Meter {
  std::mutex mu;
  RollingWindow window;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Atomic because now_second reads it without holding mu.
  std::atomic<std::uint64_t (*)()> test_clock{nullptr};

  std::uint64_t now_second() const noexcept {
    if (auto clock = test_clock.load()) return clock();
    const auto d = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  }
};

Meter& meter() {
  static Meter m;
  return m;
}

}  // namespace

// The clock is read before taking the lock, to keep the lock short; a second read by a
// thread that then waited may be older than the window's newest, which `record` allows for.
void record(std::uint32_t weight) noexcept {
  auto& m = meter();
  const auto now = m.now_second();
  std::lock_guard lock(m.mu);
  m.window.record(now, weight);
}

// A null pointer brings back the steady clock. The window is emptied because seconds of two clocks
// cannot be compared: after a switch to a smaller one, advance would leave the old weight in
// place.
void set_clock_for_tests(std::uint64_t (*now_second)()) noexcept {
  auto& m = meter();
  std::lock_guard lock(m.mu);
  m.test_clock.store(now_second);
  m.window = RollingWindow{};
}

std::uint32_t used_last_minute() noexcept {
  auto& m = meter();
  const auto now = m.now_second();
  std::lock_guard lock(m.mu);
  return m.window.used(now);
}

}  // namespace hl_common::rate_meter
