#pragma once
// Session VWAP: the volume-weighted mean of the typical price (high + low + close) / 3 and its
// weighted standard deviation, accumulated from each UTC day's 00:00 bar.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <quillmarch/kline_data.hpp>

namespace quillmarch::kline_vwap {

// Five series over the same bars; NaN where a bar has no value.
struct VwapBands {
  std::vector<double> vwap;
  std::vector<double> upper1;  // VWAP + 1 deviation
  std::vector<double> lower1;  // VWAP - 1 deviation
  std::vector<double> upper2;  // VWAP + 2 deviations
  std::vector<double> lower2;  // VWAP - 2 deviations
};

inline constexpr std::int64_t kDayMs = 86'400'000;

// None for no bars or an interval of a day or more. A day whose 00:00 bar is missing (the
// series' first day included, when it starts later) stays NaN throughout; a bar without
// volume inside a running day repeats the running values.
std::optional<VwapBands> session_vwap(std::span<const kline_data::KlineBar> bars, std::int64_t interval_ms);

// The same into the caller's bands, reusing their storage; false (bands untouched) for no result.
bool session_vwap(std::span<const kline_data::KlineBar> bars, std::int64_t interval_ms, VwapBands& out);

}  // namespace quillmarch::kline_vwap
