// The sequence diagram SVG writer: golden pieces written by hand from the templates, and
// hostile text that must stay inside its element or attribute.
#include <string>

#include <gtest/gtest.h>

#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/sequence_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <mermaid_to_svg/theme.hpp>

#include "svg_test_support.hpp"

namespace {

using mermaid_to_svg::sequence_diagram::render_participant_label;
using mermaid_to_svg::sequence_diagram::render_sequence_diagram_to_svg;
using mermaid_to_svg::theme::MermaidTheme;

// The expected pieces below share this family list, so a change to the writer's fonts needs one
// edit here.
const std::string kFont = "Trebuchet MS,Verdana,Arial,sans-serif";

// Renders a diagram and runs the checks that hold for any output: well-formed by svg_problem, and
// equal to a second rendering. Tests that get their picture through this helper need not repeat
// them.
std::string seq_svg(const std::string& text, const MermaidTheme& theme = MermaidTheme::light()) {
  auto r = render_sequence_diagram_to_svg(text, theme);
  // A failure comes back as text, so the caller's comparison fails and shows the reason instead of
  // dereferencing an empty result.
  if (!r) return "error: " + r.error().to_string();
  EXPECT_EQ(mermaid_svg_testing::svg_problem(*r), "") << *r;
  EXPECT_EQ(render_sequence_diagram_to_svg(text, theme), r) << "same input, same bytes";
  return *r;
}

// The four marker definitions for line colour c. The reversed arrow has its tip at x 0 and its
// reference point at 1, for use at the start of a line. The block is the same whichever markers a
// diagram uses, so one search for it checks the colour in four places.
std::string markers(const std::string& c) {
  // The raw strings in this file use the delimiter ~ because pieces such as url(#seq_arrow)"
  // contain a bracket followed by a quote, which would end a plain raw string.
  return R"~(<defs><marker id="seq_arrow" markerWidth="8" markerHeight="8" refX="7" refY="4" orient="auto">)~"
         R"~(<path d="M0,0 L8,4 L0,8 Z" fill=")~" +
         c +
         R"~("/></marker><marker id="seq_arrow_rev" markerWidth="8" markerHeight="8" refX="1" refY="4" )~"
         R"~(orient="auto"><path d="M8,0 L0,4 L8,8 Z" fill=")~" +
         c +
         R"~("/></marker><marker id="seq_cross" markerWidth="11" markerHeight="11" refX="5" refY="5" )~"
         R"~(orient="auto"><path d="M1,1 L9,9 M9,1 L1,9" stroke=")~" +
         c +
         R"~(" stroke-width="1.5" fill="none"/></marker><marker id="seq_open" markerWidth="10" )~"
         R"~(markerHeight="10" refX="7" refY="4" orient="auto"><path d="M0,0 L8,4 L0,8" stroke=")~" +
         c + R"~(" stroke-width="1.2" fill="none"/></marker></defs>)~";
}

// Box, label, lifeline, box, label of one participant in the light theme, 100 by 32, top
// at 16 and bottom at 123.
std::string participant(const std::string& name, const std::string& box_x, const std::string& centre) {
  // With a height of 32 the top box covers 16 to 48, where the lifeline begins. The second box
  // starts at 123, where the lifeline ends.
  const auto box = [&](const std::string& y) {
    return R"~(<rect x=")~" + box_x + R"~(" y=")~" + y +
           R"~(" width="100.000" height="32.000" rx="3" ry="3" fill="#ECECFF" stroke="#9370DB" stroke-width="1"/>)~";
  };
  // The label sits at the middle of its box: 16 + 16 = 32 above and 123 + 16 = 139 below.
  const auto label = [&](const std::string& y) {
    return R"~(<text x=")~" + centre + R"~(" y=")~" + y +
           R"~(" text-anchor="middle" dominant-baseline="middle" font-family=")~" + kFont +
           R"~(" font-size="12" fill="#333333">)~" + name + "</text>";
  };
  // The order of the pieces is part of the expectation, since the document test compares the full
  // output.
  return box("16.000") + label("32.000") + R"~(<line x1=")~" + centre + R"~(" y1="48.000" x2=")~" + centre +
         R"~(" y2="123.000" stroke="#333333" stroke-width="0.5"/>)~" + box("123.000") + label("139.000");
}

}  // namespace

TEST(SequenceSvg, TwoParticipantDocument) {
  // Boxes 100 wide with a gap of 30 put the centres at 60 and 190. The message text stands midway
  // between them, at 125, and 6 above its line: 94.5 - 6 = 88.5. The picture is 360 wide although
  // the boxes end at 240.
  const std::string expected =
      R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 360 220">)~"
      R"~(<rect x="0" y="0" width="360" height="220" fill="#ffffff"/>)~" +
      markers("#333333") + participant("A", "10.000", "60.000") + participant("B", "140.000", "190.000") +
      R"~(<line x1="60.000" y1="94.500" x2="190.000" y2="94.500" stroke="#333333" stroke-width="1.5" )~"
      R"~(marker-end="url(#seq_arrow)"/>)~"
      R"~(<text x="125.000" y="88.500" text-anchor="middle" font-family=")~" +
      kFont + R"~(" font-size="11" fill="#333333">hi</text></svg>)~";
  // Full equality also catches added elements, reordered attributes and changed number formats,
  // which the searches in the other tests could miss.
  EXPECT_EQ(seq_svg("sequenceDiagram\nA->>B: hi"), expected);
}

TEST(SequenceSvg, MessageForms) {
  // Each row pins only the piece that differs from the plain message. Pieces ending in "</svg>"
  // also show that a message without text writes no text element after its line. In the last row
  // the declaration keeps A in the left column, so the line runs from 190 back to 60.
  const struct {
    const char* body;
    std::string piece;
  } cases[] = {
      // A message to oneself: a loop 26 to the right, its text 4 right of the lifeline.
      {"A->>A: self", R"~(<path d="M 60.000,94.500 C 86.000,94.500 86.000,110.040 60.000,110.040" stroke="#333333" )~"
                      R"~(stroke-width="1.5" fill="none" marker-end="url(#seq_arrow)"/><text x="64.000" y="88.500" )~"
                      R"~(text-anchor="start" font-family=")~" +
                          kFont + R"~(" font-size="11" fill="#333333">self</text>)~"},
      {"A--xA", R"~(stroke-width="1.5" fill="none" stroke-dasharray="5,4" marker-end="url(#seq_cross)"/></svg>)~"},
      // End marker, start marker, dash: in that order.
      {"A<<-->>B", R"~(stroke-width="1.5" marker-end="url(#seq_arrow)" marker-start="url(#seq_arrow_rev)" )~"
                   R"~(stroke-dasharray="5,4"/></svg>)~"},
      {"A-)B", R"~(stroke-width="1.5" marker-end="url(#seq_open)"/></svg>)~"},
      {"A-->B", R"~(stroke="#333333" stroke-width="1.5" stroke-dasharray="5,4"/></svg>)~"},
      {"participant A\nB->>A: back", R"~(<line x1="190.000" y1="94.500" x2="60.000" y2="94.500")~"},
  };
  for (const auto& c : cases) {
    const std::string svg = seq_svg(std::string("sequenceDiagram\n") + c.body);
    EXPECT_NE(svg.find(c.piece), std::string::npos) << c.body << "\n" << svg;
  }
}

TEST(SequenceSvg, ParticipantLabels) {
  // Two lines: the box grows to 44 and the lines sit 7.5 above and below its centre.
  const std::string svg = seq_svg("sequenceDiagram\nparticipant W as Web<br/>Server");
  // The box runs from 16 to 60 with its centre at 38, so the first line is at 30.5. The second is
  // placed relative to it by dy, at 45.5.
  const std::string two = R"~(<text x="60.000" text-anchor="middle" font-family=")~" + kFont +
                          R"~(" font-size="12" fill="#333333"><tspan x="60.000" y="30.500">Web</tspan>)~"
                          R"~(<tspan x="60.000" dy="15.000">Server</tspan></text>)~";
  EXPECT_NE(svg.find(two), std::string::npos) << svg;
  EXPECT_NE(svg.find(R"~(width="100.000" height="44.000")~"), std::string::npos);
  // Three lines centred on 30 start at 15 and continue at 30 and 45. The ampersand is escaped
  // within its own line, after the text has been split at the breaks.
  EXPECT_EQ(render_participant_label("a<br/>b<br/>c&", "red", 1, 30),
            R"~(<text x="1.000" text-anchor="middle" font-family=")~" + kFont +
                R"~(" font-size="12" fill="red"><tspan x="1.000" y="15.000">a</tspan>)~"
                R"~(<tspan x="1.000" dy="15.000">b</tspan><tspan x="1.000" dy="15.000">c&amp;</tspan></text>)~");
}

TEST(SequenceSvg, FragmentsNotesAndBars) {
  // A "rect" fragment: only the dashed frame, no tab and no label.
  std::string svg = seq_svg("sequenceDiagram\nrect rgb(1,2,3)\nA->>B: x\nend");
  // The frame reaches 20 beyond the outer lifelines: 60 - 20 = 40 and 190 + 20 = 210, a width of
  // 170. The fragment's opening row pushes the message down by 28, from 94.5 to 122.5.
  EXPECT_NE(svg.find(R"~(<rect x="40.000" y="76.000" width="170.000" height="77.000" fill="none" )~"
                     R"~(stroke="#d7c8f8" stroke-width="1" stroke-dasharray="3,3"/><line x1="60.000" y1="122.500")~"),
            std::string::npos)
      << svg;
  // The colour text of a "rect" must not show up anywhere, neither as a label nor as a fill.
  EXPECT_EQ(svg.find("rgb(1,2,3)"), std::string::npos);

  // An "alt" without label: the tab and its name; a branch line with its label.
  svg = seq_svg("sequenceDiagram\nalt\nA->>B: x\nelse no\nA->>B: y\nend");
  // The tab starts 8 right of and 4 below the frame's corner at 40,76. Its name is centred on the
  // straight part: 48 + 39.5 / 2 = 67.75.
  const std::string tab =
      R"~(<path d="M 48.000,80.000 h 39.500 l 10,0 l 0,10 l -10,8 h -39.500 z" fill="#ECECFF" stroke="#d7c8f8" )~"
      R"~(stroke-width="1"/><text x="67.750" y="89.000" text-anchor="middle" dominant-baseline="central" )~"
      R"~(font-family=")~" +
      kFont + R"~(" font-size="11" fill="#4c3f6f">alt</text>)~";
  // The branch label is centred between the frame's edges, (40 + 210) / 2 = 125, and lies 14 below
  // the dashed line.
  const std::string branch =
      R"~(<line x1="40.000" y1="141.000" x2="210.000" y2="141.000" stroke="#d7c8f8" stroke-width="1" )~"
      R"~(stroke-dasharray="3,3"/><text x="125.000" y="155.000" text-anchor="middle" dominant-baseline="central" )~"
      R"~(font-family=")~" +
      kFont + R"~(" font-size="11" fill="#333333">[no]</text>)~";
  // Searching for the two joined together shows that nothing stands between them, so the
  // unlabelled "alt" writes no empty label.
  EXPECT_NE(svg.find(tab + branch), std::string::npos) << svg;

  // A labelled tab, nested one level: moved in by 18 and narrower by 36.
  svg = seq_svg("sequenceDiagram\nloop outer\nopt inner\nA->>B\nend\nend");
  // The outer frame would span 40 to 210, so the inner one spans 58 to 192. Its top is one opening
  // row lower: 76 + 28 = 104.
  EXPECT_NE(svg.find(R"~(<rect x="58.000" y="104.000" width="134.000" height="77.000" fill="none")~"),
            std::string::npos);
  EXPECT_NE(svg.find(R"~(<text x="112.000" y="90.000" text-anchor="start" dominant-baseline="central" )~"
                     R"~(font-family=")~" +
                     kFont + R"~(" font-size="11" fill="#333333">[outer]</text>)~"),
            std::string::npos)
      << svg;

  // A right note starts 12 right of its lifeline; the picture holds it with 10 to spare.
  svg = seq_svg("sequenceDiagram\nparticipant A\nparticipant B\nnote right of B: " + std::string(60, 'n'));
  // The note begins at 190 + 12 = 202 and is 380 wide, so it ends at 582; the margin of 10 gives
  // 592. This exceeds the usual 360, so notes take part in the picture's width.
  EXPECT_NE(svg.find(R"~(viewBox="0 0 592 220")~"), std::string::npos);
  EXPECT_NE(svg.find(R"~(<rect x="202.000" y="81.500" width="380.000" height="26.000" rx="4" ry="4" )~"
                     R"~(fill="#fff2b0" stroke="#333333" stroke-width="1"/><text x="392.000" y="94.500" )~"
                     R"~(text-anchor="middle" dominant-baseline="middle" font-family=")~" +
                     kFont + R"~(" font-size="11" fill="#333333">)~" + std::string(60, 'n') + "</text>"),
            std::string::npos)
      << svg;
  // A left note near the left edge is clamped to start at 8; a note over one participant is
  // 120 wide whatever its text, and an empty note still writes its text element.
  svg = seq_svg("sequenceDiagram\nnote left of A: hi\nnote over A:");
  // Without the clamp a box 120 wide left of the lifeline at 60 would begin at a negative x,
  // outside the picture.
  EXPECT_NE(svg.find(R"~(<rect x="8.000" y="81.500" width="120.000")~"), std::string::npos);
  // The second note is 37 below the first, the distance between rows when a note has one line.
  EXPECT_NE(svg.find(R"~(<rect x="10.000" y="118.500" width="120.000")~"), std::string::npos);
  // The closing tag in the piece makes the empty text the last element of the document.
  EXPECT_NE(svg.find(R"~(font-size="11" fill="#333333"></text></svg>)~"), std::string::npos);

  // Bars: 8 wide, each nesting level 4 further right.
  svg = seq_svg("sequenceDiagram\nA->>+B: a\nA->>+B: b\nB-->>-A: c\nB-->>-A: d");
  // Rows lie at 94.5, 131.5, 168.5 and 205.5. The first "-" closes the bar opened last, so the
  // inner one is 37 high and the outer one 205.5 - 94.5 = 111. The outer bar is written first,
  // which lets the inner one paint over it.
  EXPECT_NE(svg.find(R"~(<rect x="186.000" y="94.500" width="8.000" height="111.000" fill="#ECECFF" )~"
                     R"~(stroke="#9370DB" stroke-width="0.8"/><rect x="190.000" y="131.500" width="8.000" )~"
                     R"~(height="37.000")~"),
            std::string::npos)
      << svg;
}

TEST(SequenceSvg, TitleAndThemeColours) {
  MermaidTheme theme = MermaidTheme::dark();
  const std::string svg = seq_svg("sequenceDiagram\ntitle A < B & C\nA->>B", theme);
  EXPECT_NE(svg.find(R"~(<text x="180.000" y="20" text-anchor="middle" font-family=")~" + kFont +
                     R"~(" font-size="13" font-weight="bold" fill="#ffffff">A &lt; B &amp; C</text>)~"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find(markers("#888888")), std::string::npos);
  EXPECT_NE(svg.find(R"~(fill="#1e1e1e"/>)~"), std::string::npos);
}

TEST(SequenceSvg, ThroughTheEntry) {
  // The wrong capital keeps the text from being taken as a sequence diagram, so the error is the
  // flowchart parser's and not the one about 'sequenceDiagram'.
  const auto wrong = mermaid_to_svg::render_mermaid_to_svg("SequenceDiagram\nA->>B");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "Parse error at line 1: Expected 'graph' or 'flowchart' declaration");

  // A caller's theme wins over the front matter's.
  MermaidTheme mine = MermaidTheme::light();
  mine.background = "#123456";
  const auto svg = mermaid_to_svg::render_mermaid_to_svg(
      "---\nconfig:\n  theme: dark\n  themeVariables:\n    background: \"#abcdef\"\n---\nsequenceDiagram\nA->>B", mine);
  ASSERT_TRUE(svg);
  EXPECT_EQ(mermaid_svg_testing::svg_problem(*svg), "");
  EXPECT_NE(svg->find(R"~(fill="#123456"/>)~"), std::string::npos);
  // The front matter names both a theme and a single colour. This line rules out the colour, and
  // the next rules out the dark theme's background.
  EXPECT_EQ(svg->find("#abcdef"), std::string::npos);
  EXPECT_EQ(svg->find("#1e1e1e"), std::string::npos);
  const auto error = mermaid_to_svg::render_mermaid_to_svg("sequenceDiagram\nNote over A");
  EXPECT_EQ(error.error().to_string(), "Parse error at line 2: Invalid Note syntax: Note over A");
}

TEST(SequenceSvg, HostileTextStaysText) {
  // The text mixes markup, both kinds of quotes, control characters, bytes that are not valid
  // UTF-8, a CDATA end and a comment start. The spaces after \x1B and \xC3 also end those escapes,
  // which would otherwise take in any hex digits that follow.
  const std::string bad = "<script>alert(\"x\")</script>' \x01\x1B \xFF\xC3 ]]><!--";
  // The text goes into six places: title, participant label, note, fragment label, message and
  // branch label.
  const std::string body = "sequenceDiagram\ntitle " + bad + "\nparticipant P as " + bad + "\nnote over P: " + bad +
                           "\nalt " + bad + "\nP->>P: " + bad + "\nelse " + bad + "\nend";
  // One set of checks serves the direct renderer and the entry, so neither path can escape less
  // than the other.
  const auto check = [](const std::string& svg) {
    EXPECT_EQ(mermaid_svg_testing::svg_problem(svg), "") << svg;
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_EQ(svg.find("]]>"), std::string::npos);
    EXPECT_EQ(svg.find("<!--"), std::string::npos);
    EXPECT_EQ(svg.find('\x01'), std::string::npos);
    EXPECT_NE(svg.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&apos; "), std::string::npos);
  };
  check(seq_svg(body));
  const auto through = mermaid_to_svg::render_mermaid_to_svg(body);
  ASSERT_TRUE(through);
  check(*through);

  // A front-matter colour that would leave its attribute is replaced by the light one.
  const auto coloured = mermaid_to_svg::render_mermaid_to_svg(
      "---\nconfig:\n  themeVariables:\n    lineColor: \"red;}</style>\\\"\"\n    primaryColor: \"x\\\" "
      "onload=\\\"y\"\n"
      "---\nsequenceDiagram\nA->>B");
  ASSERT_TRUE(coloured);
  EXPECT_EQ(mermaid_svg_testing::svg_problem(*coloured), "");
  EXPECT_EQ(coloured->find("</style>"), std::string::npos);
  EXPECT_EQ(coloured->find("onload"), std::string::npos);
  // Finding the marker block in #333333 shows that the light theme's line colour took the place of
  // the rejected value.
  EXPECT_NE(coloured->find(markers("#333333")), std::string::npos);
}

TEST(SequenceSvg, ALongNoteWrapsAndItsBoxGrowsToHoldIt) {
  namespace sd = mermaid_to_svg::sequence_diagram;
  const std::string words = "the quick brown fox jumps over the lazy dog again and again and again";
  const struct {
    std::string placement;
    // A lower bound, because each placement is also tried with the text doubled, which may need
    // more lines.
    std::size_t min_lines;
  } cases[] = {
      {"over A", 2},      // 120 wide whatever its text
      {"over A,B", 2},    // the span of two lifelines
      {"right of A", 1},  // up to 380 wide: this text fits on one line
      {"left of B", 1},
  };
  for (const auto& c : cases) {
    for (const std::string& text : {words, words + " " + words}) {
      // The note lies between two messages, so events 0, 1 and 2 are message, note and message.
      // The indices below depend on this order.
      const std::string source = "sequenceDiagram\nA->>B: hi\nNote " + c.placement + ": " + text + "\nB->>A: back";
      const auto diagram = sd::parse_sequence_diagram(source);
      ASSERT_TRUE(diagram);
      const auto layout = sd::layout_sequence_diagram(*diagram);
      const auto& note = std::get<sd::Note>(diagram->events[1]);
      const auto box = sd::note_box(note, layout);
      ASSERT_GE(box.lines.size(), c.min_lines) << source;
      // Every line fits inside the box with its padding, and the lines hold the whole text.
      std::string joined;
      for (const auto& line : box.lines) {
        // The width estimate is 6.5 per display unit, and the 18 is the padding of both sides
        // together.
        EXPECT_LE(6.5 * mermaid_to_svg::text_wrap::display_width_units(line), box.width - 18) << line;
        joined += (joined.empty() ? "" : " ") + line;
      }
      // Joining with single spaces gives back the source text, so wrapping may break only at
      // spaces and may not lose or repeat a word.
      EXPECT_EQ(joined, text);
      // The box's bottom stays above the next message's row, which moves down by the extra lines.
      const double extra = sd::kNoteLineStep * static_cast<double>(box.lines.size() - 1);
      // The box's top is 13 above its anchor and one line makes it 26 high, so its bottom is at
      // anchor + 13 + extra. The next row's upper edge is at anchor + 37 + extra - 13, which
      // leaves 11 between them however many lines there are.
      const double bottom = *layout.anchors[1] - 13 + 26 + extra;
      EXPECT_LT(bottom, *layout.anchors[2] - 13) << source;
      EXPECT_DOUBLE_EQ(*layout.anchors[2] - *layout.anchors[1], 37 + extra);
      const std::string svg = seq_svg(source);
      std::string height = "height=\"";
      // Builds the attribute with three decimals as the writer prints it, for example
      // height="26.000 for one line, so the drawn box is checked against the layout's line count.
      mermaid_to_svg::svg_text::append_fixed(height, 26 + extra, 3);
      EXPECT_NE(svg.find(height + "\" rx=\"4\" ry=\"4\" fill=\"#fff2b0\""), std::string::npos) << svg;
      // The names and messages here are single lines, so a tspan can come only from a wrapped
      // note.
      EXPECT_EQ(svg.find("<tspan") != std::string::npos, box.lines.size() > 1) << svg;
    }
  }
}
