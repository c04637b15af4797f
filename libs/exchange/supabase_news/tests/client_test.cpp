#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <log_sink/log_sink.hpp>
#include <supabase_news/client.hpp>
#include <testkit/http_server.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/ws_server.hpp>

namespace {

namespace sn = supabase_news;
using namespace std::chrono_literals;

const std::string kKey = "eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2VjcmV0LWtleS1ieXRlcw";

sn::SupabaseConfig config(std::string base) {
  sn::SupabaseConfig c;
  c.base_url = std::move(base);
  c.anon_key = kKey;
  return c;
}

// The deployment's settings replace the address and the key; unset or empty keeps the built-in
// values, and the address loses a trailing "/" so that paths join cleanly.
TEST(NewsConfig, DeploymentSettings) {
  const supabase_news::SupabaseConfig built_in;
  struct Case {
    const char* url;
    const char* key;
    std::string want_url, want_key;
  } cases[] = {
      {nullptr, nullptr, built_in.base_url, built_in.anon_key},
      {"", "", built_in.base_url, built_in.anon_key},
      {"/", nullptr, built_in.base_url, built_in.anon_key},
      {"http://127.0.0.1:18080/", "k.e.y", "http://127.0.0.1:18080", "k.e.y"},
      {"https://news.example.org", nullptr, "https://news.example.org", built_in.anon_key},
  };
  for (const Case& c : cases) {
    testkit::ScopedEnv url("QUILLMARCH_NEWS_URL", c.url);
    testkit::ScopedEnv key("QUILLMARCH_NEWS_ANON_KEY", c.key);
    const auto config = supabase_news::default_config();
    EXPECT_EQ(config.base_url, c.want_url) << (c.url ? c.url : "(unset)");
    EXPECT_EQ(config.anon_key, c.want_key) << (c.url ? c.url : "(unset)");
    EXPECT_EQ(config.table, "telegram_messages");
  }
}

TEST(NewsQuery, AddressesAndMessages) {
  const auto c = config("http://news.test:8000");
  sn::NewsQuery q;
  EXPECT_EQ(sn::query_url(c, q),
            "http://news.test:8000/rest/v1/telegram_messages?select=*&order=created_at.desc&limit=10&offset=0");
  q.symbol = "btc";
  q.sentiment = sn::NewsSentiment::Bullish;
  q.limit = 20;
  q.offset = 40;
  EXPECT_EQ(sn::query_url(c, q),
            "http://news.test:8000/rest/v1/telegram_messages?select=*&order=created_at.desc"
            "&limit=20&offset=40&symbol=eq.BTC&tags=ilike.%2A%23%E5%88%A9%E5%A5%BD%2A");
  q = {};
  q.symbol = "a b&c=é";
  q.sentiment = sn::NewsSentiment::Neutral;
  EXPECT_TRUE(sn::query_url(config("http://h/"), q).starts_with("http://h//rest/v1/"));  // not trimmed
  EXPECT_TRUE(sn::query_url(c, q).ends_with("&symbol=eq.A%20B%26C%3D%C3%A9&tags=ilike.%2A%23%E4%B8%AD%E6%80%A7%2A"));
  EXPECT_EQ(sn::percent_encode("*#-._~Az09"), "%2A%23-._~Az09");

  for (const auto& [base, ws] : std::vector<std::pair<std::string, std::string>>{
           {"https://a.b", "wss://a.b"}, {"http://a.b:8000", "ws://a.b:8000"}, {"a.b", "a.b"}})
    EXPECT_EQ(sn::websocket_url(config(base)), ws + "/realtime/v1/websocket?apikey=" + kKey + "&vsn=1.0.0");

  EXPECT_EQ(sn::join_payload("telegram_messages", "realtime:public:telegram_messages"),
            R"({"topic":"realtime:public:telegram_messages","event":"phx_join","payload":{"config":{"broadcast":)"
            R"({"self":true},"presence":{"key":""},"postgres_changes":[{"event":"*","schema":"public",)"
            R"("table":"telegram_messages"}]}},"ref":"1"})");
  EXPECT_EQ(sn::heartbeat_message(100), R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"100"})");
}

sn::PageResult fetch_page(const sn::SupabaseConfig& c, sn::NewsQuery q = {}, sn::PageLimits limits = {}) {
  std::promise<sn::PageResult> p;
  auto f = p.get_future();
  sn::fetch_query(c, q, limits, [&p](sn::PageResult r) { p.set_value(std::move(r)); });
  EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
  return f.get();
}

TEST(NewsPages, RequestsRowsAndErrors) {
  testkit::HttpServer server;
  const auto c = config(server.url());
  const std::string path = "/rest/v1/telegram_messages?select=*&order=created_at.desc&limit=10&offset=";
  server.reply_to("GET", path + "0", testkit::HttpReply::json(R"([{"id":2,"summary":"【a】b"},{"id":1}])"));
  server.reply_to("GET", path + "10", testkit::HttpReply::json("[]"));
  server.reply_to("GET", path + "20", testkit::HttpReply::text("nope", 404));
  server.reply_to("GET", path + "30", testkit::HttpReply::json(R"([{"id":"x"}])"));
  server.reply_to("GET", path + "40", testkit::HttpReply::json("[" + std::string(2000, ' ') + "]"));
  testkit::HttpReply slow = testkit::HttpReply::json("[]");
  slow.delay = 3s;
  server.reply_to("GET", path + "50", slow);

  auto first = fetch_page(c);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].id, 2);
  EXPECT_EQ((*first)[0].title(), "a");
  const auto req = server.requests().at(0);
  ASSERT_GE(req.headers.size(), 3u);
  // The three headers, in this order.
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& [name, value] : req.headers)
    if (name == "apikey" || name == "Authorization" || name == "Content-Type") ours.emplace_back(name, value);
  EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                      {"apikey", kKey}, {"Authorization", "Bearer " + kKey}, {"Content-Type", "application/json"}}));

  auto at = [&](std::uint64_t offset, sn::PageLimits limits = {}) {
    sn::NewsQuery q;
    q.offset = offset;
    return fetch_page(c, q, limits);
  };
  EXPECT_TRUE(at(10)->empty());
  EXPECT_EQ(at(20).error(), "HTTP 404 Not Found: nope");
  EXPECT_TRUE(at(30).error().starts_with("JSON parse failed: ")) << at(30).error();
  // A body above the cap is refused, not buffered; a page that takes too long fails.
  EXPECT_TRUE(at(40, {15s, 1000}).error().starts_with("Read body failed: ")) << at(40, {15s, 1000}).error();
  auto late = at(50, {300ms, sn::kMaxPageBytes});
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().starts_with("HTTP request failed: ")) << late.error();

  auto unsent = fetch_page(config("http://127.0.0.1:1"));
  ASSERT_FALSE(unsent);
  EXPECT_TRUE(unsent.error().starts_with("HTTP request failed: ")) << unsent.error();
  EXPECT_EQ(unsent.error().find(kKey), std::string::npos);
}

// The events of a realtime task, in order, until it ends.
std::vector<sn::RealtimeEvent> drain(channel::Receiver<sn::RealtimeEvent>& rx, std::size_t stop_after) {
  std::vector<sn::RealtimeEvent> out;
  while (out.size() < stop_after) {
    auto e = rx.recv_for(20s);
    if (!e || !*e) break;
    out.push_back(std::move(**e));
  }
  return out;
}

const std::string kRow =
    R"({"event":"postgres_changes","topic":"realtime:public:telegram_messages","ref":null,)"
    R"("payload":{"data":{"type":"INSERT","record":{"id":42,"summary":"【t】b","tags":"#利空"}}}})";

TEST(NewsRealtime, JoinHeartbeatsEventsAndACleanReconnect) {
  testkit::WsServer server;
  server.script(0, testkit::WsScript()
                       .wait_for_messages(3)  // the join and two heartbeats
                       .send_text(R"({"event":"phx_reply","payload":{"status":"error"},"ref":"1"})")
                       .send_text(R"({"event":"phx_reply","payload":{"status":"ok"},"ref":"1"})")
                       .send_text("not json")
                       .send_text(R"({"event":7})")
                       .send_binary(kRow)
                       .send_text(R"({"event":"postgres_changes","payload":{"data":{"record":{"id":"bad"}}}})")
                       .send_text(R"({"event":"presence_state","payload":{}})")
                       .send_text(kRow)
                       .close());
  server.script(1, testkit::WsScript().drop());
  auto [tx, rx] = channel::unbounded<sn::RealtimeEvent>();
  sn::RealtimeTiming timing;
  timing.heartbeat_interval = 50ms;
  auto c = config("http://127.0.0.1:" + std::to_string(server.port()));
  auto task = sn::start_realtime(c, tx, timing);
  tx = {};
  const auto events = drain(rx, 4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], sn::RealtimeEvent(sn::Subscribed{}));
  ASSERT_TRUE(std::holds_alternative<sn::Row>(events[1]));
  EXPECT_EQ(std::get<sn::Row>(events[1]).message.id, 42);
  EXPECT_EQ(std::get<sn::Row>(events[1]).message.sentiment(), sn::NewsSentiment::Bearish);
  EXPECT_EQ(events[2], sn::RealtimeEvent(sn::Disconnected{}));  // a close frame: no error
  EXPECT_EQ(events[3], sn::RealtimeEvent(sn::Disconnected{}));  // reconnected at once; end of stream
  const auto sent = server.texts(0);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], sn::join_payload("telegram_messages", "realtime:public:telegram_messages"));
  EXPECT_EQ(sent[1], sn::heartbeat_message(100));
  EXPECT_EQ(sent[2], sn::heartbeat_message(101));
  EXPECT_EQ(server.target(0), "/realtime/v1/websocket?apikey=" + kKey + "&vsn=1.0.0");
  task.abort();
}

TEST(NewsRealtime, FailuresBackOffThenGiveUpWithoutShowingTheKey) {
  std::mutex mu;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::string> logged;
  log_sink::set_sink([&](log_sink::Level, std::string_view, std::string_view line) {
    std::lock_guard lock(mu);
    logged.emplace_back(line);
  });
  sn::RealtimeTiming timing;
  timing.sleep = [&](std::chrono::milliseconds d, std::function<void()> wake) {
    {
      std::lock_guard lock(mu);
      waits.push_back(d);
    }
    wake();
  };
  // An address the WebSocket client refuses: its error quotes the address, key included.
  for (const std::string base : {"ftp://news.test", "http://127.0.0.1:1"}) {
    waits.clear();
    auto [tx, rx] = channel::unbounded<sn::RealtimeEvent>();
    auto task = sn::start_realtime(config(base), std::move(tx), timing);
    const auto events = drain(rx, 10);
    ASSERT_EQ(events.size(), 5u) << base;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(std::holds_alternative<sn::Disconnected>(events[i]));
      const auto& err = std::get<sn::Disconnected>(events[i]).error;
      ASSERT_TRUE(err);
      EXPECT_TRUE(err->starts_with("WebSocket connect failed: ")) << *err;
      EXPECT_EQ(err->find(kKey), std::string::npos) << *err;
    }
    ASSERT_TRUE(std::holds_alternative<sn::GaveUp>(events[4]));
    EXPECT_EQ(std::get<sn::GaveUp>(events[4]).error, *std::get<sn::Disconnected>(events[3]).error);
    std::lock_guard lock(mu);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 3s, 10s}));
  }
  log_sink::set_sink({});
  for (const auto& line : logged) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

TEST(NewsRealtime, OversizedFramesAndSilenceEndTheSession) {
  testkit::WsServer server;
  server.script(0, testkit::WsScript().wait_for_messages(1).send_text(std::string((1 << 20) + 1, ' ')));
  server.script(1, testkit::WsScript().wait_for_messages(1));  // then silence
  const auto c = config("http://127.0.0.1:" + std::to_string(server.port()));
  sn::RealtimeTiming timing;
  timing.idle_limit = 300ms;
  timing.heartbeat_interval = 1h;
  auto session = [&] {
    std::promise<std::optional<std::string>> p;
    auto [tx, rx] = channel::unbounded<sn::RealtimeEvent>();
    sn::run_realtime_session(c, tx, timing, [&p](std::optional<std::string> end) { p.set_value(std::move(end)); });
    auto f = p.get_future();
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
  };
  const auto big = session();
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->starts_with("WebSocket read error: ")) << *big;
  const auto quiet = session();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, "WebSocket read error: no message received for 300 ms; connection presumed dead");
}

TEST(NewsRealtime, ADroppedReceiverEndsTheTask) {
  testkit::WsServer server;
  auto [tx, rx] = channel::unbounded<sn::RealtimeEvent>();
  auto task = sn::start_realtime(config("http://127.0.0.1:" + std::to_string(server.port())), std::move(tx));
  ASSERT_TRUE(server.wait_for_connections(1));
  rx.close();
  EXPECT_TRUE(server.wait_for_end(0));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.connection_count(), 1u);  // no reconnect
}

}  // namespace
