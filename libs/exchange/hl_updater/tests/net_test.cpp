// Manifest and artifact requests against a loopback server: redirects, limits and errors.
#include <future>
#include <string>

#include <gtest/gtest.h>

#include <hl_updater/net.hpp>
#include <testkit/http_server.hpp>

namespace {

using hl_updater::UpdateError;
using Kind = UpdateError::Kind;

// The url, digest and signature are one-letter texts: fetching a manifest accepts them as they
// are, and the tests look only at the version.
const std::string kManifest =
    R"({"version":"0.3.0","channel":"stable","platforms":{"linux-x86_64":{"url":"u","sha256":"a","sig":"b","size":1}}})";

std::expected<hl_updater::Manifest, UpdateError> fetch(hl_common::http::Client& c, const std::string& url,
                                                       hl_updater::NetLimits limits = {}) {
  // The callback stores its result in p and the get() at the end waits for it, which turns the
  // callback interface into a blocking call. That wait also keeps the by-reference capture of p
  // valid: returning before the callback ran would leave it writing to a dead object.
  std::promise<std::expected<hl_updater::Manifest, UpdateError>> p;
  hl_updater::fetch_manifest(
      c, url, [&](auto r) { p.set_value(std::move(r)); }, limits);
  return p.get_future().get();
}

std::expected<std::string, UpdateError> get(hl_common::http::Client& c, const std::string& url,
                                            hl_updater::NetLimits limits = {}) {
  std::promise<std::expected<std::string, UpdateError>> p;
  hl_updater::download(
      c, url, [&](auto r) { p.set_value(std::move(r)); }, limits);
  return p.get_future().get();
}

testkit::HttpReply redirect(const std::string& to, int status = 302) {
  testkit::HttpReply r;
  r.status = status;
  r.headers = {{"Location", to}};
  return r;
}

TEST(HlUpdaterNet, ManifestFollowsUpToFiveRedirects) {
  testkit::HttpServer server;
  hl_common::http::Client client;
  // Each /rN points to /rN+1 and /r6 holds the manifest, so a start at /r1 takes five redirects
  // (r1 to r5) and a start at /r0 takes six.
  for (int i = 0; i < 6; ++i) server.reply_to("GET", "/r" + std::to_string(i), redirect("/r" + std::to_string(i + 1)));
  server.reply_to("GET", "/r6", testkit::HttpReply::json(kManifest));
  // An absolute Location in place of a bare path. This start also uses the full allowance: one
  // redirect to /r2, then four more from r2 to r5.
  server.reply_to("GET", "/abs", redirect(server.url() + "/r2", 301));

  auto ok = fetch(client, server.url() + "/r1");  // five redirects
  // The streamed message is built only when the assertion fails, so error() is not called on a
  // result that holds a manifest.
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->version, "0.3.0");
  EXPECT_TRUE(fetch(client, server.url() + "/abs"));

  auto too_many = fetch(client, server.url() + "/r0");  // six
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, Kind::Http);
}

TEST(HlUpdaterNet, ManifestErrors) {
  testkit::HttpServer server;
  hl_common::http::Client client;
  server.reply_to("GET", "/gone", testkit::HttpReply::text("no", 404));
  server.reply_to("GET", "/bad", testkit::HttpReply::json("{"));
  // 1,048,577 spaces, one byte over 1 MiB. Blank text would fail to parse as well, so the expected
  // Http kind, not ManifestParse, shows that the size is judged before the content.
  server.reply_to("GET", "/huge", testkit::HttpReply::json(std::string((1 << 20) + 1, ' ')));
  server.reply_to("GET", "/slow", testkit::HttpReply::dropped(std::chrono::seconds{5}));
  hl_updater::NetLimits quick;
  // 300 ms is well under the 5 seconds given to /slow, so that case need not last so long. The
  // other three replies have to arrive within the same limit.
  quick.manifest_total = std::chrono::milliseconds{300};

  struct Case {
    const char* path;
    Kind kind;
    std::string prefix;
  };
  const Case cases[] = {{"/gone", Kind::Http, "HTTP 失败: "},
                        {"/bad", Kind::ManifestParse, "清单解析失败: "},
                        {"/huge", Kind::Http, "HTTP 失败: "},
                        {"/slow", Kind::Http, "HTTP 失败: "}};
  for (const auto& c : cases) {
    auto r = fetch(client, server.url() + c.path, quick);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path;
    EXPECT_TRUE(r.error().display().starts_with(c.prefix)) << r.error().display();
  }
}

TEST(HlUpdaterNet, DownloadLimits) {
  testkit::HttpServer server;
  hl_common::http::Client client;
  hl_updater::NetLimits small;
  small.artifact_max_bytes = 1000;
  small.download_idle = std::chrono::milliseconds{300};
  server.reply_to("GET", "/exact", testkit::HttpReply::text(std::string(1000, 'a')));
  server.reply_to("GET", "/long", testkit::HttpReply::text(std::string(1001, 'a')));
  // The limit applies to the body at the end of the redirect, here exactly 1000 bytes, which is
  // still allowed.
  server.reply_to("GET", "/moved", redirect("/exact", 307));
  // No length announced: the body streams past the limit.
  server.reply_to("GET", "/unbounded",
                  testkit::HttpReply::streamed({testkit::StreamStep::data(std::string(600, 'a')),
                                                testkit::StreamStep::data(std::string(401, 'a')),
                                                testkit::StreamStep::wait(std::chrono::seconds{5})},
                                               "application/zip"));
  // A stalled body ends after the idle wait.
  server.reply_to(
      "GET", "/stalled",
      testkit::HttpReply::streamed({testkit::StreamStep::data("a"), testkit::StreamStep::wait(std::chrono::seconds{5})},
                                   "application/zip"));

  auto exact = get(client, server.url() + "/exact", small);
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(exact->size(), 1000u);
  EXPECT_TRUE(get(client, server.url() + "/moved", small));

  // Both bodies come to 1001 bytes, the second as 600 + 401. The streamed one then pauses for 5
  // seconds, longer than the idle limit of 300 ms; getting the size text and not an idle error
  // shows that the download ends as soon as the count passes 1000.
  for (const char* path : {"/long", "/unbounded"}) {
    auto r = get(client, server.url() + path, small);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().display(), "工件超过体积上限") << path;
  }
  auto stalled = get(client, server.url() + "/stalled", small);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, Kind::Http);
}

}  // namespace
