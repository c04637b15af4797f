/*
 * Exercises the legacy token file and the multi-credential resolver against real files, store
 * locks and forked processes in temporary directories. Gateway ties together a store with an
 * adjustable clock, a legacy token and a resolver whose lifecycle events it records. A typical
 * test issues a credential through the store, resolves its token to obtain a lease, changes the
 * store underneath, and then checks cancellation and events. Changes reach existing leases through
 * later resolver calls, so the order of store edits, resolve() and reconcile() is what many of the
 * tests are about.
 */
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <testkit/temp_dir.hpp>
#include <vorn_mcp/credential_resolver.hpp>

namespace {

namespace fs = std::filesystem;
using namespace vorn_mcp::auth;
using vorn_mcp::access::Toolset;
using vorn_mcp::credentials::CredentialManifest;
using vorn_mcp::credentials::CredentialStore;
using vorn_mcp::credentials::IssuedCredential;
using vorn_mcp::credentials::NewCredential;
using Reason = PrincipalLifecycleReason;

// The chmod after the write sets the exact mode whatever the umask is, which the permission checks
// depend on.
void write_private(const fs::path& p, std::string_view text, mode_t mode = 0600) {
  testkit::write_file(p, text);
  ::chmod(p.c_str(), mode);
}

// Members are built in declaration order and later ones use earlier ones: the store needs dir and
// now, the resolver needs legacy, store, events_mutex and events. Both lambdas capture this, so
// the object must stay where it was built; the mutex member already rules out copying and moving.
struct Gateway {
  testkit::TempDir dir{"qm-resolver"};
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  // The clock lambda reads now at each call, so a test moves the store's time by adding to that
  // field.
  CredentialStore store =
      *CredentialStore::open_or_create_with_parent_policy(dir / "credentials.json", false, [this] { return now; });
  BearerToken legacy = *BearerToken::load_or_create(dir / "credential.token");
  std::mutex events_mutex;
  std::vector<PrincipalLifecycleEvent> events;
  std::shared_ptr<MultiCredentialResolver> resolver = MultiCredentialResolver::with_lifecycle_hook(
      legacy, Toolset::MarketRead, store, hook_from([this](PrincipalLifecycleEvent e) {
        std::lock_guard lock(events_mutex);
        events.push_back(std::move(e));
      }));

  IssuedCredential issue(std::string label, std::optional<std::uint64_t> expiry = std::nullopt) {
    auto c = store.create(NewCredential{std::move(label), Toolset::SmartMoneyPrivate, {}, expiry});
    EXPECT_TRUE(c.has_value()) << c.error().text();
    return std::move(*c);
  }
  // The lock object lives until the function returns, so load, change and write form one step for
  // others that take the store lock. A failing ASSERT leaves only this function, not the test that
  // called it.
  template <class F>
  void edit(F f) {
    auto lock = store.open_lock(true);
    auto m = store.load_manifest();
    ASSERT_TRUE(m.has_value());
    f(*m);
    ASSERT_TRUE(store.write_manifest(*m).has_value());
  }
  // Two layers have to be filled: the outer result is an error when the lookup failed, and the
  // inner optional is empty when no credential matched. The failure message tells the two apart.
  ResolvedCredential admitted(std::string_view token) {
    auto r = resolver->resolve(token);
    EXPECT_TRUE(r.has_value() && r->has_value()) << (r ? "no match" : r.error().text());
    return **r;
  }
};

}  // namespace

TEST(LegacyToken, FileContents) {
  testkit::TempDir dir;
  const std::string hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const fs::path p = dir / "credential.token";
  struct Case {
    std::string text;
    std::string token;  // empty: refused
  };
  // A trailing newline is dropped and upper case is kept as written. The refused texts have 63
  // characters, 65 characters, and 64 with a 'g' at the end, so the last one fails on its
  // character and not on its length.
  const Case cases[] = {
      {hex64 + "\n", hex64},
      {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF",
       "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"},
      {hex64.substr(1), ""},
      {hex64 + "0", ""},
      {hex64.substr(1) + "g", ""},
  };
  for (const Case& c : cases) {
    write_private(p, c.text);
    auto r = read_private_token_file(p);
    if (c.token.empty()) {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().text(), "token file must contain exactly 64 hexadecimal characters");
    } else {
      ASSERT_TRUE(r.has_value() && r->has_value()) << c.text;
      EXPECT_EQ((*r)->view(), c.token);
    }
  }
  // The content is valid here, so the group read bit alone causes the refusal.
  write_private(p, hex64, 0640);
  auto shared = read_private_token_file(p);
  ASSERT_FALSE(shared.has_value());
  EXPECT_EQ(shared.error().message(),
            "token file " + p.string() + " must not be accessible by users other than its owner");
  // message() is compared as a whole above, while the offending mode is looked for in text().
  EXPECT_NE(shared.error().text().find("0640"), std::string::npos);

  fs::remove(p);
  // The link's target is a valid private token file, so being a link is the only ground for
  // refusal. The old file is removed first because create_symlink() fails on an existing path.
  fs::path real = dir / "real";
  write_private(real, hex64);
  fs::create_symlink(real, p);
  EXPECT_EQ(read_private_token_file(p).error().text(), "token file " + p.string() + " must not be a symbolic link");
  // A missing file is no error: the result succeeds and holds an empty optional.
  EXPECT_FALSE(read_private_token_file(dir / "absent").value().has_value());
}

TEST(LegacyToken, LoadOrCreateIsSharedBetweenProcesses) {
  testkit::TempDir dir;
  const fs::path p = dir / "sub" / "credential.token";
  // Several processes race to create the same file; all must end with one token.
  std::vector<pid_t> children;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  for (int i = 0; i < 4; ++i) {
    pid_t pid = ::fork();
    // The child leaves through _exit(), so it runs neither the destructors nor the rest of the
    // test runner it inherited from the parent. Its token goes out in one 64-byte write, which a
    // pipe keeps whole, so tokens from different children can't interleave. A failure writes the 5
    // bytes of "error" and upsets the size check below.
    if (pid == 0) {
      auto t = BearerToken::load_or_create(p);
      std::string line = t ? std::string(t->view()) : "error";
      (void)::write(out[1], line.data(), line.size());
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // Waiting before reading can't block the children, as 4 * 64 = 256 bytes fit in the pipe. The
  // parent then closes its own write end, without which the read loop would never see end of file.
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  ::close(out[1]);
  std::string all;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ASSERT_EQ(all.size(), 4u * 64u) << all;
  const std::string token = testkit::read_file(p);
  // regex_match() must cover the whole text, so the file holds lower-case digits and no trailing
  // newline.
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(all.substr(static_cast<std::size_t>(i) * 64, 64), token);
  struct stat st {};
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A later call loads the existing token instead of making a new one.
  EXPECT_EQ(BearerToken::load_or_create(p)->view(), token);
  // The side files the token was written to are gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(p.parent_path()), fs::directory_iterator()), 1);
}

TEST(CredentialResolver, ResolvesManagedAndLegacyTokens) {
  Gateway g;
  auto c = g.issue("agent");
  auto managed = g.admitted(c.token.view());
  EXPECT_TRUE(managed.managed);
  EXPECT_EQ(managed.principal.principal_id(), c.summary.principal_id);
  EXPECT_EQ(managed.principal.credential_class(), "loopback-bearer");
  // Later requests share the lease's cancellation token.
  EXPECT_TRUE(g.admitted(c.token.view()).cancellation_token.same_as(managed.cancellation_token));

  auto legacy = g.admitted(g.legacy.view());
  EXPECT_FALSE(legacy.managed);
  // A legacy token has no store record, so its principal id is built from the token's fingerprint.
  // The check on credential_id below makes sure the raw token doesn't leak into an identifier.
  EXPECT_EQ(legacy.principal.principal_id(), "principal-" + g.legacy.fingerprint());
  EXPECT_EQ(g.legacy.fingerprint().size(), 24u);
  EXPECT_EQ(legacy.principal.credential_id().find(g.legacy.view()), std::string::npos);

  // The token is matched exactly, without trimming: a valid one with a leading space is unknown.
  // Unknown tokens are successful lookups with an empty optional, which the guard answers
  // differently from a resolver error.
  const std::string spaced = " " + std::string(c.token.view());
  for (std::string_view unknown : {std::string_view("nope"), std::string_view(""), std::string_view(spaced)}) {
    auto r = g.resolver->resolve(unknown);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }
}

TEST(CredentialResolver, RotationInvalidatesTheOldLeaseOnce) {
  // The old lease may be dealt with by a reconcile before the new token is first used, or without
  // one. Both orders must end with one event, and the final reconcile must leave the new lease
  // alone.
  for (bool reconcile_first : {true, false}) {
    Gateway g;
    auto c = g.issue("agent");
    auto before = g.admitted(c.token.view());
    auto rotated = g.store.rotate(c.summary.credential_id);
    ASSERT_TRUE(rotated.has_value());
    EXPECT_FALSE(g.resolver->resolve(c.token.view())->has_value());  // the old token no longer opens
    if (reconcile_first) {
      ASSERT_TRUE(g.resolver->reconcile().has_value());
    }
    auto after = g.admitted(rotated->token.view());
    ASSERT_TRUE(g.resolver->reconcile().has_value());
    EXPECT_TRUE(before.is_cancelled());
    EXPECT_FALSE(after.is_cancelled());
    ASSERT_EQ(g.events.size(), 1u) << reconcile_first;
    // The event names the ids the credential was issued with, so rotating changes the token but
    // not the identity.
    EXPECT_EQ(g.events[0],
              (PrincipalLifecycleEvent{c.summary.principal_id, c.summary.credential_id, Reason::CredentialRotated}));
  }
}

// The answer without waiting is the blocking answer, or none when it would need the store
// lock someone else holds or a lease replacement (whose hook must not run on the caller).
TEST(CredentialResolver, TryResolveNowAnswersOnlyWithoutWaiting) {
  Gateway g;
  auto c = g.issue("agent");
  // Three layers: the outer optional says whether an answer was possible without waiting, the
  // result whether the lookup worked, and the inner optional whether a credential matched.
  auto now = g.resolver->try_resolve_now(c.token.view());
  ASSERT_TRUE(now && now->has_value() && (*now)->has_value());
  EXPECT_TRUE((**now)->managed);
  // The blocking path finds the lease that the non-waiting path handed out, so cancelling it
  // reaches holders from both.
  EXPECT_TRUE(g.admitted(c.token.view()).cancellation_token.same_as((**now)->cancellation_token));
  auto legacy = g.resolver->try_resolve_now(g.legacy.view());
  ASSERT_TRUE(legacy && legacy->has_value() && (*legacy)->has_value());
  EXPECT_FALSE((**legacy)->managed);
  auto unknown = g.resolver->try_resolve_now("nope");
  ASSERT_TRUE(unknown && unknown->has_value());
  EXPECT_FALSE((*unknown)->has_value());

  {
    // The lock is held by this same process and still counts as taken. Even the legacy token gets
    // no answer then, though it has no record in the store. The lock is released at the end of the
    // block.
    auto held = g.store.open_lock(true);
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(g.resolver->try_resolve_now(g.legacy.view()).has_value());
  }

  auto rotated = g.store.rotate(c.summary.credential_id);
  ASSERT_TRUE(rotated.has_value());
  // The new token is valid, but the lease of the old one would have to be replaced first. No event
  // and an uncancelled old lease show that the call changed nothing.
  EXPECT_FALSE(g.resolver->try_resolve_now(rotated->token.view()).has_value());
  EXPECT_TRUE(g.events.empty());
  EXPECT_FALSE((**now)->is_cancelled());
  // The blocking call makes the replacement: it cancels the old lease and delivers the one event.
  // After that the same token can be answered without waiting.
  g.admitted(rotated->token.view());
  EXPECT_TRUE((**now)->is_cancelled());
  EXPECT_EQ(g.events.size(), 1u);
  auto again = g.resolver->try_resolve_now(rotated->token.view());
  ASSERT_TRUE(again && again->has_value() && (*again)->has_value());

  auto stale = g.resolver->try_resolve_now(c.token.view());  // the old token no longer opens
  ASSERT_TRUE(stale && stale->has_value());
  EXPECT_FALSE((*stale)->has_value());
}

// Requests answered without waiting read the manifest through a cache; a revocation written
// in place, same size and all, still refuses the very next request.
TEST(CredentialResolver, AnswerWithoutWaitingSeesAnInPlaceRevocation) {
  Gateway g;
  g.now += std::chrono::seconds(2);  // the store's file counts as settled: the cache is used
  auto c = g.issue("agent");
  // The first pass can fill the cache and the second read through it, so the later edit meets a
  // cached manifest.
  for (int i = 0; i < 2; ++i) {
    auto now = g.resolver->try_resolve_now(c.token.view());
    ASSERT_TRUE(now && now->has_value() && (*now)->has_value());
  }
  std::string text = testkit::read_file(g.store.path());
  // null and 1234 are both four characters long, so the file size doesn't give the change away.
  const std::string absent = "\"revoked_at_ms\": null", present = "\"revoked_at_ms\": 1234";
  ASSERT_NE(text.find(absent), std::string::npos);
  text.replace(text.find(absent), absent.size(), present);
  testkit::write_file(g.store.path(), text);
  auto revoked = g.resolver->try_resolve_now(c.token.view());
  ASSERT_TRUE(revoked && revoked->has_value());
  EXPECT_FALSE((*revoked)->has_value());
}

TEST(CredentialResolver, ReconcileReasons) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the outer lambdas capture nothing; the gateway
    // and the credential id arrive as arguments.
    void (*change)(Gateway&, const std::string& id);
    Reason reason;
  };
  const Case cases[] = {
      {"revoked",
       [](Gateway& g, const std::string& id) {
         g.edit([&](CredentialManifest& m) {
           for (auto& r : m.credentials)
             if (r.credential_id == id) r.revoked_at_ms = 1;
         });
       },
       Reason::CredentialRevoked},
      {"scope revision",
       [](Gateway& g, const std::string& id) {
         g.edit([&](CredentialManifest& m) {
           for (auto& r : m.credentials)
             if (r.credential_id == id) r.scope_revision = 2;
         });
       },
       Reason::CredentialAuthorizationChanged},
      {"removed", [](Gateway& g, const std::string&) { g.edit([](CredentialManifest& m) { m.credentials.clear(); }); },
       Reason::CredentialRemoved},
      {"expired", [](Gateway& g, const std::string&) { g.now += std::chrono::hours(2); }, Reason::CredentialExpired},
  };
  for (const Case& tc : cases) {
    Gateway g;
    // The expiry lies 3,600,000 ms, or one hour, ahead, so the "expired" case passes it by jumping
    // two hours while the other cases stay well before it.
    auto c = g.issue("agent", vorn_mcp::credentials::to_ms(g.now) + 3'600'000);
    auto admitted = g.admitted(c.token.view());
    // A reconcile over an unchanged store must report nothing, which ties the single event counted
    // later to the change under test.
    ASSERT_TRUE(g.resolver->reconcile().has_value());
    EXPECT_TRUE(g.events.empty()) << tc.name;
    tc.change(g, c.summary.credential_id);
    ASSERT_TRUE(g.resolver->reconcile().has_value()) << tc.name;
    EXPECT_TRUE(admitted.is_cancelled()) << tc.name;
    ASSERT_EQ(g.events.size(), 1u) << tc.name;
    EXPECT_EQ(g.events[0].reason, tc.reason) << tc.name;
    // The lease is dropped from the resolver's count as well as cancelled.
    EXPECT_EQ(g.resolver->lease_count(), 0u);
  }
}

TEST(CredentialResolver, UnreadableStoreFailsClosed) {
  Gateway g;
  auto a = g.issue("a");
  auto b = g.issue("b");
  auto la = g.admitted(a.token.view());
  auto lb = g.admitted(b.token.view());
  // The file keeps mode 0600, so the contents are what fails, as the "parse" text below confirms.
  write_private(g.store.path(), "{not json");
  auto r = g.resolver->reconcile();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("parse credential store "), std::string::npos);
  EXPECT_TRUE(la.is_cancelled());
  EXPECT_TRUE(lb.is_cancelled());
  // One event for each lease, although reconcile() itself returns an error.
  ASSERT_EQ(g.events.size(), 2u);
  for (const auto& e : g.events) EXPECT_EQ(e.reason, Reason::CredentialRegistryUnavailable);
  // Even the legacy token is refused while the store cannot be read.
  EXPECT_FALSE(g.resolver->resolve(g.legacy.view()).has_value());
}

TEST(CredentialResolver, DuplicateDigestsAndContentionAreErrors) {
  Gateway g;
  auto a = g.issue("a");
  auto b = g.issue("b");
  g.edit([&](CredentialManifest&) {});  // the lock round-trip works
  {
    // Same digest on two records: written by hand, since validation refuses to write it.
    std::string text = testkit::read_file(g.store.path());
    std::string da = vorn_mcp::credentials::token_digest_hex(a.token.view());
    std::string db = vorn_mcp::credentials::token_digest_hex(b.token.view());
    // Hex digits in the other case stand for the same digest, so comparing the spelling alone
    // would miss this duplicate.
    std::string upper = da;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    text.replace(text.find(db), 64, upper);  // the same bytes, another spelling
    write_private(g.store.path(), text);
    auto r = g.resolver->resolve(a.token.view());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "credential store contains duplicate token digests");
  }
  // The lock is held from another process. The child keeps it for 900 ms and the parent starts
  // after 150 ms, so the 500 ms timeout runs out at about 650 ms, well before the release.
  // Shortening the child's sleep or lengthening the timeout would break this margin.
  pid_t child = ::fork();
  if (child == 0) {
    auto held = g.store.open_lock(true);
    ::usleep(900'000);
    ::_exit(held ? 0 : 1);
  }
  ::usleep(150'000);
  auto r = g.resolver->resolve(g.legacy.view());
  // The store still contains the duplicate digests, but the wait for the lock fails first, as the
  // message shows.
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("timed out after 500 ms locking credential store"), std::string::npos);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit status 0 confirms that the child really held the lock.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CredentialResolver, ThrowingHookDoesNotStopDelivery) {
  Gateway g;
  std::vector<std::string> seen;
  // The id is recorded before the throw, so seen counts deliveries and not completed hooks.
  auto hook = hook_from([&](PrincipalLifecycleEvent e) {
    seen.push_back(e.credential_id);
    throw std::runtime_error("hook broke");
  });
  // A second resolver over the same store, because Gateway's own hook doesn't throw. The leases
  // below belong to this one, so its reconcile() is the call that cancels them.
  auto resolver = MultiCredentialResolver::with_lifecycle_hook(g.legacy, Toolset::MarketRead, g.store, hook);
  auto a = g.issue("a");
  auto b = g.issue("b");
  auto la = *resolver->resolve(a.token.view());
  auto lb = *resolver->resolve(b.token.view());
  g.edit([](CredentialManifest& m) { m.credentials.clear(); });
  testing::internal::CaptureStderr();
  EXPECT_TRUE(resolver->reconcile().has_value());
  std::string err = testing::internal::GetCapturedStderr();
  // Two entries mean the second event was delivered although the hook threw on the first. Both
  // leases are cancelled too, since cancellation comes before the hook runs.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(la->is_cancelled());
  EXPECT_TRUE(lb->is_cancelled());
  EXPECT_NE(err.find("Vorn MCP principal lifecycle hook panicked after lease cancellation\n"), std::string::npos);
}
