#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <file_io/bounds.hpp>
#include <file_io/file_io.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
using file_io::atomic_write;
using file_io::replace_file;
using testkit::read_file;

std::size_t count_entries(const fs::path& dir) {
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(ReplaceFile, FixedTemporaryNameRemovesLeftoversAndPlantedLinks) {
  testkit::TempDir tmp;
  const fs::path target = tmp / "config.json";
  const fs::path victim = tmp / "victim";
  testkit::write_file(victim, "untouched");
  // A link planted where the temporary file goes is removed, never written through.
  fs::create_symlink(victim, tmp / "config.json.tmp");
  ASSERT_TRUE(replace_file(target, "one", {.mode = 0600, .temp_name = "config.json.tmp"}));
  EXPECT_EQ(read_file(target), "one");
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "config.json.tmp")));
  EXPECT_EQ(mode_of(target), 0600u);
  // A leftover regular file of an earlier run is replaced too.
  testkit::write_file(tmp / "config.json.tmp", "stale");
  ASSERT_TRUE(replace_file(target, "two", {.mode = 0600, .temp_name = "config.json.tmp"}));
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(count_entries(tmp.path()), 2u);  // config.json and victim
}

TEST(ReplaceFile, ModeIsTheCreationModeUnderTheMask) {
  testkit::TempDir tmp;
  const mode_t old = ::umask(022);
  auto written = replace_file(tmp / "layout.json", "{}");
  ::umask(old);
  ASSERT_TRUE(written);
  EXPECT_EQ(mode_of(tmp / "layout.json"), 0644u);
}

TEST(ReplaceFile, FailureNamesTheStepAndLeavesNoTemporaryFile) {
  testkit::TempDir tmp;
  // A non-empty directory cannot be replaced by a file: the rename fails.
  testkit::write_file(tmp / "store.json" / "inside", "x");
  auto r = replace_file(tmp / "store.json", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, "rename");
  EXPECT_EQ(r.error().message(), std::system_category().message(r.error().error));
  EXPECT_EQ(count_entries(tmp.path()), 1u);
  EXPECT_EQ(read_file(tmp / "store.json" / "inside"), "x");

  // A missing directory fails at creating the temporary file.
  r = replace_file(tmp / "missing" / "f.json", "x", {.temp_name = "f.json.tmp"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, "create");
  EXPECT_EQ(r.error().error, ENOENT);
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

}  // namespace

namespace {

// The damaged-file path every store shares: the file becomes "<file>.bad" (an older one is
// replaced, the mode given reaches only the file itself); a rename that fails leaves the file
// where it was, with the system's reason.
TEST(MoveAsideBad, KeepsTheFileUnderItsBadNameOrLeavesItInPlace) {
  testkit::TempDir dir("file-io-bad");
  const fs::path file = dir / "store.json";
  testkit::write_file(file, "new");
  testkit::write_file(dir / "store.json.bad", "older");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(file_io::move_aside_bad(file, 0600));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read_file(dir / "store.json.bad"), "new");
  EXPECT_EQ(mode_of(dir / "store.json.bad"), 0600u);

  testkit::write_file(file, "kept");
  fs::remove(dir / "store.json.bad");
  fs::create_directories(dir / "store.json.bad" / "inside");  // a full directory cannot be replaced
  auto refused = file_io::move_aside_bad(file);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(read_file(file), "kept");
}

TEST(Bounds, OverBoundTextNamesBothSizes) {
  EXPECT_TRUE(file_io::within_bound("abc", 3));
  EXPECT_FALSE(file_io::within_bound("abcd", 3));
  EXPECT_EQ(file_io::over_bound_text(4, 3), "内容 4 字节，超过文件 3 字节的上限");
}

}  // namespace
