// Timelines: the parser's line rules and errors, box heights, and the bytes written.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/timeline_diagram.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::timeline_diagram;

// Hands on the whole render result, error included. Tests that expect a picture go through here,
// and tests that expect an error text go through outcome below.
std::string timeline_svg(std::string_view text) {
  return mermaid_svg_testing::checked_svg(render_timeline_diagram_to_svg(text));
}

// Folds success into the fixed word "drawn", so one table of strings can hold accepted and refused
// inputs alike.
std::string outcome(std::string_view text) {
  const auto r = render_timeline_diagram_to_svg(text);
  return r ? "drawn" : r.error().to_string();
}

// The classes of the task boxes, in document order.
std::vector<std::string> task_classes(const std::string& svg) {
  std::vector<std::string> out;
  // The mark spans both opening groups. A section box opens with a bare timeline-node group and an
  // event box sits in an eventWrapper, so neither is counted as a task.
  const std::string mark = R"~(<g class="taskWrapper"><g class="timeline-node )~";
  for (std::size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
    const std::size_t from = at + mark.size();
    // What remains up to the closing quote is the class that carries the colour, for example
    // section--1.
    out.push_back(svg.substr(from, svg.find('"', from) - from));
  }
  return out;
}

}  // namespace

TEST(MermaidTimeline, Errors) {
  std::string many = "timeline\n";
  for (std::size_t i = 0; i <= mermaid_to_svg::limits::kMaxChartLines; ++i) many += "t\n";
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", "Parse error at line 1: Timeline requires at least one entry"},
      {"\n  %% note\n\n", "Parse error at line 1: Timeline requires at least one entry"},
      {"timeline", "Parse error at line 1: Timeline requires at least one entry"},
      {"%% c\n\ntimeline\ntitle T\nsection S\n: dropped\n# c\n%% c\n",
       "Parse error at line 1: Timeline requires at least one entry"},
      {"%% c\n\ntimelines\n2021 : a", "Parse error at line 3: Expected 'timeline' declaration"},
      {"# c\ntimeline\n2021", "Parse error at line 1: Expected 'timeline' declaration"},
      // Each line draws a few boxes: a body past the bound is refused at the line that crosses it.
      {many, "Parse error at line 20002: More than 20000 timeline lines"},
  };
  // Just the first 60 characters label a failure, since one case holds more than 20000 lines.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text.substr(0, 60);
  // Cutting the last two characters removes one "t" and its line break, which leaves exactly 20000
  // task lines, the largest body accepted.
  EXPECT_EQ(outcome(many.substr(0, many.size() - 2)), "drawn");
}

TEST(MermaidTimeline, LineRules) {
  // The header may carry extra words and a carriage return. The order of the lines below matters:
  // an event line joins the task read most recently, and a section applies to the tasks after it.
  const auto d = parse_timeline_diagram(
      "timeline extra words\r\n"
      ": dropped, no task yet\n"
      "title First\n"
      "2021 : a : b\n"
      ": second event\n"
      ":  \n"
      "# note\n"
      "%% note\n"
      ":x\n"
      "title\n"
      "section\n"
      "section A\n"
      " : tail : more\n"
      "section   \n"
      "title  Last  \n"
      "2022 :\n"
      "section B\n"
      "section A\n"
      "2023: c\n");
  ASSERT_TRUE(d) << d.error().to_string();
  // The later title replaces "First" and loses its outer spaces; the bare "title" line between
  // them is read as a task.
  EXPECT_EQ(d->title, "Last");
  // The second "section A" selects the existing entry instead of adding one, and B stays listed
  // although no task belongs to it.
  EXPECT_EQ(d->sections, (std::vector<std::string>{"A", "B"}));
  // The third member is an index into sections, unset for tasks read before the first section.
  // "2021 : a : b" splits at its first colon, so the event keeps the second one. "2022 :" yields
  // no event, "2023: c" needs no space before its colon, and ":x" is a task because the colon that
  // opens an event line needs a space after it. The last task gets 0, not 1, because A was
  // selected again.
  const std::vector<TimelineTask> expected = {
      {"2021", {"a : b", "second event"}, std::nullopt},
      {":", {}, std::nullopt},  // ":  " trims to ":", which is no event line
      {":x", {}, std::nullopt},
      {"title", {}, std::nullopt},
      {"section", {"tail : more"}, std::nullopt},  // an event joins the last task, whatever its section
      {"section", {}, 0},                          // "section   " trims to "section"
      {"2022", {}, 0},
      {"2023", {"c"}, 0},
  };
  EXPECT_EQ(d->tasks, expected);
}

TEST(MermaidTimeline, BoxHeightsFollowTheTextsBytes) {
  // Heights start at 48 and gain 19.2 for each full 17 bytes: 16 bytes hold none, 33 hold one, and
  // 40 hold two, giving 48 + 2 * 19.2 = 86.4. The tolerance is needed because 19.2 has no exact
  // binary form.
  const struct {
    std::size_t bytes;
    double height;
  } cases[] = {{0, 48}, {16, 48}, {17, 67.2}, {33, 67.2}, {34, 86.4}, {40, 86.4}};
  for (const auto& c : cases) EXPECT_NEAR(box_height(c.bytes), c.height, 1e-9) << c.bytes;

  // The 40-byte section name needs a box of 86.4 and the one-letter tasks need 48; both results
  // carry 20 more, hence 106.4 and 68.
  const auto d = parse_timeline_diagram("timeline\nsection " + std::string(40, 's') +
                                        "\nt : e\n: " + std::string(17, 'e') + "\nu : f\n: g\n: h\n");
  ASSERT_TRUE(d);
  const TimelineHeights h = measure(*d);
  EXPECT_NEAR(h.section, 106.4, 1e-9);
  EXPECT_NEAR(h.task, 68, 1e-9);
  EXPECT_NEAR(h.event_column, 170, 1e-9);  // u's three events (50 each, two gaps) beat t's 50 + 10 + 67.2
}

// The head and the body are compared byte for byte and the stylesheet by its first and last rules,
// so a change in number format or attribute order fails here.
TEST(MermaidTimeline, OneTaskWithTitle) {
  const std::string svg = timeline_svg("timeline\ntitle History\n2021 : Launch");
  // The axis ends at 440; 10 more and a margin of 50 make the width 500. The height 478 is the 453
  // of the view box plus the 25 it starts above zero.
  EXPECT_EQ(svg.substr(0, svg.find("<style>")),
            R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )~"
            R"~(style="max-width: 500px;" width="100%" viewBox="0 -25 500 453" preserveAspectRatio="xMinYMin meet" )~"
            R"~(height="478" role="graphics-document document" aria-roledescription="timeline">)~");
  const std::string text_style =
      R"~(dy="1em" alignment-baseline="middle" dominant-baseline="middle" text-anchor="middle" )~"
      R"~(style="font-size:14px;font-family:'Open Sans', sans-serif;">)~";
  // The task outline closes on its own size: it starts at 63, rises 58 and curves 5 up to the top
  // edge, runs 5 + 180 + 5 = 190 across, then drops 5 + 63 = 68. The dashed connector starts at
  // the box's bottom, 50 + 68 = 118, and at its centre, 100 + 95 = 195.
  const std::string body =
      R"~(</style><defs><marker id="arrowhead" refX="5" refY="2" markerWidth="6" markerHeight="4" orient="auto">)~"
      R"~(<path d="M 0,0 V 4 L6,2 Z"/></marker></defs>)~"
      R"~(<text x="95.0" y="20" font-size="4ex" font-weight="bold" fill="#333">History</text>)~"
      R"~(<g class="taskWrapper"><g class="timeline-node section--1" transform="translate(100,50)">)~"
      R"~(<g><path class="node-bkg" d="M0 63.0 v-58.0 q0,-5 5,-5 h180.0 q5,0 5,5 v63.0 H0 Z"/>)~"
      R"~(<line x1="0" y1="68.0" x2="190.0" y2="68.0"/></g>)~"
      R"~(<g transform="translate(95.0,10.0)"><text x="0" y="0" )~" +
      text_style + R"~(2021</text></g></g></g>)~" +
      R"~(<g class="eventWrapper"><g class="timeline-node section--1" transform="translate(100,250)">)~"
      R"~(<g><path class="node-bkg" d="M0 45.0 v-40.0 q0,-5 5,-5 h180.0 q5,0 5,5 v45.0 H0 Z"/>)~"
      R"~(<line x1="0" y1="50.0" x2="190.0" y2="50.0"/></g>)~"
      R"~(<g transform="translate(95.0,10.0)"><text x="0" y="0" )~" +
      text_style + R"~(Launch</text></g></g></g>)~" +
      R"~(<g class="lineWrapper"><line x1="195.0" y1="118.0" x2="195.0" y2="368.0" stroke-width="2" )~"
      R"~(stroke="black" marker-end="url(#arrowhead)" stroke-dasharray="5,5"/></g>)~"
      R"~(<g class="lineWrapper"><line x1="50.0" y1="168.0" x2="440.0" y2="168.0" stroke-width="4" )~"
      R"~(stroke="black" marker-end="url(#arrowhead)"/></g></svg>)~";
  const std::size_t at = svg.find("</style>");
  // Must stop the test on failure, because substr throws when given npos as its start.
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(svg.substr(at), body);
  // The fragment runs from the style tag into the section-0 rules, so it fixes the order of the
  // rules as well as their text.
  EXPECT_NE(svg.find(R"~(<style>svg{font-family:"trebuchet ms", verdana, arial, sans-serif;font-size:16px;fill:#333;})~"
                     R"~(.section--1 rect,.section--1 path,.section--1 circle{fill:#BABAFF;})~"
                     R"~(.section--1 text{fill:#ffffff;}.section--1 line{stroke:#FFFFAC;stroke-width:3;})~"
                     R"~(.section-0 rect,.section-0 path,.section-0 circle{fill:#FFFFAC;})~"),
            std::string::npos);
  // Ending at the closing tag shows that no rule follows the connector's.
  EXPECT_NE(svg.find(R"~(.section-10 text{fill:#000000;}.section-10 line{stroke:#BAFFE0;stroke-width:3;})~"
                     R"~(.eventWrapper{filter:brightness(120%);}.lineWrapper line{stroke:black;}</style>)~"),
            std::string::npos);
}

TEST(MermaidTimeline, LongTitleWidensThePicture) {
  // tx = 290 / 2 - 50 = 95; width = max(450, 24 * 20 + 95 + 20) = 595.
  const std::string svg = timeline_svg("timeline\ntitle " + std::string(20, 'T') + "\n2021");
  // The 595 worked out above plus the margin of 50 gives 645.
  EXPECT_NE(svg.find(R"~(style="max-width: 645px;")~"), std::string::npos);
  // No events: no connector; height = max(0, 68 + 100 + 20) = 188.
  EXPECT_NE(svg.find(R"~(viewBox="0 -25 645 263")~"), std::string::npos);
  EXPECT_EQ(svg.find("stroke-dasharray"), std::string::npos);
}

// Without sections each task takes the next of twelve classes, numbered -1 to 10, so t12 starts
// again at section--1.
TEST(MermaidTimeline, ClassesCycleWithoutSections) {
  std::string text = "timeline\n";
  for (int i = 0; i < 14; ++i) text += "t" + std::to_string(i) + "\n";
  const std::vector<std::string> expected = {"section--1", "section-0",  "section-1",  "section-2", "section-3",
                                             "section-4",  "section-5",  "section-6",  "section-7", "section-8",
                                             "section-9",  "section-10", "section--1", "section-0"};
  EXPECT_EQ(task_classes(timeline_svg(text)), expected);
}

TEST(MermaidTimeline, SectionsGroupTheirTasks) {
  // "pre" comes before the first section. The parser keeps such a task, but once sections exist
  // neither it nor its event is drawn.
  const std::string svg = timeline_svg("timeline\npre : not drawn\nsection A\na1\na2\nsection B\nb1\nsection A\na3\n");
  EXPECT_EQ(svg.find(">pre<"), std::string::npos);
  EXPECT_EQ(svg.find("not drawn"), std::string::npos);
  // The class number is the section's index less one. a3 is read after b1 yet written before it,
  // because the boxes are grouped by section.
  EXPECT_EQ(task_classes(svg), (std::vector<std::string>{"section--1", "section--1", "section--1", "section-0"}));
  // A holds three tasks (a3 comes back to it): a 550-wide box at 100; B a 150-wide box at 700.
  EXPECT_NE(svg.find(R"~(<g class="timeline-node section--1" transform="translate(100,50)"><g><path class="node-bkg" )~"
                     R"~(d="M0 63.0 v-58.0 q0,-5 5,-5 h540.0 q5,0 5,5 v63.0 H0 Z"/>)~"
                     R"~(<line x1="0" y1="68.0" x2="550.0" y2="68.0"/></g><g transform="translate(275.0,10.0)">)~"),
            std::string::npos);
  // A's three tasks take 200 each from 100 on, which puts B at 700.
  EXPECT_NE(svg.find(R"~(<g class="timeline-node section-0" transform="translate(700,50)"><g><path class="node-bkg" )~"
                     R"~(d="M0 63.0 v-58.0 q0,-5 5,-5 h140.0 q5,0 5,5 v63.0 H0 Z"/>)~"),
            std::string::npos);
  // The tasks' y of 168 is the section box's top 50, its height 68 and a gap of 50.
  for (const char* at : {"translate(100,168)", "translate(300,168)", "translate(500,168)", "translate(700,168)"})
    EXPECT_NE(svg.find(at), std::string::npos) << at;
  // AY = 68 + 68 + 150; the task boxes end at 890.
  EXPECT_NE(svg.find(R"~(<line x1="50.0" y1="286.0" x2="1040.0" y2="286.0" stroke-width="4")~"), std::string::npos);
  // Across, 1040 + 10 + 50 = 1100; down, the axis at 286 + 20 + 75 = 381.
  EXPECT_NE(svg.find(R"~(viewBox="0 -25 1100 381")~"), std::string::npos);
}

TEST(MermaidTimeline, TwoSectionsAndAnEmptyOne) {
  // A holds two tasks, B one: A's box is 350 wide at 100, B's 150 wide at 500 in section-0.
  const std::string two = timeline_svg("timeline\nsection A\n2020\n2021\nsection B\n2022\n");
  // A section box is 200 wide for each task less a gap of 50: 2 * 200 - 50 = 350.
  EXPECT_NE(two.find(R"~(<g class="timeline-node section--1" transform="translate(100,50)"><g><path class="node-bkg" )~"
                     R"~(d="M0 63.0 v-58.0 q0,-5 5,-5 h340.0 q5,0 5,5 v63.0 H0 Z"/>)~"
                     R"~(<line x1="0" y1="68.0" x2="350.0" y2="68.0"/></g><g transform="translate(175.0,10.0)">)~"),
            std::string::npos);
  EXPECT_NE(two.find(R"~(<g class="timeline-node section-0" transform="translate(500,50)"><g><path class="node-bkg" )~"
                     R"~(d="M0 63.0 v-58.0 q0,-5 5,-5 h140.0 q5,0 5,5 v63.0 H0 Z"/>)~"
                     R"~(<line x1="0" y1="68.0" x2="150.0" y2="68.0"/></g><g transform="translate(75.0,10.0)">)~"),
            std::string::npos);
  for (const char* at :
       {R"~(<g class="taskWrapper"><g class="timeline-node section--1" transform="translate(100,168)">)~",
        R"~(<g class="taskWrapper"><g class="timeline-node section--1" transform="translate(300,168)">)~",
        R"~(<g class="taskWrapper"><g class="timeline-node section-0" transform="translate(500,168)">)~"})
    EXPECT_NE(two.find(at), std::string::npos) << at;

  const std::string svg = timeline_svg("timeline\nsection A\n2020\n2021\nsection Empty\nsection B\n2022\n");
  EXPECT_NE(svg.find(R"~(<g class="timeline-node section--1" transform="translate(100,50)"><g><path class="node-bkg" )~"
                     R"~(d="M0 63.0 v-58.0 q0,-5 5,-5 h340.0)~"),
            std::string::npos);
  // The empty section still takes 200 across (a 150-wide box) and draws no task.
  EXPECT_NE(svg.find(R"~(<g class="timeline-node section-0" transform="translate(500,50)"><g><path class="node-bkg" )~"
                     R"~(d="M0 63.0 v-58.0 q0,-5 5,-5 h140.0)~"),
            std::string::npos);
  // B is now the third section, so its class number rises to 1 and its task moves from 500 to 700.
  EXPECT_NE(svg.find(R"~(<g class="taskWrapper"><g class="timeline-node section-1" transform="translate(700,168)">)~"),
            std::string::npos);
  // No task carries section-0: that number stays with the empty section and is not passed on to B.
  EXPECT_EQ(task_classes(svg), (std::vector<std::string>{"section--1", "section--1", "section-1"}));
}

TEST(MermaidTimeline, TextIsEscapedWithTheNamedApostrophe) {
  // Puts a special character in each kind of drawn text: title, section, task and event. The
  // apostrophe must come out as &apos; here, while the XY chart tests expect &#39;, so one shared
  // escape table would break one of the two.
  const std::string svg = timeline_svg("timeline\ntitle <T>\nsection a&b\nit's : \"e\" <x>");
  EXPECT_NE(svg.find(">&lt;T&gt;</text>"), std::string::npos);
  EXPECT_NE(svg.find(">a&amp;b</text>"), std::string::npos);
  EXPECT_NE(svg.find(">it&apos;s</text>"), std::string::npos);
  EXPECT_NE(svg.find(">&quot;e&quot; &lt;x&gt;</text>"), std::string::npos);
}
