/*
 * Drives HttpSecurity and its helpers with request heads built in memory, so neither a server nor
 * a credential store is needed. A fake resolver maps fixed token strings to a managed credential,
 * an unmanaged one, an error or no match, and counts its calls. The request tests start from
 * post_mcp(), a head that passes, and alter the fields under test, so an unexpected status points
 * at those fields. The gate test works on PrincipalRequestGates directly and moves time by hand.
 */
#include <atomic>

#include <gtest/gtest.h>

#include <vorn_mcp/request_guard.hpp>

namespace {

using namespace vorn_mcp::auth;
using vorn_mcp::access::ClientPrincipal;
using vorn_mcp::access::Toolset;

// Knows "managed-a", "managed-b" (store credentials) and "legacy"; "broken" makes it fail.
class FakeResolver : public CredentialResolver {
 public:
  vorn_mcp::error::Result<std::optional<ResolvedCredential>> resolve(std::string_view token) const override {
    ++calls;
    // context() puts its text in front, so the guard logs "load store: disk gone".
    if (token == "broken") return std::unexpected(vorn_mcp::error::Error("disk gone").context("load store"));
    // The last field is the managed flag. False makes this token good for /health but refused with
    // 401 under /mcp.
    if (token == "legacy") return ResolvedCredential{ClientPrincipal::bearer("fp", Toolset::MarketRead), {}, false};
    if (token == "managed-a" || token == "managed-b") {
      // The token doubles as the principal id, which gives "managed-a" and "managed-b" separate
      // rate gates.
      ClientPrincipal p(std::string(token), "cred", "loopback-bearer", "l", Toolset::MarketRead,
                        vorn_mcp::access::ScopeSet(), 1, 1, std::nullopt, false);
      return ResolvedCredential{p, {}, true};
    }
    return std::optional<ResolvedCredential>();
  }
  // Mutable because resolve() is const.
  mutable std::atomic<int> calls{0};
};

// The resolver is declared before security because the constructor passes it on. The default limit
// of 100 is far above what the table of cases uses, so 429 can't get in the way there.
struct Guard {
  std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
  HttpSecurity security;
  explicit Guard(std::uint32_t limit = 100) : security(HttpSecurity::with_resolver(resolver, 38471, limit)) {}

  // Status of a request: 0 when it passes.
  unsigned status(GuardHead head) const {
    auto r = security.check(head);
    return r ? 0 : r.error().status;
  }
};

// The port in Host must equal the one given to with_resolver() in Guard, or every request would
// end in 403.
GuardHead post_mcp(std::optional<std::string_view> auth = "Bearer managed-a") {
  return GuardHead{"POST", "/mcp", "127.0.0.1:38471", std::nullopt, std::nullopt, auth, "application/json"};
}

}  // namespace

TEST(RequestGuard, ChecksInOrder) {
  Guard g;
  struct Case {
    const char* name;
    GuardHead head;
    unsigned status;
    const char* body;
  };
  // The head is taken by value, so each edit changes a copy of its own.
  auto with = [](GuardHead h, auto edit) {
    edit(h);
    return h;
  };
  // Some rows break two rules at once to pin down the order: a foreign Origin with an unknown
  // token gives 403 rather than 401, and a foreign Host is refused even on an unprotected path.
  // "two spaces" passes the header parser with the token " managed-a", which the resolver doesn't
  // know.
  const Case cases[] = {
      {"passes", post_mcp(), 0, ""},
      {"no host", with(post_mcp(), [](GuardHead& h) { h.host.reset(); }), 403, "request Host is not allowed"},
      {"foreign host", with(post_mcp(), [](GuardHead& h) { h.host = "evil.example:38471"; }), 403,
       "request Host is not allowed"},
      {"origin null beats a bad token", with(post_mcp("Bearer nope"), [](GuardHead& h) { h.origin = "null"; }), 403,
       "browser-originated requests are not allowed"},
      {"empty sec-fetch-site", with(post_mcp(), [](GuardHead& h) { h.sec_fetch_site = ""; }), 403,
       "browser-originated requests are not allowed"},
      {"no token", post_mcp(std::nullopt), 401, "bearer token required"},
      {"basic", post_mcp("Basic abc"), 401, "bearer token required"},
      {"unknown", post_mcp("Bearer nope"), 401, "bearer token required"},
      {"two spaces", post_mcp("Bearer  managed-a"), 401, "bearer token required"},
      {"legacy on mcp", post_mcp("Bearer legacy"), 401, "bearer token required"},
      {"resolver broken", post_mcp("Bearer broken"), 503, "credential resolver unavailable"},
      {"text/plain", with(post_mcp(), [](GuardHead& h) { h.content_type = "text/plain"; }), 415,
       "POST /mcp requires application/json"},
      {"GET skips the type", with(post_mcp(), [](GuardHead& h) { h.method = "GET", h.content_type.reset(); }), 0, ""},
      {"unknown path, no token", with(post_mcp(std::nullopt), [](GuardHead& h) { h.path = "/other"; }), 0, ""},
      {"/mcpx is not protected", with(post_mcp(std::nullopt), [](GuardHead& h) { h.path = "/mcpx"; }), 0, ""},
      {"/mcp-foo is not protected", with(post_mcp(std::nullopt), [](GuardHead& h) { h.path = "/mcp-foo"; }), 0, ""},
      {"/mcp/ is", with(post_mcp(std::nullopt), [](GuardHead& h) { h.path = "/mcp/"; }), 401, "bearer token required"},
      {"/mcp/a is", with(post_mcp(std::nullopt), [](GuardHead& h) { h.path = "/mcp/a"; }), 401,
       "bearer token required"},
      {"unknown path, foreign host",
       with(post_mcp(std::nullopt), [](GuardHead& h) { h.path = "/other", h.host = "evil:38471"; }), 403,
       "request Host is not allowed"},
      {"health with legacy",
       with(post_mcp("Bearer legacy"), [](GuardHead& h) { h.method = "GET", h.path = "/health"; }), 0, ""},
      {"health without token", with(post_mcp(std::nullopt), [](GuardHead& h) { h.method = "GET", h.path = "/health"; }),
       0, ""},
      {"health with unknown token",
       with(post_mcp("Bearer nope"), [](GuardHead& h) { h.method = "GET", h.path = "/health"; }), 401,
       "bearer token required"},
  };
  // Capturing spans the whole loop and the text is compared in full below, so exactly one row,
  // "resolver broken", may write to stderr.
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    auto r = g.security.check(c.head);
    if (c.status == 0) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().body;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().status, c.status) << c.name;
    EXPECT_EQ(r.error().body, c.body) << c.name;
    // The emptiness test keeps headers[0] from being read on an answer without headers. The
    // challenge header must be there for 401 and absent for the other refusals.
    bool www = !r.error().headers.empty() &&
               r.error().headers[0] == std::pair<std::string, std::string>("WWW-Authenticate", "Bearer");
    EXPECT_EQ(www, c.status == 401) << c.name;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Vorn MCP credential resolver failed closed: load store: disk gone\n");
  // Refusals before the token never reach the resolver.
  int before = g.resolver->calls;
  // The token is valid here, so the Origin alone keeps the resolver from being called.
  g.status(with(post_mcp(), [](GuardHead& h) { h.origin = "x"; }));
  EXPECT_EQ(g.resolver->calls, before);
}

TEST(RequestGuard, HostAndHeaderShapes) {
  Guard g;
  // Names match without regard to case but otherwise exactly: a trailing dot, a lacking or
  // shortened port and the IPv6 loopback address are refused. 0x7f is the first value past the
  // accepted range.
  for (auto [host, ok] : std::initializer_list<std::pair<std::string_view, bool>>{{"127.0.0.1:38471", true},
                                                                                  {"LOCALHOST:38471", true},
                                                                                  {"localhost", false},
                                                                                  {"localhost.:38471", false},
                                                                                  {"localhost:38471.", false},
                                                                                  {"[::1]:38471", false},
                                                                                  {"127.0.0.1:3847", false},
                                                                                  {"localhost:38471\x7f", false}}) {
    EXPECT_EQ(g.security.host_is_allowed(host), ok) << host;
  }
  EXPECT_EQ(HttpSecurity::bearer_candidate("Bearer abc"), "abc");
  EXPECT_EQ(HttpSecurity::bearer_candidate("bEaReR abc def"), "abc def");
  // Only the first space separates scheme and token; the second belongs to the token.
  EXPECT_EQ(HttpSecurity::bearer_candidate("bearer  abc"), " abc");
  EXPECT_EQ(HttpSecurity::bearer_candidate("Bearer"), std::nullopt);
  EXPECT_EQ(HttpSecurity::bearer_candidate("Bearer "), std::nullopt);
  EXPECT_EQ(HttpSecurity::bearer_candidate("Basic abc"), std::nullopt);
  // The scheme is right, but the bytes 0xc3 and 0xa9 lie outside visible ASCII, so the whole
  // header is rejected.
  EXPECT_EQ(HttpSecurity::bearer_candidate("Bearer \xc3\xa9"), std::nullopt);
  // Parameters, outer blanks and case don't matter, but the rest is compared whole, so
  // "application/json-seq" doesn't pass as a prefix match.
  for (auto [type, ok] :
       std::initializer_list<std::pair<std::string_view, bool>>{{"application/json", true},
                                                                {"application/json; charset=utf-8", true},
                                                                {"  Application/JSON  ", true},
                                                                {"application/json-seq", false},
                                                                {"text/json", false},
                                                                {"application/*", false}}) {
    EXPECT_EQ(has_json_content_type(type), ok) << type;
  }
  EXPECT_FALSE(has_json_content_type(std::nullopt));
}

TEST(RequestGuard, RatePerPrincipal) {
  Guard g(2);
  EXPECT_EQ(g.status(post_mcp()), 0u);
  // A refused content type spends no budget.
  auto plain = post_mcp();
  plain.content_type = "text/plain";
  // With a limit of 2, the next request would get 429 if this refusal had been counted.
  EXPECT_EQ(g.status(plain), 415u);
  EXPECT_EQ(g.status(post_mcp()), 0u);
  // The third request to reach the gate, one more than the limit.
  auto r = g.security.check(post_mcp());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status, 429u);
  EXPECT_EQ(r.error().body, "MCP request rate limit exceeded");
  ASSERT_EQ(r.error().headers.size(), 1u);
  EXPECT_EQ(r.error().headers[0].first, "Retry-After");
  // The wait is rounded up to at least one second and can't exceed the 60-second window.
  int seconds = std::stoi(r.error().headers[0].second);
  EXPECT_GE(seconds, 1);
  EXPECT_LE(seconds, 60);
  EXPECT_EQ(g.status(post_mcp("Bearer managed-b")), 0u);  // another principal is unaffected
  auto health = post_mcp();
  health.path = "/health";
  health.method = "GET";
  // managed-a has no budget left at this point, so passing shows that /health never asks the gate.
  EXPECT_EQ(g.status(health), 0u);  // not counted
}

TEST(RequestGuard, GatesArePrunedAfterAWindow) {
  auto now = std::chrono::steady_clock::now();
  // The lambda refers to the local now, so adding to it moves the time that the gates see.
  PrincipalRequestGates gates(1, [&now] { return now; });
  auto a = gates.for_principal("a");
  EXPECT_TRUE(a->try_acquire(1).has_value());
  // The same pointer means the same gate, so spent budget carries over between requests.
  EXPECT_EQ(gates.for_principal("a"), a);
  gates.for_principal("b");
  // Exactly one window: the pruning test uses >=, so equality is enough to drop both entries.
  now += std::chrono::seconds(60);
  auto fresh = gates.for_principal("a");
  // The test still holds the old gate through a, so the new one can't have been given the same
  // address.
  EXPECT_NE(fresh, a);
  EXPECT_EQ(gates.size(), 1u);  // "b" went too
  // The old gate's single unit was spent, so being admitted shows that the new gate starts with a
  // full budget.
  EXPECT_TRUE(fresh->try_acquire(1).has_value());
}
