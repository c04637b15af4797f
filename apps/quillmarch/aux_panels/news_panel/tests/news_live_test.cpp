#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <quillmarch/news_panel.hpp>
#include <testkit/http_server.hpp>
#include <testkit/ws_server.hpp>

#include "news_panel_fakes.hpp"

namespace {

namespace np = quillmarch::news_panel;
using namespace std::chrono_literals;

// The UI thread's queue: the live source posts page results here from the runtime's threads.
class PostedWork {
 public:
  std::function<void(std::function<void()>)> poster() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mu_);
      work_.push_back(std::move(fn));
      cv_.notify_all();
    };
  }
  // Runs posted work until `done` holds; false after `limit`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::unique_lock lock(mu_);
      if (!cv_.wait_until(lock, end, [&] { return !work_.empty(); })) return false;
      auto fn = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      fn();
    }
    return true;
  }
  // Runs what is posted already, without waiting.
  void run_posted() {
    for (;;) {
      std::unique_lock lock(mu_);
      if (work_.empty()) return;
      auto fn = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      fn();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
};

std::string row_json(int id, int secs, const char* symbol) {
  return R"({"id":)" + std::to_string(id) + R"(,"channel_name":"c","summary":"【t)" + std::to_string(id) +
         R"(】b","tags":"#利好 #ETH","symbol":")" + symbol + R"(","created_at":"2025-01-01T00:00:)" +
         (secs < 10 ? "0" : "") + std::to_string(secs) + R"(Z","ai_status":"done"})";
}

std::string change_frame(const std::string& record) {
  return R"({"event":"postgres_changes","payload":{"data":{"type":"INSERT","record":)" + record + "}}}";
}

const char* const kJoinReply =
    R"({"event":"phx_reply","topic":"realtime:public:telegram_messages","payload":{"status":"ok"},"ref":"1"})";
const std::string kPagePath = "/rest/v1/telegram_messages?select=*&order=created_at.desc&limit=10&offset=";

np::LiveSourceOptions loopback_options(const testkit::HttpServer& http, const testkit::WsServer& ws, PostedWork& ui) {
  np::LiveSourceOptions options;
  options.pages.base_url = http.url();
  options.realtime.base_url = "http://127.0.0.1:" + std::to_string(ws.port());
  options.post = ui.poster();
  return options;
}

// Moves the panel's clock on and runs what the runtime posted, until `done` holds.
bool drive_until(news_fakes::ManualHost& host, PostedWork& ui, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
    host.advance(100);
    ui.run_posted();
  }
  return true;
}

// Far more rows than the panel keeps, sent as fast as the socket takes them, while the panel
// does not poll: what reaches it is the newest thousand, and nothing else was kept queued.
TEST(NewsLive, AnUnpacedFeedQueuesOnlyTheNewestRows) {
  testkit::HttpServer http;
  http.reply_to("GET", kPagePath + "0", testkit::HttpReply::json("[]"));
  testkit::WsServer ws;
  constexpr int kRows = 6'000;
  testkit::WsScript flood;
  flood.wait_for_messages(1).send_text(kJoinReply);
  for (int id = 1; id <= kRows; ++id) flood.send_text(change_frame(row_json(id, 30, "ETH")));
  ws.script(0, std::move(flood.close()));  // then a new session that stays quiet

  PostedWork ui;
  news_fakes::ManualHost host;
  auto panel = np::NewsPanel::create(host, np::live_source(loopback_options(http, ws, ui)));
  host.advance(300);
  ASSERT_TRUE(ui.run_until([&] { return !panel->loading(); }));
  // The task reconnects only after it handed on every row of the first session.
  ASSERT_TRUE(ws.wait_for_connections(2));
  host.advance(200);  // the first poll
  ASSERT_EQ(panel->items().size(), np::kMaxItems);
  EXPECT_EQ(panel->items().front().id, kRows);
  EXPECT_EQ(panel->items().back().id, kRows - static_cast<std::int64_t>(np::kMaxItems) + 1);
  EXPECT_EQ(panel->conn(), np::NewsConn::Reconnecting);  // the session's end came after its rows
  host.advance(500);
  EXPECT_EQ(panel->items().back().id, kRows - static_cast<std::int64_t>(np::kMaxItems) + 1);
}

// The channel drops for a while; rows published meanwhile come from the top once it is back.
TEST(NewsLive, RowsPublishedWhileTheChannelWasDownAppearAfterItReturns) {
  testkit::HttpServer http;
  std::atomic<bool> published{false};
  http.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.target != kPagePath + "0") return std::nullopt;
    const int first = published ? 198 : 194;
    std::string rows = "[";
    for (int id = first; id > first - 10; --id) rows += (id != first ? "," : "") + row_json(id, id - 150, "ETH");
    return testkit::HttpReply::json(rows + "]");
  });
  testkit::WsServer ws;
  ws.set_default_script(testkit::WsScript().wait_for_messages(1).send_text(kJoinReply));

  PostedWork ui;
  news_fakes::ManualHost host;
  auto panel = np::NewsPanel::create(host, np::live_source(loopback_options(http, ws, ui)));
  ASSERT_TRUE(drive_until(host, ui, [&] { return panel->conn() == np::NewsConn::Live && !panel->loading(); }));
  ASSERT_EQ(panel->items().front().id, 194);
  published = true;  // 195 to 198, while the channel is down
  ASSERT_TRUE(ws.drop(0));
  ASSERT_TRUE(drive_until(host, ui, [&] { return panel->items().front().id == 198 && !panel->refreshing(); }));
  EXPECT_EQ(panel->conn(), np::NewsConn::Live);
  std::vector<std::int64_t> top;
  for (std::size_t i = 0; i < 6; ++i) top.push_back(panel->items().at(i).id);
  EXPECT_EQ(top, (std::vector<std::int64_t>{198, 197, 196, 195, 194, 193}));
  EXPECT_EQ(ws.connection_count(), 2u);
}

TEST(NewsLive, PagesAndTheRealtimeChannelFromLoopbackServers) {
  testkit::HttpServer http;
  const std::string path = "/rest/v1/telegram_messages?select=*&order=created_at.desc&limit=10&offset=";
  std::string rows = "[";
  for (int i = 0; i < 10; ++i) rows += (i ? "," : "") + row_json(50 - i, 50 - i, "ETH");
  rows += "]";
  http.reply_to("GET", path + "0", testkit::HttpReply::json(rows));
  std::atomic<int> older{0};
  http.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.target != path + "10") return std::nullopt;
    if (older++ == 0) return testkit::HttpReply::text("nope", 404);
    return testkit::HttpReply::json(R"([{"id":1},{"id":"x"}])");
  });

  testkit::WsServer ws;
  const std::string record = row_json(77, 59, "BTC");
  ws.script(
      0,
      testkit::WsScript()
          .wait_for_messages(1)
          .send_text(
              R"({"event":"phx_reply","topic":"realtime:public:telegram_messages","payload":{"status":"ok"},"ref":"1"})")
          .send_text(R"({"event":"postgres_changes","payload":{"data":{"type":"INSERT","record":)" + record + "}}}"));

  PostedWork ui;
  np::LiveSourceOptions options;
  options.pages.base_url = http.url();
  options.pages.anon_key = "k";
  options.realtime.base_url = "http://127.0.0.1:" + std::to_string(ws.port());
  options.realtime.anon_key = "k";
  options.post = ui.poster();
  news_fakes::ManualHost host;
  auto panel = np::NewsPanel::create(host, np::live_source(options));

  host.advance(300);
  ASSERT_TRUE(ui.run_until([&] { return !panel->loading(); }));
  ASSERT_EQ(panel->items().size(), 10u) << panel->message().value_or("");
  EXPECT_EQ(panel->items()[0].title, "t50");
  EXPECT_TRUE(panel->has_more());
  const auto req = http.requests().at(0);
  EXPECT_EQ(req.header("apikey"), "k");
  EXPECT_EQ(req.header("Authorization"), "Bearer k");

  // The realtime row reaches the list through the poll.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while ((panel->conn() != np::NewsConn::Live || panel->items().size() < 11) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    host.advance(500);
  }
  EXPECT_EQ(panel->conn(), np::NewsConn::Live);
  ASSERT_EQ(panel->items().size(), 11u);
  EXPECT_EQ(panel->items()[0].id, 77);
  ASSERT_TRUE(panel->flash());
  EXPECT_EQ(panel->flash()->id, 77);

  // Older pages: a 404, then a broken array; the list stays as it was.
  host.advance(1000);
  panel->load_more();
  host.advance(300);
  ASSERT_TRUE(ui.run_until([&] { return !panel->loading(); }));
  EXPECT_EQ(panel->message(), "HTTP 404 Not Found: nope");
  host.advance(1000);
  panel->load_more();
  host.advance(300);
  ASSERT_TRUE(ui.run_until([&] { return !panel->loading(); }));
  ASSERT_TRUE(panel->message());
  EXPECT_TRUE(panel->message()->starts_with("JSON parse failed: ")) << *panel->message();
  EXPECT_EQ(panel->items().size(), 11u);
  EXPECT_EQ(panel->next_offset(), 10u);

  // The refresh reconnects: a second realtime connection; the first one is closed.
  panel->reconnect();
  EXPECT_TRUE(ws.wait_for_connections(2));
  EXPECT_TRUE(ws.wait_for_end(0));
  host.advance(300);
  ASSERT_TRUE(ui.run_until([&] { return !panel->loading(); }));
  EXPECT_EQ(panel->items().size(), 10u);
  panel.reset();
  EXPECT_TRUE(ws.wait_for_end(1));
}

}  // namespace
