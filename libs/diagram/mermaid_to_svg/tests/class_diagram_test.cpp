// Class diagrams: statements and their errors, box sizes, line clipping and the bytes written.
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/class_diagram.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::class_diagram;
using mermaid_to_svg::theme::MermaidTheme;

// Goes through the shared checker instead of unwrapping the result here, so the tests below work
// on plain text. The light palette is the default, which is why its colours #ECECFF, #9370DB and
// #333333 stand as literals in the expected strings.
std::string class_svg(std::string_view text, const MermaidTheme& theme = MermaidTheme::light()) {
  return mermaid_svg_testing::checked_svg(render_class_diagram_to_svg(text, theme));
}

using mermaid_svg_testing::has;

// Width of one text cell at 14 pixels. The expected numbers below put it at 8.4287109375, so a
// title at 18 pixels is measured as kCell * 18 / 14 per cell and a label at 16 as 9.6328125.
constexpr double kCell = mermaid_to_svg::text_wrap::cell_width(14);

// Folds a parse result into one string, "ok" on success or the error's display text, so one table
// can hold accepted and refused inputs side by side.
std::string error_of(std::string_view text) { return mermaid_svg_testing::outcome_of(parse_class_diagram(text)); }

// Looks up with at(), so a name the parser did not record throws and fails the test instead of
// yielding an empty class. The reference points into the diagram, which has to outlive it.
const ClassInfo& info(const ClassDiagram& d, const std::string& name) { return d.classes.at(name); }

// Raw pieces hold the quotes unescaped, while the line ends come from the ordinary "\n" pieces,
// since a backslash in a raw string stays a backslash. Composition and aggregation share one
// diamond path and differ just in the fill. The ids are what the url(#...) references on the
// relationship paths point at, so renaming one here means renaming it there too.
constexpr std::string_view kMarkers =
    "<defs>\n"
    R"(  <marker id="extensionStart" class="marker extension" refX="18" refY="7" markerWidth="190" )"
    R"(markerHeight="240" orient="auto"><path d="M 1,7 L18,13 V 1 Z" fill="transparent" stroke="#333333" )"
    R"(stroke-width="1"/></marker>)"
    "\n"
    R"(  <marker id="extensionEnd" class="marker extension" refX="1" refY="7" markerWidth="20" markerHeight="28" )"
    R"(orient="auto"><path d="M 1,1 V 13 L18,7 Z" fill="transparent" stroke="#333333" stroke-width="1"/></marker>)"
    "\n"
    R"(  <marker id="dependencyEnd" class="marker dependency" refX="13" refY="7" markerWidth="20" )"
    R"(markerHeight="28" orient="auto"><path d="M 18,7 L9,13 L14,7 L9,1 Z" fill="#333333" stroke="#333333" )"
    R"(stroke-width="1"/></marker>)"
    "\n"
    R"(  <marker id="dependencyStart" class="marker dependency" refX="6" refY="7" markerWidth="190" )"
    R"(markerHeight="240" orient="auto"><path d="M 5,7 L9,13 L1,7 L9,1 Z" fill="#333333" stroke="#333333" )"
    R"(stroke-width="1"/></marker>)"
    "\n"
    R"(  <marker id="compositionStart" class="marker composition" refX="18" refY="7" markerWidth="190" )"
    R"(markerHeight="240" orient="auto"><path d="M 18,7 L9,13 L1,7 L9,1 Z" fill="#333333" stroke="#333333" )"
    R"(stroke-width="1"/></marker>)"
    "\n"
    R"(  <marker id="compositionEnd" class="marker composition" refX="1" refY="7" markerWidth="20" )"
    R"(markerHeight="28" orient="auto"><path d="M 18,7 L9,13 L1,7 L9,1 Z" fill="#333333" stroke="#333333" )"
    R"(stroke-width="1"/></marker>)"
    "\n"
    R"(  <marker id="aggregationStart" class="marker aggregation" refX="18" refY="7" markerWidth="190" )"
    R"(markerHeight="240" orient="auto"><path d="M 18,7 L9,13 L1,7 L9,1 Z" fill="transparent" stroke="#333333" )"
    R"(stroke-width="1"/></marker>)"
    "\n"
    R"(  <marker id="aggregationEnd" class="marker aggregation" refX="1" refY="7" markerWidth="20" )"
    R"(markerHeight="28" orient="auto"><path d="M 18,7 L9,13 L1,7 L9,1 Z" fill="transparent" stroke="#333333" )"
    R"(stroke-width="1"/></marker>)"
    "\n"
    R"(  <marker id="lollipopStart" class="marker lollipop" refX="13" refY="7" markerWidth="190" )"
    R"(markerHeight="240" orient="auto"><circle cx="7" cy="7" r="6" fill="#ECECFF" stroke="#333333" )"
    R"(stroke-width="1"/></marker>)"
    "\n</defs>\n";

}  // namespace

TEST(MermaidClassDiagram, Errors) {
  // A lone "direction" with no value is not taken for a direction statement and ends as an
  // unrecognized line, while "direction  top " is taken for one, and its value is trimmed before
  // it is quoted in the message.
  const struct {
    std::string text, expected;
  } cases[] = {
      {"\n%% c\nclassDiagramX\n", "Parse error at line 3: Expected 'classDiagram' declaration"},
      {"classDiagram\n\n%% note\nclass {", "Parse error at line 4: Expected class name before '{'"},
      {"classDiagram\ndirection LR2", "Invalid graph direction: LR2"},
      {"classDiagram\ndirection  top ", "Invalid graph direction: top"},
      {"classDiagram\ndirection", "Parse error at line 2: Unrecognized classDiagram line: direction"},
      {"classDiagram\nA -- B -- C", "Parse error at line 2: Unrecognized classDiagram line: A -- B -- C"},
      {"classDiagram\nA -->", "Parse error at line 2: Unrecognized classDiagram line: A -->"},
      {"classDiagram\n--> B", "Parse error at line 2: Unrecognized classDiagram line: --> B"},
      {"classDiagram\nA \"one two\" --> B",
       "Parse error at line 2: Unrecognized classDiagram line: A \"one two\" --> B"},
      {"classDiagram\n\"1\" --> B", "Parse error at line 2: Unrecognized classDiagram line: \"1\" --> B"},
      {"classDiagram\nA --> \"1\"", "Parse error at line 2: Unrecognized classDiagram line: A --> \"1\""},
      {"classDiagram\nA x --> B", "Parse error at line 2: Unrecognized classDiagram line: A x --> B"},
      {"classDiagram\nA :", "Parse error at line 2: Unrecognized classDiagram line: A :"},
      {"classDiagram\n\n\nA", "Parse error at line 4: Unrecognized classDiagram line: A"},
      {"classDiagram\nA B : x", "Parse error at line 2: Unrecognized classDiagram line: A B : x"},
      // A block left open is no error; neither is a text that is all blank and comment lines.
      {"classDiagram\nclass A {\n+x", "ok"},
      {"\n%% only a comment\n", "ok"},
  };
  // The input is streamed into the failure message because the cases have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

// One long text exercises the statements together, so that their effects on each other show:
// repeated declarations, members added from outside a block, and a class opened twice.
TEST(MermaidClassDiagram, Statements) {
  // The order of the statements matters for the expected lists: members are appended as they are
  // met, and the second Animal block has to come after the first for the annotation check below to
  // mean anything.
  const auto d = parse_class_diagram(
      "classDiagram\nclass A\nclass A\nclass A~T~\nclass B {}\ndirection lr\n"
      "class Animal {\n  <<interface>>\n  %% skipped\n\n  +String name\n  +getName() String\n  x\n}\n"
      "Animal : +isMammal()\nAnimal : +int age\nA : x --> y\n"
      "A <|-- C\nA --|> C\nA .. D\nA *.. E\nCustomer \"1\" --> \"*\" Order : places\nA \"1\" --> B\nA --> B\n"
      "A --> B\nclass Animal {\n-secret\n}\n");
  // Stops the test on a failed parse, since each later line reads through d.
  ASSERT_TRUE(d) << d.error().to_string();
  // The text says "lr" in lower case, so direction names are matched without regard to case.
  EXPECT_EQ(d->direction, Direction::LeftToRight);
  std::vector<std::string> names;
  for (const auto& [name, _] : d->classes) names.push_back(name);
  // Names come out in byte order, not in order of appearance: "Animal" precedes "A~T~" because 'n'
  // is 0x6E and '~' is 0x7E. "A~T~" is a class apart from "A", and "class B {}" opens no block but
  // makes a class whose name is "B {}".
  EXPECT_EQ(names, (std::vector<std::string>{"A", "Animal", "A~T~", "B", "B {}", "C", "Customer", "D", "E", "Order"}));
  // The text after the colon is taken whole, so "A : x --> y" gives A an attribute and makes
  // neither a relationship nor classes x and y.
  EXPECT_EQ(info(*d, "A").attributes, (std::vector<std::string>{"x --> y"}));
  // The second block for Animal has no annotation line: it clears the first one's.
  const ClassInfo& animal = info(*d, "Animal");
  EXPECT_EQ(animal.annotation, std::nullopt);
  // Members from the first block, from the "Animal : ..." lines and from the second block add up
  // in the order written. The blank line and the comment inside the block leave nothing behind.
  EXPECT_EQ(animal.attributes, (std::vector<std::string>{"+String name", "x", "+int age", "-secret"}));
  // A member with parentheses lands among the methods, the others among the attributes, whatever
  // stands before or after the name.
  EXPECT_EQ(animal.methods, (std::vector<std::string>{"+getName() String", "+isMammal()"}));
  using K = RelationshipKind;
  // Source and target stay as written whichever way the arrow points, so "A <|-- C" and "A --|> C"
  // give equal entries. "*.." is a plain Composition, with its dots forgotten. The quoted counts
  // are joined round the label, "1" + "places" + "*" giving "1 places *", and repeated
  // relationships are kept, not merged.
  EXPECT_EQ(d->relationships, (std::vector<Relationship>{
                                  {"A", "C", std::nullopt, K::Extension},
                                  {"A", "C", std::nullopt, K::Extension},
                                  {"A", "D", std::nullopt, K::DashedLink},
                                  {"A", "E", std::nullopt, K::Composition},
                                  {"Customer", "Order", "1 places *", K::Association},
                                  {"A", "B", "1", K::Association},
                                  {"A", "B", std::nullopt, K::Association},
                                  {"A", "B", std::nullopt, K::Association},
                              }));
  const auto annotated = parse_class_diagram("classDiagram\nclass I {\n<<a>>\n<<interface>>\n}");
  ASSERT_TRUE(annotated);
  // With two annotation lines in one block the later one wins. It is stored with its angle
  // brackets; the guillemets appear at measuring and drawing.
  EXPECT_EQ(info(*annotated, "I").annotation, "<<interface>>");
}

// Members are measured in cells of the views' face at their 14 pixels, the title at 18.
TEST(MermaidClassDiagram, BoxSizes) {
  // The width is the widest text plus 24, and each text counts at its own font size. For "AB" with
  // members x and y the title wins, 21.67 against 8.43 pixels; for "A" with f() the member wins,
  // 25.29 against 10.84.
  const struct {
    ClassInfo info;
    double width, height, title_y;
  } cases[] = {
      {{"A", {}, {}, std::nullopt}, kCell * 18 / 14 + 24, 90, -21},
      {{"AB", {"x", "y"}, {}, std::nullopt}, 2 * kCell * 18 / 14 + 24, 180, -66},
      {{"A", {}, {"f()"}, std::nullopt}, 3 * kCell + 24, 24 + 24 + 27 + 24, -25.5},
      {{"", {}, {}, "<<ab>>"}, 4 * kCell + 24, 114, -9},  // "«ab»" is four units
  };
  for (const auto& c : cases) {
    // The vertical values are relative to the centre of the box. Without an annotation the title
    // sits 24 below the top edge, as in -90 / 2 + 24 = -21; an annotation pushes it another 24
    // down, as in -114 / 2 + 48 = -9.
    const ClassNodeLayout n = measure_class(c.info);
    // DOUBLE_EQ allows a few units in the last place, since the expected widths are worked out
    // here in an order of operations that may differ from the code's.
    EXPECT_DOUBLE_EQ(n.width, c.width) << c.info.name;
    EXPECT_DOUBLE_EQ(n.height, c.height) << c.info.name;
    EXPECT_DOUBLE_EQ(n.title_y, c.title_y) << c.info.name;
  }
}

// Compares the whole output byte for byte, so any change to the style sheet, the markers or the
// line breaks shows up here first.
TEST(MermaidClassDiagram, EmptyDiagramIsTheFrameAlone) {
  // With no boxes the view box is still 100 by 100, the same minimum that holds the width at 100
  // for the two narrow boxes in RelationshipLines.
  const std::string expected =
      std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" class="classDiagram" viewBox="0 0 100 100" )"
                  R"~(role="graphics-document document" aria-roledescription="class">)~") +
      "\n<style>\n"
      R"(svg { font-family: "trebuchet ms", verdana, arial, sans-serif; font-size: 16px; fill: #333333; })"
      "\n.classTitle { font-weight: bolder; font-size: 18px; }\n.classMember { font-size: 14px; }\n"
      ".classAnnotation { font-size: 14px; }\n</style>\n" +
      std::string(kMarkers) + "</svg>\n";
  EXPECT_EQ(class_svg("classDiagram\n\n%% nothing\n"), expected);
  // Empty text, without even the header, is accepted and draws the same frame.
  EXPECT_EQ(class_svg(""), expected);
}

// The longest text, "+getName() String", has 17 cells: 17 * 8.4287109375 + 24 = 167.2880859375,
// which gives the half width 83.64404296875 used throughout.
TEST(MermaidClassDiagram, AnnotatedClassBox) {
  const std::string svg = class_svg("classDiagram\nclass Animal {\n<<interface>>\n+String name\n+getName() String\n}");
  // The box plus a margin of 8 on each side is 183.288 by 190; the view box is written in whole
  // numbers.
  EXPECT_TRUE(has(svg, R"~(viewBox="0 0 183 190")~")) << svg;
  // From the top edge at -87 the annotation is 24 down and the title 24 below that, with the first
  // divider at -27. Each text centre below a divider is 24 further on, and the second divider
  // follows 27 after the attribute. Members start 12 inside the left edge, while the two heading
  // texts are centred on 0.
  EXPECT_TRUE(has(
      svg,
      "<g class=\"node default\" id=\"classId-Animal\" transform=\"translate(91.64404296875,95)\">\n"
      R"(  <rect x="-83.64404296875" y="-87" width="167.2880859375" height="174" fill="#ECECFF" stroke="none"/>)"
      "\n"
      R"(  <rect x="-83.64404296875" y="-87" width="167.2880859375" height="174" fill="none" stroke="#9370DB" stroke-width="1"/>)"
      "\n"
      R"(  <text x="0" y="-63" text-anchor="middle" dominant-baseline="central" class="classAnnotation" )"
      R"(fill="#333333">«interface»</text>)"
      "\n"
      R"(  <text x="0" y="-39" text-anchor="middle" dominant-baseline="central" class="classTitle" )"
      R"(fill="#333333">Animal</text>)"
      "\n"
      R"(  <line x1="-83.64404296875" y1="-27" x2="83.64404296875" y2="-27" stroke="#9370DB" stroke-width="1"/>)"
      "\n"
      R"(  <text x="-71.64404296875" y="-3" text-anchor="start" dominant-baseline="central" class="classMember" )"
      R"(fill="#333333">+String name</text>)"
      "\n"
      R"(  <line x1="-83.64404296875" y1="24" x2="83.64404296875" y2="24" stroke="#9370DB" stroke-width="1"/>)"
      "\n"
      R"(  <text x="-71.64404296875" y="48" text-anchor="start" dominant-baseline="central" class="classMember" )"
      R"(fill="#333333">+getName() String</text>)"
      "\n</g>\n</svg>\n"))
      << svg;
}

TEST(MermaidClassDiagram, RelationshipLines) {
  const std::string svg = class_svg("classDiagram\nA --> B");
  // The height is two boxes of 90, a gap of 50 and two margins of 8, together 246.
  EXPECT_TRUE(has(svg, R"~(viewBox="0 0 100 246")~")) << svg;
  EXPECT_TRUE(has(svg, R"~(id="classId-A" transform="translate(25.41845703125,53)")~"));
  EXPECT_TRUE(has(svg, R"~(id="classId-B" transform="translate(25.41845703125,193)")~"));
  // The line leaves A at 53 + 45 = 98. B's top edge is at 193 - 45 = 148, but the path stops at
  // 142 to leave 6 for the arrow head. The middle point 123 is halfway between the two box edges.
  EXPECT_TRUE(has(svg,
                  "<path d=\"M25.4,98.0L25.4,123.0L25.4,142.0\" class=\"relation\" stroke=\"#333333\" "
                  "stroke-width=\"1\" fill=\"none\" marker-end=\"url(#dependencyEnd)\"/>\n</svg>\n"));

  // Both spellings of an extension draw the same picture, the hollow triangle at A.
  const std::string left = class_svg("classDiagram\nA <|-- B");
  EXPECT_EQ(left, class_svg("classDiagram\nA --|> B"));
  EXPECT_TRUE(has(left, R"~(fill="none" marker-start="url(#extensionStart)"/>)~"));

  // The kind picks the marker and the dash pattern: "*.." is drawn solid like any composition,
  // whereas "..|>", "..>" and ".." are dashed. The leading fill="none" and the closing "/>" in the
  // patterns prove that no other attribute stands between them.
  const struct {
    std::string arrow, attributes;
  } kinds[] = {
      {"..|>", R"~( stroke-dasharray="3" marker-start="url(#extensionStart)"/>)~"},
      {"*..", R"~(fill="none" marker-start="url(#compositionStart)"/>)~"},
      {"o--", R"~(fill="none" marker-start="url(#aggregationStart)"/>)~"},
      {"..>", R"~( stroke-dasharray="3" marker-end="url(#dependencyEnd)"/>)~"},
      {"--", R"(fill="none"/>)"},
      {"..", R"(fill="none" stroke-dasharray="3"/>)"},
  };
  for (const auto& k : kinds) {
    EXPECT_TRUE(has(class_svg("classDiagram\nA " + k.arrow + " B"), k.attributes)) << k.arrow;
  }

  // A labelled relationship: a box 8 wider than the text (7 cells at 16 pixels) and 24 high,
  // 75 % opaque.
  const std::string labelled = class_svg("classDiagram\nA \"1\" --> \"*\" B : has");
  // Seven cells of 9.6328125 make 67.4296875, and 8 more make the 75.4296875 expected here.
  EXPECT_TRUE(has(labelled, R"~(" width="75.4296875" height="24" fill="#ECECFF" stroke="none" opacity="0.75"/>)~"))
      << labelled;
  EXPECT_TRUE(has(labelled, R"~(" text-anchor="middle" dominant-baseline="central" fill="#333333">1 has *</text>)~"));
}

TEST(MermaidClassDiagram, ClippingAndMarkerRoom) {
  // Built by hand, so clipping is tested without a layout: boxes of 20 by 40 around (0, 0) and 60
  // by 10 around (100, 0), joined by a level line through both centres.
  EdgeLayout e;
  e.source_x = 0, e.source_y = 0, e.source_half_width = 10, e.source_half_height = 20;
  e.target_x = 100, e.target_y = 0, e.target_half_width = 30, e.target_half_height = 5;
  e.points = {{0, 0}, {50, 0}, {100, 0}};
  e.kind = RelationshipKind::Link;
  // A plain link has no marker, so its ends lie exactly on the borders, at 0 + 10 and 100 - 30.
  EXPECT_EQ(clip_edge(e), (std::vector<Point>{{10, 0}, {50, 0}, {70, 0}}));
  e.kind = RelationshipKind::Extension;
  // The triangle is drawn at the source end, so that end moves 17 further out, from 10 to 27,
  // while the target end stays.
  EXPECT_EQ(clip_edge(e), (std::vector<Point>{{27, 0}, {50, 0}, {70, 0}}));
  e.kind = RelationshipKind::Dependency;
  // The arrow head is at the target end, which draws back by 6, from 70 to 64.
  EXPECT_EQ(clip_edge(e), (std::vector<Point>{{10, 0}, {50, 0}, {64, 0}}));
  // A point on the centre moves to the middle of the top side; one point stays as it is.
  e.points = {{0, 0}, {0, 0}};
  // Puts both box centres on the same spot, so neither end of the line has a direction to be
  // clipped along.
  e.target_x = 0;
  e.kind = RelationshipKind::Link;
  EXPECT_EQ(clip_edge(e), (std::vector<Point>{{0, -20}, {0, -5}}));
  e.points = {{3, 4}};
  EXPECT_EQ(clip_edge(e), (std::vector<Point>{{3, 4}}));
}

// Compares positions only relative to each other, so spacing may change without breaking it: equal
// x and growing y for the default direction, and the reverse for LR.
TEST(MermaidClassDiagram, DirectionAndSelfLoop) {
  const auto tb = layout_class_diagram(*parse_class_diagram("classDiagram\nA --> B"));
  const auto lr = layout_class_diagram(*parse_class_diagram("classDiagram\ndirection LR\nA --> B"));
  ASSERT_TRUE(tb && lr);
  EXPECT_EQ(tb->nodes[0].x, tb->nodes[1].x);
  EXPECT_LT(tb->nodes[0].y, tb->nodes[1].y);
  EXPECT_EQ(lr->nodes[0].y, lr->nodes[1].y);
  EXPECT_LT(lr->nodes[0].x, lr->nodes[1].x);
  // A relationship from a class to itself has one box at both ends, and must still come out with a
  // route of two points or more so that a path can be drawn.
  const auto loop = layout_class_diagram(*parse_class_diagram("classDiagram\nA --> A"));
  ASSERT_TRUE(loop);
  ASSERT_EQ(loop->edges.size(), 1u);
  EXPECT_GE(loop->edges[0].points.size(), 2u);
  EXPECT_TRUE(has(class_svg("classDiagram\nA --> A"), R"~(<path d="M)~"));
}

TEST(MermaidClassDiagram, TextsAndColoursStayInTheirPlace) {
  // Names are measured as written and escaped where written, in ids too.
  const std::string svg = class_svg("classDiagram\nclass a<b&'c\" {\n+x \x01<y>\n}\nA\xFF : m");
  // An apostrophe is written as &#39; in class diagrams; the entity-relationship writer uses
  // &apos;.
  EXPECT_TRUE(has(svg, "id=\"classId-a&lt;b&amp;&#39;c&quot;\"")) << svg;
  EXPECT_TRUE(has(svg, ">a&lt;b&amp;&#39;c&quot;</text>"));
  // The control byte 0x01 cannot stand in XML and becomes U+FFFD. The same happens to the stray
  // byte 0xFF in the id below, which is not valid UTF-8.
  EXPECT_TRUE(has(svg, ">+x \xEF\xBF\xBD&lt;y&gt;</text>"));
  EXPECT_TRUE(has(svg, "id=\"classId-A\xEF\xBF\xBD\""));
  // Three cells, one per character of "a<b"; measuring the escaped "a&lt;b" would count six and
  // make the box too wide.
  EXPECT_DOUBLE_EQ(measure_class({"a<b", {}, {}, std::nullopt}).width, 3 * kCell * 18 / 14 + 24);

  // A theme handed straight to the writer has its colours checked too.
  MermaidTheme hostile = MermaidTheme::light();
  // The value would end the style element if it were copied as it stands. It reaches the writer
  // directly, so front matter checks have no part in this.
  for (std::string* colour :
       {&hostile.primary_color, &hostile.primary_border_color, &hostile.primary_text_color, &hostile.line_color}) {
    *colour = "red;}</style><script>x</script>";
  }
  // The text has a title, an annotation, both kinds of member, a line and a label, so the four
  // colours have a place to turn up.
  const std::string safe = class_svg("classDiagram\nclass A {\n<<i>>\n+x\n+f()\n}\nA --> B : l", hostile);
  EXPECT_FALSE(has(safe, "<script")) << safe;
  EXPECT_FALSE(has(safe, "red;"));
}

TEST(MermaidClassDiagram, SizeLimits) {
  std::string many = "classDiagram\n";
  for (int i = 0; i <= 1000; ++i) many += "class C" + std::to_string(i) + "\n";
  EXPECT_EQ(error_of(many), "Parse error at line 1002: More than 1000 classes");
  std::string links = "classDiagram\n";
  for (int i = 0; i <= 2000; ++i) links += "A --> B\n";
  EXPECT_EQ(error_of(links), "Parse error at line 2002: More than 2000 relationships");
  // A chain whose ends are also joined directly: every direct link spans the whole chain.
  std::string chain = "classDiagram\n";
  // Makes exactly 1000 classes, C1000 to C1999, and with the seven direct links 1006
  // relationships. Both stay within the counts tested above, so the refusal has to come from the
  // layout.
  for (int i = 0; i < 999; ++i) chain += "C" + std::to_string(1000 + i) + " --> C" + std::to_string(1001 + i) + "\n";
  for (int i = 0; i < 7; ++i) chain += "C1000 --> C1999\n";
  const auto r = render_class_diagram_to_svg(chain, MermaidTheme::light());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Parse error at line 1: Diagram too large to lay out");
}
