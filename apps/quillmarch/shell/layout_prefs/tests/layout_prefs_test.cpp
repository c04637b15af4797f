/*
 * Walks the legacy directory lookups down their precedence in one test, removing one variable at a
 * time so that each expectation exposes the next choice. The steps depend on the environment left
 * by those before them.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include <quillmarch/layout_prefs.hpp>
#include <testkit/scoped_env.hpp>

namespace {

namespace fs = std::filesystem;

TEST(LegacyDirs, ChoicesInOrder) {
  using namespace quillmarch::layout_prefs;
  testkit::ScopedEnv config("SMART_MONEY_DESKTOP_CONFIG_DIR", "/does/not/exist");
  // With no cache override, the cache lookup falls through to LOCALAPPDATA while the config lookup
  // still stops at its own variable.
  testkit::ScopedEnv cache("SMART_MONEY_DESKTOP_CACHE_DIR", nullptr);
  testkit::ScopedEnv local("LOCALAPPDATA", "/lad");
  testkit::ScopedEnv home("HOME", "/home/u");
  testkit::ScopedEnv tmp("TMPDIR", "/tmp");  // read only once HOME is gone
  EXPECT_EQ(legacy_config_dir(), fs::path("/does/not/exist"));
  EXPECT_EQ(legacy_cache_dir(), fs::path("/lad/smart_money_desktop"));
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(legacy_cache_dir(), fs::path("/home/u/.config/smart_money_desktop"));
  ::unsetenv("SMART_MONEY_DESKTOP_CONFIG_DIR");
  EXPECT_EQ(legacy_config_dir(), fs::path("/home/u/Library/Application Support/smart_money_desktop"));
  EXPECT_EQ(legacy_fallback_config_dir(), fs::path("/home/u/.config/smart_money_desktop"));
  ::unsetenv("HOME");
  // Without HOME the fallback has no value, whereas the two main lookups still end in the
  // temporary directory.
  EXPECT_EQ(legacy_fallback_config_dir(), std::nullopt);
  EXPECT_EQ(legacy_config_dir(), fs::path("/tmp/smart_money_desktop"));
  EXPECT_EQ(legacy_cache_dir(), fs::path("/tmp/smart_money_desktop"));
}

}  // namespace
