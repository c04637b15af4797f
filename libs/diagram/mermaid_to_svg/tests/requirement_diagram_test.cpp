// Requirement diagrams: statements and their errors, box sizes and the bytes written.
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/requirement_diagram.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::requirement_diagram;
using ReqDirection = mermaid_to_svg::requirement_diagram::Direction;
using mermaid_to_svg::theme::MermaidTheme;

// Renders the text and hands the result to the shared checker, so the tests below compare plain
// SVG strings. The size limit test, which expects the renderer to fail, calls it directly instead
// and reads the error.
std::string requirement_svg(std::string_view text, const MermaidTheme& theme = MermaidTheme::light()) {
  return mermaid_svg_testing::checked_svg(render_requirement_diagram_to_svg(text, theme));
}

using mermaid_svg_testing::has;

// One text cell of the box font. The exact bytes expected further down fix it at 9.6328125: 20
// cells give 192.65625, and 20 of padding makes the 212.65625 wide box. That is 1233/128, which a
// double holds exactly, so widths can be compared with EXPECT_EQ.
constexpr double kCell = mermaid_to_svg::text_wrap::cell_width(16);

// Gives "ok" when the text parses and the full error message otherwise, so accepted and rejected
// inputs can share one table.
std::string requirement_error_of(std::string_view text) {
  return mermaid_svg_testing::outcome_of(parse_requirement_diagram(text));
}

}  // namespace

TEST(MermaidRequirementDiagram, Errors) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", "Parse error at line 1: Expected 'requirementDiagram' declaration"},
      {"%% x\n\nrequirement r {", "Parse error at line 3: Expected 'requirementDiagram' declaration"},
      {"requirementDiagram\ndirection TOP", "Parse error at line 2: Invalid direction: TOP"},
      {"requirementDiagram\nrequirement {", "Parse error at line 2: Expected name after 'requirement'"},
      {"requirementDiagram\nElement", "Parse error at line 2: Expected name after 'Element'"},
      {"requirementDiagram\nrequirement r {\n%% c\nid 1\n}", "Parse error at line 4: Invalid property line: id 1"},
      {"requirementDiagram\nrequirement r\nid: 1\n}",
       "Parse error at line 2: Unrecognized requirementDiagram line: requirement r"},
      {"requirementDiagram\na -> b", "Parse error at line 2: Invalid relationship: a -> b"},
      {"requirementDiagram\na - satisfies ->  ", "Parse error at line 2: Invalid relationship: a - satisfies ->"},
      {"requirementDiagram\n <- satisfies - b", "Parse error at line 2: Invalid relationship: <- satisfies - b"},
      {"requirementDiagram\na <- satisfies", "Parse error at line 2: Invalid relationship: a <- satisfies"},
      {"requirementDiagram\nsomething", "Parse error at line 2: Unrecognized requirementDiagram line: something"},
      {"requirementDiagram", "ok"},
      {"requirementDiagram\nrequirement last", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(requirement_error_of(c.text), c.expected) << c.text;
}

// One text covers many tolerant readings. Keywords, direction and property names ignore case, the
// brace may touch the name or stand on its own line, and text after it is dropped. "e2 {}" still
// opens a body that runs to the next lone brace. Of "two words" just the first word becomes the
// name.
TEST(MermaidRequirementDiagram, Statements) {
  const auto d = parse_requirement_diagram(
      "requirementDiagram\ndirection lr\nrequirement r1\n{\n  id: 1,\n  text: 'the test text.'\n  risk: HIGH\n"
      "  verifymethod: Manual\n  ID: ignored\n}\nFunctionalRequirement f{ extra\n  risk: critical\n"
      "  verifyMethod: \"test\"\n  verifymethod: analysis\n}\nelement e1 {\n  type: \"simulation\"\n"
      "  docRef: reqs/test_entity\n}\nelement e2 {}\n  docref: first\n  docRef: second\n}\n"
      "designConstraint two words {\n}\nr1 - satisfies -> e1\ne1 <- satisfies - r1\nr1 -satisfies-> e1\n"
      "r1 - traces -> ghost\nrequirement r1 {\n  text: later\n}\n");
  // Stops the test here on a parse error, because the checks below dereference the result.
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->direction, ReqDirection::LR);
  // The five are r1, f, e1, e2 and two. The second r1 block adds no entry, and ghost, named just
  // in a relationship, is not a node.
  EXPECT_EQ(d->nodes.size(), 5u);
  // A later block with the same name replaces the earlier one as a whole. The second r1 sets just
  // its text, so the id, risk and method of the first are gone and not merged in.
  EXPECT_EQ(d->nodes.at("r1").body,
            (std::variant<Requirement, Element>{Requirement{"Requirement", "", "later", "", ""}}));
  // Within one block the first value of a property wins, so "test" holds against the later
  // "analysis". Its quotes are removed and its first letter is raised, while the risk "critical"
  // stays as written.
  EXPECT_EQ(d->nodes.at("f").body,
            (std::variant<Requirement, Element>{Requirement{"Functional Requirement", "", "", "critical", "Test"}}));
  EXPECT_EQ(d->nodes.at("e1").body, (std::variant<Requirement, Element>{Element{"simulation", "reqs/test_entity"}}));
  EXPECT_EQ(d->nodes.at("e2").body, (std::variant<Requirement, Element>{Element{"", "first"}}));
  EXPECT_TRUE(d->nodes.contains("two"));
  // Relations are stored as source, target, type, in the order written and with duplicates kept.
  // The "<-" form is turned round, so "e1 <- satisfies - r1" equals the first entry. Without a
  // space after it, the dash stays in the type, giving "-satisfies".
  EXPECT_EQ(d->relations, (std::vector<Relation>{{"r1", "e1", "satisfies"},
                                                 {"r1", "e1", "satisfies"},
                                                 {"r1", "e1", "-satisfies"},
                                                 {"r1", "ghost", "traces"}}));
  // Needs a text of its own, since the r1 block with these values was replaced in the text above.
  // HIGH is stored as High.
  const auto first =
      parse_requirement_diagram("requirementDiagram\nrequirement r1 {\n  risk: HIGH\n  verifymethod: Manual\n}");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->nodes.at("r1").body,
            (std::variant<Requirement, Element>{Requirement{"Requirement", "", "", "High", "Manual"}}));
}

// Height is 40 plus 24 per line: the header and name alone give 88, and one property makes it 112.
// The divider lies 68 below the top edge, after the two heading lines. As y is measured from the
// box centre, the element has -56 + 68 = 12.
TEST(MermaidRequirementDiagram, BoxSizes) {
  const NodeLayout bare = measure_node({"r", Requirement{"Requirement", "", "", "", ""}});
  EXPECT_EQ(bare.height, 88);
  EXPECT_FALSE(bare.has_divider);
  EXPECT_EQ(bare.width, 15 * kCell + 20);  // "<<Requirement>>"
  const NodeLayout element = measure_node({"e", Element{"sim", ""}});
  EXPECT_EQ(element.height, 112);
  EXPECT_EQ(element.divider_y, 12);
  // An empty property takes no line, so the three are header, name and type. The size is asserted
  // first because the next check indexes the last of them.
  ASSERT_EQ(element.lines.size(), 3u);
  EXPECT_EQ(element.lines[2].text, "Type: sim");
}

TEST(MermaidRequirementDiagram, OneRequirement) {
  // The view box is the 212.65625 by 184 box plus a margin of 8 on each side. The box centre
  // therefore lies at 8 + 106.328125 = 114.328125 across and 8 + 92 = 100 down.
  const std::string svg = requirement_svg(
      "requirementDiagram\nrequirement r1 {\n  id: 1\n  text: the test text.\n  risk: high\n  verifymethod: test\n}");
  EXPECT_TRUE(
      svg.starts_with(R"(<svg aria-roledescription="requirement" role="graphics-document document" )"
                      R"(viewBox="0 0 228.65625 200" style="max-width: 228.65625px; background-color: #ffffff;")"))
      << svg;
  // The widest line, "Text: the test text.", is 20 cells of the views' face; the box adds 20.
  const std::string box =
      R"~(<g class="nodes"><g transform="translate(114.328125,100)" id="r1" class="node default">)~"
      R"(<rect x="-106.328125" y="-92" width="212.65625" height="184"/>)"
      R"(<line x1="-106.328125" y1="-24" x2="106.328125" y2="-24" stroke="#9370DB" stroke-width="1.3"/>)"
      R"(<text x="0" y="-72" text-anchor="middle" dominant-baseline="middle" fill="#333333">)"
      R"(&lt;&lt;Requirement&gt;&gt;</text>)"
      R"(<text x="0" y="-48" text-anchor="middle" dominant-baseline="middle" fill="#333333" font-weight="bold">r1</text>)"
      R"(<text x="-96.328125" y="-4" text-anchor="start" dominant-baseline="middle" fill="#333333">ID: 1</text>)"
      R"(<text x="-96.328125" y="20" text-anchor="start" dominant-baseline="middle" fill="#333333">Text: the test text.</text>)"
      R"(<text x="-96.328125" y="44" text-anchor="start" dominant-baseline="middle" fill="#333333">Risk: High</text>)"
      R"(<text x="-96.328125" y="68" text-anchor="start" dominant-baseline="middle" fill="#333333">Verification: Test</text>)"
      R"(</g></g></g></g></svg>)";
  // The expected text runs on to the closing svg tag, so this also pins that the boxes are written
  // last, after paths and labels, and that nothing follows them.
  EXPECT_TRUE(has(svg, box)) << svg;

  // A diagram without statements is still a valid picture: its groups are written empty, and the
  // 16 by 16 view box is just the margin of 8 on both sides.
  const std::string empty = requirement_svg("requirementDiagram\n");
  EXPECT_TRUE(has(empty, R"(viewBox="0 0 16 16")"));
  EXPECT_TRUE(empty.ends_with(R"(</defs><g class="root"><g class="clusters"/><g class="edgePaths"></g>)"
                              R"(<g class="edgeLabels"></g><g class="nodes"></g></g></g></svg>)"))
      << empty;
}

TEST(MermaidRequirementDiagram, RelationshipLines) {
  // The "contains" path starts directly with its style, with no end marker and no dash array,
  // although its class still says dashed. The "satisfies" path has both. Ids are source, target
  // and the relation's position in the text, which keeps repeated links between the same pair
  // apart.
  const std::string svg = requirement_svg(
      "requirementDiagram\nelement z {\n}\nrequirement a {\n}\nz - contains -> a\na - satisfies -> z\n"
      "a - traces -> ghost\n");
  EXPECT_TRUE(has(svg, R"(<path style="fill:none;" class="edge-thickness-normal edge-pattern-dashed )"
                       R"(relationshipLine" id="z-a-0" d="M)"))
      << svg;
  EXPECT_TRUE(has(svg, R"~(<path marker-end="url(#my-svg_requirement-requirement_arrowEnd)" )~"
                       R"(style="fill:none;stroke-dasharray: 10,7;" class="edge-thickness-normal edge-pattern-dashed )"
                       R"(relationshipLine" id="a-z-1" d="M)"))
      << svg;
  // The undeclared ghost gets no box, but its line is still drawn and takes its place in the
  // numbering.
  EXPECT_TRUE(has(svg, R"(id="a-ghost-2" d="M)"));
  EXPECT_TRUE(has(svg, "&lt;&lt;contains&gt;&gt;</text>"));
  // The label box is as wide as its text, with no padding: "<<contains>>" has 12 characters, and
  // 12 x 9.6328125 = 115.59375. Its height is one line of 24.
  EXPECT_TRUE(has(svg, R"(" width="115.59375" height="24" fill=")" + MermaidTheme::light().edge_label_background +
                           R"(" fill-opacity="0.8" stroke="none"/>)"));
  // Boxes in name order; a name used only by a relationship has no box.
  EXPECT_LT(svg.find(R"(id="a" class="node default")"), svg.find(R"(id="z" class="node default")"));
  EXPECT_FALSE(has(svg, R"(id="ghost")"));

  const auto parsed =
      parse_requirement_diagram("requirementDiagram\ndirection LR\nelement a {\n}\nelement b {\n}\na - x -> b");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const auto lr = layout_requirement_diagram(*parsed);
  ASSERT_TRUE(lr);
  ASSERT_EQ(lr->nodes.size(), 2u);
  // Both elements are empty and so equal in size. With direction LR the link must separate them
  // along x alone, the source on the left.
  EXPECT_EQ(lr->nodes[0].y, lr->nodes[1].y);
  EXPECT_LT(lr->nodes[0].x, lr->nodes[1].x);
}

// Just the definitions are shuffled. The relationships keep their order, since their position is
// part of the path ids and a change there would alter the bytes.
TEST(MermaidRequirementDiagram, SameTextSameLayoutWhateverTheDefinitionOrder) {
  const std::string one =
      requirement_svg("requirementDiagram\nelement b {\n}\nelement a {\n}\nelement c {\n}\na - x -> c\nb - y -> c\n");
  const std::string two =
      requirement_svg("requirementDiagram\nelement c {\n}\nelement a {\n}\nelement b {\n}\na - x -> c\nb - y -> c\n");
  // Without this check, two equal strings that are no SVG at all would satisfy the comparison.
  EXPECT_TRUE(one.starts_with("<svg")) << one;
  EXPECT_EQ(one, two);
}

TEST(MermaidRequirementDiagram, TextsAndColoursStayInTheirPlace) {
  // Markup characters appear in a name, a property and a relationship type, so attributes and text
  // content are both covered. The control byte 0x01 and the invalid UTF-8 byte 0xFF each come out
  // as U+FFFD, the bytes EF BF BD.
  const std::string svg = requirement_svg(
      "requirementDiagram\nrequirement a<b&'c {\n  text: x \x01 <y> & 'z\n}\na<b&'c - rel<'> -> \xFF\n");
  EXPECT_TRUE(has(svg, "id=\"a&lt;b&amp;&apos;c\" class=\"node default\"")) << svg;
  EXPECT_TRUE(has(svg, ">Text: x \xEF\xBF\xBD &lt;y&gt; &amp; &apos;z</text>"));
  EXPECT_TRUE(has(svg, "id=\"a&lt;b&amp;&apos;c-\xEF\xBF\xBD-0\""));
  EXPECT_TRUE(has(svg, ">&lt;&lt;rel&lt;&apos;&gt;&gt;&gt;</text>"));
  // Measured unescaped: "a<b&'c" is six units wide, narrower than its header.
  EXPECT_EQ(measure_node({"a<b&'c", Requirement{"Requirement", "", "", "", ""}}).width, 15 * kCell + 20);

  // Theme colours are written into styles and attributes, where a string that is no colour could
  // end the value early. The id gives the box a divider and the relationship adds a path and a
  // label, so those parts are written with this theme too.
  MermaidTheme hostile = MermaidTheme::light();
  for (std::string* colour : {&hostile.background, &hostile.primary_color, &hostile.primary_border_color,
                              &hostile.primary_text_color, &hostile.line_color}) {
    *colour = "#fff;}</style><script>x</script>";
  }
  const std::string safe = requirement_svg("requirementDiagram\nrequirement a {\nid: 1\n}\na - x -> b", hostile);
  EXPECT_FALSE(has(safe, "<script")) << safe;
  EXPECT_FALSE(has(safe, "#fff;}"));
}

TEST(MermaidRequirementDiagram, SizeLimits) {
  std::string many = "requirementDiagram\n";
  for (int i = 0; i <= 1000; ++i) many += "element e" + std::to_string(i) + " {\n}\n";
  EXPECT_EQ(requirement_error_of(many), "Parse error at line 2002: More than 1000 requirements and elements");
  std::string links = "requirementDiagram\n";
  // The 2001 links are identical, which shows that the limit counts statements and not distinct
  // pairs.
  for (int i = 0; i <= 2000; ++i) links += "a - x -> b\n";
  EXPECT_EQ(requirement_error_of(links), "Parse error at line 2002: More than 2000 relationships");
  std::string chain = "requirementDiagram\n";
  for (int i = 0; i < 999; ++i) chain += "e" + std::to_string(1000 + i) + " - x -> e" + std::to_string(1001 + i) + "\n";
  for (int i = 0; i < 7; ++i) chain += "e1000 - x -> e1999\n";
  const auto r = render_requirement_diagram_to_svg(chain, MermaidTheme::light());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Parse error at line 1: Diagram too large to lay out");
}

namespace {

// Colour and alpha components in the range 0 to 1.
struct LabelRgb {
  double r, g, b, a;
};

// "#rrggbb" or "rgba(r,g,b,a)" as 0..1 components.
LabelRgb label_colour_of(const std::string& text) {
  LabelRgb c{0, 0, 0, 1};
  unsigned r = 0, g = 0, b = 0;
  // sscanf returns the number of fields it read, so 3 means all three pairs were found: "#1B2430"
  // gives 27, 36 and 48 before the division. A short form such as "#fff" fills just two fields and
  // falls through to the failure below.
  if (std::sscanf(text.c_str(), "#%2x%2x%2x", &r, &g, &b) == 3) return {r / 255.0, g / 255.0, b / 255.0, 1};
  double a = 1;
  // Alpha is already a fraction and is not divided by 255.
  if (std::sscanf(text.c_str(), "rgba(%u,%u,%u,%lf)", &r, &g, &b, &a) == 4) return {r / 255.0, g / 255.0, b / 255.0, a};
  // Marks the test as failed but does not stop it, so opaque black is returned to let the caller
  // finish.
  ADD_FAILURE() << "colour " << text;
  return c;
}

// Relative luminance as WCAG defines it: components are made linear, then weighted by how bright
// they look. The weights add up to 1, so black gives 0 and white 1. Alpha is ignored, so a
// translucent colour must be blended first.
double label_luminance(const LabelRgb& c) {
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

// The value of attribute `name` in the first element at or after `from`.
std::string label_attribute(const std::string& svg, std::size_t from, const std::string& name) {
  // The leading space and the trailing equals sign and quote make the match exact, so "fill" does
  // not hit "fill-opacity". Those three characters are the 3 added to the name's length below.
  const std::size_t at = svg.find(" " + name + "=\"", from);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + name.size() + 3;
  return svg.substr(begin, svg.find('"', begin) - begin);
}

// A relationship label must read on its box under every theme: the box as painted over the
// diagram's background and the text colour differ in luminance by a clear margin.
TEST(MermaidRequirementDiagram, RelationshipLabelReadsOnItsBox) {
  MermaidTheme app_dark{"#131A22", "#1B2430", "#3B82F6", "#E6E6E6", "#8B949E", "#131A22", "#2A3340", ""};
  MermaidTheme app_light{"#FFFFFF", "#F3F4F6", "#2563EB", "#1F2328", "#6B7280", "#FFFFFF", "#D0D7DE", ""};
  const struct {
    const char* name;
    MermaidTheme theme;
  } cases[] = {{"light", MermaidTheme::light()},     {"dark", MermaidTheme::dark()}, {"forest", MermaidTheme::forest()},
               {"neutral", MermaidTheme::neutral()}, {"app dark", app_dark},         {"app light", app_light}};
  for (const auto& c : cases) {
    const std::string svg =
        requirement_svg("requirementDiagram\nrequirement a {\n}\nelement z {\n}\nz - satisfies -> a\n", c.theme);
    // The closing quote in the pattern keeps it from matching the enclosing group, whose class is
    // "edgeLabels".
    const std::size_t label = svg.find(R"(class="edgeLabel")");
    ASSERT_NE(label, std::string::npos) << c.name;
    const LabelRgb fill = label_colour_of(label_attribute(svg, label, "fill"));
    // The attribute and the colour's own alpha both thin the box, so they multiply: 0.8 with an
    // alpha of 0.5 would leave 0.4.
    const double opacity = std::stod(label_attribute(svg, label, "fill-opacity")) * fill.a;
    const LabelRgb back = label_colour_of(mermaid_to_svg::theme::safe_theme(c.theme).background);
    // Blends the box over the background: at opacity 0.8, a component of 0.5 over 1 becomes 0.5 x
    // 0.8 + 1 x 0.2 = 0.6.
    const LabelRgb box{fill.r * opacity + back.r * (1 - opacity), fill.g * opacity + back.g * (1 - opacity),
                       fill.b * opacity + back.b * (1 - opacity), 1};
    const std::size_t text = svg.find("<text", label);
    const LabelRgb ink = label_colour_of(label_attribute(svg, text, "fill"));
    // Confirms that the text whose colour was read is the relationship's label and not a line of
    // some box.
    EXPECT_TRUE(has(svg.substr(text, 200), "&lt;&lt;satisfies&gt;&gt;")) << c.name;
    // The absolute difference lets dark text on a light box and light text on a dark box pass by
    // the same margin.
    EXPECT_GT(std::abs(label_luminance(box) - label_luminance(ink)), 0.4) << c.name << ": " << svg.substr(label, 300);
  }
}

}  // namespace
