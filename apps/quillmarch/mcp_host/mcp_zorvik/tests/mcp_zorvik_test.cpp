/*
 * Exercises the preparation on real files in temporary directories and compares exact config
 * bytes, permissions and error texts. `Fixture` supplies a fake relay and an unused configuration
 * directory to the tests that run `prepare`, while the credential check and the relay search are
 * called directly with hand-made inputs. The last test goes through the process-wide state. A
 * success there lasts for the whole process, so no other test here may call `config_path` or
 * `initialize` first.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include <quillmarch/mcp_zorvik.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/credentials.hpp>

namespace {

namespace fs = std::filesystem;
namespace mz = quillmarch::mcp_zorvik;

// The stream is a temporary and closes at the end of its statement. The permissions are set after
// that, so they are exact whatever the umask and may even forbid writing.
void write_file(const fs::path& p, std::string_view text, fs::perms perms) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, perms);
}

// A file that cannot be opened reads as empty text, so a missing config shows up as a failed
// comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Fixture {
  // Must stay declared before `relay`, whose initializer uses it.
  testkit::TempDir dir;
  fs::path relay = dir.path() / "bin" / "quillmarch_mcp_stdio";
  Fixture() { write_file(relay, "#!/bin/sh\n", fs::perms::owner_all); }
  // The relay is given as the override, with no program path and no PATH, so the result does not
  // depend on what the test machine has installed.
  mz::PrepareInputs inputs() const { return {dir.path() / "cfg", relay.string(), std::nullopt, std::nullopt}; }
  fs::path mcp() const { return dir.path() / "cfg" / "mcp"; }
  // Opens the store afresh from disk, so tests see what `prepare` really saved. Call it after
  // `prepare`, as opening can also create the store. A failure throws through `value()` and fails
  // the test.
  std::vector<vorn_mcp::credentials::CredentialSummary> credentials() const {
    auto store =
        vorn_mcp::credentials::CredentialStore::open_or_create_with_parent_policy(mcp() / "credentials.json", true);
    return store.value().list().value();
  }
};

TEST(McpZorvik, WritesTheManagedConfigOnceWithItsOwnCredential) {
  Fixture f;
  const auto path = mz::prepare(f.inputs());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, f.mcp() / "zorvik" / "mcp.json");

  const auto creds = f.credentials();
  ASSERT_EQ(creds.size(), 1u);
  const auto& c = creds[0];
  EXPECT_EQ(c.label, "Quillmarch built-in zorvik");
  EXPECT_EQ(c.toolset, "smart-money-private");
  // Creation asked only for "trade:propose"; the other five are the toolset's defaults. Comparing
  // vectors also fixes the order in which the store lists them.
  EXPECT_EQ(c.scopes, (std::vector<std::string>{"account:read", "market:read", "mcp:discover", "tools:list",
                                                "trade:propose", "ui:agent-workspace"}));
  // The whole text is compared, so indentation, key order and the final line feed all count. The
  // relay is expected in canonical form because `locate_relay` resolves it, while the other two
  // paths appear as given.
  const std::string expected =
      "{\n"
      "  \"builtinTools\": false,\n"
      "  \"mcpServers\": {\n"
      "    \"quillmarch\": {\n"
      "      \"command\": \"" +
      fs::canonical(f.relay).string() +
      "\",\n"
      "      \"args\": [\n"
      "        \"--runtime-descriptor\",\n"
      "        \"" +
      (f.mcp() / "runtime.json").string() +
      "\",\n"
      "        \"--credential-file\",\n"
      "        \"" +
      c.token_file.string() +
      "\"\n"
      "      ],\n"
      "      \"approvalMode\": \"server\"\n"
      "    }\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(read_file(*path), expected);
  // Owner-only from creation; the token never appears in the file.
  EXPECT_EQ(fs::status(f.mcp()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The mask keeps only the nine permission bits, so a set-group-id bit inherited from a parent
  // directory would not matter.
  EXPECT_EQ(fs::status(f.mcp() / "zorvik").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Nothing changed: nothing is rewritten, and the same credential is kept.
  struct stat before {};
  ::stat(path->c_str(), &before);
  ASSERT_TRUE(mz::prepare(f.inputs()));
  struct stat after {};
  ::stat(path->c_str(), &after);
  // A rewrite would rename a new file over the old one. Both exist at that moment, so the inode
  // would differ; the same inode proves the early return for equal bytes.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(f.credentials().size(), 1u);
  EXPECT_FALSE(fs::exists(f.mcp() / "zorvik" / (".mcp.json." + std::to_string(::getpid()) + ".tmp")));
}

// Only the token file is deleted, so the store still knows the credential. The id must stay and
// the epoch must grow, which tells a rotation from a newly created credential.
TEST(McpZorvik, MissingTokenRotatesTheSameCredential) {
  Fixture f;
  ASSERT_TRUE(mz::prepare(f.inputs()));
  const auto before = f.credentials().at(0);
  const std::string config = read_file(f.mcp() / "zorvik" / "mcp.json");
  fs::remove(before.token_file);
  ASSERT_TRUE(mz::prepare(f.inputs()));
  const auto after = f.credentials();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].credential_id, before.credential_id);
  EXPECT_GT(after[0].credential_epoch, before.credential_epoch);
  EXPECT_TRUE(fs::exists(after[0].token_file));
  // The config holds the token file's path, which the rotation kept, so its bytes stay the same.
  EXPECT_EQ(read_file(f.mcp() / "zorvik" / "mcp.json"), config);
}

TEST(McpZorvik, ManagedCredentialChecksInOrder) {
  vorn_mcp::credentials::CredentialSummary ok;
  ok.credential_id = "cred1";
  ok.toolset = "smart-money-private";
  // Listed in reverse order on purpose: the check must accept the right scopes in any order.
  ok.scopes = {"ui:agent-workspace", "trade:propose", "tools:list", "mcp:discover", "market:read", "account:read"};
  EXPECT_TRUE(mz::validate_managed_credential(ok, 1000));

  struct Case {
    std::function<void(vorn_mcp::credentials::CredentialSummary&)> change;
    std::string error;
  };
  // The first case is both revoked and expired, and the revocation must be the one reported. The
  // two scope cases add "exchange:build" and drop "account:read", the last element, so a set that
  // is too wide and one that is too narrow both fail.
  const Case cases[] = {
      {[](auto& c) {
         c.revoked_at_ms = 5;
         c.expires_at_ms = 1;
       },
       "managed zorvik credential cred1 is revoked; refusing to mint a replacement principal"},
      {[](auto& c) { c.expires_at_ms = 1000; },
       "managed zorvik credential cred1 is expired; refusing to mint a replacement principal"},
      {[](auto& c) { c.toolset = "full-safe"; },
       "managed zorvik credential cred1 has unexpected toolset \"full-safe\"; expected smart-money-private"},
      {[](auto& c) { c.scopes.push_back("exchange:build"); },
       "managed zorvik credential cred1 has unexpected scopes; refusing broader or incomplete access"},
      {[](auto& c) { c.scopes.pop_back(); },
       "managed zorvik credential cred1 has unexpected scopes; refusing broader or incomplete access"},
  };
  for (const auto& k : cases) {
    // Each case starts from a fresh valid copy, so one change cannot hide behind an earlier one.
    auto c = ok;
    k.change(c);
    auto r = mz::validate_managed_credential(c, 1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), k.error);
  }
  auto later = ok;
  // One millisecond past now passes, while the case with exactly 1000 above is refused. Together
  // they fix the boundary.
  later.expires_at_ms = 1001;
  EXPECT_TRUE(mz::validate_managed_credential(later, 1000));
}

TEST(McpZorvik, RelaySearchOrderAndRefusals) {
  testkit::TempDir d;
  const fs::path root = d.path();
  // Returns the canonical path, since that is what `locate_relay` gives; a temporary directory
  // reached through a link would otherwise break the comparisons.
  const auto relay_in = [&](const fs::path& dir, fs::perms perms = fs::perms::owner_all) {
    write_file(dir / "quillmarch_mcp_stdio", "x", perms);
    return fs::canonical(dir / "quillmarch_mcp_stdio");
  };
  // Beside the program, then one up from "deps", then PATH in order.
  const auto up = relay_in(root / "app");
  // Nothing lies in "deps" yet, so the search falls back to its parent. Adding a relay in "deps"
  // below then changes the answer for the same program path.
  EXPECT_EQ(mz::locate_relay(std::nullopt, root / "app" / "deps" / "quillmarch", std::nullopt).value(), up);
  const auto beside = relay_in(root / "app" / "deps");
  EXPECT_EQ(mz::locate_relay(std::nullopt, root / "app" / "deps" / "quillmarch", std::nullopt).value(), beside);
  const auto on_path = relay_in(root / "p2");
  // An existing directory without a relay, to show that a miss moves on to the next PATH entry.
  fs::create_directories(root / "p1");
  EXPECT_EQ(mz::locate_relay(std::nullopt, root / "none" / "quillmarch",
                             (root / "p1").string() + ":" + (root / "p2").string())
                .value(),
            on_path);

  // Empty and relative PATH entries are never searched.
  const auto cwd = fs::current_path();
  relay_in(root / "rel");
  // From here "rel" would lead to a real relay if it were searched. "::rel" splits into two empty
  // entries and one relative entry, so no candidate is left.
  fs::current_path(root);
  EXPECT_FALSE(mz::locate_relay(std::nullopt, std::nullopt, std::string("::rel")));
  fs::current_path(cwd);

  // A directory is skipped; a file without execute permission stops the search.
  fs::create_directories(root / "q1" / "quillmarch_mcp_stdio");
  relay_in(root / "q2", fs::perms::owner_read | fs::perms::owner_write);
  // A usable relay that would be found if the search went past "q2", so the error proves that it
  // stopped there.
  relay_in(root / "q3");
  auto r = mz::locate_relay(std::nullopt, std::nullopt,
                            (root / "q1").string() + ":" + (root / "q2").string() + ":" + (root / "q3").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MCP relay " + (root / "q2" / "quillmarch_mcp_stdio").string() + " is not executable");

  fs::create_directories(root / "l");
  // The link points to a good executable, so the refusal can only be due to the link itself.
  fs::create_symlink(on_path, root / "l" / "quillmarch_mcp_stdio");
  r = mz::locate_relay(std::nullopt, std::nullopt, (root / "l").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MCP relay " + (root / "l" / "quillmarch_mcp_stdio").string() + " must not be a symbolic link");

  // The override is the only candidate and must be absolute, even when the file exists.
  fs::current_path(root / "app");
  r = mz::locate_relay(std::string("quillmarch_mcp_stdio"), std::nullopt, std::nullopt);
  fs::current_path(cwd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "QUILLMARCH_MCP_STDIO_PATH must be an absolute executable path");
  // "app/deps" has its own relay, which would win by search order, yet the override is used.
  EXPECT_EQ(mz::locate_relay(up.string(), root / "app" / "deps" / "x", std::nullopt).value(), up);

  r = mz::locate_relay(std::nullopt, std::nullopt, std::string("/nonexistent-dir"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "cannot find bundled quillmarch_mcp_stdio; install it beside Quillmarch or set QUILLMARCH_MCP_STDIO_PATH");
}

// Plants a link at three levels in turn: "mcp", then "zorvik", then "mcp.json". Each attempt must
// stop with the message for that level.
TEST(McpZorvik, RefusesALinkPlantedForTheConfigOrItsDirectory) {
  Fixture f;
  fs::create_directories(f.mcp().parent_path());
  fs::create_directory(f.dir.path() / "other");
  fs::create_directory_symlink(f.dir.path() / "other", f.mcp());
  auto planted = mz::prepare(f.inputs());
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error(), "private MCP directory " + f.mcp().string() + " must not be a symbolic link");
  // The refusal came before the store was opened, so nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(f.dir.path() / "other"));
  fs::remove(f.mcp());

  fs::create_directories(f.mcp());
  // "mcp" is now a real directory, so the first directory step passes and the refusal comes from
  // `write_private_config`.
  fs::create_directory_symlink(f.dir.path(), f.mcp() / "zorvik");
  auto r = mz::prepare(f.inputs());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "private MCP directory " + (f.mcp() / "zorvik").string() + " must not be a symbolic link");

  fs::remove(f.mcp() / "zorvik");
  fs::create_directory(f.mcp() / "zorvik");
  // The link's target does not exist. A check that followed links would see no file here, while
  // `lstat` sees the link.
  fs::create_symlink(f.dir.path() / "elsewhere.json", f.mcp() / "zorvik" / "mcp.json");
  r = mz::prepare(f.inputs());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "managed zorvik MCP config " + (f.mcp() / "zorvik" / "mcp.json").string() + " must not be a symbolic link");
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(f.dir.path() / "elsewhere.json"));
}

// The process-wide preparation remembers a success and retries after a failure.
TEST(McpZorvik, ConfigPathRetriesUntilAPreparationSucceeds) {
  Fixture f;
  const char* old_local = std::getenv("LOCALAPPDATA");
  // Copied before `setenv`, which may invalidate the pointer from `getenv`. The end of the test
  // uses it to restore the variable, or to unset it if it was not set.
  const std::optional<std::string> saved_local = old_local ? std::optional<std::string>(old_local) : std::nullopt;
  ::setenv("LOCALAPPDATA", f.dir.path().c_str(), 1);
  ::setenv("QUILLMARCH_MCP_STDIO_PATH", "relative/relay", 1);
  // This failure must not be remembered as final: the next call succeeds once the variable holds
  // an absolute path.
  auto first = mz::config_path();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "QUILLMARCH_MCP_STDIO_PATH must be an absolute executable path");

  ::setenv("QUILLMARCH_MCP_STDIO_PATH", f.relay.c_str(), 1);
  auto second = mz::config_path();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, f.dir.path() / "quillmarch" / "mcp" / "zorvik" / "mcp.json");
  // With the file gone, a second preparation would write it again. Its continued absence below
  // shows that the remembered path was returned without one.
  fs::remove(*second);
  EXPECT_EQ(mz::initialize().value(), *second);  // remembered: no file is touched
  EXPECT_FALSE(fs::exists(*second));

  ::unsetenv("QUILLMARCH_MCP_STDIO_PATH");
  if (saved_local)
    ::setenv("LOCALAPPDATA", saved_local->c_str(), 1);
  else
    ::unsetenv("LOCALAPPDATA");
}

}  // namespace
