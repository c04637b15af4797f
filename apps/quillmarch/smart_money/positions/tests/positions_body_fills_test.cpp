/*
 * Checks the table of a wallet's trades and its funding list from the raw fills up to the finished
 * tab bodies. Small hand-made snapshots go through selection, summing and grouping by order, then
 * through the row and header builders, and last through whole bodies whose row builders are called
 * by index. Expected values are worked out by hand, by a slow plain reading over random wallets,
 * or from totals taken straight from a recorded reply. The fixture installs a market name lookup
 * before each test and takes it away afterwards, so the texts with display names depend on it.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/fill.hpp>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/positions/fill_table.hpp>
#include <quillmarch/smart_money/positions/history_texts.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

namespace {

namespace pos = quillmarch::smart_money::positions;
using pos::Cell;
using pos::FillTableRow;
using pos::Tone;
using quillmarch::smart_money::SmartMoneyRoundFocus;
using quillmarch::smart_money::data::CompactFill;
using quillmarch::smart_money::data::FundingLedgerRow;
using quillmarch::smart_money::data::SmartMoneySnapshot;

// 2024-03-07 09:05 UTC+8.
constexpr std::uint64_t kFillsT0 = 1'709'773'500'000;

// Takes just the fields that selection, order and position rules need. Fee, realized profit and
// the crossed flag keep their defaults, so a test that wants them sets them on the result before
// handing it to a wallet.
CompactFill fills_fill(std::string coin, std::string side, std::string dir, std::uint64_t time, double px, double sz,
                       double start, std::uint64_t oid, std::uint64_t tid) {
  CompactFill f;
  f.coin = std::move(coin);
  f.side = std::move(side);
  f.dir = std::move(dir);
  f.time_ms = time;
  f.px = px;
  f.sz = sz;
  f.start_position = start;
  f.oid = oid;
  f.tid = tid;
  return f;
}

// Display names for a few coins for the whole test, the registry's answer otherwise.
class PositionsFillsBody : public ::testing::Test {
 protected:
  // The lookup is shared beyond the fixture object, hence the reset in TearDown: without it the
  // names below would leak into tests that run later in the same process.
  void SetUp() override {
    quillmarch::smart_money::set_market_lookup({[](std::string_view coin) -> std::optional<std::string> {
                                                  if (coin == "@107") return "HYPE/USDC";
                                                  if (coin == "xyz:GOLD") return "GOLD";
                                                  // Other coins answer with their own name, so a coin
                                                  // such as "BTC" reads the same in a filter and in a
                                                  // cell, while "@107" is shown as "HYPE/USDC".
                                                  return std::string(coin);
                                                },
                                                {}});
  }
  void TearDown() override { quillmarch::smart_money::set_market_lookup({}); }

  // Identities count up from 1 in the vector's order, so the order of the list given is the
  // fill-map order. Tests of equal times rely on this: they choose the tie order by the order in
  // which they list the fills. Nothing but the fills is set; a test that needs a history state or
  // ledger rows builds its own snapshot.
  static std::shared_ptr<const SmartMoneySnapshot> wallet(const std::vector<CompactFill>& fills) {
    auto s = std::make_shared<SmartMoneySnapshot>();
    std::uint64_t id = 1;
    for (const auto& f : fills) s->fills[id++] = f;
    return s;
  }
};

// Drops tone and width, for checks that care about wording alone; tests of the full look compare
// whole cells instead.
std::vector<std::string> fills_texts(const pos::RowLook& row) {
  std::vector<std::string> out;
  for (const Cell& c : row.cells) out.push_back(c.text);
  return out;
}

// Reads through row(i), so the result is the order in which the table shows its rows, not the
// order in which the snapshot stores its fills.
std::vector<std::uint64_t> fills_tids(const pos::FillTable& t) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < t.size(); ++i) out.push_back(t.row(i).tid);
  return out;
}

// ---- selection, counts and sums ----------------------------------------------------------------

TEST_F(PositionsFillsBody, SelectionCountsAndSums) {
  // Order id 1 is used by both BTC and ETH on purpose. The five fills make four orders, (BTC,1),
  // (ETH,1), (BTC,2) and (BTC,3); counting by order id alone would give three.
  const auto s = wallet({
      fills_fill("BTC", "B", "Open Long", kFillsT0, 100, 1, 0, 1, 11),
      fills_fill("BTC", "B", "Open Long", kFillsT0 + 10, 110, 2, 1, 1, 12),
      fills_fill("ETH", "A", "Open Short", kFillsT0 + 20, 10, 3, 0, 1, 13),
      fills_fill("BTC", "A", "Close Long", kFillsT0 + 30, 120, 3, 3, 2, 14),
      fills_fill("BTC", "A", "Close Long", kFillsT0 + 40, 130, 1, 0, 3, 15),
  });
  // The span runs from +10 to +30 on BTC, which takes in trades 12 and 14 at its two ends and
  // leaves out 11 at +0 and 15 at +40.
  SmartMoneyRoundFocus by_span;
  by_span.coin = "BTC";
  by_span.span_start_ms = kFillsT0 + 10;
  by_span.span_end_ms = kFillsT0 + 30;
  // Keeps the same span to show that listed ids replace it. Orders 1 and 3 bring in trades 11 and
  // 15 from outside the span, while trade 14, inside it, is dropped because it belongs to order 2.
  SmartMoneyRoundFocus by_ids = by_span;
  by_ids.order_ids = {3, 1};  // unsorted: any listed id counts
  const struct {
    const char* name;
    std::optional<SmartMoneyRoundFocus> focus;
    std::optional<std::string> coin;
    pos::TimeBounds window;
    std::vector<std::uint64_t> tids;  // newest first
    std::uint64_t orders;
  } cases[] = {
      {"everything", std::nullopt, std::nullopt, {}, {15, 14, 13, 12, 11}, 4},
      {"coin filter", std::nullopt, "BTC", {}, {15, 14, 12, 11}, 3},
      // Both bounds inclusive.
      {"window", std::nullopt, std::nullopt, {kFillsT0 + 10, kFillsT0 + 30}, {14, 13, 12}, 3},
      {"coin and window", std::nullopt, "BTC", {kFillsT0 + 10, kFillsT0 + 30}, {14, 12}, 2},
      // A focus ignores the coin filter and the window.
      {"focus span", by_span, "ETH", {kFillsT0 + 40, kFillsT0 + 40}, {14, 12}, 2},
      {"focus ids", by_ids, "ETH", {kFillsT0 + 40, kFillsT0 + 40}, {15, 12, 11}, 2},
      {"nothing", std::nullopt, "SOL", {}, {}, 0},
  };
  // The rows are ungrouped here, so the fill count must equal the number of rows, yet the order
  // count is still taken over distinct orders among the selected fills.
  for (const auto& c : cases) {
    const auto t = pos::fill_table(*s, c.focus, c.coin, c.window, false);
    EXPECT_EQ(fills_tids(t), c.tids) << c.name;
    EXPECT_EQ(t.fill_count, c.tids.size()) << c.name;
    EXPECT_EQ(t.order_count, c.orders) << c.name;
  }
  const auto t = pos::fill_table(*s, std::nullopt, "BTC", {}, false);
  // Price times size of the four BTC fills: 100×1, 110×2, 120×3 and 130×1, 810 together.
  EXPECT_DOUBLE_EQ(t.traded_value, 100 + 220 + 360 + 130);
  // Empty sums are negative zero.
  const auto none = pos::fill_table(*s, std::nullopt, "SOL", {}, true);
  // Negative and positive zero compare equal, so an ordinary equality check would pass for either;
  // the sign bit is what tells them apart.
  EXPECT_TRUE(std::signbit(none.traded_value) && std::signbit(none.fees) && std::signbit(none.realized));
  EXPECT_EQ(none.size(), 0u);
}

TEST_F(PositionsFillsBody, NonFiniteValuesKeepTheirFills) {
  // One bad price must not remove its row or the good fill beside it. It does spread into the sum,
  // since NaN plus 10 is NaN, and the formatter then turns that sum into a dash.
  auto f = fills_fill("BTC", "B", "Open Long", kFillsT0, std::numeric_limits<double>::quiet_NaN(), 1, 0, 1, 1);
  f.fee = std::numeric_limits<double>::infinity();
  const auto s = wallet({f, fills_fill("BTC", "B", "Open Long", kFillsT0 + 1, 10, 1, 1, 2, 2)});
  const auto t = pos::fill_table(*s, std::nullopt, std::nullopt, {}, false);
  EXPECT_EQ(t.fill_count, 2u);
  EXPECT_TRUE(std::isnan(t.traded_value));
  EXPECT_EQ(quillmarch::smart_money::fmt_usd_prec(t.traded_value), "-");
}

// ---- grouping --------------------------------------------------------------------------------

TEST_F(PositionsFillsBody, GroupingWeighsPricesAndKeepsTheLatestFill) {
  // Two fills of one order with different sizes, so a weighted price differs from a plain mean:
  // (10×1 + 20×3) / 4 is 17.5, where the mean would be 15. The first buy goes from 0 to 1 and the
  // second from 1 to 4, so the merged row has to span 0 to 4.
  auto a = fills_fill("BTC", "B", "Open Long", kFillsT0, 10, 1, 0, 7, 21);
  a.closed_pnl = 1;
  a.fee = 0.5;
  auto b = fills_fill("BTC", "B", "Open Long", kFillsT0 + 5, 20, 3, 1, 7, 22);
  b.closed_pnl = 2;
  b.fee = 0.25;
  b.crossed = true;
  const auto s = wallet({a, b});
  const auto t = pos::fill_table(*s, std::nullopt, std::nullopt, {}, true);
  ASSERT_EQ(t.size(), 1u);
  const FillTableRow r = t.row(0);
  EXPECT_DOUBLE_EQ(r.px, 17.5);
  EXPECT_DOUBLE_EQ(r.sz, 4);
  EXPECT_EQ(r.fill_count, 2u);
  // One crossing fill is enough to mark the whole row: the first fill leaves the flag at its
  // default and the second sets it.
  EXPECT_TRUE(r.is_order_row && r.crossed);
  EXPECT_DOUBLE_EQ(r.closed_pnl, 3);
  EXPECT_DOUBLE_EQ(r.fee, 0.75);
  EXPECT_EQ(r.time, kFillsT0 + 5);
  EXPECT_EQ(r.tid, 22u);
  EXPECT_DOUBLE_EQ(r.start_position, 0);
  EXPECT_DOUBLE_EQ(r.end_position, 4);
  EXPECT_EQ(fills_texts(pos::fill_order_row(r, false, "zh-CN"))[0], "2 笔");
}

TEST_F(PositionsFillsBody, MergeRules) {
  // The row: a sell of 2 at 100 from +5 (end +3), latest fill at kT0 with tid 5.
  const CompactFill first = fills_fill("BTC", "A", "Close Long", kFillsT0, 100, 2, 5, 1, 5);
  // Each case merges one more fill into a fresh row and lists the state expected afterwards. In
  // "later buy" the two plain directions differ, Close Long against Open Long, and the merged
  // direction becomes empty. In "tie by tid" the buy runs from 9 to 11; the sell rule takes the
  // larger start, 9, and the smaller end, 3, where the buy rule would have given 5 and 11.
  const struct {
    const char* name;
    CompactFill next;
    double px, sz, start, end;
    std::string_view side, dir;
    std::uint64_t time, tid;
  } cases[] = {
      // A later buy takes the side; the positions of that update still follow the sell.
      {"later buy", fills_fill("BTC", "B", "Open Long", kFillsT0 + 1, 100, 2, 1, 1, 6), 100, 4, 5, 3, "B", "",
       kFillsT0 + 1, 6},
      // Same time: the larger trade id is the latest.
      {"tie by tid", fills_fill("BTC", "B", "Close Long", kFillsT0, 100, 2, 9, 1, 6), 100, 4, 9, 3, "B", "Close Long",
       kFillsT0, 6},
      {"older fill", fills_fill("BTC", "B", "Close Long", kFillsT0, 100, 2, 1, 1, 4), 100, 4, 5, 3, "A", "Close Long",
       kFillsT0, 5},
      // Sizes summing to zero keep the price; the size still adds.
      {"zero size", fills_fill("BTC", "A", "Close Long", kFillsT0, 50, -2, 3, 1, 4), 100, 0, 5, 3, "A", "Close Long",
       kFillsT0, 5},
      // Sells: the largest start and the smallest end.
      {"sell extremes", fills_fill("BTC", "A", "Close Long", kFillsT0, 100, 2, 8, 1, 4), 100, 4, 8, 3, "A",
       "Close Long", kFillsT0, 5},
      // A flip beats a plain direction; a liquidation beats a flip.
      {"flip", fills_fill("BTC", "A", "Long > Short", kFillsT0, 100, 2, 3, 1, 4), 100, 4, 5, 1, "A", "Long > Short",
       kFillsT0, 5},
      {"liquidation", fills_fill("BTC", "A", "Liquidated Isolated Long", kFillsT0, 100, 2, 3, 1, 4), 100, 4, 5, 1, "A",
       "Liquidated Isolated Long", kFillsT0, 5},
  };
  for (const auto& c : cases) {
    // The row starts as the first fill's own row with a count of one, which is why a single merge
    // must give two. The order-row mark is set by the caller, before merging.
    FillTableRow r = pos::fill_table_row(first);
    r.is_order_row = true;
    pos::merge_into_order_row(r, c.next);
    EXPECT_DOUBLE_EQ(r.px, c.px) << c.name;
    EXPECT_DOUBLE_EQ(r.sz, c.sz) << c.name;
    EXPECT_DOUBLE_EQ(r.start_position, c.start) << c.name;
    EXPECT_DOUBLE_EQ(r.end_position, c.end) << c.name;
    EXPECT_EQ(r.side, c.side) << c.name;
    EXPECT_EQ(r.dir, c.dir) << c.name;
    EXPECT_EQ(r.time, c.time) << c.name;
    EXPECT_EQ(r.tid, c.tid) << c.name;
    EXPECT_EQ(r.fill_count, 2u) << c.name;
  }
  // A side that is neither "A" nor "B" leaves the positions alone.
  FillTableRow odd = pos::fill_table_row(fills_fill("BTC", "X", "", kFillsT0, 1, 1, 2, 1, 1));
  // The second fill starts at 9, so either position rule would show: the sell rule would raise the
  // start from 2 to 9, and the buy rule would raise the end above 1. Both values staying put means
  // neither ran.
  pos::merge_into_order_row(odd, fills_fill("BTC", "X", "", kFillsT0, 1, 1, 9, 1, 0));
  EXPECT_DOUBLE_EQ(odd.start_position, 2);
  EXPECT_DOUBLE_EQ(odd.end_position, 1);
}

TEST_F(PositionsFillsBody, EqualTimesKeepTheirOrder) {
  // Order (BTC,1) has the smallest key but is 5 ms older than the rest. It must come last in both
  // forms, which shows that time is compared before the key and that the key settles ties alone.
  const auto s = wallet({
      fills_fill("ETH", "B", "Open Long", kFillsT0, 1, 1, 0, 2, 1),
      fills_fill("BTC", "B", "Open Long", kFillsT0, 1, 1, 0, 9, 2),
      fills_fill("BTC", "B", "Open Long", kFillsT0, 1, 1, 0, 3, 3),
      fills_fill("BTC", "B", "Open Long", kFillsT0 - 5, 1, 1, 0, 1, 4),
  });
  // Ungrouped: fill-map order among equal times.
  EXPECT_EQ(fills_tids(pos::fill_table(*s, std::nullopt, std::nullopt, {}, false)),
            (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // Grouped: ascending (coin bytes, oid) among equal times.
  const auto g = pos::fill_table(*s, std::nullopt, std::nullopt, {}, true);
  std::vector<std::pair<std::string, std::uint64_t>> orders;
  // Collects coin and order id rather than trade ids, because these are the two parts of the tie
  // rule being checked.
  for (std::size_t i = 0; i < g.size(); ++i) orders.emplace_back(g.row(i).coin, g.row(i).oid);
  EXPECT_EQ(orders,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"BTC", 3}, {"BTC", 9}, {"ETH", 2}, {"BTC", 1}}));
}

// The table against a plain reading of the rules: an ordered map by (coin, oid), then a stable
// sort newest first, over random wallets whose fill-map order is oldest first, newest first
// or shuffled, with many equal times.
TEST_F(PositionsFillsBody, TableMatchesAPlainReading) {
  // A fixed seed makes a given build draw the same wallets on each run, so a failure can be
  // repeated from the layout, round and grouping printed with it.
  std::mt19937 rng(91);
  // "B" is a prefix of "BTC" and "@107" sorts before the letters, so a table that ordered coins by
  // anything but their bytes would disagree with the map below.
  const char* coins[] = {"BTC", "ETH", "@107", "B"};
  for (int layout = 0; layout < 3; ++layout) {
    for (int round = 0; round < 20; ++round) {
      std::vector<CompactFill> fills;
      // Sixty fills share 8 times, 20 coin and order pairs and 50 trade ids. Orders therefore
      // collect several fills, often with mixed sides, and equal times and repeated trade ids turn
      // up regularly.
      for (int i = 0; i < 60; ++i) {
        const bool buy = rng() % 2 == 0;
        fills.push_back(fills_fill(coins[rng() % 4], buy ? "B" : "A", buy ? "Open Long" : "Close Short",
                                   kFillsT0 + rng() % 8, 1 + rng() % 5, 1 + rng() % 3, static_cast<double>(rng() % 3),
                                   rng() % 5, rng() % 50));
      }
      // Sorting has to come before wallet(), which hands out identities by position; that is what
      // turns the sorted vector into a sorted fill-map order. Layout 2 skips both sorts and keeps
      // the random order.
      if (layout == 0)
        std::stable_sort(fills.begin(), fills.end(), [](auto& a, auto& b) { return a.time_ms < b.time_ms; });
      if (layout == 1)
        std::stable_sort(fills.begin(), fills.end(), [](auto& a, auto& b) { return a.time_ms > b.time_ms; });
      const auto s = wallet(fills);
      // Times run from +0 to +7, so this window cuts off one value at each end and the selection
      // is exercised together with the grouping.
      const pos::TimeBounds window{kFillsT0 + 1, kFillsT0 + 6};
      for (bool grouped : {false, true}) {
        std::vector<FillTableRow> want;
        // The keys view the coin strings inside the snapshot's fills, which stay alive for the
        // whole loop. The map's own order, coin bytes and then order id, is the tie order expected
        // of grouped rows.
        std::map<std::pair<std::string_view, std::uint64_t>, FillTableRow> orders;
        for (const auto& [id, f] : s->fills) {
          if (f.time_ms < kFillsT0 + 1 || f.time_ms > kFillsT0 + 6) continue;
          if (!grouped) {
            want.push_back(pos::fill_table_row(f));
            continue;
          }
          // The first fill met for an order becomes its row and later ones are merged in fill-map
          // order. Merging the first one as well would count it twice.
          auto [it, added] = orders.try_emplace({f.coin, f.oid}, pos::fill_table_row(f));
          if (added)
            it->second.is_order_row = true;
          else
            pos::merge_into_order_row(it->second, f);
        }
        for (auto& [key, row] : orders) want.push_back(row);
        // Stability matters: rows of equal time keep the order they were appended in, which is
        // fill-map order when ungrouped and key order when grouped.
        std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.time > b.time; });

        const auto all = pos::fill_table(*s, std::nullopt, std::nullopt, window, grouped);
        std::vector<FillTableRow> got;
        for (std::size_t i = 0; i < all.size(); ++i) got.push_back(all.row(i));
        ASSERT_EQ(got, want) << layout << " " << round << " " << grouped;
        // Counts the pairs straight from the fills in the window, so the table's order count is
        // checked in the ungrouped form too, where the number of rows says nothing about it.
        std::set<std::pair<std::string_view, std::uint64_t>> pairs;
        for (const auto& [id, f] : s->fills)
          if (f.time_ms >= kFillsT0 + 1 && f.time_ms <= kFillsT0 + 6) pairs.emplace(f.coin, f.oid);
        EXPECT_EQ(all.order_count, pairs.size());
      }
    }
  }
}

// The recorded reply of 500 fills on 15 coins (with the "feeToken" and "tid" later replies
// carry) through the snapshot model and both forms of the table.
TEST_F(PositionsFillsBody, RecordedFills) {
  std::ifstream file(QM_FIXTURE_DIR "/exchange/get_user_fills.json");
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // If the fixture file cannot be opened the text is empty, and parsing it throws, so the test
  // stops here instead of failing later on puzzling counts.
  auto doc = boost::json::parse(text);
  auto& reply = doc.as_object()["response"];
  std::uint64_t tid = 0;
  // Trade ids are numbered from 0 in reply order, which gives each fill its own id.
  for (auto& e : reply.as_array()) {
    e.as_object()["feeToken"] = "USDC";
    e.as_object()["tid"] = tid++;
  }
  const auto fills = hl_common::types::read_fills_value(reply);
  ASSERT_TRUE(fills.has_value());
  namespace data = quillmarch::smart_money::data;
  const auto s = std::make_shared<const SmartMoneySnapshot>(
      data::snapshot_from_fills("0xabc", "", *fills, data::SnapshotBase{}, {}, data::kHistoryComplete));
  // Every fill of the reply must survive the snapshot model; the later totals would mean little if
  // some had been dropped or folded together.
  ASSERT_EQ(s->fills.size(), 500u);

  // Totals taken directly from the fills, without the table's code, to hold both forms against.
  std::map<std::pair<std::string, std::uint64_t>, std::pair<double, std::uint64_t>> orders;  // size, fills
  double value = 0;
  for (const auto& [id, f] : s->fills) {
    auto& o = orders[{f.coin, f.oid}];
    o.first += f.sz;
    o.second += 1;
    value += f.px * f.sz;
  }
  const auto flat = pos::fill_table(*s, std::nullopt, std::nullopt, {}, false);
  EXPECT_EQ(flat.size(), 500u);
  EXPECT_EQ(flat.order_count, orders.size());
  // The tolerance is relative because the table may add the products in another order, and
  // floating-point sums depend on that order.
  EXPECT_NEAR(flat.traded_value, value, 1e-6 * std::fabs(value));
  for (std::size_t i = 1; i < flat.size(); ++i) ASSERT_GE(flat.row(i - 1).time, flat.row(i).time);

  const auto grouped = pos::fill_table(*s, std::nullopt, std::nullopt, {}, true);
  ASSERT_EQ(grouped.size(), orders.size());
  std::uint64_t counted = 0;
  for (std::size_t i = 0; i < grouped.size(); ++i) {
    const FillTableRow r = grouped.row(i);
    // at() throws for a pair that no fill has, so a row invented by the grouping fails here.
    // Together with the equal row count this makes rows and orders match one to one.
    const auto& o = orders.at({std::string(r.coin), r.oid});
    EXPECT_NEAR(r.sz, o.first, 1e-9 * o.first);
    EXPECT_EQ(r.fill_count, o.second);
    counted += r.fill_count;
    // The engine's own order of these fills has the same average price and merged hint.
    const auto& engine = s->orders_by_coin.at(std::string(r.coin));
    // An order id is looked up within its coin's own list, in keeping with the table, which treats
    // the coin as part of an order's identity.
    const auto it = std::find_if(engine.begin(), engine.end(), [&](const auto& e) { return e.oid == r.oid; });
    ASSERT_NE(it, engine.end());
    EXPECT_NEAR(r.px, it->px, 1e-9 * it->px) << r.coin << " " << r.oid;
    EXPECT_EQ(r.dir, it->action) << r.coin << " " << r.oid;
  }
  EXPECT_EQ(counted, 500u);
}

// ---- fill rows -------------------------------------------------------------------------------

TEST_F(PositionsFillsBody, DirectionLabelByLanguage) {
  // Three things choose the label. A locale starting with "zh" translates, while others, the empty
  // one included, keep the raw direction. A coin written with "@", "/" or "spot:" takes its label
  // from the side, and an unknown side falls back to the raw text. Otherwise the positions decide:
  // a Close Long from 1 to 0 closes, but from 2 to 1 it only reduces; an Open Long from 0 opens,
  // but from 1 it adds.
  const struct {
    std::string_view coin, side, dir;
    double start, end;
    std::string_view locale, want;
  } cases[] = {
      {"@107", "B", "Buy", 0, 1, "zh-CN", "买入现货"},         {"@107", "B", "Buy", 0, 1, "en", "Buy"},
      {"@107", "A", "Sell", 1, 0, "zh", "卖出现货"},           {"PURR/USDC", "A", "Sell", 1, 0, "zh-TW", "卖出现货"},
      {"spot:HYPE", "B", "Buy", 0, 1, "zh-CN", "买入现货"},    {"@107", "X", "Odd", 0, 1, "zh-CN", "Odd"},
      {"BTC", "A", "Close Long", 1, 0, "zh-CN", "平多"},       {"BTC", "A", "Close Long", 2, 1, "zh-CN", "减仓(多)"},
      {"BTC", "B", "Open Long", 1, 2, "zh-CN", "加仓(多)"},    {"", "B", "Open Long", 0, 1, "zh-CN", "开多"},
      {"BTC", "A", "Close Long", 1, 0, "en-US", "Close Long"}, {"BTC", "A", "Close Long", 1, 0, "", "Close Long"},
  };
  for (const auto& c : cases) {
    FillTableRow r;
    r.coin = c.coin;
    r.side = c.side;
    r.dir = c.dir;
    r.start_position = c.start;
    r.end_position = c.end;
    EXPECT_EQ(pos::fill_direction_label(r, c.locale), c.want) << c.coin << " " << c.dir << " " << c.locale;
  }
}

TEST_F(PositionsFillsBody, DirectionColour) {
  // The order of the checks shows in the pairs. A long word wins over a sell side, so "Long >
  // Short" on "A" is up. "Close Short" is up on "B" but down on "X", so a buy side counts before
  // the short word. With neither a known word nor a known side the plain text tone remains.
  const struct {
    std::string_view dir, side;
    Tone want;
  } cases[] = {
      {"Short > Long", "B", Tone::Up},  // "Long" is tested first
      {"Long > Short", "A", Tone::Up}, {"Close Short", "B", Tone::Up},
      {"Open Short", "A", Tone::Down}, {"Close Short", "X", Tone::Down},
      {"平空", "X", Tone::Down},       {"加仓(多)", "A", Tone::Up},
      {"Buy", "B", Tone::Up},          {"Sell", "A", Tone::Down},
      {"Settlement", "X", Tone::Text}, {"", "", Tone::Text},
  };
  for (const auto& c : cases) EXPECT_EQ(pos::fill_direction_tone(c.dir, c.side), c.want) << c.dir << " " << c.side;
}

TEST_F(PositionsFillsBody, FillRowCells) {
  // Chosen so that each cell is easy to tell apart: 12.5 × 2 gives the $25.00 value, the loss
  // gives the down tone, and the coin id must come out as its display name in both the coin and
  // the size cell.
  auto f = fills_fill("@107", "B", "Buy", kFillsT0, 12.5, 2, 0, 4242, 99);
  f.fee = 0.0125;
  f.closed_pnl = -3;
  FillTableRow r = pos::fill_table_row(f);
  const auto row = pos::fill_order_row(r, true, "zh-CN");
  EXPECT_EQ(row.name, "sm-fill-order-row");
  EXPECT_TRUE(row.clickable && row.selected);
  // Whole cells are compared, widths included, because they have to line up with the header's
  // columns; the widths here add up to the same 1032 as the header below.
  const std::vector<Cell> want{
      pos::text_cell("99", Tone::Muted, 128),
      pos::text_cell("03-07 09:05", Tone::Muted, 104),
      pos::text_cell("HYPE/USDC", Tone::Text, 82),
      pos::text_cell("买入现货", Tone::Up, 78),
      pos::text_cell("12.5000", Tone::Text, 78),
      pos::text_cell(quillmarch::smart_money::fmt_qty(2) + " HYPE/USDC", Tone::Text, 104),
      pos::text_cell("$25.00", Tone::Muted, 88),
      pos::text_cell(quillmarch::smart_money::fmt_usd(0.0125), Tone::Muted, 86),
      pos::text_cell("-$3", Tone::Down, 94),
      pos::flexible_text_cell("4242", Tone::Muted, 190),
  };
  EXPECT_EQ(row.cells, want);
  // A gain (and zero) in up; an order row shows its fill count.
  r.closed_pnl = 0;
  // The same row turned into an order row: its first cell changes from the trade id to a fill
  // count. That count keeps its Chinese unit under "en", while the direction does follow the
  // locale.
  r.is_order_row = true;
  r.fill_count = 3;
  const auto grouped = pos::fill_order_row(r, false, "en");
  EXPECT_EQ(grouped.cells[0].text, "3 笔");
  EXPECT_EQ(grouped.cells[3].text, "Buy");
  EXPECT_EQ(grouped.cells[8].tone, Tone::Up);
  EXPECT_FALSE(grouped.selected);

  const auto header = pos::fill_header(false);
  ASSERT_EQ(header.size(), 10u);
  // The widths are small whole numbers, which a float holds exactly, so the sum can be compared
  // without a tolerance.
  float width = 0;
  for (const Cell& c : header) width += c.width;
  EXPECT_EQ(width, 1032);  // the body's minimum width
  EXPECT_EQ(header[0], pos::header_cell("TID", 128));
  EXPECT_EQ(pos::fill_header(true)[0], pos::header_cell("成交笔数", 128));
  EXPECT_EQ(header[9], pos::flexible_header_cell("订单号", 190));
}

// ---- the fills body --------------------------------------------------------------------------

TEST_F(PositionsFillsBody, FillsBody) {
  auto s = std::make_shared<SmartMoneySnapshot>();
  // Two BTC fills worth 100 and 110 and one spot fill worth 40. The filtered summary must
  // therefore say $210 and the unfiltered one $250, while the fee and the profit, both on BTC, are
  // the same in each.
  s->fills[1] = fills_fill("BTC", "B", "Open Long", kFillsT0, 100, 1, 0, 5, 11);
  s->fills[1].fee = 0.5;
  s->fills[2] = fills_fill("BTC", "A", "Close Long", kFillsT0 + 60'000, 110, 1, 1, 6, 12);
  s->fills[2].closed_pnl = 10;
  s->fills[3] = fills_fill("@107", "B", "Buy", kFillsT0 + 120'000, 20, 2, 0, 7, 13);
  s->history_state = quillmarch::smart_money::data::kHistoryComplete;

  // State and inputs live on the heap so that they can be destroyed halfway through the test,
  // before a single row has been built.
  auto state = std::make_unique<pos::PositionsPanelState>();
  state->tab = pos::SmartMoneyTab::Fills;
  state->coin_filter = "BTC";
  auto in = std::make_unique<pos::BodyInputs>(pos::body_inputs(s, *state, kFillsT0 + 200'000, "zh-CN"));
  pos::TabBody body = pos::tab_body(*in);
  EXPECT_EQ(body.tab, pos::SmartMoneyTab::Fills);
  EXPECT_EQ(body.min_width, 1032);
  EXPECT_FALSE(body.summary_note || body.summary_toolbar);
  EXPECT_EQ(*body.history_summary,
            pos::history_summary_text(
                "BTC · 全部时间 · 2笔成交 · 2张订单 · 成交价值 $210 · 手续费 $0.5000 · 已实现 $10", *s, std::nullopt));
  ASSERT_EQ(body.tables.size(), 1u);
  pos::BodyTable& t = body.tables[0];
  EXPECT_EQ(t.list_name, "fills");
  EXPECT_EQ(t.list_id, "sm-fills-list");
  EXPECT_EQ(t.row_count, 2u);
  EXPECT_EQ(t.row_height, pos::kRowHeightPx);
  EXPECT_EQ(t.header, pos::fill_header(false));
  EXPECT_EQ(t.empty->text, "全部时间 暂无成交记录");

  // The builders outlive the state and the inputs they were made from.
  state.reset();
  in.reset();
  // Row 0 is the newer BTC fill, a close that takes the position from 1 to 0, hence the closing
  // label. It is marked because the coin filter names its coin; the unfiltered body further down
  // marks nothing.
  const auto row0 = t.row(0);
  EXPECT_EQ(fills_texts(row0)[0], "12");
  EXPECT_EQ(fills_texts(row0)[3], "平多");
  EXPECT_TRUE(row0.selected);
  // Actions are indexed like rows, newest first, so index 0 must carry the time and order id of
  // the closing fill and index 1 those of the opening one.
  EXPECT_EQ(t.action(0), pos::RowAction(pos::FocusOrderRow{"BTC", kFillsT0 + 60'000, 6, false}));
  EXPECT_EQ(t.action(1), pos::RowAction(pos::FocusOrderRow{"BTC", kFillsT0, 5, false}));

  // Grouped, all coins, a week: the header changes and no row is marked.
  pos::PositionsPanelState all;
  all.group_fills_by_order = true;
  all.time_range = pos::PositionsTimeRange::Week;
  const auto now = kFillsT0 + 200'000;
  const auto grouped = pos::fills_body(pos::body_inputs(s, all, now, "en"));
  EXPECT_EQ(grouped.tables[0].header[0].text, "成交笔数");
  ASSERT_EQ(grouped.tables[0].row_count, 3u);
  EXPECT_EQ(fills_texts(grouped.tables[0].row(0))[0], "1 笔");
  EXPECT_EQ(fills_texts(grouped.tables[0].row(0))[3], "Buy");
  EXPECT_FALSE(grouped.tables[0].row(0).selected);
  const std::string label = pos::time_range_label(all, now);
  // With a limited range the summary helper also receives the window's start, where the all-time
  // case above passes no start.
  EXPECT_EQ(*grouped.history_summary,
            pos::history_summary_text(
                "全部 · " + label + " · 3笔成交 · 3张订单 · 成交价值 $250 · 手续费 $0.5000 · 已实现 $10", *s,
                pos::history_window(all, now).start_ms));
}

TEST_F(PositionsFillsBody, FocusedRoundAndEmptyNotes) {
  auto s = std::make_shared<SmartMoneySnapshot>();
  s->fills[1] = fills_fill("@107", "B", "Buy", kFillsT0, 20, 2, 0, 7, 13);
  s->fills[2] = fills_fill("@107", "B", "Buy", kFillsT0 + 5, 20, 2, 0, 7, 14);
  s->fills[3] = fills_fill("BTC", "B", "Buy", kFillsT0 + 5, 20, 2, 0, 8, 15);
  pos::PositionsPanelState st;
  st.coin_filter = "BTC";  // ignored under a focus
  st.time_range = pos::PositionsTimeRange::Day;
  // The coin filter names the wrong coin and the day window ends up a month after the fills.
  // Either one would empty the table if it were applied, so two rows can only come from the focus,
  // whose empty id list leaves the choice to its span.
  st.round_focus = SmartMoneyRoundFocus{kFillsT0, kFillsT0 + 5, "0xw", "", "@107", {}};
  const auto now = kFillsT0 + 30 * pos::kDayMs;  // the window excludes every fill
  const std::string label = pos::time_range_label(st, now);
  auto body = pos::fills_body(pos::body_inputs(s, st, now, "zh-CN"));
  EXPECT_EQ(body.tables[0].row_count, 2u);
  // Compares just the leading part, up to the order count. The length is taken in bytes from the
  // same literal, since substr counts bytes and the text is not ASCII.
  EXPECT_EQ(body.history_summary->substr(0, std::string_view("HYPE/USDC 回合 · 2笔成交 · 1张订单 · ").size()),
            "HYPE/USDC 回合 · 2笔成交 · 1张订单 · ");

  // Without fills the note names the range, focus or not.
  st.round_focus->coin = "SOL";
  body = pos::fills_body(pos::body_inputs(s, st, now, "zh-CN"));
  EXPECT_EQ(body.tables[0].row_count, 0u);
  EXPECT_EQ(body.tables[0].empty->text, label + " 暂无成交记录");
  EXPECT_TRUE(body.tables[0].empty->fill);

  // No snapshot yet: an empty table, not a crash.
  const auto none = pos::fills_body(pos::body_inputs(nullptr, st, now, "zh-CN"));
  EXPECT_EQ(none.tables[0].row_count, 0u);
  const auto no_funding = pos::funding_body(pos::body_inputs(nullptr, st, now, "zh-CN"));
  EXPECT_EQ(no_funding.tables[0].row_count, 0u);
}

// ---- funding -------------------------------------------------------------------------------

FundingLedgerRow fills_ledger(std::uint64_t time, std::optional<double> amount, std::string coin, std::string hash) {
  FundingLedgerRow r;
  r.time_ms = time;
  r.amount = amount;
  r.kind_label = "资金费";
  r.coin = std::move(coin);
  r.detail = "仓位 1 BTC";
  r.hash = std::move(hash);
  return r;
}

TEST_F(PositionsFillsBody, ShortHash) {
  // A shortened hash keeps the first six characters and the last four. Ten bytes or fewer stay
  // whole, so the eleven-character case is the first to be cut and loses just "6". The
  // ten-character Chinese case is over ten bytes and gets the ellipsis although no character is
  // dropped.
  const struct {
    std::string_view hash, want;
  } cases[] = {
      {"", ""},
      {"0123456789", "0123456789"},
      {"0123456789a", "012345…789a"},
      {"0x5f0c1a2b3c4d5e6f7a8b9c", "0x5f0c…8b9c"},
      // Cut by characters, never inside a sequence.
      {"哈希值甲乙丙丁戊己庚辛", "哈希值甲乙丙…戊己庚辛"},
      {"哈希值甲乙丙丁戊己庚", "哈希值甲乙丙…丁戊己庚"},
      // Fewer than ten characters but more than ten bytes: shown whole.
      {"哈希值甲乙丙", "哈希值甲乙丙"},
      // A malformed byte counts as one character.
      {"\xff"
       "123456789ab",
       "\xff"
       "12345…89ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(pos::short_hash(c.hash), c.want) << c.hash;
}

TEST_F(PositionsFillsBody, FundingBody) {
  auto s = std::make_shared<SmartMoneySnapshot>();
  // The second row's hash is two spaces and must count as no hash, or the five-column header
  // expected below would gain a column. Times are deliberately out of order, so a body that sorted
  // its rows would fail.
  s->ledger_rows = {
      fills_ledger(kFillsT0 + 3, 1.5, "BTC", ""), fills_ledger(kFillsT0 + 1, std::nullopt, "ETH", "  "),
      fills_ledger(kFillsT0 + 2, -0.25, "@107", ""),
      fills_ledger(kFillsT0 - 1, 100, "BTC", "0xabcdefabcdef"),  // outside the window
  };
  pos::PositionsPanelState st;
  st.coin_filter = "BTC";  // not applied here
  st.time_range = pos::PositionsTimeRange::Custom;
  const auto day = pos::day_of_ms(kFillsT0);
  st.date_calendar = pos::DateRange{day, day};
  const auto now = kFillsT0 + 10;
  auto in = pos::body_inputs(s, st, now, "zh-CN");
  // Replaces the window that the calendar day gave with one of a few milliseconds, so the hashed
  // row at -1 falls just outside. The range label was made earlier and stays as it was.
  in.window = {kFillsT0, kFillsT0 + 3};
  const auto body = pos::funding_body(in);
  EXPECT_EQ(body.tab, pos::SmartMoneyTab::Funding);
  EXPECT_EQ(body.min_width, 798);
  // 1.5 − 0.25 is 1.25: the row without an amount adds nothing to the sum but is still one of the
  // three counted.
  EXPECT_EQ(*body.history_summary, in.range_label + " · 3笔 · 金额 $1.25");
  const auto& t = body.tables[0];
  EXPECT_EQ(t.list_name, "funding");
  EXPECT_EQ(t.list_id, "sm-funding-list");
  EXPECT_FALSE(t.action);
  ASSERT_EQ(t.row_count, 3u);
  EXPECT_EQ(t.header, pos::funding_header(false));
  EXPECT_EQ(t.empty->text, in.range_label + " 暂无资金流水");
  // List order, not sorted.
  const std::vector<Cell> first{
      pos::text_cell("03-07 09:05", Tone::Muted, 104),
      pos::text_cell("资金费", Tone::Text, 82),
      pos::text_cell("BTC", Tone::Muted, 82),
      pos::text_cell("$1.50", Tone::Up, 110),
      pos::flexible_text_cell("仓位 1 BTC", Tone::Muted, 420),
  };
  const auto row0 = t.row(0);
  EXPECT_EQ(row0.name, "sm-funding-row");
  EXPECT_FALSE(row0.clickable);
  EXPECT_EQ(row0.cells, first);
  // An absent amount shows a dash and takes the up tone; down is expected here for the negative
  // amount.
  EXPECT_EQ(t.row(1).cells[3], pos::text_cell("-", Tone::Up, 110));
  EXPECT_EQ(t.row(2).cells[3], pos::text_cell("-$0.2500", Tone::Down, 110));
  EXPECT_EQ(t.row(2).cells[2].text, "HYPE/USDC");

  // One hashed row in the window shows the column for all of them.
  in.window = {kFillsT0 - 1, kFillsT0 + 3};
  const auto hashed = pos::funding_body(in);
  EXPECT_EQ(hashed.min_width, 890);
  const auto& h = hashed.tables[0];
  // With the extra column the detail cell becomes fixed at 420 and the hash takes over as the
  // flexible last cell, 798 + 92 = 890 in total. Without it the detail cell is the flexible one.
  const std::vector<Cell> header{
      pos::header_cell("时间", 104), pos::header_cell("类型", 82),  pos::header_cell("币种", 82),
      pos::header_cell("金额", 110), pos::header_cell("详情", 420), pos::flexible_header_cell("Hash", 92),
  };
  EXPECT_EQ(h.header, header);
  float width = 0;
  for (const Cell& c : header) width += c.width;
  EXPECT_EQ(width, 890);
  EXPECT_EQ(h.row(3).cells[4], pos::text_cell("仓位 1 BTC", Tone::Muted, 420));
  EXPECT_EQ(h.row(3).cells[5], pos::flexible_text_cell("0xabcd…cdef", Tone::Muted, 92));
  EXPECT_EQ(h.row(0).cells[5].text, "");

  // Nothing in the window: a count of 0 and the empty sum.
  in.window = {kFillsT0 + 100, std::nullopt};
  const auto empty = pos::funding_body(in);
  EXPECT_EQ(empty.tables[0].row_count, 0u);
  // The expected text is made by formatting negative zero, the value an empty sum has, so the
  // check follows the formatter's own treatment of the sign.
  EXPECT_EQ(*empty.history_summary, in.range_label + " · 0笔 · 金额 " + quillmarch::smart_money::fmt_usd_prec(-0.0));
}

}  // namespace
