/*
 * Pins the file names that McpPaths::under derives from a configuration directory, all inside its
 * "mcp" subdirectory, and checks that deriving them is pure path arithmetic that leaves the disk
 * untouched.
 */
#include <gtest/gtest.h>

#include <quillmarch/mcp_runtime.hpp>
#include <testkit/temp_dir.hpp>

namespace {

using quillmarch::mcp_runtime::McpPaths;

TEST(McpPaths, AllPlacesLieInTheMcpDirectoryAndNothingIsCreated) {
  testkit::TempDir dir;
  const auto p = McpPaths::under(dir.path());
  EXPECT_EQ(p.runtime_directory, dir.path() / "mcp");
  EXPECT_EQ(p.runtime_file, dir.path() / "mcp" / "runtime.json");
  EXPECT_EQ(p.credential_store_file, dir.path() / "mcp" / "credentials.json");
  EXPECT_EQ(p.legacy_token_file, dir.path() / "mcp" / "credential.token");
  EXPECT_EQ(p.workspaces_directory, dir.path() / "mcp" / "workspaces");
  EXPECT_FALSE(std::filesystem::exists(p.runtime_directory));
}

}  // namespace
