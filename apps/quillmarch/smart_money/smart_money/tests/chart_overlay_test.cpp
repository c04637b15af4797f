#include <gtest/gtest.h>

#include <quillmarch/smart_money/chart_overlay.hpp>

namespace sm = quillmarch::smart_money;
namespace ko = quillmarch::kline_overlay;

TEST(SmartMoneyChartOverlay, FillsTheChartsRecords) {
  sm::data::RoundTrip r;
  r.coin = "BTC";
  r.opened_at_ms = 1000;
  r.closed_at_ms = 2000;
  r.size = 3;
  r.entry_px = 100;
  r.exit_px = 110;
  r.pnl = 30;
  r.fees = 1;
  r.order_ids = {7, 8};
  r.partial = true;
  r.is_long = true;
  sm::data::SmartOrder o;
  o.time = 1500;
  o.coin = "BTC";
  o.oid = 7;
  o.side = "B";
  o.action = "Open Long";
  o.direction = "开多";
  o.px = 100;
  o.sz = 3;
  o.start_position = 0;
  o.end_position = 3;
  const sm::SmartMoneyRoundFocus focus{1000, 2000, "0xabc", "whale", "BTC", {7, 8}};
  using Orders = std::vector<sm::data::SmartOrder>;
  const sm::SmartMoneyChartOverlay overlay{"0xabc",
                                           "whale",
                                           std::make_shared<const std::vector<sm::data::RoundTrip>>(1, r),
                                           {{"BTC", std::make_shared<const Orders>(1, o)}, {"ETH", nullptr}},
                                           focus};

  ko::Overlay expected;
  expected.wallet = "0xabc";
  expected.note = "whale";
  expected.rounds = {{"BTC", 1000, 2000, 100, 110, 30, {7, 8}, false, true, false, true}};
  expected.orders_by_coin = {{"BTC", {{1500, "BTC", 7, "B", "开多", 100, 3, 0}}}, {"ETH", {}}};
  expected.focus = ko::RoundFocus{1000, 2000, "0xabc", "whale", "BTC", {7, 8}};
  EXPECT_EQ(sm::chart_overlay(overlay), expected);
  EXPECT_EQ(sm::chart_focus(sm::SmartMoneyOrderFocus{"0xabc", "whale", "BTC", 1500, 7}),
            (ko::OrderFocus{"0xabc", "whale", "BTC", 1500, 7}));
  EXPECT_TRUE(sm::chart_overlay(sm::SmartMoneyChartOverlay{}).rounds.empty());
}
