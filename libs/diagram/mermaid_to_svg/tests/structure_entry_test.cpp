// Class, entity-relationship and requirement diagrams through the entry: dispatch, the chosen
// theme, checked colours and the same bytes on every call and thread.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using mermaid_to_svg::render_mermaid_to_svg;
using mermaid_to_svg::theme::MermaidTheme;

// One source for each diagram kind, with the kind's keyword on the first line so that front matter
// can be put directly before it. The tests below run over the whole list, so a kind added here is
// covered by each of them.
const std::vector<std::string> kStructures = {
    "classDiagram\nclass Animal {\n<<interface>>\n+String name\n+getName() String\n}\nAnimal <|-- Duck\n"
    "Duck \"1\" --> \"*\" Egg : lays\nDuck *-- Wing\nDuck ..> Pond\n",
    "erDiagram\nCUSTOMER ||--o{ ORDER : places\nORDER ||--|{ LINE-ITEM : contains\nCUSTOMER }|..|{ ADDRESS : uses\n"
    "CUSTOMER {\nstring name\nint age PK\n}\n",
    "requirementDiagram\nrequirement test_req {\nid: 1\ntext: the test text.\nrisk: high\nverifymethod: test\n}\n"
    "element test_entity {\ntype: simulation\n}\ntest_entity - satisfies -> test_req\ntest_req - contains -> sub\n",
};

}  // namespace

TEST(MermaidStructures, EachKindDrawsThroughTheEntry) {
  for (const std::string& text : kStructures) mermaid_svg_testing::expect_draws_through_entry(text);
}

TEST(MermaidStructures, CallersThemeWinsOverTheFrontMatter) {
  const std::string front = "---\nconfig:\n  theme: dark\n---\n";
  for (const std::string& text : kStructures) {
    // With no theme argument the front matter decides, which the dark node fill proves. The second
    // call differs only in its argument, so a changed colour can come only from that.
    const auto own = render_mermaid_to_svg(front + text);
    ASSERT_TRUE(own);
    EXPECT_NE(own->find("#2d2d2d"), std::string::npos) << *own;  // the dark node fill
    const auto given = render_mermaid_to_svg(front + text, MermaidTheme::forest());
    ASSERT_TRUE(given);
    EXPECT_EQ(given->find("#2d2d2d"), std::string::npos) << *given;
    EXPECT_NE(given->find("#cde498"), std::string::npos) << *given;
  }
}

TEST(MermaidStructures, ThemeVariablesCarryOnlyColours) {
  // The first value tries to leave a style element, the second a quoted attribute.
  const std::string front =
      "---\nconfig:\n  themeVariables:\n    primaryColor: \";}</style><script>x</script>\"\n"
      "    lineColor: \"red\\\"/><g onload='x'\"\n---\n";
  for (const std::string& text : kStructures) {
    mermaid_svg_testing::expect_theme_variables_carry_only_colours(front + text);
  }
}

TEST(MermaidStructures, SameBytesOnEveryThread) {
  std::vector<std::string> first;
  // The results from this thread are the reference, kept in the order of kStructures. Each
  // thread's list is compared with it as a whole, so order and bytes must both match.
  for (const std::string& text : kStructures) first.push_back(*render_mermaid_to_svg(text));
  for (const auto& out : mermaid_svg_testing::render_on_threads(kStructures)) EXPECT_EQ(out, first);
}
