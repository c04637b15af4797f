/*
 * Copies the last bars of a footprint store into a self-contained snapshot for painting, and
 * derives a 1-2-5 row size from a price. The snapshot makes two passes over the same bars: the
 * first finds the largest level total, because the imbalance threshold depends on it, and the
 * second builds the rows, coverage and price range. Level keys are integers, and multiplying by
 * the store's tick turns them into prices. Everything is read straight from the store, so it must
 * not change during the call.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <quillmarch/footprint_layout.hpp>

namespace quillmarch::footprint_layout {

namespace {

// Rounds towards minus infinity, where plain division rounds towards zero: -1 / 60'000 gives -1
// here, not 0. Times before the epoch thus fall in the right minute.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Judges a bar by volume once it is finalized with a candle volume, otherwise by the share of its
// elapsed minutes found in covered_minutes.
Coverage coverage_of(const FootprintStore& store, const footprint_data::FootprintBar& bar,
                     std::int64_t last_full_minute) {
  // Both ends are inclusive minute numbers. One millisecond is taken off the close so that a bar
  // of 0 to 60'000 spans minute 0 alone; the smallest int64 is left as it is because subtracting
  // would overflow.
  const std::int64_t first = floor_div(bar.open_ms, 60'000);
  const std::int64_t last = std::min(
      floor_div(bar.close_ms == std::numeric_limits<std::int64_t>::min() ? bar.close_ms : bar.close_ms - 1, 60'000),
      last_full_minute);
  // No minute of the bar is over yet, so nothing can be missing.
  if (last < first) return Coverage::Complete;
  const auto lo = store.covered_minutes.lower_bound(first);
  const auto hi = store.covered_minutes.upper_bound(last);
  const auto covered = static_cast<double>(std::distance(lo, hi));
  if (covered == 0 && bar.levels.empty()) return Coverage::Unobserved;
  double ratio = 0;
  // A candle volume of 0 counts as fully covered, which also avoids dividing by zero.
  if (bar.finalized && bar.candle_volume) {
    ratio = *bar.candle_volume > 0 ? (bar.sell_volume + bar.buy_volume) / *bar.candle_volume : 1;
  } else {
    ratio = covered / (static_cast<double>(last - first) + 1);
  }
  return ratio < 0.97 ? Coverage::Partial : Coverage::Complete;
}

}  // namespace

// Splits the raw size into a power of ten and a remainder, then rounds the remainder up to 1, 2, 5
// or 10. A raw size of 1.5 has m = 1 and r = 1.5, giving 2. NaN and negative prices count as 0 and
// end at the 1e-6 floor.
double default_tick_size(Timeframe timeframe, double price) {
  const double p = std::isnan(price) || price < 0 ? 0 : price;
  const double a = std::max(p * 1.5e-5 * footprint_data::info(timeframe).tick_factor, 1e-6);
  if (!std::isfinite(a)) return 1e-6;
  const double m = std::pow(10.0, std::floor(std::log10(a)));
  const double r = a / m;
  const double step = r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10;
  return std::max(m * step, 1e-6);
}

ViewSnap build_view_snapshot(const FootprintStore& store, std::int64_t now_ms, std::size_t bar_count) {
  ViewSnap snap;
  snap.tick = store.tick;
  // Clamping to the store's size keeps the iterator below from going before the first bar.
  const std::size_t n = std::min(bar_count, store.bars.size());
  const auto first_bar = store.bars.end() - static_cast<std::ptrdiff_t>(n);

  double max_total = 0;
  // NaN totals are skipped, and the maximum spans all the visible bars, so the 5 % threshold is
  // the same for each of them.
  for (auto it = first_bar; it != store.bars.end(); ++it)
    for (const auto& [key, s] : it->levels)
      if (const double total = s[0] + s[1]; !std::isnan(total)) max_total = std::max(max_total, total);
  snap.max_level_total = max_total;
  const double threshold = 0.05 * max_total;
  const std::int64_t last_full_minute = floor_div(now_ms, 60'000) - 1;

  snap.bars.reserve(n);
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  double row_lo = lo, row_hi = hi;
  bool priced = false;
  for (auto it = first_bar; it != store.bars.end(); ++it) {
    const auto& bar = *it;
    BarSnap b;
    std::optional<std::int64_t> poc = bar.poc;
    if (!poc && !bar.levels.empty()) {
      // The forming bar's running point of control: on equal totals the higher key.
      double best = -std::numeric_limits<double>::infinity();
      // Keys ascend, so >= lets a later equal total win; a NaN total fails the comparison.
      for (const auto& [key, s] : bar.levels)
        if (s[0] + s[1] >= best) {
          best = s[0] + s[1];
          poc = key;
        }
    }
    b.rows.reserve(bar.levels.size());
    for (const auto& [key, s] : bar.levels) {
      LevelSnap row{static_cast<double>(key) * store.tick, s[0], s[1], Imbalance::None, poc && *poc == key};
      if (s[0] + s[1] >= threshold) {
        // The 1e-9 keeps an empty opposite side from dividing by zero: 6 against 0 is a huge
        // ratio, while 0 against 0 stays 0 and gives None.
        if (s[1] / (s[0] + 1e-9) >= 3)
          row.imbalance = Imbalance::Buy;
        else if (s[0] / (s[1] + 1e-9) >= 3)
          row.imbalance = Imbalance::Sell;
      }
      row_lo = std::min(row_lo, row.price);
      row_hi = std::max(row_hi, row.price);
      b.rows.push_back(row);
    }
    b.coverage = coverage_of(store, bar, last_full_minute);
    if (bar.value_area)
      b.value_area = std::pair{static_cast<double>(bar.value_area->first) * store.tick,
                               static_cast<double>(bar.value_area->second) * store.tick};
    b.large_trades.reserve(bar.large_trades.size());
    for (const auto& lt : bar.large_trades) b.large_trades.emplace_back(lt.px, lt.is_buy);
    b.open_ms = bar.open_ms;
    b.open = bar.open;
    b.high = bar.high;
    b.low = bar.low;
    b.close = bar.close;
    b.sell_volume = bar.sell_volume;
    b.buy_volume = bar.buy_volume;
    b.finalized = bar.finalized;
    if (bar.has_prices()) {
      priced = true;
      lo = std::min(lo, bar.low);
      hi = std::max(hi, bar.high);
    }
    // Counted before the move below empties b.
    snap.total_rows += b.rows.size();
    snap.bars.push_back(std::move(b));
  }
  // Row prices set the range only when no visible bar has prices of its own.
  if (!priced) {
    lo = row_lo;
    hi = row_hi;
  }
  // Still infinite when there were neither prices nor rows.
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    snap.y_min = 0;
    snap.y_max = 1;
  } else {
    const double span = hi - lo;
    // A flat range gets a pad above zero, so y_max stays above y_min.
    const double pad = span > 0 ? 0.04 * span : std::max({4 * store.tick, std::abs(lo) * 1e-6, 1e-9});
    snap.y_min = lo - pad;
    snap.y_max = hi + pad;
  }
  return snap;
}

}  // namespace quillmarch::footprint_layout
