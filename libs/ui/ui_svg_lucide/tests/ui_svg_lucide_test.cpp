/*
 * Checks the embedded icon table through its public lookups: that it is complete and ordered, that
 * each entry parses as SVG, and that near-miss paths are refused. The fixed totals depend on the
 * icon set, so adding or removing an icon means updating them, along with the list of own names
 * when it is one of those.
 */
#include <filesystem>
#include <set>
#include <QByteArray>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <ui_svg_lucide/ui_svg_lucide.hpp>

namespace ui_svg_lucide {
namespace {

std::string_view text_of(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

TEST(Icons, PathsAreSortedAndEveryIconIsAValidSvg) {
  const auto paths = LucideSvgSource::list_paths();
  ASSERT_EQ(paths.size(), 186u);
  // Strictly less also rules out duplicates. The lookup's binary search relies on this order.
  for (std::size_t i = 1; i < paths.size(); ++i) EXPECT_LT(paths[i - 1], paths[i]);
  for (const auto& path : paths) {
    ASSERT_TRUE(path.starts_with("lucide/") && path.ends_with(".svg")) << path;
    const auto bytes = LucideSvgSource::load(path);
    ASSERT_TRUE(bytes) << path;
    // fromRawData does not copy; the embedded bytes outlive the renderer.
    QSvgRenderer svg(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    EXPECT_TRUE(svg.isValid()) << path;
    // Icons take the colour of the text around them; only the logo mark has its own.
    const auto text = text_of(*bytes);
    if (path != "lucide/pellam-logo-k.svg") {
      EXPECT_NE(text.find("currentColor"), std::string_view::npos) << path;
    }
  }
}

TEST(Icons, LucideIconsAreStroked24GridAndOwnIconsAreOurs) {
  // Names listed here skip the 24 grid and stroke checks below and are compared with their source
  // files by size instead.
  const std::set<std::string> own{"ai_google",    "arrow_circle",    "arrow_down",        "generic_close",
                                  "repl_neutral", "repl_off",        "repl_pause",        "repl_play",
                                  "x_circle",     "x_circle_filled", "ellipsis-vertical", "resize-corner",
                                  "pellam-logo-k"};
  int lucide_count = 0;
  for (const auto& path : LucideSvgSource::list_paths()) {
    // Removes the 7 characters of "lucide/" and the 4 of ".svg": "lucide/zap.svg" has 14, which
    // leaves the 3 of "zap".
    const std::string name = path.substr(7, path.size() - 11);
    const auto text = text_of(*LucideSvgSource::load(path));
    if (own.contains(name)) {
      // QM_OWN_ICON_DIR must be defined at compile time and the directory be readable when the
      // test runs.
      const auto file = std::filesystem::path(QM_OWN_ICON_DIR) / (name + ".svg");
      EXPECT_EQ(text.size(), std::filesystem::file_size(file)) << name;
      continue;
    }
    ++lucide_count;
    EXPECT_NE(text.find("viewBox=\"0 0 24 24\""), std::string_view::npos) << name;
    EXPECT_NE(text.find("stroke=\"currentColor\""), std::string_view::npos) << name;
  }
  // 186 icons less the 13 own names. A name in the set that matches no icon would raise this
  // count.
  EXPECT_EQ(lucide_count, 173);
  // This icon is filled as well as stroked, since it also passes the stroke check in the loop.
  EXPECT_NE(text_of(*LucideSvgSource::load("lucide/star-fill.svg")).find("fill=\"currentColor\""),
            std::string_view::npos);
}

TEST(Icons, Lookup) {
  EXPECT_EQ(lucide("zap"), "lucide/zap.svg");
  EXPECT_EQ(lucide("no-such-icon"), "lucide/no-such-icon.svg");
  EXPECT_FALSE(LucideSvgSource::load(lucide("no-such-icon")));

  const auto zap = EmbeddedLucideIcons::get("lucide/zap.svg");
  ASSERT_TRUE(zap);
  EXPECT_EQ(zap->name, "zap.svg");
  // Matching is exact and case-sensitive. The doubled slash fails because only one belongs to the
  // prefix, leaving "/zap.svg" as the name.
  const std::string_view misses[] = {"lucide/",         "lucide",          "",
                                     "lucide/zap",      "Lucide/zap.svg",  "lucide/ZAP.svg",
                                     "/lucide/zap.svg", "lucide//zap.svg", "icons/zap.svg"};
  for (const auto path : misses) EXPECT_FALSE(EmbeddedLucideIcons::get(path)) << path;

  int arrows = 0;
  // Each match adds 1. The twelve include the own icons arrow_circle and arrow_down.
  for (const auto& path : LucideSvgSource::list_paths()) arrows += path.starts_with("lucide/arrow");
  EXPECT_EQ(arrows, 12);
}

}  // namespace
}  // namespace ui_svg_lucide
