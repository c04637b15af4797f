/*
 * Checks the text repair applied to SVGs, which rewrites "none" values and display-p3 colours in
 * place and leaves the rest of the text alone. The first test compares whole inputs and outputs;
 * the second covers the helpers that parse one colour component and find the property a value
 * belongs to.
 */
#include <string>

#include <gtest/gtest.h>

#include <cdn_symbol_icons/svg_repair.hpp>

namespace {

namespace src = cdn_symbol_icons::source;

TEST(SvgRepair, RewritesOnlyTheValuesTheRasteriserRejects) {
  const struct {
    // Only values of certain properties change, so NONE in a title or an id stays, as does a
    // colour under "background". Channels are converted and clamped: 0.2 0.6 0.4 becomes 0, 156,
    // 97, or #009C61. Alpha is clamped to 0..1 too: 2 counts as opaque and gives hex, while -1
    // gives rgba with 0.0000. Too few components, or a fourth without a slash, leave the text
    // untouched.
    std::string in, out;
  } cases[] = {
      {R"~(<path fill="NONE"/>)~", R"~(<path fill="none"/>)~"},
      {R"~(<g style="stroke : None">)~", R"~(<g style="stroke : none">)~"},
      {R"~(<title>NONE</title><g id="NONE">)~", R"~(<title>NONE</title><g id="NONE">)~"},
      {R"~(<g transform="none">)~", R"~(<g transform="matrix(1 0 0 1 0 0)">)~"},
      {R"~(<style>g { transform : NONE }</style>)~", R"~(<style>g { transform : matrix(1 0 0 1 0 0) }</style>)~"},
      {R"~(<path fill="color(display-p3 1 0 0)"/>)~", R"~(<path fill="#FF0000"/>)~"},
      {R"~(<path fill="color(display-p3 0.2 0.6 0.4)"/>)~", R"~(<path fill="#009C61"/>)~"},
      {R"~(<path fill="color(display-p3 0.2 0.6 0.4 / 50%)"/>)~", R"~(<path fill="rgba(0, 156, 97, 0.5000)"/>)~"},
      {R"~(<path fill="Color(Display-P3 0.2 0.6 0.4/0.5)"/>)~", R"~(<path fill="rgba(0, 156, 97, 0.5000)"/>)~"},
      {R"~(<stop stop-color="color(display-p3 1 0 0 / 2)"/>)~", R"~(<stop stop-color="#FF0000"/>)~"},
      {R"~(<stop stop-color="color(display-p3 1 0 0 / -1)"/>)~", R"~(<stop stop-color="rgba(255, 0, 0, 0.0000)"/>)~"},
      {R"~(<path fill="color(display-p3 1 0 0 1)"/>)~", R"~(<path fill="color(display-p3 1 0 0 1)"/>)~"},
      {R"~(<path fill="color(display-p3 1 0)"/>)~", R"~(<path fill="color(display-p3 1 0)"/>)~"},
      {R"~(<g style="background: color(display-p3 1 0 0)">)~", R"~(<g style="background: color(display-p3 1 0 0)">)~"},
      // No ")" after the first occurrence: the pass ends and the later one stays too.
      {R"~(<a fill="color(display-p3 1 0 0"/><b fill="color(display-p3 1 0 0)"/>)~",
       R"~(<a fill="color(display-p3 1 0 0"/><b fill="color(display-p3 1 0 0)"/>)~"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(src::normalize_invalid_svg_values(c.in), c.out) << c.in;
}

TEST(SvgRepair, ComponentsAndPropertyNames) {
  // A percentage is divided by 100, "none" counts as zero, and text that is not a number gives
  // nullopt.
  EXPECT_EQ(src::parse_css_component("50%"), 0.5);
  EXPECT_EQ(src::parse_css_component("none"), 0.0);
  EXPECT_EQ(src::parse_css_component("0.25"), 0.25);
  EXPECT_EQ(src::parse_css_component("x%"), std::nullopt);
  EXPECT_EQ(src::parse_css_component("abc"), std::nullopt);
  // "color(display-p3 50% none 100%)" reads as 0.5, 0 and 1: blue stays the brightest channel.
  const auto out = src::normalize_invalid_svg_values(R"~(<stop stop-color="color(display-p3 50% none 100%)"/>)~");
  // Only the disappearance of the function is checked, which shows that percentages and "none" are
  // accepted as channels.
  EXPECT_EQ(out.find("color("), std::string::npos) << out;
  const std::string attr = R"(<use xlink:href = "x"/>)";
  // The position is that of the first character after the quote. The search goes back over the
  // quote, the spaces and "=", and the name stops at the colon, which drops "xlink".
  EXPECT_EQ(src::property_name_before_value(attr, attr.find('"') + 1), "href");
  // Offset 5 is the "r" of "red"; without a quote, the colon separates name and value.
  EXPECT_EQ(src::property_name_before_value("fill:red", 5), "fill");
  EXPECT_EQ(src::property_name_before_value("none", 0), std::nullopt);
  EXPECT_EQ(src::property_name_before_value(R"(x"none)", 2), std::nullopt);  // a quote without "="
}

}  // namespace
