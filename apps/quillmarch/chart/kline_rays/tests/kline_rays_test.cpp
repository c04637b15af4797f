/*
 * Compares whole ray lists from build_rays, so label text, kind, order and the exact double price
 * must all match at once.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_rays.hpp>

namespace {

using namespace quillmarch::kline_rays;

TEST(KlineRays, LabelsAndOrder) {
  const RayPosition pos{"0.25", std::string("  1234.5 "), std::string("1000"), true};
  const std::vector<RayOrder> orders = {{"1300", " 0.5 ", false}, {"1200.04", "1", true}};
  // At one decimal 1200.04 is labelled 1200.0, yet the expected price stays 1200.04.
  const std::vector<Ray> want = {
      {"SELL 0.5 @ 1300.0", 1300, RayKind::SellOrder},
      {"BUY 1 @ 1200.0", 1200.04, RayKind::BuyOrder},
      {"LONG 0.25 @ 1234.5", 1234.5, RayKind::LongEntry},
      {"LIQ 1000.0", 1000, RayKind::Liquidation},
  };
  EXPECT_EQ(build_rays(pos, orders, false, 1), want);
  const std::vector<Ray> hidden = {
      {"SELL @ 1300.0", 1300, RayKind::SellOrder},
      {"BUY @ 1200.0", 1200.04, RayKind::BuyOrder},
      {"LONG @ 1234.5", 1234.5, RayKind::LongEntry},
      {"LIQ 1000.0", 1000, RayKind::Liquidation},
  };
  EXPECT_EQ(build_rays(pos, orders, true, 1), hidden);
  EXPECT_TRUE(build_rays(std::nullopt, {}, false, 2).empty());
}

TEST(KlineRays, UnusablePricesMakeNoRay) {
  // 1e400 exceeds the range of a double, so it must be dropped whether parsing fails or yields
  // infinity; " " is empty once trimmed.
  for (const char* bad : {"0", "abc", "-5", "", "inf", "nan", "1e400", " "}) {
    SCOPED_TRACE(bad);
    const RayPosition pos{"3", std::string(bad), std::string("12.5"), false};
    const std::vector<RayOrder> orders = {{bad, "1", true}};
    // The bad text is both entry and order price, which leaves the liquidation ray alone, padded
    // from 12.5 to "12.50".
    EXPECT_EQ(build_rays(pos, orders, false, 2), (std::vector<Ray>{{"LIQ 12.50", 12.5, RayKind::Liquidation}}));
  }
  const RayPosition shorted{"3", std::string("7"), std::nullopt, false};
  EXPECT_EQ(build_rays(shorted, {}, false, 0), (std::vector<Ray>{{"SHORT 3 @ 7", 7, RayKind::ShortEntry}}));
}

}  // namespace
