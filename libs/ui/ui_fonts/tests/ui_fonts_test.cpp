/*
 * Checks the compiled-in fonts from the row table up to Qt: lookup by name, registration order,
 * and the families Qt resolves afterwards. The first two tests read constant data only. The last
 * one calls qt_testing::app() before anything else, since register_with_qt needs a
 * QGuiApplication.
 */
#include <filesystem>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_fonts/ui_fonts.hpp>

namespace ui_fonts {
namespace {

TEST(EmbeddedFonts, TableAndLookup) {
  const auto files = EmbeddedFonts::files();
  ASSERT_EQ(files.size(), 9u);
  // Strictly ascending names also rule out duplicates; the binary search in EmbeddedFonts::get
  // relies on this order.
  for (std::size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].name, files[i].name);
  for (const auto& f : files) EXPECT_GT(f.bytes.size(), 10000u) << f.name;

  const auto hack = font_file("Hack-Regular.ttf");
  ASSERT_TRUE(hack);
  EXPECT_EQ(hack->size(), std::filesystem::file_size(QM_HACK_REGULAR));
  EXPECT_FALSE(font_file("hack-regular.ttf"));
  EXPECT_FALSE(font_file("fonts/Hack-Regular.ttf"));
  EXPECT_FALSE(font_file(""));
  // The search lands on a row that sorts after this name, and the equality check in get then
  // rejects it.
  EXPECT_FALSE(font_file("Hack-Regular.ttf "));
  ASSERT_TRUE(font_file("Binance PLEX.ttf"));

  // Backslashes read as slashes: no name here holds one, so the answer must match the
  // slash form.
  EXPECT_EQ(EmbeddedFonts::get("a\\Hack-Regular.ttf").has_value(),
            EmbeddedFonts::get("a/Hack-Regular.ttf").has_value());
}

TEST(EmbeddedFonts, RegistrationOrderAndFallback) {
  const auto list = fonts();
  ASSERT_EQ(list.size(), 9u);
  // Addresses are compared, not contents: both calls borrow the same constant data.
  EXPECT_EQ(list[0].data(), font_file("Binance PLEX.ttf")->data());
  EXPECT_EQ(list[1].data(), font_file("CascadiaMono.ttf")->data());
  EXPECT_EQ(list[2].data(), font_file("Hack-Regular.ttf")->data());
  EXPECT_EQ(list[3].data(), font_file("Hack-Bold.ttf")->data());
  EXPECT_EQ(list[4].data(), font_file("Hack-Italic.ttf")->data());
  EXPECT_EQ(list[5].data(), font_file("Hack-BoldItalic.ttf")->data());
  EXPECT_EQ(list[6].data(), font_file("HarmonyOS_Sans_SC_Regular.ttf")->data());
  EXPECT_EQ(list[7].data(), font_file("HarmonyOS_Sans_SC_Bold.ttf")->data());
  EXPECT_EQ(list[8].data(), font_file("MiSans-Regular.ttf")->data());
  EXPECT_EQ(fallback_stack(), (std::vector<std::string>{"HarmonyOS Sans SC", "MiSans", "Segoe UI Emoji"}));
}

TEST(EmbeddedFonts, RegisterWithQtUnderTheApplicationsNames) {
  qt_testing::app();
  // A file embedded under two names still counts twice, so the total stays nine.
  EXPECT_EQ(register_with_qt(), 9);
  const auto families = QFontDatabase::families();
  for (const char* packaged : {"IBM Plex Sans", "Cascadia Code", "Hack", "Noto Sans CJK SC"}) {
    EXPECT_TRUE(families.contains(QString::fromUtf8(packaged))) << packaged;
  }
  for (const auto& alias : family_aliases()) {
    // QFontInfo reports the family actually used, not the one requested, which shows that the
    // substitution took effect.
    const QFontInfo info(QFont(QString::fromUtf8(alias.family.data(), alias.family.size())));
    EXPECT_EQ(info.family().toStdString(), alias.packaged_family) << alias.family;
  }
  QFont bold_hack("Hack");
  bold_hack.setBold(true);
  EXPECT_EQ(QFontInfo(bold_hack).family().toStdString(), "Hack");
  EXPECT_TRUE(QFontInfo(bold_hack).bold());
}

}  // namespace
}  // namespace ui_fonts
