#include <gtest/gtest.h>

#include <quillmarch/dom_heatmap_data.hpp>

namespace {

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
  EXPECT_DOUBLE_EQ(*derive_tick_from_book(book({{" 0.001230 "}})), 0.00001);
  EXPECT_DOUBLE_EQ(*derive_tick_from_book(book({{"100", "abc.12345", "-1.123", "0.000"}, {}})), 1.0);
  EXPECT_EQ(derive_tick_from_book(book({{"x"}, {"0"}})), std::nullopt);
  EXPECT_EQ(derive_tick_from_book(book({})), std::nullopt);
}

}  // namespace
