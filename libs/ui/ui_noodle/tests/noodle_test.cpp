#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <gtest/gtest.h>

#include <ui_noodle/paint.hpp>
#include <ui_noodle/strategy.hpp>

namespace ui_noodle {
namespace {

using strategy::Side;

TEST(Route, Table) {
  struct Case {
    Side s1, s2;
    Point a, b;
    float min_handle, factor;
    Curve want;
  };
  const Case cases[] = {
      // equal ends, automatic: both handles along +x with the minimum length
      {Side::Auto, Side::Auto, {10, 10}, {10, 10}, 80, 0.5f, {{10, 10}, {90, 10}, {90, 10}, {10, 10}}},
      // vertical drag: start handle towards the end, end handle towards the start
      {Side::Auto, Side::Auto, {0, 0}, {0, 300}, 80, 0.5f, {{0, 0}, {0, 150}, {0, 150}, {0, 300}}},
      {Side::Auto, Side::Auto, {0, 0}, {100, 0}, 80, 0.5f, {{0, 0}, {80, 0}, {20, 0}, {100, 0}}},
      {Side::Auto, Side::Auto, {0, 0}, {400, 10}, 80, 0.5f, {{0, 0}, {200, 0}, {200, 10}, {400, 10}}},
      {Side::Auto, Side::Auto, {0, 0}, {-400, -10}, 80, 0.5f, {{0, 0}, {-200, 0}, {-200, -10}, {-400, -10}}},
      // sidebar drag: leaves right, arrives from the top
      {Side::Right, Side::Top, {0, 0}, {300, 200}, 60, 0.5f, {{0, 0}, {150, 0}, {300, 100}, {300, 200}}},
      {Side::Right, static_cast<Side>(9), {0, 0}, {300, 20}, 60, 0.5f, {{0, 0}, {150, 0}, {300, 80}, {300, 20}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strategy::route(c.s1, c.s2, c.a, c.b, c.min_handle, c.factor), c.want) << c.b.x << "," << c.b.y;
}

TEST(Paint, ClassicStyleStrokesThreeLayersCoreLast) {
  auto s = paint::GlowStyle::classic();
  ASSERT_EQ(s.count, 3u);
  EXPECT_EQ(s.layers[2], (paint::GlowLayer{1.2f, 0.9f}));
  QImage img(200, 100, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    paint::paint_noodle(p, strategy::route(Side::Auto, Side::Auto, {10, 50}, {190, 50}, 80, 0.5f), QColor(255, 0, 0),
                        s);
  }
  // On the line the bright core dominates; far off it nothing is painted.
  EXPECT_GT(std::max(qAlpha(img.pixel(100, 49)), qAlpha(img.pixel(100, 50))), 120);
  EXPECT_EQ(qAlpha(img.pixel(100, 10)), 0);
  QImage empty(50, 50, QImage::Format_ARGB32_Premultiplied);
  empty.fill(Qt::transparent);
  {
    QPainter p(&empty);
    paint::paint_noodle(p, Curve{{0, 0}, {10, 10}, {20, 20}, {40, 40}}, QColor(255, 0, 0), paint::GlowStyle{});
  }
  EXPECT_EQ(qAlpha(empty.pixel(20, 20)), 0);
}

}  // namespace
}  // namespace ui_noodle
