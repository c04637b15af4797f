/*
 * Exercises the fs_private helpers against real files, links, a FIFO and folders. Tests that touch
 * the disk make their own TempDir, so they share no files. The per-user folder tests steer the
 * chosen path by overriding XDG_RUNTIME_DIR and TMPDIR through ScopedEnv. Failures are compared
 * with errno values, and some tests also pin the Chinese message text, so rewording a message
 * means changing the test with it.
 */
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fs_private/fs_private.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;

fs_private::File open_read(const fs::path& p) { return fs_private::File(::open(p.c_str(), O_RDONLY)); }

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps setuid, setgid and sticky: a regular file's 0100600 becomes 0600.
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
  // The expected verdict is whether mode & 077 is zero: 0640 & 077 leaves 040 and is refused,
  // while 04600 & 077 leaves 0 and passes in spite of its setuid bit. The message shows all four
  // digits, as in "4640".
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
    // Each row needs a new file: after the 0400 row, an ordinary user could not open the old one
    // for writing.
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
    // The descriptor belongs to the real file while the path names the link itself, so the two
    // differ even though nothing was replaced.
    auto f = open_read(link);  // follows the link to the real file
    auto r = fs_private::verify_same_file(link, f);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, EACCES);
    EXPECT_EQ(r.error().text(), link.string() + " 在打开之后被替换成了另一个文件");
  }
  {
    auto f = open_read(real);
    // The descriptor stays with the file now called "moved", and the path then names a new file.
    fs::rename(real, dir / "moved");
    testkit::write_file(real, "b");
    EXPECT_FALSE(fs_private::verify_same_file(real, f).has_value());
  }
  {
    auto f = open_read(real);
    // An open descriptor outlives the removal of its name, so it is the path lookup that fails
    // here, with ENOENT.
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

  // A plain O_CREAT would follow the dangling link and create "nowhere"; exclusive creation treats
  // the link as an existing entry.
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
  // Starting from 04777 shows that the setuid bit is cleared along with the group and other bits.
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
  // ELOOP is what open reports when O_NOFOLLOW meets a link as the last path component.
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
  // The byte FF never occurs in UTF-8, so it becomes U+FFFD, encoded as EF BF BD. The literals are
  // split before "b" because a hex escape would otherwise take that letter as another digit.
  EXPECT_EQ(fs_private::display(fs::path("/a/\xff"
                                         "b")),
            "/a/\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(fs_private::display(fs::path("/a/é")), "/a/é");
}

TEST(FsPrivate, PerUserFolderRule) {
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* xdg;
    const char* tmp;
    std::string expected;
  };
  // An absolute XDG_RUNTIME_DIR wins and gets a plain "app" folder. A relative, empty or unset one
  // falls through to TMPDIR, and an empty or unset TMPDIR to /tmp; there the user id is appended,
  // so uid 1000 gets /var/tmpx/app-1000 in the second row.
  const Case cases[] = {
      {"/run/user/77", "/var/tmpx", "/run/user/77/app"},
      {"relative", "/var/tmpx", "/var/tmpx/app-" + uid},
      {"", nullptr, "/tmp/app-" + uid},
      {nullptr, "", "/tmp/app-" + uid},
      {nullptr, "/var/tmpx/", "/var/tmpx/app-" + uid},
  };
  for (const Case& c : cases) {
    testkit::ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg);
    testkit::ScopedEnv tmp("TMPDIR", c.tmp);
    // Both sides are normalized, so a doubled slash after "/var/tmpx/" would not count as a
    // difference.
    EXPECT_EQ(fs::path(fs_private::per_user_private_path("app")).lexically_normal(),
              fs::path(c.expected).lexically_normal())
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.tmp ? c.tmp : "(unset)");
  }
}

TEST(FsPrivate, PerUserFolderIsCreatedPrivateAndReused) {
  testkit::TempDir dir;
  testkit::ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
  testkit::ScopedEnv tmp("TMPDIR", dir.path().c_str());
  const fs::path expected = dir / ("app-" + std::to_string(::getuid()));
  auto made = fs_private::per_user_private_dir("app");
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(*made, expected);
  EXPECT_EQ(mode_of(expected), 0700u);
  // An existing folder of ours with loose bits is reused and tightened.
  ASSERT_EQ(::chmod(expected.c_str(), 0755), 0);
  // The file's survival shows that the folder was tightened in place and not deleted and made
  // again.
  testkit::write_file(expected / "kept", "x");
  ASSERT_TRUE(fs_private::per_user_private_dir("app").has_value());
  EXPECT_EQ(mode_of(expected), 0700u);
  EXPECT_TRUE(fs::exists(expected / "kept"));
}

TEST(FsPrivate, PerUserFolderRefusesPlantedEntries) {
  testkit::TempDir dir;
  testkit::ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
  testkit::ScopedEnv tmp("TMPDIR", dir.path().c_str());
  const fs::path at = dir / ("app-" + std::to_string(::getuid()));
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0777);

  // A link to a folder, a dangling link, a plain file: none is used.
  fs::create_directory_symlink(elsewhere, at);
  EXPECT_FALSE(fs_private::per_user_private_dir("app").has_value());
  // A chmod that followed the link would have turned this 0777 into 0700.
  EXPECT_EQ(mode_of(elsewhere), 0777u);  // the link's target is left alone
  // Removes the link only; "elsewhere" stays.
  fs::remove(at);
  fs::create_symlink(dir / "missing", at);
  EXPECT_FALSE(fs_private::per_user_private_dir("app").has_value());
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::remove(at);
  testkit::write_file(at, "x");
  EXPECT_FALSE(fs_private::per_user_private_dir("app").has_value());
  fs::remove(at);

  // A folder another user made first.
  if (::geteuid() == 0) {
    // Giving a folder to another owner takes root, so other users skip this part.
    fs::create_directory(at);
    ASSERT_EQ(::chown(at.c_str(), 4242, 4242), 0);
    auto r = fs_private::per_user_private_dir("app");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("另一个用户"), std::string::npos);
  }
}
