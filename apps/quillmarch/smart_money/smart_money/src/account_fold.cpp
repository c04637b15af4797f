// The account's order sums after a live update, the coins the update left taken as they were.
//
// Why it exists: the account's realised result, fees and volume are sums over every order, and
// each update worked them all out again with the coins' own sums, first and last times and
// trading days: a quarter of an update's time over a 20,000-fill history, growing with it. A
// coin's own figures depend on its orders alone, so those of coins the update left stand. The
// account's sums are the coins' sums added coin after coin in the orders map's order (rather
// than every order added in turn, which would have to be taken again from the first changed
// coin on): an update then adds a few dozen coin sums, whatever the history. A test holds the
// result to the fold from nothing over random updates (AccountFold tests), and the live tests
// hold the whole snapshot to a full rebuild.
//
// A changed coin's own figures were still its whole list walked again (and a changed spot
// coin's closed-round walk over every order: together near a tenth of an update at 50,000
// fills), though a live fill adds an order at the end of the list or joins one. Sums added in
// the list's order give the same bits when taken up again from a mark at an earlier order with
// the same orders after it, so each coin keeps marks every `kOrderFoldBlock` orders and a fold
// told where the list changed walks from the last mark before that place.
#include "account_fold.hpp"

#include <algorithm>

#include <quillmarch/smart_money/order_list_head.hpp>

#include "numbers.hpp"

namespace quillmarch::smart_money::data {

namespace {

const std::vector<std::uint64_t> kNoDays;

using DayCoins = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

DayCoins::iterator day_at(DayCoins& days, std::uint64_t day) {
  return std::lower_bound(days.begin(), days.end(), day, [](const auto& e, std::uint64_t d) { return e.first < d; });
}

void count_day(DayCoins& day_coins, std::uint64_t d) {
  auto it = day_at(day_coins, d);
  if (it != day_coins.end() && it->first == d)
    ++it->second;
  else
    day_coins.insert(it, {d, 1});
}

void uncount_day(DayCoins& day_coins, std::uint64_t d) {
  auto it = day_at(day_coins, d);
  if (it == day_coins.end() || it->first != d) return;
  if (--it->second == 0) day_coins.erase(it);
}

// A coin's days going from `was` to `now` (both ascending): only the days that differ are
// counted again, most updates none.
void recount_days(DayCoins& day_coins, const std::vector<std::uint64_t>& was, const std::vector<std::uint64_t>& now) {
  auto a = was.begin(), b = now.begin();
  while (a != was.end() || b != now.end()) {
    if (b == now.end() || (a != was.end() && *a < *b)) {
      uncount_day(day_coins, *a++);
    } else if (a == was.end() || *b < *a) {
      count_day(day_coins, *b++);
    } else {
      ++a, ++b;
    }
  }
}

// Every coin's days counted at once, for a fold from nothing.
DayCoins all_day_coins(const std::vector<CoinOrderFold>& coins) {
  std::vector<std::uint64_t> all;
  for (const CoinOrderFold& c : coins) all.insert(all.end(), c.days->begin(), c.days->end());
  std::sort(all.begin(), all.end());
  DayCoins out;
  for (const std::uint64_t d : all) {
    if (out.empty() || out.back().first != d)
      out.emplace_back(d, 1);
    else
      ++out.back().second;
  }
  return out;
}

// What a coin's open round reads of its orders up to the last mark, into `marks`, whose marks up
// to `start` are those of `was` (none when `start` is 0): each side's identities, and for each
// mark from there on the sides' counts and where the round open there started. The orders before
// `start` are not walked (they are those of `was`), and neither are those after the last mark: a
// fold that passes no mark walks none.
void fold_open_round_orders(const OrderRows& orders, std::size_t start, const CoinFoldMarks* was,
                            CoinFoldMarks& marks) {
  const std::size_t kept = start / kOrderFoldBlock, whole = marks.marks.size();
  const std::array<std::size_t, 2> kept_ids = kept > 0 ? marks.marks[kept - 1].side_ids : std::array<std::size_t, 2>{};
  // Per side: the kept ids it starts from, and the ids of the orders walked after them.
  std::array<std::optional<kline_overlay::OrderIds>, 2> made;
  std::array<std::vector<std::uint64_t>, 2> walked;
  for (std::size_t k = 0; k < 2; ++k) {
    SideOrderIds& side = marks.sides[k];
    const SideOrderIds* held = kept_ids[k] > 0 ? &was->sides[k] : nullptr;
    if (whole == kept && (held ? held->size() : 0) == kept_ids[k]) {
      if (held) side = *held;  // no mark passed or dropped: shared as it was
      continue;
    }
    made[k].emplace();
    walked[k].reserve(whole * kOrderFoldBlock - start);
    if (!held) continue;
    // The side's first order is among the kept ones.
    side.first_ms = held->first_ms;
    made[k] = held->ids.prefix(kept_ids[k]);
  }
  if (!made[0] && !made[1]) return;
  // Where a mark was passed both sides are made again; where none was, no order is walked.
  std::optional<std::size_t> open_from = kept > 0 ? marks.marks[kept - 1].open_from : std::nullopt;
  for (std::size_t i = start; i < whole * kOrderFoldBlock; ++i) {
    const SmartOrder& o = orders[i];
    for (std::size_t k = 0; k < 2; ++k) {
      if (!order_on_side(o, k == 0)) continue;
      if (!marks.sides[k].first_ms) marks.sides[k].first_ms = o.time;
      walked[k].push_back(o.oid);
    }
    if (order_opens_round(o))
      open_from = i;
    else if (is_flat(o.end_position))
      open_from.reset();
    if ((i + 1) % kOrderFoldBlock == 0) {
      OrderFoldMark& m = marks.marks[i / kOrderFoldBlock];
      m.side_ids = {made[0]->size() + walked[0].size(), made[1]->size() + walked[1].size()};
      m.open_from = open_from;
    }
  }
  for (std::size_t k = 0; k < 2; ++k) {
    if (!made[k]) continue;
    if (made[k]->empty() && walked[k].empty()) {
      marks.sides[k] = {};
      continue;
    }
    marks.sides[k].ids = made[k]->extended(walked[k]);
  }
}

// The coin's own figures from its orders. With `was` (the coin's fold before) and `from` (no
// order ahead of it changed since), the walk starts at the last mark at or before `from`.
void fold_coin(const OrderRows& orders, CoinOrderFold& c, const CoinOrderFold* was = nullptr, std::size_t from = 0) {
  constexpr std::uint64_t kDayMs = 86'400'000ULL, kUtc8Ms = 28'800'000ULL;
  auto marks = std::make_shared<CoinFoldMarks>();
  std::vector<std::uint64_t>& days = marks->days_met;
  // A coin's orders come in time order, so most share the day of the one before: an order
  // within the times of that day takes no division.
  std::uint64_t day_from = 1, day_to = 0;  // the times of the last day, none at first
  std::size_t start = 0;
  std::uint64_t max_oid = 0;
  bool in_time_order = true;
  marks->marks.reserve(orders.size() / kOrderFoldBlock);
  // A spot coin's marks of its closed rounds go with its others (a fold made before the coin
  // had them, or of another kind of coin, is not resumed).
  if (was && was->marks && from <= was->order_count && from <= orders.size() &&
      (!is_spot_coin(c.coin) || was->marks->closed.size() == was->marks->marks.size())) {
    const std::size_t kept = std::min(from / kOrderFoldBlock, was->marks->marks.size());
    if (kept > 0) {
      marks->marks.assign(was->marks->marks.begin(), was->marks->marks.begin() + static_cast<std::ptrdiff_t>(kept));
      const OrderFoldMark& m = marks->marks.back();
      start = kept * kOrderFoldBlock;
      c.realized_pnl = m.realized_pnl;
      c.fees = m.fees;
      c.volume = m.volume;
      c.first_ms = m.first_ms;
      c.last_ms = m.last_ms;
      day_from = m.day_from, day_to = m.day_to;
      max_oid = m.max_oid;
      in_time_order = m.in_time_order;
      days.assign(was->marks->days_met.begin(), was->marks->days_met.begin() + static_cast<std::ptrdiff_t>(m.days_met));
    }
  }
  for (std::size_t i = start; i < orders.size(); ++i) {
    const SmartOrder& o = orders[i];
    c.realized_pnl += o.pnl;
    c.fees += o.fee;
    c.volume += o.px * o.sz;
    if (!c.first_ms || o.time < *c.first_ms) c.first_ms = o.time;
    if (!c.last_ms || o.time > *c.last_ms) c.last_ms = o.time;
    max_oid = std::max(max_oid, o.oid);
    if (i > 0 && o.time < orders[i - 1].time) in_time_order = false;
    if (o.time < day_from || o.time >= day_to) {
      const std::uint64_t day = (o.time + kUtc8Ms) / kDayMs;
      if (days.empty() || days.back() != day) days.push_back(day);
      // The day's times, where they are whole numbers that neither wrap nor reach the top.
      if (day >= 1 && day < (std::uint64_t{1} << 36)) day_from = day * kDayMs - kUtc8Ms, day_to = day_from + kDayMs;
    }
    if ((i + 1) % kOrderFoldBlock == 0) {
      marks->marks.push_back({c.realized_pnl, c.fees, c.volume, c.first_ms, c.last_ms, day_from, day_to, days.size()});
      marks->marks.back().max_oid = max_oid;
      marks->marks.back().in_time_order = in_time_order;
    }
  }
  fold_open_round_orders(orders, start, start > 0 ? was->marks.get() : nullptr, *marks);
  std::vector<std::uint64_t> sorted = days;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  c.days = std::make_shared<const std::vector<std::uint64_t>>(std::move(sorted));
  if (is_spot_coin(c.coin)) {
    // The closed rounds from the last flat point the kept marks know, and each new mark's own.
    std::vector<ClosedRoundsMark>& closed = marks->closed;
    const std::size_t kept = start / kOrderFoldBlock;
    if (kept > 0)
      closed.assign(was->marks->closed.begin(), was->marks->closed.begin() + static_cast<std::ptrdiff_t>(kept));
    closed.reserve(marks->marks.size());
    ClosedRoundsMark flat = kept > 0 ? closed.back() : ClosedRoundsMark{};
    StatsAccumulator figures = flat.figures;
    add_closed_round_figures(orders, flat.flat_after, figures, [&](std::size_t i, const StatsAccumulator& now) {
      if (is_flat(orders[i].end_position)) flat = {i + 1, now};
      if ((i + 1) % kOrderFoldBlock == 0 && (i + 1) / kOrderFoldBlock > kept) closed.push_back(flat);
    });
    c.closed_figures = figures;
  }
  c.marks = std::move(marks);
}

}  // namespace

const CoinOrderFold* coin_order_fold(const AccountOrderFold& fold, std::string_view coin) {
  const auto it = std::lower_bound(fold.coins.begin(), fold.coins.end(), coin,
                                   [](const CoinOrderFold& c, std::string_view name) { return c.coin < name; });
  return it != fold.coins.end() && it->coin == coin ? &*it : nullptr;
}

OrderListHead order_list_head(const SmartMoneySnapshot& s, std::string_view coin, std::size_t list_size) {
  if (!s.account_fold) return {};
  const CoinOrderFold* fold = coin_order_fold(*s.account_fold, coin);
  // A fold of another length is not one of this list.
  if (!fold || !fold->marks || fold->marks->marks.empty() || fold->order_count != list_size) return {};
  const OrderFoldMark& last = fold->marks->marks.back();
  const std::size_t head = fold->marks->marks.size() * kOrderFoldBlock;
  return {head, last.max_oid, last.in_time_order ? head : 0};
}

std::shared_ptr<const AccountOrderFold> fold_account_orders(const SharedOrdersByCoin& orders,
                                                            const AccountOrderFold* held,
                                                            const std::vector<std::string_view>* changed,
                                                            const OrdersChangedFrom* changed_from) {
  auto out = std::make_shared<AccountOrderFold>();
  out->coins.reserve(orders.size());
  if (held) out->day_coins = held->day_coins;
  const auto is_changed = [&](std::string_view coin) {
    return !changed || std::binary_search(changed->begin(), changed->end(), coin);
  };
  std::size_t h = 0;
  for (const auto& [coin, list] : orders) {
    const OrderRows& rows = list;
    const CoinOrderFold* was = nullptr;
    if (held) {
      for (; h < held->coins.size() && held->coins[h].coin < coin; ++h)
        recount_days(out->day_coins, *held->coins[h].days, kNoDays);  // a coin gone from the map
      if (h < held->coins.size() && held->coins[h].coin == coin) was = &held->coins[h++];
    }
    // Where the coin's list may first differ from the one `was` was made from (its end when
    // it stands whole); none: the list is folded whole.
    std::optional<std::size_t> from;
    if (was && !is_changed(coin)) {
      if (was->order_count == rows.size()) from = rows.size();
    } else if (was && changed_from) {
      if (const auto it = changed_from->find(coin); it != changed_from->end()) from = it->second;
    }
    if (from && *from >= rows.size() && was->order_count == rows.size()) {
      out->coins.push_back(*was);
    } else {
      CoinOrderFold& c = out->coins.emplace_back();
      c.coin = coin;
      c.order_count = rows.size();
      fold_coin(rows, c, from ? was : nullptr, from.value_or(0));
      if (held) recount_days(out->day_coins, was ? *was->days : kNoDays, *c.days);
    }
    const CoinOrderFold& c = out->coins.back();
    out->realized_pnl += c.realized_pnl;
    out->fees += c.fees;
    out->volume += c.volume;
  }
  if (held)
    for (; h < held->coins.size(); ++h) recount_days(out->day_coins, *held->coins[h].days, kNoDays);
  else
    out->day_coins = all_day_coins(out->coins);
  return out;
}

}  // namespace quillmarch::smart_money::data
