// The overlay, sharing the snapshot's rounds and orders, equals the plain way's copy of the
// rounds and chart orders, snapshot after snapshot, whatever the overlay held before; overlays
// sent earlier keep what they showed.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/fill_chart_orders.hpp>
#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/positions/chart_overlay.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

namespace {

namespace data = quillmarch::smart_money::data;
namespace pos = quillmarch::smart_money::positions;

data::SmartOrder order(const std::string& coin, std::uint64_t oid, double px) {
  data::SmartOrder o;
  o.coin = coin;
  o.oid = oid;
  o.px = px;
  o.side = "B";
  o.direction = "开多";
  return o;
}

void add_fill(data::SmartMoneySnapshot& s, std::uint64_t id, const std::string& coin, const std::string& side) {
  data::CompactFill f;
  f.coin = coin;
  f.side = side;
  f.dir = side == "B" ? "Buy" : "Sell";
  f.sz = 1;
  f.px = 2 + static_cast<double>(id);
  f.oid = 1000 + id;
  f.tid = id;
  f.time_ms = id;
  data::put_fill(s, id, f);
}

using OrdersByCoin = std::map<std::string, std::vector<data::SmartOrder>>;

OrdersByCoin plain_orders(const quillmarch::smart_money::SmartMoneyChartOverlay& overlay) {
  OrdersByCoin out;
  for (const auto& [coin, orders] : overlay.orders_by_coin) out[coin] = orders.to_vector();
  return out;
}

std::vector<data::RoundTrip> plain_rounds(const quillmarch::smart_money::SmartMoneyChartOverlay& overlay) {
  return {overlay.rounds.begin(), overlay.rounds.end()};
}

data::RoundTrip round(const std::string& coin, std::uint64_t opened, std::vector<std::uint64_t> orders) {
  data::RoundTrip r;
  r.coin = coin;
  r.opened_at_ms = opened;
  r.order_ids = std::move(orders);
  r.order_count = static_cast<std::uint32_t>(r.order_ids.size());
  return r;
}

data::SmartMoneySnapshot base() {
  data::SmartMoneySnapshot s;
  s.orders_by_coin["BTC"] = {order("BTC", 1, 10), order("BTC", 2, 11)};
  s.orders_by_coin["ETH"] = {order("ETH", 3, 20)};
  add_fill(s, 1, "BTC", "B");
  add_fill(s, 2, "@107", "B");
  add_fill(s, 3, "@107", "A");
  add_fill(s, 4, "ETH", "A");
  s.rounds = {round("BTC", 1, {1, 2}), round("ETH", 4, {3}), round("BTC", 9, {7, 8, 9})};
  return s;
}

TEST(PositionsChartOverlay, SharedEqualsThePlainCopySnapshotAfterSnapshot) {
  struct Step {
    const char* what;
    data::SmartMoneySnapshot snapshot;
  };
  std::vector<Step> steps;
  steps.push_back({"first", base()});
  steps.push_back({"the same again (kept spot orders)", base()});
  {
    auto s = base();
    add_fill(s, 5, "@107", "B");
    s.rounds.edit().resize(1);
    steps.push_back({"a new spot fill, fewer rounds", s});
  }
  {
    auto s = base();
    s.orders_by_coin["@107"] = {order("@107", 9, 1)};
    steps.push_back({"the engine's orders take the spot coin over", s});
  }
  {
    auto s = base();
    s.orders_by_coin.erase("ETH");
    add_fill(s, 6, "@200", "A");
    s.rounds.push_back(round("@200", 6, {1006}));
    s.rounds.push_back(round("ETH", 4, {}));
    steps.push_back({"a coin leaves the engine's orders, another spot coin, more rounds", s});
  }
  {
    auto s = base();
    s.orders_by_coin["AAA"] = {order("AAA", 4, 1)};
    s.orders_by_coin["ZZZ"] = {};
    s.orders_by_coin["BTC"].push_back(order("BTC", 5, 12));
    steps.push_back({"coins before and after every other, a longer list", s});
  }
  steps.push_back({"nothing", data::SmartMoneySnapshot{}});
  steps.push_back({"back to the first", base()});

  pos::ChartOverlayBuilder builder;
  quillmarch::smart_money::SmartMoneyChartOverlay overlay;
  // Left from elsewhere: the builder must not count on an empty overlay.
  overlay.orders_by_coin["MMM"] = std::vector<data::SmartOrder>(1, order("MMM", 77, 1));
  overlay.rounds = std::vector<data::RoundTrip>(1, round("MMM", 1, {77}));
  struct Sent {
    quillmarch::smart_money::SmartMoneyChartOverlay overlay;
    std::vector<data::RoundTrip> rounds;
    OrdersByCoin orders;
  };
  std::vector<Sent> sent;
  for (const auto& step : steps) {
    auto shown = std::make_shared<const data::SmartMoneySnapshot>(step.snapshot);
    builder.fill(shown, overlay);
    EXPECT_EQ(plain_rounds(overlay), step.snapshot.rounds) << step.what;
    EXPECT_EQ(plain_orders(overlay), pos::chart_orders_by_coin(step.snapshot)) << step.what;
    // Shared, not copied: the rounds and the engine's lists are the snapshot's own.
    EXPECT_TRUE(overlay.rounds.same_as(shown->rounds.list())) << step.what;
    for (const auto& [coin, orders] : shown->orders_by_coin)
      if (!orders.empty()) {
        EXPECT_TRUE(overlay.orders_by_coin.at(coin).same_as(orders.list())) << step.what;
      }
    sent.push_back({overlay,
                    {step.snapshot.rounds.begin(), step.snapshot.rounds.end()},
                    pos::chart_orders_by_coin(step.snapshot)});
  }
  // The snapshots are gone but for what the overlays hold; later steps changed none of them.
  for (const auto& s : sent) {
    EXPECT_EQ(plain_rounds(s.overlay), s.rounds);
    EXPECT_EQ(plain_orders(s.overlay), s.orders);
  }
}

// The chart orders reached through the snapshot's per-coin fill index are those of a plain walk
// over all its fills, on a loaded wallet whose coins' fills interleave.
TEST(PositionsChartOverlay, ChartOrdersEqualThoseOfAPlainFillWalk) {
  std::vector<hl_common::types::Fill> fills;
  const char* coins[] = {"@107", "BTC", "PURR/USDC", "ETH", "@107"};
  for (std::uint64_t i = 0; i < 40; ++i) {
    hl_common::types::Fill f;
    f.coin = coins[i % 5];
    f.side = i % 3 == 0 ? "A" : "B";
    f.dir = "Buy";
    f.sz = "1";
    f.px = std::to_string(10 + i);
    f.startPosition = "0";
    f.time = 1000 + (i * 7) % 40;
    f.tid = 100 - i;  // identities against time order
    f.oid = i / 4;
    fills.push_back(f);
  }
  auto s = data::snapshot_from_cached_fills("0xa", "", fills, false);
  s.orders_by_coin.erase("@107");
  s.orders_by_coin.erase("PURR/USDC");
  s.orders_by_coin.erase("ETH");
  std::vector<data::CompactFill> walked;
  for (const auto& [id, f] : s.fills)
    if (!s.orders_by_coin.contains(f.coin)) walked.push_back(f);
  OrdersByCoin want;
  for (const auto& [coin, orders] : s.orders_by_coin) want.emplace(coin, orders.to_vector());
  for (auto& [coin, orders] : pos::chart_orders_of_fills(walked)) want.emplace(coin, std::move(orders));
  EXPECT_EQ(pos::chart_orders_by_coin(s), want);
  pos::ChartOverlayBuilder builder;
  quillmarch::smart_money::SmartMoneyChartOverlay overlay;
  builder.fill(std::make_shared<const data::SmartMoneySnapshot>(s), overlay);
  EXPECT_EQ(plain_orders(overlay), want);
}

// Pictures carrying the chart orders of their coins without engine orders: the overlay shares
// the carried lists and works out only the coins that carry none (a live fill dropped the
// entry), equal to the plain way's throughout.
TEST(PositionsChartOverlay, CarriedOrdersAreSharedAndTheRestWorkedOut) {
  const auto carrying = [] {
    auto s = base();
    add_fill(s, 5, "@200", "A");
    add_fill(s, 6, "@107", "B");
    data::carry_fill_chart_orders(s);
    return s;
  };
  struct Step {
    const char* what;
    data::SmartMoneySnapshot snapshot;
    std::size_t carried;  // coins carried
  };
  std::vector<Step> steps;
  steps.push_back({"carried", carrying(), 2});
  {
    auto s = carrying();
    add_fill(s, 7, "@107", "A");  // a live fill: @107 is worked out here
    steps.push_back({"one coin's entry dropped", s, 1});
  }
  {
    auto s = carrying();
    s.fill_chart_orders.clear();
    steps.push_back({"none carried", s, 0});
  }
  steps.push_back({"carried again", carrying(), 2});
  {
    auto s = carrying();
    s.orders_by_coin["@200"] = {order("@200", 9, 1)};
    steps.push_back({"the engine's orders take a carried coin over", s, 2});
  }
  pos::ChartOverlayBuilder builder;
  quillmarch::smart_money::SmartMoneyChartOverlay overlay;
  for (const auto& step : steps) {
    ASSERT_EQ(step.snapshot.fill_chart_orders.size(), step.carried) << step.what;
    auto shown = std::make_shared<const data::SmartMoneySnapshot>(step.snapshot);
    builder.fill(shown, overlay);
    EXPECT_EQ(plain_orders(overlay), pos::chart_orders_by_coin(step.snapshot)) << step.what;
    for (const auto& [coin, orders] : shown->fill_chart_orders) {
      if (!shown->orders_by_coin.contains(coin)) {
        // The carried list itself, not a copy.
        EXPECT_TRUE(
            overlay.orders_by_coin.at(coin).same_as(quillmarch::kline_overlay::TailList<data::SmartOrder>(orders)))
            << step.what;
      }
    }
  }
}

}  // namespace
