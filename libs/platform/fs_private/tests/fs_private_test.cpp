#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fs_private/fs_private.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;

fs_private::File open_read(const fs::path& p) { return fs_private::File(::open(p.c_str(), O_RDONLY)); }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST(FsPrivate, PrivacyTestLooksOnlyAtGroupAndOtherBits) {
  testkit::TempDir dir;
  struct Case {
    mode_t mode;
    bool ok;
    const char* shown;
  };
  const Case cases[] = {{0600, true, ""},      {0400, true, ""},       {0700, true, ""},
                        {04600, true, ""},     {0640, false, "0640"},  {0604, false, "0604"},
                        {0660, false, "0660"}, {04640, false, "4640"}, {0644, false, "0644"}};
  for (const Case& c : cases) {
    fs::path p = dir / "f";
    testkit::write_file(p, "x");
    ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
    auto f = open_read(p);
    auto r = fs_private::verify_private_permissions(p, f);
    EXPECT_EQ(r.has_value(), c.ok) << std::oct << c.mode;
    if (!c.ok && !r) {
      EXPECT_EQ(r.error().code, EACCES);
      EXPECT_EQ(r.error().text(), p.string() + " 的权限是 " + c.shown + "，属主以外的用户可以访问；拒绝加载");
    }
    fs::remove(p);
  }
}

TEST(FsPrivate, SameFileRefusesLinkAndSwappedFile) {
  testkit::TempDir dir;
  fs::path real = dir / "real";
  testkit::write_file(real, "a");
  {
    auto f = open_read(real);
    EXPECT_TRUE(fs_private::verify_same_file(real, f).has_value());
  }
  fs::path link = dir / "link";
  fs::create_symlink(real, link);
  {
    auto f = open_read(link);  // follows the link to the real file
    auto r = fs_private::verify_same_file(link, f);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, EACCES);
    EXPECT_EQ(r.error().text(), link.string() + " 在打开之后被替换成了另一个文件");
  }
  {
    auto f = open_read(real);
    fs::rename(real, dir / "moved");
    testkit::write_file(real, "b");
    EXPECT_FALSE(fs_private::verify_same_file(real, f).has_value());
  }
  {
    auto f = open_read(real);
    fs::remove(real);
    auto r = fs_private::verify_same_file(real, f);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, ENOENT);
  }
}

TEST(FsPrivate, CreateNewIsExclusiveAndOwnerOnly) {
  testkit::TempDir dir;
  fs::path p = dir / "new";
  auto f = fs_private::create_new_private_file(p);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(f->write_all("secret").has_value());
  EXPECT_EQ(mode_of(p) & ~fs_private::kPrivateFileMode, 0u);  // the umask may only remove bits

  auto again = fs_private::create_new_private_file(p);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(testkit::read_file(p), "secret");  // not truncated

  fs::path dangling = dir / "dangling";
  fs::create_symlink(dir / "nowhere", dangling);
  EXPECT_FALSE(fs_private::create_new_private_file(dangling).has_value());
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(FsPrivate, ModesAreSetExactly) {
  testkit::TempDir dir;
  fs::path file = dir / "f";
  testkit::write_file(file, "x");
  ::chmod(file.c_str(), 04777);
  ASSERT_TRUE(fs_private::set_private_file_permissions(file).has_value());
  EXPECT_EQ(mode_of(file), 0600u);
  fs::path sub = dir / "d";
  fs::create_directory(sub);
  ::chmod(sub.c_str(), 0755);
  ASSERT_TRUE(fs_private::set_private_dir_permissions(sub).has_value());
  EXPECT_EQ(mode_of(sub), 0700u);
  EXPECT_EQ(fs_private::set_private_file_permissions(dir / "missing").error().code, ENOENT);
}

TEST(FsPrivate, SyncDirectory) {
  testkit::TempDir dir;
  EXPECT_TRUE(fs_private::sync_directory(dir.path()).has_value());
  EXPECT_EQ(fs_private::sync_directory(dir / "missing").error().code, ENOENT);
}

TEST(FsPrivate, ReadOpenRefusesLinkAndDoesNotHangOnFifo) {
  testkit::TempDir dir;
  fs::path real = dir / "real";
  testkit::write_file(real, "content");
  auto f = fs_private::open_read_no_follow(real);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->read_all().value(), "content");

  fs::path link = dir / "link";
  fs::create_symlink(real, link);
  EXPECT_EQ(fs_private::open_read_no_follow(link).error().code, ELOOP);

  fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opened = fs_private::open_read_no_follow(fifo);  // would block without a writer
  ASSERT_TRUE(opened.has_value());
  struct stat st {};
  ::fstat(opened->fd(), &st);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // the caller's regular-file check refuses it
}

TEST(FsPrivate, DisplayReplacesInvalidUtf8) {
  EXPECT_EQ(fs_private::display(fs::path("/a/\xff"
                                         "b")),
            "/a/\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(fs_private::display(fs::path("/a/é")), "/a/é");
}
