// Block diagrams: the line parser, the grid, edge geometry and the markup they write.
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/block_diagram.hpp>
#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::block_diagram;
using mermaid_to_svg::theme::MermaidTheme;

// EXPECT_TRUE does not stop the test, so a failed parse returns an empty diagram instead of
// dereferencing an error. The error text is read only when there is one.
BlockDiagram parsed(std::string_view text) {
  auto d = parse_block_beta(text);
  EXPECT_TRUE(d) << (d ? "" : d.error().to_string());
  return d ? *d : BlockDiagram{};
}

std::string block_svg(std::string_view text, const MermaidTheme& theme = MermaidTheme::light()) {
  return mermaid_svg_testing::checked_svg(render_block_diagram_to_svg(text, theme));
}

using mermaid_svg_testing::has;

}  // namespace

// Covers the forms of a block reference: without brackets the trimmed text is both id and label. A
// missing "]" is tolerated, one matching pair of quotes is removed, and mismatched or single
// quotes stay in the label.
TEST(MermaidBlock, NodeReferences) {
  const struct {
    const char* text;
    const char* id;
    const char* label;
  } cases[] = {
      {" a b c ", "a b c", "a b c"}, {"A[Start]", "A", "Start"}, {"B[\"End\"]", "B", "End"},
      {"A[\"B\"", "A", "B"},         {"A[]", "A", ""},           {"A[ 'x' ]", "A", "x"},
      {"A[\"\"]", "A", ""},          {"A['x\"]", "A", "'x\""},   {"A[\"]", "A", "\""},
  };
  for (const auto& c : cases) {
    // The second argument is the line number, which shows up only in the error texts checked
    // below.
    auto r = parse_block_node(c.text, 4);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->first, c.id) << c.text;
    EXPECT_EQ(r->second, c.label) << c.text;
  }
  EXPECT_EQ(parse_block_node("  ", 4).error().to_string(), "Parse error at line 4: Empty node");
  EXPECT_EQ(parse_block_node(" [x] ", 2).error().to_string(), "Parse error at line 2: Missing node id in '[x]'");
}

// One input mixes blocks with lines that must add none, such as comments, "space", "end" and the
// styling statements. The arrow is split before brackets are read, so "C[x --> y]" becomes the
// blocks "C" and "y]". A lone "[x]" is ignored.
TEST(MermaidBlock, LinesLabelsAndEdges) {
  const BlockDiagram d = parsed(
      "%% c\nblock-beta extra\ncolumns 3\nblock:group1\n  A[Start] --> B[\"End\"]\n  space:2\nend\nspace\n"
      "style A fill:#f9f\nclassDef x fill:#f00\nclass A x\nlinkStyle 0 stroke:red\n[x]\nA\nC[x --> y]\nB[Go]\n");
  EXPECT_EQ(d.order, (std::vector<std::string>{"A", "B", "C", "y]"}));
  EXPECT_EQ(d.labels.at("A"), "Start");  // a bare later reference keeps the label
  EXPECT_EQ(d.labels.at("B"), "Go");
  EXPECT_EQ(d.labels.at("C"), "x");
  EXPECT_EQ(d.labels.at("y]"), "y]");
  EXPECT_EQ(d.edges, (std::vector<std::pair<std::string, std::string>>{{"A", "B"}, {"C", "y]"}}));
  EXPECT_EQ(d.columns, 3);
  // Only the first arrow splits the line; the rest, arrow included, becomes the target's id.
  EXPECT_EQ(parsed("block-beta\nA --> B --> C").edges[0].second, "B --> C");
}

// Unreadable or out-of-range numbers leave the setting as it was, which is -1 at the start. A bare
// "columns" does the same: it gives -1 alone but keeps an earlier 2. A negative number is stored
// as written.
TEST(MermaidBlock, ColumnsSetting) {
  const struct {
    const char* lines;
    std::int32_t columns;
  } cases[] = {{"columns 2", 2},   {"columns auto", -1}, {"columns 2\ncolumns x", 2}, {"columns +4", 4},
               {"columns -3", -3}, {"columns", -1},      {"columns 99999999999", -1}, {"columns 2\ncolumns", 2}};
  for (const auto& c : cases) EXPECT_EQ(parsed(std::string("block-beta\n") + c.lines).columns, c.columns) << c.lines;
}

TEST(MermaidBlock, GridPlacement) {
  // 18.97 is 10.97 for one display unit plus 8 of padding.
  const double w = 18.97, h = 27;  // one display unit
  {
    const BlockLayout l = layout_blocks(parsed("block-beta\na\nb\nc\n"));
    ASSERT_EQ(l.centres.size(), 3u);
    EXPECT_DOUBLE_EQ(l.width, w);
    EXPECT_DOUBLE_EQ(l.centres[0].first, w / 2);
    // Columns are w + 8 apart, so the second centre is w / 2 + w + 8. A single row sits at y = 0.
    EXPECT_DOUBLE_EQ(l.centres[1].first, 1.5 * w + 8);
    EXPECT_DOUBLE_EQ(l.centres[2].first, 2.5 * w + 16);
    for (const auto& c : l.centres) EXPECT_DOUBLE_EQ(c.second, 0);
  }
  {
    const BlockLayout l = layout_blocks(parsed("block-beta\ncolumns 2\na\nb\nc\n"));
    // Rows are centred around y = 0 and h + 8 = 35 apart, so two rows lie at -17.5 and 17.5. The
    // third block starts again in the first column.
    EXPECT_DOUBLE_EQ(l.centres[0].second, -(h + 8) / 2);
    EXPECT_DOUBLE_EQ(l.centres[1].second, -(h + 8) / 2);
    EXPECT_DOUBLE_EQ(l.centres[1].first, 1.5 * w + 8);
    EXPECT_DOUBLE_EQ(l.centres[2].first, w / 2);
    EXPECT_DOUBLE_EQ(l.centres[2].second, (h + 8) / 2);
  }
  // Zero, negative and automatic column counts must all place the blocks in one row.
  for (const char* one_row : {"columns 0", "columns -3", "columns auto"}) {
    const BlockLayout l = layout_blocks(parsed(std::string("block-beta\n") + one_row + "\na\nb\nc\n"));
    EXPECT_DOUBLE_EQ(l.centres[2].first, 2.5 * w + 16) << one_row;
    EXPECT_DOUBLE_EQ(l.centres[2].second, 0) << one_row;
  }
  {
    const BlockLayout l = layout_blocks(parsed("block-beta\ncolumns 1\na\nb\n"));
    EXPECT_DOUBLE_EQ(l.centres[1].first, w / 2);
    EXPECT_DOUBLE_EQ(l.centres[1].second, (h + 8) / 2);
  }
  // Every block takes the widest label's size; all empty labels give 8.
  EXPECT_DOUBLE_EQ(layout_blocks(parsed("block-beta\nA[]\nB[abc]")).width, 3 * 10.97 + 8);
  EXPECT_DOUBLE_EQ(layout_blocks(parsed("block-beta\nA[]")).width, 8);
}

// At most three decimals, without trailing zeros. -0.0001 must print as "0" and not as "-0".
TEST(MermaidBlock, NumberFormOfPaths) {
  const struct {
    double v;
    const char* text;
  } cases[] = {{2.5, "2.5"}, {1.23456, "1.235"}, {7.0004, "7"}, {-0.0001, "0"}, {-2.25, "-2.25"}, {20.30333, "20.303"}};
  for (const auto& c : cases) EXPECT_EQ(fmt_num(c.v), c.text) << c.v;
}

// The exact strings fix attribute order and number format. The block spans 0 to 18.97 across and
// -13.5 to 13.5 down; a margin of 5 on all sides gives the viewBox -5, -18.5, 28.97, 37.
TEST(MermaidBlock, OneBlockPicture) {
  const std::string svg = block_svg("block-beta\nA\n");
  EXPECT_TRUE(svg.starts_with(
      R"(<svg aria-roledescription="block" role="graphics-document document" viewBox="-5 -18.5 28.97 37" style="max-width: 28.97px; background-color: white;" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns="http://www.w3.org/2000/svg" width="100%" id="my-svg"><style>#my-svg{font-family:"trebuchet ms",verdana,arial,sans-serif;font-size:16px;fill:#333;})"))
      << svg;
  EXPECT_TRUE(has(
      svg,
      R"(</style><g/><marker orient="auto" markerHeight="12" markerWidth="12" markerUnits="userSpaceOnUse" refY="5" refX="6" viewBox="0 0 10 10" class="marker block" id="my-svg_block-pointEnd"><path style="stroke-width: 1; stroke-dasharray: 1, 0;" class="arrowMarkerPath" d="M 0 0 L 10 5 L 0 10 z"/></marker>)"));
  EXPECT_TRUE(has(
      svg,
      R"(<marker orient="auto" markerHeight="11" markerWidth="11" markerUnits="userSpaceOnUse" refY="5" refX="-1" viewBox="0 0 10 10" class="marker block" id="my-svg_block-circleStart"><circle style="stroke-width: 1; stroke-dasharray: 1, 0;" class="arrowMarkerPath" r="5" cy="5" cx="5"/></marker>)"));
  EXPECT_TRUE(has(
      svg,
      R"(refY="5.2" refX="12" viewBox="0 0 11 11" class="marker cross block" id="my-svg_block-crossEnd"><path style="stroke-width: 2;)"));
  EXPECT_TRUE(svg.ends_with(
      R"~(<g class="block"><g class="node default default flowchart-label" id="A" transform="translate(9.485, 0)"><rect class="basic label-container" style="" rx="0" ry="0" x="-9.485" y="-13.5" width="18.97" height="27"/><g class="label" style=""><text text-anchor="middle" dominant-baseline="central" class="nodeLabel" dy="0">A</text></g></g></g></svg>)~"));
}

// Two blocks and the gap take 18.97 + 8 + 18.97 = 45.94, and the margins make that 55.94. The edge
// starts at the first block's right side, 18.97, and ends at 22.97, 4 short of the second block at
// 26.97. The control points lie at thirds of that length of 4.
TEST(MermaidBlock, EdgePathGeometry) {
  const std::string svg = block_svg("block-beta\nA --> B\n");
  EXPECT_TRUE(has(svg, R"(viewBox="-5 -18.5 55.94 37")")) << svg;
  EXPECT_TRUE(has(svg, R"(translate(36.455, 0))"));
  EXPECT_TRUE(has(
      svg,
      R"~(<path marker-end="url(#my-svg_block-pointEnd)" class="edge-thickness-normal edge-pattern-solid flowchart-link LS-a1 LE-b1" id="1-A-B" d="M18.97,0L20.303,0C21.637,0,22.97,0,22.97,0L22.97,0"/></g></svg>)~"));
  // Rows apart: the edge leaves through the top or bottom side.
  const std::string down = block_svg("block-beta\ncolumns 1\nA --> B\n");
  // The upper block ends at -17.5 + 13.5 = -4 and the lower one starts at 4; the path again stops
  // 4 short, at 0.
  EXPECT_TRUE(has(down, R"(d="M9.485,-4L9.485,-2.667C9.485,-1.333,9.485,0,9.485,0L9.485,0")")) << down;
  // A self loop is degenerate but written.
  EXPECT_TRUE(has(block_svg("block-beta\nA --> A\n"), R"(id="1-A-A" d="M18.97,0)"));
}

// Checks that theme values and block names cannot break the markup. Names are escaped in ids,
// classes and text alike, and the edge's class uses them in lower case while its id keeps their
// case.
TEST(MermaidBlock, ThemeColoursAndEscaping) {
  MermaidTheme t = MermaidTheme::light();
  t.background = "#FFFFFF";
  t.primary_text_color = "#333333";
  t.primary_color = ";}</style><script>x</script>";  // not a colour: replaced before writing
  const std::string svg = block_svg("block-beta\nQ&A --> it's\n", t);
  EXPECT_TRUE(has(svg, "background-color: #FFFFFF;")) << svg;
  EXPECT_TRUE(has(svg, "fill:#333;}"));
  EXPECT_TRUE(has(svg, R"(id="Q&amp;A")"));
  EXPECT_TRUE(has(svg, R"(LS-q&amp;a1 LE-it&apos;s1" id="1-Q&amp;A-it&apos;s")"));
  EXPECT_TRUE(has(svg, ">it&apos;s</text>"));
  EXPECT_FALSE(has(svg, "<script>"));
}

TEST(MermaidBlock, ErrorsAndEmptyDiagram) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "Parse error at line 1: Expected 'block-beta' declaration"},
      {"\n%% x\nblock\n", "Parse error at line 3: Expected 'block-beta' declaration"},
      {"block-beta\nA-->", "Parse error at line 2: Empty node"},
      {"block-beta\n\n[x] --> B", "Parse error at line 3: Missing node id in '[x]'"},
  };
  for (const auto& c : cases) {
    auto r = render_block_diagram_to_svg(c.text, MermaidTheme::light());
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // No blocks: a small finite picture rather than infinite bounds.
  const std::string empty = block_svg("block-beta\n[x]\n");
  // With no extent to measure, the picture is just the margin of 5 on each side.
  EXPECT_TRUE(has(empty, R"(viewBox="-5 -5 10 10")")) << empty;
  // The general entry point, called without a theme, must pick this renderer and match the light
  // theme byte for byte.
  auto via_entry = mermaid_to_svg::render_mermaid_to_svg("block-beta\nA\n", std::nullopt);
  ASSERT_TRUE(via_entry);
  EXPECT_EQ(*via_entry, block_svg("block-beta\nA\n"));
}

TEST(MermaidBlock, SizeLimitsAreParseErrors) {
  std::string blocks = "block-beta\n";
  for (std::size_t i = 0; i <= mermaid_to_svg::limits::kMaxNodes; ++i) blocks += "b" + std::to_string(i) + "\n";
  auto r = parse_block_beta(blocks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, mermaid_to_svg::limits::kMaxNodes + 2);
  std::string arrows = "block-beta\n";
  for (std::size_t i = 0; i <= mermaid_to_svg::limits::kMaxEdges; ++i) arrows += "a --> b\n";
  auto e = parse_block_beta(arrows);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().line, mermaid_to_svg::limits::kMaxEdges + 2);
}
