#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include <file_io/read.hpp>
#include <testkit/temp_dir.hpp>

namespace {

TEST(ReadFile, ReadsTheWholeFileAndRefusesMoreThanTheLimit) {
  testkit::TempDir dir{"file-io-read"};
  const auto path = dir.path() / "f.txt";
  const std::string text(200000, 'x');
  testkit::write_file(path, text);
  auto whole = file_io::read_file(path);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, text);
  auto exact = file_io::read_file(path, {.max_bytes = text.size()});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), text.size());
  auto over = file_io::read_file(path, {.max_bytes = text.size() - 1});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), EFBIG);
}

TEST(ReadFile, FailureIsTheSystemError) {
  testkit::TempDir dir{"file-io-read"};
  auto missing = file_io::read_file(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  auto directory = file_io::read_file(dir.path(), {.nonblocking = true});
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), EISDIR);
}

}  // namespace
