/*
 * Checks how order history, positions and spot balances are built from exchange records and merged
 * into rows already held. Small builders make the input; the tests pass it to the data functions
 * and compare labels, amounts and return values. The merge and spot tests carry one list or
 * snapshot through several calls, so later expectations depend on what earlier calls left behind.
 */
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/rows.hpp>

namespace {

using namespace quillmarch::smart_money::data;

SmartHistoricalOrder hrow(const char* coin, std::uint64_t oid, const char* status, std::uint64_t t, double size = 1) {
  SmartHistoricalOrder r;
  r.coin = coin;
  r.oid = oid;
  r.status_label = status;
  r.order_time_ms = t;
  r.time_ms = t;
  r.size = size;
  return r;
}

// Order time 100 and status time 150 differ, so a test can tell which one a row takes; the
// remaining size is fixed at 3.
hl_common::types::HistoricalOrder exchange_row(const char* status, const char* orig_sz, const char* limit_px) {
  hl_common::types::HistoricalOrder h;
  h.order.coin = "BTC";
  h.order.side = "B";
  h.order.oid = 5;
  h.order.timestamp = 100;
  h.order.orderType = "Limit";
  h.order.tif = "Alo";
  h.order.origSz = orig_sz;
  h.order.sz = "3";
  h.order.limitPx = limit_px;
  h.status = status;
  h.statusTimestamp = 150;
  return h;
}

// The two functions read some texts differently. 完成成交 counts as filled only for the stored-label
// function, and scheduledEXPIRED counts as expired only for the exchange one. Unrecognised and
// empty texts end as 已取消 in both.
TEST(SmartMoneyHistoricalOrders, StatusLabels) {
  struct Case {
    const char* in;
    const char* stored;
    const char* exchange;
  };
  const Case cases[] = {
      {"open", "挂单中", "挂单中"},
      {"triggered", "挂单中", "挂单中"},
      {"filled", "完全成交", "完全成交"},
      {"完成成交", "完全成交", "已取消"},
      {"expired", "已经过期", "已经过期"},
      {"marginCanceled", "已取消", "已取消"},
      {"scheduledEXPIRED", "已取消", "已经过期"},
      {"", "已取消", "已取消"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalized_stored_historical_status(c.in), c.stored) << c.in;
    EXPECT_EQ(historical_status_label(c.in), c.exchange) << c.in;
  }
  // The empty original size falls back to the remaining size 3, the unreadable price becomes 0,
  // and the row takes the status time, not the order time.
  const auto r = historical_order_row(exchange_row("canceled", "", "x"));
  EXPECT_EQ(r.size, 3.0);
  EXPECT_EQ(r.price, 0.0);
  EXPECT_EQ(r.time_ms, 150u);
  EXPECT_TRUE(r.post_only);
  EXPECT_EQ(r.type_label, "限价 Maker");
  EXPECT_EQ(r.status_label, "已取消");
}

TEST(SmartMoneyHistoricalOrders, MergeRules) {
  std::vector<SmartHistoricalOrder> rows = {hrow("BTC", 1, "完全成交", 10)};
  const std::vector<SmartHistoricalOrder> same = rows;
  EXPECT_FALSE(merge_historical_order_rows(rows, same));

  // A resting row at T gives way to a cancelled row at T.
  rows = {hrow("BTC", 1, "挂单中", 10)};
  EXPECT_TRUE(merge_historical_order_rows(rows, std::vector{hrow("BTC", 1, "已取消", 10)}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status_label, "已取消");
  // A final row at T is kept against another status at T, refreshed by the same status.
  rows = {hrow("BTC", 1, "完全成交", 10)};
  EXPECT_FALSE(merge_historical_order_rows(rows, std::vector{hrow("BTC", 1, "已取消", 10)}));
  EXPECT_TRUE(merge_historical_order_rows(rows, std::vector{hrow("BTC", 1, "完全成交", 10, 2)}));
  EXPECT_EQ(rows[0].size, 2.0);
  // Another order id is another row; transient rows go; resting rows leave the history.
  auto transient = hrow("BTC", 3, "已取消", 30);
  transient.transient = true;
  rows.push_back(transient);
  // Before this call the list holds order 1 at time 10 and transient order 3 at time 30, which
  // would sort first if it stayed. Orders 2 and 1 remain.
  EXPECT_TRUE(
      merge_historical_order_rows(rows, std::vector{hrow("BTC", 2, "完全成交", 20), hrow("ETH", 9, "open", 5)}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].oid, 2u);  // newest first
  EXPECT_TRUE(merge_historical_order_rows(rows, std::vector{exchange_row("open", "1", "1")}));
  EXPECT_EQ(rows.size(), 2u);
}

// Order 1 is cancelled but has a fill, so it becomes 部分成交. Orders 2 and 3 keep their labels, and
// order 4, open without a fill, becomes 已取消. A second run finds nothing to change and returns
// false.
TEST(SmartMoneyHistoricalOrders, ReconcileWithFills) {
  SmartMoneySnapshot s;
  s.historical_orders = {hrow("BTC", 1, "已取消", 10), hrow("BTC", 2, "完全成交", 10), hrow("BTC", 3, "已经过期", 10),
                         hrow("BTC", 4, "open", 10)};
  s.fills.insert_or_assign(1, {.coin = "BTC", .oid = 1});
  s.fills.insert_or_assign(2, {.coin = "BTC", .oid = 2});
  EXPECT_TRUE(reconcile_historical_order_statuses(s));
  EXPECT_EQ(s.historical_orders[0].status_label, "部分成交");
  EXPECT_EQ(s.historical_orders[1].status_label, "完全成交");
  EXPECT_EQ(s.historical_orders[2].status_label, "已经过期");
  EXPECT_EQ(s.historical_orders[3].status_label, "已取消");
  EXPECT_FALSE(reconcile_historical_order_statuses(s));
}

json_io::JsonValue position_json(const char* text) { return json_io::JsonValue(boost::json::parse(text)); }

TEST(SmartMoneyPositions, ReadingAssetPositions) {
  EXPECT_FALSE(position_from_value_with_dex(position_json(R"({"position":{"coin":"BTC","szi":"0.0"}})"), std::nullopt));
  EXPECT_FALSE(position_from_value_with_dex(position_json(R"({"position":{"szi":"1"}})"), std::nullopt));
  auto p = position_from_value_with_dex(
      position_json(R"({"position":{"coin":"GOLD","szi":"-2","positionValue":"1000","entryPx":"490",)"
                    R"("unrealizedPnl":"-20","leverage":{"type":"cross","value":"+20"},"liquidationPx":null,)"
                    R"("marginUsed":0}})"),
      "xyz");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->coin, "xyz:GOLD");
  // The input has no mark price: it is the position value over the absolute size, 1000 / 2 = 500.
  EXPECT_EQ(p->mark_px, 500.0);
  EXPECT_EQ(p->leverage_value, 20u);
  EXPECT_EQ(p->leverage_type, "cross");
  EXPECT_FALSE(p->liquidation_px);
  EXPECT_EQ(p->margin_used, 0.0);
  EXPECT_FALSE(p->funding_rate);
  // Negative, non-numeric and too large leverages are left empty while the position is still read.
  // 4294967296 is 2^32, one past the largest unsigned 32-bit value. The negative margin is left
  // empty too.
  for (const char* lev : {R"("-5")", R"("abc")", "-5", "4294967296"}) {
    const std::string text = std::string(R"({"position":{"coin":"BTC","szi":"1","leverage":{"value":)") + lev +
                             R"(},"marginUsed":"-1","liquidationPx":"12.5"}})";
    auto q = position_from_value_with_dex(position_json(text.c_str()), std::nullopt);
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->leverage_value) << lev;
    EXPECT_FALSE(q->margin_used);
    EXPECT_EQ(q->liquidation_px, 12.5);
  }
  hl_common::types::ClearinghouseState st;
  // The map is keyed by coin and the later BTC entry wins, giving size 3; the entry without a
  // position is skipped. The summary instead adds up both BTC entries, 2 + 5 = 7.
  st.assetPositions = {position_json(R"({"position":{"coin":"BTC","szi":"1","unrealizedPnl":"2"}})"),
                       position_json(R"({"position":{"coin":"BTC","szi":"3","unrealizedPnl":"5"}})"),
                       position_json(R"({"nothing":1})")};
  st.marginSummary.accountValue = "100";
  st.crossMarginSummary.accountValue = "50";
  st.crossMaintenanceMarginUsed = "5";
  const auto map = positions_from_clearinghouse_with_dex(st, std::nullopt);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("BTC").size, 3.0);
  const auto rows = asset_summary_from_state(st);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].value, 7.0);
  EXPECT_EQ(rows[2].label, "保证金风险率");
  // Maintenance margin over the cross account value, 5 / 50; the total account value 100 would
  // give 0.05.
  EXPECT_EQ(rows[2].value, 0.1);
}

hl_common::types::Fill spot_fill(const char* side, const char* sz, const char* start, std::uint64_t t,
                                 const char* px = "3") {
  hl_common::types::Fill f;
  f.coin = "@1";
  f.side = side;
  f.sz = sz;
  f.startPosition = start;
  f.px = px;
  f.time = t;
  f.tid = t;
  return f;
}

TEST(SmartMoneySpotBalances, LiveFillsAndAuthority) {
  quillmarch::smart_money::set_market_lookup({[](std::string_view c) -> std::optional<std::string> {
                                                if (c == "@1") return "HYPE/USDC";
                                                return std::nullopt;
                                              },
                                              {}});
  SmartMoneySnapshot s;
  apply_live_spot_fill_balances(s, {spot_fill("B", "2", "0", 10)});
  ASSERT_EQ(s.spot_assets.size(), 1u);
  // Buying 2 at price 3 from a balance of 0 gives total 2 and value 6. The authority keeps the
  // replaced balance 0, the fill time 10 and the new balance 2.
  EXPECT_EQ(s.spot_assets[0], (SpotAssetRow{"HYPE", 2, 2, 0, 6}));
  EXPECT_EQ(s.spot_balance_authority.at("HYPE"), (LiveSpotBalanceAuthority{{0}, 10, 2}));
  // An older fill is ignored; one whose result is a superseded balance only extends the list.
  apply_live_spot_fill_balances(s, {spot_fill("B", "1", "5", 5)});
  EXPECT_EQ(s.spot_assets[0].total, 2.0);
  // Selling 1 from 1 ends at 0, which is already listed as superseded, so the start balance 1 is
  // outdated as well and joins the list.
  apply_live_spot_fill_balances(s, {spot_fill("A", "1", "1", 9)});
  EXPECT_EQ(s.spot_balance_authority.at("HYPE").superseded, (std::vector<double>{0, 1}));
  // Selling everything removes the row and still records the authority.
  apply_live_spot_fill_balances(s, {spot_fill("A", "2", "2", 20)});
  EXPECT_TRUE(s.spot_assets.empty());
  EXPECT_EQ(s.spot_balance_authority.at("HYPE").balance, 0.0);

  // An account state still showing an old balance is overridden by the live row; one that
  // already shows the live balance is left alone.
  SmartMoneySnapshot live;
  apply_live_spot_fill_balances(live, {spot_fill("B", "2", "0", 10)});
  SmartMoneySnapshot fetched;
  // The lower-case name has to match HYPE, or the merge would leave two rows. Total 0 is a
  // superseded balance, so the live balance 2 replaces it.
  fetched.spot_assets = {SpotAssetRow{"hype", 0, 0, 0, 0}};
  EXPECT_TRUE(live_spot_authority_overrides_target(fetched, "HYPE", live.spot_balance_authority.at("HYPE")));
  merge_live_spot_balance_authority(fetched, live);
  ASSERT_EQ(fetched.spot_assets.size(), 1u);
  EXPECT_EQ(fetched.spot_assets[0].total, 2.0);
  EXPECT_FALSE(live_spot_authority_overrides_target(fetched, "HYPE", live.spot_balance_authority.at("HYPE")));
  // The lookup is not part of a snapshot; left in place, it would still answer for later tests in
  // the same process.
  quillmarch::smart_money::set_market_lookup({});
}

}  // namespace
