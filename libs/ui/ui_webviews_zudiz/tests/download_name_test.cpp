/*
 * Checks how a name suggested for a download becomes a plain file name, and how a file is then
 * reserved under a name on disk. The name tests work on text alone. The reservation test runs in a
 * fresh temporary folder and its steps build on each other: what earlier calls left there decides
 * the number the next call gets.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <testkit/temp_dir.hpp>
#include <ui_webviews_zudiz/download_name.hpp>

namespace {

using ui_webviews_zudiz::safe_download_name;

TEST(DownloadName, SuggestedNamesBecomePlainFileNames) {
  struct Case {
    std::string suggested;
    std::string expected;
  };
  // Some literals are split after a hex escape because a following b, c or f would be read as
  // another hex digit.
  const Case cases[] = {
      {"report.csv", "report.csv"},
      {"../.config/autostart/evil.desktop", "evil.desktop"},
      {"../../victim.txt", "victim.txt"},
      {"..\\..\\windows\\evil.bat", "evil.bat"},
      {"/etc/passwd", "passwd"},
      {"dir/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"   ", "download"},
      {".bashrc", "bashrc"},
      {"...hidden...", "hidden"},
      {" name.txt. ", "name.txt"},
      {"a\nb\rc\td\x01.txt", "abcd.txt"},
      {"a\x7f"
       "b\xc2\x85"
       "c.txt",
       "abc.txt"},
      // A right-to-left override would show "invoice_exe.pdf" for an executable.
      {"invoice_\xe2\x80\xae"
       "fdp.exe",
       "invoice_fdp.exe"},
      {"x\xe2\x81\xa6y\xe2\x81\xa9z\xe2\x80\x8f.txt", "xyz.txt"},
      {"\xef\xbb\xbfname.txt", "name.txt"},
      {"caf\xc3\xa9 \xe6\x8a\xa5\xe5\x91\x8a.pdf", "caf\xc3\xa9 \xe6\x8a\xa5\xe5\x91\x8a.pdf"},
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
      {"\xe2\x80\xae", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;
}

TEST(DownloadName, LongNamesAreCutBetweenCharactersKeepingTheExtension) {
  // 504 bytes in all; the cut must come out of the run of a's, so that ".pdf" survives and the
  // limit is met exactly.
  std::string long_ascii(500, 'a');
  long_ascii += ".pdf";
  const std::string cut = safe_download_name(long_ascii);
  EXPECT_EQ(cut.size(), ui_webviews_zudiz::kDownloadNameMaxBytes);
  EXPECT_TRUE(cut.ends_with("a.pdf"));

  // 900 bytes without an extension. The limit need not be a multiple of three, so the result may
  // fall short of it, but it must end on a whole character.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xe6\x8a\xa5";  // three bytes each
  const std::string cut_wide = safe_download_name(wide);
  EXPECT_LE(cut_wide.size(), ui_webviews_zudiz::kDownloadNameMaxBytes);
  EXPECT_EQ(cut_wide.size() % 3, 0u);
  EXPECT_EQ(cut_wide, wide.substr(0, cut_wide.size()));
}

TEST(DownloadName, ReservedFilesNeverReplaceWhatIsThere) {
  testkit::TempDir dir;
  const auto folder = dir.path() / "downloads";
  auto first = ui_webviews_zudiz::reserve_download_file(folder, "report.csv");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, folder / "report.csv");
  std::ofstream(*first) << "kept";
  // Nothing is written to the second file, yet the third call skips "(1)": reserving alone takes a
  // name.
  auto second = ui_webviews_zudiz::reserve_download_file(folder, "report.csv");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, folder / "report (1).csv");
  // A link planted under the next name is not followed.
  std::filesystem::create_symlink(dir.path() / "elsewhere", folder / "report (2).csv");
  auto third = ui_webviews_zudiz::reserve_download_file(folder, "report.csv");
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, folder / "report (3).csv");
  // exists() follows links, so this would turn true if the reservation had created a file through
  // the dangling link.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere"));
  std::ifstream in(folder / "report.csv");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
  auto plain = ui_webviews_zudiz::reserve_download_file(folder, "noext");
  ASSERT_TRUE(plain);
  auto plain2 = ui_webviews_zudiz::reserve_download_file(folder, "noext");
  ASSERT_TRUE(plain2);
  EXPECT_EQ(*plain2, folder / "noext (1)");
}

}  // namespace
