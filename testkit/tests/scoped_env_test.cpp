/*
 * Nests three guards on one environment variable, setting it, removing it and setting it to empty,
 * then checks as each scope closes that the state before that guard is back.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <testkit/scoped_env.hpp>

namespace {

const char* get(const char* name) { return std::getenv(name); }

}  // namespace

TEST(ScopedEnv, SetsOrRemovesAndPutsBackWhatWasThere) {
  constexpr const char* kName = "TESTKIT_SCOPED_ENV_PROBE";
  ::unsetenv(kName);
  {
    testkit::ScopedEnv set(kName, "one");
    ASSERT_NE(get(kName), nullptr);
    EXPECT_STREQ(get(kName), "one");
    {
      testkit::ScopedEnv removed(kName, nullptr);
      EXPECT_EQ(get(kName), nullptr);
      {
        testkit::ScopedEnv empty(kName, "");
        ASSERT_NE(get(kName), nullptr);  // present even when empty
        EXPECT_STREQ(get(kName), "");
      }
      EXPECT_EQ(get(kName), nullptr);
    }
    EXPECT_STREQ(get(kName), "one");
    ::setenv(kName, "changed inside", 1);  // a change made under the guard is undone too
  }
  // The variable was unset before the outer guard, so restoring it means removing it.
  EXPECT_EQ(get(kName), nullptr);
}
