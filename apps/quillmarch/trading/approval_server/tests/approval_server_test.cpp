/*
 * Exercises the approval server through real loopback sockets, and its text rules by direct calls.
 * The fixture starts a fresh server for each test with fixed secrets; get, post and guard_headers
 * build raw request text, roundtrip sends it and parses one answer, and drain collects the events
 * it caused. Tests then compare the status, the headers, the events and silent_for, which together
 * show whether a request was accepted or left no trace. Requests are written by hand so that
 * malformed heads and conflicting lengths reach the server unchanged.
 */
#include <quillmarch/approval_server.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <testkit/connection_flood.hpp>

namespace {

namespace as = quillmarch::approval_server;
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Token, cookie and csrf all differ, so a check made against the wrong one would fail a test.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kCookie = "fedcba9876543210fedcba9876543210";
constexpr std::string_view kCsrf = "00112233445566778899aabbccddeeff";
constexpr std::string_view kAddr = "0x1111111111111111111111111111111111111111";

// Two typed entries and two kinds, because start refuses unequal counts. expect_address stays
// unset.
as::BootData boot() {
  as::BootData b;
  b.lang = "en";
  b.fee_rate = "0.01%";
  b.typed.emplace_back(
      boost::json::parse(R"({"primaryType":"HyperliquidTransaction:ApproveAgent","domain":{"chainId":42161}})"));
  b.typed.emplace_back(boost::json::parse(R"({"primaryType":"HyperliquidTransaction:ApproveBuilderFee"})"));
  b.kinds = {"agent", "fee"};
  b.csrf = std::string(kCsrf);
  return b;
}

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  bool closed = false;  // the connection ended without an answer
};

// Sends `raw` as it stands on a fresh connection and reads one answer.
Reply roundtrip(std::uint16_t port, const std::string& raw, bool keep_open_after_write = true) {
  // A private context with blocking calls; nothing has to run it.
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  boost::system::error_code ec;
  // The error is kept, not thrown: the server may answer and close before a large request is fully
  // written, and that answer is still to be read.
  asio::write(s, asio::buffer(raw), ec);
  (void)keep_open_after_write;
  std::string data;
  Reply r;
  char buf[8192];
  // npos until the head is complete, then the total size of the answer in bytes.
  std::size_t want = std::string::npos;
  for (;;) {
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    data.append(buf, n);
    auto end = data.find("\r\n\r\n");
    if (end != std::string::npos && want == std::string::npos) {
      r.head = data.substr(0, end);
      auto cl = r.head.find("Content-Length: ");
      std::size_t len = cl == std::string::npos ? 0 : std::stoul(r.head.substr(cl + 16));
      // A head of 60 bytes with "Content-Length: 11" gives 60 + 4 + 11 = 75; the 4 is the blank
      // line's CRLF pair. The 16 above is the length of "Content-Length: ".
      want = end + 4 + len;
    }
    // Stops by length rather than by end of stream, since the server may keep the connection open
    // after answering.
    if (want != std::string::npos && data.size() >= want) break;
    if (ec) break;
  }
  if (want == std::string::npos) {
    r.closed = true;
    return r;
  }
  // "HTTP/1.1 " takes nine characters, so the status code begins at index 9.
  r.status = std::stoi(r.head.substr(9, 3));
  r.body = data.substr(r.head.size() + 4);
  return r;
}

// One running server per test, together with the receiving end of its events. get and post ask for
// the connection to be closed; tests that need it kept alive write their own head.
struct ApprovalServerHttp : ::testing::Test {
  void SetUp() override {
    auto started = as::start(boot(), std::string(kToken), std::string(kCookie), limits);
    ASSERT_TRUE(started) << started.error();
    server.emplace(std::move(started->server));
    events = std::move(started->events);
    port = server->port();
    host = "127.0.0.1:" + std::to_string(port);
  }
  // Stops the running server and starts another with the given limits. port, host and events all
  // change, so request text built earlier no longer fits.
  void restart(as::Limits l) {
    server.reset();
    limits = l;
    SetUp();
  }
  // extra holds whole header lines, each with its own CRLF.
  std::string get(std::string_view target, std::string extra = {}) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "Connection: close\r\n\r\n";
  }
  // The three headers a POST needs to pass the guard. Origin is left out, which the guard allows.
  std::string guard_headers() {
    return "Host: " + host + "\r\nCookie: qm_session=" + std::string(kCookie) +
           "\r\nx-quillmarch-csrf: " + std::string(kCsrf) + "\r\n";
  }
  // The caller supplies Host and the secrets as raw lines, so a case can omit or falsify any one
  // of them. Content-Length is always the true size of body.
  std::string post(std::string_view path, std::string_view body, std::string headers,
                   std::string_view type = "application/json") {
    return "POST " + std::string(path) + " HTTP/1.1\r\n" + headers + "Content-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
  }
  // Takes out whatever has been queued, so a second call sees only newer events.
  std::vector<as::PageEvent> drain() {
    // The handler sends its event before the answer is written, so expected events are there
    // already. The pause gives an unwanted late one time to show up.
    std::this_thread::sleep_for(20ms);
    std::vector<as::PageEvent> out;
    while (auto e = events.try_recv()) out.push_back(std::move(*e));
    return out;
  }

  // Read by SetUp; the defaults apply unless restart replaces them.
  as::Limits limits;
  std::optional<as::ApprovalServer> server;
  channel::Receiver<as::PageEvent> events;
  std::uint16_t port = 0;
  std::string host;
};

// The match is on exact text: capitals, a leading blank, a missing port and a neighbouring port
// all fail, as does an absent header.
TEST(ApprovalServerRules, HostAllowList) {
  struct Case {
    std::optional<std::string_view> host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:4000", true},     {"localhost:4000", true},   {"[::1]:4000", true}, {"127.0.0.1:4001", false},
      {"LOCALHOST:4000", false},    {"127.0.0.1", false},       {"localhost", false}, {std::nullopt, false},
      {"evil.example:4000", false}, {" 127.0.0.1:4000", false}, {"[::1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(as::host_allowed(c.host, 4000), c.allowed) << (c.host ? *c.host : "(none)");
}

// Pins the cookie rules: the first exact name wins, the value runs past further equals signs,
// blanks around a pair are ignored, and an empty value is still a value. A name in capitals does
// not match, nor does the name standing as another cookie's value.
TEST(ApprovalServerRules, SessionCookie) {
  struct Case {
    std::optional<std::string_view> header;
    std::optional<std::string> value;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"qm_session=abc", "abc"},
      {"a=1; qm_session=abc; b=2", "abc"},
      {"  qm_session=abc  ", "abc"},
      {"qm_session=", ""},
      {"qm_session; qm_session=x=y", "x=y"},
      {"qm_session=first; qm_session=second", "first"},
      {"QM_SESSION=abc", std::nullopt},
      {"other=qm_session", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(as::session_from_cookie(c.header), c.value) << (c.header ? *c.header : "(none)");
}

TEST(ApprovalServerRules, BootValuesCannotCloseTheScript) {
  auto b = boot();
  b.typed[1] = boost::json::parse(R"({"message":{"agentName":"</script><script>alert(1)</script>&x\u2028\u2029"}})");
  b.expect_address = std::string(kAddr);
  std::string json = as::boot_json(b, "http://127.0.0.1:1/a/t");
  // The last two are the UTF-8 bytes of U+2028 and U+2029.
  for (std::string_view bad : {"<", ">", "&", "\xe2\x80\xa8", "\xe2\x80\xa9"})
    EXPECT_EQ(json.find(bad), std::string::npos) << bad;
  // The escapes decode to the same values, in the member order the page reads.
  auto v = boost::json::parse(json).as_object();
  // Parsing the escaped text has to give back the original value, so the escaping loses nothing.
  EXPECT_EQ(v.at("typed").as_array()[1], b.typed[1].get());
  std::vector<std::string> keys;
  for (const auto& kv : v) keys.emplace_back(kv.key());
  // The object keeps the order in which members were parsed, so this compares the order in the
  // text as well as the names.
  EXPECT_EQ(keys, (std::vector<std::string>{"lang", "feeRate", "typed", "kinds", "expectAddress", "csrf", "pageUrl"}));
  EXPECT_EQ(v.at("expectAddress"), boost::json::value(std::string(kAddr)));
  // The whole text, with no address to expect.
  const as::BootData small{"en",      "0.01%",      {json_io::JsonValue(boost::json::parse(R"({"a":[1]})"))},
                           {"agent"}, std::nullopt, "c"};
  // An absent address is written as null and its member is kept, so the page finds the key either
  // way.
  EXPECT_EQ(
      as::boot_json(small, "http://127.0.0.1:1/a/t"),
      R"({"lang":"en","feeRate":"0.01%","typed":[{"a":[1]}],"kinds":["agent"],"expectAddress":null,"csrf":"c","pageUrl":"http://127.0.0.1:1/a/t"})");

  std::string page = as::render_page_text(json);
  // The boot text replaces the whole marker, its trailing null included, so it stands directly
  // between the equals sign and the semicolon.
  EXPECT_NE(page.find("const BOOT = " + json + ";"), std::string::npos);
  EXPECT_EQ(page.find("/*__BOOT__*/"), std::string::npos);
  EXPECT_NE(page.find("<title>quillmarch</title>"), std::string::npos);
}

TEST(ApprovalServerStart, KindsMustMatchTyped) {
  auto b = boot();
  // Leaves two typed entries and one kind, the counts quoted in the expected message.
  b.kinds.pop_back();
  auto r = as::start(b, "t", "c");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "BootData 自相矛盾：2 笔 typed-data 配 1 个步骤名");
}

// Follows a browser: first the token address, which sets the cookie, then "/" with that cookie,
// then the token address again.
TEST_F(ApprovalServerHttp, PageRoutesAndCookie) {
  auto r = roundtrip(port, get("/a/" + std::string(kToken)));
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Set-Cookie: qm_session=" + std::string(kCookie) + "; HttpOnly; SameSite=Strict; Path=/"),
            std::string::npos);
  // The page headers, in their order.
  auto at = [&](std::string_view h) { return r.head.find(h); };
  EXPECT_LT(at("Content-Type: text/html; charset=utf-8"), at("content-security-policy: default-src 'self'"));
  EXPECT_LT(at("content-security-policy"), at("referrer-policy: no-referrer"));
  EXPECT_LT(at("referrer-policy"), at("Cache-Control: no-store"));
  EXPECT_LT(at("Cache-Control"), at("x-frame-options: DENY"));
  EXPECT_NE(at("frame-ancestors 'none'; base-uri 'none'; form-action 'none'"), std::string::npos);
  EXPECT_NE(r.body.find("\"pageUrl\":\"http://127.0.0.1:" + std::to_string(port) + "/a/" + std::string(kToken)),
            std::string::npos);
  // The address given to the caller is the one the page finds in its boot values.
  EXPECT_EQ(server->page_url(), "http://127.0.0.1:" + std::to_string(port) + "/a/" + std::string(kToken));
  // Serving the page counts as contact.
  EXPECT_TRUE(server->silent_for().has_value());

  // Reloaded at "/" by the cookie: the page again, no cookie set again.
  auto root = roundtrip(port, get("/", "Cookie: x=1; qm_session=" + std::string(kCookie) + "\r\n"));
  ASSERT_EQ(root.status, 200);
  EXPECT_EQ(root.head.find("Set-Cookie"), std::string::npos);
  // Both routes render the same stored boot text, so the bodies are identical.
  EXPECT_EQ(root.body, r.body);
  // Served twice (and a third time at "/"): one Opened each.
  roundtrip(port, get("/a/" + std::string(kToken)));
  auto evs = drain();
  // Two servings by token and one at "/" make three.
  ASSERT_EQ(evs.size(), 3u);
  for (auto& e : evs) EXPECT_TRUE(std::holds_alternative<as::event::Opened>(e));
}

// One chunk of a chunked body.
std::string chunk_of(std::string_view data) {
  char size[16];
  // Chunk sizes are hexadecimal: 11 bytes are announced as "b".
  std::snprintf(size, sizeof size, "%zx", data.size());
  return std::string(size) + "\r\n" + std::string(data) + "\r\n";
}

// Every refusal is a bare status and changes nothing: no event, no contact recorded.
TEST_F(ApprovalServerHttp, RefusedRequestsChangeNothing) {
  const std::string tok(kToken);
  const std::string p = std::to_string(port);
  // A valid body, so that a refusal comes from the fault the case is named after and not from the
  // content.
  const std::string ok_body = R"({"stage":"connected","detail":")" + std::string(kAddr) + "\"}";
  const std::string cookie = "Cookie: qm_session=" + std::string(kCookie) + "\r\n";
  const std::string csrf = "x-quillmarch-csrf: " + std::string(kCsrf) + "\r\n";
  // Host is free to vary while both secrets stay right, which isolates the host check.
  auto with_host = [&](std::string h) { return "Host: " + h + "\r\n" + cookie + csrf; };
  // An otherwise acceptable head without its blank line; the framing cases add their length
  // headers to it.
  const std::string progress_head =
      "POST /progress HTTP/1.1\r\n" + with_host("127.0.0.1:" + p) + "Content-Type: application/json\r\n";
  // The zero-size chunk ends the body.
  const std::string chunked_body = chunk_of(ok_body) + "0\r\n\r\n";
  // The expected codes also pin the order of the checks. "403 before 400" sends no csrf header, a
  // wrong type and a body that is not JSON, and the guard has to answer first. A wrong token or
  // session gets 404 like an unknown path, and a wrong method gets 405.
  struct Case {
    const char* name;
    std::string raw;
    int status;
    bool closes = false;  // kept alive by the request, closed by the answer
  } cases[] = {
      {"page: trailing slash", get("/a/" + tok + "/"), 404},
      {"page: wrong token", get("/a/" + std::string(31, '0') + "1"), 404},
      {"page: token prefix", get("/a/" + tok.substr(0, 31)), 404},
      {"page: unreadable token", get("/a/%ff%fe"), 400},
      {"page: broken escape", get("/a/%g1"), 400},
      {"page: other port", "GET /a/" + tok + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\nConnection: close\r\n\r\n", 403},
      {"page: host in capitals", "GET /a/" + tok + " HTTP/1.1\r\nHost: LOCALHOST:" + p + "\r\n\r\n", 403},
      {"page: rebinding host", "GET /a/" + tok + " HTTP/1.1\r\nHost: attacker.example:" + p + "\r\n\r\n", 403},
      {"page: no host", "GET /a/" + tok + " HTTP/1.0\r\n\r\n", 403},
      {"page: two hosts", "GET /a/" + tok + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil:" + p + "\r\n\r\n",
       403},
      {"page: post", post("/a/" + tok, "{}", with_host("127.0.0.1:" + p)), 405},
      {"root: no cookie", get("/"), 404},
      {"root: other cookie", get("/", "Cookie: qm_session=" + std::string(32, 'a') + "\r\n"), 404},
      {"root: cookie under another name", get("/", "Cookie: qm_sessionx=" + std::string(kCookie) + "\r\n"), 404},
      {"root: bad host", "GET / HTTP/1.1\r\nHost: localhost\r\n" + cookie + "\r\n", 403},
      {"status: bad host", "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port + 1) + "\r\n\r\n", 403},
      {"status: put", "PUT /status HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 0\r\n\r\n", 405},
      {"done: get", get("/done"), 405},
      {"unknown path", get("/favicon.ico"), 404},
      {"progress: no csrf", post("/progress", ok_body, "Host: 127.0.0.1:" + p + "\r\n" + cookie), 403},
      {"progress: wrong csrf",
       post("/progress", ok_body,
            "Host: 127.0.0.1:" + p + "\r\n" + cookie + "x-quillmarch-csrf: " + std::string(32, '0') + "\r\n"),
       403},
      {"progress: csrf prefix",
       post("/progress", ok_body,
            "Host: 127.0.0.1:" + p + "\r\n" + cookie + "x-quillmarch-csrf: " + std::string(kCsrf.substr(0, 16)) +
                "\r\n"),
       403},
      {"progress: no cookie", post("/progress", ok_body, "Host: 127.0.0.1:" + p + "\r\n" + csrf), 403},
      {"progress: other cookie",
       post("/progress", ok_body,
            "Host: 127.0.0.1:" + p + "\r\nCookie: qm_session=" + std::string(32, '1') + "\r\n" + csrf),
       403},
      {"progress: no host", post("/progress", ok_body, cookie + csrf), 403},
      {"progress: rebinding host", post("/progress", ok_body, with_host("evil.example:" + p)), 403},
      {"progress: origin [::1]",
       post("/progress", ok_body, with_host("127.0.0.1:" + p) + "Origin: http://[::1]:" + p + "\r\n"), 403},
      {"progress: origin null", post("/progress", ok_body, with_host("127.0.0.1:" + p) + "Origin: null\r\n"), 403},
      {"progress: origin other port",
       post("/progress", ok_body,
            with_host("127.0.0.1:" + p) + "Origin: http://127.0.0.1:" + std::to_string(port + 1) + "\r\n"),
       403},
      {"progress: origin https",
       post("/progress", ok_body, with_host("127.0.0.1:" + p) + "Origin: https://127.0.0.1:" + p + "\r\n"), 403},
      {"progress: 403 before 400",
       post("/progress", "not json", "Host: 127.0.0.1:" + p + "\r\n" + cookie, "text/plain"), 403},
      {"progress: text/plain", post("/progress", ok_body, with_host("127.0.0.1:" + p), "text/plain"), 400},
      {"progress: form post",
       post("/progress", "stage=connected", with_host("127.0.0.1:" + p), "application/x-www-form-urlencoded"), 400},
      {"progress: not json", post("/progress", "{", with_host("127.0.0.1:" + p)), 400},
      {"progress: no stage", post("/progress", R"({"detail":"x"})", with_host("127.0.0.1:" + p)), 400},
      {"progress: stage not text", post("/progress", R"({"stage":1})", with_host("127.0.0.1:" + p)), 400},
      {"progress: array", post("/progress", R"([])", with_host("127.0.0.1:" + p)), 400},
      {"done: empty object", post("/done", "{}", with_host("127.0.0.1:" + p)), 400},
      {"done: signature not text",
       post("/done", R"({"address":")" + std::string(kAddr) + R"(","signatures":[1]})", with_host("127.0.0.1:" + p)),
       400},
      {"done: address not an account",
       post("/done", R"({"address":"hello","signatures":["0x1"]})", with_host("127.0.0.1:" + p)), 400},
      {"done: chains not a list",
       post("/done", R"({"address":")" + std::string(kAddr) + R"(","signatures":[],"chains":"0x1"})",
            with_host("127.0.0.1:" + p)),
       400},
      // A body of no trustworthy length: whatever follows could be read as a request of its own.
      {"status: identity beside a length",
       "GET /status HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: identity\r\nContent-Length: 0\r\n\r\n", 400,
       true},
      {"status: gzip as the only coding",
       "GET /status HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: gzip\r\n\r\n" + get("/status"), 400, true},
      {"progress: identity beside a length",
       progress_head + "Transfer-Encoding: identity\r\nContent-Length: " + std::to_string(ok_body.size()) + "\r\n\r\n" +
           ok_body,
       400, true},
      {"progress: chunked not last", progress_head + "Transfer-Encoding: chunked, identity\r\n\r\n" + chunked_body, 400,
       true},
      {"progress: chunked, then a length",
       progress_head + "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(chunked_body.size()) +
           "\r\n\r\n" + chunked_body,
       400, true},
      {"progress: a length, then chunked",
       progress_head + "Content-Length: " + std::to_string(chunked_body.size()) +
           "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body,
       400, true},
  };
  for (const auto& c : cases) {
    auto r = roundtrip(port, c.raw);
    EXPECT_EQ(r.status, c.status) << c.name;
    // A refusal carries no explanation.
    EXPECT_TRUE(r.body.empty()) << c.name << ": " << r.body;
    // These heads do not ask for a close, so the header shows the server's own decision to drop
    // the connection.
    if (c.closes) {
      EXPECT_NE(r.head.find("Connection: close"), std::string::npos) << c.name;
    }
  }
  // Looked at once after all cases: they share one server, so an event from any of them would
  // still be queued.
  EXPECT_TRUE(drain().empty());
  // Contact is recorded after the checks, so not even the refused status requests leave a time
  // behind.
  EXPECT_FALSE(server->silent_for().has_value());
}

TEST_F(ApprovalServerHttp, ProgressStagesBecomeEvents) {
  const std::string h = guard_headers();
  // An empty event means the record is accepted with 200 but sends nothing. That covers unknown
  // stages, a stage in capitals, step numbers outside 0 to 255 and a mismatch detail that is no
  // address.
  struct Case {
    std::string body;
    std::optional<as::PageEvent> event;
  } cases[] = {
      {R"({"stage":"connected","detail":"  0xABCDEFabcdefABCDEFabcdefABCDEFabcdefABCD "})",
       as::event::Connected{"0xabcdefabcdefabcdefabcdefabcdefabcdefabcd"}},
      {R"({"stage":"address_mismatch","detail":"0x2222222222222222222222222222222222222222"})",
       as::event::AddressMismatch{"0x2222222222222222222222222222222222222222"}},
      {R"({"stage":"address_mismatch","detail":"<img src=x>"})", std::nullopt},
      {R"({"stage":"signed","detail":"+3"})", as::event::Signed{3}},
      {R"({"stage":"signed","detail":"255"})", as::event::Signed{255}},
      {R"({"stage":"signed","detail":"256"})", std::nullopt},
      {R"({"stage":"signed","detail":"-1"})", std::nullopt},
      {R"({"stage":"signed","detail":"++1"})", std::nullopt},
      {R"({"stage":"signed"})", std::nullopt},
      {R"({"stage":"declined","detail":"whatever"})", as::event::Declined{}},
      {R"({"stage":"switched"})", as::event::Switched{}},
      {R"({"stage":"no_provider","detail":""})", as::event::NoProvider{}},
      {R"({"stage":"CONNECTED","detail":"0x1111111111111111111111111111111111111111"})", std::nullopt},
      {R"({"stage":"launch","extra":[1,2]})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = roundtrip(port, post("/progress", c.body, h));
    ASSERT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    // Drained within the loop so that each event is matched to the request that caused it.
    auto evs = drain();
    if (!c.event) {
      EXPECT_TRUE(evs.empty()) << c.body;
      continue;
    }
    ASSERT_EQ(evs.size(), 1u) << c.body;
    // The index tells which event type it is; the blocks below compare the values of those types
    // that carry any.
    EXPECT_EQ(evs[0].index(), c.event->index()) << c.body;
    if (auto* e = std::get_if<as::event::Connected>(&evs[0])) {
      EXPECT_EQ(e->address, std::get<as::event::Connected>(*c.event).address);
    }
    if (auto* e = std::get_if<as::event::AddressMismatch>(&evs[0])) {
      EXPECT_EQ(e->address, std::get<as::event::AddressMismatch>(*c.event).address);
    }
    if (auto* e = std::get_if<as::event::Signed>(&evs[0])) {
      EXPECT_EQ(e->step, std::get<as::event::Signed>(*c.event).step);
    }
  }
  // An accepted POST is contact; the own origin and "+json" types are accepted.
  EXPECT_TRUE(server->silent_for().has_value());
  auto r = roundtrip(port, post("/progress", R"({"stage":"switched"})",
                                h + "Origin: http://localhost:" + std::to_string(port) + "\r\n",
                                "application/vnd.x+json; charset=utf-8"));
  EXPECT_EQ(r.status, 200);
  // A chunked body is read as well.
  r = roundtrip(port, "POST /progress HTTP/1.1\r\n" + h +
                          "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          chunk_of(R"({"stage":)") + chunk_of(R"("declined"})") + "0\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  // One event from the "+json" request and one from the chunked request.
  ASSERT_EQ(drain().size(), 2u);
}

// The second post differs in address, signatures and chains, so the surviving event shows which of
// the two was kept.
TEST_F(ApprovalServerHttp, DoneKeepsOnlyTheFirst) {
  const std::string h = guard_headers();
  auto r = roundtrip(
      port,
      post("/done", R"({"address":" 0xAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA ","signatures":["0x01","0x02"]})", h));
  ASSERT_EQ(r.status, 200);
  r = roundtrip(
      port, post("/done", R"({"address":")" + std::string(kAddr) + R"(","signatures":["0x03"],"chains":["0x1"]})", h));
  // The repeat is still a success for the page, although its event is dropped.
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  auto evs = drain();
  ASSERT_EQ(evs.size(), 1u);
  auto& d = std::get<as::event::Done>(evs[0]);
  // The address was posted in capitals with blanks around it.
  EXPECT_EQ(d.address, "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(d.signatures, (std::vector<std::string>{"0x01", "0x02"}));
  // The first post had no chains member, which is allowed and reads as an empty list.
  EXPECT_TRUE(d.chains.empty());
}

TEST_F(ApprovalServerHttp, EventsAfterTheCeremonyStoppedListeningStillAnswerOk) {
  // Closes the receiving end. Sending then fails, and the handler has to answer as if it had not.
  events.close();
  auto r = roundtrip(port, post("/progress", R"({"stage":"declined"})", guard_headers()));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
}

// The request carries no cookie and no csrf header. Before set_status is called, both texts are
// empty.
TEST_F(ApprovalServerHttp, StatusNeedsOnlyTheHost) {
  EXPECT_FALSE(server->silent_for().has_value());
  auto r = roundtrip(port, get("/status"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"stage":"","message":""})");
  // The poll itself is the first contact.
  EXPECT_TRUE(server->silent_for().has_value());
  // Quotes must come back escaped, while the Chinese text stays as plain UTF-8.
  server->set_status("failed", "交易所拒绝：\"x\"");
  r = roundtrip(port, get("/status"));
  EXPECT_EQ(r.body, R"({"stage":"failed","message":"交易所拒绝：\"x\""})");
}

// The head decides before the body: an oversized body is refused without being sent.
TEST_F(ApprovalServerHttp, OversizedBodyIsRefusedUnread) {
  const std::string head_ok =
      "POST /done HTTP/1.1\r\n" + guard_headers() + "Content-Type: application/json\r\nContent-Length: 2097153\r\n\r\n";
  // No body follows the head, so an answer can arrive only if the server decides from the
  // announced length.
  auto r = roundtrip(port, head_ok);
  EXPECT_EQ(r.status, 400);
  const std::string head_bad =
      "POST /done HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\nContent-Length: 2097153\r\n\r\n";
  r = roundtrip(port, head_bad);
  // Without cookie and csrf header the guard answers first, and the length is not reached.
  EXPECT_EQ(r.status, 403);
  // Chunked past the cap: refused once the cap is crossed.
  std::string chunked = "POST /done HTTP/1.1\r\n" + guard_headers() +
                        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 1024 * 1024 is 0x100000, the size written before each chunk. Three of them make 3 MiB, so the
  // cap is crossed during the third.
  std::string chunk(1024 * 1024, ' ');
  for (int i = 0; i < 3; ++i) chunked += "100000\r\n" + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  r = roundtrip(port, chunked);
  EXPECT_EQ(r.status, 400);
  // At the cap exactly (white space around a valid body) it is read.
  std::string body = R"({"address":")" + std::string(kAddr) + R"(","signatures":["0x1"]})";
  // Pads with blanks to exactly 2097152 bytes. JSON allows white space after the value, so the
  // record still parses.
  body.resize(2 * 1024 * 1024, ' ');
  r = roundtrip(port, post("/done", body, guard_headers()));
  EXPECT_EQ(r.status, 200);
}

TEST_F(ApprovalServerHttp, SlowHeadsIdleConnectionsAndTheConnectionCapAreBounded) {
  as::Limits l;
  // The three waits are cut to 150 ms so that each can be seen to run out. With two slots, three
  // connections already exceed the cap.
  l.head_timeout = 150ms;
  l.idle_timeout = 150ms;
  l.body_timeout = 150ms;
  l.max_connections = 2;
  // The fixture's server runs with the default limits, so a new one is needed.
  restart(l);
  // A head over the size limit is answered 431 and the connection closed.
  auto big = roundtrip(
      port, "GET /status HTTP/1.1\r\nHost: " + host + "\r\nX-Pad: " + std::string(20 * 1024, 'x') + "\r\n\r\n");
  EXPECT_EQ(big.status, 431);
  asio::io_context io;
  auto open = [&] {
    tcp::socket s(io);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    return s;
  };
  // True when the connection ends by end of stream or by a reset. Bytes of an answer that come
  // first are read and thrown away, so this also works after a served request.
  auto closed_within = [&](tcp::socket& s, std::chrono::milliseconds limit) {
    s.non_blocking(false);
    // Splits milliseconds into seconds and microseconds: 2000 gives 2 and 0.
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    boost::system::error_code ec;
    for (;;) {
      s.read_some(asio::buffer(&c, 1), ec);
      if (ec) return ec == asio::error::eof || ec == asio::error::connection_reset;
    }
  };
  // A head that never ends.
  auto slow = open();
  // Ends inside the Host line, so the server keeps waiting for the rest until the head time is
  // over.
  asio::write(slow, asio::buffer(std::string("GET /status HTTP/1.1\r\nHost: ")));
  EXPECT_TRUE(closed_within(slow, 2000ms));
  // A body that never comes.
  {
    // Announces 100 bytes and sends one, so the head is accepted and the body time is what runs
    // out.
    std::string head = "POST /progress HTTP/1.1\r\n" + guard_headers() +
                       "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{";
    auto s2 = open();
    asio::write(s2, asio::buffer(head));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(closed_within(s2, 2000ms));
    // Well above the 150 ms body time, yet short enough to show that the body wait itself is
    // bounded.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  }
  // Connections that send nothing are cut by the head time, counted once the kernel has
  // handed them over without any bytes (about a second after their connects).
  auto a = open();
  auto b = open();
  auto c = open();
  EXPECT_TRUE(closed_within(a, 3000ms));
  EXPECT_TRUE(closed_within(b, 3000ms));
  EXPECT_TRUE(closed_within(c, 3000ms));
  // Kept alive after an answer, then closed when idle.
  auto k = open();
  // HTTP/1.1 without "Connection: close", so the server keeps the connection after its answer.
  std::string req = "GET /status HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  asio::write(k, asio::buffer(req));
  // Reads through the answer first and then meets the close made by the idle time.
  EXPECT_TRUE(closed_within(k, 2000ms));
}

// Connections that send nothing fill more than every slot, then local clients keep reopening
// connections that send nothing or part of a head as soon as they are cut: the page's status
// polls, whose heads come at once, are answered throughout.
TEST_F(ApprovalServerHttp, StatusPollsAreAnsweredThroughIdleAndReconnectingFloods) {
  asio::io_context io;
  std::vector<tcp::socket> held;
  // These connect and stay open without sending anything while the next status request is made.
  for (int i = 0; i < 40; ++i) {
    held.emplace_back(io);
    held.back().connect({asio::ip::make_address_v4("127.0.0.1"), port});
  }
  EXPECT_EQ(roundtrip(port, get("/status")).status, 200);
  // Closes them all before the floods begin.
  held.clear();
  int answered = 0;
  {
    testkit::ConnectionFlood silent(port, 40, "");
    // The head lacks its closing blank line, so these connections hold an unfinished request.
    testkit::ConnectionFlood partial(port, 100, "GET /status HTTP/1.1\r\nHost: " + host + "\r\n");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits until the server has cut 100 flood connections between the two, so the polls below run
    // while the floods are reconnecting. The deadline keeps the test from hanging if that count is
    // not reached.
    while (silent.cut() + partial.cut() < 100 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    // Ten polls with 250 ms after each spread over at least 2.5 seconds of flooding.
    for (int i = 0; i < 10; ++i) {
      if (roundtrip(port, get("/status")).status == 200) ++answered;
      std::this_thread::sleep_for(250ms);
    }
    EXPECT_GE(silent.cut() + partial.cut(), 100);  // the floods did reach the server
  }
  // Every poll has to be answered; a single miss fails the test.
  EXPECT_EQ(answered, 10);
}

// Looks through this process's own descriptors for the server's sockets, which works because
// client and server share the process.
TEST_F(ApprovalServerHttp, SocketsAreCloseOnExecAndDroppingStopsServing) {
  asio::io_context io;
  tcp::socket held(io);
  held.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  // A connection is handed over with its first bytes: part of a head, never finished.
  asio::write(held, asio::buffer(std::string("GET /status HTTP/1.1\r\n")));
  // Gives the server time to accept the connection, so that its descriptor exists before the
  // directory is read.
  std::this_thread::sleep_for(30ms);
  int checked = 0;
  DIR* d = ::opendir("/proc/self/fd");
  ASSERT_NE(d, nullptr);
  while (auto* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    // Passes over the standard streams and the descriptor of the directory being read. The "." and
    // ".." entries turn into 0 in atoi and are passed over as well.
    if (fd <= 2 || fd == ::dirfd(d)) continue;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) continue;
    // getsockname gives the local end. The client socket has the server's port as its remote end,
    // so it is not counted.
    if (ntohs(sa.sin_port) != port) continue;  // the listener and the accepted connection
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    ++checked;
  }
  ::closedir(d);
  // Exactly the listener and one accepted connection; a lower count would mean that a socket was
  // not examined.
  EXPECT_EQ(checked, 2);

  server.reset();
  // The destructor only posts the stop, so the listener needs a moment to close.
  std::this_thread::sleep_for(50ms);
  tcp::socket late(io);
  boost::system::error_code ec;
  late.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  // With the listener closed, the connect is refused.
  EXPECT_TRUE(ec);
  char c;
  // Blocks until the server's end of the held connection is gone.
  held.read_some(asio::buffer(&c, 1), ec);
  EXPECT_TRUE(ec);  // the idle connection was closed
}

}  // namespace
