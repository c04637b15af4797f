/*
 * Turns exchange trades into candles that hold sold and bought volume per price level, from
 * recorded batches or one live trade at a time. Both paths compute the level key, then drop ids
 * already seen, then pick a bar, and only then classify the trade by notional. History can insert
 * a bar anywhere in the sorted deque, while a live trade goes to the newest bar or to none. The
 * two share the seen ids and the bars, but each classifies with its own tracker.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <decimal/decimal.hpp>
#include <quillmarch/footprint_data.hpp>
#include <saturating/saturating.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::footprint_data {

namespace {

std::optional<double> positive(std::string_view text) {
  const auto v = decimal::parse_f64(unicode_text::trim(text));
  if (!v || !std::isfinite(*v) || !(*v > 0)) return std::nullopt;
  return v;
}

// Clamps instead of overflowing, so cutoffs and distances stay ordered for extreme timestamps.
// Subtracting a negative number can only overflow upward, hence the choice by the sign of b.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// The bar with open_ms, inserted empty at its sorted place when missing.
FootprintBar& bar_at(std::deque<FootprintBar>& bars, std::int64_t open, std::int64_t duration) {
  auto it = std::lower_bound(bars.begin(), bars.end(), open,
                             [](const FootprintBar& b, std::int64_t o) { return b.open_ms < o; });
  if (it != bars.end() && it->open_ms == open) return *it;
  // The insertion keeps bars ascending by open_ms, which the search above needs, but it
  // invalidates earlier references into the deque, so ingest_history fetches the bar anew for each
  // trade.
  return *bars.insert(it, empty_bar(open, duration));
}

// Level and bar totals must grow together, because finalize measures the levels against
// sell_volume plus buy_volume.
void add_to_level(FootprintBar& bar, std::int64_t key, const FootprintTrade& t) {
  auto& cell = bar.levels[key];
  cell[t.is_buy ? 1 : 0] += t.size;
  (t.is_buy ? bar.buy_volume : bar.sell_volume) += t.size;
}

}  // namespace

std::optional<FootprintTrade> normalize(const hl_wss_trades::Trade& trade) {
  const auto px = positive(trade.px);
  const auto sz = positive(trade.sz);
  if (!px || !sz) return std::nullopt;
  // Exchange times are milliseconds well inside the i64 range; a wild value is clamped.
  const auto time = saturating::cast<std::int64_t>(trade.time);
  return FootprintTrade{trade.tid, time, *px, *sz, trade.side == "B"};
}

std::optional<std::int64_t> level_key(double px, double tick) {
  if (!(tick > 0)) return 0;
  const double q = std::round(px / tick);
  if (!std::isfinite(q)) return std::nullopt;
  const auto key = saturating::cast<std::int64_t>(q);
  // The limits themselves mean the quotient was clamped.
  if (key == std::numeric_limits<std::int64_t>::min() || key == std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  return key;
}

std::int64_t bar_open(std::int64_t t, std::int64_t duration_ms) {
  if (duration_ms <= 0) return t;
  // With 60,000 ms bars, 125,000 opens at 120,000. Truncation sends negative times up, so -1 falls
  // in the bar at 0.
  return (t / duration_ms) * duration_ms;
}

FootprintBar empty_bar(std::int64_t open_ms, std::int64_t duration_ms) {
  FootprintBar b;
  b.open_ms = open_ms;
  b.close_ms = open_ms > std::numeric_limits<std::int64_t>::max() - duration_ms
                   ? std::numeric_limits<std::int64_t>::max()
                   : open_ms + duration_ms;
  return b;
}

void FootprintBar::finalize(double fraction) {
  finalized = true;
  if (levels.empty()) return;
  std::vector<std::pair<std::int64_t, double>> totals;
  totals.reserve(levels.size());
  std::size_t best = 0;
  for (const auto& [key, sides] : levels) {
    totals.emplace_back(key, sides[0] + sides[1]);
    // The map runs in ascending key order, so the strict comparison keeps the lowest key on a tie.
    if (totals.back().second > totals[best].second) best = totals.size() - 1;
  }
  poc = totals[best].first;
  const double target = fraction * (sell_volume + buy_volume);
  double acc = totals[best].second;
  std::size_t lo = best, hi = best;
  // Grows over occupied levels, so gaps between keys cost no step. For totals 1, 1, 8, 6 at keys 1
  // to 4 and fraction 0.7 the target is 11.2: start at 8, take 6 above over 1 below, reach 14,
  // giving keys 3 to 4.
  while (acc < target) {
    const double up = hi + 1 < totals.size() ? totals[hi + 1].second : -1;
    const double down = lo > 0 ? totals[lo - 1].second : -1;
    // -1 marks an edge, below any real total; with both edges reached the loop must end even if
    // rounding or a fraction above 1 leaves the target unmet.
    if (up == -1 && down == -1) break;
    if (up >= down) {
      ++hi;
      acc += up;
    } else {
      --lo;
      acc += down;
    }
  }
  value_area = std::pair{totals[lo].first, totals[hi].first};
}

LargeTradeVerdict LargeTradeTracker::push_and_classify(std::int64_t t, double notional) {
  window_.emplace_back(t, notional);
  const std::int64_t cutoff = sat_sub(t, kWindowMs);
  while (!window_.empty() && window_.front().first < cutoff) window_.pop_front();
  const bool too_few = window_.size() < kMinTrades;
  // The cached threshold answers even if the window has since shrunk below kMinTrades. Computed at
  // t = 20, it serves up to 30,019 and is renewed at 30,020.
  if (has_threshold_ && sat_sub(t, last_recompute_ms_) < kRecomputeMs)
    return {notional >= threshold_, true, threshold_};
  last_recompute_ms_ = t;
  if (too_few) {
    has_threshold_ = false;
  } else {
    // Sized first and written in place: a push per element re-checks and stores the end each time.
    scratch_.resize(window_.size());
    std::transform(window_.begin(), window_.end(), scratch_.begin(), [](const auto& e) { return e.second; });
    const std::size_t n = scratch_.size();
    // 20 trades give index 19, the largest; 100 give 95.
    const std::size_t idx = std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.95)));
    std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(idx), scratch_.end());
    threshold_ = scratch_[idx];
    // A zero threshold would make every trade large, so it counts as none.
    has_threshold_ = threshold_ > 0;
  }
  return {has_threshold_ && notional >= threshold_, has_threshold_, threshold_};
}

bool SeenTrades::insert(std::uint64_t tid, std::int64_t t) {
  const std::int64_t since = sat_sub(t, last_prune_ms_);
  if (since > kPruneEveryMs || since < -kPruneEveryMs) {
    prune(sat_sub(t, kRetentionMs));
    last_prune_ms_ = t;
  }
  const auto [it, fresh] = map_.try_emplace(tid, t);
  if (!fresh) return false;
  order_.emplace_back(tid, t);
  while (map_.size() > cap_ && !order_.empty()) {
    const auto [old_tid, old_t] = order_.front();
    order_.pop_front();
    const auto o = map_.find(old_tid);
    if (o != map_.end() && o->second == old_t) map_.erase(o);
  }
  return true;
}

void SeenTrades::prune(std::int64_t cutoff) {
  // The order list holds exactly the map's (tid, time) pairs: an id enters both only when fresh
  // and leaves both together. So the list alone tells which entries are old, without walking the
  // map's nodes or looking every listed id up; only the ids that go are looked up. The whole list
  // is read, since times may go back.
  std::erase_if(order_, [this, cutoff](const auto& e) {
    if (e.second >= cutoff) return false;
    map_.erase(e.first);
    return true;
  });
}

FootprintStore::FootprintStore(FootprintConfig config)
    : coin(std::move(config.coin)),
      tick(config.tick),
      max_bars(config.max_bars),
      value_area_fraction(config.value_area_fraction),
      timeframe(config.timeframe) {}

void FootprintStore::drop_front_over_max() {
  while (bars.size() > max_bars) bars.pop_front();
}

std::size_t FootprintStore::ingest_history(std::span<const FootprintTrade> trades, std::int64_t now_ms) {
  LargeTradeTracker local;
  const std::int64_t duration = duration_ms();
  std::size_t count = 0;
  for (const auto& t : trades) {
    if (!(t.price > 0) || !(t.size > 0)) continue;
    const auto key = level_key(t.price, tick);
    if (!key) continue;
    if (!seen.insert(t.tid, t.time_ms)) continue;
    FootprintBar& bar = bar_at(bars, bar_open(t.time_ms, duration), duration);
    const auto verdict = local.push_and_classify(t.time_ms, t.price * t.size);
    add_to_level(bar, *key, t);
    // Only the first trade to reach a bar without prices sets them; later recorded trades add
    // volume and leave open, high, low and close alone.
    if (!bar.has_prices()) bar.open = bar.high = bar.low = bar.close = t.price;
    if (verdict.is_large) bar.large_trades.push_back({t.price, t.price * t.size, t.is_buy});
    ++count;
  }
  for (auto& b : bars)
    if (!b.finalized && b.close_ms <= now_ms) b.finalize(value_area_fraction);
  drop_front_over_max();
  if (count != 0) ++revision;
  return count;
}

void FootprintStore::merge_recorded_coverage(std::vector<std::int64_t> minutes) {
  covered_minutes.insert(minutes.begin(), minutes.end());
  ++revision;
}

// With first minute 1,000, a trade in 1,001 marks that minute covered, while 1,000 and 999 are
// ignored.
void FootprintStore::mark_live_minute(std::int64_t minute) {
  if (!first_live_minute)
    first_live_minute = minute;
  else if (minute > *first_live_minute)
    covered_minutes.insert(minute);
}

bool FootprintStore::apply_live(const FootprintTrade& t) {
  if (!(t.price > 0) || !(t.size > 0)) return false;
  // A price whose key does not fit is refused before it is remembered.
  const auto key = level_key(t.price, tick);
  if (!key) return false;
  if (!seen.insert(t.tid, t.time_ms)) return false;
  mark_live_minute(t.time_ms / 60'000);
  const std::int64_t duration = duration_ms();
  const std::int64_t open = bar_open(t.time_ms, duration);
  if (!bars.empty()) {
    if (open < bars.front().open_ms) return false;
    // Anything not newer falls through to the newest bar: with bars at 60,000 and 120,000, a trade
    // at 110,000 is counted in the second. A jump over several bars adds just one, with no empty
    // bars between.
    if (open > bars.back().open_ms) {
      if (!bars.back().finalized) bars.back().finalize(value_area_fraction);
      bars.push_back(empty_bar(open, duration));
      drop_front_over_max();
    }
  } else {
    bars.push_back(empty_bar(open, duration));
  }
  // With max_bars at 0 the drop above empties the deque, and back() needs an element.
  if (bars.empty()) return false;
  const auto verdict = tracker.push_and_classify(t.time_ms, t.price * t.size);
  FootprintBar& bar = bars.back();
  add_to_level(bar, *key, t);
  if (!bar.has_prices()) {
    bar.open = bar.high = bar.low = bar.close = t.price;
  } else {
    if (t.price > bar.high) bar.high = t.price;
    if (t.price < bar.low || bar.low == 0) bar.low = t.price;
    bar.close = t.price;
  }
  if (verdict.is_large) bar.large_trades.push_back({t.price, t.price * t.size, t.is_buy});
  ++revision;
  return true;
}

}  // namespace quillmarch::footprint_data
