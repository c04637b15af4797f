// The browser login: the loopback listener (both loopback addresses, no shared port, nothing
// inherited), the callback server under stray, silent, split and forged requests, and the
// whole login against a fake issuer with a test browser.
#include <future>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <testkit/connection_flood.hpp>
#include <zorvik/oauth.hpp>

#include "callback_client.hpp"
#include "oauth_fixture.hpp"

namespace {

using namespace zorvik::oauth;
using namespace std::chrono_literals;
using zorvik_test::exchange;
using zorvik_test::FakeIssuer;
using zorvik_test::get;
using zorvik_test::query_value;
using zorvik_test::run_sync;
using zorvik_test::ScopedEnv;
namespace fs = std::filesystem;

bool has_ipv6_loopback() {
  const int fd = zorvik_test::connect_loopback(9, true);
  if (fd >= 0) ::close(fd);
  const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// A socket holding `port` on one loopback address (optionally with SO_REUSEPORT set).
int hold(int family, std::uint16_t port, bool reuseport = false) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (reuseport) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A free port number (bound and released at once).
std::uint16_t free_port() {
  auto l = CallbackListener::bind(0);
  return l ? l->port() : 0;
}

TEST(CallbackListener, BindsBothLoopbacksAndTreatsEitherAsTaken) {
  auto l = CallbackListener::bind(0);
  ASSERT_TRUE(l) << l.error();
  const bool v6 = has_ipv6_loopback();
  EXPECT_EQ(l->fds().size(), v6 ? 2u : 1u);
  for (int fd : l->fds()) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);  // a browser inherits no listener
  // Nobody can share the port, not even with SO_REUSEPORT.
  EXPECT_LT(hold(AF_INET, l->port(), true), 0);
  if (v6) {
    EXPECT_LT(hold(AF_INET6, l->port(), true), 0);
  }
  l->close();

  // Held on IPv4 only, or on [::1] only: taken either way, and the fallback port is used.
  std::vector<int> families{AF_INET};
  if (v6) families.push_back(AF_INET6);
  for (int family : families) {
    // The fallback port is free only when it is asked for: another test running beside this one
    // may take it in between, so a taken fallback is tried again on two other ports.
    std::optional<std::uint16_t> bound, wanted;
    std::string failed;
    for (int attempt = 0; attempt < 5 && !bound; ++attempt) {
      const std::uint16_t first = free_port(), second = free_port();
      if (first == second) continue;
      const int h = hold(family, first);
      ASSERT_GE(h, 0);
      auto got = bind_callback_listener({first, second});
      if (got)
        bound = got->port(), wanted = second;
      else
        failed = got.error().chain();
      ::close(h);
    }
    ASSERT_TRUE(bound) << failed;
    EXPECT_EQ(bound, wanted) << family;
  }
  const std::uint16_t a = free_port(), b = free_port();
  const int ha = hold(AF_INET, a), hb = hold(AF_INET, b);
  auto none = bind_callback_listener({a, b});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "回调端口 1455/1457 都被占用");
  ::close(ha);
  ::close(hb);
}

class Callback : public ::testing::Test {
 protected:
  void start(std::string state = "S-1", CallbackLimits limits = {}) {
    auto l = CallbackListener::bind(0);
    ASSERT_TRUE(l);
    port = l->port();
    result = std::async(std::launch::async, [l = std::move(*l), state, limits]() mutable {
      return serve_callback(std::move(l), state, limits);
    });
  }
  std::expected<CallbackParams, CallbackFailure> finish() {
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    return result.get();
  }
  std::uint16_t port = 0;
  std::future<std::expected<CallbackParams, CallbackFailure>> result;
};

std::string page(int status, std::string_view reason, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST_F(Callback, StrayRequestsAreAnsweredOrDroppedAndTheServerWaitsOn) {
  start();
  EXPECT_EQ(get(port, "/favicon.ico"), page(404, "Not Found", "not found"));
  EXPECT_EQ(get(port, "/auth/callbac"), page(404, "Not Found", "not found"));
  EXPECT_EQ(exchange(port, {"ONEWORD\r\n\r\n"}), "");
  EXPECT_EQ(exchange(port, {std::string(9000, 'x')}), "");  // a head past 8 KiB
  // A head split over two reads is read whole: the query is not cut at the first piece.
  EXPECT_EQ(exchange(port, {"GET /auth/callback?code=a%20b+c&code=later%2Bx&st",
                            "ate=S-1&x HTTP/1.1\r\nHost: localhost\r\n\r\n"}),
            page(200, "OK", kSuccessPage));
  auto r = finish();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, "later+x");
  EXPECT_EQ(r->state, "S-1");
  EXPECT_EQ(get(port, "/auth/callback?code=c&state=S-1"), "<no connection>");  // port closed
}

TEST_F(Callback, SilentConnectionsDoNotHoldTheCallbackBack) {
  CallbackLimits limits;
  limits.head_wait = 60s;  // longer than the test: only making room can let the callback in
  start("S-2", limits);
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(zorvik_test::connect_loopback(port));
  EXPECT_EQ(get(port, "/auth/callback?code=c&state=S-2"), page(200, "OK", kSuccessPage));
  EXPECT_TRUE(finish());
  for (int fd : silent) ::close(fd);
}

// Local clients keep reopening connections that send part of a callback head, or nothing, as
// soon as they are cut: the browser's requests, whose heads come at once, are served all the
// same, the callback included.
TEST_F(Callback, BrowserRequestsAreServedThroughReconnectingFloods) {
  CallbackLimits limits;
  limits.head_wait = 60s;  // longer than the test: only the slot rule can let the browser in
  limits.deadline = std::chrono::steady_clock::now() + 30s;
  start("S-7", limits);
  int answered = 0;
  {
    testkit::ConnectionFlood silent(port, 20, "");
    testkit::ConnectionFlood partial(port, 100, "GET /auth/callback?code=flood&state=S-7 HTTP/1.1\r\nHost: loc");
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (silent.cut() + partial.cut() < 100 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    EXPECT_GE(silent.cut() + partial.cut(), 100);  // the floods did reach the server
    // Every other request's head comes in two pieces 50 ms apart, the first already more than
    // a flooding connection ever sends.
    const std::string head =
        "GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\nUser-Agent: a browser, its name long enough\r\n\r\n";
    const std::size_t split = head.find("enough");
    for (int i = 0; i < 10; ++i) {
      const auto sent =
          i % 2 == 0 ? exchange(port, {head}) : exchange(port, {head.substr(0, split), head.substr(split)});
      if (sent == page(404, "Not Found", "not found")) ++answered;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(get(port, "/auth/callback?code=c&state=S-7"), page(200, "OK", kSuccessPage));
  }
  EXPECT_EQ(answered, 10);
  auto r = finish();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, "c");
}

TEST_F(Callback, ASilentConnectionIsDroppedAfterTheHeadWait) {
  CallbackLimits limits;
  limits.head_wait = 100ms;
  start("S-5", limits);
  EXPECT_EQ(exchange(port, {"GET /auth/callback?code=c&state=S-5 HTTP/1.1\r\n"}), "");  // no end of head
  EXPECT_EQ(get(port, "/auth/callback?code=c&state=S-5"), page(200, "OK", kSuccessPage));
  EXPECT_TRUE(finish());
}

TEST_F(Callback, AnswersOverIpv6Loopback) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  start("S-6");
  EXPECT_EQ(get(port, "/auth/callback?code=c&state=S-6", true), page(200, "OK", kSuccessPage));
  EXPECT_TRUE(finish());
}

TEST_F(Callback, OnlyTheRightStateGetsTheSuccessPage) {
  struct Case {
    std::string target;
    CallbackFailure::Kind kind;
  };
  const Case cases[] = {
      {"/auth/callback?code=c&state=S-3x", CallbackFailure::Kind::StateMismatch},
      {"/auth/callback?code=c&state=S-", CallbackFailure::Kind::StateMismatch},
      {"/auth/callback?code=c&state=", CallbackFailure::Kind::StateMismatch},
      {"/auth/callback?code=c", CallbackFailure::Kind::Missing},
      {"/auth/callback?state=S-3&error=access_denied", CallbackFailure::Kind::Missing},
  };
  for (const auto& c : cases) {
    start("S-3");
    EXPECT_EQ(get(port, c.target), page(400, "Bad Request", kFailurePage)) << c.target;
    auto r = finish();
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error().kind, c.kind) << c.target;
  }
}

TEST_F(Callback, GivesUpAtTheDeadlineAndFreesThePort) {
  CallbackLimits limits;
  limits.deadline = std::chrono::steady_clock::now() + 200ms;
  start("S-4", limits);
  const int fd = zorvik_test::connect_loopback(port);
  auto r = finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CallbackFailure::Kind::TimedOut);
  ::close(fd);
  EXPECT_TRUE(CallbackListener::bind(port));
}

// ---- the whole login ------------------------------------------------------------------

class Login : public ::testing::Test {
 protected:
  // Runs the login; the test browser reads the URL from the output and calls back with
  // `code` and the state the URL carries (or `forged_state`).
  std::expected<AuthJson, zorvik::Error> run(std::string code, std::optional<std::string> forged_state = {},
                                             std::chrono::milliseconds limit = 30s) {
    LoginOptions o;
    o.open_browser = false;
    o.ports = {0};
    o.time_limit = limit;
    o.out = [this](std::string_view s) {
      std::lock_guard lock(mu);
      out += s;
      if (s.starts_with("\nOpen this URL")) {
        const auto url_start = s.find("http");
        url = std::string(s.substr(url_start, s.size() - url_start - 1));
        std::string redirect = query_value(url, "redirect_uri");
        const auto port_at = redirect.find("%3A", 10) + 3;
        port = static_cast<std::uint16_t>(std::stoi(redirect.substr(port_at)));
        std::string state = forged_state_or(query_value(url, "state"));
        if (limit_hit) return true;
        browser = std::async(std::launch::async, [port = port, code = code_, state] {
          return get(port, "/auth/callback?code=" + code + "&state=" + state);
        });
      }
      return true;
    };
    o.err = [this](std::string_view s) {
      std::lock_guard lock(mu);
      err += s;
    };
    o.browser = [this](const std::string&) { browser_opened = true; };
    code_ = std::move(code);
    forged_ = std::move(forged_state);
    limit_hit = limit < 1s;
    return run_sync(login_with(std::move(o)));
  }
  std::string forged_state_or(std::string real) { return forged_ ? *forged_ : real; }

  testkit::TempDir tmp;
  FakeIssuer issuer;
  fs::path path = tmp / "zorvik-agent" / "auth.json";
  ScopedEnv env{
      {"ZORVIK_AUTH_JSON", path.string()}, {"ZORVIK_OPENAI_ISSUER", issuer.url()}, {"ZORVIK_OPENAI_CLIENT_ID", "cid"}};
  std::mutex mu;
  std::string out, err, url, code_;
  std::optional<std::string> forged_;
  std::uint16_t port = 0;
  bool limit_hit = false;
  bool browser_opened = false;
  std::future<std::string> browser;
};

TEST_F(Login, ExchangesTheCodeAndPrintsTheLinesTheDesktopReads) {
  auto r = run("the%20code");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_FALSE(browser_opened);
  EXPECT_EQ(browser.get(), page(200, "OK", kSuccessPage));
  EXPECT_EQ(out, "\nOpen this URL in your browser:\n" + url + "\nCredentials saved to " + path.string() + "\n");
  EXPECT_EQ(err, "\n请在浏览器完成 ChatGPT 登录：\n" + url + "\n\n✓ 登录成功：u@example.com（plan: plus）\n");
  EXPECT_TRUE(url.starts_with(issuer.url() +
                              "/oauth/authorize?response_type=code&client_id=cid&redirect_uri="
                              "http%3A%2F%2Flocalhost%3A" +
                              std::to_string(port) + "%2Fauth%2Fcallback&scope="));

  // The token form carries the code, the redirect URI and the verifier whose S256 hash the
  // URL announced.
  ASSERT_EQ(issuer.forms().size(), 1u);
  const std::string form = issuer.forms()[0];
  EXPECT_TRUE(form.starts_with("grant_type=authorization_code&code=the%20code&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                               std::to_string(port) + "%2Fauth%2Fcallback&client_id=cid&code_verifier="))
      << form;
  const std::string verifier = form.substr(form.find("code_verifier=") + 14);
  EXPECT_EQ(verifier.size(), 86u);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  EXPECT_EQ(query_value(url, "code_challenge"), base64url(std::string_view(reinterpret_cast<char*>(d), sizeof d)));

  auto stored = load_auth_json_at(path);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "access-1");
  EXPECT_EQ(stored->account_id, "acct-1");
  EXPECT_EQ(stored->expires_at, 4'000'000'000);
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat(path.parent_path().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Secrets stay out of everything shown.
  EXPECT_EQ(err.find(verifier), std::string::npos);
  EXPECT_EQ(out.find("the code"), std::string::npos);
}

TEST_F(Login, ForgedStateMakesNoTokenRequest) {
  auto r = run("c", std::string("forged"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "state 不匹配（可能的 CSRF），已中止");
  EXPECT_EQ(browser.get(), page(400, "Bad Request", kFailurePage));
  EXPECT_EQ(issuer.count(), 0);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(Login, TokenFailureLeavesAuthJsonAlone) {
  issuer.fail_with(400, R"({"error":"invalid_grant"})");
  auto r = run("c");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, R"(token 交换失败 HTTP 400 Bad Request: {"error":"invalid_grant"})");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(out.find("Credentials saved to"), std::string::npos);
}

TEST_F(Login, EndsAtItsTimeLimitWithThePortFree) {
  auto r = run("c", std::nullopt, 300ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("登录超时")) << r.error().message;
  EXPECT_TRUE(CallbackListener::bind(port));
  EXPECT_EQ(issuer.count(), 0);
}

}  // namespace
