// User journeys: the parser and its errors, the derived actors, tasks and section groups, and
// the bytes written for faces, sections, actors and the title.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mermaid_to_svg/journey_diagram.hpp>
#include <mermaid_to_svg/limits.hpp>

#include "svg_test_support.hpp"

namespace {

using namespace mermaid_to_svg::journey_diagram;

// Journey text goes through one path here: parsing gives rows in source order, the model derived
// from them holds distinct actors, flat tasks and section groups, and rendering turns the text
// into SVG. Small helpers reduce each stage to something comparable: an outcome string for
// parsing, a model for derivation, a checked SVG string or a list of attribute values for drawing.
// Most drawing tests look for exact fragments, while one compares a whole picture, so a change to
// spacing, attribute order or number format shows up as a failure. The tests share no state and
// can run in any order.
std::string journey_svg(std::string_view text) {
  return mermaid_svg_testing::checked_svg(render_journey_diagram_to_svg(text));
}

// Gives "ok" when the text parses and the full error text, line included, when it does not, so one
// string comparison covers both results. Nothing is derived or drawn.
std::string journey_outcome(std::string_view text) {
  return mermaid_svg_testing::outcome_of(parse_journey_diagram(text));
}

// EXPECT is used because gtest's ASSERT macros need a function that returns void. The streamed
// error is evaluated just on failure, when there is an error to read. A failed parse is recorded
// and yields an empty model.
JourneyModel model_of(std::string_view text) {
  const auto d = parse_journey_diagram(text);
  EXPECT_TRUE(d) << d.error().to_string();
  return d ? derive_journey_model(*d) : JourneyModel{};
}

// Collects, in document order, the text between each occurrence of the mark and the next double
// quote. The mark therefore has to end with the attribute's opening quote, or with the fixed start
// of its value, as in class="actor-, which yields just the number. With no match the list is
// empty.
std::vector<std::string> values_after(const std::string& svg, std::string_view mark) {
  std::vector<std::string> out;
  for (std::size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
    const std::size_t from = at + mark.size();
    out.push_back(svg.substr(from, svg.find('"', from) - from));
  }
  return out;
}

// Font list expected both in the style block and on the title's own text element.
constexpr std::string_view kF1 = "'trebuchet ms', verdana, arial, sans-serif";

}  // namespace

TEST(MermaidJourney, Errors) {
  std::string many = "journey\n";
  for (std::size_t i = 0; i <= mermaid_to_svg::limits::kMaxChartLines; ++i) many += "t: 1\n";
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", "Parse error at line 1: Journey requires at least one section/task"},
      {"\n %% x\n", "Parse error at line 1: Journey requires at least one section/task"},
      {"journey", "Parse error at line 1: Journey requires at least one section/task"},
      {"journey\ntitle T", "Parse error at line 1: Journey requires at least one section/task"},
      {"journey\nsection S\n", "Parse error at line 1: Journey requires at least one task"},
      {"%% c\n\njourneys\nT: 1", "Parse error at line 3: Expected 'journey' declaration"},
      {"journey\nMake tea", "Parse error at line 2: Invalid journey task line: Make tea"},
      {"journey\n\n  title   ", "Parse error at line 3: Invalid journey task line: title"},
      {"journey\nsection", "Parse error at line 2: Invalid journey task line: section"},
      {"journey\nT: :", "Parse error at line 2: Invalid journey task line: T: :"},
      {"journey\n: 5: Me", "Parse error at line 2: Invalid journey score: : 5: Me"},
      {"journey\nTask: 4.5: Me", "Parse error at line 2: Invalid journey score: Task: 4.5: Me"},
      {"journey\nTask: five", "Parse error at line 2: Invalid journey score: Task: five"},
      {"journey\nTask: + 4", "Parse error at line 2: Invalid journey score: Task: + 4"},
      {"journey\nTask: 2147483648", "Parse error at line 2: Invalid journey score: Task: 2147483648"},
      {many, "Parse error at line 20002: More than 20000 journey lines"},
  };
  // The prefix keeps the failure message short for the case with thousands of lines.
  for (const auto& c : cases) EXPECT_EQ(journey_outcome(c.text), c.expected) << c.text.substr(0, 60);
  // Each task line is five characters with its newline, so cutting five leaves exactly the
  // permitted number of tasks.
  EXPECT_EQ(journey_outcome(many.substr(0, many.size() - 5)), "ok");
}

TEST(MermaidJourney, ParsesRowsAndDerivesTheModel) {
  const auto d =
      parse_journey_diagram("journey\ntitle My day\nsection Go to work\nMake tea: 5: Me\nGo upstairs: 3: Me, Cat\n");
  // The lines below dereference the result, so the test has to stop here on a failed parse.
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, "My day");
  // Sections and tasks share one list, because a task belongs to the section row that last came
  // before it.
  const std::vector<JourneyRow> rows = {JourneySection{"Go to work"}, JourneyTask{"Make tea", 5, {"Me"}},
                                        JourneyTask{"Go upstairs", 3, {"Me", "Cat"}}};
  EXPECT_EQ(d->rows, rows);
  const JourneyModel m = derive_journey_model(*d);
  EXPECT_EQ(m.actors, (std::vector<std::string>{"Me", "Cat"}));
  // After the name come the index of the group's first task, its number of tasks and its colour
  // index.
  EXPECT_EQ(m.sections, (std::vector<SectionInfo>{{"Go to work", 0, 2, 0}}));
  EXPECT_EQ(m.tasks[1], (FlatTask{"Go upstairs", {"Me", "Cat"}, 3, "Go to work"}));

  // A score needs no space before it and may carry a sign. Colons after the score belong to the
  // actor list, so "A: B, C" gives the actors "A: B" and "C". Empty actors are dropped but
  // repeated ones stay. The word title followed directly by a colon is an ordinary task name.
  const struct {
    const char* line;
    JourneyTask task;
  } tasks[] = {
      {"Make tea:5", {"Make tea", 5, {}}},
      {"Task: +4", {"Task", 4, {}}},
      {"Task: -2", {"Task", -2, {}}},
      {"Task: 3: A: B, C", {"Task", 3, {"A: B", "C"}}},
      {"Task: 3: Me, , Me", {"Task", 3, {"Me", "Me"}}},
      {"::Task:: 0 ::", {"Task", 0, {}}},
      {"title: 1", {"title", 1, {}}},
  };
  for (const auto& c : tasks) {
    const auto parsed = parse_journey_diagram(std::string("journey\n") + c.line);
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(parsed->rows, std::vector<JourneyRow>{c.task}) << c.line;
  }
  // The row keeps Me twice, but the model lists each actor once, in order of first appearance.
  EXPECT_EQ(model_of("journey\nTask: 3: Me, , Me\nU: 1: Cat, Me").actors, (std::vector<std::string>{"Me", "Cat"}));
}

TEST(MermaidJourney, SectionGroups) {
  // A group is a run of neighbouring tasks with the same section name. Tasks d and e merge
  // although section A is written again between them, giving first index 4 and count 2. The
  // earlier A stays a separate group, since B lies between, and the later one takes the next
  // colour index, 2.
  const JourneyModel m =
      model_of("journey\nearly: 1\nsection A\na: 1\nb: 1\nsection B\nc: 1\nsection A\nd: 1\nsection A\ne: 1");
  const std::vector<SectionInfo> expected = {{"A", 1, 2, 0}, {"B", 3, 1, 1}, {"A", 4, 2, 2}};
  EXPECT_EQ(m.sections, expected);
  // A task ahead of the first section has an empty section name and makes no group, which is why
  // the first group above starts at task 1.
  EXPECT_EQ(m.tasks[0].section, "");

  // Eight differently named sections are needed to see the colour index wrap: it runs from 0 to 6,
  // and the eighth group starts again at 0.
  std::string eight = "journey\n";
  for (int s = 0; s < 8; ++s) eight += "section S" + std::to_string(s) + "\nt: 1\n";
  const JourneyModel m8 = model_of(eight);
  ASSERT_EQ(m8.sections.size(), 8u);
  EXPECT_EQ(m8.sections[6].colour_index, 6u);
  EXPECT_EQ(m8.sections[7].colour_index, 0u);
}

// The whole picture is compared byte for byte, so this test also fixes the order of elements and
// attributes that the fragment tests leave open.
TEST(MermaidJourney, OneTaskScoredFive) {
  const std::string svg = journey_svg("journey\nT: 5");
  const std::string f1(kF1);
  std::string style = "<style>svg {font-family:" + f1 +
                      ";font-size:16px;fill:#333;}.mouth{stroke:#666;}line{stroke:#333;}"
                      ".legend{fill:#333;font-family:" +
                      f1 +
                      ";}.label text{fill:#333;}.face{fill:#FFF8DC;stroke:#999;}"
                      ".task-type-0,.section-type-0{fill:#ECECFF;}.task-type-1,.section-type-1{fill:#ffffde;}"
                      ".task-type-2,.section-type-2{fill:hsl(304, 100%, 96.2745098039%);}"
                      ".task-type-3,.section-type-3{fill:hsl(124, 100%, 93.5294117647%);}"
                      ".task-type-4,.section-type-4{fill:hsl(176, 100%, 96.2745098039%);}"
                      ".task-type-5,.section-type-5{fill:hsl(-4, 100%, 93.5294117647%);}"
                      ".task-type-6,.section-type-6{fill:hsl(8, 100%, 96.2745098039%);}"
                      ".task-type-7,.section-type-7{fill:hsl(188, 100%, 93.5294117647%);}"
                      ".actor-0{fill:#8FBC8F;}.actor-1{fill:#7CFC00;}.actor-2{fill:#00FFFF;}.actor-3{fill:#20B2AA;}"
                      ".actor-4{fill:#B0E0E6;}.actor-5{fill:#FFFFE0;}</style>";
  // The task box starts at x 150 and is 150 wide, so its line, face and text are centred on 225.
  // The eyes lie 5 to each side and 5 above the face's centre. The arrow ends at 500 - 150 - 4 =
  // 346, and the height of 495 is the viewBox's 470 plus 25. The label is written twice inside a
  // switch: a viewer that supports XHTML shows the foreignObject, others fall back to the plain
  // text.
  const std::string expected =
      R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" style="max-width: 500px;" )~"
      R"~(width="100%" viewBox="0 -25 500 470" preserveAspectRatio="xMinYMin meet" height="495" )~"
      R"~(role="graphics-document document" aria-roledescription="journey">)~" +
      style +
      R"~(<defs><marker id="arrowhead" refX="5" refY="2" markerWidth="6" markerHeight="4" orient="auto">)~"
      R"~(<path d="M 0,0 V 4 L6,2 Z"/></marker></defs>)~"
      R"~(<g><line id="task0" x1="225" y1="110" x2="225" y2="450" class="task-line" stroke-width="1px" )~"
      R"~(stroke-dasharray="4 2" stroke="#666"/>)~"
      R"~(<circle cx="225" cy="300" class="face" r="15" stroke-width="2" overflow="visible"/>)~"
      R"~(<g><circle cx="220" cy="295" r="1.5" stroke-width="2" fill="#666" stroke="#666"/>)~"
      R"~(<circle cx="230" cy="295" r="1.5" stroke-width="2" fill="#666" stroke="#666"/>)~"
      R"~(<path class="mouth" d="M6.818,0A6.818,6.818,0,1,1,-6.818,0L-7.5,0A7.5,7.5,0,1,0,7.5,0Z" )~"
      R"~(transform="translate(225,302)"/></g>)~"
      R"~(<rect x="150" y="110" fill="#191970" stroke="#666" width="150" height="50" rx="3" ry="3" )~"
      R"~(class="task task-type-0"/>)~"
      R"~(<switch><foreignObject x="150" y="110" width="150" height="50" )~"
      R"~(requiredExtensions="http://www.w3.org/1999/xhtml"><div class="task" xmlns="http://www.w3.org/1999/xhtml" )~"
      R"~(style="display: table; height: 100%; width: 100%;"><div class="label" style="display: table-cell; )~"
      R"~(text-align: center; vertical-align: middle;">T</div></div></foreignObject>)~"
      R"~(<text x="225" y="135" dominant-baseline="central" alignment-baseline="central" class="task" )~"
      R"~(style="text-anchor: middle; font-size: 14px; font-family: 'Open Sans', sans-serif;">)~"
      R"~(<tspan x="225" dy="0">T</tspan></text></switch></g>)~"
      R"~(<line x1="150" y1="200" x2="346" y2="200" stroke-width="4" stroke="black" marker-end="url(#arrowhead)"/>)~"
      R"~(</svg>)~";
  EXPECT_EQ(svg, expected);
}

TEST(MermaidJourney, TitleRaisesThePicture) {
  const std::string svg = journey_svg("journey\ntitle A & B\nT: 5\nU: 1");
  // A title adds 70 to both heights, 470 to 540 and 495 to 565. The second task, not the title,
  // widens the picture from 500 to 700.
  EXPECT_NE(svg.find(R"~(style="max-width: 700px;" width="100%" viewBox="0 -25 700 540" )~"
                     R"~(preserveAspectRatio="xMinYMin meet" height="565")~"),
            std::string::npos);
  // The arrow follows the new width, 700 - 150 - 4 = 546, but stays at y 200: the title does not
  // push the content down.
  EXPECT_NE(svg.find(R"~(<text x="150" font-size="4ex" font-weight="bold" y="25" fill="#333" font-family=")~" +
                     std::string(kF1) + R"~(">A &amp; B</text><line x1="150" y1="200" x2="546" y2="200")~"),
            std::string::npos);
}

// Scores are not clamped; the face's height is worked in 64 bits, so the 32-bit extremes do
// not overflow.
TEST(MermaidJourney, FacesFollowTheScore) {
  // Each point moves the face by 30, as 300 + 30 * (5 - score): a score of 1 gives 300 + 120 =
  // 420. INT_MIN gives 300 + 30 * 2147483653, far beyond 32 bits.
  EXPECT_EQ(face_y(5), 300);
  EXPECT_EQ(face_y(1), 420);
  EXPECT_EQ(face_y(INT_MIN), 64424509890.0);
  EXPECT_EQ(face_y(INT_MAX), -64424508960.0);
  // Each row looks for one fragment, so a score can appear twice, once for the face and once for
  // the mouth. Above 3 the mouth is a smile 2 below the face's centre; below 3 the arc is mirrored
  // and sits 7 below; at exactly 3 it is a straight line, also 7 below. Score 4 has its face at
  // 330 and its mouth at 332, score 2 at 390 and 397.
  const struct {
    const char* score;
    std::string mouth;
  } cases[] = {
      {"3", R"~(<circle cx="225" cy="360" class="face" )~"},
      {"3", R"~(<line class="mouth" stroke="#666" x1="220" y1="367" x2="230" y2="367" stroke-width="1px"/>)~"},
      {"4", R"~(d="M6.818,0A6.818,6.818,0,1,1,-6.818,0L-7.5,0A7.5,7.5,0,1,0,7.5,0Z" transform="translate(225,332)")~"},
      {"2", R"~(d="M-6.818,0A6.818,6.818,0,1,1,6.818,0L7.5,0A7.5,7.5,0,1,0,-7.5,0Z" transform="translate(225,397)")~"},
      {"0", R"~(<circle cx="225" cy="450" class="face" )~"},
      {"0", R"~(transform="translate(225,457)")~"},
      {"7", R"~(<circle cx="225" cy="240" class="face" )~"},
      {"7", R"~(transform="translate(225,242)")~"},
      {"-2147483648", R"~(<circle cx="225" cy="64424509890" class="face" )~"},
      {"-2147483648", R"~(<circle cx="220" cy="64424509885" r="1.5")~"},
      {"2147483647", R"~(transform="translate(225,-64424508958)")~"},
  };
  for (const auto& c : cases) {
    const std::string svg = journey_svg(std::string("journey\nT: ") + c.score);
    EXPECT_NE(svg.find(c.mouth), std::string::npos) << c.score << "\n" << svg;
  }
}

TEST(MermaidJourney, SevenActors) {
  // Seven names are one more than the six colours, and the second a is a repeat on the same task.
  const std::string svg = journey_svg("journey\nT: 5: a, b, c, d, e, f, g, a\nU: 1: g");
  // Legend rows are 20 apart from y 60, one per distinct actor, so the repeated a adds no eighth
  // row.
  EXPECT_EQ(values_after(svg, R"~(<circle cx="20" cy=")~"),
            (std::vector<std::string>{"60", "80", "100", "120", "140", "160", "180"}));
  // The seventh actor reuses the first colour. The style block has rules for actor-0 to actor-5
  // alone, so the fill written on the circle itself carries the colour here.
  EXPECT_NE(svg.find(R"~(<circle cx="20" cy="180" class="actor-6" fill="#8FBC8F" stroke="#000" r="7"/>)~"
                     R"~(<text x="40" y="187" class="legend"><tspan x="50">g</tspan></text>)~"),
            std::string::npos);
  // Dots on a task run 10 apart from x + 14; a repeated name is drawn again.
  EXPECT_EQ(values_after(svg, R"~(" cy="110" class="actor-)~"),
            (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "0", "6"}));
  // The seventh dot is at 150 + 14 + 6 * 10 = 224, and the repeated a follows at 234.
  EXPECT_NE(
      svg.find(
          R"~(<circle cx="224" cy="110" class="actor-6" fill="#8FBC8F" stroke="#000" r="7"><title>g</title></circle>)~"
          R"~(<circle cx="234" cy="110" class="actor-0")~"),
      std::string::npos);
  // The second task's box starts 200 further right, at 350, so its first dot is at 364.
  EXPECT_NE(svg.find(R"~(<circle cx="364" cy="110" class="actor-6")~"), std::string::npos);
}

TEST(MermaidJourney, SectionBoxesAndColours) {
  // The section covers tasks 1 to 3, so its box starts at 150 + 200 = 350 and is 3 * 200 - 50 =
  // 550 wide: the gap after the last task is left out. The text is centred at 350 + 275 = 625.
  const std::string svg = journey_svg("journey\nfirst: 1\nsection S\na: 2\nb: 3\nc: 4");
  EXPECT_NE(svg.find(R"~(<g><rect x="350" y="50" fill="#191970" stroke="#666" width="550" height="50" rx="3" ry="3" )~"
                     R"~(class="journey-section section-type-0"/><switch><foreignObject x="350" y="50" width="550" )~"
                     R"~(height="50" requiredExtensions="http://www.w3.org/1999/xhtml">)~"
                     R"~(<div class="journey-section section-type-0" xmlns="http://www.w3.org/1999/xhtml" )~"),
            std::string::npos);
  EXPECT_NE(
      svg.find(R"~(S</div></div></foreignObject><text x="625" y="75" dominant-baseline="central" )~"
               R"~(alignment-baseline="central" class="journey-section" style="text-anchor: middle; font-size: 14px; )~"
               R"~(font-family: 'Open Sans', sans-serif;"><tspan x="625" dy="0">S</tspan></text></switch></g>)~"),
      std::string::npos);

  // The task without a section shares type 0 with the first group. The second A is a new group, so
  // it gets type 2 and its own colour instead of repeating those of the first.
  const std::string groups = journey_svg("journey\nearly: 1\nsection A\na: 1\nsection B\nb: 1\nsection A\nc: 1");
  EXPECT_EQ(values_after(groups, R"~(ry="3" class="task task-type-)~"), (std::vector<std::string>{"0", "0", "1", "2"}));
  EXPECT_EQ(values_after(groups, R"~(ry="3" class="journey-section section-type-)~"),
            (std::vector<std::string>{"0", "1", "2"}));
  // The fill right after y picks out the boxes; the foreignObject has the same y but is followed
  // by its width.
  EXPECT_EQ(values_after(groups, R"~(" y="110" fill=")~"),
            (std::vector<std::string>{"#191970", "#191970", "#8B008B", "#4B0082"}));
  EXPECT_EQ(values_after(groups, R"~(" y="50" fill=")~"), (std::vector<std::string>{"#191970", "#8B008B", "#4B0082"}));
}

// Task and section names appear in an XHTML label and in its SVG fallback, actor names in a dot's
// tooltip and in the legend. Each place has to be escaped by itself, or markup characters in a
// name would break the document there.
TEST(MermaidJourney, TextIsEscapedInBothLabels) {
  const std::string svg = journey_svg("journey\nsection <S>\nTea & 'cake': 5: \"Me\"");
  EXPECT_NE(svg.find(R"~(vertical-align: middle;">Tea &amp; &apos;cake&apos;</div>)~"), std::string::npos);
  EXPECT_NE(svg.find(R"~(dy="0">Tea &amp; &apos;cake&apos;</tspan>)~"), std::string::npos);
  EXPECT_NE(svg.find(R"~(vertical-align: middle;">&lt;S&gt;</div>)~"), std::string::npos);
  EXPECT_NE(svg.find(R"~(<title>&quot;Me&quot;</title>)~"), std::string::npos);
  EXPECT_NE(svg.find(R"~(<tspan x="50">&quot;Me&quot;</tspan>)~"), std::string::npos);
}
