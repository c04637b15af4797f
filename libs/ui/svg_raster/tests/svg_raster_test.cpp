/*
 * Tests of the SVG renderer's public calls, run on small documents built in memory and judged by
 * the pixels or the error that comes back. Nearly every picture is drawn with one shared font set,
 * made on first use by fonts(). Pictures are not compared with stored images: a test reads single
 * pixels, counts pixels with ink, finds the rows that hold ink, or compares two pictures byte for
 * byte. The expected numbers follow from the documents' own sizes and, for text, from the metrics
 * of the Hack face.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <svg_raster/svg_raster.hpp>
#include <ui_fonts/ui_fonts.hpp>

namespace {

using svg_raster::Error;

// Width and height go in as raw attribute text, so a caller can pass "3.2px", "100%" or "nan" as
// well as a number.
std::string svg_of(const std::string& width, const std::string& height, const std::string& body = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height + "\">" + body +
         "</svg>";
}

// Hack for everything, with the Chinese face behind it; monospace text in the sans face, so
// the mapping rules can be told apart.
const svg_raster::Fonts& fonts() {
  // Built once, then shared by the tests and by the drawing threads. Each thread keeps a font map
  // per set, so a single set also means a single map per thread.
  static const auto made = [] {
    svg_raster::FontMapping m;
    for (const char* f : {"Hack-Regular.ttf", "Hack-Bold.ttf", "HarmonyOS_Sans_SC_Regular.ttf", "Binance PLEX.ttf"}) {
      m.files.push_back({f, *ui_fonts::font_file(f)});
    }
    // Rules name families as the files themselves declare them, not the file names.
    m.families = {{"monospace", "IBM Plex Sans"}};
    m.default_family = "Hack";
    m.fallback = {"Noto Sans CJK SC"};
    return svg_raster::Fonts::make(m);
  }();
  EXPECT_TRUE(made) << made.error().message();
  return *made;
}

// Counts the pixels with any alpha at all, faint edges included. The walk starts at 3 because
// alpha is the last of a pixel's four bytes.
std::size_t inked(const svg_raster::Image& img) {
  std::size_t n = 0;
  for (std::size_t i = 3; i < img.bgra.size(); i += 4) n += img.bgra[i] != 0;
  return n;
}

// The attribute text is pasted straight after fill="#000", so it must begin with a space; it may
// hold any attribute, such as style, not just a family.
std::string text_svg(const std::string& family_attr, const std::string& text) {
  return svg_of("160", "40",
                "<text x=\"4\" y=\"28\" font-size=\"20\" fill=\"#000\"" + family_attr + ">" + text + "</text>");
}

}  // namespace

TEST(SvgRaster, FontFilesAreReadForTheirFamilies) {
  // One name per file in file order, without merging duplicates: the regular and bold files both
  // give "Hack". Only the first family name of a face is reported, which is why the third entry
  // differs from the name used as fallback.
  EXPECT_EQ(fonts().families(), (std::vector<std::string>{"Hack", "Hack", "Noto Sans CJK JP", "IBM Plex Sans"}));
  svg_raster::FontMapping bad;
  const std::uint8_t junk[] = {1, 2, 3, 4};
  bad.files.push_back({"junk.ttf", junk});
  const auto refused = svg_raster::Fonts::make(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::Fonts);
  // The message is the kind's text, a full-width colon, then the detail, which names the file at
  // fault.
  EXPECT_EQ(refused.error().message(), "SVG 字体设置失败：junk.ttf: not a font");
}

TEST(SvgRaster, RefusesWhatCannotBeDrawnWithItsError) {
  // A percentage is not a pixel length, so "100%" without a view box leaves no size. The limit
  // applies to the scaled side: 5000 × 2 = 10000 is over 8192, though 5000 alone is accepted. A
  // zero or NaN scale is refused before the document is parsed.
  const struct {
    std::string svg;
    double scale;
    Error::Kind kind;
  } cases[] = {
      {"not svg at all", 1, Error::Kind::Parse},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\"", 1, Error::Kind::Parse},
      {"", 1, Error::Kind::Parse},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect></svg>", 1, Error::Kind::Parse},
      {"<html/>", 1, Error::Kind::Parse},
      {svg_of("nan", "10"), 1, Error::Kind::NoSize},
      {svg_of("0", "10"), 1, Error::Kind::NoSize},
      {svg_of("10", "-5"), 1, Error::Kind::NoSize},
      {svg_of("100%", "10"), 1, Error::Kind::NoSize},
      {svg_of("8193", "10"), 1, Error::Kind::TooLarge},
      {svg_of("5000", "10"), 2, Error::Kind::TooLarge},
      {svg_of("10", "10"), 0, Error::Kind::NoSize},
      {svg_of("10", "10"), NAN, Error::Kind::NoSize},
  };
  for (const auto& c : cases) {
    const auto r = svg_raster::rasterize(c.svg, c.scale, fonts());
    ASSERT_FALSE(r) << c.svg;
    EXPECT_EQ(r.error().kind, c.kind) << c.svg << ": " << r.error().message();
  }
  // rfind from position 0 is a prefix test; the text after the colon comes from the renderer's
  // parser and is left open.
  EXPECT_EQ(svg_raster::rasterize("x", 1, fonts()).error().message().rfind("SVG 解析失败：", 0), 0u);
  EXPECT_FALSE(svg_raster::rasterize_fit(svg_of("10", "10"), 0, fonts()));
  EXPECT_FALSE(svg_raster::rasterize_fit("<svg", 40, fonts()));
}

TEST(SvgRaster, SizeComesFromWidthAndHeightElseTheViewBox) {
  // Scaled sides round up: 3.2 × 2 = 6.4 gives 7 rows, and 0.1 gives 1. The view box fills in just
  // the missing side, so width 12 with a view box of 8 × 4 gives 12 × 4.
  const struct {
    std::string svg;
    double scale;
    std::uint32_t pw, ph;
    double w, h;
  } cases[] = {
      {svg_of("5000", "10"), 1, 5000, 10, 5000, 10},
      {svg_of("10.5", "3.2px"), 2, 21, 7, 10.5, 3.2},
      {svg_of("0.1", "0.1"), 1, 1, 1, 0.1, 0.1},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 30 20\"></svg>", 1.5, 45, 30, 30, 20},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" viewBox=\"0,0,8,4\"></svg>", 1, 8, 4, 8, 4},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" viewBox=\"0 0 8 4\"></svg>", 1, 12, 4, 12, 4},
  };
  for (const auto& c : cases) {
    const auto r = svg_raster::rasterize(c.svg, c.scale, fonts());
    ASSERT_TRUE(r) << c.svg << ": " << r.error().message();
    EXPECT_EQ(r->width, c.pw) << c.svg;
    EXPECT_EQ(r->height, c.ph) << c.svg;
    // The renderer reads lengths in single precision.
    EXPECT_FLOAT_EQ(static_cast<float>(r->svg_width), static_cast<float>(c.w)) << c.svg;
    EXPECT_FLOAT_EQ(static_cast<float>(r->svg_height), static_cast<float>(c.h)) << c.svg;
    EXPECT_EQ(r->bgra.size(), std::size_t{c.pw} * c.ph * 4);
  }
}

TEST(SvgRaster, StraightAlphaBgraAtTheScale) {
  const auto r = svg_raster::rasterize(
      svg_of("10", "10", "<rect x=\"5\" y=\"0\" width=\"5\" height=\"10\" fill=\"#ff8000\" fill-opacity=\"0.5\"/>"), 2,
      fonts());
  ASSERT_TRUE(r);
  const auto at = [&](int x, int y) { return &r->bgra[(static_cast<std::size_t>(y) * r->width + x) * 4]; };
  // At scale 2 the rectangle starts at x = 10, so x = 2 is still transparent.
  EXPECT_EQ(at(2, 10)[3], 0);
  const auto* px = at(15, 10);  // the rectangle covers the right half of the 20-pixel canvas
  // Half of 255 is 127.5, which may round either way. The colours have been divided by alpha
  // again: green is stored as about 64 while premultiplied and returns to about 128.
  EXPECT_NEAR(px[3], 128, 1);
  EXPECT_GE(px[2], 254);       // red
  EXPECT_NEAR(px[1], 128, 2);  // green
  EXPECT_EQ(px[0], 0);         // blue
}

TEST(SvgRaster, AWideIconIsFittedAndCentredInItsSquare) {
  // The longer side sets the scale, 40 / 200 = 0.2, so the drawing is 40 × 20 and starts (40 - 20)
  // / 2 = 10 rows down. Rows 10 to 29 are red across the full width; rows 5 and 34 lie in the
  // empty bands.
  const auto r = svg_raster::rasterize_fit(svg_of("200", "100", "<rect width=\"200\" height=\"100\" fill=\"#f00\"/>"),
                                           40, fonts());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->width, 40u);
  ASSERT_EQ(r->height, 40u);
  const auto at = [&](int x, int y) { return &r->bgra[(static_cast<std::size_t>(y) * 40 + x) * 4]; };
  EXPECT_EQ(at(20, 5)[3], 0);
  EXPECT_EQ(at(20, 34)[3], 0);
  EXPECT_EQ(at(20, 20)[2], 255);
  EXPECT_EQ(at(0, 12)[3], 255);
  EXPECT_EQ(at(39, 27)[3], 255);
}

TEST(SvgRaster, TextUsesOnlyTheGivenFacesAsMapped) {
  // A failed drawing is reported here and gives an empty buffer, since a lambda that returns a
  // value cannot use ASSERT.
  const auto draw = [](const std::string& svg) {
    auto r = svg_raster::rasterize(svg, 1, fonts());
    EXPECT_TRUE(r) << svg;
    return r ? r->bgra : svg_raster::Pixels{};
  };
  const auto hack = draw(text_svg(" font-family=\"Hack\"", "Wij 12"));
  // Shows that the reference text leaves ink, so the equalities below do not merely compare blank
  // pictures.
  EXPECT_GT(inked(*svg_raster::rasterize(text_svg("", "Wij 12"), 1, fonts())), 50u);
  // Every family outside the rules, in attributes, style attributes and style sheets, and text
  // without one, is set in the default face; family names match in any case.
  for (const std::string& attr :
       {std::string(" font-family=\"serif\""), std::string(" font-family='Times New Roman, serif'"),
        std::string(" style=\"font-family:DejaVu Sans;font-weight:normal\""), std::string(" font-family=\"HACK\""),
        std::string()}) {
    EXPECT_EQ(draw(text_svg(attr, "Wij 12")), hack) << attr;
  }
  EXPECT_EQ(draw(svg_of("160", "40",
                        "<style>.t{font-family:\"trebuchet ms\",verdana,arial,sans-serif;fill:#000}</style>"
                        "<text class=\"t\" x=\"4\" y=\"28\" font-size=\"20\">Wij 12</text>")),
            hack);
  // A family with a rule gets its own face.
  EXPECT_NE(draw(text_svg(" font-family=\"monospace\"", "Wij 12")), hack);
  // Characters the face lacks come from the fallback face.
  const auto chinese = svg_raster::rasterize(text_svg(" font-family=\"serif\"", "中文"), 1, fonts());
  ASSERT_TRUE(chinese);
  EXPECT_GT(inked(*chinese), 20u);
}

// The rows [top, bottom] holding ink, or {-1, -1} for a blank picture.
std::pair<int, int> inked_rows(const svg_raster::Image& img) {
  int top = -1, bottom = -1;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      // Only pixels more than half opaque count, so a faint antialiased edge does not move the top
      // or bottom row.
      if (img.bgra[(std::size_t{y} * img.width + x) * 4 + 3] > 128) {
        if (top < 0) top = static_cast<int>(y);
        bottom = static_cast<int>(y);
        // One such pixel settles the row. The first row found fixes top, while bottom moves on to
        // the last.
        break;
      }
    }
  }
  return {top, bottom};
}

TEST(SvgRaster, TextSitsOnTheBaselineItAsksFor) {
  // Capitals 40 pixels high at y = 100 (Hack's capitals are 0.73 of the size): on the
  // alphabetic baseline they stand above y, centred on a central baseline around it, and
  // hanging from a hanging baseline below it, however the baseline is asked for.
  const auto rows = [](const std::string& attributes, const std::string& sheet = "") {
    // The sheet goes before the text, inside the root element. H has a flat foot and no descender,
    // so the lowest inked row marks the baseline.
    const std::string svg = svg_of(
        "200", "200", sheet + "<text x=\"10\" y=\"100\" font-size=\"40\" fill=\"#000\"" + attributes + ">HHH</text>");
    const auto r = svg_raster::rasterize(svg, 1, fonts());
    EXPECT_TRUE(r) << svg;
    return r ? inked_rows(*r) : std::pair{-1, -1};
  };
  const auto [a_top, a_bottom] = rows("");
  EXPECT_NEAR(a_bottom, 100, 1.5);
  EXPECT_EQ(rows(" dominant-baseline=\"alphabetic\"").second, a_bottom);
  // The three ways a baseline can be asked for, each matched differently by the renderer's added
  // style sheet: an attribute selector, a match within the style attribute (here with a space
  // after the colon), and the document's own rule repeated with the same selector.
  for (const auto& [attributes, sheet] :
       {std::pair<std::string, std::string>{" dominant-baseline=\"central\"", ""},
        {" style=\"fill:#000;dominant-baseline: central\"", ""},
        {" class=\"c\"", "<style>#x,.c{font-weight:normal;dominant-baseline:central}</style>"}}) {
    const auto [top, bottom] = rows(attributes, sheet);
    // The capitals are about 29.2 pixels high, so their middle is 14.6 above the baseline; the
    // central shift lowers them by 0.346 × 40 = 13.8, which puts the middle within a pixel of y.
    EXPECT_NEAR((top + bottom) / 2.0, 100, 2) << attributes;
  }
  const auto [m_top, m_bottom] = rows(" dominant-baseline=\"middle\"");
  EXPECT_NEAR(m_bottom, 100 + 0.273 * 40, 1.5);  // half the x-height below y
  const auto [h_top, h_bottom] = rows(" dominant-baseline=\"hanging\"");
  // The shift of 0.743 × 40 = 29.7 is nearly the capitals' height, so their tops land at y.
  EXPECT_NEAR(h_top, 100, 1.5);
  // A rule for other elements and an unknown value leave the text on its baseline.
  EXPECT_EQ(rows(" class=\"k\"", "<style>.j{dominant-baseline:central}</style>").second, a_bottom);
  // No shift is defined for this name, so no added rule matches.
  EXPECT_EQ(rows(" dominant-baseline=\"sideways\"").second, a_bottom);
}

TEST(SvgRaster, OutsideResourcesAreNeverLoaded) {
  // A picture on disk that would cover the whole canvas.
  const auto path =
      std::filesystem::temp_directory_path() / ("svg_raster_outside_" + std::to_string(::getpid()) + ".svg");
  {
    // The inner block closes the stream, so the picture is complete on disk before anything refers
    // to it.
    std::ofstream f(path);
    f << svg_of("20", "20", "<rect width=\"20\" height=\"20\" fill=\"#000\"/>");
  }
  // Without a base address the reference draws nothing, and the rest still draws.
  for (const std::string& href : {"file://" + path.string(), path.string()}) {
    const auto r = svg_raster::rasterize(svg_of("20", "20",
                                                "<image href=\"" + href +
                                                    "\" width=\"20\" height=\"20\"/>"
                                                    "<rect width=\"1\" height=\"1\" fill=\"#000\"/>"),
                                         1, fonts());
    ASSERT_TRUE(r) << href;
    // The one inked pixel is the 1 × 1 rectangle; had the picture been loaded, all 400 would have
    // ink.
    EXPECT_EQ(inked(*r), 1u) << href;
  }
  std::filesystem::remove(path);
}

TEST(SvgRaster, ThreadsDrawWithTheSameFontsAtOnce) {
  // Drawn before the threads start, so the font set already exists when they share it.
  const auto want = svg_raster::rasterize(text_svg("", "Wij 12"), 1, fonts());
  ASSERT_TRUE(want);
  std::vector<std::thread> threads;
  std::vector<int> same(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. Each thread writes
    // only its own element of same, so no lock is needed. A thread's first drawing makes its font
    // map and the other four reuse it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const auto got = svg_raster::rasterize(text_svg("", "Wij 12"), 1, fonts());
        same[t] += got && got->bgra == want->bgra;
      }
    });
  }
  // The counts may be read only after the joins.
  for (auto& th : threads) th.join();
  for (const int n : same) EXPECT_EQ(n, 5);
}
