// The heat map's counting of trades and TWAP openings per day, tuned. Every repaint of the
// overview counts the whole wallet again; on a 100,000-fill wallet (90,000 engine orders,
// 10,000 spot fills) the plain counting took 7.4-13 ms of the frame's 8 ms budget. perf showed
// a quarter of its samples in the out-of-line 128-bit day division, about a third in the fill
// table's searches for the spot fills, then the order walk waiting on memory (an order is about
// 200 bytes, of which only the time is read), string hashing of the (coin, day, order) keys,
// node allocations of their set, and a day table zeroed from day 0 (330 KB mapped afresh on
// every repaint). Here a time is divided only when it leaves the day of the time before (a
// coin's orders and fills come in time order: about once per day), the order times are fetched
// a few orders ahead, a spot fill's successor in the fill table is tried before a search (an
// order's fills are neighbours there), one coin's keys are (day, order) integer pairs in an
// open-addressed table, and the day table spans only the wallet's own days.
// `detail::day_activity_plain` is the plain way; tests hold this one to it.
#include <algorithm>
#include <bit>
#include <map>
#include <set>
#include <tuple>

#include <quillmarch/smart_money/overview/frame.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>

namespace quillmarch::smart_money::overview {

namespace {

bool heat_coin_passes(const std::optional<std::string>& filter, std::string_view coin) {
  return !filter || *filter == coin;
}

// Counters of the days in a window that grows to the wallet's days; a day further than
// kMaxSpan from the window (a time the exchange could not have sent, but a stored file may
// hold) is counted in a map of its own rather than widening the table to it. The counter of
// the last time's day is kept with that day's bounds, so a time of the same day is counted
// without a division or a table look-up.
class DayCounters {
 public:
  HeatActivity& of_time(std::uint64_t ms) {
    const unsigned __int128 at = static_cast<unsigned __int128>(ms) + positions::kUtc8OffsetMs;
    if (last_ && at - last_start_ < static_cast<unsigned __int128>(positions::kDayMs)) return *last_;
    last_day_ = positions::day_of_ms(ms);
    last_start_ = static_cast<unsigned __int128>(last_day_) * positions::kDayMs;
    last_ = &at_day(last_day_);  // the table may have moved: the pointer is taken after
    return *last_;
  }
  // The day of the last time counted.
  DayNumber last_day() const { return last_day_; }

  DayActivity sorted() const {
    DayActivity out;
    auto far = far_.begin();
    for (std::size_t i = 0; i < table_.size(); ++i) {
      const auto& a = table_[i];
      if (a.trades == 0 && a.twap_openings == 0) continue;
      const DayNumber day = base_ + static_cast<DayNumber>(i);
      for (; far != far_.end() && far->first < day; ++far) out.emplace_back(far->first, far->second);
      out.emplace_back(day, a);
    }
    for (; far != far_.end(); ++far) out.emplace_back(far->first, far->second);
    return out;
  }

 private:
  HeatActivity& at_day(DayNumber day) {
    if (table_.empty()) {
      base_ = day;
      table_.resize(64);
      return table_[0];
    }
    if (day >= base_ && day - base_ < static_cast<DayNumber>(table_.size()))
      return table_[static_cast<std::size_t>(day - base_)];
    const DayNumber lo = std::min(day, base_);
    const DayNumber hi = std::max(day, base_ + static_cast<DayNumber>(table_.size()) - 1);
    if (hi - lo >= kMaxSpan) return far_[day];
    // Grown with room on the side it grew to, so a walk in time order rarely grows it again.
    const DayNumber span = hi - lo + 1;
    const DayNumber room = std::min<DayNumber>(span, kMaxSpan - span);
    const DayNumber new_base = day < base_ ? std::max<DayNumber>(lo - room, 0) : base_;
    const auto new_size = static_cast<std::size_t>(hi - new_base + 1 + (day < base_ ? 0 : room));
    std::vector<HeatActivity> grown(new_size);
    std::ranges::copy(table_, grown.begin() + (base_ - new_base));
    table_ = std::move(grown);
    base_ = new_base;
    return table_[static_cast<std::size_t>(day - base_)];
  }

  static constexpr DayNumber kMaxSpan = DayNumber{1} << 17;  // about 360 years
  DayNumber base_ = 0;
  std::vector<HeatActivity> table_;
  std::map<DayNumber, HeatActivity> far_;
  HeatActivity* last_ = nullptr;
  DayNumber last_day_ = 0;
  unsigned __int128 last_start_ = 0;  // of the last day, in ms + the offset
};

// The (day, order id) pairs of one coin's fills seen so far; sized once for the coin's fills.
class SeenOrders {
 public:
  void reset(std::size_t fills) { slots_.assign(std::bit_ceil(std::max<std::size_t>(16, fills * 2)), Slot{}); }
  // Whether the pair is new (and now seen).
  bool insert(DayNumber day, std::uint64_t oid) {
    const auto d = static_cast<std::uint64_t>(day) + 1;  // 0 marks an empty slot
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = mix(d, oid) & mask;
    while (slots_[i].day_plus_one != 0) {
      if (slots_[i].day_plus_one == d && slots_[i].oid == oid) return false;
      i = (i + 1) & mask;
    }
    slots_[i] = {d, oid};
    return true;
  }

 private:
  struct Slot {
    std::uint64_t day_plus_one = 0;
    std::uint64_t oid = 0;
  };
  static std::size_t mix(std::uint64_t a, std::uint64_t b) {
    std::uint64_t h = (a * 0x9e3779b97f4a7c15ULL) ^ (b + 0x7f4a7c159e3779b9ULL + (a << 6));
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  std::vector<Slot> slots_;
};

}  // namespace

DayActivity day_activity(const SmartMoneySnapshot& s, const std::optional<std::string>& coin_filter) {
  DayCounters days;
  for (const auto& [coin, orders] : s.orders_by_coin) {
    if (!heat_coin_passes(coin_filter, coin)) continue;
    // Orders are large and only their time is read: it is fetched a few orders ahead.
    constexpr std::size_t kAhead = 8;
    const std::size_t n = orders.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(&orders[i + kAhead].time);
      ++days.of_time(orders[i].time).trades;
    }
  }
  // The spot coins' fills are reached through the snapshot's per-coin index, not a walk over
  // the whole fill table; a coin's list is ascending, as the table is.
  SeenOrders seen;
  for (const auto& [coin, ids] : s.fill_ids_by_coin) {
    if (coin.empty() || !data::is_spot_coin(coin) || !heat_coin_passes(coin_filter, coin)) continue;
    seen.reset(ids.size());
    auto at = s.fills.end();
    for (const std::uint64_t id : ids) {
      const auto next = at == s.fills.end() ? at : std::next(at);
      at = next != s.fills.end() && next->first == id ? next : s.fills.find(id);
      if (at == s.fills.end()) continue;
      const auto& f = at->second;
      HeatActivity& day = days.of_time(f.time_ms);
      if (seen.insert(days.last_day(), f.oid)) ++day.trades;
    }
  }
  for (const auto& r : s.rounds)
    if (r.twap_summary && r.opened_at_ms && heat_coin_passes(coin_filter, r.coin))
      ++days.of_time(*r.opened_at_ms).twap_openings;
  return days.sorted();
}

DayActivity detail::day_activity_plain(const SmartMoneySnapshot& s, const std::optional<std::string>& coin_filter) {
  std::map<DayNumber, HeatActivity> days;
  for (const auto& [coin, orders] : s.orders_by_coin) {
    if (!heat_coin_passes(coin_filter, coin)) continue;
    for (const auto& o : orders) ++days[positions::day_of_ms(o.time)].trades;
  }
  std::set<std::tuple<std::string_view, DayNumber, std::uint64_t>> seen;
  for (const auto& [id, f] : s.fills) {
    if (!data::is_spot_coin(f.coin) || !heat_coin_passes(coin_filter, f.coin)) continue;
    const DayNumber day = positions::day_of_ms(f.time_ms);
    if (seen.emplace(f.coin, day, f.oid).second) ++days[day].trades;
  }
  for (const auto& r : s.rounds)
    if (r.twap_summary && r.opened_at_ms && heat_coin_passes(coin_filter, r.coin))
      ++days[positions::day_of_ms(*r.opened_at_ms)].twap_openings;
  return {days.begin(), days.end()};
}

}  // namespace quillmarch::smart_money::overview
