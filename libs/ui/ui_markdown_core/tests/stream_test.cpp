/*
 * Checks where streamed Markdown is cut, what stays pending and which pieces count as diagrams.
 * Most stream tests feed a short text and compare the segments through `expect_segments`. Two
 * others run whole documents through many splits, one with random piece sizes and one comparing a
 * resumed scan with fresh full scans. The tests at the end cover the diagram body, the colour
 * mapping, the language test and rendering.
 */
#include <random>

#include <gtest/gtest.h>

#include <ui_markdown_core/mermaid.hpp>
#include <ui_markdown_core/stream.hpp>
#include <ui_markdown_core/theme.hpp>

namespace ui_markdown_core {
namespace {

using K = SegmentKind;

// Holds no id, because `expect_segments` requires each id to equal the segment's position.
struct Expect {
  const char* text;
  K kind;
};

void expect_segments(const MarkdownStream& s, std::initializer_list<Expect> want) {
  // Guards the indexing below: on a size mismatch the assertion leaves this helper, though the
  // calling test goes on.
  ASSERT_EQ(s.segments().size(), want.size());
  std::uint64_t id = 0;
  for (const auto& w : want) {
    const auto& seg = s.segments()[id];
    EXPECT_EQ(seg.text, w.text) << "segment " << id;
    EXPECT_EQ(seg.kind, w.kind) << "segment " << id;
    EXPECT_EQ(seg.id, id);
    ++id;
  }
}

void expect_whole(const MarkdownStream& s) {
  std::string joined;
  for (const auto& seg : s.segments()) joined += seg.text;
  EXPECT_EQ(joined + s.pending(), s.source());
}

TEST(MarkdownStream, ParagraphSettlesAtTheBlankLine) {
  MarkdownStream s;
  s.append("Hello");
  EXPECT_TRUE(s.segments().empty());
  // The line feed completes a line but not the paragraph, which the next line could still
  // continue. Only the blank line that follows makes a cut.
  s.append(" world\n");
  EXPECT_TRUE(s.segments().empty());
  EXPECT_EQ(s.pending(), "Hello world\n");
  s.append("\n");
  expect_segments(s, {{"Hello world\n\n", K::Markdown}});
  EXPECT_EQ(s.pending(), "");
  EXPECT_EQ(s.next_id(), 1u);
}

TEST(MarkdownStream, WhiteSpaceIsTheUnicodeProperty) {
  // A line of no-break or ideographic spaces is blank; a no-break space ends the language word.
  MarkdownStream s;
  // The blank second line settles the first segment. The language test sees just "mermaid", as the
  // first word ends at the no-break space, and the em space after the closing fence is trimmed
  // before the run is compared.
  s.append("One\n\u00a0\u3000\n~~~mermaid\u00a0Title\ngraph TD\n~~~\u2003\n");
  expect_segments(s,
                  {{"One\n\u00a0\u3000\n", K::Markdown}, {"~~~mermaid\u00a0Title\ngraph TD\n~~~\u2003\n", K::Mermaid}});
  EXPECT_EQ(s.pending(), "");
}

TEST(MarkdownStream, DiagramSettlesAtItsClosingFence) {
  MarkdownStream s;
  // No blank line follows the intro, so the cut comes from the opening fence. "partial" has no
  // line feed and stays in the tail unscanned.
  s.append("Intro line\n```mermaid\ngraph TD\nA-->B\n```\npartial");
  expect_segments(s, {{"Intro line\n", K::Markdown}, {"```mermaid\ngraph TD\nA-->B\n```\n", K::Mermaid}});
  EXPECT_EQ(s.pending(), "partial");
  EXPECT_EQ(s.segments()[1].mermaid_source(), "graph TD\nA-->B\n");
  expect_whole(s);
}

TEST(MarkdownStream, TildeFenceWithMixedCaseLanguageAndTitle) {
  MarkdownStream s;
  // The info string is trimmed before its first word is taken, so the space after the tildes does
  // no harm.
  s.append("~~~ MerMaid  Title\nflowchart LR\n~~~\n");
  expect_segments(s, {{"~~~ MerMaid  Title\nflowchart LR\n~~~\n", K::Mermaid}});
}

TEST(MarkdownStream, CodeBlockIsNeverCutInTheMiddle) {
  MarkdownStream s;
  // Neither the blank line inside the block nor its closing fence makes a cut. The block settles
  // only with the blank line appended next.
  s.append("```rust\nfn a() {}\n\nfn b() {}\n```\n");
  EXPECT_TRUE(s.segments().empty());
  s.append("\n");
  expect_segments(s, {{"```rust\nfn a() {}\n\nfn b() {}\n```\n\n", K::Markdown}});
}

TEST(MarkdownStream, ClosingFenceRules) {
  struct Case {
    const char* closing_line;
    bool closes;
  };
  // The opening run is three backticks: two are too few, four are enough, and other text after the
  // run keeps the fence open. Three spaces of indent are allowed and four are not; a carriage
  // return before the line feed is ignored.
  const Case cases[] = {
      {"``\n", false},      {"````\n", true},   {"```   \n", true}, {"``` a\n", false},
      {"    ```\n", false}, {"   ```\n", true}, {"~~~\n", false},   {"```\r\n", true},
  };
  for (const auto& c : cases) {
    MarkdownStream s;
    // A diagram fence shows at once whether the line closed it.
    s.append(std::string("```mermaid\ngraph TD\n") + c.closing_line);
    // Nothing precedes the opening fence, so an unclosed diagram leaves the cut at 0 and no
    // segment appears.
    EXPECT_EQ(s.segments().size(), c.closes ? 1u : 0u) << c.closing_line;
  }
}

TEST(MarkdownStream, BacktickInInfoStringOpensNoFence) {
  MarkdownStream s;
  // Had the first line opened a fence, the blank line would be inside it and nothing would settle.
  s.append("``` mermaid `x`\n\n");
  expect_segments(s, {{"``` mermaid `x`\n\n", K::Markdown}});
}

TEST(MarkdownStream, IndentedOrShortRunsAreNotFences) {
  MarkdownStream s;
  // Four spaces of indent and a run of two each fail the fence test. Both blank lines arrive in
  // one append, so the cut moves on to the later one and the whole text becomes a single segment.
  s.append("    ```mermaid\n\n``mermaid\n\n");
  expect_segments(s, {{"    ```mermaid\n\n``mermaid\n\n", K::Markdown}});
}

TEST(MarkdownStream, DiagramFenceSettlesEverythingBeforeIt) {
  MarkdownStream s;
  // The cut falls at the start of the fence line, which leaves the open diagram as the new tail.
  s.append("para one\npara two\n```mermaid\ngraph");
  expect_segments(s, {{"para one\npara two\n", K::Markdown}});
  EXPECT_EQ(s.pending(), "```mermaid\ngraph");
}

TEST(MarkdownStream, UnclosedDiagramBecomesMarkdownAtFinish) {
  MarkdownStream s;
  s.append("```mermaid\ngraph TD\nA-->B");
  EXPECT_TRUE(s.segments().empty());
  // The final scan reads "A-->B" too, but the fence is still open and there is no cut, so the
  // whole tail is pushed as Markdown.
  s.finish();
  expect_segments(s, {{"```mermaid\ngraph TD\nA-->B", K::Markdown}});
  EXPECT_TRUE(s.finished());
  // A second finish must not push another segment, and the append after it must change neither the
  // segments nor the source.
  s.finish();
  s.append("more\n\n");
  EXPECT_EQ(s.segments().size(), 1u);
  EXPECT_EQ(s.source(), "```mermaid\ngraph TD\nA-->B");
}

TEST(MarkdownStream, FinishSettlesPartialLineAndLastFence) {
  MarkdownStream s;
  // "a" settles during the append and "b" only at finish, hence two Markdown segments rather than
  // one.
  s.append("a\n\nb");
  s.finish();
  expect_segments(s, {{"a\n\n", K::Markdown}, {"b", K::Markdown}});

  MarkdownStream d;
  // The closing fence has no line feed, so append leaves it unscanned; the final scan finds it and
  // still makes a diagram.
  d.append("x\n```mermaid\ngraph TD\n```");
  d.finish();
  expect_segments(d, {{"x\n", K::Markdown}, {"```mermaid\ngraph TD\n```", K::Mermaid}});
  EXPECT_EQ(d.segments()[1].mermaid_source(), "graph TD\n");
}

TEST(MarkdownStream, TwoDiagramsAndTextInOnePiece) {
  MarkdownStream s;
  // All four segments come from one scan: the two diagram ranges are pushed in order, and the text
  // between and after them fills the gaps as Markdown.
  s.append("```mermaid\nA\n```\nmid\n```mermaid\nB\n```\ntail\n\n");
  expect_segments(s, {{"```mermaid\nA\n```\n", K::Mermaid},
                      {"mid\n", K::Markdown},
                      {"```mermaid\nB\n```\n", K::Mermaid},
                      {"tail\n\n", K::Markdown}});
}

TEST(MarkdownStream, AnySplitKeepsTheDocumentWhole) {
  // Mixes both line endings, a blank line inside a code block and a "~~~" line that cannot close
  // the four-tilde fence around it. Only one block is a diagram.
  const std::string doc =
      "# Title\n\nSome *text*\r\n\r\n```mermaid\r\ngraph TD\r\nA-->B\r\n```\r\n"
      "```js\nlet a;\n\n```\n\n~~~~\ncode\n~~~\n~~~~\n- item\n";
  // The fixed seed gives the same splits on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    MarkdownStream s;
    for (std::size_t pos = 0; pos < doc.size();) {
      // Pieces are 1 to 9 bytes long, so a split can fall inside a fence run or between a carriage
      // return and its line feed.
      const std::size_t n = std::min<std::size_t>(doc.size() - pos, rng() % 9 + 1);
      s.append(std::string_view(doc).substr(pos, n));
      pos += n;
      expect_whole(s);
    }
    s.finish();
    EXPECT_TRUE(s.pending().empty());
    expect_whole(s);
    int diagrams = 0;
    for (const auto& seg : s.segments()) diagrams += seg.kind == K::Mermaid;
    EXPECT_EQ(diagrams, 1);
  }
}

// Each append scans only the lines it completed. What it settles must be what a scan of the
// whole unsettled tail settles: a fresh stream given that tail in one piece.
TEST(MarkdownStream, ResumedScanSettlesAsAFullScan) {
  const std::vector<std::string> docs = {
      "para one\nstill one\n\npara two\n",
      "Intro\n```mermaid\ngraph TD\n\nA-->B\n```\nafter\n\n",
      "```rust\nfn a() {}\n\n~~~\n```\n\n~~~~ mermaid\nx\n~~~\n  ~~~~~\nend",
      "text\r\n\r\n   ```mermaid\r\ng\r\n```  \r\ntail\r\n",
      "a\n```js `x`\n\n````\nb\n````\n\n```mermaid\nunclosed\n\nmore\n",
      "\u00a0\n~~~mermaid\u00a0T\ng\n~~~\u2003\n```\n\n",
  };
  for (const std::string& doc : docs) {
    // Sizes run from single bytes to the whole document, so splits also fall inside multi-byte
    // characters.
    for (std::size_t piece = 1; piece <= doc.size(); ++piece) {
      MarkdownStream s;
      std::string tail;
      std::vector<Segment> want;
      for (std::size_t pos = 0; pos < doc.size(); pos += piece) {
        const std::string_view part = std::string_view(doc).substr(pos, piece);
        MarkdownStream full;
        // The fresh stream starts with a zeroed scan state and so reads the old tail again along
        // with the new piece.
        full.append(tail + std::string(part));
        // The fresh stream numbers its segments from 0 each time, so the expected id is taken from
        // the count collected so far.
        for (const Segment& seg : full.segments()) want.push_back({seg.text, want.size(), seg.kind});
        tail = full.pending();
        s.append(part);
        ASSERT_EQ(s.segments(), want) << doc << " in pieces of " << piece << " at " << pos;
        ASSERT_EQ(s.pending(), tail);
      }
      // The last tail goes through a fresh stream as well, whose finish must settle the same
      // remainder as the resumed one.
      MarkdownStream full;
      full.append(tail);
      full.finish();
      for (const Segment& seg : full.segments()) want.push_back({seg.text, want.size(), seg.kind});
      s.finish();
      ASSERT_EQ(s.segments(), want) << doc << " in pieces of " << piece << " at the end";
    }
  }
}

TEST(Segment, MermaidSource) {
  struct Case {
    const char* text;
    const char* body;
  };
  // Covers a body, no body, CRLF endings kept within the body, a closing fence without a line
  // ending, and a lone opening line, which has no line feed to start a body after.
  const Case cases[] = {
      {"```mermaid\ngraph TD\n```\n", "graph TD\n"},
      {"```mermaid\n```\n", ""},
      {"```mermaid\r\nA\r\nB\r\n```\r\n", "A\r\nB\r\n"},
      {"```mermaid\nA\n```", "A\n"},
      {"```mermaid", ""},
  };
  for (const auto& c : cases) {
    Segment seg{c.text, 0, K::Mermaid};
    EXPECT_EQ(seg.mermaid_source(), c.body) << c.text;
  }
}

TEST(Theme, ToMermaidTheme) {
  MarkdownTheme t;
  t.text = {1, 2, 3, 4};
  // The alpha values differ between the colours but must not show in the results. The 8 in
  // `surface` checks that a small channel is padded to "08".
  t.muted = {0xAA, 0xBB, 0xCC, 0};
  t.background = {0, 0, 0, 255};
  t.surface = {255, 8, 0, 10};
  t.accent = {0x12, 0x34, 0x56, 255};
  t.line = {0xFE, 0xDC, 0xBA, 255};
  const auto m = t.to_mermaid_theme();
  EXPECT_EQ(m.primary_color, "#FF0800");
  EXPECT_EQ(m.background, "#000000");
  EXPECT_EQ(m.primary_border_color, "#123456");
  EXPECT_EQ(m.primary_text_color, "#010203");
  EXPECT_EQ(m.line_color, "#AABBCC");
  EXPECT_EQ(m.cluster_bkg, "#000000");
  EXPECT_EQ(m.cluster_border, "#FEDCBA");
}

TEST(Mermaid, LanguageTestAndRendering) {
  EXPECT_TRUE(mermaid_to_svg::is_mermaid_diagram("mermaid"));
  EXPECT_TRUE(mermaid_to_svg::is_mermaid_diagram("MERMAID"));
  EXPECT_TRUE(mermaid_to_svg::is_mermaid_diagram("Mermaid title"));
  // The prefix must be followed by a space, so a longer word starting with "mermaid" is refused.
  EXPECT_FALSE(mermaid_to_svg::is_mermaid_diagram("mermaidjs"));
  EXPECT_FALSE(mermaid_to_svg::is_mermaid_diagram(""));

  // The error's detail is the first word only; the rest of the body does not appear in it.
  const auto r = mermaid::render_mermaid("classDiagram-v2\r\nA <|-- B\r\n", MarkdownTheme{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Unsupported diagram type: classDiagram-v2");

  // Flowcharts draw in the view's own colours, whatever theme the diagram names.
  const auto svg =
      mermaid::render_mermaid("---\r\nconfig:\r\n  theme: forest\r\n---\r\ngraph TD\r\nA --> B\r\n", MarkdownTheme{});
  // Asserted and not merely expected, because the value is dereferenced below and an error result
  // has none.
  ASSERT_TRUE(svg.has_value()) << svg.error().to_string();
  // The default theme's background has all colour channels at zero, so the text looked for is
  // "#000000".
  EXPECT_NE(svg->find("background-color: " + MarkdownTheme{}.to_mermaid_theme().background + ";"), std::string::npos);
  EXPECT_TRUE(svg->ends_with("</svg>\n"));
}

TEST(Mermaid, EntityRowsFollowTheViewsDarkBackground) {
  MarkdownTheme dark;
  dark.dark = true;
  dark.background = {0x1e, 0x1e, 0x1e};
  dark.text = {0xdd, 0xdd, 0xdd};
  const std::string text = "---\nconfig:\n  theme: default\n---\nerDiagram\nE {\nint a\nint b\n}\n";
  const auto svg = mermaid::render_mermaid(text, dark);
  ASSERT_TRUE(svg.has_value()) << svg.error().to_string();
  // The digits are upper case because the theme conversion writes 0x1e as "1E".
  EXPECT_NE(svg->find("background-color: #1E1E1E;"), std::string::npos) << *svg;
  EXPECT_NE(svg->find("style=\"fill:#303030;"), std::string::npos) << *svg;
  EXPECT_NE(svg->find("style=\"fill:#424242;"), std::string::npos) << *svg;
  MarkdownTheme paper;
  paper.background = {0xff, 0xff, 0xff};
  const auto light = mermaid::render_mermaid(text, paper);
  ASSERT_TRUE(light.has_value());
  EXPECT_NE(light->find("style=\"fill:#ffffff;"), std::string::npos) << *light;
}

}  // namespace
}  // namespace ui_markdown_core
