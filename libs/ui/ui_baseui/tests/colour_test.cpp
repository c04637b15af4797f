/*
 * Checks the conversions between Hsla and QColor: out-of-range input is clamped, and colours
 * survive a round trip.
 */
#include <QColor>

#include <gtest/gtest.h>

#include <ui_baseui/colour.hpp>

namespace ui_baseui {
namespace {

using ui_geometry::Hsla;

TEST(HslaColour, ToQColorClampsEachComponent) {
  struct Case {
    Hsla in;
    QColor want;
  };
  // In the second row, saturation 1.5 and lightness 2 both become 1, while hue -0.2 and alpha -1
  // become 0.
  const Case cases[] = {
      {{0.5f, 0.5f, 0.5f, 1}, QColor::fromHslF(0.5f, 0.5f, 0.5f, 1)},
      {{-0.2f, 1.5f, 2, -1}, QColor::fromHslF(0, 1, 1, 0)},
      {{1.2f, -3, 0.25f, 7}, QColor::fromHslF(1, 0, 0.25f, 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(to_qcolor(c.in).rgba(), c.want.rgba()) << c.in.h << " " << c.in.s;
}

TEST(HslaColour, RoundTripKeepsTheColourAndGreysGetHueZero) {
  // The samples include partial and zero alpha, so the round trip covers transparency too.
  for (const QColor& q : {QColor(0x50, 0xD2, 0xC1), QColor(12, 200, 90, 77), QColor(255, 255, 255), QColor(0, 0, 0, 0)})
    EXPECT_EQ(to_qcolor(hsla_of(q)).rgba(), q.rgba()) << q.name(QColor::HexArgb).toStdString();
  const Hsla grey = hsla_of(QColor(128, 128, 128));
  EXPECT_EQ(grey.h, 0.0f) << "Qt reports no hue (-1) for greys";
  EXPECT_EQ(grey.s, 0.0f);
}

}  // namespace
}  // namespace ui_baseui
