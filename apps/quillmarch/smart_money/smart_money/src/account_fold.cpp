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
#include "account_fold.hpp"

#include <algorithm>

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

// The coin's own figures from its orders.
void fold_coin(const std::vector<SmartOrder>& orders, CoinOrderFold& c) {
  constexpr std::uint64_t kDayMs = 86'400'000ULL, kUtc8Ms = 28'800'000ULL;
  std::vector<std::uint64_t> days;
  // A coin's orders come in time order, so most share the day of the one before: an order
  // within the times of that day takes no division.
  std::uint64_t day_from = 1, day_to = 0;  // the times of the last day, none at first
  for (const SmartOrder& o : orders) {
    c.realized_pnl += o.pnl;
    c.fees += o.fee;
    c.volume += o.px * o.sz;
    if (!c.first_ms || o.time < *c.first_ms) c.first_ms = o.time;
    if (!c.last_ms || o.time > *c.last_ms) c.last_ms = o.time;
    if (o.time >= day_from && o.time < day_to) continue;
    const std::uint64_t day = (o.time + kUtc8Ms) / kDayMs;
    if (days.empty() || days.back() != day) days.push_back(day);
    // The day's times, where they are whole numbers that neither wrap nor reach the top.
    if (day >= 1 && day < (std::uint64_t{1} << 36)) day_from = day * kDayMs - kUtc8Ms, day_to = day_from + kDayMs;
  }
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  c.days = std::make_shared<const std::vector<std::uint64_t>>(std::move(days));
}

}  // namespace

std::shared_ptr<const AccountOrderFold> fold_account_orders(const SharedOrdersByCoin& orders,
                                                            const AccountOrderFold* held,
                                                            const std::vector<std::string_view>* changed) {
  auto out = std::make_shared<AccountOrderFold>();
  out->coins.reserve(orders.size());
  if (held) out->day_coins = held->day_coins;
  const auto is_changed = [&](std::string_view coin) {
    return !changed || std::binary_search(changed->begin(), changed->end(), coin);
  };
  std::size_t h = 0;
  for (const auto& [coin, list] : orders) {
    const std::vector<SmartOrder>& rows = list.rows();
    const CoinOrderFold* was = nullptr;
    if (held) {
      for (; h < held->coins.size() && held->coins[h].coin < coin; ++h)
        recount_days(out->day_coins, *held->coins[h].days, kNoDays);  // a coin gone from the map
      if (h < held->coins.size() && held->coins[h].coin == coin) was = &held->coins[h++];
    }
    if (was && was->order_count == rows.size() && !is_changed(coin)) {
      out->coins.push_back(*was);
    } else {
      CoinOrderFold& c = out->coins.emplace_back();
      c.coin = coin;
      c.order_count = rows.size();
      fold_coin(rows, c);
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
