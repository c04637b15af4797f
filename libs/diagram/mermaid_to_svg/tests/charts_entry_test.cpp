// The chart kinds through the entry: dispatch, the chosen theme, checked colours and the same
// bytes on every call and thread.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using mermaid_to_svg::render_mermaid_to_svg;
using mermaid_to_svg::theme::MermaidTheme;

// The packet diagram must stay first: CallersThemeWinsOverTheFrontMatter starts at index 1 to
// leave it out.
const std::vector<std::string> kCharts = {
    "packet-beta\ntitle TCP\n0-15: \"Source Port\"\n16-31: \"Destination Port\"\n32-63: \"Sequence Number\"\n",
    "sankey-beta\nAgricultural waste,Bio-conversion,124.729\nBio-conversion,Liquid,0.597\n"
    "Bio-conversion,Losses,26.862\nBio-conversion,Solid,280.322\nCoal imports,Coal,11.606\n",
    "quadrantChart\ntitle Reach\nx-axis Low --> High\ny-axis Low --> High\nquadrant-1 Expand\nCampaign A: [0.3, 0.6]\n"
    "Campaign B: [0.45, 0.23]\n",
    "xychart-beta\ntitle \"Sales Revenue\"\nx-axis [jan, feb, mar, apr]\ny-axis \"Revenue (in $)\" 4000 --> 11000\n"
    "line [5000, 6000, 7500, 8200]\nline [4100, 9000, 10500, 8000]\n",
    "radar-beta\naxis A, B, C, D, E\ncurve a{1, 2, 3, 4, 5}\ncurve b{5, 4, 3, 2, 1}\n",
};

}  // namespace

TEST(MermaidCharts, EachKindDrawsThroughTheEntry) {
  for (const std::string& text : kCharts) mermaid_svg_testing::expect_draws_through_entry(text);
}

TEST(MermaidCharts, CallersThemeWinsOverTheFrontMatter) {
  // Packet diagrams draw in fixed colours; the other four use the theme's background.
  const std::string front = "---\nconfig:\n  theme: dark\n---\n";
  for (std::size_t i = 1; i < kCharts.size(); ++i) {
    // Without a theme from the caller the front matter's dark one applies, and its #1e1e1e must
    // show. The second call passes forest with the same text: #f4f4f4 must then appear and the
    // dark colour must be gone, so the two themes are not blended.
    const auto own = render_mermaid_to_svg(front + kCharts[i]);
    ASSERT_TRUE(own);
    EXPECT_NE(own->find("#1e1e1e"), std::string::npos) << kCharts[i];
    const auto given = render_mermaid_to_svg(front + kCharts[i], MermaidTheme::forest());
    ASSERT_TRUE(given);
    EXPECT_EQ(given->find("#1e1e1e"), std::string::npos) << kCharts[i];
    EXPECT_NE(given->find("#f4f4f4"), std::string::npos) << kCharts[i];
  }
}

TEST(MermaidCharts, ThemeVariablesCarryOnlyColours) {
  // One value would end a style block and the other an attribute if they were written as they
  // stand. In the second, the C++ escapes leave red\" in the front matter, which YAML's double
  // quotes read as red followed by a quote.
  const std::string front =
      "---\nconfig:\n  themeVariables:\n    background: \";}</style><script>x</script>\"\n"
      "    primaryTextColor: \"red\\\"/><g onload='x'\"\n---\n";
  for (const std::string& text : kCharts) mermaid_svg_testing::expect_theme_variables_carry_only_colours(front + text);
}

TEST(MermaidCharts, LabelsStayInsideTheirElements) {
  const std::string& odd = mermaid_svg_testing::kOddLabel;
  // Puts the odd label in each kind's text positions: titles, axis names, categories, points,
  // nodes and curves. In the sankey row the target gets an x in front so that it differs from the
  // source and the link does not lead back to its own node.
  const std::vector<std::string> texts = {
      "packet-beta\ntitle " + odd + "\n0-7: " + odd,
      "sankey-beta\n" + odd + ",x" + odd + ",1",
      "quadrantChart\ntitle " + odd + "\nx-axis " + odd + " --> r\nquadrant-2 " + odd + "\n" + odd + ": [0.5, 0.5]",
      "xychart-beta\ntitle " + odd + "\nx-axis t" + odd + " [" + odd + "]\ny-axis " + odd + "\nline [1]",
      "radar-beta\naxis " + odd + "\ncurve " + odd + "{1}",
  };
  for (const std::string& text : texts) mermaid_svg_testing::expect_labels_contained(text);
}

TEST(MermaidCharts, SameBytesOnEveryThread) {
  std::vector<std::string> first;
  // Rendered one after another on the test's own thread; each list from the threads is then
  // compared with this one, position by position.
  for (const std::string& text : kCharts) first.push_back(*render_mermaid_to_svg(text));
  for (const auto& out : mermaid_svg_testing::render_on_threads(kCharts)) EXPECT_EQ(out, first);
}
