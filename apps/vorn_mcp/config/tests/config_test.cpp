/*
 * Checks the gateway configuration: textual path normalization, the default locations under
 * different environments, the derived store path and the validation messages. Several tests change
 * process-wide state, namely environment variables or the working directory, through scoped
 * objects, so the order and extent of those scopes matter.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/config.hpp>

namespace {

namespace fs = std::filesystem;
using vorn_mcp::config::HttpServerConfig;
using vorn_mcp::config::lexical_normalize;

// Changes the working directory of the whole process for the object's lifetime, so it affects
// every relative path used meanwhile.
class ScopedCwd {
 public:
  // The old directory is saved in the initializer, before the body switches to the new one.
  explicit ScopedCwd(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

}  // namespace

TEST(GatewayConfig, LexicalNormalize) {
  // The rows cover ".." at the root, which stays at the root, and ".." beyond the start of a
  // relative path, which is dropped. An empty path stays empty, and doubled or trailing separators
  // vanish.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/../c", "/a/c"}, {"/../x", "/x"}, {"/a/./b/", "/a/b"}, {"a/../../b", "b"}, {"/", "/"},
      {"/..", "/"},          {"", ""},        {"//a//b", "/a/b"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(lexical_normalize(in).string(), out) << in;
}

TEST(GatewayConfig, DefaultsLiveInAPerUserDirectory) {
  // Built from the real user id, so the expected paths hold for whichever user runs the test.
  std::string per_uid = "vorncli-mcp-" + std::to_string(::getuid());
  {
    // With no runtime directory set, the temporary directory is used. The enclosing block ends
    // these overrides before the next environment is tried.
    testkit::ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
    testkit::ScopedEnv tmp("TMPDIR", "/var/tmpx");
    auto c = HttpServerConfig::default_value();
    EXPECT_EQ(c.runtime_file, fs::path("/var/tmpx") / per_uid / "runtime.json");
    EXPECT_EQ(c.legacy_token_file, fs::path("/var/tmpx") / per_uid / "credential.token");
    EXPECT_EQ(c.credential_store_file(), fs::path("/var/tmpx") / per_uid / "credentials.json");
    EXPECT_FALSE(c.credential_store_path.has_value());
    EXPECT_EQ(c.port, 38471);
    EXPECT_EQ(c.max_connections, 64u);
    EXPECT_EQ(c.max_request_body_bytes, 65536u);
    EXPECT_EQ(c.max_requests_per_minute, 1200u);
    EXPECT_EQ(c.shutdown_grace_timeout, std::chrono::seconds(5));
    EXPECT_FALSE(c.private_directories);
    EXPECT_TRUE(c.validate().has_value());
    // Asking for the defaults must not create the directory they name.
    EXPECT_FALSE(fs::exists(c.runtime_file.parent_path()));
  }
  {
    // Under the runtime directory the name carries no user id, unlike the fallback in the
    // temporary directory.
    testkit::ScopedEnv xdg("XDG_RUNTIME_DIR", "/run/user/77");
    EXPECT_EQ(HttpServerConfig::default_value().runtime_file, fs::path("/run/user/77/vorncli-mcp/runtime.json"));
  }
  {
    testkit::ScopedEnv xdg("XDG_RUNTIME_DIR", "relative");  // not a usable runtime directory
    testkit::ScopedEnv tmp("TMPDIR", nullptr);
    EXPECT_EQ(HttpServerConfig::default_value().runtime_file, fs::path("/tmp") / per_uid / "runtime.json");
  }
}

TEST(GatewayConfig, NormalizedMakesPathsAbsoluteAndDerivesTheStore) {
  testkit::TempDir dir;
  // Declared after the temporary directory, so it is destroyed first and the process has left that
  // directory before it is cleaned up.
  ScopedCwd cwd(dir.path());
  HttpServerConfig c = HttpServerConfig::default_value();
  c.runtime_file = "rt/./runtime.json";
  c.legacy_token_file = "tok/../tok/credential.token";
  auto n = std::move(c).normalized();
  ASSERT_TRUE(n.has_value()) << n.error().text();
  // Asks the system for the directory instead of using the temporary path, whose spelling could
  // differ if it passes through a symbolic link.
  fs::path cwd_now = fs::current_path();
  EXPECT_EQ(n->runtime_file, cwd_now / "rt/runtime.json");
  EXPECT_EQ(n->legacy_token_file, cwd_now / "tok/credential.token");
  // No store path was set, so it is derived beside the normalized runtime file, in "rt" and not in
  // "tok".
  EXPECT_EQ(n->credential_store_path, cwd_now / "rt/credentials.json");
}

TEST(GatewayConfig, StoreBesideABareRuntimeFileName) {
  HttpServerConfig c = HttpServerConfig::default_value();
  c.runtime_file = "runtime.json";
  EXPECT_EQ(c.credential_store_file(), fs::path("./credentials.json"));
  // An empty path has no directory part either, so it gives the same result as a bare file name.
  c.runtime_file = "";
  EXPECT_EQ(c.credential_store_file(), fs::path("./credentials.json"));
}

TEST(GatewayConfig, ValidationFailuresInOrder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(HttpServerConfig&);
    const char* message;
  };
  // The row with two zero values shows that the connection limit is reported before the grace
  // period. The path rows use different spellings of one file, which must still count as equal.
  const Case cases[] = {
      {"store spelled differently equals runtime",
       [](HttpServerConfig& c) {
         c.runtime_file = "/w/rt/runtime.json";
         c.credential_store_path = "/w/rt/x/../runtime.json";
       },
       "runtime, credential store, and legacy token must use different paths"},
      {"token equals store",
       [](HttpServerConfig& c) {
         c.legacy_token_file = "/w/a//b";
         c.credential_store_path = "/w/a/./b/";
       },
       "runtime, credential store, and legacy token must use different paths"},
      {"connections and grace both zero",
       [](HttpServerConfig& c) {
         c.max_connections = 0;
         c.shutdown_grace_timeout = {};
       },
       "max_connections must be positive"},
      {"rate", [](HttpServerConfig& c) { c.max_requests_per_minute = 0; }, "max_requests_per_minute must be positive"},
      {"body", [](HttpServerConfig& c) { c.max_request_body_bytes = 0; }, "max_request_body_bytes must be positive"},
      {"grace", [](HttpServerConfig& c) { c.shutdown_grace_timeout = {}; }, "shutdown_grace_timeout must be positive"},
  };
  for (const Case& tc : cases) {
    HttpServerConfig c = HttpServerConfig::default_value();
    // Starts each case from distinct absolute paths, so the edit that follows is the only cause of
    // failure.
    c.runtime_file = "/w/rt/runtime.json";
    c.legacy_token_file = "/w/rt/credential.token";
    tc.edit(c);
    // Goes through `normalized` because "/w/rt/x/../runtime.json" matches the runtime path only
    // after ".." is resolved; `validate` alone compares ".." as written.
    auto r = std::move(c).normalized();
    ASSERT_FALSE(r.has_value()) << tc.name;
    EXPECT_EQ(r.error().text(), tc.message) << tc.name;
  }
  HttpServerConfig ok = HttpServerConfig::default_value();
  ok.port = 0;  // not validated: the operating system picks one
  // One nanosecond is the smallest positive value and must pass.
  ok.shutdown_grace_timeout = std::chrono::nanoseconds(1);
  EXPECT_TRUE(ok.validate().has_value());
}
