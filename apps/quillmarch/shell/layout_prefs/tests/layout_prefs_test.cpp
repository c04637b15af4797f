#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <quillmarch/layout_prefs.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
using quillmarch::layout_prefs::atomic_write;

using testkit::read_file;

std::size_t count_entries(const fs::path& dir) {
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

TEST(AtomicWrite, CreatesMissingParentsAndReplacesWholeContent) {
  testkit::TempDir tmp;
  const fs::path target = tmp / "a/b/c/store.json";
  ASSERT_TRUE(atomic_write(target, "first, longer content").has_value());
  ASSERT_TRUE(atomic_write(target, "second").has_value());
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(count_entries(target.parent_path()), 1u);  // no temporary file left behind
}

TEST(AtomicWrite, RefusesLinksAndSpecialFilesWithoutTouchingThem) {
  testkit::TempDir tmp;
  const fs::path real = tmp / "real.json";
  ASSERT_TRUE(atomic_write(real, "keep").has_value());

  const fs::path link = tmp / "link.json";
  fs::create_symlink(real, link);
  auto r = atomic_write(link, "evil");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "原子写入目标不能是符号链接或特殊文件：" + link.string());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "keep");

  const fs::path dir = tmp / "dir";
  fs::create_directory(dir);
  r = atomic_write(dir, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "原子写入目标不能是符号链接或特殊文件：" + dir.string());
  EXPECT_TRUE(fs::is_directory(dir));

  const fs::path fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  r = atomic_write(fifo, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "原子写入目标不能是符号链接或特殊文件：" + fifo.string());

  const fs::path dir_link = tmp / "dirlink";
  fs::create_directory_symlink(dir, dir_link);
  r = atomic_write(dir_link / "f.json", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "原子写入父目录不能是符号链接或特殊文件：" + dir_link.string());
  EXPECT_FALSE(fs::exists(dir / "f.json"));
}

TEST(AtomicWrite, PathWithoutParent) {
  auto r = atomic_write("/", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "原子写入路径没有父目录：/");
}

TEST(AtomicWrite, StaleTemporaryNamesAreSkipped) {
  testkit::TempDir tmp;
  const fs::path target = tmp / "s.json";
  // Plant the next few temporary names this process could choose.
  ASSERT_TRUE(atomic_write(tmp / "probe", "p").has_value());
  const std::string pid = std::to_string(::getpid());
  // The counter is process-wide; plant a generous range above any value used so far.
  for (int i = 0; i < 64; ++i) {
    std::ofstream(tmp / (".s.json.tmp-" + pid + "-" + std::to_string(i))) << "stale";
  }
  ASSERT_TRUE(atomic_write(target, "fresh").has_value());
  EXPECT_EQ(read_file(target), "fresh");
  EXPECT_EQ(read_file(tmp / (".s.json.tmp-" + pid + "-0")), "stale");
}

struct EnvGuard {
  const char* name;
  std::optional<std::string> old;
  explicit EnvGuard(const char* n) : name(n) {
    if (const char* v = std::getenv(n)) old = v;
  }
  ~EnvGuard() {
    if (old)
      ::setenv(name, old->c_str(), 1);
    else
      ::unsetenv(name);
  }
};

TEST(LegacyDirs, ChoicesInOrder) {
  using namespace quillmarch::layout_prefs;
  EnvGuard g1("SMART_MONEY_DESKTOP_CONFIG_DIR"), g2("SMART_MONEY_DESKTOP_CACHE_DIR"), g3("LOCALAPPDATA"), g4("HOME"),
      g5("TMPDIR");
  ::setenv("SMART_MONEY_DESKTOP_CONFIG_DIR", "/does/not/exist", 1);
  ::setenv("LOCALAPPDATA", "/lad", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(legacy_config_dir(), fs::path("/does/not/exist"));
  EXPECT_EQ(legacy_cache_dir(), fs::path("/lad/smart_money_desktop"));
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(legacy_cache_dir(), fs::path("/home/u/.config/smart_money_desktop"));
  ::unsetenv("SMART_MONEY_DESKTOP_CONFIG_DIR");
  EXPECT_EQ(legacy_config_dir(), fs::path("/home/u/Library/Application Support/smart_money_desktop"));
  EXPECT_EQ(legacy_fallback_config_dir(), fs::path("/home/u/.config/smart_money_desktop"));
  ::unsetenv("HOME");
  ::setenv("TMPDIR", "/tmp", 1);
  EXPECT_EQ(legacy_fallback_config_dir(), std::nullopt);
  EXPECT_EQ(legacy_config_dir(), fs::path("/tmp/smart_money_desktop"));
  EXPECT_EQ(legacy_cache_dir(), fs::path("/tmp/smart_money_desktop"));
  EXPECT_EQ(legacy_search_sibling_dir().filename(), "smart_money_search");
  EXPECT_TRUE(legacy_search_sibling_dir().is_absolute());
}

}  // namespace
