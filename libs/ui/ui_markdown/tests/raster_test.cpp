/*
 * Renders SVG and Mermaid diagrams to images and checks the pixels. The first tests use
 * hand-written SVG for sizes, alpha, fonts and refusals; the later ones turn Mermaid source into
 * SVG, read coordinates out of it with regular expressions and look for ink at the matching
 * pixels. Diagrams are drawn at scale 2, so a logical coordinate is doubled to find its pixel. The
 * patterns rely on the exact order of attributes in the generated SVG, so a change there shows up
 * as an empty match and a failed size check.
 */
#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>
#include <QImage>

#include <gtest/gtest.h>

#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <qt_testing/qt_testing.hpp>
#include <ui_markdown/raster.hpp>

namespace {

// The sizes are strings and go in as they are, so a test can pass a unit, as in "3.2px", or
// something that is no usable number, as in "nan".
std::string sized_svg(const std::string& width, const std::string& height, const std::string& body = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height + "\">" + body +
         "</svg>";
}

// `family_attr` is pasted directly behind the closing quote of `fill`, so a non-empty value must
// begin with a space.
std::string text_line_svg(const std::string& family_attr, const std::string& text) {
  return sized_svg("120", "40",
                   "<text x=\"4\" y=\"28\" font-size=\"20\" fill=\"#000\"" + family_attr + ">" + text + "</text>");
}

}  // namespace

TEST(MarkdownRaster, RefusesWhatCannotBeDrawn) {
  qt_testing::app();
  using ui_markdown::raster::rasterize_svg;
  // The size limit applies to device pixels, after scaling: a width of 5000 is refused here at
  // scale 2, while the next test draws it at scale 1. The scale itself is checked too, with zero
  // and NaN both refused.
  const std::pair<std::string, float> refused[] = {
      {"not svg at all", 1.0f},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\"", 1.0f},  // unterminated
      {sized_svg("inf", "10"), 1.0f},
      {sized_svg("nan", "10"), 1.0f},
      {sized_svg("1e999", "10"), 1.0f},
      {sized_svg("0", "10"), 1.0f},
      {sized_svg("10", "-5"), 1.0f},
      {sized_svg("8193", "10"), 1.0f},
      {sized_svg("5000", "10"), 2.0f},  // 10000 pixels wide on a 2x display
      {sized_svg("10", "10"), 0.0f},
      {sized_svg("10", "10"), NAN},
  };
  for (const auto& [svg, scale] : refused) {
    EXPECT_FALSE(rasterize_svg(svg, scale)) << svg << " at " << scale;
  }
}

TEST(MarkdownRaster, DrawsAtTheScaleButKeepsTheLogicalSize) {
  qt_testing::app();
  using ui_markdown::raster::rasterize_svg;
  struct Case {
    // `pw` and `ph` are the expected image size in device pixels, `w` and `h` the logical size
    // reported beside it.
    std::string svg;
    float scale;
    int pw, ph;
    float w, h;
  };
  // Pixel sizes are rounded up while the logical size stays exact: 3.2 at scale 2 is 6.4, so 7
  // rows, and 0.1 still gets one pixel. With no width, or with one in percent, the size comes from
  // the viewBox: 30 by 20 at 1.5 gives 45 by 30.
  const Case cases[] = {
      {sized_svg("5000", "10"), 1.0f, 5000, 10, 5000, 10},
      {sized_svg("10.5", "3.2px"), 2.0f, 21, 7, 10.5f, 3.2f},
      {sized_svg("0.1", "0.1"), 1.0f, 1, 1, 0.1f, 0.1f},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 30 20\"></svg>", 1.5f, 45, 30, 30, 20},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" viewBox=\"0,0,8,4\"></svg>", 1.0f, 8, 4, 8, 4},
  };
  for (const auto& c : cases) {
    const auto r = rasterize_svg(c.svg, c.scale);
    ASSERT_TRUE(r) << c.svg;
    EXPECT_EQ(r->image->width(), c.pw) << c.svg;
    EXPECT_EQ(r->image->height(), c.ph) << c.svg;
    EXPECT_FLOAT_EQ(r->width, c.w) << c.svg;
    EXPECT_FLOAT_EQ(r->height, c.h) << c.svg;
  }
}

TEST(MarkdownRaster, PixelsHaveStraightAlphaAndTheDrawingFillsTheScaledCanvas) {
  qt_testing::app();
  const auto r = ui_markdown::raster::rasterize_svg(
      sized_svg("10", "10", "<rect x=\"5\" y=\"0\" width=\"5\" height=\"10\" fill=\"#ff0000\" fill-opacity=\"0.5\"/>"),
      2.0f);
  ASSERT_TRUE(r);
  const QImage& img = *r->image;
  EXPECT_EQ(img.format(), QImage::Format_ARGB32);
  // Pixel 2 is logical x 1, left of the rectangle that starts at 5, so it must be fully
  // transparent.
  const QRgb left = img.pixel(2, 10);
  EXPECT_EQ(qAlpha(left), 0);
  // The half-transparent red rectangle covers the right half of the 20-pixel canvas.
  const QRgb right = img.pixel(15, 10);
  EXPECT_NEAR(qAlpha(right), 128, 1);
  // Half opacity gives an alpha of about 128. Red must still be near 255; with premultiplied alpha
  // it would be about 128 as well.
  EXPECT_GE(qRed(right), 254);
  EXPECT_EQ(qGreen(right), 0);
  EXPECT_EQ(qBlue(right), 0);
}

TEST(MarkdownRaster, TextIsSetInHackWhateverFamilyTheDiagramAsksFor) {
  qt_testing::app();
  using ui_markdown::raster::rasterize_svg;
  // The reference picture. The other variants draw the same text at the same place and size, so
  // any difference in the pixels means that another face was used.
  const auto hack = rasterize_svg(text_line_svg(" font-family=\"Hack\"", "Wij 12"), 1.0f);
  ASSERT_TRUE(hack);
  const std::string others[] = {
      " font-family=\"serif\"",
      " font-family='Times New Roman, serif'",
      " style=\"font-family:serif;font-weight:normal\"",
      "",
  };
  for (const auto& attr : others) {
    const auto r = rasterize_svg(text_line_svg(attr, "Wij 12"), 1.0f);
    ASSERT_TRUE(r) << attr;
    EXPECT_EQ(*r->image, *hack->image) << attr;
  }
  // A style sheet naming a family, with a double-quoted name inside it.
  const auto sheet =
      rasterize_svg(sized_svg("120", "40",
                              "<style>.t{font-family:\"trebuchet ms\",verdana,arial,sans-serif;fill:#000}</style>"
                              "<text class=\"t\" x=\"4\" y=\"28\" font-size=\"20\">Wij 12</text>"),
                    1.0f);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(*sheet->image, *hack->image);
  // Chinese characters, which Hack lacks, still get ink from the Chinese face behind it.
  const auto chinese = rasterize_svg(text_line_svg(" font-family=\"serif\"", "中文"), 1.0f);
  ASSERT_TRUE(chinese);
  int inked = 0;
  for (int y = 0; y < chinese->image->height(); ++y) {
    // Any alpha above zero counts, so the soft edges of the strokes are included.
    for (int x = 0; x < chinese->image->width(); ++x) inked += qAlpha(chinese->image->pixel(x, y)) > 0;
  }
  EXPECT_GT(inked, 20);
}

namespace {

// A rectangle in the SVG's own units, not in pixels; the helpers that read an image do the
// doubling.
struct Box {
  double x, y, w, h;
};

// The rectangles of the SVG filled with `fill`, in document order.
std::vector<Box> boxes_filled(const std::string& svg, const std::string& fill) {
  std::vector<Box> out;
  // `fill` becomes part of the regular expression, so a caller must escape characters such as
  // parentheses, as the edge label test does. `[^>]*` keeps the match inside one tag. The numbers
  // are taken as written, without the transform of any enclosing group.
  const std::regex rect(R"re(<rect x="([-0-9.]+)" y="([-0-9.]+)" width="([0-9.]+)" height="([0-9.]+)"[^>]*fill=")re" +
                        fill + "\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator(); ++it) {
    out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  }
  return out;
}

// Pixels of dark ink (text or lines) inside a box of the drawing, shrunk by `inset` units, at
// scale 2.
int ink_in(const QImage& img, const Box& b, double inset = 2) {
  int n = 0;
  // The inset is taken off before doubling, so the default of 2 units drops 4 pixels on each side
  // and keeps the box's own border out of the count. A box from 0 to 6 with no inset covers pixels
  // 0 to 11.
  for (int y = static_cast<int>((b.y + inset) * 2); y < static_cast<int>((b.y + b.h - inset) * 2); ++y) {
    for (int x = static_cast<int>((b.x + inset) * 2); x < static_cast<int>((b.x + b.w - inset) * 2); ++x) {
      // A box may reach past the picture, and QImage::pixel must not be asked for a point outside
      // it.
      if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) continue;
      const QRgb p = img.pixel(x, y);
      n += qAlpha(p) > 200 && qRed(p) < 110 && qGreen(p) < 110 && qBlue(p) < 110;
    }
  }
  return n;
}

struct Drawn {
  std::string svg;
  QImage image;
};

Drawn draw_diagram(const std::string& text) {
  const auto svg = mermaid_to_svg::render_mermaid_to_svg(text);
  // A fatal gtest assertion works only in a function returning void, so a failure is recorded here
  // and an empty result returned. Callers should check what they found in the SVG before they
  // index into it.
  EXPECT_TRUE(svg) << text;
  if (!svg) return {};
  const auto r = ui_markdown::raster::rasterize_svg(*svg, 2.0f);
  EXPECT_TRUE(r) << *svg;
  if (!r) return {};
  return {*svg, *r->image};
}

}  // namespace

TEST(MarkdownRaster, FlowchartLabelsColoursAndArrowheadsAreDrawn) {
  qt_testing::app();
  const auto d = draw_diagram("graph TD\nA[Alpha] -->|go on| B[Beta]\nB --> C[Gamma delta]");
  const auto nodes = boxes_filled(d.svg, "#ECECFF");
  ASSERT_EQ(nodes.size(), 3u) << d.svg;
  // Each node's label is drawn inside its own box, not piled up in a corner.
  for (const Box& b : nodes) EXPECT_GT(ink_in(d.image, b), 40) << b.x << "," << b.y;
  // The top left corner must be free of ink; labels drawn without their position would gather
  // there.
  EXPECT_EQ(ink_in(d.image, {0, 0, 6, 6}, 0), 0);
  // The edge label's box has its 80 % grey (232) over the white background: 237.
  const auto labels = boxes_filled(d.svg, "rgba\\(232,232,232,0.8\\)");
  ASSERT_EQ(labels.size(), 1u) << d.svg;
  // One unit inside the corner is past the box's edge but still clear of the label's letters, so
  // this pixel shows the background alone.
  const QRgb corner = d.image.pixel(static_cast<int>((labels[0].x + 1) * 2), static_cast<int>((labels[0].y + 1) * 2));
  EXPECT_EQ(qAlpha(corner), 255);
  EXPECT_NEAR(qRed(corner), 237, 1);
  EXPECT_NEAR(qGreen(corner), 237, 1);
  EXPECT_NEAR(qBlue(corner), 237, 1);
  EXPECT_GT(ink_in(d.image, labels[0], 1), 20);
  // Arrowheads: the tip of each edge reaches its target's top, past the end of the line.
  for (const Box& target : {nodes[1], nodes[2]}) {
    // A window 3 units wide, centred on the target's top edge. It runs from 3 units to half a unit
    // above that edge, so the node's own border cannot supply the ink.
    const Box tip{target.x + target.w / 2 - 1.5, target.y - 3, 3, 2.5};
    EXPECT_GT(ink_in(d.image, tip, 0), 2) << target.y;
  }
}

TEST(MarkdownRaster, StateDiagramLabelsAreDrawnInTheirStates) {
  qt_testing::app();
  const auto d = draw_diagram(
      "stateDiagram-v2\n[*] --> Check\nstate Check <<choice>>\nCheck --> Buy : price low\n"
      "Check --> Sell : price high\nBuy --> Done\nSell --> Done\nDone --> [*]");
  const auto states = boxes_filled(d.svg, "#ECECFF");
  // Buy, Sell and Done. Check is declared as a choice and is not among these boxes.
  ASSERT_EQ(states.size(), 3u) << d.svg;
  for (const Box& b : states) EXPECT_GT(ink_in(d.image, b, 1), 20) << b.x << "," << b.y;
}

TEST(MarkdownRaster, PieSlicesKeepTheirHslColours) {
  qt_testing::app();
  const auto d = draw_diagram("pie title Pets\n\"Dogs\" : 386\n\"Cats\" : 85\n\"Rats\" : 15");
  // Confirms that the colour is written in the hsl form; otherwise the pixel count below would not
  // test how that form is read.
  ASSERT_NE(d.svg.find("fill=\"hsl(80, 100%, 56.2745098039%)\""), std::string::npos) << d.svg;
  // hsl(80, 100%, 56.27%) is rgb(181, 255, 32).
  int slice = 0;
  for (int y = 0; y < d.image.height(); ++y) {
    for (int x = 0; x < d.image.width(); ++x) {
      const QRgb p = d.image.pixel(x, y);
      // Only fully opaque pixels count, which leaves out the blended edge of the slice. Green is
      // expected at the maximum of 255, so it needs a lower bound only.
      slice += qAlpha(p) == 255 && std::abs(qRed(p) - 181) <= 2 && qGreen(p) >= 253 && std::abs(qBlue(p) - 32) <= 2;
    }
  }
  EXPECT_GT(slice, 500);
}

TEST(MarkdownRaster, SequenceDiagramTextIsDrawnInItsBoxes) {
  qt_testing::app();
  const auto d = draw_diagram(
      "sequenceDiagram\nAlice->>Bob: Hello Bob\nNote right of Bob: Bob thinks\nBob-->>Alice: Fine\n"
      "Note over Alice,Bob: a note long enough to wrap onto a second line inside its box");
  const auto participants = boxes_filled(d.svg, "#ECECFF");
  // The two participants give four boxes, and each of them must hold its name.
  ASSERT_EQ(participants.size(), 4u) << d.svg;
  for (const Box& b : participants) EXPECT_GT(ink_in(d.image, b), 20) << b.x << "," << b.y;
  const auto notes = boxes_filled(d.svg, "#fff2b0");
  ASSERT_EQ(notes.size(), 2u) << d.svg;
  for (const Box& b : notes) EXPECT_GT(ink_in(d.image, b), 20) << b.x << "," << b.y;
  // The wrapped note has ink on both of its lines.
  const Box& wrapped = notes[1];
  // The first 14 units hold the first line and the rest of the box the second. Counting them apart
  // catches a note whose text was left on one line.
  EXPECT_GT(ink_in(d.image, {wrapped.x, wrapped.y, wrapped.w, 14}, 1), 20);
  EXPECT_GT(ink_in(d.image, {wrapped.x, wrapped.y + 14, wrapped.w, wrapped.h - 14}, 1), 20);
}

// Diagram texts as the window draws them: the renderer's measure holds the drawn text, and
// the texts that ran out of their boxes or into each other stay apart.
namespace {

// The columns [left, right] and rows [top, bottom] holding pixels `keep` accepts, in pixels.
struct Extent {
  // Both ends are inclusive, and -1 marks an extent in which no pixel was accepted.
  int left = -1, right = -1, top = -1, bottom = -1;
  bool empty() const { return left < 0; }
};
// Scans columns x0 to x1 and rows y0 to y1, with the upper bounds exclusive. The bounds are
// clipped to the image, so the defaults cover all of it and a caller may pass a window that
// reaches outside.
template <class Keep>
Extent extent_of(const QImage& img, Keep keep, int x0 = 0, int x1 = 1 << 30, int y0 = 0, int y1 = 1 << 30) {
  Extent e;
  for (int y = std::max(y0, 0); y < std::min(y1, img.height()); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, img.width()); ++x) {
      if (!keep(img.pixel(x, y))) continue;
      // The first hit must set all four sides: taking the minimum with the initial -1 would leave
      // `left` and `top` at -1 for good.
      if (e.empty()) e = {x, x, y, y};
      e.left = std::min(e.left, x), e.right = std::max(e.right, x);
      e.top = std::min(e.top, y), e.bottom = std::max(e.bottom, y);
    }
  }
  return e;
}

// The alpha threshold leaves out the faintest edge pixels, so an extent follows the visible
// strokes.
bool is_inked(QRgb p) { return qAlpha(p) > 96; }
bool red_ink(QRgb p) { return qAlpha(p) > 96 && qRed(p) > 160 && qGreen(p) < 110 && qBlue(p) < 110; }
// The limit of 190 admits slightly greyed edges, but the pixel must be fully opaque, so the
// transparent surroundings cannot pass as white.
bool white_ink(QRgb p) { return qAlpha(p) == 255 && qRed(p) > 190 && qGreen(p) > 190 && qBlue(p) > 190; }

// The width, in logical pixels, the window's face gives one line of text.
double drawn_extent(const std::string& text, double size, const std::string& weight = "normal") {
  const auto r = ui_markdown::raster::rasterize_svg(
      sized_svg("900", "60",
                "<text x=\"10\" y=\"40\" font-size=\"" + std::to_string(size) + "\" font-weight=\"" + weight +
                    "\" fill=\"#000\">" + text + "</text>"),
      2.0f);
  EXPECT_TRUE(r) << text;
  if (!r) return 0;
  const Extent e = extent_of(*r->image, is_inked);
  // `right` is inclusive, hence the + 1; halving undoes the scale, and 10 is where the text
  // starts. A last inked column of 119 gives 120 / 2 - 10 = 50. The width counts from the start of
  // the text, so a gap before the first stroke is part of it.
  return e.empty() ? 0 : (e.right + 1) / 2.0 - 10;
}

// Returns the capture groups of the first match as numbers, or nothing when the pattern is not
// found. Callers check the size before indexing. Each group must capture a number, since std::stod
// throws on other text.
std::vector<double> numbers_of(const std::string& text, const std::string& pattern) {
  std::vector<double> out;
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return out;
  for (std::size_t i = 1; i < m.size(); ++i) out.push_back(std::stod(m[i]));
  return out;
}

// A front matter that draws every theme text in pure red, so text can be told from lines.
constexpr std::string_view kRedText = "---\nconfig:\n  themeVariables:\n    primaryTextColor: \"#ff0000\"\n---\n";

}  // namespace

TEST(MarkdownRaster, DiagramMeasuresHoldEveryTextAsTheFaceDrawsIt) {
  qt_testing::app();
  using mermaid_to_svg::text_wrap::drawn_width;
  for (const std::string text :
       {"address PK", "Text: the user logs in", "WWWWmmmm@@", "iiiil.,;", "2024-01-05", "中文字符", "Ab 中文 cd"}) {
    for (const double size : {10.0, 12.0, 16.0}) {
      for (const char* weight : {"normal", "bold"}) {
        // `drawn_width` is given no weight, so its one value has to hold the bold text as well as
        // the normal one.
        EXPECT_LE(drawn_extent(text, size, weight), drawn_width(text, size)) << text << " " << size << " " << weight;
      }
    }
  }
}

TEST(MarkdownRaster, EntityAttributesStayInTheirColumnsAndBox) {
  qt_testing::app();
  const auto d = draw_diagram(std::string(kRedText) + "erDiagram\nCUSTOMER {\n  string address PK\n  int id\n}");
  // The entity is a group moved to its centre, and the box and the dividers are placed relative to
  // it. Each position below is therefore the centre plus the local coordinate, then doubled.
  const auto centre = numbers_of(d.svg, R"re(translate\(([-0-9.]+),([-0-9.]+)\)" id="entity-CUSTOMER")re");
  const auto box = numbers_of(
      d.svg, R"re(<rect x="([-0-9.]+)" y="([-0-9.]+)" width="([0-9.]+)" height="([0-9.]+)" class="entityBox")re");
  const auto column =
      numbers_of(d.svg, R"re(<line x1="([-0-9.]+)" y1="([-0-9.]+)" x2="\1" y2="([-0-9.]+)" class="divider"/>)re");
  ASSERT_EQ(centre.size(), 2u) << d.svg;
  ASSERT_EQ(box.size(), 4u);
  ASSERT_EQ(column.size(), 3u);
  const int left = static_cast<int>((centre[0] + box[0]) * 2),
            right = static_cast<int>((centre[0] + box[0] + box[2]) * 2);
  const Extent text = extent_of(d.image, red_ink);
  ASSERT_FALSE(text.empty());
  EXPECT_GT(text.left, left);
  EXPECT_LT(text.right, right);
  // No attribute text crosses the line between the type and name columns.
  const int line = static_cast<int>((centre[0] + column[0]) * 2);
  EXPECT_TRUE(extent_of(d.image, red_ink, line - 2, line + 3, static_cast<int>((centre[1] + column[1]) * 2),
                        static_cast<int>((centre[1] + column[2]) * 2))
                  .empty());
}

TEST(MarkdownRaster, RequirementTextIsDrawnWholeInItsBox) {
  qt_testing::app();
  // The label as it is drawn, with a capital that the diagram source below does not have. It
  // serves both to find the text in the SVG and to measure it.
  const std::string line = "Text: the user logs in";
  const auto d = draw_diagram(std::string(kRedText) +
                              "requirementDiagram\nrequirement login {\n  id: 1\n  text: the user logs in\n}");
  const auto centre = numbers_of(d.svg, R"re(translate\(([-0-9.]+),([-0-9.]+)\)" id="login")re");
  const auto box =
      numbers_of(d.svg, R"re(id="login" class="node default"><rect x="([-0-9.]+)" y="[-0-9.]+" width="([0-9.]+)")re");
  const auto at = numbers_of(d.svg, "<text x=\"[-0-9.]+\" y=\"([-0-9.]+)\"[^>]*>" + line + "<");
  ASSERT_EQ(centre.size(), 2u) << d.svg;
  ASSERT_EQ(box.size(), 2u);
  ASSERT_EQ(at.size(), 1u);
  const int y = static_cast<int>((centre[1] + at[0]) * 2);
  // `y` is the baseline in pixels. Twenty pixels either way are 10 units, which keeps this line
  // and shuts out the box's other texts.
  const Extent text = extent_of(d.image, red_ink, 0, 1 << 30, y - 20, y + 20);
  ASSERT_FALSE(text.empty());
  EXPECT_GT(text.left, static_cast<int>((centre[0] + box[0]) * 2));
  EXPECT_LT(text.right, static_cast<int>((centre[0] + box[0] + box[1]) * 2));
  // The extent starts at the first stroke while `drawn_extent` counts from the start of the text,
  // so the two can differ slightly; the 1.5 units allow for that.
  EXPECT_GE((text.right + 1 - text.left) / 2.0, drawn_extent(line, 16) - 1.5);  // no word left out
}

TEST(MarkdownRaster, StateAndNodeLabelsStayInTheirBoxes) {
  qt_testing::app();
  for (const char* text : {"stateDiagram-v2\n[*] --> Moving\nMoving --> Stopped\nStopped --> [*]",
                           "graph TD\nA(Place the limit order) --> B([Wait for the opening])"}) {
    const auto d = draw_diagram(std::string(kRedText) + text);
    const auto boxes = boxes_filled(d.svg, "#ECECFF");
    ASSERT_FALSE(boxes.empty()) << d.svg;
    // Every red pixel lies inside one of the boxes.
    int outside = 0;
    for (int y = 0; y < d.image.height(); ++y) {
      for (int x = 0; x < d.image.width(); ++x) {
        if (!red_ink(d.image.pixel(x, y))) continue;
        const bool inside = std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) {
          // The boxes are in units and x and y in pixels, so every edge is doubled. The
          // comparisons are strict: red on the edge itself counts as outside.
          return x > b.x * 2 && x < (b.x + b.w) * 2 && y > b.y * 2 && y < (b.y + b.h) * 2;
        });
        outside += !inside;
      }
    }
    EXPECT_EQ(outside, 0) << text;
  }
}

TEST(MarkdownRaster, GanttDatesDoNotRunIntoEachOther) {
  qt_testing::app();
  for (const char* chart :
       {"gantt\nA : a1, 2024-01-01, 30d", "gantt\nA : a1, 2024-01-01, 10d", "gantt\nA : a1, 2024-01-01, 900d"}) {
    const auto svg = mermaid_to_svg::render_mermaid_to_svg(chart);
    ASSERT_TRUE(svg);
    // Captures the position of each tick and the date written under it.
    const std::regex tick(
        R"re(<g class="tick" transform="translate\(([0-9.]+), 0\)"><line y2="[-0-9.]+"/><text dy="1em" text-anchor="middle">([^<]+)</text>)re");
    std::vector<std::pair<double, std::string>> dates;
    for (auto it = std::sregex_iterator(svg->begin(), svg->end(), tick); it != std::sregex_iterator(); ++it) {
      dates.emplace_back(std::stod((*it)[1]), (*it)[2]);
    }
    // With fewer than two dates the loop below would compare nothing and the test would pass
    // without a check.
    ASSERT_GE(dates.size(), 2u) << chart;
    for (std::size_t i = 0; i + 1 < dates.size(); ++i) {
      // Each date is centred on its tick and reaches half its width to either side. Two dates 50
      // and 54 wide need ticks more than 52 apart.
      const double half_widths = (drawn_extent(dates[i].second, 10) + drawn_extent(dates[i + 1].second, 10)) / 2;
      EXPECT_GT(dates[i + 1].first - dates[i].first, half_widths) << chart << " " << dates[i].second;
    }
  }
}

TEST(MarkdownRaster, RadarLegendAndLabelsStayInsideThePicture) {
  qt_testing::app();
  const auto d = draw_diagram(
      "radar-beta\naxis Speed, A long axis on the left side, Accuracy\ncurve A rather long portfolio name{1, 2, 3}");
  const auto dark = [](QRgb p) { return qAlpha(p) > 96 && qRed(p) < 110 && qGreen(p) < 110 && qBlue(p) < 110; };
  const Extent ink = extent_of(d.image, dark);
  ASSERT_FALSE(ink.empty());
  // Ink in the outermost row or column would mean that a text touches the border and may be cut
  // off there, so one clear pixel is required on every side.
  EXPECT_GT(ink.left, 0);
  EXPECT_LT(ink.right, d.image.width() - 1);
  EXPECT_GT(ink.top, 0);
  EXPECT_LT(ink.bottom, d.image.height() - 1);
}

TEST(MarkdownRaster, PersonIconAndNameStayApart) {
  qt_testing::app();
  const auto svg =
      mermaid_to_svg::render_mermaid_to_svg("C4Context\nPerson(trader, \"Trader\", \"Places the orders\")");
  ASSERT_TRUE(svg);
  const auto icon = numbers_of(*svg, R"re(<image width="48" height="48" x="([-0-9.]+)" y="([-0-9.]+)")re");
  const auto view = numbers_of(*svg, R"re(viewBox="([-0-9.]+) ([-0-9.]+) )re");
  ASSERT_EQ(icon.size(), 2u) << *svg;
  ASSERT_EQ(view.size(), 2u);
  // The icon alone, then the name alone, in the icon's columns below the kind line.
  const auto white_in = [&](const std::string& drawn) {
    const auto r = ui_markdown::raster::rasterize_svg(drawn, 2.0f);
    EXPECT_TRUE(r);
    if (!r) return Extent{};
    // The picture starts at the viewBox's origin, which need not be 0, so that origin is
    // subtracted before doubling. The window is the icon's 48 units wide, 96 pixels, and 80 units
    // high, enough to take in the name below it.
    const int x0 = static_cast<int>((icon[0] - view[0]) * 2), y0 = static_cast<int>((icon[1] - view[1]) * 2);
    return extent_of(*r->image, white_ink, x0, x0 + 96, y0, y0 + 160);
  };
  // Icon and name are both white and could not be told apart in one picture, so each is drawn with
  // the other removed. Only the content of the name's text is emptied; the rest of the SVG stays
  // as it was.
  const Extent figure = white_in(std::regex_replace(*svg, std::regex(">Trader<"), "><"));
  const Extent name = white_in(std::regex_replace(*svg, std::regex("<image [^>]*/>"), ""));
  ASSERT_FALSE(figure.empty());
  ASSERT_FALSE(name.empty());
  EXPECT_GT(name.top, figure.bottom);
}

TEST(MarkdownRaster, TextsOfFixedBoxesAreDrawnSmallerToFitThem) {
  qt_testing::app();
  // A kanban card is 185 wide, its text starts 10 in: a long text is drawn smaller and ends
  // inside the card.
  const auto board = draw_diagram(std::string(kRedText) + "kanban\nTodo\n  [Write the order gate tests]\n");
  // The pattern fixes x at -92.5, half of the card's width of 185, so only a rectangle of that
  // size centred on its group matches. The three numbers are the group's centre and the card's
  // local y.
  const auto card = numbers_of(
      board.svg,
      R"re(translate\(([-0-9.]+), ([-0-9.]+)\)"><rect class="basic label-container" style="" rx="5" ry="5" x="-92.5" y="([-0-9.]+)")re");
  ASSERT_EQ(card.size(), 3u) << board.svg;
  // The local y is negative and the card is centred, so adding it gives the top and subtracting it
  // the bottom. A y of -20 puts them 20 units above and below the centre.
  const int top = static_cast<int>((card[1] + card[2]) * 2), bottom = static_cast<int>((card[1] - card[2]) * 2);
  const Extent text = extent_of(board.image, red_ink, 0, 1 << 30, top, bottom);
  ASSERT_FALSE(text.empty());
  EXPECT_GT(text.left, static_cast<int>((card[0] - 92.5) * 2));
  EXPECT_LT(text.right, static_cast<int>((card[0] + 92.5) * 2));
  // Timeline and journey boxes: the size written is one at which the face's text fits.
  const struct {
    // `pattern` captures the font size written before the label's first word, `text` is the label
    // to measure, and `room` is the width it may take.
    std::string diagram, pattern, text;
    double room;
  } cases[] = {
      {"timeline\n2023 : First prototype of the chart panel",
       R"re(font-size:([0-9.]+)px;font-family:'Open Sans', sans-serif;">First)re", "First prototype of the chart panel",
       180},
      {"journey\nsection Morning\n  Check the overnight moves: 5: Trader",
       R"re(font-size: ([0-9.]+)px; font-family: [^"]*"><tspan x="[0-9]+" dy="0">Check)re", "Check the overnight moves",
       140},
  };
  for (const auto& c : cases) {
    const auto svg = mermaid_to_svg::render_mermaid_to_svg(c.diagram);
    ASSERT_TRUE(svg) << c.diagram;
    const auto size = numbers_of(*svg, c.pattern);
    ASSERT_EQ(size.size(), 1u) << *svg;
    // A size under 14 shows that the text was reduced; the next check shows that it was reduced
    // far enough.
    EXPECT_LT(size[0], 14);
    EXPECT_LE(drawn_extent(c.text, size[0]), c.room) << c.diagram;
  }
}

TEST(MarkdownRaster, MalformedSvgGivesNoImageAndNoCrash) {
  qt_testing::app();
  using ui_markdown::raster::rasterize_svg;
  // An unclosed group, an unknown entity, an entity that refers to itself, a NUL byte within a
  // tag, and bytes that are not valid UTF-8. The NUL case needs the explicit length of 6, as a
  // plain literal would end at the NUL.
  const std::string malformed[] = {
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><g><rect/></svg>",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">&undefined;</svg>",
      "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"&a;&a;\">]><svg width=\"10\" height=\"10\">&a;</svg>",
      std::string("<svg\0>", 6), "\xff\xfe<svg/>"};
  for (const std::string& svg : malformed) {
    EXPECT_FALSE(rasterize_svg(svg, 1.0f)) << svg;
  }
}
