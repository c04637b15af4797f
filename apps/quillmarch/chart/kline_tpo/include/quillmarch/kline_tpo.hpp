#pragma once
// Time-price-opportunity profile (market profile) of the candles on screen: the price range
// is cut into rows and every 30-minute period that traded through a row leaves one mark.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <quillmarch/kline_data.hpp>

namespace quillmarch::kline_tpo {

struct TpoProfile {
  // Per row (0 the lowest): the distinct periods that reached it, in first-seen order.
  std::vector<std::vector<std::uint32_t>> letters;
  std::vector<std::uint32_t> counts;  // per row, the length of its list
  std::size_t poc = 0;                // point of control
  std::size_t value_area_high = 0;    // inclusive row bounds of the value area
  std::size_t value_area_low = 0;
  std::uint32_t period_count = 0;  // largest period stored + 1
  // (low row, high row) of the first hour (UTC) of the last bar's day.
  std::optional<std::pair<std::size_t, std::size_t>> initial_balance;

  // The rows marked by exactly one period, ascending.
  std::vector<std::size_t> single_prints() const;
};

// The most rows a profile is computed for: the chart asks for at most 120, and each row
// costs a list, so a row count from elsewhere is bounded before anything is allocated.
inline constexpr std::uint32_t kMaxRows = 65'536;

// Bars in ascending open time; `rows` rows between `lo` and `hi`. None when there is
// nothing to draw (empty range, no bars, no rows, no bar inside the range) or when `rows`
// is above kMaxRows.
std::optional<TpoProfile> compute(std::span<const kline_data::KlineBar> bars, std::uint32_t rows, double lo, double hi);

}  // namespace quillmarch::kline_tpo
