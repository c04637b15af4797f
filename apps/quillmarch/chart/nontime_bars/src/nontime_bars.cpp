/*
 * Cuts time-ordered trades into bars by trade count or traded size, and keeps a bounded trade list
 * in step with its bars. A reload sorts the trades, removes repeats and cuts everything. A batch
 * pushes trades onto the running cut and cuts again only when one landed before the newest. Each
 * push asks the gap index whether an unrecorded stretch separates it from the previous trade, so
 * the index has to be ready before cutting starts. Trimming comes last and removes bars, their
 * trade counts and their trades from the front together, which keeps the three aligned.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <unordered_set>

#include <quillmarch/nontime_bars.hpp>

namespace quillmarch::nontime_bars {

namespace {

constexpr std::int64_t kMinuteMs = 60'000;

std::int64_t floor_minute(std::int64_t ms) {
  std::int64_t q = ms / kMinuteMs;
  // Division truncates toward zero, so -1 ms would land in minute 0; stepping down gives -1. An
  // exact multiple such as -60000 already gives -1 and is left alone.
  if (ms % kMinuteMs != 0 && ms < 0) --q;
  return q;
}

// minute x 60000, held at the ends of the range (only the minute after the largest one can
// pass them).
std::int64_t minute_start(std::int64_t minute) {
  // Formed in 128 bits because overflowing a signed 64-bit product would be undefined before it
  // could be checked.
  const auto v = static_cast<__int128>(minute) * kMinuteMs;
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Only the time is compared. Trades of one millisecond count as equal, so a stable sort keeps
// their given order and a range search finds them as one run.
bool before(const Trade& a, const Trade& b) { return a.time_ms < b.time_ms; }
bool held_before(const HeldTrade& a, const HeldTrade& b) { return a.time_ms < b.time_ms; }

}  // namespace

std::string label(const BarKind& kind) {
  if (const auto* t = std::get_if<Ticks>(&kind)) return std::to_string(t->count) + " tick";
  const double size = std::get<Volume>(kind).size;
  // Room for the longest output: about 309 digits for the largest double, and some 326 characters
  // for the smallest one written without an exponent.
  char buf[400];
  if (size >= 1) {
    std::snprintf(buf, sizeof buf, "%.0f 量", size);
    return buf;
  }
  // to_chars writes no terminating zero, so the string is built from the returned end pointer.
  const auto r = std::to_chars(buf, buf + sizeof buf, size, std::chars_format::fixed);
  return std::string(buf, r.ptr) + " 量";
}

std::vector<KlineBar> all_bars(const Bars& bars) {
  std::vector<KlineBar> out;
  out.reserve(bars.closed.size() + (bars.forming ? 1 : 0));
  out = bars.closed;
  if (bars.forming) out.push_back(*bars.forming);
  return out;
}

std::vector<Gap> gaps_from_covered(std::span<const std::int64_t> covered, std::int64_t from_ms, std::int64_t to_ms) {
  const std::int64_t first = floor_minute(from_ms);
  const std::int64_t last = floor_minute(to_ms);
  if (last < first) return {};
  std::vector<std::int64_t> in;
  for (const std::int64_t m : covered)
    if (m >= first && m <= last) in.push_back(m);
  std::sort(in.begin(), in.end());
  in.erase(std::unique(in.begin(), in.end()), in.end());
  // Walking the covered minutes rather than every minute of the range gives the same
  // stretches whatever the range's length.
  std::vector<Gap> out;
  std::int64_t open = first;  // the first minute not yet known to be covered
  for (const std::int64_t m : in) {
    // With minutes 2 and 4 covered in 0 to 4: minute 2 yields the stretch 0 to 2, minute 4 yields
    // 3 to 4, and open ends at 5, past the last minute, so no tail is added.
    if (m > open) out.push_back({minute_start(open), minute_start(m)});
    open = m + 1;
  }
  if (in.empty() || open <= last) out.push_back({minute_start(open), minute_start(last + 1)});
  return out;
}

namespace detail {

GapIndex::GapIndex(std::span<const Gap> gaps) {
  std::vector<Gap> sorted(gaps.begin(), gaps.end());
  std::sort(sorted.begin(), sorted.end(), [](const Gap& a, const Gap& b) { return a.end_ms < b.end_ms; });
  ends.reserve(sorted.size());
  min_start.resize(sorted.size());
  for (const Gap& g : sorted) ends.push_back(g.end_ms);
  std::int64_t m = std::numeric_limits<std::int64_t>::max();
  // Stretches may overlap, so the first one ending late enough need not start earliest. For (10,
  // 20) and (5, 40) both slots hold 5.
  for (std::size_t i = sorted.size(); i-- > 0;) {
    m = std::min(m, sorted[i].start_ms);
    min_start[i] = m;
  }
}

bool GapIndex::crosses(std::int64_t prev_ms, std::int64_t t_ms) const {
  // Both comparisons are strict, so a stretch that only touches a trade's time is not crossed. For
  // trades at 1020 and 1030 and a stretch 1021 to 1029, the first end above 1020 is 1029 and its
  // start is below 1030: crossed.
  const auto it = std::upper_bound(ends.begin(), ends.end(), prev_ms);
  if (it == ends.end()) return false;
  return min_start[static_cast<std::size_t>(it - ends.begin())] < t_ms;
}

bool Cutter::valid() const {
  if (const auto* t = std::get_if<Ticks>(&kind)) return t->count != 0;
  const double size = std::get<Volume>(kind).size;
  return std::isfinite(size) && size > 0;
}

void Cutter::push(const Trade& t, const GapIndex& gaps) {
  const bool cross = prev_ms && gaps.crosses(*prev_ms, t.time_ms);
  // Overwritten only after the crossing test, which needs the previous trade's time.
  prev_ms = t.time_ms;
  if (!valid()) return;
  auto close = [this] {
    bars.closed.push_back(*bars.forming);
    // Stays parallel to the closed bars: trimming adds these counts up to know how many trades go
    // with the bars it drops.
    closed_trades.push_back(forming_trades);
    bars.forming.reset();
    forming_trades = 0;
  };
  // The break is noted even when no bar is forming, as happens when the previous trade filled its
  // bar.
  if (cross) {
    if (bars.forming) close();
    bars.breaks.push_back(bars.closed.size());
  }
  if (!bars.forming) {
    bars.forming = KlineBar{t.time_ms, t.price, t.price, t.price, t.price, t.size};
    forming_trades = 1;
  } else {
    KlineBar& b = *bars.forming;
    b.high = std::fmax(b.high, t.price);
    b.low = std::fmin(b.low, t.price);
    b.close = t.price;
    b.volume += t.size;
    // Saturates, since wrapping to 0 would make a huge bar look nearly empty.
    if (forming_trades < std::numeric_limits<std::uint32_t>::max()) ++forming_trades;
  }
  // A trade is never split. At size 10, a trade of 12 closes a bar of 12 and nothing carries over.
  const bool full = std::holds_alternative<Ticks>(kind) ? forming_trades >= std::get<Ticks>(kind).count
                                                        : bars.forming->volume >= std::get<Volume>(kind).size;
  if (full) close();
}

void Cutter::drop_front(std::size_t n) {
  n = std::min(n, bars.closed.size());
  if (n == 0) return;
  bars.closed.erase(bars.closed.begin(), bars.closed.begin() + static_cast<std::ptrdiff_t>(n));
  closed_trades.erase(closed_trades.begin(), closed_trades.begin() + static_cast<std::ptrdiff_t>(n));
  // A break at or before the new first bar has no trade before it any more.
  std::vector<std::size_t> kept;
  // Dropping 3 bars turns breaks 1, 3 and 5 into the single break 2. The forming bar and the last
  // time stay as they are, so pushing can go on.
  kept.reserve(bars.breaks.size());
  for (const std::size_t b : bars.breaks)
    if (b > n) kept.push_back(b - n);
  bars.breaks = std::move(kept);
}

}  // namespace detail

Bars build(std::span<const Trade> trades, const BarKind& kind, std::span<const Gap> gaps) {
  detail::Cutter cut(kind);
  if (!cut.valid()) return {};
  const detail::GapIndex index(gaps);
  for (const Trade& t : trades) cut.push(t, index);
  return std::move(cut.bars);
}

HeldTrades::HeldTrades(BarKind kind, std::size_t max_trades)
    : max_trades_(std::max<std::size_t>(max_trades, 1)), cut_(kind) {}

void HeldTrades::reset(std::vector<Trade> trades, std::vector<Gap> gaps) {
  // The sort must be stable: the order within one millisecond decides a bar's open and close.
  if (!std::is_sorted(trades.begin(), trades.end(), before)) std::stable_sort(trades.begin(), trades.end(), before);
  trades_.clear();
  floor_ms_.reset();
  // A repeated id has the time of its first copy: look for it among the trades of that time.
  std::unordered_set<std::uint64_t> run_ids;
  for (std::size_t i = 0; i < trades.size();) {
    std::size_t end = i + 1;
    while (end < trades.size() && trades[end].time_ms == trades[i].time_ms) ++end;
    // A time held by one trade cannot hide a repeat, so the id set is used only for longer runs.
    if (end - i == 1) {
      trades_.push_back(HeldTrade::of(trades[i]));
    } else {
      run_ids.clear();
      for (std::size_t k = i; k < end; ++k)
        if (run_ids.insert(trades[k].tid).second) trades_.push_back(HeldTrade::of(trades[k]));
    }
    i = end;
  }
  gaps_ = std::move(gaps);
  // Rebuilt before the cut below, which reads it.
  index_ = detail::GapIndex(gaps_);
  recut();
}

std::vector<Trade> HeldTrades::trades() const {
  std::vector<Trade> out;
  out.reserve(trades_.size());
  for (const HeldTrade& h : trades_) out.push_back(h.trade());
  return out;
}

bool HeldTrades::holds(const Trade& t) const {
  const HeldTrade key = HeldTrade::of(t);
  const auto [lo, hi] = std::equal_range(trades_.begin(), trades_.end(), key, held_before);
  return std::any_of(lo, hi, [&](const HeldTrade& h) { return h.tid == t.tid; });
}

std::size_t HeldTrades::add(std::span<const Trade> batch) {
  std::size_t added = 0;
  bool out_of_order = false;
  for (const Trade& t : batch) {
    // Dropped ids are not remembered, so time is what keeps an old trade from coming back and
    // being counted as new.
    if (floor_ms_ && t.time_ms < *floor_ms_) continue;
    // Also catches a trade repeated within the batch, as its first copy is already in the list.
    if (holds(t)) continue;
    ++added;
    const HeldTrade h = HeldTrade::of(t);
    if (trades_.empty() || t.time_ms >= trades_.back().time_ms) {
      trades_.push_back(h);
      // After a late insert the running cut no longer matches the list, so pushing stops and the
      // full cut at the end covers the rest.
      if (!out_of_order) cut_.push(t, index_);
    } else {
      trades_.insert(std::upper_bound(trades_.begin(), trades_.end(), h, held_before), h);
      out_of_order = true;
    }
  }
  if (out_of_order)
    recut();
  else
    trim();
  return added;
}

void HeldTrades::set_kind(const BarKind& kind) {
  // Set first, because the new cutter takes its kind from the old one.
  cut_.kind = kind;
  recut();
}

void HeldTrades::recut() {
  detail::Cutter fresh(cut_.kind);
  for (const HeldTrade& h : trades_) fresh.push(h.trade(), index_);
  cut_ = std::move(fresh);
  trim();
}

void HeldTrades::trim() {
  if (trades_.size() <= max_trades_) return;
  // Dropping a tenth more than needed makes the drops rare, so a batch seldom pays for one.
  const std::size_t target = max_trades_ - max_trades_ / 10;
  // With a bound of 1000 the target is 900: at 1001 trades in bars of 9, eleven bars leave 902, so
  // a twelfth goes and 893 remain.
  std::size_t bars = 0, drop = 0;
  if (cut_.valid()) {
    while (bars < cut_.closed_trades.size() && trades_.size() - drop > target) drop += cut_.closed_trades[bars++];
    cut_.drop_front(bars);
  }
  // A forming bar that alone holds more than the bound keeps its values but not its oldest
  // trades (and without a valid kind there are no bars to keep whole).
  if (trades_.size() - drop > max_trades_) drop = trades_.size() - (cut_.valid() ? max_trades_ : target);
  trades_.erase(trades_.begin(), trades_.begin() + static_cast<std::ptrdiff_t>(drop));
  if (!trades_.empty()) floor_ms_ = trades_.front().time_ms;
}

}  // namespace quillmarch::nontime_bars
