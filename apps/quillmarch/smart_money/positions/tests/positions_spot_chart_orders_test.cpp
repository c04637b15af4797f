// The kept chart orders of the coins without engine orders equal the plain way's (every fill
// aggregated again) after every snapshot of a sequence, whatever changed between them, to the
// last bit of every sum; a coin whose fills stayed the same keeps its list.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/positions/chart_overlay.hpp>
#include <quillmarch/smart_money/positions/spot_chart_orders.hpp>

namespace {

namespace data = quillmarch::smart_money::data;
namespace pos = quillmarch::smart_money::positions;

using Fills = data::FillMap;
using OrdersByCoin = std::map<std::string, std::vector<data::SmartOrder>>;

// Sizes whose sums depend on their order ((0.1 + 0.2) + 0.3 differs from 0.1 + (0.2 + 0.3)).
data::CompactFill fill(const std::string& coin, std::uint64_t oid, std::uint64_t time, double sz,
                       const std::string& side = "B") {
  data::CompactFill f;
  f.coin = coin;
  f.side = side;
  f.dir = side == "B" ? "Buy" : "Sell";
  f.time_ms = time;
  f.px = 1.1 + static_cast<double>(time % 7) * 0.7;
  f.sz = sz;
  f.start_position = side == "B" ? 0 : sz;
  f.closed_pnl = sz * 0.3;
  f.fee = sz * 0.01;
  f.oid = oid;
  f.tid = time;
  f.crossed = time % 2 == 0;
  return f;
}

data::SmartMoneySnapshot snapshot_of(const Fills& fills, const std::vector<std::string>& engine_coins = {"BTC"}) {
  data::SmartMoneySnapshot s;
  for (const auto& [id, f] : fills) data::put_fill(s, id, f);
  for (const auto& coin : engine_coins) s.orders_by_coin[coin] = {};
  return s;
}

OrdersByCoin plain(const data::SmartMoneySnapshot& s) {
  std::vector<data::CompactFill> fills;
  for (const auto* f : pos::fills_of_coins_without_orders(s)) fills.push_back(*f);
  return pos::chart_orders_of_fills(fills);
}

OrdersByCoin kept(const pos::SpotChartOrders::Orders& orders) {
  OrdersByCoin out;
  for (const auto& [coin, list] : orders) out[coin] = *list;
  return out;
}

Fills base_fills() {
  Fills f;
  f[10] = fill("@1", 1, 100, 0.1);
  f[20] = fill("@1", 1, 101, 0.2);
  f[30] = fill("@1", 2, 102, 0.3, "A");
  f[40] = fill("@2", 3, 103, 0.7);
  f[50] = fill("BTC", 4, 104, 0.1);
  f[60] = fill("@2", 5, 90, 0.2, "A");
  f[70] = fill("PURR/USDC", 6, 105, 0.3);
  return f;
}

TEST(PositionsSpotChartOrders, EqualThePlainWayOverSequencesOfSnapshots) {
  struct Case {
    const char* what;
    std::vector<data::SmartMoneySnapshot> steps;
  };
  std::vector<Case> cases;
  {
    // Newer fills after the others, as live fills and a forward load add them.
    Case c{"newer fills at the end", {}};
    Fills f = base_fills();
    c.steps.push_back(snapshot_of(f));
    f[80] = fill("@1", 1, 106, 0.3);  // into an order, after its fills
    f[90] = fill("@1", 7, 99, 0.1);   // a new order sorting first by time
    f[91] = fill("@2", 3, 50, 0.3);   // into an order, earlier in time: the order moves up
    c.steps.push_back(snapshot_of(f));
    f[95] = fill("@3", 8, 107, 0.2);  // a new coin
    c.steps.push_back(snapshot_of(f));
    cases.push_back(std::move(c));
  }
  {
    // Older fills before the others, as a history load walking back adds them.
    Case c{"older fills at the front", {}};
    Fills f = base_fills();
    c.steps.push_back(snapshot_of(f));
    f[5] = fill("@1", 9, 80, 0.2);  // a new order
    f[4] = fill("@1", 1, 81, 0.3);  // into an order, before its fills: folded again in order
    f[3] = fill("@2", 5, 82, 0.1);  // the same, on another coin
    c.steps.push_back(snapshot_of(f));
    f[1] = fill("@1", 1, 79, 0.7);
    f[2] = fill("PURR/USDC", 6, 78, 0.1, "A");
    c.steps.push_back(snapshot_of(f));
    cases.push_back(std::move(c));
  }
  {
    Case c{"fills between others, one order gaining before and after its last", {}};
    Fills f = base_fills();
    c.steps.push_back(snapshot_of(f));
    f[15] = fill("@1", 1, 100, 0.3);
    f[25] = fill("@1", 2, 120, 0.1);
    f[35] = fill("@1", 1, 130, 0.7);
    c.steps.push_back(snapshot_of(f));
    cases.push_back(std::move(c));
  }
  {
    Case c{"an earlier fill changes, goes, or another coin's table lacks one", {}};
    Fills f = base_fills();
    c.steps.push_back(snapshot_of(f));
    f[20].sz = 0.3;
    c.steps.push_back(snapshot_of(f));
    f[20].coin = "@2";  // the same identity now on another coin
    c.steps.push_back(snapshot_of(f));
    f.erase(30);
    f[99] = fill("@1", 2, 200, 0.1);
    c.steps.push_back(snapshot_of(f));
    // The index names a fill the table no longer holds.
    auto s = snapshot_of(f);
    s.fills.erase(40);
    c.steps.push_back(std::move(s));
    cases.push_back(std::move(c));
  }
  {
    Case c{"coins taken over by the engine, given back, gone, and nothing", {}};
    Fills f = base_fills();
    c.steps.push_back(snapshot_of(f));
    c.steps.push_back(snapshot_of(f, {"BTC", "@1"}));
    f[100] = fill("@1", 1, 300, 0.2);
    c.steps.push_back(snapshot_of(f, {"BTC"}));
    c.steps.push_back(snapshot_of(f, {}));  // BTC too has no engine orders now
    erase_if(f, [](const auto& e) { return e.second.coin == "@2"; });
    c.steps.push_back(snapshot_of(f));
    c.steps.push_back(data::SmartMoneySnapshot{});
    c.steps.push_back(snapshot_of(base_fills()));
    cases.push_back(std::move(c));
  }
  {
    // A fill filed in the index under a coin that is not its own.
    Case c{"a fill under a foreign coin in the index", {}};
    Fills f = base_fills();
    c.steps.push_back(snapshot_of(f));
    auto s = snapshot_of(f);
    s.fill_ids_by_coin["@1"].push_back(40);
    c.steps.push_back(std::move(s));
    c.steps.push_back(snapshot_of(f));
    cases.push_back(std::move(c));
  }

  for (const auto& c : cases) {
    pos::SpotChartOrders orders;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto want = plain(c.steps[i]);
      EXPECT_EQ(kept(orders.update(c.steps[i])), want) << c.what << ", step " << i;
      EXPECT_FALSE(want.empty() && i == 0) << c.what;  // each case starts with spot orders
    }
  }
}

// Long random sequences: fills added at random places (new and existing orders), changed and
// removed, coins taken over and given back, identities missing from the table. Lists handed
// out and still held (every other step) keep what they showed.
TEST(PositionsSpotChartOrders, EqualThePlainWayOverRandomSequences) {
  const std::vector<std::string> coins = {"@1", "@2", "PURR/USDC", "BTC"};
  const double sizes[] = {0.1, 0.2, 0.3, 0.7, 1e-12};
  const char* dirs[] = {"Buy", "Sell", "Liquidated Cross Long", "Long > Short", "Open Long"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    Fills f;
    pos::SpotChartOrders orders;
    std::optional<std::pair<pos::SpotChartOrders::Orders, OrdersByCoin>> held;
    for (int step = 0; step < 30; ++step) {
      const std::size_t adds = pick(12);
      for (std::size_t k = 0; k < adds; ++k) {
        auto x = fill(coins[pick(coins.size())], pick(6), 1000 + pick(50), sizes[pick(5)], pick(2) ? "B" : "A");
        x.dir = dirs[pick(5)];
        x.start_position = static_cast<double>(pick(5)) - 2;
        // Mostly newer identities, sometimes older or in between.
        const std::uint64_t id = pick(3) ? 1000 + static_cast<std::uint64_t>(step) * 100 + k : pick(3000);
        f[id] = x;
      }
      if (!f.empty() && pick(4) == 0) {
        auto it = std::next(f.begin(), static_cast<long>(pick(f.size())));
        if (pick(2))
          f[it->first].px += 0.5;
        else
          f.erase(it);
      }
      std::vector<std::string> engine = {"BTC"};
      if (pick(5) == 0) engine.push_back(coins[pick(3)]);
      auto s = snapshot_of(f, engine);
      if (!s.fills.empty() && pick(8) == 0)
        s.fills.erase(std::next(s.fills.begin(), static_cast<long>(pick(s.fills.size()))));
      const auto& got = orders.update(s);
      ASSERT_EQ(kept(got), plain(s)) << "seed " << seed << ", step " << step;
      if (held) {
        ASSERT_EQ(kept(held->first), held->second) << "seed " << seed << ", step " << step;
      }
      if (step % 2)
        held.emplace(got, plain(s));
      else
        held.reset();
    }
  }
}

TEST(PositionsSpotChartOrders, ACoinWhoseFillsStayKeepsItsList) {
  Fills f = base_fills();
  pos::SpotChartOrders orders;
  const auto first = orders.update(snapshot_of(f));
  f[80] = fill("@2", 3, 106, 0.3);
  const auto second = orders.update(snapshot_of(f));
  EXPECT_EQ(second.at("@1"), first.at("@1"));
  EXPECT_EQ(second.at("PURR/USDC"), first.at("PURR/USDC"));
  EXPECT_NE(second.at("@2"), first.at("@2"));
  // The list handed out before still shows what it showed.
  EXPECT_EQ(first.at("@2")->size(), 2u);
  EXPECT_EQ(*first.at("@2"), plain(snapshot_of(base_fills())).at("@2"));
}

}  // namespace
