#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include <QPainter>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_baseui/drop_shadow.hpp>

namespace ui_baseui {
namespace {

// The quick way (three box blurs on a small box, its middle stretched) stands in for the plain
// Gaussian blur of the whole box: within 2 of 255 anywhere, for boxes large and smaller than
// the blur, at whole and fractional device pixel ratios.
TEST(DropShadow, BoxBlursFollowTheGaussian) {
  qt_testing::app();
  EXPECT_EQ(shadow_reach(kLargeShadow), QMargins(12, 2, 12, 22));
  for (const auto& [box, dpr] :
       {std::tuple{QSize(620, 258), 1.0}, std::tuple{QSize(620, 258), 1.5}, std::tuple{QSize(333, 201), 1.25},
        std::tuple{QSize(300, 200), 2.0}, std::tuple{QSize(40, 30), 2.0}, std::tuple{QSize(12, 9), 1.0},
        std::tuple{QSize(90, 60), 1.5}}) {
    const QImage fast = drop_shadow_image(box, 8, kLargeShadow, dpr);
    const QImage exact = drop_shadow_image(box, 8, kLargeShadow, dpr, true);
    ASSERT_EQ(fast.size(), exact.size());
    const QSize grown = box.grownBy(shadow_reach(kLargeShadow));
    EXPECT_EQ(fast.size(), QSize(static_cast<int>(std::ceil(grown.width() * dpr)),
                                 static_cast<int>(std::ceil(grown.height() * dpr))));
    int worst = 0;
    int darkest = 0;
    for (int y = 0; y < fast.height(); ++y)
      for (int x = 0; x < fast.width(); ++x) {
        worst = std::max(worst, std::abs(qAlpha(fast.pixel(x, y)) - qAlpha(exact.pixel(x, y))));
        darkest = std::max(darkest, qAlpha(exact.pixel(x, y)));
      }
    EXPECT_LE(worst, 2) << box.width() << "x" << box.height() << " at " << dpr;
    EXPECT_LE(darkest, 49) << "two layers of 10 %";
  }
}

}  // namespace
}  // namespace ui_baseui
