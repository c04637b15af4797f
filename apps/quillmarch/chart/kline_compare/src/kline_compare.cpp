/*
 * Lines the compare market's closes up with the chart's bars, then turns both series into
 * percentages of a shared base bar. compare() runs align() over the bars, looks for the base in
 * its result and calls normalize() once per series, each with that series' own base close, so both
 * read 0 there. Its lists start at bar 0 and keep empty entries, so an index means the same bar in
 * both.
 */
#include <algorithm>
#include <cmath>

#include <quillmarch/kline_compare.hpp>

namespace quillmarch::kline_compare {

namespace {

// NaN fails the first comparison and infinity the second; subnormal values pass.
bool positive_finite(double v) { return v > 0 && v < HUGE_VAL; }

double change(double v, double base) { return (v / base - 1) * 100; }

}  // namespace

std::vector<std::optional<double>> align(std::span<const std::int64_t> open_times, std::size_t start, std::size_t end,
                                         const std::map<std::int64_t, double>& other) {
  end = std::min(end, open_times.size());
  std::vector<std::optional<double>> out;
  // Also keeps open_times[start] below within range.
  if (start >= end) return out;
  out.reserve(end - start);
  auto it = other.lower_bound(open_times[start]);
  for (std::size_t k = start; k < end; ++k) {
    const std::int64_t t = open_times[k];
    // The walk only moves forward, so a time earlier than the last needs a fresh search. A
    // repeated time needs none: `it` still stands at the first key not below it.
    if (k > start && t < open_times[k - 1]) it = other.lower_bound(t);
    while (it != other.end() && it->first < t) ++it;
    if (it != other.end() && it->first == t)
      out.emplace_back(it->second);
    else
      out.emplace_back(std::nullopt);
  }
  return out;
}

std::vector<std::optional<double>> normalize(std::size_t base_index, double base, std::size_t start, std::size_t end,
                                             std::span<const double> values) {
  end = std::min(end, values.size());
  std::vector<std::optional<double>> out;
  if (start >= end) return out;
  out.reserve(end - start);
  for (std::size_t k = start; k < end; ++k) {
    if (k >= base_index && positive_finite(values[k]))
      out.emplace_back(change(values[k], base));
    else
      out.emplace_back(std::nullopt);
  }
  return out;
}

std::vector<std::optional<double>> normalize(std::size_t base_index, double base, std::size_t start, std::size_t end,
                                             std::span<const std::optional<double>> values) {
  end = std::min(end, values.size());
  std::vector<std::optional<double>> out;
  if (start >= end) return out;
  out.reserve(end - start);
  for (std::size_t k = start; k < end; ++k) {
    if (k >= base_index && values[k] && positive_finite(*values[k]))
      out.emplace_back(change(*values[k], base));
    else
      out.emplace_back(std::nullopt);
  }
  return out;
}

std::optional<ComparePair> compare(std::span<const std::int64_t> open_times, std::span<const double> closes,
                                   const std::map<std::int64_t, double>& other, std::size_t from) {
  const std::size_t n = std::min(open_times.size(), closes.size());
  const auto aligned = align(open_times, 0, n, other);
  std::size_t base = from;
  while (base < n && !(aligned[base] && positive_finite(*aligned[base]) && positive_finite(closes[base]))) ++base;
  // Also reached when `from` is at or past the end. Beyond this line both closes at `base` are
  // positive finite, so neither series is divided by zero.
  if (base >= n) return std::nullopt;
  ComparePair out;
  out.base_index = base;
  out.base_close = closes[base];
  out.main = normalize(base, closes[base], 0, n, closes);
  out.other = normalize(base, *aligned[base], 0, n, std::span<const std::optional<double>>(aligned));
  return out;
}

}  // namespace quillmarch::kline_compare
