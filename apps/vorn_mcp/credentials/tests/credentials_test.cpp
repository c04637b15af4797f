/*
 * Exercises the credential store, its cached reader and the trade authority against real files in
 * a temporary directory. Fixture ties the parts together: it owns the directory, a store opened on
 * a manifest inside it, and a clock that moves only when a test assigns to it. Tests issue
 * credentials through the store, then alter files, modes, locks or the clock from outside and
 * check what the next call reports. The store lock is shared state throughout: a cache read result
 * or a trade lease holds it until destroyed, so scopes and braces decide whether a later write can
 * go ahead.
 */
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <testkit/temp_dir.hpp>
#include <vorn_mcp/credential_authority.hpp>
#include <vorn_mcp/credentials.hpp>

namespace {

namespace fs = std::filesystem;
using namespace vorn_mcp::credentials;
using vorn_mcp::access::Toolset;

// Uses lstat, so a symbolic link would report its own mode and not that of its target. The mask
// keeps the permission bits together with setuid, setgid and sticky, and drops the file type.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Sets the mode after writing, because the store refuses a manifest or token file that other users
// can access. With 0600 in place, a refusal in a test comes from the text and not from the mode.
void cred_write_private(const fs::path& p, std::string_view text) {
  testkit::write_file(p, text);
  ::chmod(p.c_str(), 0600);
}

// Builds one manifest record as raw JSON, without escaping its arguments. The text in extra goes
// in just before the closing brace, so it has to start with a comma, as in `,"x":1`. Scopes must
// already be a JSON array.
std::string record_json(std::string_view id, std::string_view label, std::string_view extra = "",
                        std::string_view scopes = R"(["market:read"])", std::string_view digest = "") {
  // The default digest is the same 64 letters for each record, so two records built with defaults
  // collide on it. The "same digest" case relies on that, while the "same label" case passes its
  // own digest to avoid it.
  std::string d(digest.empty() ? std::string(64, 'a') : std::string(digest));
  return std::string(R"({"credential_id":")") + std::string(id) + R"(","principal_id":"p_)" + std::string(id) +
         R"(","label":")" + std::string(label) + R"(","toolset":"market-read","scopes":)" + std::string(scopes) +
         R"(,"token_sha256":")" + d +
         R"(","credential_epoch":1,"scope_revision":1,"created_at_ms":1,"updated_at_ms":1)" + std::string(extra) + "}";
}

// Members are initialised in the order they are declared, and open() reads both manifest and now,
// so store has to stay last. The clock given to the store captures this, so a Fixture must stay at
// one address while its store is in use.
struct Fixture {
  testkit::TempDir dir{"qm-cred"};
  // The "store" directory is not made here. Opening the store has to create it along with the
  // manifest.
  fs::path manifest = dir / "store" / "credentials.json";
  // Read once, then frozen. Expiry tests can therefore land on an exact millisecond, but file
  // times still come from the system clock, which matters for the cache.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  CredentialStore store = open();

  // Can be called again during a test to open a second store on the same manifest with the same
  // clock.
  CredentialStore open() {
    auto s = CredentialStore::open_or_create_with_parent_policy(manifest, false, [this] { return now; });
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(s.has_value()) << s.error().text();
    return std::move(*s);
  }
  std::uint64_t now_ms() const { return to_ms(now); }
  IssuedCredential issue(std::string label, Toolset toolset = Toolset::SmartMoneyPrivate,
                         std::vector<std::string> scopes = {"trade:propose"}) {
    auto c = store.create(NewCredential{std::move(label), toolset, std::move(scopes), std::nullopt});
    EXPECT_TRUE(c.has_value()) << c.error().text();
    return std::move(*c);
  }
  // Edits the stored manifest as another process would.
  template <class F>
  void edit(F f) {
    // The exclusive lock is held until edit returns, covering load, change and write as one step.
    // The callback must not call store methods that take the lock themselves, since they would
    // wait for this one and time out.
    auto lock = store.open_lock(true);
    // A failed ASSERT leaves edit only, not the calling test, which then carries on with the
    // manifest unedited.
    ASSERT_TRUE(lock.has_value());
    auto m = store.load_manifest();
    ASSERT_TRUE(m.has_value()) << m.error().text();
    f(*m);
    ASSERT_TRUE(store.write_manifest(*m).has_value());
  }
};

// Makes every write past `bytes` fail (EFBIG) for one scope, so a write after a small one fails.
class FileSizeLimit {
 public:
  // The limit applies to the whole process, so keep the scope short. The destructor also runs when
  // a failed ASSERT returns early, which keeps the limit from reaching later tests.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // By default SIGXFSZ ends the process. Ignoring it turns an oversized write into an ordinary
    // error that the store can handle.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft limit again without privileges.
    rlimit lim{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_{};
};

}  // namespace

TEST(CredentialStore, OpeningWritesAnEmptyManifestAndPrivateTokenDirectory) {
  Fixture f;
  EXPECT_EQ(testkit::read_file(f.manifest), "{\n  \"version\": 1,\n  \"credentials\": []\n}\n");
  EXPECT_EQ(mode_of(f.manifest), 0600u);
  EXPECT_EQ(mode_of(f.dir / "store" / "credentials"), 0700u);
  EXPECT_EQ(mode_of(f.dir / "store" / ".credentials.json.lock"), 0600u);
  EXPECT_EQ(f.store.lock_path(), f.dir / "store" / ".credentials.json.lock");
  // A lock file found with a wider mode is restricted again when next opened; a private one is
  // left as it is (its inode is not touched on every request).
  struct stat before {};
  // A chmod updates a file's change time even when the mode stays the same. Equal change times
  // before and after therefore prove that the second open made no such call, which comparing modes
  // could not show.
  ASSERT_EQ(::stat(f.store.lock_path().c_str(), &before), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the file clock's granularity
  ASSERT_TRUE(f.store.open_lock(false).has_value());
  struct stat after {};
  ASSERT_EQ(::stat(f.store.lock_path().c_str(), &after), 0);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  ::chmod(f.store.lock_path().c_str(), 0644);
  ASSERT_TRUE(f.store.open_lock(false).has_value());
  EXPECT_EQ(mode_of(f.store.lock_path()), 0600u);
  // Reopening validates and keeps the content.
  EXPECT_TRUE(f.open().list().has_value());
  // Private parent on request.
  fs::path other = f.dir / "priv" / "c.json";
  fs::create_directories(other.parent_path());
  ::chmod(other.parent_path().c_str(), 0755);
  // The parent already exists with mode 0755, so this covers tightening an existing directory and
  // not just creating one with the right mode.
  ASSERT_TRUE(CredentialStore::open_or_create_with_parent_policy(other, true).has_value());
  EXPECT_EQ(mode_of(other.parent_path()), 0700u);
}

// Compares whole text, so key order, two-space indentation and the final newline are part of what
// is checked. Absent times must appear as null and must not be left out.
TEST(CredentialStore, ManifestBytesFollowTheRecordTable) {
  CredentialManifest m;
  StoredCredential a;
  a.credential_id = "c1";
  a.principal_id = "p_c1";
  a.label = "la\"bel";
  a.toolset = "market-read";
  a.scopes = {"market:read", "trade:propose"};
  a.token_sha256 = std::string(64, 'a');
  a.credential_epoch = 2;
  a.scope_revision = 3;
  a.created_at_ms = 4;
  a.updated_at_ms = 5;
  a.revoked_at_ms = 6;
  // Copying a keeps its principal, label and digest, which a loaded manifest could not repeat.
  // Serialising does no such validation, so the pair can still be written here.
  StoredCredential b = a;
  b.credential_id = "c2";
  // An empty list has to stay on one line as [], unlike the filled list of the first record.
  b.scopes.clear();
  b.expires_at_ms = 7;
  b.revoked_at_ms.reset();
  m.credentials = {a, b};
  EXPECT_EQ(serialize_manifest(m), R"({
  "version": 1,
  "credentials": [
    {
      "credential_id": "c1",
      "principal_id": "p_c1",
      "label": "la\"bel",
      "toolset": "market-read",
      "scopes": [
        "market:read",
        "trade:propose"
      ],
      "token_sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "credential_epoch": 2,
      "scope_revision": 3,
      "created_at_ms": 4,
      "updated_at_ms": 5,
      "expires_at_ms": null,
      "revoked_at_ms": 6
    },
    {
      "credential_id": "c2",
      "principal_id": "p_c1",
      "label": "la\"bel",
      "toolset": "market-read",
      "scopes": [],
      "token_sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "credential_epoch": 2,
      "scope_revision": 3,
      "created_at_ms": 4,
      "updated_at_ms": 5,
      "expires_at_ms": 7,
      "revoked_at_ms": null
    }
  ]
}
)");
}

TEST(CredentialStore, CreateIssuesATokenFileMatchingTheStoredDigest) {
  Fixture f;
  auto b = f.issue("beta");
  // Issued second but with the earlier label, and ids are random, so neither issue order nor label
  // order can be relied on for the order of the stored records.
  auto a = f.issue("alpha", Toolset::Research, {});
  const fs::path token_file = f.store.token_dir() / (b.summary.credential_id + ".token");
  EXPECT_EQ(b.summary.token_file, token_file);
  std::string token = testkit::read_file(token_file);
  // regex_match has to cover the whole text, so this also proves that the file has no line end
  // after the 64 digits.
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(token, b.token.view());
  EXPECT_EQ(mode_of(token_file), 0600u);
  EXPECT_TRUE(std::regex_match(b.summary.credential_id, std::regex("cred_[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(b.summary.principal_id, std::regex("host_[0-9a-f]{32}")));
  EXPECT_EQ(b.summary.credential_epoch, 1u);
  EXPECT_EQ(b.summary.scope_revision, 1u);
  EXPECT_EQ(b.summary.created_at_ms, f.now_ms());

  // Held to the end of the test. load_manifest is called directly here, so the caller takes the
  // lock, as edit does.
  auto lock = f.store.open_lock(false);
  auto m = f.store.load_manifest();
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->credentials.size(), 2u);
  EXPECT_LT(m->credentials[0].credential_id, m->credentials[1].credential_id);  // sorted by id
  for (const StoredCredential& r : m->credentials) {
    if (r.credential_id == b.summary.credential_id) {
      // The digest is taken over the 64 hexadecimal characters as text, not over the bytes they
      // encode.
      EXPECT_EQ(r.token_sha256, token_digest_hex(token));
      // Defaults of the toolset merged with the requested scope, ascending.
      EXPECT_TRUE(std::is_sorted(r.scopes.begin(), r.scopes.end()));
      EXPECT_NE(std::find(r.scopes.begin(), r.scopes.end(), "trade:propose"), r.scopes.end());
    }
  }
  std::string text = testkit::read_file(f.manifest);
  EXPECT_NE(text.find("\"expires_at_ms\": null"), std::string::npos);
  EXPECT_EQ(text.find(std::string(b.token.view())), std::string::npos);  // never the token itself
  (void)a;
}

TEST(CredentialStore, CreateRefusals) {
  Fixture f;
  f.issue("taken");
  struct Case {
    NewCredential request;
    const char* message;
  };
  std::uint64_t now = f.now_ms();
  // Three spaces get the length message and not the one about surrounding whitespace, so blankness
  // is reported first. An expiry equal to the current millisecond is already refused, since it has
  // to be strictly later.
  const Case cases[] = {
      {{" lead", Toolset::Research, {}, std::nullopt}, "credential label must not have leading or trailing whitespace"},
      {{std::string(81, 'x'), Toolset::Research, {}, std::nullopt},
       "credential label must be 1..=80 non-control characters"},
      {{"a\tb", Toolset::Research, {}, std::nullopt}, "credential label must be 1..=80 non-control characters"},
      {{"   ", Toolset::Research, {}, std::nullopt}, "credential label must be 1..=80 non-control characters"},
      {{"exp", Toolset::Research, {}, now}, "credential expiry must be in the future"},
      {{"scope", Toolset::Research, {"Trade:propose"}, std::nullopt},
       "scope \"Trade:propose\" must be a lowercase namespace:name value of at most 96 bytes"},
      {{"taken", Toolset::Research, {}, std::nullopt}, "credential label \"taken\" already exists"},
  };
  for (const Case& c : cases) {
    auto r = f.store.create(c.request);
    ASSERT_FALSE(r.has_value()) << c.request.label;
    EXPECT_EQ(r.error().text(), c.message) << c.request.label;
  }
  // The nearest accepted values: 80 characters where 81 was refused, and an expiry one millisecond
  // ahead where the current one was refused.
  EXPECT_TRUE(f.store.create({std::string(80, 'x'), Toolset::Research, {}, now + 1}).has_value());
  // The two are "taken" and the 80-character label, so the refused requests stored nothing.
  EXPECT_EQ(f.store.list()->size(), 2u);
}

TEST(CredentialStore, ManifestValidation) {
  Fixture f;
  const std::string ok = record_json("c1", "one");
  struct Case {
    std::string name;
    std::string text;
    std::string message;  // empty: loads
  };
  // Records differ from the valid one in a single respect where possible, so that the expected
  // message is the first one met. The long scope is "a:" plus 95 letters, 97 bytes, one over the
  // limit. The positional case shows that an array in field order, version then credentials, loads
  // like an object.
  const std::vector<Case> cases = {
      {"version 2", R"({"version":2,"credentials":[]})", "unsupported credential store version 2; expected 1"},
      {"plain", R"({"version":1,"credentials":[)" + ok + "]}", ""},
      {"positional", R"([1,[]])", ""},
      {"expiry null", R"({"version":1,"credentials":[)" + record_json("c1", "one", R"(,"expires_at_ms":null)") + "]}",
       ""},
      {"unknown key", R"({"version":1,"credentials":[)" + record_json("c1", "one", R"(,"x":1)") + "]}",
       "unknown field `x`"},
      {"revision 0",
       R"({"version":1,"credentials":[)" +
           std::regex_replace(ok, std::regex(R"("scope_revision":1)"), R"("scope_revision":0)") + "]}",
       "credential epoch and scope revision must be positive"},
      {"missing revision",
       R"({"version":1,"credentials":[)" + std::regex_replace(ok, std::regex(R"("scope_revision":1,)"), "") + "]}",
       "missing field `scope_revision`"},
      {"upper scope", R"({"version":1,"credentials":[)" + record_json("c1", "one", "", R"(["Market:read"])") + "]}",
       "scope \"Market:read\" must be a lowercase namespace:name value of at most 96 bytes"},
      {"no colon", R"({"version":1,"credentials":[)" + record_json("c1", "one", "", R"(["market"])") + "]}",
       "scope \"market\" must be a lowercase namespace:name value of at most 96 bytes"},
      {"97 bytes",
       R"({"version":1,"credentials":[)" + record_json("c1", "one", "", "[\"a:" + std::string(95, 'b') + "\"]") + "]}",
       "must be a lowercase namespace:name value of at most 96 bytes"},
      {"same label",
       R"({"version":1,"credentials":[)" + ok + "," + record_json("c2", "one", "", R"(["a:b"])", std::string(64, 'b')) +
           "]}",
       "duplicate credential label \"one\""},
      {"same digest", R"({"version":1,"credentials":[)" + ok + "," + record_json("c2", "two") + "]}",
       "credential store contains duplicate token digests"},
      {"short digest", R"({"version":1,"credentials":[)" + record_json("c1", "one", "", R"(["a:b"])", "abc") + "]}",
       "credential token digest must contain exactly 64 hexadecimal characters"},
      {"repeated key", R"({"version":1,"version":1,"credentials":[]})", "duplicate field `version`"},
  };
  for (const Case& c : cases) {
    // The store stays open while the file changes beneath it. list() has to read the file again
    // for each case, or the first text would decide them all.
    cred_write_private(f.manifest, c.text);
    auto r = f.store.list();
    if (c.message.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      // Looks for the message inside the error text, because loading may wrap it in further
      // context.
      EXPECT_NE(r.error().text().find(c.message), std::string::npos) << c.name << ": " << r.error().text();
    }
  }
}

TEST(CredentialStore, RotateReplacesTokenAndEpoch) {
  Fixture f;
  auto c = f.issue("agent");
  const std::string id = c.summary.credential_id;
  // Moves the clock so that the update time differs from the creation time. Without this step the
  // two checks below could not tell a kept time from a renewed one.
  f.now += std::chrono::seconds(3);
  auto r = f.store.rotate(id);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_NE(r->token.view(), c.token.view());
  EXPECT_EQ(r->summary.credential_epoch, 2u);
  EXPECT_EQ(r->summary.scope_revision, 1u);
  EXPECT_EQ(r->summary.updated_at_ms, f.now_ms());
  EXPECT_EQ(r->summary.created_at_ms, c.summary.created_at_ms);
  // The file has to hold the new token, since the stored digest now belongs to that one.
  EXPECT_EQ(testkit::read_file(r->summary.token_file), r->token.view());
  EXPECT_EQ(mode_of(r->summary.token_file), 0600u);
  for (const auto& e : fs::directory_iterator(f.store.token_dir())) {
    EXPECT_EQ(e.path().extension(), ".token") << e.path();  // no temporary left
  }
  // A missing token file is no obstacle; a malformed one is.
  fs::remove(r->summary.token_file);
  EXPECT_TRUE(f.store.rotate(id).has_value());
  cred_write_private(r->summary.token_file, "abc\n");
  auto bad = f.store.rotate(id);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "credential token file must contain exactly 64 hexadecimal characters");
  // Only the form of the old file is checked. These 64 letters are not the token that was issued,
  // yet rotation goes ahead and replaces them.
  cred_write_private(r->summary.token_file, std::string(64, 'A') + "\n");  // upper case and a line end pass
  EXPECT_TRUE(f.store.rotate(id).has_value());
}

TEST(CredentialStore, RotateRefusalsChangeNothing) {
  Fixture f;
  auto revoked = f.issue("revoked");
  // Expires 1000 ms after the frozen clock, so adding one second later lands exactly on the
  // expiry. Rotation must already be refused there, not only one millisecond later.
  auto expiring = f.store.create({"expiring", Toolset::Research, {}, f.now_ms() + 1000});
  ASSERT_TRUE(expiring.has_value());
  f.edit([&](CredentialManifest& m) {
    for (auto& r : m.credentials) {
      if (r.credential_id == revoked.summary.credential_id) r.revoked_at_ms = 5;
    }
  });
  f.now += std::chrono::seconds(1);  // the expiry is reached
  // Taken after the edit, so it includes the revocation and any later difference would come from a
  // refused rotation.
  const std::string before = testkit::read_file(f.manifest);
  const std::pair<std::string, std::string> cases[] = {
      {"cred_missing", "credential \"cred_missing\" does not exist"},
      {revoked.summary.credential_id,
       "credential \"" + revoked.summary.credential_id + "\" is revoked and cannot be rotated"},
      {expiring->summary.credential_id,
       "credential \"" + expiring->summary.credential_id + "\" is expired and cannot be rotated"},
      {"bad/id", "credential id must use 1..=80 ASCII letters, digits, '_' or '-'"},
  };
  for (const auto& [id, message] : cases) {
    auto r = f.store.rotate(id);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error().text(), message);
  }
  // Compares bytes, so even a rewrite that changed only an update time would show.
  EXPECT_EQ(testkit::read_file(f.manifest), before);
  EXPECT_EQ(testkit::read_file(revoked.summary.token_file), revoked.token.view());
}

TEST(CredentialStore, FailedManifestWritesLeaveTokensMatchingTheStore) {
  Fixture f;
  auto c = f.issue("agent");
  const std::string before = testkit::read_file(f.manifest);
  {
    // The limit counts bytes per file, so the small token file can be written in full before the
    // larger manifest fails. That reaches the point where a token file already exists or has been
    // replaced and has to be undone.
    FileSizeLimit limit(100);  // a token (64 bytes) fits, the manifest does not
    auto created = f.store.create({"second", Toolset::Research, {}, std::nullopt});
    ASSERT_FALSE(created.has_value());
    // Here the token file belongs to an existing credential, so undoing means putting the old
    // contents back. Deleting it, as for a failed create, would leave the credential without its
    // token.
    auto rotated = f.store.rotate(c.summary.credential_id);
    ASSERT_FALSE(rotated.has_value());
  }
  EXPECT_EQ(testkit::read_file(f.manifest), before);
  // The previous token is back, so the file still matches the stored digest.
  EXPECT_EQ(testkit::read_file(c.summary.token_file), c.token.view());
  std::size_t tokens = 0;
  for (const auto& e : fs::directory_iterator(f.store.token_dir())) {
    EXPECT_EQ(e.path().extension(), ".token") << e.path();
    ++tokens;
  }
  EXPECT_EQ(tokens, 1u);  // the new credential's token file was removed again
  for (const auto& e : fs::directory_iterator(f.manifest.parent_path())) {
    // Temporary files beside the manifest must be cleaned up after a failed write too, not only
    // those in the token directory.
    EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
  }
}

TEST(CredentialStore, RefusesSharedModesAndLinks) {
  Fixture f;
  auto c = f.issue("agent");
  ::chmod(f.manifest.c_str(), 0644);
  auto r = f.store.list();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "credential store " + f.manifest.string() + " must not be accessible by users other than its owner");
  ::chmod(f.manifest.c_str(), 0600);

  ::chmod(c.summary.token_file.c_str(), 0644);
  // The manifest is private again by now, so the refusal can only come from the token file.
  // Rotation looks at the old token file before replacing it.
  auto rot = f.store.rotate(c.summary.credential_id);
  ASSERT_FALSE(rot.has_value());
  EXPECT_EQ(rot.error().message(), "credential token " + c.summary.token_file.string() +
                                       " must not be accessible by users other than its owner");
  ::chmod(c.summary.token_file.c_str(), 0600);

  // A link to a perfectly valid manifest is still refused.
  fs::path real = f.dir / "real.json";
  // copy_file carries the 0600 mode over, so the link leads to a file the store would accept at
  // the real path. The link itself is then the only ground for refusal.
  fs::copy_file(f.manifest, real);
  fs::remove(f.manifest);
  fs::create_symlink(real, f.manifest);
  auto linked = f.store.list();
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().text(), "credential store " + f.manifest.string() + " must not be a symbolic link");
  EXPECT_FALSE(f.store.create({"x", Toolset::Research, {}, std::nullopt}).has_value());
  // Replacing the manifest by rename would have turned the link into a regular file. Finding it
  // still there shows that create stopped before writing.
  EXPECT_TRUE(fs::is_symlink(f.manifest));
}

TEST(CredentialStore, ClockBeforeTheEpochExpiresEverything) {
  Fixture f;
  auto c = f.store.create({"exp", Toolset::Research, {}, f.now_ms() + 60'000});
  ASSERT_TRUE(c.has_value());
  // As a plain signed comparison, five seconds before 1970 is earlier than the expiry and the
  // credential would look live. The store has to treat such a clock as past the expiry, so a
  // broken clock cannot extend a credential.
  f.now = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  auto r = f.store.rotate(c->summary.credential_id);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("is expired"), std::string::npos);
  // Even an expiry of 1 ms, which lies after the clock's negative time, is not accepted as being
  // in the future.
  EXPECT_FALSE(f.store.create({"later", Toolset::Research, {}, 1}).has_value());
}

TEST(CredentialStore, LockTimesOutAcrossProcesses) {
  Fixture f;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // A separate process holds the lock, so this covers exclusion between programs and not just
  // between objects in one process.
  pid_t child = ::fork();
  if (child == 0) {
    auto held = f.store.open_lock(true);
    // Tells the parent whether the lock was obtained, so a child that failed to lock is not
    // mistaken for one that holds it.
    char byte = held ? '1' : '0';
    (void)::write(ready[1], &byte, 1);
    ::usleep(800'000);
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child reports, so list() cannot start before the lock is held. The child then
  // keeps it for 800 ms, well beyond the 500 ms limit. It leaves through _exit, which skips
  // destructors and so does not delete the parent's temporary directory.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  auto started = std::chrono::steady_clock::now();
  auto r = f.store.list();
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "timed out after 500 ms locking credential store " + f.manifest.string());
  // Allows 10 ms of slack below the 500 ms limit, while still failing if list() gives up at once.
  EXPECT_GE(waited, std::chrono::milliseconds(490));
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(f.store.list().has_value());
  ::close(ready[0]);
  ::close(ready[1]);
}

// What a reader of every request sees through the cache: the kept manifest only while the file
// at the path is the one it came from, unchanged and settled; any change on the very next read.
TEST(ManifestCache, ReusesOnlyAnUnchangedSettledFile) {
  Fixture f;
  f.issue("agent");
  ManifestCache cache(f.store);
  struct Seen {
    bool ok = false;
    bool reused = false;
    CredentialManifest manifest;
    std::string error;
  };
  // A read has three outcomes: an error, an empty result when the lock is busy, or a manifest.
  // Busy shows up as ok false with an empty error. The manifest is copied out because the result
  // holds the store lock, which has to be released on return before f.issue can write.
  auto read = [&] {
    Seen seen;
    auto r = cache.try_read();
    if (!r) {
      seen.error = r.error().text();
    } else if (*r) {
      seen = {true, (*r)->reused(), (*r)->manifest(), ""};
    }
    return seen;
  };
  // Written after the store's clock reads: too recent to trust its times.
  EXPECT_FALSE(read().reused);
  EXPECT_FALSE(read().reused);

  // File times come from the system, not from f.now, so the clock is set two seconds ahead of real
  // time to make the file look old enough.
  f.now = std::chrono::system_clock::now() + std::chrono::seconds(2);
  EXPECT_FALSE(read().reused);  // loaded once more, now settled
  auto kept = read();
  ASSERT_TRUE(kept.ok);
  EXPECT_TRUE(kept.reused);
  ASSERT_EQ(kept.manifest.credentials.size(), 1u);

  // Rewritten in place with the same size: a revocation another program made by hand.
  std::string text = testkit::read_file(f.manifest);
  // The words null and 1234 are both four characters, so the file size cannot reveal the change
  // and the cache has to notice it another way.
  const std::string absent = "\"revoked_at_ms\": null", present = "\"revoked_at_ms\": 1234";
  ASSERT_NE(text.find(absent), std::string::npos);
  text.replace(text.find(absent), absent.size(), present);
  testkit::write_file(f.manifest, text);
  auto edited = read();
  ASSERT_TRUE(edited.ok) << edited.error;
  EXPECT_FALSE(edited.reused);
  EXPECT_EQ(edited.manifest.credentials[0].revoked_at_ms, 1234u);
  // The clock is still ahead of the edited file's time, so a single fresh load is enough before
  // reuse starts again.
  EXPECT_TRUE(read().reused);

  f.issue("second");  // replaced by rename
  auto replaced = read();
  EXPECT_FALSE(replaced.reused);
  EXPECT_EQ(replaced.manifest.credentials.size(), 2u);

  ::chmod(f.manifest.c_str(), 0644);
  // The contents are the same as those already kept, but the file's mode is checked on this read
  // as well. A kept manifest must not hide that the file has become open to others.
  auto shared = read();
  EXPECT_FALSE(shared.ok);
  EXPECT_NE(shared.error.find("must not be accessible by users other than its owner"), std::string::npos);
  ::chmod(f.manifest.c_str(), 0600);
  EXPECT_TRUE(read().ok);
}

// A read holds the shared lock of the lock file at the lock path, even one replaced since.
TEST(ManifestCache, ReadsUnderTheStoreLock) {
  Fixture f;
  ManifestCache cache(f.store);
  {
    auto r = cache.try_read();
    ASSERT_TRUE(r && *r);
    // The outer result says that trying worked without an error. The inner one is empty because
    // the read result r still holds the shared lock.
    auto writer = f.store.try_open_lock(true);
    ASSERT_TRUE(writer.has_value());
    EXPECT_FALSE(writer->has_value());
  }
  // Takes the writer's lock first and then reads, the reverse of the block above. The lock ends
  // with the lambda, so each call starts with the lock free.
  auto check_held_off = [&] {
    auto writer = f.store.try_open_lock(true);
    ASSERT_TRUE(writer && *writer);
    auto r = cache.try_read();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_FALSE(r->has_value());  // never waits
  };
  check_held_off();
  // The next writer makes a new lock file at the same path. A cache that went on locking the
  // deleted file would find it free and read in the middle of a write.
  fs::remove(f.store.lock_path());
  check_held_off();
  auto r = cache.try_read();
  ASSERT_TRUE(r && *r);
}

TEST(CredentialAuthority, TradeLeaseHoldsOffRotation) {
  Fixture f;
  auto c = f.issue("agent");
  StoreCredentialAuthority authority(f.store, [&f] { return f.now; });
  CredentialAuthorityClaim claim{c.summary.credential_id, c.summary.principal_id, 1, 1};
  {
    // The lease keeps a shared store lock for as long as it lives. Other readers can join it, but
    // rotation needs the lock exclusively and waits out its full 500 ms.
    auto lease = authority.verify_trade_propose(claim);
    ASSERT_TRUE(lease.has_value());
    EXPECT_TRUE(lease->is_active_now());
    EXPECT_TRUE(f.store.list().has_value());  // readers go on
    auto r = f.store.rotate(c.summary.credential_id);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "timed out after 500 ms locking credential store " + f.manifest.string());
  }
  ASSERT_TRUE(f.store.rotate(c.summary.credential_id).has_value());
  auto stale = authority.verify_trade_propose(claim);
  ASSERT_FALSE(stale.has_value());
  // The rotation above raised the epoch from 1 to 2, so the claim that still carries 1 no longer
  // matches. Someone who held the old token cannot go on trading with it.
  EXPECT_EQ(stale.error().kind, CredentialAuthorityError::Kind::EpochChanged);
}

TEST(CredentialAuthority, RefusalsInOrder) {
  using Kind = CredentialAuthorityError::Kind;
  Fixture f;
  auto good = f.issue("good");
  // Has the scope but not a suitable toolset, while the next credential has the toolset but not
  // the scope. Both are refused, so neither is enough alone.
  auto research = f.issue("research", Toolset::Research, {"trade:propose"});
  auto no_scope = f.issue("noscope", Toolset::FullSafe, {});
  auto expiring = f.store.create({"exp", Toolset::FullSafe, {"trade:propose"}, f.now_ms() + 10});
  ASSERT_TRUE(expiring.has_value());
  auto claim_of = [](const CredentialSummary& s) {
    return CredentialAuthorityClaim{s.credential_id, s.principal_id, s.credential_epoch, s.scope_revision};
  };
  StoreCredentialAuthority authority(f.store, [&f] { return f.now; });
  // Returns nothing when the claim is granted. The lease is destroyed on return, so it does not
  // keep the lock and block the edit further down.
  auto kind = [&](const CredentialAuthorityClaim& claim) -> std::optional<Kind> {
    auto r = authority.verify_trade_propose(claim);
    if (r) return std::nullopt;
    return r.error().kind;
  };
  EXPECT_EQ(kind(claim_of(good.summary)), std::nullopt);
  EXPECT_EQ(kind(claim_of(research.summary)), Kind::NotAuthorized);
  EXPECT_EQ(kind(claim_of(no_scope.summary)), Kind::NotAuthorized);
  EXPECT_EQ(kind({"cred_none", "x", 1, 1}), Kind::NotFound);
  EXPECT_EQ(kind({good.summary.credential_id, "other", 1, 1}), Kind::PrincipalMismatch);
  EXPECT_EQ(kind({good.summary.credential_id, good.summary.principal_id, 1, 2}), Kind::ScopeRevisionChanged);
  {
    auto lease = authority.verify_trade_propose(claim_of(expiring->summary));
    ASSERT_TRUE(lease.has_value());
    // Lands exactly on the expiry, 10 ms after issue. The lease was granted earlier but consults
    // the clock when asked, so it stops being active while still held.
    f.now += std::chrono::milliseconds(10);
    EXPECT_FALSE(lease->is_active_now());
  }
  // Needs a fresh check after the lease has gone: an expired credential is refused outright, not
  // granted as an inactive lease.
  EXPECT_EQ(kind(claim_of(expiring->summary)), Kind::Expired);
  f.edit([&](CredentialManifest& m) {
    for (auto& r : m.credentials) {
      if (r.credential_id == good.summary.credential_id) r.revoked_at_ms = 1;
    }
  });
  // Revoked is reported before a stale epoch.
  EXPECT_EQ(kind({good.summary.credential_id, good.summary.principal_id, 9, 1}), Kind::Revoked);
  cred_write_private(f.manifest, "not json");
  auto broken = authority.verify_trade_propose(claim_of(good.summary));
  ASSERT_FALSE(broken.has_value());
  // A manifest that cannot be parsed refuses the claim with its own kind, so callers can tell a
  // failed store from a credential that was not found.
  EXPECT_EQ(broken.error().kind, Kind::RegistryUnavailable);
  EXPECT_NE(broken.error().chain.find("parse credential store "), std::string::npos);
}

TEST(CredentialAuthority, ClaimFromPrincipal) {
  // The principal id comes before the credential id here, the opposite of the claim's order, and
  // the epoch and revision differ. Swapped fields would therefore fail the checks.
  vorn_mcp::access::ClientPrincipal p("host_1", "cred_1", "loopback-bearer", "l", Toolset::FullSafe,
                                      vorn_mcp::access::ScopeSet({"trade:propose"}), 3, 4, std::nullopt, false);
  auto c = CredentialAuthorityClaim::from(p);
  EXPECT_EQ(c.credential_id, "cred_1");
  EXPECT_EQ(c.principal_id, "host_1");
  EXPECT_EQ(c.credential_epoch, 3u);
  EXPECT_EQ(c.scope_revision, 4u);
}

TEST(CredentialSecrets, ConstantTimeCompareAndDigest) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  // The published SHA-256 test value for "abc", which ties the digest to the standard algorithm
  // and to lower-case hexadecimal output.
  EXPECT_EQ(token_digest_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  SecretToken a("secret");
  SecretToken b(std::move(a));
  // Moving has to empty the source, so the secret does not remain readable through two objects.
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.view(), "secret");
}
