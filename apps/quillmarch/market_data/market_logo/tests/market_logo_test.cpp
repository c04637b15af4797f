/*
 * Tests the logo code from single pixels through SVG drawing and font choice to whole refreshes
 * against a local HTTP server. The refresh test points the loader at that server and empties the
 * process-wide cache first, then waits on the in-flight state before it looks at images,
 * cool-downs and request counts.
 */
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/market_logo.hpp>
#include <testkit/http_server.hpp>
#include <ui_fonts/ui_fonts.hpp>

namespace {

namespace ml = quillmarch::market_logo;
using namespace std::chrono_literals;

const char* kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#00f"/></svg>)";

TEST(MarketLogo, PremultipliedPixelsBecomeStraightBgra) {
  // Half-transparent red, where 128 at alpha 128 becomes a full 255; a fully transparent pixel,
  // whose colours are only swapped; opaque white, which stays as it is; and a mix whose middle
  // value is cut down to 127.
  std::uint8_t px[] = {128, 0, 0, 128, 10, 20, 30, 0, 255, 255, 255, 255, 100, 50, 0, 100};
  ml::premultiplied_rgba_to_bgra(px, 4);
  const std::uint8_t want[] = {0, 0, 255, 128, 30, 20, 10, 0, 255, 255, 255, 255, 0, 127, 255, 100};
  for (std::size_t i = 0; i < sizeof px; ++i) EXPECT_EQ(px[i], want[i]) << i;
}

// A 200 x 100 picture scales by 0.2 to 40 x 20, which leaves ten empty rows above (0 to 9) and ten
// below (30 to 39). Rows 5 and 34 probe those bands, rows 12 and 20 the picture.
TEST(MarketLogo, AWideIconIsFittedAndCentred) {
  qt_testing::app();
  const auto img = ml::rasterize_svg(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"><rect width="200" height="100" fill="#f00"/></svg>)",
      40);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width, 40u);
  ASSERT_EQ(img->height, 40u);
  const auto at = [&](int x, int y) { return &img->bgra[(static_cast<std::size_t>(y) * 40 + x) * 4]; };
  EXPECT_EQ(at(20, 5)[3], 0);   // the band above
  EXPECT_EQ(at(20, 34)[3], 0);  // the band below
  const auto* mid = at(20, 20);
  EXPECT_EQ(mid[0], 0);
  EXPECT_EQ(mid[2], 255);  // red in the third byte
  EXPECT_EQ(mid[3], 255);
  EXPECT_EQ(at(0, 12)[3], 255);  // the picture spans the whole width
  // Markup that is not an SVG and an edge of zero both give null rather than an empty image.
  EXPECT_FALSE(ml::rasterize_svg("<html/>", 40));
  EXPECT_FALSE(ml::rasterize_svg(kSquare, 0));
}

// Text, position and size are fixed, so two of these icons can differ only through their font
// attributes or the style sheet passed as head.
std::string text_icon(const std::string& font_attributes, const std::string& head = {}) {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">)" + head + "<text x=\"1\" y=\"30\" " +
         font_attributes + R"( font-size="28" fill="#000">Wg</text></svg>)";
}

// Counts pixels that are not fully transparent; alpha is the fourth byte, hence the start at 3 and
// the step of 4.
std::size_t inked(const ml::LogoImage& img) {
  std::size_t n = 0;
  for (std::size_t i = 3; i < img.bgra.size(); i += 4) n += img.bgra[i] != 0;
  return n;
}

TEST(MarketLogo, IconTextIsDrawnWithTheEmbeddedFace) {
  qt_testing::app();
  // The reference image names the family the font registered under; the variants below must match
  // it byte for byte.
  const std::string family = ml::detail::register_svg_font(ui_fonts::font_file("Binance PLEX.ttf"));
  const auto want = ml::rasterize_svg(text_icon("font-family=\"" + family + "\""), 40);
  ASSERT_TRUE(want);
  // Without visible glyphs, blank images would compare equal and the checks below would prove
  // nothing.
  EXPECT_GT(inked(*want), 40u);
  // The embedded family by its own name, as the generic serif and sans-serif families, and
  // as the default, in attributes, style attributes and style sheets alike.
  const std::string same[] = {
      text_icon(R"(font-family="Binance PLEX")"),
      text_icon(R"(font-family="'Binance PLEX'")"),
      text_icon(R"(font-family="sans-serif")"),
      text_icon(R"(font-family="serif")"),
      text_icon(R"(style="fill:#000;font-family : Serif;")"),
      text_icon(""),
      text_icon(R"(class="t")", "<style>.t { font-family: sans-serif }</style>"),
      text_icon(R"(class="t")", "<style><![CDATA[.t{font-family:'Binance PLEX'}]]></style>"),
  };
  for (const auto& svg : same) {
    const auto got = ml::rasterize_svg(svg, 40);
    ASSERT_TRUE(got) << svg;
    EXPECT_EQ(got->bgra, want->bgra) << svg;
  }
  // References through a prefixed namespace survive the mapping.
  const auto used = ml::rasterize_svg(
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="40" height="40">)"
      R"(<defs><text id="t" x="1" y="30" font-family="serif" font-size="28" fill="#000">Wg</text></defs>)"
      R"(<use xlink:href="#t"/></svg>)",
      40);
  ASSERT_TRUE(used);
  EXPECT_EQ(used->bgra, want->bgra);
  // Another family keeps its own face.
  const auto mono = ml::rasterize_svg(text_icon(R"(font-family="monospace")"), 40);
  ASSERT_TRUE(mono);
  // Also shows that the comparison can tell two faces apart.
  EXPECT_NE(mono->bgra, want->bgra);
}

TEST(MarketLogoDeathTest, AMissingEmbeddedFontStopsTheProgram) {
  // The threadsafe style runs the death test in a freshly started process, not in a bare fork of
  // one that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ml::detail::register_svg_font(std::nullopt), "内嵌字体 Binance PLEX.ttf 必须存在");
}

// Polls every 10 ms for up to 1000 rounds, about ten seconds, and gives false on timeout. It takes
// icon names, not markets: kPEPE is waited for as PEPE. A name leaves the in-flight set only after
// its image is stored, and its cool-down is set in the same step.
bool settled(std::initializer_list<const char*> names) {
  for (int i = 0; i < 1000; ++i) {
    bool busy = false;
    for (const char* n : names) busy = busy || ml::detail::in_flight(n);
    if (!busy) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(MarketLogo, RefreshLoadsCoolsDownAndRetries) {
  qt_testing::app();
  testkit::HttpServer server;
  server.set_handler([](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    testkit::HttpReply svg;
    svg.headers = {{"Content-Type", "image/svg+xml"}};
    svg.body = kSquare;
    if (r.target == "/coins/BTC.svg" || r.target == "/coins/PEPE.svg") return svg;
    // The comma sets the broken body and then returns the reply, so the fetch succeeds and only
    // the drawing fails.
    if (r.target == "/coins/BAD.svg") return svg.body = "<svg", svg;
    // A dropped connection is an error without a 404 status, which makes it a failure and not a
    // missing icon.
    if (r.target == "/coins/DROP.svg") return testkit::HttpReply::dropped();
    return testkit::HttpReply::text("missing", 404);
  });
  cdn_symbol_icons::source::SourceOptions o;
  o.base_url = server.url();
  // Kept well below the time settled is ready to wait.
  o.total_timeout = 2s;
  ml::detail::reset_for_tests(o);
  // Requests the server has seen for exactly this path, which shows whether a name was really
  // fetched again.
  const auto count = [&](const std::string& target) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.target == target;
    return n;
  };

  // Capturing starts before the refresh because the loader reports failed requests on stderr.
  testing::internal::CaptureStderr();
  // One call covers every outcome: BTC and kPEPE load, GONE is missing, BAD does not render and
  // DROP fails.
  auto rx = ml::start_cdn_refresh_with_policy({"BTC", "BTC", "kPEPE", "GONE", "BAD", "DROP"}, false);
  ASSERT_TRUE(settled({"BTC", "PEPE", "GONE", "BAD", "DROP"}));
  // Only this loader's line: a background task of an earlier test may still write its own.
  const std::string err = [all = testing::internal::GetCapturedStderr()] {
    const auto at = all.find("[market logo]");
    if (at == std::string::npos) return all;
    const auto end = all.find('\n', at);
    return all.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
  }();
  EXPECT_EQ(count("/coins/BTC.svg"), 1u);  // listed twice, loaded once
  EXPECT_TRUE(rx.has_changed());
  const auto btc = ml::logo("BTC");
  ASSERT_TRUE(btc);
  EXPECT_EQ(btc->bgra.size(), 40u * 40u * 4u);
  EXPECT_TRUE(ml::logo("kPEPE"));  // stored under its icon name
  EXPECT_FALSE(ml::logo("GONE"));
  EXPECT_EQ(ml::badge("GONE").letter, 'G');
  EXPECT_TRUE(ml::detail::cooling_down("GONE"));   // 404: no icon
  EXPECT_TRUE(ml::detail::cooling_down("BAD"));    // did not rasterise
  EXPECT_FALSE(ml::detail::cooling_down("DROP"));  // a failure is tried again next time
  // The count is 1 because GONE and BAD end as missing and unrenderable, which are not failed
  // requests.
  EXPECT_EQ(err.rfind("[market logo] CDN 有 1 个并发请求失败：DROP: 图标 HTTP 请求失败: ", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with("；其余图标仍已继续尝试，缺失项使用徽章\n")) << err;

  // Again: only the failed name loads; a forced refresh ends the cool-down at once.
  auto again = ml::start_cdn_refresh_with_policy({"BTC", "GONE", "DROP"}, false);
  ASSERT_TRUE(settled({"DROP"}));
  EXPECT_EQ(count("/coins/GONE.svg"), 1u);
  EXPECT_EQ(count("/coins/DROP.svg"), 4u);  // each load: the request and the blocking retry
  // GONE still has most of its hour left, so the second request can come only from force.
  auto forced = ml::start_cdn_refresh_with_policy({"GONE"}, true);
  ASSERT_TRUE(settled({"GONE"}));
  EXPECT_EQ(count("/coins/GONE.svg"), 2u);
  EXPECT_EQ(count("/coins/BTC.svg"), 1u);
}

}  // namespace
