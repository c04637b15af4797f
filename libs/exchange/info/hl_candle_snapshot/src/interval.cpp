/*
 * Answers both questions about interval names from one constant table, searched in order, so the
 * two functions cannot disagree about which names exist.
 */
#include <hl_candle_snapshot/interval.hpp>

namespace hl_candle_snapshot {

namespace {

struct IntervalEntry {
  std::string_view name;
  std::uint64_t ms;
};
// Only case separates "1m" (60'000) from "1M" (30 × 86'400'000 = 2'592'000'000, too large for a
// signed 32-bit integer).
constexpr IntervalEntry kIntervals[] = {
    {"1m", 60'000},     {"3m", 180'000},     {"5m", 300'000},     {"15m", 900'000},      {"30m", 1'800'000},
    {"1h", 3'600'000},  {"2h", 7'200'000},   {"4h", 14'400'000},  {"8h", 28'800'000},    {"12h", 43'200'000},
    {"1d", 86'400'000}, {"3d", 259'200'000}, {"1w", 604'800'000}, {"1M", 2'592'000'000},
};

}  // namespace

std::optional<std::uint64_t> interval_length_ms(std::string_view name) {
  for (const auto& e : kIntervals)
    if (e.name == name) return e.ms;
  return std::nullopt;
}

bool is_interval(std::string_view name) { return interval_length_ms(name).has_value(); }

}  // namespace hl_candle_snapshot
