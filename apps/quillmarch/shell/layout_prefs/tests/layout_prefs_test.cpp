#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <quillmarch/layout_prefs.hpp>

namespace {

namespace fs = std::filesystem;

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
}

}  // namespace
