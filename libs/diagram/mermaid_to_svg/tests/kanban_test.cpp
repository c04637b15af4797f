// Kanban boards: parsing, metadata, errors, and the geometry and markup they write.
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/kanban_diagram.hpp>
#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using mermaid_to_svg::kanban_diagram::KanbanTask;
using mermaid_to_svg::kanban_diagram::parse_kanban_diagram;
using mermaid_to_svg::kanban_diagram::render_kanban_diagram_to_svg;
using mermaid_to_svg::theme::MermaidTheme;

// Board text is parsed into columns that hold cards, then laid out and written as SVG, and the
// tests look at both ends. Parsing tests read the board or a single card directly; drawing tests
// search the checked SVG for exact fragments whose coordinates follow from fixed column and card
// sizes. Error tests compare the start of a message or the line it names. The light theme is the
// default here, and one test goes through the general entry with a changed dark theme.
std::string kanban_svg(std::string_view text) {
  return mermaid_svg_testing::checked_svg(render_kanban_diagram_to_svg(text, MermaidTheme::light()));
}

using mermaid_svg_testing::has;

KanbanTask only_card(std::string_view card_line) {
  auto b = parse_kanban_diagram("kanban\nTodo\n" + std::string(card_line));
  EXPECT_TRUE(b) << (b ? "" : b.error().to_string());
  if (!b || b->columns.size() != 1 || b->columns[0].tasks.size() != 1) return {};
  return b->columns[0].tasks[0];
}

}  // namespace

// With no columns the picture keeps the width of one, 200 plus a margin of 10 on each side, and
// its height is just the two margins.
TEST(MermaidKanban, EmptyBoardIsOneColumnWideAndTwentyHigh) {
  const std::string svg = kanban_svg("kanban\n");
  EXPECT_TRUE(has(svg, R"(style="max-width: 220px; background-color: white;" viewBox="0 0 220 20")")) << svg;
  EXPECT_TRUE(has(
      svg,
      R"(<rect x="0" y="0" width="220" height="20" fill="white"/><g/><g class="sections"></g><g class="items"></g></svg>)"));
  EXPECT_TRUE(svg.starts_with(R"(<svg id="my-svg" width="100%")"));
}

// A card without an assignee is 44 high, so the column is 25 for its title + 44 + 10 = 79 and the
// picture 79 + 20 = 99. The card's centre is at y 10 + 25 + 22 = 57. These raw strings use the ~
// delimiter because translate(...) followed by a quote would end a plain one.
TEST(MermaidKanban, OneColumnOneCardGeometry) {
  const std::string svg = kanban_svg("kanban\nBacklog\n  Write docs\n");
  EXPECT_TRUE(has(svg, R"(viewBox="0 0 220 99")")) << svg;
  EXPECT_TRUE(has(
      svg,
      R"~(<g class="cluster undefined section-1" id="Backlog" data-look="classic"><rect style="" rx="5" ry="5" x="10" y="10" width="200" height="79"/><g class="cluster-label" transform="translate(10, 10)"><text x="100" y="12.5")~"));
  EXPECT_TRUE(has(
      svg,
      R"~(<g class="node undefined" id="Write docs" transform="translate(110, 57)"><rect class="basic label-container" style="" rx="5" ry="5" x="-92.5" y="-22" width="185" height="44"/><g class="label" transform="translate(-82.5, -12)"><text x="0" y="12")~"));
  // Both lower label groups are written even when they have nothing to show; the second is the one
  // that holds an assignee.
  EXPECT_TRUE(has(
      svg,
      R"~(Write docs</text></g><g class="label" transform="translate(-82.5, 12)"/><g class="label" transform="translate(82.5, 12)"/></g>)~"));
}

TEST(MermaidKanban, ColumnsStackCardsAndSizeThePicture) {
  // Second column: 44 + 5 + 56 + 25 + 10 = 140 high; picture 2 × 200 + 20 + 5 wide.
  const std::string svg = kanban_svg("kanban\nA\n  a1\nB\n  b1\n  b2 @{ assigned: x }\n");
  // The taller column sets the picture's height: 140 + 20 = 160.
  EXPECT_TRUE(has(svg, R"(viewBox="0 0 425 160")")) << svg;
  // The second column starts at 10 + 200 + 5 = 215, so its cards are centred on 315.
  EXPECT_TRUE(has(svg, R"(x="215" y="10" width="200" height="140")"));
  EXPECT_TRUE(has(svg, R"~(id="b1" transform="translate(315, 57)")~"));
  EXPECT_TRUE(has(svg, R"~(id="b2" transform="translate(315, 112)")~"));  // 35 + 44 + 5 + 28
  // Section classes count from 1, so the second column is section-2.
  EXPECT_TRUE(has(svg, R"(section-2" id="B")"));
}

// An assignee makes the card 56 high instead of 44, which moves its centre to 35 + 28 = 63 and its
// text up from -12 to -24. The assignee's label starts at 44.5 rather than 82.5, leaving room for
// the name inside the right edge. The priority bar is inset by 2 from the card's left, top and
// bottom edges, hence -90.5 and -26 to 26.
TEST(MermaidKanban, AssignedCardAndPriorityBar) {
  const std::string svg = kanban_svg("kanban\nTodo\n  Fix login @{ assigned: 'dev1', priority: 'Very High' }\n");
  EXPECT_TRUE(has(
      svg,
      R"~(id="Fix login" transform="translate(110, 63)"><rect class="basic label-container" style="" rx="5" ry="5" x="-92.5" y="-28" width="185" height="56"/><g class="label" transform="translate(-82.5, -24)">)~"))
      << svg;
  EXPECT_TRUE(has(
      svg,
      R"~(<g class="label" transform="translate(-82.5, 0)"/><g class="label" transform="translate(44.5, 0)"><text x="0" y="12")~"));
  EXPECT_TRUE(
      has(svg, R"(>dev1</text></g><line x1="-90.5" y1="-26" x2="-90.5" y2="26" stroke-width="4" stroke="red"/></g>)"));
}

TEST(MermaidKanban, PriorityColoursAreExactAndCaseSensitive) {
  const struct {
    const char* priority;
    const char* stroke;  // nullptr: no bar
  } cases[] = {{"Very High", "red"}, {"High", "orange"}, {"Low", "blue"}, {"Very Low", "lightblue"},
               {"Medium", nullptr},  {"high", nullptr},  {"", nullptr}};
  for (const auto& c : cases) {
    const std::string svg = kanban_svg(std::string("kanban\nT\n  c @{ priority: '") + c.priority + "' }");
    if (c.stroke) {
      EXPECT_TRUE(has(svg, std::string(R"(stroke-width="4" stroke=")") + c.stroke + "\"/>")) << c.priority;
    } else {
      // A card without a bar has no line element at all, so searching for the tag is enough.
      EXPECT_FALSE(has(svg, "<line")) << c.priority;
    }
  }
}

// A label replaces the card's text, and plain scalars such as 42 or true are kept as written. A
// null or a sequence leaves the text alone, as does content without a key. Without a closing brace
// the whole line stays text. Unknown keys are ignored. In the expected cards the second field is
// the assignee and the fourth the ticket.
TEST(MermaidKanban, MetadataReading) {
  EXPECT_EQ(only_card("  Card @{ label: 'Other' }").text, "Other");
  EXPECT_EQ(only_card("  Card @{ label: 42 }").text, "42");
  EXPECT_EQ(only_card("  Card @{ label: true }").text, "true");
  EXPECT_EQ(only_card("  Card @{ label: [1, 2] }").text, "Card");  // a sequence is no text
  EXPECT_EQ(only_card("  Card @{ label: ~ }").text, "Card");
  EXPECT_EQ(only_card("  Card @{ }"), (KanbanTask{"Card", {}, {}, {}}));
  EXPECT_EQ(only_card("  Card @{x}"), (KanbanTask{"Card", {}, {}, {}}));
  EXPECT_EQ(only_card("  Note @{ unfinished"), (KanbanTask{"Note @{ unfinished", {}, {}, {}}));
  EXPECT_EQ(only_card("\tCard   @{ ticket: T-1, assigned: bo, other: 1 }"), (KanbanTask{"Card", "bo", {}, "T-1"}));
}

// The ticket is read into the card but not drawn, so both pictures must be equal byte for byte.
TEST(MermaidKanban, TicketChangesNothingDrawn) {
  EXPECT_EQ(kanban_svg("kanban\nT\n  c @{ ticket: 'X-9' }"), kanban_svg("kanban\nT\n  c"));
}

// Comments and blank lines may come before the declaration, and further words on its line are
// ignored. The bracketed part of the column line is not split off as a label, and the indented
// comment does not count as a card.
TEST(MermaidKanban, ColumnLineIsTakenWhole) {
  auto b = parse_kanban_diagram("%% board\n\nkanban extra words\n  \nbacklog[Backlog]\n %% note\n  card\n");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->columns.size(), 1u);
  EXPECT_EQ(b->columns[0].title, "backlog[Backlog]");
  EXPECT_EQ(b->columns[0].tasks.size(), 1u);
}

TEST(MermaidKanban, Errors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "Parse error at line 1: Expected 'kanban' declaration"},
      {"\n%% c\n", "Parse error at line 1: Expected 'kanban' declaration"},
      {"\n\ngraph TD\n", "Parse error at line 3: Expected 'kanban' declaration"},
      {"kanban\n\n  early\nCol\n", "Parse error at line 3: Task found before any kanban column"},
      {"kanban\nCol\n  ok\n  bad @{ label: 'x', other: 2, [ }", "Parse error at line 4: Invalid kanban metadata: "},
  };
  // Only the start is compared, because the metadata message ends with detail about the malformed
  // text.
  for (const auto& c : cases) {
    auto r = render_kanban_diagram_to_svg(c.text, MermaidTheme::light());
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << r.error().to_string();
  }
  // The message field is checked here by itself, without the "Parse error at line" prefix that
  // to_string adds.
  auto scalar = parse_kanban_diagram("kanban\nCol\n  c @{ a: [1, 2 }");
  ASSERT_FALSE(scalar);
  EXPECT_TRUE(scalar.error().message.starts_with("Invalid kanban metadata: ")) << scalar.error().message;
}

TEST(MermaidKanban, DeepMetadataIsRefusedNotRecursed) {
  // The brackets are balanced, so depth alone is the reason to refuse this. The result has to be
  // an ordinary parse error, not an exhausted stack.
  const std::string deep = "kanban\nCol\n  c @{ a: " + std::string(5000, '[') + std::string(5000, ']') + " }";
  auto r = parse_kanban_diagram(deep);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Invalid kanban metadata: "));
}

// Twelve columns reach section-12, while the style rules stop at section-10. Later columns keep
// their class but find no matching rule. A rule for section-0 is written too, although the first
// column is section-1.
TEST(MermaidKanban, SectionsPastTheTenthHaveNoRule) {
  std::string text = "kanban\n";
  for (int i = 0; i < 12; ++i) text += "C" + std::to_string(i) + "\n";
  const std::string svg = kanban_svg(text);
  EXPECT_TRUE(has(svg, R"(class="cluster undefined section-12" id="C11")"));
  EXPECT_TRUE(has(svg, "#my-svg .section-10 text{fill:black;}"));
  EXPECT_FALSE(has(svg, "#my-svg .section-11"));
  EXPECT_TRUE(has(svg,
                  "#my-svg .section-0 rect,#my-svg .section-0 path,#my-svg .section-0 circle,#my-svg .section-0 "
                  "polygon,#my-svg .section-0 path{fill:hsl(60, 100%, 83.5294117647%);stroke:hsl(60, 100%, "
                  "83.5294117647%);}#my-svg .section-0 text{fill:black;}"));
  EXPECT_TRUE(has(svg, "#my-svg .section-2 text{fill:#ffffff;}"));
  EXPECT_TRUE(has(svg, "fill:hsl(270, 100%, 86.2745098039%)"));
}

// Names serve both as id attributes and as visible text, so quotes need escaping as well as angle
// brackets and ampersands.
TEST(MermaidKanban, TextsAreEscapedInIdsAndContent) {
  const std::string svg = kanban_svg("kanban\nA<&'\"\n  it's <b>\n");
  EXPECT_TRUE(has(svg, R"(id="A&lt;&amp;&apos;&quot;")")) << svg;
  EXPECT_TRUE(has(svg, ">A&lt;&amp;&apos;&quot;</text>"));
  EXPECT_TRUE(has(svg, R"(id="it&apos;s &lt;b&gt;")"));
  EXPECT_TRUE(has(svg, ">it&apos;s &lt;b&gt;</text>"));
}

TEST(MermaidKanban, ThemeColoursAndTheEntry) {
  MermaidTheme t = MermaidTheme::dark();
  t.primary_text_color = "#abcdef";
  t.primary_border_color = "url(x)";  // not a colour: replaced, never written
  // The general entry picks the kanban renderer from the text and has to pass the theme on to it.
  auto svg = mermaid_to_svg::render_mermaid_to_svg("kanban\nA\n  b\n", t);
  ASSERT_TRUE(svg) << svg.error().to_string();
  EXPECT_TRUE(has(*svg, "font-size:16px;fill:#abcdef;}"));
  EXPECT_FALSE(has(*svg, "url(x)"));
  EXPECT_EQ(mermaid_svg_testing::svg_problem(*svg), "");
}

TEST(MermaidKanban, ItemLimitIsAParseError) {
  std::string text = "kanban\nCol\n";
  // The column counts as an item too, so starting at 1 fills the board exactly to the limit.
  for (std::size_t i = 1; i < mermaid_to_svg::limits::kMaxNodes; ++i) text += "  c\n";
  EXPECT_TRUE(parse_kanban_diagram(text));
  auto r = parse_kanban_diagram(text + "  one too many\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, mermaid_to_svg::limits::kMaxNodes + 2);
}
