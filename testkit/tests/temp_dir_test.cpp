/*
 * Checks that a temporary directory is open to its owner alone, keeps its path when moved, and is
 * deleted with its contents.
 */
#include <fstream>

#include <gtest/gtest.h>

#include <testkit/temp_dir.hpp>

TEST(TempDir, IsPrivateAndRemovedWithItsContents) {
  std::filesystem::path kept;
  {
    testkit::TempDir dir;
    kept = dir.path();
    ASSERT_TRUE(std::filesystem::is_directory(kept));
    EXPECT_EQ(std::filesystem::status(kept).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "sub");
    // The temporary stream closes at the semicolon, so the file is written before the move.
    std::ofstream(dir / "sub" / "file.txt") << "data";

    testkit::TempDir moved = std::move(dir);
    EXPECT_EQ(moved.path(), kept);
    EXPECT_TRUE(dir.path().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}
