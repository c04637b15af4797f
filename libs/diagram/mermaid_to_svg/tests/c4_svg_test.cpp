// C4 diagrams: the picture's frame, element outlines and texts, relations and the entry.
#include <string>
#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <mermaid_to_svg/c4_diagram.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using mermaid_to_svg::c4_diagram::render_c4_diagram_to_svg;
using mermaid_to_svg::theme::MermaidTheme;

// The light theme is fixed here because the tests compare whole tags with their colours written
// out.
std::string c4_svg(std::string_view text) {
  return mermaid_svg_testing::checked_svg(render_c4_diagram_to_svg(text, MermaidTheme::light()));
}

using mermaid_svg_testing::count;
using mermaid_svg_testing::has;

}  // namespace

TEST(MermaidC4Svg, OnePersonFrameAndTexts) {
  // The label carries an apostrophe and angle brackets to show that the brackets are escaped in
  // text while the apostrophe stays as it is. The description makes the box 140 high instead of
  // the bare person's 104. The view is 100 + 216 + 100 = 416 wide and runs from y -10 to 300,
  // which is 50 below the box's bottom edge at 110 + 140 = 250.
  const std::string svg = c4_svg("C4Context\nPerson(p, \"Bob's <shop>\", \"Buys\")\n");
  EXPECT_TRUE(svg.starts_with(
      R"(<svg id="my-svg" width="100%" xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
      R"(style="max-width: 416px; background-color: white;" viewBox="0 -10 416 310" )"
      R"(role="graphics-document document" aria-roledescription="c4"><style>#my-svg{font-family:"trebuchet )"
      R"(ms",verdana,arial,sans-serif;font-size:16px;fill:#333;})"))
      << svg;
  EXPECT_TRUE(has(
      svg,
      R"(<g class="person-man"><rect x="100" y="110" fill="#08427B" stroke="#073B6F" width="216" height="140" rx="2.5" ry="2.5" stroke-width="0.5"/>)"));
  // The kind's text is 10 characters at 7.2 each, so 72 long; starting at 172 centres it on x 208,
  // the middle of the box (100 + 216 / 2). The 48 wide icon is centred the same way from x 184.
  EXPECT_TRUE(has(svg, R"(textLength="72" x="172" y="130">&lt;&lt;person&gt;&gt;</text>)"));
  EXPECT_TRUE(has(svg, R"(<image width="48" height="48" x="184" y="140" xlink:href="data:image/png;base64,)"));
  EXPECT_TRUE(has(
      svg,
      R"(<text x="208" y="196" dominant-baseline="middle" fill="#FFFFFF" style="text-anchor: middle; font-size: 16px; font-weight: bold; font-family: 'Open Sans', sans-serif;"><tspan dy="0" alignment-baseline="mathematical">Bob's &lt;shop&gt;</tspan></text>)"));
  EXPECT_TRUE(has(svg, R"(<text x="208" y="234" )"));  // description: 196 + 18 + 20
  EXPECT_EQ(count(svg, "<defs>"), 7u);
  EXPECT_FALSE(has(svg, "<line"));
}

TEST(MermaidC4Svg, TitleRaisesTheFrame) {
  const std::string svg = c4_svg("C4Context\ntitle Shop & co\nPerson(p, P)\n");
  // A title moves the top of the view up by 60, from -10 to -70, and the height grows by the same
  // amount, so the elements keep their coordinates: the bottom stays at 110 + 104 + 50 = 264, and
  // 264 + 70 = 334.
  EXPECT_TRUE(has(svg, R"(viewBox="0 -70 416 334")")) << svg;
  // Matching the end of the document also pins the title as the last thing written.
  EXPECT_TRUE(svg.ends_with(R"(<text x="-42" y="20">Shop &amp; co</text></svg>)"));
}

TEST(MermaidC4Svg, OutlinesByKind) {
  const std::string svg = c4_svg("C4Container\nSystemDb_Ext(db, D)\nContainerQueue(q, Q)\n");
  // The database outline is a cylinder built from half widths: two curves of 108 make the 216 wide
  // top, the sides run down 60, and two more curves come back along the bottom.
  EXPECT_TRUE(has(
      svg,
      R"(<path fill="#999999" stroke-width="0.5" stroke="#8A8A8A" d="M100,110c0,-10 108,-10 108,-10c0,0 108,0 108,10l0,60c0,10 -108,10 -108,10c0,0 -108,0 -108,-10l0,-60"/>)"))
      << svg;
  EXPECT_TRUE(has(svg, R"(textLength="158.4")"));  // "<<external_system_db>>": 22 bytes
  // The queue lies in the second slot, at 100 + 216 + 100 = 416, and its ends bulge by 5 over half
  // heights of 30. It needs a second, unfilled path for the inner curve of its right end, which
  // starts at 416 + 216 = 632.
  EXPECT_TRUE(has(
      svg,
      R"(<path fill="#438DD5" stroke-width="0.5" stroke="#3C7FC0" d="M416,110l216,0c5,0 5,30 5,30c0,0 0,30 -5,30l-216,0c-5,0 -5,-30 -5,-30c0,0 0,-30 5,-30"/>)"));
  EXPECT_TRUE(has(
      svg, R"(<path fill="none" stroke-width="0.5" stroke="#3C7FC0" d="M632,110c-5,0 -5,30 -5,30c0,30 5,30 5,30"/>)"));
}

TEST(MermaidC4Svg, RelationsNumberedAndCurved) {
  const std::string svg =
      c4_svg("C4Dynamic\nSystem(a, A)\nSystem(b, B)\nRel(a, nobody, skipped)\nRel(a, b, \"Calls\", \"HTTP\")\n");
  EXPECT_FALSE(has(svg, "<line")) << svg;  // the first relation is skipped; the second is a curve
  // a: (100,110) 216 × 60; b: (416,110). Each end aims at the other box's centre, but the
  // side is chosen against the box's corner, so both ends leave below the middle.
  using mermaid_to_svg::svg_text::plain;
  // Start: from a's corner (100,110) to b's centre (524,140) is 424 across and 30 down, so the
  // line leaves at 140 + 216 * (30 / 424) / 2, about 147.64. End: from b's corner (416,110) to a's
  // centre (208,140) is 208 across and 30 down, giving about 155.58.
  const double sy = 140 + 216 * (30.0 / 424) / 2, ey = 140 + 216 * (30.0 / 208) / 2;
  // The control point lies a quarter of the way across the gap, 316 + 100 / 4 = 341, and halfway
  // between the two ends in height.
  EXPECT_TRUE(has(svg, "<path fill=\"none\" stroke-width=\"1\" stroke=\"#444444\" d=\"M316," + plain(sy) + " Q341," +
                           plain(sy + (ey - sy) / 2) + " 416," + plain(ey) + "\" marker-end=\"url(#arrowhead)\"/>"))
      << svg;
  const std::string ly = plain(sy + (ey - sy) / 2);
  // The label sits at the middle of the gap, x 366. It reads 2 because the skipped relation still
  // uses up number 1.
  EXPECT_TRUE(has(
      svg,
      "<text x=\"366\" y=\"" + ly +
          R"(" dominant-baseline="middle" fill="#444444" style="text-anchor: middle; font-size: 12px; font-weight: normal; font-family: 'Open Sans', sans-serif;"><tspan dy="0" alignment-baseline="mathematical">2: Calls</tspan></text>)"));
  // The technology goes in brackets and italics, 17 below the label.
  EXPECT_TRUE(has(
      svg,
      "<text x=\"366\" y=\"" + plain(sy + (ey - sy) / 2 + 17) +
          R"(" dominant-baseline="middle" fill="#444444" style="text-anchor: middle; font-size: 12px; font-weight: normal; font-style: italic; font-family: 'Open Sans', sans-serif;"><tspan dy="0" alignment-baseline="mathematical">[HTTP]</tspan></text>)"));
  // The boxes stand where they did before, so sy and ey still hold. Here the relation is the first
  // in the list, and that one is drawn as a straight line rather than a curve.
  const std::string first = c4_svg("C4Context\nSystem(a, A)\nSystem(b, B)\nBiRel(a, b)\n");
  EXPECT_TRUE(
      has(first, "<line x1=\"316\" y1=\"" + plain(sy) + "\" x2=\"416\" y2=\"" + plain(ey) +
                     R"~(" stroke-width="1" stroke="#444444" marker-end="url(#arrowhead)" style="fill: none;"/>)~"))
      << first;
  EXPECT_TRUE(has(first, R"(alignment-baseline="mathematical"></tspan></text></g>)"));  // empty label still written
}

TEST(MermaidC4Svg, BoundaryBoxes) {
  const std::string svg = c4_svg(
      "C4Container\nPerson(p, P)\nSystem_Boundary(b, \"Shop\", \"software\") {\nContainer(c, C)\n}\n"
      "Boundary(empty, E)\n");
  // The box spans x 100 to 416 and y 274 to 514, which leaves 50 beyond the container on the right
  // and at the bottom. Its label is centred at 100 + 316 / 2 = 258.
  EXPECT_TRUE(has(
      svg,
      R"(<g><rect x="100" y="274" fill="none" stroke="#444444" width="316" height="240" rx="2.5" ry="2.5" stroke-width="1" stroke-dasharray="7.0,7.0"/>)"))
      << svg;
  EXPECT_TRUE(has(
      svg,
      R"(<text x="258" y="289" dominant-baseline="middle" fill="black" style="text-anchor: middle; font-size: 16px; font-weight: bold; font-family: 'Open Sans', sans-serif;">Shop</text>)"));
  EXPECT_TRUE(has(
      svg,
      R"(y="308" dominant-baseline="middle" fill="black" style="text-anchor: middle; font-size: 14px; font-weight: normal; font-family: 'Open Sans', sans-serif;">[software]</text></g>)"));
  // An element's group opens with a class attribute, so this pattern counts boundary boxes alone.
  // The global boundary gets no box either.
  EXPECT_EQ(count(svg, "<g><rect"), 1u);  // the empty boundary is not drawn
}

TEST(MermaidC4Svg, EntryDispatchesAllFiveKindsAndThemes) {
  for (const char* kind : {"C4Context", "C4Container", "C4Component", "C4Dynamic", "C4Deployment"}) {
    // With std::nullopt the caller names no theme.
    auto svg = mermaid_to_svg::render_mermaid_to_svg(std::string(kind) + "\nSystem(s, S)\n", std::nullopt);
    ASSERT_TRUE(svg) << kind << ": " << svg.error().to_string();
    EXPECT_TRUE(has(*svg, R"(aria-roledescription="c4")"));
  }
  MermaidTheme dark = MermaidTheme::dark();
  dark.line_color = "javascript:x";  // not a colour: never written
  auto svg = mermaid_to_svg::render_mermaid_to_svg("C4Context\nSystem(s, S)\n", dark);
  ASSERT_TRUE(svg);
  EXPECT_FALSE(has(*svg, "javascript"));
  // The expected background goes through safe_theme as well, so the check follows the dark palette
  // if its colours change.
  EXPECT_TRUE(has(*svg, "background-color: " + mermaid_to_svg::theme::safe_theme(dark).background + ";"));
  auto bad = mermaid_to_svg::render_mermaid_to_svg("C4Contexts\n", std::nullopt);
  ASSERT_FALSE(bad);  // an extra letter is no C4 keyword: the flowchart parser refuses it
}

TEST(MermaidC4Svg, PersonIconsAre48PixelPngs) {
  const std::string svg = c4_svg("C4Context\nPerson(a, A)\nPerson_Ext(b, B)\n");
  const std::string prefix = "xlink:href=\"data:image/png;base64,";
  std::vector<std::string> icons;
  // Collects the base64 text between each prefix and its closing quote; searching on from at + 1
  // keeps the loop moving past the match just found.
  for (std::size_t at = svg.find(prefix); at != std::string::npos; at = svg.find(prefix, at + 1)) {
    const std::size_t from = at + prefix.size();
    icons.push_back(svg.substr(from, svg.find('"', from) - from));
  }
  ASSERT_EQ(icons.size(), 2u);
  // Inner and external persons carry different icons.
  EXPECT_NE(icons[0], icons[1]);
  for (const std::string& icon : icons) {
    // The limit is on base64 characters; 1024 of them hold 768 bytes of PNG.
    EXPECT_LT(icon.size(), 1024u);
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(icon)), "PNG"));
    EXPECT_EQ(image.width(), 48);
    EXPECT_EQ(image.height(), 48);
  }
}
