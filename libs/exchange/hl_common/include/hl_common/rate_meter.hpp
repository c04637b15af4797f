#pragma once
// The process-wide meter of request weight sent to the official exchange endpoints during the
// last 60 seconds. It only counts: callers read `used_last_minute` and hold back themselves.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace boost::json {
class value;
}
namespace json_io {
class JsonValue;
}

namespace hl_common::rate_meter {

// Weight per whole second, for the 60 seconds up to `last_second`. Bucket s % 60 holds second
// s; buckets of seconds older than last_second - 59 are always zero.
struct RollingWindow {
  std::array<std::uint32_t, 60> buckets{};
  std::uint64_t last_second = 0;

  // Moves the window to `now_second`, zeroing the seconds it leaves behind.
  void advance(std::uint64_t now_second) noexcept;
  // Advances, then adds `weight` to the newest second's bucket (sums wrap).
  void record(std::uint64_t now_second, std::uint32_t weight) noexcept;
  // Advances, then sums the 60 buckets.
  std::uint32_t used(std::uint64_t now_second) noexcept;
};

// Weight of an information request by its "type" (exact, case-sensitive); 20 when unknown.
std::uint32_t info_weight(std::string_view type) noexcept;

// The per-element divisor of list request types; none for the others.
std::optional<std::uint32_t> info_extra_divisor(std::string_view type) noexcept;

// ceil(n / divisor), the extra weight of a list reply of n elements.
std::uint32_t extra_weight(std::uint64_t n, std::uint32_t divisor) noexcept;

// Weight of an exchange request body: 1 + floor(m / 40), m the longest array among the
// "action" object's own members; 1 without an "action" object.
std::uint32_t exchange_weight(const boost::json::value& body) noexcept;
std::uint32_t exchange_weight(const json_io::JsonValue& body) noexcept;

// Adds weight to the current second of the process-wide window (0 only advances it).
void record(std::uint32_t weight) noexcept;

// Weight recorded in the current second and the 59 before it.
std::uint32_t used_last_minute() noexcept;

// Test hook: the meter's seconds come from `now_second` (virtual time) instead of the
// monotonic clock; nullptr restores the clock. Also clears the window.
void set_clock_for_tests(std::uint64_t (*now_second)()) noexcept;

}  // namespace hl_common::rate_meter
