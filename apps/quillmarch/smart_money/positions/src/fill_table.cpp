#include <quillmarch/smart_money/positions/fill_table.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/positions/history_texts.hpp>
#include <quillmarch/smart_money/rounds.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::positions {

namespace {

// The row order: newest first, equal times by `tie_less` of their places. The fill map is
// keyed by trade id, so its fills mostly come oldest first: that case (and the newest-first
// one) is a pass over the times with only the runs of equal times sorted, instead of a sort
// of the whole wallet. Returns the places in row order.
template <class TieLess>
std::vector<std::uint32_t> newest_first(const std::vector<std::uint64_t>& times, TieLess tie_less,
                                        bool ties_in_place_order) {
  const std::size_t n = times.size();
  bool descending = true;
  bool ascending = true;
  for (std::size_t i = 1; i < n && (descending || ascending); ++i) {
    if (times[i - 1] < times[i]) descending = false;
    if (times[i - 1] > times[i]) ascending = false;
  }
  std::vector<std::uint32_t> order;
  order.reserve(n);
  if (descending || ascending) {
    // Runs of equal times, taken from the newest end.
    std::size_t done = 0;
    while (done < n) {
      std::size_t begin = 0;
      std::size_t end = 0;
      if (descending) {
        begin = done;
        end = begin + 1;
        while (end < n && times[end] == times[begin]) ++end;
      } else {
        end = n - done;
        begin = end - 1;
        while (begin > 0 && times[begin - 1] == times[end - 1]) --begin;
      }
      const std::size_t first = order.size();
      for (std::size_t i = begin; i < end; ++i) order.push_back(static_cast<std::uint32_t>(i));
      if (!ties_in_place_order && end - begin > 1) std::sort(order.begin() + first, order.end(), tie_less);
      done += end - begin;
    }
    return order;
  }
  // (time descending, tie) is a total order, so a plain sort of the places gives the stable
  // order.
  for (std::size_t i = 0; i < n; ++i) order.push_back(static_cast<std::uint32_t>(i));
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return times[a] != times[b] ? times[a] > times[b] : tie_less(a, b);
  });
  return order;
}

}  // namespace

// What counting fills into the table needs, kept with a table that more fills may be counted into.
namespace fill_index {

// Small ids for the distinct coins of the kept fills, and their ranks in byte order. A wallet
// trades few coins and neighbouring fills are often of one coin, so the last coin is tried
// before the table.
class CoinIds {
 public:
  std::uint32_t id(std::string_view coin) {
    if (!coins_.empty() && coin == coins_[last_]) return last_;
    auto [it, added] = ids_.try_emplace(coin, static_cast<std::uint32_t>(coins_.size()));
    if (added) coins_.push_back(coin);
    last_ = it->second;
    return last_;
  }
  [[nodiscard]] std::vector<std::uint32_t> ranks() const {
    std::vector<std::uint32_t> by_bytes(coins_.size());
    for (std::uint32_t i = 0; i < by_bytes.size(); ++i) by_bytes[i] = i;
    std::sort(by_bytes.begin(), by_bytes.end(),
              [&](std::uint32_t a, std::uint32_t b) { return coins_[a] < coins_[b]; });
    std::vector<std::uint32_t> rank(coins_.size());
    for (std::uint32_t r = 0; r < by_bytes.size(); ++r) rank[by_bytes[r]] = r;
    return rank;
  }

 private:
  std::unordered_map<std::string_view, std::uint32_t> ids_;
  std::vector<std::string_view> coins_;
  std::uint32_t last_ = 0;
};

// The distinct (coin id, oid) pairs, numbered in first-seen order: an open-addressing table
// at most three quarters full, so a wallet of 100,000 fills makes no node per pair. The fills
// tab keeps it between repaints, so its load is its heap a fill: kept at most half full it took
// 53 bytes a fed fill of the live-fills bench (10,000 loaded, 10,000 fed) against 26 now.
class OrderSlots {
 public:
  OrderSlots() : slots_(64), mask_(63) {}
  // The number of the pair and whether it is new.
  std::pair<std::uint32_t, bool> find_or_add(std::uint32_t coin, std::uint64_t oid) {
    if ((static_cast<std::size_t>(count_) + 1) * 4 > slots_.size() * 3) grow();
    for (std::size_t i = start(coin, oid);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.coin_plus_one == 0) {
        s = Slot{oid, coin + 1, count_};
        return {count_++, true};
      }
      if (s.oid == oid && s.coin_plus_one == coin + 1) return {s.number, false};
    }
  }
  [[nodiscard]] std::uint32_t size() const { return count_; }

 private:
  struct Slot {
    std::uint64_t oid = 0;
    std::uint32_t coin_plus_one = 0;  // 0: empty
    std::uint32_t number = 0;
  };
  [[nodiscard]] std::size_t start(std::uint32_t coin, std::uint64_t oid) const {
    const std::uint64_t h = (oid ^ (static_cast<std::uint64_t>(coin) << 40)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(h >> 32) & mask_;
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.coin_plus_one == 0) continue;
      std::size_t i = start(s.coin_plus_one - 1, s.oid);
      while (slots_[i].coin_plus_one != 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  std::size_t mask_;
  std::uint32_t count_ = 0;
};

}  // namespace fill_index

namespace {

std::string decimal(std::uint64_t v) { return std::to_string(v); }

// The byte offsets where each code point starts (a malformed byte counts as one).
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size();) {
    starts.push_back(i);
    char32_t cp = 0;
    const std::size_t len = unicode_text::decode_utf8(s, i, cp);
    i += len == 0 ? 1 : len;
  }
  return starts;
}

}  // namespace

double signed_size(std::string_view side, double sz) { return side == "B" ? sz : -sz; }

FillTableRow fill_table_row(const CompactFill& f) {
  FillTableRow r;
  r.coin = f.coin;
  r.side = f.side;
  r.dir = f.dir;
  r.time = f.time_ms;
  r.px = f.px;
  r.sz = f.sz;
  r.start_position = f.start_position;
  r.closed_pnl = f.closed_pnl;
  r.fee = f.fee;
  r.oid = f.oid;
  r.tid = f.tid;
  r.crossed = f.crossed;
  r.end_position = f.start_position + signed_size(f.side, f.sz);
  r.fill_count = 1;
  r.is_order_row = false;
  return r;
}

namespace {

// `scratch` is the caller's buffer for the direction-hint merge, reused across fills so that
// merging allocates nothing for the usual short texts.
void merge_fill(FillTableRow& r, const CompactFill& f, std::string& scratch) {
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  if (std::fabs(r.sz + f.sz) > kEps) r.px = (r.sz * r.px + f.sz * f.px) / (r.sz + f.sz);
  r.sz += f.sz;
  r.closed_pnl += f.closed_pnl;
  r.fee += f.fee;
  r.crossed = r.crossed || f.crossed;
  r.fill_count += 1;
  const double end = f.start_position + signed_size(f.side, f.sz);
  if (r.side == "A") {
    r.start_position = std::max(r.start_position, f.start_position);
    r.end_position = std::min(r.end_position, end);
  } else if (r.side == "B") {
    r.start_position = std::min(r.start_position, f.start_position);
    r.end_position = std::max(r.end_position, end);
  }
  // An equal text changes nothing; otherwise the merge keeps the hint, takes the fill's text
  // or clears it, and the row views whichever text that is.
  if (f.dir != r.dir) {
    scratch.assign(r.dir);
    data::merge_direction_hint(scratch, f.dir);
    if (scratch.empty()) {
      r.dir = {};
    } else if (scratch == f.dir) {
      r.dir = f.dir;
    }
  }
  if (std::pair{f.time_ms, f.tid} > std::pair{r.time, r.tid}) {
    r.time = f.time_ms;
    r.tid = f.tid;
    r.side = f.side;
  }
}

}  // namespace

void merge_into_order_row(FillTableRow& row, const CompactFill& fill) {
  std::string scratch;
  merge_fill(row, fill, scratch);
}

namespace fill_index {

// Which fills the table keeps: with a round focus exactly the fills it matches (coin, then its
// order ids, else its span), else the coin filter and the window. As it takes fills it notes
// where the window turned fills of the shown coins away (the latest before it, the earliest
// after it), so that the kept table can tell whether a window moved by the clock keeps exactly
// the fills it kept.
class Selection {
 public:
  Selection(const std::optional<SmartMoneyRoundFocus>& focus, const std::optional<std::string>& coin_filter,
            const TimeBounds& window)
      : focus_(focus), coin_filter_(coin_filter), window_(window) {
    if (focus_) {
      std::sort(focus_->order_ids.begin(), focus_->order_ids.end());
      span_ = TimeBounds{focus_->span_start_ms, focus_->span_end_ms};
    }
  }
  [[nodiscard]] bool keeps(const CompactFill& f) {
    if (focus_) {
      if (f.coin != focus_->coin) return false;
      const auto& ids = focus_->order_ids;
      return !ids.empty() ? std::binary_search(ids.begin(), ids.end(), f.oid) : span_.contains(f.time_ms);
    }
    if (coin_filter_ && f.coin != *coin_filter_) return false;
    if (window_.start_ms && f.time_ms < *window_.start_ms) {
      latest_before_ = std::max(latest_before_.value_or(0), f.time_ms);
      return false;
    }
    if (window_.end_ms && f.time_ms > *window_.end_ms) {
      earliest_after_ = std::min(earliest_after_.value_or(f.time_ms), f.time_ms);
      return false;
    }
    return true;
  }
  // Moves the window to `w` when the fills taken so far, of which the kept ones span `kept`
  // (their earliest and latest times; none kept: empty), are kept by `w` exactly as by the
  // window before: every kept one inside it, every one the window turned away outside it. A
  // focus reads no window.
  bool move_to(const TimeBounds& w, const std::optional<std::pair<std::uint64_t, std::uint64_t>>& kept) {
    if (!focus_) {
      if (kept && !(w.contains(kept->first) && w.contains(kept->second))) return false;
      if (latest_before_ && !(w.start_ms && *latest_before_ < *w.start_ms)) return false;
      if (earliest_after_ && !(w.end_ms && *earliest_after_ > *w.end_ms)) return false;
    }
    window_ = w;
    return true;
  }

 private:
  std::optional<SmartMoneyRoundFocus> focus_;  // its order ids sorted
  std::optional<std::string> coin_filter_;
  TimeBounds window_;
  TimeBounds span_;
  std::optional<std::uint64_t> latest_before_, earliest_after_;
};

struct Counting {
  Counting(const std::optional<SmartMoneyRoundFocus>& focus, const std::optional<std::string>& coin_filter,
           const TimeBounds& window)
      : selection(focus, coin_filter, window) {}

  // Counts a kept fill into the sums, in fill-map order; its coin's id, its order's number and
  // whether the order is new.
  struct Counted {
    std::uint32_t coin = 0;
    std::uint32_t number = 0;
    bool added = false;
  };
  Counted count_in(FillTableTotals& t, const CompactFill& f) {
    kept_times = kept_times ? std::pair{std::min(kept_times->first, f.time_ms), std::max(kept_times->second, f.time_ms)}
                            : std::pair{f.time_ms, f.time_ms};
    ++t.fill_count;
    t.traded_value += f.px * f.sz;
    t.fees += f.fee;
    t.realized += f.closed_pnl;
    const std::uint32_t coin = coins.id(f.coin);
    const auto [number, added] = slots.find_or_add(coin, f.oid);
    t.order_count = slots.size();
    return {coin, number, added};
  }

  Selection selection;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> kept_times;  // the earliest and latest kept fill
  CoinIds coins;
  OrderSlots slots;
  std::vector<std::uint64_t> order_time;  // grouped: the time of each order's row, by number
  std::string hint;                       // grouped: the direction-hint merge's buffer
};

}  // namespace fill_index

namespace {

// The whole table, walking the wallet's fills once in fill-map order: selection, sums, the
// order each fill belongs to and, when grouping, the order rows (made by the first fill of each
// pair and updated by the later ones, in fill-map order). The rows are left in that order, with
// the places they take in row order beside them; `c` is left ready for more fills.
struct WholeTable {
  FillTable t;
  std::vector<std::uint32_t> order;
};
WholeTable whole_table(const SmartMoneySnapshot& snapshot, fill_index::Counting& c, bool group_by_order) {
  WholeTable w;
  FillTable& t = w.t;
  t.grouped = group_by_order;
  std::vector<std::uint64_t> times;     // per row
  std::vector<std::uint32_t> row_coin;  // grouped: the coin id per row
  for (const auto& [id, f] : snapshot.fills) {
    if (!c.selection.keeps(f)) continue;
    const auto counted = c.count_in(t, f);
    if (!group_by_order) {
      t.fills.push_back(&f);
      times.push_back(f.time_ms);
    } else if (counted.added) {
      FillTableRow& r = t.orders.emplace_back(fill_table_row(f));
      r.is_order_row = true;
      row_coin.push_back(counted.coin);
    } else {
      merge_fill(t.orders[counted.number], f, c.hint);
    }
  }

  if (!group_by_order) {
    w.order = newest_first(times, std::less<std::uint32_t>{}, true);
    return w;
  }
  // Equal times in ascending (coin bytes, oid) order.
  const std::vector<std::uint32_t> rank = c.coins.ranks();
  times.resize(t.orders.size());
  for (std::size_t i = 0; i < t.orders.size(); ++i) times[i] = t.orders[i].time;
  w.order = newest_first(
      times,
      [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t ra = rank[row_coin[a]];
        const std::uint32_t rb = rank[row_coin[b]];
        return ra != rb ? ra < rb : t.orders[a].oid < t.orders[b].oid;
      },
      false);
  c.order_time = std::move(times);
  return w;
}

template <class T>
std::vector<T> in_row_order(const std::vector<T>& rows, const std::vector<std::uint32_t>& order) {
  std::vector<T> out(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) out[i] = rows[order[i]];
  return out;
}

}  // namespace

FillTable fill_table(const SmartMoneySnapshot& snapshot, const std::optional<SmartMoneyRoundFocus>& focus,
                     const std::optional<std::string>& coin_filter, const TimeBounds& window, bool group_by_order) {
  fill_index::Counting counting(focus, coin_filter, window);
  WholeTable w = whole_table(snapshot, counting, group_by_order);
  if (group_by_order)
    w.t.orders = in_row_order(w.t.orders, w.order);
  else
    w.t.fills = in_row_order(w.t.fills, w.order);
  return std::move(w.t);
}

// ---- the kept table -------------------------------------------------------------------------

namespace {

// Rows a table holds in chunks of about this many: a change copies one chunk of them.
constexpr std::size_t kRowChunk = 256;

// The rows in row order, put straight into chunks.
template <class T>
data::ChunkedRows<T> in_row_order_chunks(const std::vector<T>& rows, const std::vector<std::uint32_t>& order) {
  std::vector<typename data::ChunkedRows<T>::Chunk> chunks;
  chunks.reserve(order.size() / kRowChunk + 1);
  for (std::size_t i = 0; i < order.size(); i += kRowChunk) {
    auto chunk = std::make_shared<std::vector<T>>();
    const std::size_t end = std::min(order.size(), i + kRowChunk);
    chunk->reserve(end - i);
    for (std::size_t j = i; j < end; ++j) chunk->push_back(rows[order[j]]);
    chunks.push_back(std::move(chunk));
  }
  return data::ChunkedRows<T>::of_chunks(std::move(chunks));
}

// A kept table's rows, sorted in row order, changed a row at a time: the chunks it shares with
// the kept table are copied before a change, its own are changed in place. The place of a row
// is found by `before`, which takes exactly the rows that come before it (a prefix).
template <class T>
class ChunkEdit {
 public:
  using Chunk = typename data::ChunkedRows<T>::Chunk;
  explicit ChunkEdit(const typename data::ChunkedRows<T>::List::Chunks& chunks)
      : chunks_(chunks.begin(), chunks.end()), mine_(chunks_.size(), nullptr) {}

  template <class Before>
  void insert(T row, Before before) {
    if (chunks_.empty()) {
      add(0, std::make_shared<std::vector<T>>(1, std::move(row)));
      return;
    }
    std::size_t c = chunk_for(before);
    if (c == chunks_.size()) --c;  // after every row
    std::vector<T>& rows = own(c);
    rows.insert(std::partition_point(rows.begin(), rows.end(), before), std::move(row));
    if (rows.size() > 2 * kRowChunk) {
      const auto half = rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2);
      auto back = std::make_shared<std::vector<T>>(half, rows.end());
      rows.erase(half, rows.end());
      add(c + 1, std::move(back));
    }
  }
  // Takes out the first row `before` does not take; none when it takes every row.
  template <class Before>
  std::optional<T> take(Before before) {
    const std::size_t c = chunk_for(before);
    if (c == chunks_.size()) return std::nullopt;
    std::vector<T>& rows = own(c);
    const auto at = std::partition_point(rows.begin(), rows.end(), before);
    T row = std::move(*at);
    rows.erase(at);
    if (rows.empty()) {
      chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
      mine_.erase(mine_.begin() + static_cast<std::ptrdiff_t>(c));
    }
    return row;
  }
  data::ChunkedRows<T> done() { return data::ChunkedRows<T>::of_chunks(std::move(chunks_)); }

 private:
  // The first chunk whose last row `before` does not take.
  template <class Before>
  std::size_t chunk_for(Before before) const {
    const auto it =
        std::partition_point(chunks_.begin(), chunks_.end(), [&](const Chunk& chunk) { return before(chunk->back()); });
    return static_cast<std::size_t>(it - chunks_.begin());
  }
  // Chunk `c` as rows of this edit's own: copied first where the kept table's.
  std::vector<T>& own(std::size_t c) {
    if (!mine_[c]) {
      auto copy = std::make_shared<std::vector<T>>(*chunks_[c]);
      mine_[c] = copy.get();
      chunks_[c] = std::move(copy);
    }
    return *mine_[c];
  }
  void add(std::size_t c, std::shared_ptr<std::vector<T>> rows) {
    mine_.insert(mine_.begin() + static_cast<std::ptrdiff_t>(c), rows.get());
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c), std::move(rows));
  }
  std::vector<Chunk> chunks_;
  std::vector<std::vector<T>*> mine_;  // chunk by chunk: its rows where this edit made it, else none
};

// Whether the order row comes before the place of (time, coin, oid) in row order: newest
// first, equal times in ascending (coin bytes, oid) order.
bool order_row_before(const FillTableRow& r, std::uint64_t time, std::string_view coin, std::uint64_t oid) {
  if (r.time != time) return r.time > time;
  if (r.coin != coin) return r.coin < coin;
  return r.oid < oid;
}

// The kept table with the fills from `from` to the map's end counted in (fill-map order, all
// after the kept table's own); none when a row was not where the table's order puts it, or
// when so many fills came that the whole build costs less.
std::shared_ptr<const KeptFillTable> extended(const std::shared_ptr<const KeptFillTable>& kept,
                                              const data::FillMap& fills, data::FillMap::const_iterator from,
                                              fill_index::Counting& c) {
  auto t = std::make_shared<KeptFillTable>();
  static_cast<FillTableTotals&>(*t) = *kept;
  t->grouped = kept->grouped;
  ChunkEdit<const CompactFill*> flat(kept->fills.chunks());
  ChunkEdit<FillTableRow> grouped(kept->orders.chunks());
  const std::size_t most = std::max<std::size_t>(64, fills.size() / 64);
  std::size_t seen = 0;
  bool changed = false;
  for (auto it = from; it != fills.end(); ++it) {
    if (++seen > most) return nullptr;
    const CompactFill& f = (*it).second;
    if (!c.selection.keeps(f)) continue;
    changed = true;
    const auto counted = c.count_in(*t, f);
    if (!t->grouped) {
      // Its place is the largest in fill-map order, so it comes after every row of its time.
      flat.insert(&f, [&](const CompactFill* r) { return r->time_ms >= f.time_ms; });
      continue;
    }
    FillTableRow row;
    if (counted.added) {
      row = fill_table_row(f);
      row.is_order_row = true;
      c.order_time.push_back(row.time);
    } else {
      const std::uint64_t was = c.order_time[counted.number];
      auto held = grouped.take([&](const FillTableRow& r) { return order_row_before(r, was, f.coin, f.oid); });
      if (!held || held->time != was || held->coin != f.coin || held->oid != f.oid) return nullptr;
      row = *held;
      merge_fill(row, f, c.hint);
      c.order_time[counted.number] = row.time;
    }
    grouped.insert(row, [&](const FillTableRow& r) { return order_row_before(r, row.time, row.coin, row.oid); });
  }
  if (!changed) return kept;
  t->fills = flat.done();
  t->orders = grouped.done();
  return t;
}

}  // namespace

struct FillTableKeeper::Index {
  fill_index::Counting counting;
};

FillTableKeeper::FillTableKeeper() = default;
FillTableKeeper::~FillTableKeeper() = default;

std::shared_ptr<const KeptFillTable> FillTableKeeper::table(const std::shared_ptr<const SmartMoneySnapshot>& snapshot,
                                                            const std::optional<SmartMoneyRoundFocus>& focus,
                                                            const std::optional<std::string>& coin_filter,
                                                            const TimeBounds& window, bool group_by_order) {
  // A window moved by the clock (a relative time range) keeps the table when it keeps the same
  // fills.
  const bool same_inputs =
      table_ && index_ && focus == focus_ && coin_filter == coin_filter_ && group_by_order == grouped_ &&
      (window == window_ || index_->counting.selection.move_to(window, index_->counting.kept_times));
  if (same_inputs) window_ = window;
  if (same_inputs && snapshot == snapshot_) return table_;
  if (same_inputs) {
    const auto [appended, from] = snapshot->fills.appended_to(snapshot_->fills);
    if (appended) {
      if (auto t = extended(table_, snapshot->fills, from, index_->counting)) {
        snapshot_ = snapshot;
        table_ = std::move(t);
        return table_;
      }
    }
  }
  index_ = std::make_unique<Index>(Index{fill_index::Counting(focus, coin_filter, window)});
  const WholeTable whole = whole_table(*snapshot, index_->counting, group_by_order);
  auto t = std::make_shared<KeptFillTable>();
  static_cast<FillTableTotals&>(*t) = whole.t;
  t->grouped = group_by_order;
  if (group_by_order)
    t->orders = in_row_order_chunks(whole.t.orders, whole.order);
  else
    t->fills = in_row_order_chunks(whole.t.fills, whole.order);
  snapshot_ = snapshot;
  focus_ = focus;
  coin_filter_ = coin_filter;
  window_ = window;
  grouped_ = group_by_order;
  table_ = std::move(t);
  ++whole_builds_;
  return table_;
}

void FillTableKeeper::clear() {
  snapshot_.reset();
  table_.reset();
  index_.reset();
  focus_.reset();
  coin_filter_.reset();
}

// ---- fill rows --------------------------------------------------------------------------------

std::string fill_direction_label(const FillTableRow& row, std::string_view locale) {
  if (!locale.starts_with("zh")) return std::string(row.dir);
  if (data::is_spot_coin(row.coin)) {
    if (row.side == "B") return "买入现货";
    if (row.side == "A") return "卖出现货";
    return std::string(row.dir);
  }
  return data::classify(row.dir, row.start_position, row.end_position);
}

Tone fill_direction_tone(std::string_view dir, std::string_view side) {
  if (dir.find("Long") != std::string_view::npos || dir.find("多") != std::string_view::npos || side == "B")
    return Tone::Up;
  if (dir.find("Short") != std::string_view::npos || dir.find("空") != std::string_view::npos || side == "A")
    return Tone::Down;
  return Tone::Text;
}

std::vector<Cell> fill_header(bool group_by_order) {
  return {
      header_cell(group_by_order ? "成交笔数" : "TID", 128),
      header_cell("时间", 104),
      header_cell("币种", 82),
      header_cell("方向", 78),
      header_cell("成交价", 78),
      header_cell("成交数量", 104),
      header_cell("成交价值", 88),
      header_cell("手续费", 86),
      header_cell("已实现盈亏", 94),
      flexible_header_cell("订单号", 190),
  };
}

RowLook fill_order_row(const FillTableRow& row, bool selected, std::string_view locale) {
  RowLook look;
  look.name = "sm-fill-order-row";
  look.clickable = true;
  look.selected = selected;
  look.cells.reserve(10);
  look.cells.push_back(
      text_cell(row.is_order_row ? decimal(row.fill_count) + " 笔" : decimal(row.tid), Tone::Muted, 128));
  look.cells.push_back(text_cell(short_time(row.time), Tone::Muted, 104));
  look.cells.push_back(text_cell(market_display_name(row.coin), Tone::Text, 82));
  look.cells.push_back(text_cell(fill_direction_label(row, locale), fill_direction_tone(row.dir, row.side), 78));
  look.cells.push_back(text_cell(price_text(row.px), Tone::Text, 78));
  look.cells.push_back(text_cell(qty_with_coin(row.sz, row.coin), Tone::Text, 104));
  look.cells.push_back(text_cell(fmt_usd_prec(row.px * row.sz), Tone::Muted, 88));
  look.cells.push_back(text_cell(fmt_usd(row.fee), Tone::Muted, 86));
  look.cells.push_back(text_cell(fmt_usd(row.closed_pnl), row.closed_pnl >= 0 ? Tone::Up : Tone::Down, 94));
  look.cells.push_back(flexible_text_cell(decimal(row.oid), Tone::Muted, 190));
  return look;
}

// ---- funding rows -------------------------------------------------------------------------

std::string short_hash(std::string_view hash) {
  if (hash.size() <= 10) return std::string(hash);
  const std::vector<std::size_t> starts = char_starts(hash);
  if (starts.size() < 10) return std::string(hash);
  std::string out(hash.substr(0, starts[6]));
  out += "…";
  out += hash.substr(starts[starts.size() - 4]);
  return out;
}

FundingTable funding_table(const SmartMoneySnapshot& snapshot, const TimeBounds& window) {
  FundingTable t;
  const auto& ledger = snapshot.ledger_rows;
  for (std::size_t i = 0; i < ledger.size(); ++i) {
    const FundingLedgerRow& r = ledger[i];
    if (!window.contains(r.time_ms)) continue;
    t.rows.push_back(i);
    if (!t.has_hash && !unicode_text::trim(r.hash).empty()) t.has_hash = true;
    if (r.amount) t.total += *r.amount;
  }
  return t;
}

std::vector<Cell> funding_header(bool show_hash) {
  std::vector<Cell> cells{
      header_cell("时间", 104),
      header_cell("类型", 82),
      header_cell("币种", 82),
      header_cell("金额", 110),
  };
  if (show_hash) {
    cells.push_back(header_cell("详情", 420));
    cells.push_back(flexible_header_cell("Hash", 92));
  } else {
    cells.push_back(flexible_header_cell("详情", 420));
  }
  return cells;
}

RowLook funding_row(const FundingLedgerRow& row, bool show_hash) {
  RowLook look;
  look.name = "sm-funding-row";
  look.cells.reserve(6);
  look.cells.push_back(text_cell(short_time(row.time_ms), Tone::Muted, 104));
  look.cells.push_back(text_cell(row.kind_label, Tone::Text, 82));
  look.cells.push_back(text_cell(market_display_name(row.coin), Tone::Muted, 82));
  // An absent amount's "-" is drawn like a gain.
  const bool loss = row.amount && *row.amount < 0;
  look.cells.push_back(text_cell(row.amount ? fmt_usd_prec(*row.amount) : "-", loss ? Tone::Down : Tone::Up, 110));
  if (show_hash) {
    look.cells.push_back(text_cell(row.detail, Tone::Muted, 420));
    look.cells.push_back(flexible_text_cell(short_hash(row.hash), Tone::Muted, 92));
  } else {
    look.cells.push_back(flexible_text_cell(row.detail, Tone::Muted, 420));
  }
  return look;
}

}  // namespace quillmarch::smart_money::positions
