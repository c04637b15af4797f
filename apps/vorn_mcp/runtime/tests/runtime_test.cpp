/*
 * Checks, on real files in temporary directories, how a gateway announces itself on disk. A claim
 * on a lock file comes first, the descriptor is then published under that claim, and the resulting
 * guard removes the descriptor again at the end. Around that sequence the tests pin the exact JSON
 * text, the refusal messages, the file modes and the rules for storage directories. The last test
 * changes XDG_RUNTIME_DIR, which belongs to the whole process, and puts it back afterwards.
 */
#include <cstdlib>
#include <filesystem>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <testkit/temp_dir.hpp>
#include <vorn_mcp/runtime.hpp>

namespace {

namespace fs = std::filesystem;
using namespace vorn_mcp::runtime;

// Uses lstat, so a symbolic link reports its own mode and not its target's. The 07777 mask keeps
// the setuid, setgid and sticky bits, so a comparison with 0600 also proves those three clear.
mode_t permission_bits(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The default generation has the 32-character hex shape that generate() yields. Tests that need to
// tell two gateways apart pass a short one such as "1111".
RuntimeDescriptor sample(std::string generation = std::string(32, 'a')) {
  return {"http://127.0.0.1:38471/mcp", 4242, std::move(generation), "mcp-streamable-http", "rev1"};
}

// The explicit chmod makes the mode independent of the umask and of any mode the file had before.
// That matters because the reader refuses a file on its mode alone, before its text could count.
void write_with_mode(const fs::path& p, std::string_view text, mode_t mode = 0600) {
  testkit::write_file(p, text);
  ::chmod(p.c_str(), mode);
}

}  // namespace

TEST(RuntimeIdentity, GenerationsAreFreshHex) {
  auto a = RuntimeIdentity::generate();
  auto b = RuntimeIdentity::generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->generation, b->generation);
  // regex_match has to cover the whole string, so this fixes the length at exactly 32 and rules
  // out uppercase digits.
  EXPECT_TRUE(std::regex_match(a->generation, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(a->pid, static_cast<std::uint32_t>(::getpid()));
  auto h = a->health_snapshot("rev");
  // Comparing text and not parsed values also pins the key order and the absence of whitespace.
  EXPECT_EQ(to_health_json(h), R"({"status":"ok","pid":)" + std::to_string(a->pid) + R"(,"generation":")" +
                                   a->generation + R"(","protocol":"mcp-streamable-http","catalog_revision":"rev"})");
  EXPECT_EQ(parse_health_snapshot(to_health_json(h)), h);
}

TEST(RuntimeDescriptorFile, WrittenByteForByteOwnerOnly) {
  testkit::TempDir dir;
  fs::path p = dir / "rt" / "runtime.json";
  // The "rt" directory does not exist yet, so success also shows that the writer creates the
  // parent.
  ASSERT_TRUE(atomic_write_descriptor(p, sample()).has_value());
  EXPECT_EQ(testkit::read_file(p),
            "{\n  \"endpoint\": \"http://127.0.0.1:38471/mcp\",\n  \"pid\": 4242,\n  \"generation\": \"" +
                std::string(32, 'a') +
                "\",\n  \"protocol\": \"mcp-streamable-http\",\n  \"catalog_revision\": \"rev1\"\n}\n");
  EXPECT_EQ(permission_bits(p), 0600u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(p.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary left
  auto back = read_runtime_descriptor(p);
  // Two layers: the outer one fails when the file is refused, the inner one is empty when there is
  // no usable descriptor.
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ(**back, sample());

  // A leftover temporary of the same generation blocks the write rather than being reused.
  write_with_mode(dir / "rt" / (".runtime.json." + std::string(32, 'a') + ".tmp"), "x");
  // The temporary's name is built from the file name and the generation, so sample()'s 32 'a'
  // characters collide with the file just planted.
  auto blocked = atomic_write_descriptor(p, sample());
  ASSERT_FALSE(blocked.has_value());
  // rfind with position 0 is a starts-with test; the rest of the message is left open.
  EXPECT_EQ(blocked.error().message().rfind("create runtime temp file ", 0), 0u);
}

TEST(RuntimeDescriptorFile, RefusesALinkAtThePath) {
  testkit::TempDir dir;
  fs::path target = dir / "elsewhere";
  write_with_mode(target, "keep");
  fs::path p = dir / "runtime.json";
  fs::create_symlink(target, p);
  // Both ends of the link are checked below: replacing the link would break the first check,
  // writing through it the second.
  auto r = atomic_write_descriptor(p, sample());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "runtime file " + p.string() + " must not be a symbolic link");
  EXPECT_TRUE(fs::is_symlink(p));
  EXPECT_EQ(testkit::read_file(target), "keep");
  // A link is an error for the reader too, unlike a missing file, which gives an empty result.
  EXPECT_FALSE(read_runtime_descriptor(p).has_value());
}

TEST(RuntimeDescriptorFile, ReaderCases) {
  testkit::TempDir dir;
  fs::path p = dir / "runtime.json";
  EXPECT_FALSE(read_runtime_descriptor(p).value().has_value());  // missing
  const std::string good = to_runtime_json(sample());
  struct Case {
    std::string text;
    bool readable;
  };
  // None of these texts is an error: a file with acceptable type, mode and size but unusable
  // content reads as empty. The one readable case has its keys in reverse order plus an unknown
  // "x", so order is free and extra keys are ignored. A pid given as a string, a missing pid, an
  // array and trailing text all make the descriptor unusable.
  const Case cases[] = {
      {"null", false},
      {good.substr(0, good.size() / 2), false},
      {R"({"catalog_revision":"rev1","protocol":"mcp-streamable-http","x":[1],"generation":")" + std::string(32, 'a') +
           R"(","pid":4242,"endpoint":"http://127.0.0.1:38471/mcp"})",
       true},
      {R"({"endpoint":"e","pid":"1","generation":"g","protocol":"p","catalog_revision":"c"})", false},
      {R"({"endpoint":"e","generation":"g","protocol":"p","catalog_revision":"c"})", false},
      {good + "x", false},
      {R"(["e",1,"g","p","c"])", false},
  };
  for (const Case& c : cases) {
    write_with_mode(p, c.text);
    auto r = read_runtime_descriptor(p);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->has_value(), c.readable) << c.text;
  }
  // The text is the valid one, so only the group and other read bits can cause this refusal.
  write_with_mode(p, good, 0644);
  auto shared = read_runtime_descriptor(p);
  ASSERT_FALSE(shared.has_value());
  EXPECT_EQ(shared.error().message(),
            "runtime file " + p.string() + " must not be accessible by users other than its owner");

  // The limit is inclusive. The padding brings the file to exactly 65536 bytes, which still parses
  // because trailing spaces are allowed; one more space makes 65537 and turns the result into an
  // error.
  std::string padded = good + std::string(65536 - good.size(), ' ');
  write_with_mode(p, padded);
  EXPECT_TRUE(read_runtime_descriptor(p).value().has_value());
  write_with_mode(p, padded + " ");
  EXPECT_EQ(read_runtime_descriptor(p).error().text(), "runtime file " + p.string() + " exceeds 64 KiB");

  // mkfifo fails if the name exists, so the file goes first. Mode 0600 keeps the permission rule
  // out of play, leaving the file type as the reason for refusal.
  fs::remove(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);  // a planted FIFO must not hang the reader
  EXPECT_EQ(read_runtime_descriptor(p).error().text(),
            "runtime file " + p.string() + " must be a regular non-symlink file");
}

TEST(RuntimeClaim, OneGatewayPerRuntimeFile) {
  testkit::TempDir dir;
  fs::path p = dir / "a" / "runtime.json";
  auto first = RuntimeClaim::acquire(p);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(first->lock_path(), dir / "a" / ".runtime.json.lock");
  EXPECT_EQ(permission_bits(first->lock_path()), 0600u);
  // Both claims come from the same process, so the lock has to conflict even there; a classic
  // fcntl record lock would not, as it belongs to the process.
  auto second = RuntimeClaim::acquire(p);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(),
            "another VornCLI MCP gateway startup owns runtime lock " + (dir / "a" / ".runtime.json.lock").string());
  EXPECT_TRUE(is_lock_contention(second.error().os_code()));
  { auto released = std::move(*first); }
  // The claim was moved into a scope that has ended, and this assignment destroys the moved-from
  // remainder. Acquiring again then shows that the lock went with the moved claim.
  first = std::unexpected(vorn_mcp::error::Error("dropped"));
  EXPECT_TRUE(RuntimeClaim::acquire(p).has_value());
  // A bare file name has an empty parent_path, so there is no directory to put the lock in.
  // "/a/.." does have a parent, but its last component ".." is refused as a file name.
  EXPECT_EQ(runtime_lock_path("runtime.json").error().text(), "runtime file must have a parent directory");
  EXPECT_EQ(runtime_lock_path("/a/..").error().text(), "runtime file name must be valid UTF-8");
}

TEST(RuntimeFileGuard, CleanupRemovesOnlyItsOwnGeneration) {
  testkit::TempDir dir;
  fs::path p = dir / "runtime.json";
  {
    // Publishing takes over the claim. Each block lets its guard go out of scope before the next
    // block acquires the same path, otherwise that acquire would fail.
    auto guard = publish_runtime_descriptor(p, sample("1111"), *RuntimeClaim::acquire(p));
    ASSERT_TRUE(guard.has_value());
    EXPECT_TRUE(guard->cleanup().has_value());
    EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(guard->armed());
  }
  {
    auto guard = publish_runtime_descriptor(p, sample("2222"), *RuntimeClaim::acquire(p));
    ASSERT_TRUE(guard.has_value());
    // The file now carries generation 3333 while the guard stands for 2222. Cleanup leaves the
    // file alone, yet still succeeds and disarms, so a later drop has nothing to do.
    ASSERT_TRUE(atomic_write_descriptor(p, sample("3333")).has_value());  // another gateway took over
    EXPECT_TRUE(guard->cleanup().has_value());
    EXPECT_FALSE(guard->armed());
    EXPECT_EQ(read_runtime_descriptor(p)->value().generation, "3333");
  }
  {
    // Dropping the guard cleans up and releases the claim.
    fs::remove(p);
    auto guard = publish_runtime_descriptor(p, sample("4444"), *RuntimeClaim::acquire(p));
    ASSERT_TRUE(guard.has_value());
    // The claim lives as long as the guard, so a second gateway is kept out while the descriptor
    // is published.
    EXPECT_FALSE(RuntimeClaim::acquire(p).has_value());
  }
  EXPECT_FALSE(fs::exists(p));
  EXPECT_TRUE(RuntimeClaim::acquire(p).has_value());
}

TEST(GatewayDirectories, ModesLinksAndTheDefaultDirectory) {
  testkit::TempDir dir;
  // A link standing for a storage directory is refused.
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  // The link leads to an ordinary directory, so being a link is the only ground for refusal.
  auto linked = prepare_gateway_directories(dir / "linked/runtime.json", dir / "t/credential.token",
                                            dir / "t/credentials.json", false);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().text(),
            "gateway storage directory " + (dir / "linked").string() + " must not be a symbolic link");

  // An existing group-readable directory keeps its mode unless private is asked for; new ones
  // are always owner-only.
  fs::path shared = dir / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 0750);
  ASSERT_TRUE(prepare_gateway_directories(shared / "runtime.json", dir / "new/credential.token",
                                          shared / "credentials.json", false)
                  .has_value());
  EXPECT_EQ(permission_bits(shared), 0750u);
  EXPECT_EQ(permission_bits(dir / "new"), 0700u);
  // Same paths, but the last argument now asks for private directories, which tightens the
  // existing 0750 to 0700.
  ASSERT_TRUE(prepare_gateway_directories(shared / "runtime.json", dir / "new/credential.token",
                                          shared / "credentials.json", true)
                  .has_value());
  EXPECT_EQ(permission_bits(shared), 0700u);

  // The default directory always becomes owner-only, and one planted by another user is refused.
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the pointer from getenv may stop being valid once setenv replaces the variable.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  fs::path def = dir / "vorncli-mcp";
  fs::create_directory(def);
  ::chmod(def.c_str(), 0777);
  // The private flag is false, yet 0777 becomes 0700: the vorncli-mcp directory under
  // XDG_RUNTIME_DIR is held to the stricter rule regardless.
  auto r = prepare_gateway_directories(def / "runtime.json", def / "credential.token", def / "credentials.json", false);
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(permission_bits(def), 0700u);
  // Giving a directory to another user needs root, so other runs skip this part.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(def.c_str(), 12345, 12345), 0);
    auto foreign =
        prepare_gateway_directories(def / "runtime.json", def / "credential.token", def / "credentials.json", false);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().text(),
              "gateway storage directory " + def.string() + " must be owned by the current user");
  }
  // An unset variable and an empty one are different states, hence the unsetenv branch.
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_EQ(prepare_gateway_directories("runtime.json", "/a/b", "/a/c", false).error().text(),
            "gateway storage file must have a parent directory");
}
