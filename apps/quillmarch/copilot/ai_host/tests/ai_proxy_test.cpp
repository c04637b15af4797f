#include <quillmarch/ai_host.hpp>
#include <quillmarch/ai_proxy_check.hpp>

#include <gtest/gtest.h>
#include <hl_common/http.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

#include <fstream>
#include <future>

#include "connect_proxy.hpp"

namespace ah = quillmarch::ai_host;
namespace http = hl_common::http;
using namespace std::chrono_literals;

namespace {

TEST(AiProxyUrl, Normalize) {
  using E = ah::ProxyUrlError;
  struct Case {
    const char* typed;
    std::expected<ah::NormalizedProxy, E> expected;
  };
  const Case cases[] = {
      {"   ", std::unexpected(E::Empty)},
      {"proxy:8080", std::unexpected(E::BadUrl)},
      {"socks5://h:1080", std::unexpected(E::BadScheme)},
      {"://h", std::unexpected(E::BadScheme)},
      {"http://", std::unexpected(E::BadUrl)},
      {"http://user:pw@", std::unexpected(E::BadUrl)},
      {"http://h:99999", std::unexpected(E::BadUrl)},
      {" HTTP://Proxy.Example:3128/some/path/ ", ah::NormalizedProxy{"http://proxy.example:3128", false}},
      {"http://h:80", ah::NormalizedProxy{"http://h", false}},
      {"https://h:443/", ah::NormalizedProxy{"https://h", false}},
      {"https://h:80", ah::NormalizedProxy{"https://h:80", false}},
      {"http://bob:p@ss@h:1", ah::NormalizedProxy{"http://bob:p%40ss@h:1", true}},
      {"http://bob:p%40ss@h:1", ah::NormalizedProxy{"http://bob:p%40ss@h:1", false}},
      {"http://bob@h:1", ah::NormalizedProxy{"http://bob@h:1", false}},
      {"http://b b:%zz@h", ah::NormalizedProxy{"http://b%20b:%25zz@h", true}},
      {"http://@h:1", ah::NormalizedProxy{"http://h:1", false}},
      {"http://Bücher.example:1", ah::NormalizedProxy{"http://xn--bcher-kva.example:1", false}},
      {"http://[::1]:8080", ah::NormalizedProxy{"http://[::1]:8080", false}},
      {"http://10.0.0.1:3128", ah::NormalizedProxy{"http://10.0.0.1:3128", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(ah::normalize_proxy_url(c.typed), c.expected) << c.typed;
}

TEST(AiProxyUrl, RedactEncodeNoProxy) {
  const std::pair<const char*, const char*> redact[] = {
      {"http://u:p@h:8080", "http://***@h:8080"},
      {"see http://u:p@a:1/x and https://v@b/y?z@w", "see http://***@a:1/x and https://***@b/y?z@w"},
      {"http://h:1/path@x", "http://h:1/path@x"},
      {"no url here", "no url here"},
      {"err (http://a:b@c:d@h) <- x", "err (http://***@h) <- x"},
  };
  for (auto [in, out] : redact) EXPECT_EQ(ah::redact_userinfo(in), out) << in;
  EXPECT_EQ(ah::encode_userinfo("a-Z.0_~%41%4g@:/#? é"), "a-Z.0_~%41%254g%40%3A%2F%23%3F%20%C3%A9");
  EXPECT_EQ(ah::loopback_no_proxy(std::nullopt), "127.0.0.1,localhost");
  EXPECT_EQ(ah::loopback_no_proxy("   "), "127.0.0.1,localhost");
  EXPECT_EQ(ah::loopback_no_proxy(" corp.example "), "127.0.0.1,localhost,corp.example");
}

TEST(AiProxyUrl, ClassifyAndEgressParsing) {
  using namespace ah::outcome;
  const std::pair<std::pair<bool, const char*>, ah::ProxyTestOutcome> classify[] = {
      {{false, "407"}, ProxyUnreachable{}},
      {{true, "proxy authentication required (407 Proxy Authentication Required)"}, AuthRejected{}},
      {{true, "Proxy Auth failed"}, AuthRejected{}},
      {{true, "ProxyAuthRequired"}, AuthRejected{}},
      {{true, "TLS error via http://u:secret@p:1"}, TargetFailed{"TLS error via http://***@p:1"}},
      {{true, "CONNECT refused: 407"}, AuthRejected{}},
      // The URL's port or path holding the digits is no 407 answer.
      {{true, "error sending request for url (https://***@provider.test:34071/): TLS error: stream truncated"},
       TargetFailed{"error sending request for url (https://***@provider.test:34071/): TLS error: stream truncated"}},
      {{true, "error for url (https://h:443/v1/407/x) <- 14070 bytes"},
       TargetFailed{"error for url (https://h:443/v1/407/x) <- 14070 bytes"}},
  };
  for (const auto& [in, out] : classify) EXPECT_EQ(ah::classify_proxy_error(in.first, in.second), out) << in.second;
  const std::pair<const char*, std::optional<std::string>> egress[] = {
      {"  203.0.113.7 \n", "203.0.113.7"},
      {"2001:db8::1", "2001:db8::1"},
      {"fl=1\r\nh=x\r\nip=198.51.100.2\r\nts=1\r\n", "198.51.100.2"},
      {"ip=not-an-ip\nip=192.0.2.1\n", "192.0.2.1"},
      {"<html><body>203.0.113.7</body></html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : egress) EXPECT_EQ(ah::parse_egress_ip(in), out) << in;
  EXPECT_EQ(ah::error_chain("top", {"mid", "root"}), "top <- mid <- root");
  EXPECT_EQ(ah::proxy_test_target("deepseek"), "https://api.deepseek.com/");
  EXPECT_EQ(ah::proxy_test_target(std::nullopt), "https://api.anthropic.com/");
}

// "bob" with the password "p@ss".
constexpr const char* kAuth = "Basic Ym9iOnBAc3M=";

class AiProxyThrough : public ::testing::Test {
 protected:
  std::string proxy_url(const char* userinfo) {
    return std::string("http://") + userinfo + "127.0.0.1:" + std::to_string(proxy_.port());
  }
  std::string provider(const char* scheme = "http") {
    return std::string(scheme) + "://provider.test:" + std::to_string(server_.port()) + "/v1/models";
  }
  testkit::HttpServer server_;
  host_test::ConnectProxy proxy_{kAuth, {{"provider.test", "127.0.0.1"}}};
};

TEST_F(AiProxyThrough, ClientModes) {
  server_.set_default_reply(testkit::HttpReply::text("hello"));
  // Given: plain http in absolute form with the decoded credentials.
  {
    http::Options o;
    o.proxy = {http::Proxy::Mode::Given, proxy_url("bob:p%40ss@")};
    http::Client client(o);
    auto r = client.get_blocking(provider());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "hello");
    EXPECT_EQ(server_.requests().back().target, provider());
  }
  // Wrong credentials on a tunnel: a NotSent error with status 407.
  {
    http::Options o;
    o.proxy = {http::Proxy::Mode::Given, proxy_url("bob:wrong@")};
    http::Client client(o);
    auto r = client.get_blocking(provider("https"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().not_sent());
    EXPECT_EQ(r.error().status, 407);
    EXPECT_EQ(r.error().message.find("wrong"), std::string::npos);
    EXPECT_EQ(proxy_.request_lines().back(), "CONNECT provider.test:" + std::to_string(server_.port()) + " HTTP/1.1");
  }
  // None: the made-up host cannot be reached at all.
  {
    http::Client client;
    EXPECT_FALSE(client.get_blocking(provider()));
  }
}

// The environment's proxy: used for the test host, bypassed for loopback and NO_PROXY names.
TEST_F(AiProxyThrough, EnvironmentMode) {
  server_.set_default_reply(testkit::HttpReply::text("hi"));
  const std::string url = proxy_url("bob:p%40ss@");
  ::setenv("HTTP_PROXY", url.c_str(), 1);
  ::setenv("HTTPS_PROXY", url.c_str(), 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost,skip.test", 1);
  http::Options o;
  o.proxy.mode = http::Proxy::Mode::Environment;
  http::Client client(o);
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("NO_PROXY");
  auto via = client.get_blocking(provider());
  ASSERT_TRUE(via) << via.error().message;
  const auto before = proxy_.request_lines().size();
  auto direct = client.get_blocking(server_.url() + "/direct");
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(proxy_.request_lines().size(), before);
  EXPECT_EQ(server_.requests().back().target, "/direct");
  auto skipped = client.get_blocking("http://skip.test:" + std::to_string(server_.port()) + "/");
  EXPECT_FALSE(skipped);  // went direct, and skip.test does not resolve
  EXPECT_EQ(proxy_.request_lines().size(), before);
}

TEST_F(AiProxyThrough, ProxyTestOutcomes) {
  server_.set_default_reply(testkit::HttpReply::text("nope", 404));
  const ah::ProxyCheckWaits waits{2000ms, 5000ms, 5000ms, 5000ms};
  // A port nobody listens on.
  std::string dead = "http://127.0.0.1:1";
  EXPECT_EQ(ah::proxy_test(dead, provider("https"), waits), ah::ProxyTestOutcome(ah::outcome::ProxyUnreachable{}));
  EXPECT_EQ(ah::proxy_test("not a url", provider(), waits), ah::ProxyTestOutcome(ah::outcome::ProxyUnreachable{}));
  EXPECT_EQ(ah::proxy_test(proxy_url("bob:bad@"), provider("https"), waits),
            ah::ProxyTestOutcome(ah::outcome::AuthRejected{}));
  EXPECT_EQ(ah::proxy_test(proxy_url("bob:bad@"), provider(), waits),
            ah::ProxyTestOutcome(ah::outcome::AuthRejected{}));
  // Any answer of the target counts, 404 included.
  EXPECT_EQ(ah::proxy_test(proxy_url("bob:p%40ss@"), provider(), waits),
            ah::ProxyTestOutcome(ah::outcome::Reachable{404}));
  // The tunnel works but the target speaks no TLS: the error is shown without the password.
  auto failed = ah::proxy_test(proxy_url("bob:p%40ss@"),
                               "https://bob:p%40ss@provider.test:" + std::to_string(server_.port()) + "/", waits);
  auto* tf = std::get_if<ah::outcome::TargetFailed>(&failed);
  ASSERT_NE(tf, nullptr);
  EXPECT_EQ(tf->message.find("p%40ss"), std::string::npos) << tf->message;
  // Through the asynchronous form.
  auto rx = ah::run_proxy_test(proxy_url("bob:p%40ss@"), provider(), waits);
  auto got = rx.recv_for(10s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, ah::ProxyTestOutcome(ah::outcome::Reachable{404}));
}

TEST_F(AiProxyThrough, EgressVerdicts) {
  // The echo service tells the two paths apart by the request form the proxy forwards.
  std::atomic<int> mode{0};  // 0: both answer, 1: direct different, 2: only through the proxy
  server_.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    const bool via_proxy = r.target.starts_with("http://");
    if (r.target.ends_with("/html")) return testkit::HttpReply::text("<html>no</html>", 500);
    if (r.target.ends_with("/trace"))
      return testkit::HttpReply::text(via_proxy ? "h=x\r\nip=203.0.113.7\r\n" : "ip=198.51.100.1\n", 403);
    if (!via_proxy && mode == 2) return testkit::HttpReply::dropped();
    if (via_proxy) return testkit::HttpReply::text("203.0.113.7\n");
    return testkit::HttpReply::text(mode == 0 ? "203.0.113.7" : "198.51.100.1");
  });
  const ah::ProxyCheckWaits waits{2000ms, 5000ms, 5000ms, 5000ms};
  const std::string proxy = proxy_url("bob:p%40ss@");
  const std::vector<std::string> plain = {server_.url() + "/ip"};
  using namespace ah::verdict;
  EXPECT_EQ(ah::egress_check(proxy, plain, waits), ah::EgressVerdict(Same{"203.0.113.7"}));
  mode = 1;
  EXPECT_EQ(ah::egress_check(proxy, plain, waits), ah::EgressVerdict(Different{"203.0.113.7", "198.51.100.1"}));
  mode = 2;
  EXPECT_EQ(ah::egress_check(proxy, plain, waits), ah::EgressVerdict(NoDirect{"203.0.113.7"}));
  // Endpoints tried in order; any status is read; the third kind answers key=value lines.
  const std::vector<std::string> chain = {server_.url() + "/html", server_.url() + "/cdn-cgi/trace"};
  mode = 1;
  EXPECT_EQ(ah::egress_check(proxy, chain, waits), ah::EgressVerdict(Different{"203.0.113.7", "198.51.100.1"}));
  EXPECT_EQ(ah::egress_check(proxy_url("bob:bad@"), plain, waits), ah::EgressVerdict(Unknown{}));
  // A proxy given by the very address it egresses from: no direct request is made.
  host_test::ConnectProxy open_proxy{"", {}};
  server_.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (!r.target.starts_with("http://")) ADD_FAILURE() << "direct request made";
    return testkit::HttpReply::text("127.0.0.1");
  });
  EXPECT_EQ(ah::egress_check("http://127.0.0.1:" + std::to_string(open_proxy.port()), plain, waits),
            ah::EgressVerdict(ProxyHost{"127.0.0.1"}));
}

// An https:// proxy in front of an https target: the proxy's TLS session first, the tunnel
// inside it, then the target's TLS session inside the tunnel, each checked on its own.
class TlsProxyThrough : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
  // Trusts the named certificates (and nothing else) for clients made after this call.
  void trust(bool proxy, bool target) {
    const auto file = dir_ / "trusted.pem";
    std::ofstream out(file, std::ios::trunc);
    if (proxy) out << proxy_cert_.cert_pem;
    if (target) out << server_.certificate_pem();
    out.close();
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  }
  std::string proxy_url(const std::string& userinfo, const std::string& host = "127.0.0.1") {
    return "https://" + userinfo + host + ":" + std::to_string(proxy_.port());
  }
  std::string target(const std::string& host = "127.0.0.1") {
    return "https://" + host + ":" + std::to_string(server_.port()) + "/v1/models";
  }
  testkit::TempDir dir_;
  testkit::HttpServer server_{testkit::HttpServer::Tls{}};
  testkit::Certificate proxy_cert_ = testkit::make_certificate("loopback test proxy");
  host_test::ConnectProxy proxy_{kAuth, {{"provider.test", "127.0.0.1"}}, proxy_cert_};
};

TEST_F(TlsProxyThrough, ChecksBothSessions) {
  server_.set_default_reply(testkit::HttpReply::text("models"));
  struct Case {
    const char* name;
    bool trust_proxy, trust_target;
    std::string proxy, url;
    std::uint16_t status;     // of the error; 0 for none
    const char* error_text;   // empty when the request must succeed
    bool proxy_sees_connect;  // the CONNECT line reached the proxy
  };
  const std::string port = std::to_string(server_.port());
  const Case cases[] = {
      {"through", true, true, proxy_url("bob:p%40ss@"), target(), 0, "", true},
      {"proxy certificate untrusted", false, true, proxy_url("bob:p%40ss@"), target(), 0, "proxy TLS error", false},
      {"proxy certificate for another name", true, true, proxy_url("bob:p%40ss@", "localhost"), target(), 0,
       "proxy TLS error", false},
      {"target certificate untrusted", true, false, proxy_url("bob:p%40ss@"), target(), 0, "TLS error", true},
      {"target certificate for another name", true, true, proxy_url("bob:p%40ss@"), target("provider.test"), 0,
       "TLS error", true},
      {"wrong credentials", true, true, proxy_url("bob:wrong@"), target(), 407, "proxy authentication required", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trust(c.trust_proxy, c.trust_target);
    const auto lines_before = proxy_.request_lines().size();
    const auto served_before = server_.request_count();
    http::Options o;
    o.proxy = {http::Proxy::Mode::Given, c.proxy};
    http::Client client(o);
    auto r = client.get_blocking(c.url);
    const auto lines = proxy_.request_lines();
    EXPECT_EQ(lines.size() > lines_before, c.proxy_sees_connect);
    if (c.proxy_sees_connect && lines.size() > lines_before) {
      const std::string host = c.url.substr(8, c.url.find('/', 8) - 8);
      EXPECT_EQ(lines.back(), "CONNECT " + host + " HTTP/1.1");
    }
    if (std::string_view(c.error_text).empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, "models");
      ASSERT_EQ(server_.request_count(), served_before + 1);
      EXPECT_EQ(server_.requests().back().target, "/v1/models");  // origin form inside the tunnel
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().not_sent()) << r.error().message;
    EXPECT_EQ(r.error().status, c.status);
    EXPECT_TRUE(r.error().message.starts_with("error sending request for url (" + c.url + "): " + c.error_text))
        << r.error().message;
    EXPECT_EQ(r.error().message.find("wrong"), std::string::npos);
    EXPECT_EQ(server_.request_count(), served_before);  // nothing reached the target
  }
  EXPECT_EQ(proxy_.failed_handshakes(), 2);
}

// A large reply, whole and streamed, through both sessions (the second request reuses the
// connection), and a plain-http target through the same https proxy (absolute form inside
// the proxy's TLS session).
TEST_F(TlsProxyThrough, StreamedAndPlainTargets) {
  trust(true, true);
  std::string big(300'000, 'x');  // several TLS records in each session
  server_.set_default_reply(testkit::HttpReply::text(big));
  http::Options o;
  o.proxy = {http::Proxy::Mode::Given, proxy_url("bob:p%40ss@")};
  http::Client client(o);
  {
    auto whole = client.get_blocking(target());
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->body, big);
  }
  http::Request rq;
  rq.method = "GET";
  rq.url = target();
  std::promise<http::StreamResult> opened;
  auto handle = client.open(rq, [&](http::StreamResult r) { opened.set_value(std::move(r)); });
  auto reply = opened.get_future().get();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->head.status, 200);
  std::string body;
  for (;;) {
    std::promise<std::expected<std::string, hl_common::error::HttpError>> piece;
    reply->body->read([&](auto p) { piece.set_value(std::move(p)); });
    auto p = piece.get_future().get();
    ASSERT_TRUE(p) << p.error().message;
    if (p->empty()) break;
    body += *p;
  }
  EXPECT_EQ(body, big);
  EXPECT_EQ(server_.connection_count(), 1u);

  testkit::HttpServer plain;
  plain.set_default_reply(testkit::HttpReply::text("plain"));
  const std::string url = "http://provider.test:" + std::to_string(plain.port()) + "/p";
  auto r = client.get_blocking(url);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "plain");
  EXPECT_EQ(plain.requests().back().target, url);
  EXPECT_EQ(*plain.requests().back().header("Proxy-Authorization"), kAuth);
}

}  // namespace
