/*
 * Checks how price, size and side texts become a tick, levels and trades, with unusable entries
 * mixed among good ones. Books are built from price texts alone, since the tick depends on nothing
 * else.
 */
#include <gtest/gtest.h>

#include <quillmarch/dom_heatmap_data.hpp>

namespace {

// Each inner list becomes one side of the book, with a fixed size and order count for every level.
hl_wss_l2book::WsBook book(std::vector<std::vector<std::string>> sides) {
  hl_wss_l2book::WsBook b;
  for (auto& side : sides) {
    auto& out = b.levels.emplace_back();
    for (auto& px : side) out.push_back({px, "1", 1});
  }
  return b;
}

TEST(DomHeatmapTick, MostDecimalsAmongValidPrices) {
  using quillmarch::dom_heatmap_data::derive_tick_from_book;
  EXPECT_DOUBLE_EQ(*derive_tick_from_book(book({{"65000.5"}, {"65001"}})), 0.1);
  // Outer spaces and the trailing zero must not count as decimals.
  EXPECT_DOUBLE_EQ(*derive_tick_from_book(book({{" 0.001230 "}})), 0.00001);
  // The three bad prices carry more decimals than "100", so counting any of them would give a
  // smaller tick than 1.
  EXPECT_DOUBLE_EQ(*derive_tick_from_book(book({{"100", "abc.12345", "-1.123", "0.000"}, {}})), 1.0);
  EXPECT_EQ(derive_tick_from_book(book({{"x"}, {"0"}})), std::nullopt);
  EXPECT_EQ(derive_tick_from_book(book({})), std::nullopt);
}

}  // namespace

namespace {

TEST(DomHeatmapData, LevelsAndTradesWithUnusableNumbersAreSkippedOneByOne) {
  using namespace quillmarch::dom_heatmap_data;
  const std::vector<hl_wss_l2book::WsLevel> side{{" 100.5 ", "2", 1}, {"100.4", "0", 1}, {"nan", "1", 1},
                                                 {"100.3", "-1", 1},  {"x", "1", 1},     {"100.2", " 3 ", 1}};
  const auto kept = positive_levels(side);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (hl_depth_heatmap::PriceLevel{100.5, 2}));
  EXPECT_EQ(kept[1], (hl_depth_heatmap::PriceLevel{100.2, 3}));

  hl_wss_trades::Trade t;
  t.px = "101";
  t.sz = "0.5";
  t.side = "B";
  EXPECT_EQ(positive_trade(t, 7), (hl_depth_heatmap::TapeTrade{7, 101, 0.5, true}));
  // The side comparison is case-sensitive: a lower-case "b" still yields a trade, but not a buy.
  t.side = "b";
  EXPECT_FALSE(positive_trade(t, 7)->buy);
  t.sz = "0";
  EXPECT_EQ(positive_trade(t, 7), std::nullopt);
  // "inf" is above zero, so this case exercises the finiteness check and not the sign check.
  t.sz = "inf";
  EXPECT_EQ(positive_trade(t, 7), std::nullopt);
}

}  // namespace
