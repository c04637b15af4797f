#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/records.hpp>
#include <quillmarch/smart_money/rounds.hpp>

#include "../src/account_fold.hpp"

namespace {

namespace data = quillmarch::smart_money::data;

// Equal to the bit: a running sum taken in another order can differ in its last place only.
void expect_same_bits(const data::AccountOrderFold& got, const data::AccountOrderFold& want, const std::string& where) {
  ASSERT_EQ(got.coins.size(), want.coins.size()) << where;
  for (std::size_t k = 0; k < got.coins.size(); ++k) {
    const auto& g = got.coins[k];
    const auto& w = want.coins[k];
    const std::string at = where + " coin " + w.coin;
    EXPECT_EQ(g, w) << at;
    for (const auto& [a, b] :
         {std::pair{g.realized_pnl, w.realized_pnl}, std::pair{g.fees, w.fees}, std::pair{g.volume, w.volume}})
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)) << at;
  }
  for (const auto& [a, b] : {std::pair{got.realized_pnl, want.realized_pnl}, std::pair{got.fees, want.fees},
                             std::pair{got.volume, want.volume}})
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)) << where;
  EXPECT_EQ(got.day_coins, want.day_coins) << where;
}

// A random order of `coin` at `at`: values whose sums round differently when taken in another
// order.
data::SmartOrder random_order(std::mt19937& rng, std::uint64_t& oid, const std::string& coin, std::uint64_t at) {
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  data::SmartOrder o;
  o.coin = coin;
  o.oid = ++oid;
  o.time = at;
  o.pnl = 0.1 * (pick(200) - 100) + 1e-7 * pick(1000);
  o.fee = 0.01 * (1 + pick(9)) + 1e-9 * pick(1000);
  o.px = 90 + 0.37 * pick(100);
  o.sz = 0.1 + 0.013 * pick(50);
  return o;
}

// Random updates to a wallet's orders, as live fills and merges make them: a coin's new order
// (mostly the newest, now and then an older one), an order of a coin grown by a fill in place,
// a new coin, a coin gone, and now and then an update naming a coin it left alone. The fold
// taken from the one before, given the coins named, is the fold from nothing, to the bit; the
// fold before is left as it was; the account's sums are those of all the orders.
TEST(AccountFold, FoldFromTheHeldOneIsTheFoldFromNothing) {
  std::mt19937 rng(11);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> names{"ARB", "BTC", "ETH", "HYPE/USDC", "SOL", "@4", "ZEC", "DOGE"};
  data::SharedOrdersByCoin orders;
  std::uint64_t time = 1'700'000'000'000, oid = 0;
  constexpr std::uint64_t kHourMs = 3'600'000;
  const auto order = [&](const std::string& coin, std::uint64_t at) { return random_order(rng, oid, coin, at); };
  for (int i = 0; i < 60; ++i) {
    const std::string& coin = names[static_cast<std::size_t>(pick(5))];
    orders[coin].edit().push_back(order(coin, time += static_cast<std::uint64_t>(pick(12)) * kHourMs));
  }
  auto held = data::fold_account_orders(orders);
  EXPECT_EQ(*held, *data::fold_account_orders(orders));
  std::size_t days_changed = 0;
  for (int update = 0; update < 400; ++update) {
    std::vector<std::string> changed;
    const std::string& coin = names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
    switch (pick(6)) {
      case 0:
      case 1:  // the coin's newest order, often on a new day
        orders[coin].edit().push_back(order(coin, time += static_cast<std::uint64_t>(pick(30)) * kHourMs));
        changed.push_back(coin);
        break;
      case 2: {  // an order older than the coin's others, on a day of its own now and then
        auto& list = orders[coin].edit();
        list.insert(list.begin(), order(coin, 1'690'000'000'000 - static_cast<std::uint64_t>(pick(100)) * kHourMs));
        changed.push_back(coin);
        break;
      }
      case 3: {  // a held order grown by a fill: the list keeps its length
        auto it = orders.find(coin);
        if (it == orders.end() || it->second.empty()) continue;
        auto& list = it->second.edit();
        auto& o = list[static_cast<std::size_t>(pick(static_cast<int>(list.size())))];
        o.pnl += 0.3;
        o.sz += 0.1;
        o.time -= static_cast<std::uint64_t>(pick(3)) * 24 * kHourMs;
        changed.push_back(coin);
        break;
      }
      case 4:  // a coin gone from the map
        if (orders.erase(coin) == 0) continue;
        break;
      default:  // two coins named, one of them left alone
        orders[coin].edit().push_back(order(coin, time += kHourMs));
        changed = {coin, names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))]};
        break;
    }
    std::sort(changed.begin(), changed.end());
    const std::vector<std::string_view> named(changed.begin(), changed.end());
    const data::AccountOrderFold before = *held;
    auto next = data::fold_account_orders(orders, held.get(), &named);
    const std::string where = "update " + std::to_string(update);
    expect_same_bits(*next, *data::fold_account_orders(orders), where);
    // The account's sums are those of every order, whichever way they were added up.
    double pnl = 0, fees = 0, volume = 0;
    for (const auto& [c, list] : orders)
      for (const data::SmartOrder& o : list) pnl += o.pnl, fees += o.fee, volume += o.px * o.sz;
    EXPECT_NEAR(next->realized_pnl, pnl, 1e-9 * (1 + std::fabs(pnl))) << where;
    EXPECT_NEAR(next->fees, fees, 1e-9 * (1 + fees)) << where;
    EXPECT_NEAR(next->volume, volume, 1e-9 * (1 + volume)) << where;
    EXPECT_EQ(*held, before) << where;
    days_changed += next->day_coins != held->day_coins;
    held = std::move(next);
    if (::testing::Test::HasFailure()) break;
  }
  // The stream reached what it is meant to: days came and went, coins came and went.
  EXPECT_GT(days_changed, 50u);
  EXPECT_GE(held->coins.size(), 3u);
}

// Long random streams of live updates on coins of a few hundred orders each (several marks),
// two of them spot coins whose closed rounds come from their orders: a new order at the end,
// a fill merged into an order (the newest mostly, an older one now and then), an order placed
// before others, a coin named with its list left alone, and a list changed without a place
// given. Each fold from where the list changed is the fold from nothing, to the bit, marks and
// all, and a spot coin's closed-round figures are those of its closed rounds.
TEST(AccountFold, FoldFromWhereTheOrdersChangedIsTheFoldFromNothing) {
  std::mt19937 rng(23);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> names{"@1", "@7", "BTC", "ETH"};
  std::map<std::string, double> position;  // each coin's position after its newest order
  std::uint64_t time = 1'700'000'000'000, oid = 0;
  constexpr std::uint64_t kHourMs = 3'600'000;
  const auto order = [&](const std::string& coin, std::uint64_t at) {
    data::SmartOrder o = random_order(rng, oid, coin, at);
    double& p = position[coin];
    o.start_position = p;
    switch (pick(5)) {
      case 0:
      case 1: o.end_position = p >= 0 ? p + o.sz : p - o.sz; break;
      case 2: o.end_position = p * 0.5; break;
      case 3: o.end_position = 0; break;
      default: o.end_position = p > 0 ? -o.sz : o.sz; break;  // a flip (or an open from flat)
    }
    p = o.end_position;
    return o;
  };
  data::SharedOrdersByCoin orders;
  for (int i = 0; i < 2000; ++i) {
    const std::string& coin = names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
    orders[coin].edit().push_back(order(coin, time += static_cast<std::uint64_t>(pick(5)) * kHourMs));
  }
  const auto closed_figures_of = [](const data::OrderRows& list) {
    data::StatsAccumulator acc;
    for (const auto& r : data::closed_roundtrips("", list)) acc.add(r);
    return acc;
  };
  auto held = data::fold_account_orders(orders);
  std::size_t resumed = 0, spot_rounds = 0;
  for (int update = 0; update < 600; ++update) {
    const std::string& coin = names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
    auto& list = orders[coin].edit();
    data::OrdersChangedFrom from;
    switch (pick(8)) {
      case 0:
      case 1:
      case 2:  // the coin's newest order
        from[coin] = list.size();
        list.push_back(order(coin, time += static_cast<std::uint64_t>(pick(8)) * kHourMs));
        break;
      case 3:
      case 4: {  // a fill merged into an order: its size, result and end move
        const std::size_t at =
            pick(3) ? list.size() - 1 : static_cast<std::size_t>(pick(static_cast<int>(list.size())));
        list[at].sz += 0.1;
        list[at].pnl += 0.3;
        list[at].end_position += list[at].end_position >= 0 ? 0.1 : -0.1;
        from[coin] = at;
        break;
      }
      case 5: {  // an order placed before others
        const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(list.size())));
        auto o = order(coin, list[at].time);
        o.start_position = list[at].start_position;
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), o);
        from[coin] = at;
        break;
      }
      case 6:  // named, its list left alone
        from[coin] = list.size();
        break;
      default:  // changed, no place given: folded whole
        list.back().fee += 0.01;
        break;
    }
    const std::vector<std::string_view> named{coin};
    auto next = data::fold_account_orders(orders, held.get(), &named, &from);
    const std::string where = "update " + std::to_string(update);
    const auto whole = data::fold_account_orders(orders);
    expect_same_bits(*next, *whole, where);
    for (const auto& c : next->coins) {
      const auto& rows = orders.at(c.coin);
      if (!data::is_spot_coin(c.coin)) continue;
      EXPECT_EQ(c.closed_figures, closed_figures_of(rows)) << where << " coin " << c.coin;
      spot_rounds += c.closed_figures.st.n;
    }
    resumed += from.contains(coin) && list.size() >= data::kOrderFoldBlock;
    held = std::move(next);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(resumed, 300u);
  EXPECT_GT(spot_rounds, 1000u);  // the spot coins' closed rounds are there to get wrong
}

}  // namespace
