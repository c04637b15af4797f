// The chart orders a snapshot carries for its coins without engine orders stay the plain way's
// for the fills it holds: every fill writer drops the entry of each coin whose fills it changes
// and leaves the others as they were, and carrying again fills the gaps.
#include <set>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/fill_chart_orders.hpp>
#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

namespace {

using namespace quillmarch::smart_money::data;
using hl_common::types::Fill;

using ChartOrdersByCoin = std::map<std::string, std::vector<SmartOrder>>;

Fill chart_fill(const char* coin, std::uint64_t tid, std::uint64_t t, const char* px = "10") {
  Fill f;
  f.coin = coin;
  f.side = tid % 2 ? "B" : "A";
  f.sz = "1.5";
  f.startPosition = "0";
  f.px = px;
  f.time = t;
  f.tid = tid;
  f.oid = tid / 3;  // orders of one to three fills
  f.closedPnl = "0";
  f.fee = "0.1";
  f.dir = tid % 2 ? "Buy" : "Sell";
  return f;
}

// Coins with engine orders (BTC, ETH) and without (the spot ones), their fills interleaved.
SmartMoneySnapshot carrying_wallet() {
  std::vector<Fill> fills;
  const char* coins[] = {"BTC", "@107", "ETH", "PURR/USDC", "@107", "@200"};
  for (std::uint64_t i = 1; i <= 36; ++i) fills.push_back(chart_fill(coins[i % 6], i, 1000 + i * 10));
  auto s = snapshot_from_cached_fills("0xa", "n", fills, false);
  for (const char* spot : {"@107", "PURR/USDC", "@200"}) s.orders_by_coin.erase(spot);
  return s;
}

ChartOrdersByCoin plain_chart_orders(const SmartMoneySnapshot& s) {
  std::vector<CompactFill> fills;
  for (const auto* f : fills_of_coins_without_orders(s)) fills.push_back(*f);
  return chart_orders_of_fills(fills);
}

ChartOrdersByCoin carried_orders(const SmartMoneySnapshot& s) {
  ChartOrdersByCoin out;
  for (const auto& [coin, orders] : s.fill_chart_orders) out[coin] = *orders;
  return out;
}

TEST(SmartMoneyFillChartOrders, EveryFillWriterDropsTheCoinsItChanges) {
  struct Case {
    const char* what;
    void (*write)(SmartMoneySnapshot&);
    std::set<std::string> dropped;
  };
  const Case cases[] = {
      {"a new fill of a carried coin",
       [](SmartMoneySnapshot& s) { put_fill(s, 90, compact_fill(chart_fill("@107", 90, 5000))); },
       {"@107"}},
      {"a held fill's content changes under its identity",
       [](SmartMoneySnapshot& s) { put_fill(s, 4, compact_fill(chart_fill("@107", 4, 1040, "11"))); },
       {"@107"}},
      {"a held fill moves to another coin",
       [](SmartMoneySnapshot& s) { put_fill(s, 4, compact_fill(chart_fill("@200", 4, 1040))); },
       {"@107", "@200"}},
      {"a fill added before the others",
       [](SmartMoneySnapshot& s) { add_fill(s, 0, compact_fill(chart_fill("@200", 0, 5))); },
       {"@200"}},
      {"adding a held identity changes nothing",
       [](SmartMoneySnapshot& s) { EXPECT_FALSE(add_fill(s, 3, compact_fill(chart_fill("PURR/USDC", 3, 1)))); },
       {}},
      {"a fill of a coin with engine orders",
       [](SmartMoneySnapshot& s) { put_fill(s, 91, compact_fill(chart_fill("BTC", 91, 5000))); },
       {}},
      {"the live-state merge takes over a fill the shown picture holds",
       [](SmartMoneySnapshot& s) {
         SmartMoneySnapshot screen = s;
         put_fill(screen, 92, compact_fill(chart_fill("PURR/USDC", 92, 5000)));
         screen.fill_ids.insert(92);
         EXPECT_TRUE(merge_live_state_if_changed(screen, s, LiveCounters{}, LiveCounters{1, 0, 0, 0, 0}));
       },
       {"PURR/USDC"}},
      {"spot history installed",
       [](SmartMoneySnapshot& s) {
         install_analysis_spot_fill_history(s, {{93, chart_fill("@200", 93, 5000)}, {1, chart_fill("@107", 1, 1010)}});
       },
       {"@200"}},
      {"the analytics worked out again", [](SmartMoneySnapshot& s) { rebuild_snapshot_analytics(s); }, {}},
      {"the index built again", [](SmartMoneySnapshot& s) { reindex_fills_by_coin(s); }, {"@107", "PURR/USDC", "@200"}},
  };
  for (const auto& c : cases) {
    auto s = carrying_wallet();
    carry_fill_chart_orders(s);
    ASSERT_EQ(s.fill_chart_orders.size(), 3u) << c.what;
    EXPECT_EQ(carried_orders(s), plain_chart_orders(s)) << c.what;
    const auto before = s.fill_chart_orders;
    c.write(s);
    for (const auto& [coin, orders] : before) {
      if (c.dropped.contains(coin)) {
        EXPECT_FALSE(s.fill_chart_orders.contains(coin)) << c.what << ": " << coin;
      } else {
        ASSERT_TRUE(s.fill_chart_orders.contains(coin)) << c.what << ": " << coin;
        EXPECT_EQ(s.fill_chart_orders.at(coin), orders) << c.what << ": " << coin;  // the same list
      }
    }
    carry_fill_chart_orders(s);
    EXPECT_EQ(carried_orders(s), plain_chart_orders(s)) << c.what;
  }
}

TEST(SmartMoneyFillChartOrders, OnlyCoinsWithoutEngineOrdersAndWithFillsCarry) {
  auto s = carrying_wallet();
  s.fill_ids_by_coin["@300"] = {500};  // an index entry whose fill the table lacks
  carry_fill_chart_orders(s);
  EXPECT_EQ(carried_orders(s), plain_chart_orders(s));
  EXPECT_FALSE(s.fill_chart_orders.contains("@300"));
  EXPECT_FALSE(s.fill_chart_orders.contains("BTC"));

  // Nothing without engine orders: nothing carried.
  auto all_engine = snapshot_from_cached_fills("0xa", "n", {chart_fill("BTC", 1, 1), chart_fill("@107", 2, 2)}, false);
  carry_fill_chart_orders(all_engine);
  EXPECT_TRUE(all_engine.fill_chart_orders.empty());

  // A fill filed under another coin than its own: the plain way groups it under its own coin,
  // so the snapshot carries nothing, not even what it carried before.
  auto foreign = carrying_wallet();
  foreign.fill_ids_by_coin.at("@200").insert(foreign.fill_ids_by_coin.at("@200").begin(), 1);  // a @107 fill
  carry_fill_chart_orders(foreign);
  EXPECT_TRUE(foreign.fill_chart_orders.empty());
  foreign = carrying_wallet();
  carry_fill_chart_orders(foreign);
  foreign.orders_by_coin.erase("ETH");
  foreign.fill_ids_by_coin.at("ETH").insert(foreign.fill_ids_by_coin.at("ETH").begin(), 1);
  carry_fill_chart_orders(foreign);
  EXPECT_TRUE(foreign.fill_chart_orders.empty());
}

}  // namespace
