/*
 * Runs the live chart feeds against an HTTP server and a WebSocket server inside the test process
 * and checks what reaches the chart, on which thread and how often. Results travel through a queue
 * that the test thread empties by hand, so a test can hold deliveries back, drop a handle or let
 * newer data overtake older. The fixture redirects process-wide endpoints and the clock before a
 * test and resets them after it. One plain test at the end checks the conversion of orders without
 * servers.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <json_io_testing/json_io_testing.hpp>
#include <quillmarch/chart_feeds.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <testkit/http_server.hpp>
#include <testkit/ws_server.hpp>

namespace {

using namespace std::chrono_literals;
using hl_common::Network;
namespace kp = quillmarch::kline_panel;
namespace fr = quillmarch::feed_runtime;

std::string fixture_response(const std::string& name) {
  return boost::json::serialize(json_io_testing::fixture_response(name).value());
}

// The test thread stands in for the UI thread: posted calls run only when it pumps.
struct UiQueue {
  // Guards `calls`, because the feeds may post from their own threads while the test thread pumps.
  std::mutex m;
  std::deque<std::function<void()>> calls;
  void post(std::function<void()> fn) {
    std::lock_guard lk(m);
    calls.push_back(std::move(fn));
  }
  std::size_t pending() {
    std::lock_guard lk(m);
    return calls.size();
  }
  // Runs queued calls until `done` holds, or returns false once the limit has passed. `done` is
  // checked first, so a condition that is already met leaves the queue untouched. A predicate that
  // is never true turns this into a drain of fixed length.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::deque<std::function<void()>> now;
      {
        // The batch is swapped out so that its calls run without the lock. A call that posts again
        // would otherwise lock a mutex its own thread already holds; now its new call waits for
        // the next round.
        std::lock_guard lk(m);
        now.swap(calls);
      }
      for (auto& f : now) f();
      // Running the calls does not remove them from `now`, so it is empty only when nothing was
      // queued this round.
      if (now.empty()) std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

class ChartFeedsLive : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
    hl_common::set_endpoints(Network::Mainnet, {"http://127.0.0.1:9", ws.url()});
    // This time lies 2,807 s after the open of the hour candle in `kLive`, so that candle is still
    // forming. It is also the end time the first history request passes.
    fr::set_clock([] { return std::int64_t{1684784807000}; });
    http.set_handler([this](const testkit::HttpRequest&) -> std::optional<testkit::HttpReply> {
      // While `fail` is positive, a request uses up one count and gets a 500; after that the
      // candle fixture is served again.
      if (fail > 0) {
        --fail;
        return testkit::HttpReply::text("busy", 500);
      }
      return testkit::HttpReply::json(fixture_response("get_candles_snapshot-1.json"));
    });
  }
  // The endpoints and the clock are process-wide, so leaving them set would leak into later tests.
  // Handles are locals of the test bodies and are already released here.
  void TearDown() override {
    ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
    hl_common::reset_endpoints();
    fr::reset_clock();
  }
  testkit::HttpServer http;
  testkit::WsServer ws;
  std::atomic<int> fail = 0;
  UiQueue ui;
  // Declared last and so destroyed first: the post callback uses `ui`, which has to outlive the
  // feeds.
  quillmarch::chart_feeds::LiveChartFeeds feeds{[this](std::function<void()> fn) { ui.post(std::move(fn)); }};
};

const char* kLive = R"({"channel":"candle","data":{"t":1684782000000,"T":1684785599999,"s":"kPEPE","i":"1h",)"
                    R"("o":"0.0016","c":"0.0017","h":"0.0018","l":"0.0015","v":"12","n":3}})";

TEST_F(ChartFeedsLive, CandlesArriveOnThePostedThreadTaggedWithTheirFeed) {
  // The server holds the candle back until the client has sent a message, so the update cannot
  // come before the subscription.
  ws.script(0, testkit::WsScript().wait_for_messages(1).send_text(kLive).keep_open());
  const auto ui_thread = std::this_thread::get_id();
  std::vector<std::size_t> kinds;
  bool elsewhere = false;
  auto handle = feeds.candles("kPEPE", "1h", [&](std::string_view coin, std::string_view interval, kp::CandleMsg m) {
    // The flag latches: one delivery on a wrong thread or with a wrong tag fails the test even if
    // later ones are right.
    elsewhere = elsewhere || std::this_thread::get_id() != ui_thread || coin != "kPEPE" || interval != "1h";
    kinds.push_back(m.index());
    if (auto* u = std::get_if<kp::CandleUpdate>(&m)) {
      EXPECT_EQ(u->bars.front().close, 0.0017);
    }
  });
  ASSERT_TRUE(ui.pump_until([&] { return kinds.size() >= 3; }));
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 2}));  // snapshot, connected, update
  EXPECT_FALSE(elsewhere);
}

TEST_F(ChartFeedsLive, ADroppedHandleDeliversNothingMore) {
  ws.set_default_script(testkit::WsScript().wait_for_messages(1).send_text(kLive).keep_open());
  int delivered = 0;
  auto handle = feeds.candles("kPEPE", "1h", [&](std::string_view, std::string_view, kp::CandleMsg) { ++delivered; });
  // Wait until the feed has posted its wake-up, then drop the handle before the UI runs it.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (ui.pending() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  ASSERT_GT(ui.pending(), 0u);
  // The wake-up is still queued at this point, so it runs after its handle is gone and must not
  // reach the sink.
  handle.reset();
  // The predicate never holds, so this pumps for the full 300 ms and its false result is expected.
  ui.pump_until([] { return false; }, 300ms);
  EXPECT_EQ(delivered, 0);
}

TEST_F(ChartFeedsLive, HistoryPagesAndFailuresAnswerOnce) {
  std::vector<kp::HistoryResult> results;
  auto a = feeds.fetch_history("kPEPE", "1h", 1684784807000, [&](kp::HistoryResult r) { results.push_back(r); });
  ASSERT_TRUE(ui.pump_until([&] { return results.size() == 1; }));
  ASSERT_TRUE(results[0]);
  EXPECT_FALSE(results[0]->bars.empty());
  // A page starts 1,500 bars before its end: 1,500 × 3,600,000 ms is 62.5 days, which gives
  // 1679384807000.
  EXPECT_EQ(results[0]->start_ms, 1684784807000 - 1500 * 3'600'000LL);

  // Just one request fails. A second attempt would be served the fixture, so the empty result
  // below shows that the failure itself was passed on.
  fail = 1;
  auto b = feeds.fetch_history("kPEPE", "1h", 1, [&](kp::HistoryResult r) { results.push_back(r); });
  ASSERT_TRUE(ui.pump_until([&] { return results.size() == 2; }));
  EXPECT_FALSE(results[1]);
  ui.pump_until([] { return false; }, 100ms);
  EXPECT_EQ(results.size(), 2u);  // the channel's close adds no second answer
}

}  // namespace

namespace {

// Builds an openOrders message from (side, price) pairs. Order ids count up from 1 in list order,
// and coin and size are the same throughout.
std::string open_orders_message(const std::vector<std::pair<std::string, std::string>>& orders) {
  boost::json::array list;
  std::uint64_t oid = 1;
  for (const auto& [side, px] : orders)
    list.push_back({{"coin", "BTC"}, {"limitPx", px}, {"oid", oid++}, {"side", side}, {"sz", "0.5"}, {"timestamp", 1}});
  boost::json::object data{{"dex", ""}, {"user", "0x1234567890abcdef1234567890abcdef12345678"}, {"orders", list}};
  return boost::json::serialize(boost::json::object{{"channel", "openOrders"}, {"data", data}});
}

// The wallet's resting orders reach the chart as whole lists; a stalled UI gets the newest only.
TEST_F(ChartFeedsLive, WalletOrdersArriveAsWholeListsNewestFirst) {
  testkit::WsScript script;
  // Two valid lists surround a message whose `orders` is a string. The malformed one must neither
  // be delivered nor keep the later list from arriving.
  script.wait_for_messages(1)
      .send_text(open_orders_message({{"B", "60000"}, {"A", "70000"}}))
      .send_text(R"({"channel":"openOrders","data":{"dex":"","user":"0x1","orders":"none"}})")
      .send_text(open_orders_message({{"A", "71000"}}))
      .keep_open();
  ws.script(0, script);
  std::vector<std::vector<kp::WalletOrder>> got;
  auto handle = feeds.wallet_orders("0x1234567890abcdef1234567890abcdef12345678",
                                    [&](const std::vector<kp::WalletOrder>& o) { got.push_back(o); });
  // Not pumped until the feed has passed on every message: only the newest list is left.
  ASSERT_TRUE(ws.wait_for_messages(0, 1));
  // Waits at most 500 × 5 ms = 2.5 s for the script to come down to its last step.
  for (int i = 0; i < 500 && ws.steps_left(0) > 1; ++i) std::this_thread::sleep_for(5ms);
  // The step count tells what the server has done, not what the feed has handled, hence the extra
  // pause.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(ui.pump_until([&] { return !got.empty(); }));
  // Pumping on gives a second, older list the chance to show up before the count is checked.
  ui.pump_until([] { return false; }, 100ms);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<kp::WalletOrder>{{"BTC", "71000", "0.5", false}}));
  EXPECT_EQ(
      ws.texts(0).at(0),
      R"({"method":"subscribe","subscription":{"type":"openOrders","user":"0x1234567890abcdef1234567890abcdef12345678"}})");
}

// Side "B" becomes true and "A" false, while coin, price and size stay the strings they were and
// the list keeps its order.
TEST(ChartFeedsOrders, SideBIsABuy) {
  std::vector<hl_common::types::OpenOrder> orders{{"ETH", "3000", 1, "B", "2", 0}, {"ETH", "3100", 2, "A", "1", 0}};
  EXPECT_EQ(quillmarch::chart_feeds::wallet_orders_of(orders),
            (std::vector<kp::WalletOrder>{{"ETH", "3000", "2", true}, {"ETH", "3100", "1", false}}));
}

}  // namespace
