/*
 * Checks, against real files in a temporary directory, how the relay opens, reads and judges its
 * two inputs: the JSON runtime descriptor and the credential token. Regular files are written
 * through one helper that fixes their permission bits, and the returned expected value is then
 * examined. Failures are compared either through message(), which holds only the outermost line
 * and leaves out the cause, or through text(), which holds the whole chain. The rules on
 * descriptor values need no file and are tested on plain structs.
 */
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <quillmarch_mcp_stdio/files.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace q = quillmarch_mcp_stdio;

// Parentheses matter: this is 64 copies of 'a', the exact length the credential reader accepts,
// whereas braces would make a two-character string.
const std::string kFileToken(64, 'a');
constexpr const char* kDescriptor =
    R"({"endpoint":"http://127.0.0.1:38471/mcp","pid":42,"generation":"g1","protocol":"mcp-streamable-http","catalog_revision":"r1"})";

// The explicit chmod makes the mode exact, since the mode of a newly created file also depends on
// the process umask. The default 0600 passes the owner-only check; a test that wants a refusal for
// permissions passes 0640.
std::string write_private(const testkit::TempDir& dir, std::string_view name, std::string_view text,
                          mode_t mode = 0600) {
  const auto p = dir / name;
  testkit::write_file(p, text);
  ::chmod(p.c_str(), mode);
  return p.string();
}

TEST(RelayFiles, OpeningChecks) {
  testkit::TempDir dir;
  const std::string good = write_private(dir, "runtime.json", kDescriptor);
  const std::string open = write_private(dir, "open.json", kDescriptor, 0640);
  // The link points at the acceptable file, so its refusal can only be due to the link itself and
  // not to its target.
  const std::string link = (dir / "link.json").string();
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test;
  // the file type has to be refused without one.
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (dir / "missing.json").string();

  EXPECT_TRUE(q::open_private_regular_file(good, "runtime descriptor").has_value());
  struct Case {
    std::string path;
    std::string message;
  };
  // Each message carries the label given by the caller and the path. For the missing file only the
  // outer "inspect" line is compared, because message() leaves the system's own cause out.
  const Case cases[] = {
      {missing, "inspect runtime descriptor " + missing},
      {link, "runtime descriptor " + link + " must be a regular non-symlink file"},
      {fifo, "runtime descriptor " + fifo + " must be a regular non-symlink file"},
      {dir.path().string(), "runtime descriptor " + dir.path().string() + " must be a regular non-symlink file"},
      {open, "runtime descriptor " + open + " must not be accessible by users other than its owner"},
  };
  for (const Case& c : cases) {
    auto r = q::open_private_regular_file(c.path, "runtime descriptor");
    // The fatal assertion has to come before error(), which may only be called on a result that
    // holds no value.
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A group-readable credential is refused even with a valid token in it.
  const std::string shared = write_private(dir, "token", kFileToken, 0640);
  auto t = q::read_credential_file(shared);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "credential file " + shared + " must not be accessible by users other than its owner");
}

TEST(RelayFiles, DescriptorReading) {
  testkit::TempDir dir;
  auto d = q::read_runtime_descriptor(write_private(dir, "a.json", kDescriptor));
  ASSERT_TRUE(d.has_value()) << d.error().text();
  EXPECT_EQ(d->endpoint, "http://127.0.0.1:38471/mcp");
  EXPECT_EQ(d->pid, 42u);
  EXPECT_EQ(d->catalog_revision, "r1");
  auto reordered = q::read_runtime_descriptor(write_private(
      dir, "b.json",
      R"({"catalog_revision":"r1","protocol":"mcp-streamable-http","generation":"g1","pid":42,"endpoint":"http://127.0.0.1:38471/mcp"})"));
  ASSERT_TRUE(reordered.has_value());
  EXPECT_EQ(*reordered, *d);

  std::string extra(kDescriptor);
  // Index 1 is just behind the opening brace, so the text becomes {"version":1,"endpoint":... and
  // stays well-formed JSON; only the unknown field can cause the refusal.
  extra.insert(1, R"("version":1,)");
  const std::string extra_path = write_private(dir, "c.json", extra);
  auto e = q::read_runtime_descriptor(extra_path);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "parse runtime descriptor " + extra_path);
  EXPECT_NE(e.error().text().find("unknown field `version`"), std::string::npos) << e.error().text();
  auto missing_key = q::read_runtime_descriptor(write_private(dir, "d.json", R"({"endpoint":"x"})"));
  ASSERT_FALSE(missing_key.has_value());

  // Exactly 64 KiB is read (and then judged as JSON); one byte more is refused unread.
  std::string padded(kDescriptor);
  // Trailing spaces are legal JSON whitespace, so the padded text still parses and the size alone
  // decides between this case and the next.
  padded.append(q::kMaxDescriptorBytes - padded.size(), ' ');
  auto at_cap = q::read_runtime_descriptor(write_private(dir, "e.json", padded));
  EXPECT_TRUE(at_cap.has_value());
  padded += ' ';
  const std::string over = write_private(dir, "f.json", padded);
  auto over_cap = q::read_runtime_descriptor(over);
  ASSERT_FALSE(over_cap.has_value());
  EXPECT_EQ(over_cap.error().text(), "runtime descriptor " + over + " exceeds 64 KiB");
}

TEST(RelayFiles, DescriptorValidation) {
  const q::RelayRuntimeDescriptor base{"http://127.0.0.1:38471/mcp", 42, "g1", "mcp-streamable-http", "r1"};
  struct Case {
    std::string endpoint;
    std::uint32_t pid;
    std::string generation, protocol, revision;
    const char* error;  // full chain; nullptr: valid
  };
  const char* kUrl = "runtime endpoint must be an IPv4 loopback http://127.0.0.1:<port>/mcp URL";
  const Case cases[] = {
      {base.endpoint, 42, "g1", "mcp-streamable-http", "r1", nullptr},
      {"http://127.0.0.1:+80/mcp", 42, "g1", "mcp-streamable-http", "r1", nullptr},
      {"http://localhost:38471/mcp", 42, "g1", "mcp-streamable-http", "r1", kUrl},
      {"https://127.0.0.1:38471/mcp", 42, "g1", "mcp-streamable-http", "r1", kUrl},
      {"http://[::1]:38471/mcp", 42, "g1", "mcp-streamable-http", "r1", kUrl},
      {"http://127.0.0.1:38471/mcp/", 42, "g1", "mcp-streamable-http", "r1", kUrl},
      {"http://127.0.0.1:38471/x/mcp", 42, "g1", "mcp-streamable-http", "r1",
       "runtime endpoint has an invalid TCP port: invalid digit found in string"},
      {"http://127.0.0.1:/mcp", 42, "g1", "mcp-streamable-http", "r1",
       "runtime endpoint has an invalid TCP port: cannot parse integer from empty string"},
      {"http://127.0.0.1:65536/mcp", 42, "g1", "mcp-streamable-http", "r1",
       "runtime endpoint has an invalid TCP port: number too large to fit in target type"},
      {"http://127.0.0.1:0/mcp", 0, "g1", "mcp-streamable-http", "r1", "runtime endpoint must use a non-zero TCP port"},
      {base.endpoint, 0, "", "x", "", "runtime descriptor PID must be non-zero"},
      {base.endpoint, 42, "", "x", "", "runtime descriptor generation must not be empty"},
      {base.endpoint, 42, "g1", "mcp-\"sse\"", "", "unsupported runtime protocol \"mcp-\\\"sse\\\"\""},
      {base.endpoint, 42, "g1", "mcp-streamable-http", "", "runtime descriptor catalog revision must not be empty"},
  };
  for (const Case& c : cases) {
    auto r = q::validate_descriptor({c.endpoint, c.pid, c.generation, c.protocol, c.revision});
    if (!c.error) {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // touched on a valid result.
      EXPECT_TRUE(r.has_value()) << c.endpoint << ": " << r.error().text();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.endpoint;
    EXPECT_EQ(r.error().text(), c.error) << c.endpoint;
  }
}

TEST(RelayFiles, CredentialReading) {
  testkit::TempDir dir;
  // 32 letters and 32 digits make 64 characters, all hexadecimal, with upper case to show that it
  // is not folded.
  const std::string mixed = std::string(32, 'A') + std::string(32, '0');
  struct Case {
    std::string text;
    const char* token;  // nullptr: refused with the 64-hex message
  };
  // Surrounding whitespace is dropped before the length is judged, as the second row shows with a
  // tab, a space and CRLF. The rows "0x" plus 62 and 63 plus "g" both have 64 characters, so they
  // fail on the character and not on the count.
  const Case cases[] = {
      {kFileToken + "\n", "lower"},
      {std::string("\t ").append(mixed).append("\r\n"), "mixed"},
      {std::string(63, 'a'), nullptr},
      {std::string(65, 'a'), nullptr},
      {"0x" + std::string(62, 'a'), nullptr},
      {std::string(63, 'a').append("g"), nullptr},
      {"", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each case a file of its own, t0 to t6.
    auto t = q::read_credential_file(write_private(dir, "t" + std::to_string(n++), c.text));
    if (!c.token) {
      ASSERT_FALSE(t.has_value()) << c.text;
      EXPECT_EQ(t.error().text(), "credential file must contain exactly 64 hexadecimal characters");
      continue;
    }
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().text();
    EXPECT_EQ(t->view(), std::string(c.token) == "lower" ? kFileToken : mixed);  // case kept
  }
  // 4097 bytes is one more than 4 KiB, so the size message comes instead of the one about 64
  // characters.
  const std::string big = write_private(dir, "big", std::string(4097, 'a'));
  EXPECT_EQ(q::read_credential_file(big).error().text(), "credential file " + big + " exceeds 4 KiB");
  // The byte 0xff never occurs in valid UTF-8. Such a file is reported as a failed read, not as a
  // token of the wrong form.
  const std::string bad = write_private(dir, "bad", "\xff" + kFileToken);
  auto r = q::read_credential_file(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "read credential file " + bad);
  // No message shows the token, whatever failed.
  const std::string wrong = write_private(dir, "wrong", kFileToken + "ff");
  EXPECT_EQ(q::read_credential_file(wrong).error().text().find(kFileToken), std::string::npos);
}

}  // namespace
