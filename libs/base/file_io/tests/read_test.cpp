/*
 * Checks the bounded whole-file read and the plain open against real files, links, a FIFO and a
 * device. A table pairs a builder, which sets up one path in a temporary directory, with the
 * expected content or refusal, and one loop runs both calls on that path. A second test reads a
 * much larger file with a bound at its exact size and one byte below.
 */
#include <cerrno>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <file_io/read.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
using Kind = file_io::ReadError::Kind;

// What a read should give: the content, or the kind of refusal (with the errno for System).
struct ReadCase {
  const char* name;
  fs::path (*make)(const fs::path& dir);
  file_io::ReadOptions options;
  std::optional<std::string> content;
  Kind kind = Kind::System;
  // Also compared for NotRegularFile: EISDIR for a directory, 0 for a FIFO or device.
  int error = 0;
};

// Exactly 16 bytes, the bound the loop passes, so a file at the bound must be accepted.
fs::path read_case_regular(const fs::path& dir) {
  testkit::write_file(dir / "regular", "sixteen bytes!!!");
  return dir / "regular";
}

fs::path read_case_fifo(const fs::path& dir) {
  // No writer ever opens it: a blocking open would wait for one for ever.
  const fs::path p = dir / "fifo.json";
  EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
  return p;
}

// /dev/zero never ends, so it must be refused by its type before any byte is read.
fs::path read_case_dev_zero_link(const fs::path& dir) {
  const fs::path p = dir / "zero.json";
  fs::create_symlink("/dev/zero", p);
  return p;
}

fs::path read_case_link_to_regular(const fs::path& dir) {
  const fs::path p = dir / "link.json";
  fs::create_symlink(read_case_regular(dir), p);
  return p;
}

fs::path read_case_directory(const fs::path& dir) {
  fs::create_directory(dir / "folder.json");
  return dir / "folder.json";
}

// 17 bytes against a bound of 16: the smallest size that must be refused.
fs::path read_case_over_size(const fs::path& dir) {
  testkit::write_file(dir / "big", std::string(17, 'x'));
  return dir / "big";
}

fs::path read_case_missing(const fs::path& dir) { return dir / "none"; }

// The link itself exists, but following it ends at a missing target, hence ENOENT.
fs::path read_case_dangling_link(const fs::path& dir) {
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  return dir / "dangling";
}

TEST(ReadFile, OpensWithoutBlockingAndReadsOnlyARegularFileWithinTheBound) {
  const ReadCase cases[] = {
      {"regular file", read_case_regular, {}, "sixteen bytes!!!"},
      {"FIFO without a writer", read_case_fifo, {}, std::nullopt, Kind::NotRegularFile},
      {"link to /dev/zero", read_case_dev_zero_link, {}, std::nullopt, Kind::NotRegularFile},
      {"link followed", read_case_link_to_regular, {}, "sixteen bytes!!!"},
      {"link refused", read_case_link_to_regular, {.follow_links = false}, std::nullopt, Kind::System, ELOOP},
      {"directory", read_case_directory, {}, std::nullopt, Kind::NotRegularFile, EISDIR},
      {"over the bound", read_case_over_size, {}, std::nullopt, Kind::TooLarge},
      {"missing", read_case_missing, {}, std::nullopt, Kind::System, ENOENT},
      {"dangling link", read_case_dangling_link, {}, std::nullopt, Kind::System, ENOENT},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, since two cases create the same names.
    testkit::TempDir dir{"file-io-read"};
    const fs::path path = c.make(dir.path());
    auto read = file_io::read_file(path, 16, c.options);
    auto opened = file_io::open_regular(path, c.options);
    if (c.content) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, *c.content);
      ASSERT_TRUE(opened);
      ::close(*opened);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().missing(), c.kind == Kind::System && c.error == ENOENT);
    if (c.kind == Kind::System) {
      EXPECT_EQ(read.error().error, c.error);
    }
    if (c.kind == Kind::TooLarge) {
      EXPECT_EQ(read.error().limit, 16u);
      EXPECT_EQ(read.error().message(), "文件超过 16 字节的上限");
      ASSERT_TRUE(opened);  // only the whole read has a bound
      ::close(*opened);
      continue;
    }
    if (c.kind == Kind::NotRegularFile) {
      EXPECT_EQ(read.error().message(), "不是普通文件");
      EXPECT_EQ(read.error().error, c.error);  // EISDIR tells a directory
    }
    // The System and NotRegularFile refusals here arise in the opening step both functions share,
    // so the open must fail too.
    EXPECT_FALSE(opened);
  }
}

TEST(ReadFile, ReadsALargeFileWholeAndRefusesOneByteMore) {
  testkit::TempDir dir{"file-io-read"};
  const auto path = dir.path() / "f.txt";
  const std::string text(200000, 'x');
  testkit::write_file(path, text);
  // The buffer starts at 200001 bytes; the spare byte lets a further read report the end without
  // growing it.
  auto exact = file_io::read_file(path, text.size());
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, text);
  // With a bound of 199999 the size from fstat is already too large, so the refusal comes before
  // any read.
  auto over = file_io::read_file(path, text.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::TooLarge);
}

}  // namespace
