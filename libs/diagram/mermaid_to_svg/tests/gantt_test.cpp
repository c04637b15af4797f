// Gantt charts: day numbers, the parser's rules and errors, the geometry written, and the
// bounded axis.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/gantt_diagram.hpp>
#include <mermaid_to_svg/limits.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::gantt_diagram;

// Renders the chart text and hands the result to checked_svg from the shared test support, so each
// drawing examined below has gone through that common step before its bytes are compared.
std::string gantt_svg(std::string_view text) {
  return mermaid_svg_testing::checked_svg(render_gantt_diagram_to_svg(text));
}

// Runs the parser without drawing and gives its result as text: "ok" for a chart that parses,
// otherwise the full error message with its line number. That lets one table compare successes and
// failures as strings.
std::string outcome(std::string_view text) { return mermaid_svg_testing::outcome_of(parse_gantt_diagram(text)); }

using mermaid_svg_testing::count;

// The values of one attribute over the elements that carry `mark`, in document order.
std::vector<std::string> attribute_of(const std::string& svg, std::string_view mark, std::string_view attribute) {
  // From each hit of the mark, the search steps back to the tag's opening '<' and then forward to
  // the attribute, so the attribute may stand before or after the mark. The leading space in the
  // searched name keeps "x" from matching inside "rx". The 3 added to the name's length covers
  // that space, the equals sign and the opening quote. The attribute has to be present on the
  // marked element, because the forward search does not stop at the end of the tag.
  std::vector<std::string> out;
  for (std::size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
    const std::size_t open = svg.rfind('<', at);
    const std::size_t a = svg.find(std::string(" ") + std::string(attribute) + "=\"", open);
    const std::size_t from = a + attribute.size() + 3;
    out.push_back(svg.substr(from, svg.find('"', from) - from));
  }
  return out;
}

}  // namespace

TEST(MermaidGantt, DayNumbersBothWays) {
  // 2024-02-30 and 2024-03-01 share 19783: January's 31 days and February's 29 added to 19723
  // reach March 1, and day 30 of February lands one past the 29th. The conversion therefore does
  // not reject bad days, and neither may a caller assume that it does.
  const struct {
    std::int32_t y, m, d, n;
  } cases[] = {
      {1970, 1, 1, 0},
      {1969, 12, 31, -1},
      {2024, 1, 1, 19723},
      {2024, 3, 1, 19783},
      {2024, 2, 30, 19783},  // out-of-range days fall where the formula puts them
      {2000, 2, 29, 11016},
      {0, 3, 1, -719468},
      {1, 1, 1, -719162},
      // Far outside the calendar the arithmetic wraps at 32 bits, step by step.
      {2147483647, 12, 31, -1627438392},
      {0, INT_MIN, INT_MIN, 1717267360},
  };
  for (const auto& c : cases) EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.n) << c.y << "-" << c.m << "-" << c.d;

  // The year is padded to four characters with the sign counted among them, hence "-001". INT_MAX
  // wraps inside the conversion and yields the day just before the one for INT_MIN, so the two
  // labels are neighbours, 06-22 and 06-23.
  const struct {
    std::int32_t n;
    const char* label;
  } labels[] = {{0, "1970-01-01"},       {-1, "1969-12-31"},          {19723, "2024-01-01"},
                {19783, "2024-03-01"},   {-719468, "0000-03-01"},     {-719469, "0000-02-29"},
                {-719835, "-001-02-28"}, {INT_MAX, "-5877641-06-22"}, {INT_MIN, "-5877641-06-23"}};
  for (const auto& c : labels) EXPECT_EQ(date_label(c.n), c.label) << c.n;
  // A round trip over roughly the years -220 to 4160, on both sides of day 0 and of year 0. The
  // step of 997 is prime, so the samples drift through months and leap cycles instead of landing
  // on the same dates.
  for (std::int32_t n = -800000; n < 800000; n += 997) {
    const CivilDate d = civil_from_days(n);
    ASSERT_EQ(days_from_civil(d.year, d.month, d.day), n);
  }
}

TEST(MermaidGantt, Errors) {
  // One header and 20001 task lines, one more than the limit, so the offending line is number
  // 20002. The repeated id "a" is no error, which leaves the line count as the sole reason to
  // fail.
  std::string many = "gantt\n";
  for (std::size_t i = 0; i <= mermaid_to_svg::limits::kMaxChartLines; ++i) many += "t : a, 2024-01-01, 1d\n";
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", "Parse error at line 1: Gantt diagram requires at least one task"},
      {"\n%% x\n  \n", "Parse error at line 1: Gantt diagram requires at least one task"},
      {"gantt\ntitle T\nsection S\ndateFormat YYYY-MM-DD\n",
       "Parse error at line 1: Gantt diagram requires at least one task"},
      {"\ngraph\nT : a, 2024-01-01, 1d", "Parse error at line 2: Expected 'gantt' declaration"},
      {"gantt\nT : a, 2024-01-01", "Parse error at line 2: Invalid gantt task spec:  a, 2024-01-01"},
      {"gantt\nT :", "Parse error at line 2: Invalid gantt task spec: "},
      {"gantt\nno colon here", "Parse error at line 2: Invalid gantt task line: no colon here"},
      {"gantt\n%\n", "Parse error at line 2: Invalid gantt task line: %"},
      {"gantt\ndateFormat", "Parse error at line 2: Invalid gantt task line: dateFormat"},
      {"gantt\naxisFormat %Y-%m-%d", "Parse error at line 2: Invalid gantt task line: axisFormat %Y-%m-%d"},
      {"gantt\nT : a, after zz, 1d", "Parse error at line 2: Unknown gantt dependency id: zz"},
      {"gantt\nT : a, after b, 1d\nU : b, 2024-01-01, 1d", "Parse error at line 2: Unknown gantt dependency id: b"},
      {"gantt\nT : a, after a, 1d", "Parse error at line 2: Unknown gantt dependency id: a"},
      {"gantt\nT : a, 2024/01/05, 2d", "Parse error at line 2: Invalid date: 2024/01/05"},
      {"gantt\nT : a, 2024-01-05-1, 2d", "Parse error at line 2: Invalid date: 2024-01-05-1"},
      {"gantt\nT : a, after, 2d", "Parse error at line 2: Invalid date: after"},
      {"gantt\nT : a, 20x4-01-05, 2d", "Parse error at line 2: Invalid year: 20x4-01-05"},
      {"gantt\nT : a, 2024-x-05, 2d", "Parse error at line 2: Invalid month: 2024-x-05"},
      {"gantt\nT : a, 2024- 1-05, 2d", "Parse error at line 2: Invalid month: 2024- 1-05"},
      {"gantt\nT : a, 2024-01-5x, 2d", "Parse error at line 2: Invalid day: 2024-01-5x"},
      {"gantt\nT : a, 2024-01-01, 3h", "Parse error at line 2: Unsupported duration unit: 3h"},
      {"gantt\nT : a, 2024-01-01, 3\xC3\xA9", "Parse error at line 2: Unsupported duration unit: 3\xC3\xA9"},
      {"gantt\nT : a, 2024-01-01, xd", "Parse error at line 2: Invalid duration: xd"},
      {"gantt\nT : a, 2024-01-01, d", "Parse error at line 2: Invalid duration: d"},
      {"gantt\nT : a, 2024-01-01, 2147483648d", "Parse error at line 2: Invalid duration: 2147483648d"},
      // The duration is read before the start, and its number before its unit.
      {"gantt\nT : a, bad, xh", "Parse error at line 2: Invalid duration: xh"},
      {many, "Parse error at line 20002: More than 20000 gantt lines"},
  };
  // The failure message shows the first 60 characters, because the last case is over 400 KB long.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text.substr(0, 60);
  // Cutting at the last "t :" removes one task and leaves exactly 20000, which must pass. The
  // header is thus not counted against the limit.
  EXPECT_EQ(outcome(many.substr(0, many.rfind("t :"))), "ok");
}

TEST(MermaidGantt, ParsesTasksSectionsAndIds) {
  // Covers what the parser tolerates: extra words after the header, CRLF, an empty field that is
  // skipped, a fourth field that is ignored, a missing task name and units in either case. The
  // dateFormat line is accepted without effect, since the dates are still read as year, month,
  // day.
  const auto chart = parse_gantt_diagram(
      "  gantt  extra\r\n"
      "title First\n"
      "dateFormat DD.MM.YYYY\n"
      "T : a, , 2024-01-01, 2d, ignored\n"
      "section  Build  \n"
      ": b, after a, -2D\n"
      "U : a, 2024-1-5, 1W\n"  // a later id replaces the earlier entry
      "title  Last \n"
      "V : c, after   a, 0d\n"
      "W : d, 1970-01-01, 2147483647w\n"
      "X : e, 1970-01-01, -2147483648w\n");
  ASSERT_TRUE(chart) << chart.error().to_string();
  // Of two title lines the later one wins, with its surrounding spaces trimmed.
  EXPECT_EQ(chart->title, "Last");
  // The start days show the id lookup at work. The first "a" ends at 19723 + 2 = 19725, where b
  // starts. The second "a" starts at 19727 and lasts 7 days, so the later "after a" gives 19734.
  // For the weeks, 2147483647 * 7 keeps its low 32 bits and becomes 2147483641.
  const std::vector<GanttTask> expected = {
      {"T", std::nullopt, 19723, 2},
      {"", "Build", 19725, -2},
      {"U", "Build", 19727, 7},
      {"V", "Build", 19734, 0},
      // Weeks times seven wrap at 32 bits.
      {"W", "Build", 0, 2147483641},
      {"X", "Build", 0, INT_MIN},
  };
  EXPECT_EQ(chart->tasks, expected);
}

TEST(MermaidGantt, TwoChainedTasks) {
  // The tasks span 3 + 7 = 10 days over a plot 634 wide, so a day is 63.40. Design is 190.20 wide
  // from x = 75, and Build starts where it ends, at 265.20, and reaches 709.
  const std::string svg = gantt_svg("gantt\nDesign : a1, 2024-01-01, 3d\nBuild : a2, after a1, 1w");
  // The height grows with the rows: 148 is 48 above the first row, 24 for each of the two tasks
  // and 52 below them.
  const std::string head = R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 784 148"><style>)~";
  EXPECT_EQ(svg.substr(0, head.size()), head);
  const std::string f = "'trebuchet ms', verdana, arial, sans-serif";
  EXPECT_NE(svg.find("<style>.section { stroke: none; opacity: 0.2; }.section0 { fill: rgba(102,102,255,0.49); }"
                     ".section1 { fill: white; opacity: 0.2; }"
                     ".grid .tick line { stroke: #333; opacity: 0.8; shape-rendering: crispEdges; }"
                     ".grid .tick text { font-family: " +
                     f + "; fill: #000; font-size: 10px; }"),
            std::string::npos);
  // Tasks without a section still get one background band, here 48.0 high for two rows. The band
  // comes before the grid and the bars, so they are painted over it.
  EXPECT_NE(svg.find(".sectionTitle { text-anchor: start; font-family: " + f +
                     "; font-size: 11px; }.sectionTitle0, .sectionTitle1 { fill: #333; }</style>"
                     R"~(<rect x="0" y="48.0" width="746.5" height="48.0" class="section section0"/>)~"
                     R"~(<g class="grid" transform="translate(75, 98)">)~"
                     R"~(<g class="tick" transform="translate(0.00, 0)"><line y2="-63.0"/>)~"
                     R"~(<text dy="1em" text-anchor="middle">2024-01-01</text></g>)~"
                     R"~(<g class="tick" transform="translate(63.40, 0)"><line y2="-63.0"/>)~"
                     R"~(<text dy="1em" text-anchor="middle">2024-01-02</text></g>)~"),
            std::string::npos);
  // Both ends of the axis carry a tick, so ten days need eleven.
  EXPECT_EQ(count(svg, R"~(<g class="tick")~"), 11u);
  // Ticks are placed relative to the grid's own translate of 75, so the last one at 634.00 meets
  // the end of the Build bar at 709. Bars sit 2 below the top of their row, and labels are centred
  // on their bar: 75 + 190.20 / 2 = 170.10.
  EXPECT_NE(svg.find(R"~(<g class="tick" transform="translate(634.00, 0)"><line y2="-63.0"/>)~"
                     R"~(<text dy="1em" text-anchor="middle">2024-01-11</text></g></g>)~"
                     R"~(<rect rx="3" ry="3" x="75.00" y="50.00" width="190.20" height="20" class="task task0"/>)~"
                     R"~(<rect rx="3" ry="3" x="265.20" y="74.00" width="443.80" height="20" class="task task0"/>)~"
                     R"~(<text x="170.10" y="63.50" font-size="11" class="taskText taskText0">Design</text>)~"
                     R"~(<text x="487.10" y="87.50" font-size="11" class="taskText taskText0">Build</text></svg>)~"),
            std::string::npos);
}

TEST(MermaidGantt, ShortSpansHaveOneOrTwoTicks) {
  // All dates coincide, so the span is 0 and could not serve as a divisor for the scale; the bar
  // must still come out with a plain width of 0.00. The title is centred at 784 / 2 = 392 and is
  // the last element written.
  const std::string zero = gantt_svg("gantt\ntitle A & B\nT : a, 2024-01-01, 0d");
  EXPECT_EQ(count(zero, R"~(<g class="tick")~"), 1u);
  EXPECT_NE(zero.find(R"~(width="0.00")~"), std::string::npos);
  EXPECT_NE(zero.find(R"~(<text x="392.0" y="25" class="titleText">A &amp; B</text></svg>)~"), std::string::npos);
  const std::string one = gantt_svg("gantt\nT : a, 2024-01-01, 1d");
  EXPECT_EQ(count(one, R"~(<g class="tick")~"), 2u);
  EXPECT_NE(one.find(R"~(width="634.00")~"), std::string::npos);
}

TEST(MermaidGantt, LabelsTooWideForTheirBarGoOutside) {
  // 30 days: a one-day bar is 21.13 wide, a four-letter name 26.4.
  const std::string svg = gantt_svg(
      "gantt\nLong : a, 2024-01-01, 30d\nabcd : b, 2024-01-10, 1d\nwxyz : c, 2024-01-29, 1d\n<&> : d, 2024-01-05, -2d");
  // A name that fits stays inside its bar. One that does not goes to the right, unless it is too
  // near the right end, as wxyz is: it would run to about 719, past the plot's edge at 709, so it
  // goes to the left.
  EXPECT_EQ(attribute_of(svg, "font-size=\"11\"", "class"),
            (std::vector<std::string>{"taskText taskText0", "taskTextOutsideRight", "taskTextOutsideLeft",
                                      "taskTextOutsideRight"}));
  // Outside labels keep a gap of 5. abcd's bar ends ten days in, at 286.33, giving 291.33; wxyz's
  // starts at 666.73, giving 661.73. The last bar runs backwards from day 4 to day 2, and its
  // label is placed 5 past that end, at 122.27.
  EXPECT_EQ(attribute_of(svg, "font-size=\"11\"", "x"),
            (std::vector<std::string>{"392.00", "291.33", "661.73", "122.27"}));
  EXPECT_NE(svg.find(R"~(width="-42.27" height="20")~"), std::string::npos);  // a negative duration keeps its sign
  EXPECT_NE(svg.find(">&lt;&amp;&gt;</text>"), std::string::npos);
}

TEST(MermaidGantt, FiveSectionsCycleTheirClasses) {
  std::string text = "gantt\n";
  for (int s = 1; s <= 5; ++s)
    text += "section S" + std::to_string(s) + "\nt : t" + std::to_string(s) + ", 2024-01-01, 1d\n";
  const std::string svg = gantt_svg(text);
  // The width 746.5 belongs to the section bands alone, which makes it a usable mark. Band classes
  // alternate between two values while task and title classes cycle through four, so the fifth
  // section returns to 0 in all three.
  EXPECT_EQ(attribute_of(svg, R"~(width="746.5")~", "class"),
            (std::vector<std::string>{"section section0", "section section1", "section section0", "section section1",
                                      "section section0"}));
  EXPECT_EQ(attribute_of(svg, R"~(width="746.5")~", "y"),
            (std::vector<std::string>{"48.0", "72.0", "96.0", "120.0", "144.0"}));
  // The space in "task task" keeps the label class "taskText" from matching.
  EXPECT_EQ(attribute_of(svg, "class=\"task task", "class"),
            (std::vector<std::string>{"task task0", "task task1", "task task2", "task task3", "task task0"}));
  EXPECT_EQ(attribute_of(svg, "class=\"sectionTitle ", "class"),
            (std::vector<std::string>{"sectionTitle sectionTitle0", "sectionTitle sectionTitle1",
                                      "sectionTitle sectionTitle2", "sectionTitle sectionTitle3",
                                      "sectionTitle sectionTitle0"}));
  EXPECT_EQ(attribute_of(svg, "class=\"sectionTitle ", "y"),
            (std::vector<std::string>{"62.00", "86.00", "110.00", "134.00", "158.00"}));
}

TEST(MermaidGantt, TasksBeforeTheFirstSectionHaveABandWithoutTitle) {
  const std::string svg =
      gantt_svg("gantt\na : a, 2024-01-01, 1d\nb : b, 2024-01-01, 1d\nsection Empty\nsection S\nc : c, after b, 1d\n");
  // The two tasks before any section share a band of 2 * 24 = 48.0, and S has one row. The section
  // without tasks gets no band.
  EXPECT_EQ(attribute_of(svg, R"~(width="746.5")~", "height"), (std::vector<std::string>{"48.0", "24.0"}));
  // The untitled band takes number 0, so S is number 1. The empty section between them uses up no
  // number, or S would be 2.
  EXPECT_EQ(attribute_of(svg, "class=\"sectionTitle ", "class"),
            (std::vector<std::string>{"sectionTitle sectionTitle1"}));
  EXPECT_EQ(svg.find("Empty"), std::string::npos);
  EXPECT_EQ(attribute_of(svg, "class=\"task task", "class"),
            (std::vector<std::string>{"task task0", "task task0", "task task1"}));
}

// One tick per day made a two-billion-day span ask for two billion ticks: beyond 1,000 days
// the ticks are spaced so that at most 1,001 are drawn.
TEST(MermaidGantt, AxisTicksAreBounded) {
  // The stride is the span divided by 1000, rounded up: 1001 days give a stride of 2 and ticks at
  // 0, 2, ..., 1000, which is 501. For INT_MAX the stride is 2147484, and a thousandth step would
  // pass the span, so 999 is the last. The stride of 0 in the single-tick rows is a filler that is
  // not compared.
  const struct {
    std::int32_t span;
    std::size_t ticks;
    std::int64_t stride, last;
  } cases[] = {{-1, 1, 0, 0},
               {0, 1, 0, 0},
               {1, 2, 1, 1},
               {1000, 1001, 1, 1000},
               {1001, 501, 2, 1000},
               {2000, 1001, 2, 2000},
               {INT_MAX, 1000, 2147484, 999 * std::int64_t{2147484}}};
  for (const auto& c : cases) {
    const auto t = tick_offsets(c.span);
    // Stops here on a wrong size, so front() and back() below are not called on an empty list.
    ASSERT_EQ(t.size(), c.ticks) << c.span;
    EXPECT_EQ(t.front(), 0);
    EXPECT_EQ(t.back(), c.last) << c.span;
    if (t.size() > 1) {
      EXPECT_EQ(t[1], c.stride) << c.span;
    }
  }
  const std::string svg = gantt_svg("gantt\na : x, 1970-01-01, 2147483647d");
  EXPECT_EQ(count(svg, R"~(<g class="tick")~"), 1000u);
  EXPECT_LT(svg.size(), 200000u);
}

// Start plus duration and the span wrap at 32 bits without overflowing: a span that wraps
// below zero draws the one tick.
TEST(MermaidGantt, WrappingEndsAndSpans) {
  // Task a ends at 0 + INT_MIN, where b starts. One day less wraps b's end to INT_MAX. The span
  // INT_MAX - INT_MIN then wraps to -1, which falls under the single-tick case.
  const auto chart = parse_gantt_diagram("gantt\na : x, 1970-01-01, -2147483648d\nb : y, after x, -1d\n");
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->tasks[1].start_day, INT_MIN);
  const std::string svg = gantt_svg("gantt\na : x, 1970-01-01, -2147483648d\nb : y, after x, -1d\n");
  EXPECT_EQ(count(svg, R"~(<g class="tick")~"), 1u);
  // The one tick is labelled with the earliest start, INT_MIN, and not with day 0.
  EXPECT_NE(svg.find(">-5877641-06-23</text>"), std::string::npos);
}
