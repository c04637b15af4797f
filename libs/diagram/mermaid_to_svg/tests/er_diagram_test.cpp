// Entity-relationship diagrams: statements and their errors, box sizes, row colours and the
// bytes written.
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/er_diagram.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::er_diagram;
using mermaid_to_svg::theme::MermaidTheme;

// Same arrangement as in the class diagram tests: the shared checker takes the render result and
// hands back plain text, with the light palette as the default.
std::string er_svg(std::string_view text, const MermaidTheme& theme = MermaidTheme::light()) {
  return mermaid_svg_testing::checked_svg(render_er_diagram_to_svg(text, theme));
}

using mermaid_svg_testing::has;

// One cell at 16 pixels, 9.6328125 by the numbers expected below. Entity names and attributes are
// both measured with it.
constexpr double kErCell = mermaid_to_svg::text_wrap::cell_width(16);

// Gives "ok" for a text that parses and the display text of the error for one that does not.
std::string er_error_of(std::string_view text) { return mermaid_svg_testing::outcome_of(parse_er_diagram(text)); }

}  // namespace

// A line with "--" or ".." anywhere is judged as a relationship, which decides the message: "A--B"
// is an invalid relationship, but "A ||-|| B" with its single dash is merely unrecognized.
TEST(MermaidErDiagram, Errors) {
  // In "A has B : x--y" the dashes stand in the label and still make the line a relationship,
  // whose middle word then fails. "||..||--o{" is split at the dashes, which leaves "||..||" as
  // the left cardinality. A block left open and a stray closing brace are both accepted.
  const struct {
    std::string text, expected;
  } cases[] = {
      {"%% c\n\ngraph TD\nA --> B", "Parse error at line 3: Expected 'erDiagram' declaration"},
      {"erDiagram\nA |x--|| B", "Parse error at line 2: Invalid cardinality: |x"},
      {"erDiagram\nA ||-- B", "Parse error at line 2: Invalid cardinality: "},
      {"erDiagram\n\nA--B", "Parse error at line 3: Invalid erDiagram relationship: A--B"},
      {"erDiagram\nCUSTOMER", "Parse error at line 2: Unrecognized erDiagram line: CUSTOMER"},
      {"erDiagram\nA ||-|| B", "Parse error at line 2: Unrecognized erDiagram line: A ||-|| B"},
      {"erDiagram\nA has B : x--y", "Parse error at line 2: Invalid relationship spec: has"},
      {"erDiagram\nA ||..||--o{ B", "Parse error at line 2: Invalid cardinality: ||..||"},
      {"erDiagram\n {", "Parse error at line 2: Expected entity name before '{'"},
      {"erDiagram\n%% x\n{", "Parse error at line 3: Expected entity name before '{'"},
      {"erDiagram\nA {\nstring x\n", "ok"},
      {"erDiagram\n}\n", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(er_error_of(c.text), c.expected) << c.text;
  // The line number is passed in only for the message; the function itself sees just the symbol.
  EXPECT_EQ(parse_cardinality("|o|", 7).error().to_string(), "Parse error at line 7: Invalid cardinality: |o|");
  // Each cardinality but "||" has a mirrored spelling for the other side of the line, and both
  // spellings give the same value on either side.
  for (const auto& [text, c] : std::vector<std::pair<std::string, Cardinality>>{{"|o", Cardinality::ZeroOrOne},
                                                                                {"o|", Cardinality::ZeroOrOne},
                                                                                {"o{", Cardinality::ZeroOrMore},
                                                                                {"}o", Cardinality::ZeroOrMore},
                                                                                {"|{", Cardinality::OneOrMore},
                                                                                {"}|", Cardinality::OneOrMore},
                                                                                {"||", Cardinality::OnlyOne}}) {
    EXPECT_EQ(parse_cardinality(text, 1), c) << text;
  }
}

// As in the class diagram test, one text holds statements that could be mistaken for each other,
// and the order of the lists below follows from it.
TEST(MermaidErDiagram, Statements) {
  // The word after the header and the words between the second entity and the colon are dropped
  // without an error. A line ending in "{" is tried as a block before it is tried as a
  // relationship.
  const auto d = parse_er_diagram(
      "erDiagram extra\nCUSTOMER ||--o{ ORDER : places\nORDER }|..|{ ITEM : \"contains\"\nA ||--|| B\n"
      "A ||--|| B extra words : x\nCUSTOMER {\n  string name PK \"the name\"\n  \n  %% note\n  int\n}\n"
      "CUSTOMER {\n  string kept\n}\nA ||--o{ {\n}\norder {\n}\nADDRESS }o--|| SUPPLIER : \n");
  ASSERT_TRUE(d) << d.error().to_string();
  std::vector<std::string> names;
  for (const auto& [name, _] : d->entities) names.push_back(name);
  // Names are sorted by bytes and case counts, so "ORDER" and "order" are two entities and
  // capitals come first. "A ||--o{ {" opened a block, which makes "A ||--o{" a name.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A ||--o{", "ADDRESS", "B", "CUSTOMER", "ITEM", "ORDER", "SUPPLIER",
                                             "order"}));
  // A second block replaces the attributes of the first, unlike class diagrams, where members of
  // later blocks are added.
  EXPECT_EQ(d->entities.at("CUSTOMER").attributes, (std::vector<Attribute>{{"string", "kept"}}));
  // An entity that is just named in a relationship is recorded too, with no attributes.
  EXPECT_TRUE(d->entities.at("SUPPLIER").attributes.empty());
  using C = Cardinality;
  // The cardinalities are kept in the order written, left one first, and the last field is true
  // for the dotted form. Quotes around a label stay part of it, and both a missing and an empty
  // label give "".
  EXPECT_EQ(d->relationships, (std::vector<mermaid_to_svg::er_diagram::Relationship>{
                                  {"CUSTOMER", "ORDER", "places", C::OnlyOne, C::ZeroOrMore, false},
                                  {"ORDER", "ITEM", "\"contains\"", C::OneOrMore, C::OneOrMore, true},
                                  {"A", "B", "", C::OnlyOne, C::OnlyOne, false},
                                  {"A", "B", "x", C::OnlyOne, C::OnlyOne, false},
                                  {"ADDRESS", "SUPPLIER", "", C::ZeroOrMore, C::OnlyOne, false},
                              }));
  const auto block = parse_er_diagram("erDiagram\nE {\n string name PK \"the name\"\n int\n}");
  ASSERT_TRUE(block);
  // The first word is the type and the whole remainder is the name, with key and quoted comment
  // included. A type alone gets an empty name; the row is not dropped.
  EXPECT_EQ(block->entities.at("E").attributes,
            (std::vector<Attribute>{{"string", "name PK \"the name\""}, {"int", ""}}));
}

// Each channel moves towards 255 by the fraction and is cut down to a whole number: 0xEC is 236,
// and 236 + 19 * 0.25 = 240.75 gives 240, or F0.
TEST(MermaidErDiagram, LightenHex) {
  // Fewer than six digits come back unchanged, and characters after the sixth are ignored. All
  // leading "#" signs are dropped, a pair that is no number counts as 0, and "+f" reads as 15.
  // Results outside 0 to 255 are clamped, as 128 - 254 is to 0 for the fraction -2.
  const struct {
    std::string colour;
    double fraction;
    std::string expected;
  } cases[] = {
      {"#abc", 0.5, "#abc"},
      {"000000", 0.5, "#7F7F7F"},
      {"#zzzzzz", 0.25, "#3F3F3F"},
      {"#ECECFF", 0.25, "#F0F0FF"},
      {"##1e1e1e", 0.08, "#303030"},
      {"#1e1e1e", 0.16, "#424242"},
      {"#+f+f+fff", 0, "#0F0F0F"},
      {"#ffffff", 2, "#FFFFFF"},
      {"#808080", -2, "#000000"},
      // Characters are code points: six of them, none a digit pair, never a split sequence.
      {"#\xC3\xA9\xC3\xA9\xC3\xA9"
       "000",
       0, "#000000"},
      {"#\xC3\xA9\xC3\xA9", 0, "#\xC3\xA9\xC3\xA9"},
      {"#ff\xFF\xFE"
       "0000",
       0, "#FF0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(lighten_hex(c.colour, c.fraction), c.expected) << c.colour;
}

TEST(MermaidErDiagram, OneEntity) {
  // One cell plus 20 would be under 30 pixels, so the minimum width of 100 applies.
  const std::string svg = er_svg("erDiagram\nA {\n}");
  // The box of 100 by 52.75 with a margin of 8 on each side gives 116 by 68.75. Its centre is
  // therefore at 58 and 34.375.
  EXPECT_TRUE(has(svg, R"(viewBox="0 0 116 68.75" style="max-width: 116px; background-color: #ffffff;")")) << svg;
  EXPECT_TRUE(has(svg, R"~(<g class="nodes"><g transform="translate(58,34.375)" id="entity-A" class="node default">)~"
                       R"(<rect x="-50" y="-26.375" width="100" height="52.75" class="entityBox" rx="0" ry="0"/>)"
                       R"(<text x="0" y="-5" text-anchor="middle" dominant-baseline="middle" fill="#333333" )"
                       R"(class="er entityLabel">A</text></g></g></g></svg>)"))
      << svg;
  // Without entities: a 16 by 16 picture of the style, the markers and empty groups.
  const std::string empty = er_svg("erDiagram\n");
  // Nothing but the two margins of 8 is left in each direction. The three groups are written even
  // when empty.
  EXPECT_TRUE(has(empty, R"(viewBox="0 0 16 16")"));
  EXPECT_TRUE(empty.ends_with(
      R"(</defs><g><g class="edgePaths"></g><g class="edgeLabels"></g><g class="nodes"></g></g></svg>)"));
}

// Texts are measured in the cells of the face the views draw them in: "string" takes 6 cells
// + 16, "name" 4 + 16, so the box is 10 cells + 32 wide.
TEST(MermaidErDiagram, EntityWithAttributes) {
  // "string" and "name" are the longest entries of their columns: 6 * 9.6328125 + 16 = 73.796875
  // and 4 * 9.6328125 + 16 = 54.53125, together 128.328125. The heading and the two rows are 42.75
  // high each, which makes 128.25.
  const std::string svg = er_svg("erDiagram\nCUSTOMER {\nstring name\nint age\n}");
  // The upright divider stands at the left edge plus the type column, -64.1640625 + 73.796875 =
  // 9.6328125, and the names start 8 to the right of it. It begins at -21.375, below the heading.
  // The order is part of the check, since later elements are painted over the row fills.
  const std::string expected =
      R"(<rect x="-64.1640625" y="-64.125" width="128.328125" height="128.25" class="entityBox" rx="0" ry="0"/>)"
      R"(<text x="0" y="-42.75" text-anchor="middle" dominant-baseline="middle" fill="#333333" )"
      R"(class="er entityLabel">CUSTOMER</text>)"
      R"(<line x1="-64.1640625" y1="-21.375" x2="64.1640625" y2="-21.375" class="divider"/>)"
      R"(<rect x="-64.1640625" y="-21.375" width="128.328125" height="42.75" style="fill:#ffffff;stroke:#9370DB" )"
      R"(class="er attributeBoxOdd"/>)"
      R"(<text x="-56.1640625" y="0" text-anchor="start" dominant-baseline="middle" fill="#333333" )"
      R"(class="er entityLabel">string</text>)"
      R"(<text x="17.6328125" y="0" text-anchor="start" dominant-baseline="middle" fill="#333333" )"
      R"(class="er entityLabel">name</text>)"
      R"(<rect x="-64.1640625" y="21.375" width="128.328125" height="42.75" style="fill:#F0F0FF;stroke:#9370DB" )"
      R"(class="er attributeBoxEven"/>)"
      R"(<line x1="-64.1640625" y1="21.375" x2="64.1640625" y2="21.375" class="divider" style="stroke-opacity:0.3"/>)"
      R"(<text x="-56.1640625" y="42.75" text-anchor="start" dominant-baseline="middle" fill="#333333" )"
      R"(class="er entityLabel">int</text>)"
      R"(<text x="17.6328125" y="42.75" text-anchor="start" dominant-baseline="middle" fill="#333333" )"
      R"(class="er entityLabel">age</text>)"
      R"(<line x1="9.6328125" y1="-21.375" x2="9.6328125" y2="64.125" class="divider"/></g>)";
  EXPECT_TRUE(has(svg, expected)) << svg;
  const EntityLayout e = measure_entity({"CUSTOMER", {{"string", "name"}, {"int", "age"}}});
  // The column width and row heights are measured separately from the drawing, and the exact
  // comparison holds because the expectation uses the same simple sum.
  EXPECT_EQ(e.type_column_width, 6 * kErCell + 16);
  EXPECT_EQ(e.row_heights, (std::vector<double>{42.75, 42.75}));

  // Row colours follow the background: dark backgrounds lighten it, others use white and the
  // lightened primary colour.
  const struct {
    // Two rows are needed in the text drawn below, since the first takes the odd colour and the
    // second the even one. The dark pair equals lighten_hex of #1e1e1e by 0.08 and 0.16.
    MermaidTheme theme;
    std::string odd, even;
  } themes[] = {
      {MermaidTheme::dark(), "#303030", "#424242"},
      {MermaidTheme::forest(), "#ffffff", "#D9EAB1"},
  };
  for (const auto& t : themes) {
    const std::string s = er_svg("erDiagram\nE {\na b\nc d\n}", t.theme);
    EXPECT_TRUE(has(s, "style=\"fill:" + t.odd + ";")) << s;
    EXPECT_TRUE(has(s, "style=\"fill:" + t.even + ";")) << s;
  }
  MermaidTheme short_background = MermaidTheme::dark();
  // A background of three digits takes the white row colour here, even though the rest of the
  // theme is the dark one.
  short_background.background = "#abc";
  EXPECT_TRUE(has(er_svg("erDiagram\nE {\na b\nc d\n}", short_background), "style=\"fill:#ffffff;"));
}

TEST(MermaidErDiagram, RelationshipLines) {
  // Three relationships between two pairs: the first two join A and B with different ends and only
  // one label, the third brings the remaining kinds of end.
  const std::string svg = er_svg("erDiagram\nA ||..o{ B\nA }o--|| B : has\nC |o--|{ D");
  EXPECT_TRUE(has(svg, R"~(" marker-start="url(#my-svg_er-zeroOrMoreStart)" marker-end="url(#my-svg_er-onlyOneEnd)" )~"
                       R"(style="fill:none;"/>)"))
      << svg;
  // The left cardinality picks the start marker and the right one the end marker. The dotted form
  // adds the dash pattern after the style; the solid one above closes directly after it.
  EXPECT_TRUE(has(svg, R"~(marker-start="url(#my-svg_er-onlyOneStart)" marker-end="url(#my-svg_er-zeroOrMoreEnd)" )~"
                       R"(style="fill:none;" stroke-dasharray="8,8"/>)"));
  EXPECT_TRUE(has(svg, R"~(marker-end="url(#my-svg_er-oneOrMoreEnd)")~"));
  // Both A-to-B relationships share one route and the later one's label box; only the
  // labelled one writes a label.
  const auto layout = layout_er_diagram(*parse_er_diagram("erDiagram\nA ||..o{ B\nA }o--|| B : has"));
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->edges.size(), 2u);
  // Two relationships between the same entities lie exactly over each other, so a caller must not
  // expect a separate line for each.
  EXPECT_EQ(layout->edges[0].points, layout->edges[1].points);
  EXPECT_EQ(layout->edges[0].label_position, layout->edges[1].label_position);
  std::size_t labels = 0;
  // Searching on from at + 1 finds each occurrence once. The quotes in the pattern keep the
  // enclosing "edgeLabels" group from being counted.
  for (std::size_t at = svg.find("class=\"edgeLabel\""); at != std::string::npos;
       at = svg.find("class=\"edgeLabel\"", at + 1)) {
    ++labels;
  }
  EXPECT_EQ(labels, 1u);
  EXPECT_TRUE(has(svg, R"(dominant-baseline="middle" fill="#333333" style="font-size:14px">has</text></g>)"));
  // The picture takes the routes and labels as well as the boxes, moved to a margin of 8.
  double min_x = 1e9, min_y = 1e9;
  // x and y are centres, so half the size is taken off to get the outer edges of the boxes.
  for (const auto& e : layout->entities) {
    min_x = std::min(min_x, e.x - e.width / 2);
    min_y = std::min(min_y, e.y - e.height / 2);
  }
  // Not equal to 8, as a label or route may reach further left than the boxes and is then what
  // touches the margin. At the top it is a box that does.
  EXPECT_GE(min_x, 8);
  EXPECT_EQ(min_y, 8);
}

TEST(MermaidErDiagram, TextsAndColoursStayInTheirPlace) {
  const std::string svg = er_svg("erDiagram\n\"a<b'\" ||--|| c&d : it's <x>\nc&d {\nstr\x01ing n\xFF\n}");
  // The quotes are part of the entity's name and are escaped with it, and the apostrophe becomes
  // &apos; here.
  EXPECT_TRUE(has(svg, "id=\"entity-&quot;a&lt;b&apos;&quot;\"")) << svg;
  EXPECT_TRUE(has(svg, ">it&apos;s &lt;x&gt;</text>"));
  EXPECT_TRUE(has(svg, ">str\xEF\xBF\xBDing</text>"));
  EXPECT_TRUE(has(svg, ">n\xEF\xBF\xBD</text>"));
  // Measured as written: "a<b'" quoted is six units.
  EXPECT_EQ(measure_entity({"\"a<b'\"", {}}).width, 100);
  // Twelve cells exceed the minimum, so here the width really follows the count: 115.59375 + 20.
  EXPECT_EQ(measure_entity({std::string(12, '<'), {}}).width, 12 * kErCell + 20);

  MermaidTheme hostile = MermaidTheme::light();
  // The background is included, unlike in the class diagram test, because row colours are derived
  // from it.
  for (std::string* colour : {&hostile.background, &hostile.primary_color, &hostile.primary_border_color,
                              &hostile.primary_text_color, &hostile.line_color}) {
    *colour = "#fff;}</style><script>x</script>";
  }
  // Two attributes are given so that both row colours are written, along with a line, a label and
  // the box itself.
  const std::string safe = er_svg("erDiagram\nA ||--|| B : x\nA {\nint a\nint b\n}", hostile);
  EXPECT_FALSE(has(safe, "<script")) << safe;
  EXPECT_FALSE(has(safe, "#fff;}"));
}

TEST(MermaidErDiagram, SizeLimits) {
  std::string many = "erDiagram\n";
  for (int i = 0; i <= 1000; ++i) many += "E" + std::to_string(i) + " {\n}\n";
  EXPECT_EQ(er_error_of(many), "Parse error at line 2002: More than 1000 entities");
  std::string links = "erDiagram\n";
  for (int i = 0; i <= 2000; ++i) links += "A ||--|| B\n";
  EXPECT_EQ(er_error_of(links), "Parse error at line 2002: More than 2000 relationships");
  std::string chain = "erDiagram\n";
  // The chain has 999 links over 1000 entities, and the next loop joins its ends seven times more.
  // Both counts stay inside the limits above, so the parser lets the text through and the layout
  // refuses it.
  for (int i = 0; i < 999; ++i) chain += "E" + std::to_string(1000 + i) + " ||--|| E" + std::to_string(1001 + i) + "\n";
  for (int i = 0; i < 7; ++i) chain += "E1000 ||--|| E1999\n";
  const auto r = render_er_diagram_to_svg(chain, MermaidTheme::light());
  // Stops here if a picture came back, since the next line reads the error.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Parse error at line 1: Diagram too large to lay out");
}
