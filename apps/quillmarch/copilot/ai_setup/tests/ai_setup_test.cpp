/*
 * Exercises the setup helpers in two ways: a table of messages for the authentication-error
 * classifier, and version detection run against short shell scripts. Detection depends on
 * process-wide environment variables, so the second test first points PATH at nothing and clears
 * the override, then sets the override for the event check.
 */
#include <quillmarch/ai_setup.hpp>

#include <gtest/gtest.h>

#include "../../ai_host/tests/host_support.hpp"

namespace as = quillmarch::ai_setup;
using namespace std::chrono_literals;

namespace {

TEST(AiSetup, IsAuthError) {
  const std::pair<const char*, bool> cases[] = {
      {"HTTP 401 Unauthorized", true},
      {"请先 /login 再试", true},
      {"订阅未登录", true},
      {"No Credentials found", true},
      {"Refresh Token expired", true},
      {"port 14010 busy", true},
      {"Rate limited", false},
      {"", false},
      {"UNAUTHORIZED", true},
  };
  for (auto [text, auth] : cases) EXPECT_EQ(as::is_auth_error(text), auth) << text;
}

TEST(AiSetup, DetectVersion) {
  testkit::TempDir dir;
  ::unsetenv("QUILLMARCH_ZORVIK_CMD");
  // Copied into a string before PATH is changed, because a later setenv may invalidate the pointer
  // that getenv returned.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent-qm", 1);
  // Nothing anywhere.
  EXPECT_EQ(as::detect_version(dir.path()), std::nullopt);
  struct Case {
    const char* body;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"[ \"$1\" = --version ] && [ $# -eq 1 ] && printf '  9.9  \\n'", "9.9"},
      {"echo '   '", std::nullopt},
      {"echo 1.0; exit 3", std::nullopt},
      {"echo 1.0; exec sleep 30", std::nullopt},  // never exits: given up after the limit
  };
  for (const auto& c : cases) {
    host_test::script(dir, "zorvik", c.body);
    const auto start = std::chrono::steady_clock::now();
    // The sleeping script has to be cut off by the 500 ms limit: waiting out its 30 s sleep would
    // break the 5 s bound checked next.
    EXPECT_EQ(as::detect_version(dir.path(), 500ms), c.version) << c.body;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  ::setenv("QUILLMARCH_ZORVIK_CMD", "zorvik rpc", 1);
  auto rx = as::spawn_detect();
  auto e = rx.recv_for(10s);
  ASSERT_TRUE(e && *e);
  EXPECT_EQ(**e, as::SetupEvent{"(override)"});
  EXPECT_FALSE(rx.recv_for(1s).value_or(std::nullopt));  // exactly one event, then closed
  ::unsetenv("QUILLMARCH_ZORVIK_CMD");
  ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
