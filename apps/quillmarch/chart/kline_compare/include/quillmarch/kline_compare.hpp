#pragma once
// Compare normalisation: the compare market's closes are aligned to the chart's bars by
// exact open time, and both series become percentage changes from a common base bar.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace quillmarch::kline_compare {

struct ComparePair {
  std::vector<std::optional<double>> main;   // the chart's change in percent, one per bar
  std::vector<std::optional<double>> other;  // the compare market's
  std::size_t base_index = 0;
  double base_close = 0;  // the chart's close at the base bar
};

// For every index in [start, end): the compare close stored under exactly that open time.
// One walk over both ascending sequences; open times that go backwards are still found.
std::vector<std::optional<double>> align(std::span<const std::int64_t> open_times, std::size_t start, std::size_t end,
                                         const std::map<std::int64_t, double>& other);

// (value / base - 1) * 100 for every index in [start, end) whose value is positive finite.
std::vector<std::optional<double>> normalize(std::size_t base_index, double base, std::size_t start, std::size_t end,
                                             std::span<const double> values);
std::vector<std::optional<double>> normalize(std::size_t base_index, double base, std::size_t start, std::size_t end,
                                             std::span<const std::optional<double>> values);

// The base is the first bar from `from` on where both closes are positive finite; none when
// there is no such bar. Bars before the base have no value in either list.
std::optional<ComparePair> compare(std::span<const std::int64_t> open_times, std::span<const double> closes,
                                   const std::map<std::int64_t, double>& other, std::size_t from);

}  // namespace quillmarch::kline_compare
