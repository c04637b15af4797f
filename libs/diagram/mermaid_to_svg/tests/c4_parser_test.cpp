// C4 diagrams: the header, macro arguments, the element, relation and boundary macros.
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/c4_diagram.hpp>
#include <mermaid_to_svg/limits.hpp>

namespace {

using namespace mermaid_to_svg::c4_diagram;

// A failed parse is recorded with its message, yet the helper still returns a default diagram, so
// the caller runs on to its own checks instead of dereferencing an error.
C4Diagram parsed(std::string_view text) {
  auto d = parse_c4_diagram(text);
  EXPECT_TRUE(d) << (d ? "" : d.error().to_string());
  return d ? *d : C4Diagram{};
}

}  // namespace

TEST(MermaidC4Parser, Header) {
  const struct {
    const char* text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"\n%% only a comment\n  \n", "Parse error at line 1: Expected C4 diagram type declaration"},
      {"", "Parse error at line 1: Expected C4 diagram type declaration"},
      {"%% c\n\nC4Contexts\n", "Parse error at line 3: Expected C4 diagram type, got 'C4Contexts'"},
      {"c4context", "Parse error at line 1: Expected C4 diagram type, got 'c4context'"},
      {"C4Dynamic extra words", nullptr},
      {"  C4Deployment\n%% after\n", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_c4_diagram(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().to_string(), c.error);
    } else {
      ASSERT_TRUE(r) << c.text;
    }
  }
  EXPECT_EQ(parsed("C4Dynamic x").diagram_type, "C4Dynamic");
  // A header alone already yields the implicit global boundary, the one with an empty parent. It
  // takes index 0, so boundaries from the text start at index 1.
  const C4Diagram empty = parsed("C4Context");
  ASSERT_EQ(empty.boundaries.size(), 1u);
  EXPECT_EQ(empty.boundaries[0], (C4Boundary{"global", "global", "global", "", 0, 0, 0, 0}));
}

TEST(MermaidC4Parser, MacroArguments) {
  // Commas split only outside quotes and nested parentheses. Quotes are dropped wherever they
  // stand, so $tags="v1" becomes $tags=v1. An empty argument in the middle keeps its place,
  // because later ones are read by position, but an empty last one is left out. An unclosed quote
  // runs to the end. The raw strings need the ~ delimiter because (parens)" holds the sequence
  // that would end a plain one.
  const struct {
    const char* args;
    std::vector<std::string> out;
  } cases[] = {
      {R"~(a, "Label, with comma", "uses (parens)")~", {"a", "Label, with comma", "uses (parens)"}},
      {"a, f(x, y), z", {"a", "f(x, y)", "z"}},
      {"a, , c", {"a", "", "c"}},
      {"a, b, ", {"a", "b"}},
      {R"~($tags="v1", x)~", {"$tags=v1", "x"}},
      {"", {}},
      {R"~("unclosed, still one)~", {"unclosed, still one"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_macro_args(c.args), c.out) << c.args;
}

TEST(MermaidC4Parser, ElementsAndTheirArguments) {
  const C4Diagram d = parsed(
      "C4Context\n"
      R"~(Person(customer, "Customer, private", "Buys (online) things"))~"
      "\nContainer(api, \"API\", , \"Serves requests\")\n"
      "System(sys, Sys, desc, ignored extra)\n"
      "System_Ext(ext, Ext, )\n"
      "ComponentQueue_Ext(q)\n"
      "UpdateElementStyle(customer, $fontColor=\"red\")\n"
      "LAYOUT_TOP_DOWN()\n"
      "no parentheses here\n"
      "Person(broken, \"never closed\"\n");
  // Only the first five macro lines make elements. The style and layout macros, the line without
  // parentheses and the macro that never closes add nothing, and none of them fails the parse.
  ASSERT_EQ(d.shapes.size(), 5u);
  EXPECT_EQ(d.shapes[0], (C4Shape{"customer", "person", "Customer, private", "", "Buys (online) things", "global"}));
  // A container's third argument is its technology and the fourth its description; the blank third
  // argument keeps the description in its field.
  EXPECT_EQ(d.shapes[1], (C4Shape{"api", "container", "API", "", "Serves requests", "global"}));
  // A system has no technology, so its third argument is the description and a fourth is dropped.
  EXPECT_EQ(d.shapes[2].description, "desc");
  EXPECT_EQ(d.shapes[2].technology, "");
  EXPECT_EQ(d.shapes[3], (C4Shape{"ext", "external_system", "Ext", "", "", "global"}));
  EXPECT_EQ(d.shapes[4], (C4Shape{"q", "external_component_queue", "", "", "", "global"}));
}

TEST(MermaidC4Parser, RelationsAndTitle) {
  const C4Diagram d = parsed(
      "C4Dynamic\ntitle\ntitle    Shop   \nRel(a, b, \"Uses\", \"HTTPS\")\nBiRel_Neighbor(b, c, Syncs)\n"
      "Rel_Back(c, a)\ntitle Shop 2\nRel_X(a, b)\n");
  EXPECT_EQ(d.title, "Shop 2");
  // Rel_X is no known macro and is skipped. The suffixes _Neighbor and _Back leave no trace in the
  // stored kind, and Rel_Back(c, a) keeps its ends in the order written.
  ASSERT_EQ(d.rels.size(), 3u);
  EXPECT_EQ(d.rels[0], (C4Rel{"rel", "a", "b", "Uses", "HTTPS"}));
  EXPECT_EQ(d.rels[1], (C4Rel{"birel", "b", "c", "Syncs", ""}));
  EXPECT_EQ(d.rels[2], (C4Rel{"rel", "c", "a", "", ""}));
  EXPECT_EQ(parsed("C4Context\ntitle    Shop   ").title, "Shop");
  EXPECT_EQ(parsed("C4Context\ntitle").title, "");
}

TEST(MermaidC4Parser, BoundariesNestAndClose) {
  const C4Diagram d = parsed(
      "C4Container\n"
      "Enterprise_Boundary(ent, \"Enterprise\") {\n"
      "  System_Boundary(sb, \"Shop\", \"software\") {\n"
      "    Container(web, Web)\n"
      "  }\n"
      "  Person(p, P)\n"
      "end\n"
      "end\n"  // surplus: the global boundary stays open
      "}\n"
      "System(after, After)\n");
  // Both } and end close the innermost open boundary. The first } closes sb, so Person(p) belongs
  // to ent; the first end closes ent; the remaining closers find only the global boundary, which
  // is why System(after) lands there.
  ASSERT_EQ(d.boundaries.size(), 3u);
  EXPECT_EQ(d.boundaries[1], (C4Boundary{"ent", "Enterprise", "", "global", 0, 0, 0, 0}));
  EXPECT_EQ(d.boundaries[2], (C4Boundary{"sb", "Shop", "software", "ent", 0, 0, 0, 0}));
  ASSERT_EQ(d.shapes.size(), 3u);
  EXPECT_EQ(d.shapes[0].parent, "sb");
  EXPECT_EQ(d.shapes[1].parent, "ent");
  EXPECT_EQ(d.shapes[2].parent, "global");
}

TEST(MermaidC4Parser, SizeLimitsAreParseErrors) {
  std::string rels = "C4Context\n";
  for (std::size_t i = 0; i <= mermaid_to_svg::limits::kMaxEdges; ++i) rels += "Rel(a, b)\n";
  auto r = parse_c4_diagram(rels);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, mermaid_to_svg::limits::kMaxEdges + 2);
  std::string shapes = "C4Context\n";
  // The implicit global boundary counts as one.
  for (std::size_t i = 0; i < mermaid_to_svg::limits::kMaxNodes; ++i) shapes += "System(s, S)\n";
  auto s = parse_c4_diagram(shapes);
  ASSERT_FALSE(s);
  // The global boundary uses one of the kMaxNodes places, so the last element written is already
  // too many; it is element kMaxNodes, on line kMaxNodes + 1.
  EXPECT_EQ(s.error().line, mermaid_to_svg::limits::kMaxNodes + 1);
}
