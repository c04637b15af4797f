/*
 * Runs CoinIconSource against a loopback HTTP server and checks the three outcomes of a fetch: an
 * icon, no icon, or an error. The svg_reply, loopback and fetch helpers build replies, point the
 * source at the server and turn its callback into a return value. The server's handler decides
 * each reply by request target, and the retry test also by a running call count. The last test
 * needs no server.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include <cdn_symbol_icons/source.hpp>
#include <testkit/http_server.hpp>

namespace {

namespace src = cdn_symbol_icons::source;
using namespace std::chrono_literals;

testkit::HttpReply svg_reply(std::string body, std::string type = "image/svg+xml; charset=utf-8") {
  testkit::HttpReply r;
  r.headers = {{"Content-Type", std::move(type)}};
  r.body = std::move(body);
  return r;
}

// Blocks until the callback has delivered its result. One later than 20 s fails the expectation,
// but get() still waits for it, as the callback refers to the local promise.
src::FetchResult fetch(const src::CoinIconSource& s, std::string name) {
  std::promise<src::FetchResult> p;
  auto f = p.get_future();
  s.fetch(std::move(name), [&p](src::FetchResult r) { p.set_value(std::move(r)); });
  EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
  return f.get();
}

src::SourceOptions loopback(const testkit::HttpServer& server) {
  src::SourceOptions o;
  // The extra slashes must be trimmed when the URL is built, because the handlers compare targets
  // with exactly one leading slash.
  o.base_url = server.url() + "//";
  o.total_timeout = 2s;
  return o;
}

TEST(CoinIconSource, RepliesThatAreAndAreNotIcons) {
  testkit::HttpServer server;
  // The tags add 11 bytes to a filler that already has the maximum size, so the body is just over
  // the limit.
  const std::string big = "<svg>" + std::string(src::kMaxIconBytes, ' ') + "</svg>";
  server.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.target == "/coins/xyz:TSLA.svg") return svg_reply(R"(<svg><path fill="NONE"/></svg>)");
    if (r.target == "/coins/TXT.svg") return svg_reply("<svg/>", "text/plain");
    if (r.target == "/coins/HTML.svg") return svg_reply("<html/>", "text/html");
    if (r.target == "/coins/BIG.svg") return svg_reply(big);
    // "GONE" matches no target and ends at the 404 default reply.
    return std::nullopt;
  });
  server.set_default_reply(testkit::HttpReply::text("no", 404));
  const src::CoinIconSource s(loopback(server));
  const auto tsla = fetch(s, "xyz:TSLA");
  // The outer level tells success from error, the inner one whether there is an icon; both must
  // hold before the text is read.
  ASSERT_TRUE(tsla && *tsla);
  EXPECT_EQ(**tsla, R"(<svg><path fill="none"/></svg>)");  // repaired, fetched under the name itself
  for (const char* name : {"TXT", "HTML", "BIG", "GONE"}) {
    const auto r = fetch(s, name);
    ASSERT_TRUE(r) << name;
    EXPECT_FALSE(*r) << name;  // no icon, not an error
  }
  // Five names, one request each.
  EXPECT_EQ(server.request_count(), 5u);  // nothing was retried
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Content-Type"), std::nullopt);
  }
}

TEST(CoinIconSource, ATransportFailureGetsOneBlockingRetry) {
  testkit::HttpServer server;
  std::atomic<int> calls{0};
  server.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    // The parity works because every name here takes exactly two requests in sequence: counts 0, 2
    // and 4 are dropped, while 1, 3 and 5 are answered.
    if (calls++ % 2 == 0) return testkit::HttpReply::dropped();  // the first try of each name
    if (r.target == "/coins/OK.svg")
      return testkit::HttpReply::text("\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<SVG fill=\"NONE\"></SVG>");
    if (r.target == "/coins/BIG.svg")
      return testkit::HttpReply::text("<svg>" + std::string(src::kMaxIconBytes, ' ') + "</svg>");
    return testkit::HttpReply::text("<html>no</html>");
  });
  const src::CoinIconSource s(loopback(server));
  const auto ok = fetch(s, "OK");
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ(**ok, "\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<SVG fill=\"none\"></SVG>");
  for (const char* name : {"HTML", "BIG"}) {
    const auto r = fetch(s, name);
    // In the test above, HTML and oversized replies meant "no icon"; after a dropped first try
    // they leave the fetch an error.
    ASSERT_FALSE(r) << name;  // the first failure is the error
    EXPECT_TRUE(r.error().display().starts_with("图标 HTTP 请求失败: ")) << r.error().display();
    // A dropped connection yields no HTTP status.
    EXPECT_EQ(r.error().status(), std::nullopt);
  }
  // Three names with two tries each.
  EXPECT_EQ(calls.load(), 6);
}

TEST(CoinIconSource, SvgSniffingAndTheEmptyEmbeddedSet) {
  const struct {
    std::string bytes;
    bool svg;
  } cases[] = {
      {"<svg/>", true},
      {"\xEF\xBB\xBF\t\n<?xml?>  <SvG a='1'>", true},
      {"<?xml version='1.0'", false},  // a declaration that never ends
      {"<htm", false},
      {"<sv", false},
      {"", false},
  };
  // Sniffing ignores case and skips a byte order mark, whitespace and a complete XML declaration
  // before it looks for the tag.
  for (const auto& c : cases) EXPECT_EQ(src::looks_like_svg(c.bytes), c.svg) << c.bytes;
  EXPECT_EQ(src::get_embedded("coins/"), std::nullopt);
  EXPECT_EQ(src::get_embedded("icons/BTC.svg"), std::nullopt);
  const src::CoinIconSource s(src::SourceOptions{});
  EXPECT_EQ(s.load_embedded("BTC"), std::nullopt);
}

}  // namespace
