// The session task against a loopback exchange: the WebSocket bundle (testkit's WsServer) and
// the information endpoint (testkit's HttpServer) for the order baseline and order statuses.
// The 3 s reconnect and the order-status waits run on recorded virtual pauses; the 10 s tick
// reads a virtual steady clock the tests move. The request weight meter runs on a virtual
// second and starts empty in every test. Every task a test started is over before the next
// test begins.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <hl_common/rate_meter.hpp>
#include <hl_common/types/fill.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/live/session.hpp>
#include <quillmarch/smart_money/weight_budget.hpp>
#include <testkit/http_server.hpp>
#include <testkit/ws_server.hpp>

namespace live = quillmarch::smart_money::live;
namespace sm_data = quillmarch::smart_money::data;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kUser = "0xabc0000000000000000000000000000000000001";

std::string fill_json(std::uint64_t tid, std::string coin = "BTC") {
  hl_common::types::Fill f;
  f.coin = std::move(coin);
  f.px = "100";
  f.sz = "1";
  f.side = "B";
  f.dir = "Open Long";
  f.closedPnl = "0";
  f.startPosition = "0";
  f.fee = "0.01";
  f.feeToken = "USDC";
  f.hash = "0x1";
  f.oid = tid;
  f.time = 1'700'000'000'000 + tid;
  f.tid = tid;
  return hl_common::types::to_json_text(f);
}

std::string frame(std::string_view channel, std::string data) {
  return std::string(R"({"channel":")") + std::string(channel) + R"(","data":)" + data + "}";
}

std::string order_json(std::uint64_t oid, std::string_view coin) {
  boost::json::object o{{"coin", coin},
                        {"side", "B"},
                        {"limitPx", "100"},
                        {"sz", "0"},
                        {"oid", oid},
                        {"timestamp", 1'700'000'000'000ull},
                        {"triggerCondition", "N/A"},
                        {"isTrigger", false},
                        {"triggerPx", "0"},
                        {"children", boost::json::array{}},
                        {"isPositionTpsl", false},
                        {"reduceOnly", false},
                        {"orderType", "Limit"},
                        {"origSz", "1"}};
  return boost::json::serialize(o);
}

// The loopback exchange: scripted order statuses per order id, counted requests per type.
// The servers come last so that they go first: a request still being answered while the
// exchange goes must find the counters its handler writes to alive.
struct Exchange {
  mutable std::mutex mu;
  std::map<std::string, int> requests;                         // "type" -> count
  std::map<std::uint64_t, std::vector<std::string>> statuses;  // oid -> replies in order
  std::map<std::uint64_t, int> status_asked;
  testkit::HttpServer http;
  testkit::WsServer ws;

  Exchange() {
    http.set_handler([this](const testkit::HttpRequest& req) -> std::optional<testkit::HttpReply> {
      const auto body = boost::json::parse(req.body).as_object();
      const std::string type(body.at("type").as_string());
      std::lock_guard lk(mu);
      ++requests[type];
      if (type == "historicalOrders" || type == "frontendOpenOrders") return testkit::HttpReply::json("[]");
      if (type == "orderStatus") {
        const auto oid = body.at("oid").to_number<std::uint64_t>();
        const int n = status_asked[oid]++;
        auto& list = statuses[oid];
        if (list.empty()) return testkit::HttpReply::json(R"({"status":"unknownOid"})");
        return testkit::HttpReply::json(list[std::min<std::size_t>(n, list.size() - 1)]);
      }
      return testkit::HttpReply::json("null", 500);
    });
    hl_common::set_endpoints(hl_common::Network::Mainnet, {http.url(), ws.url()});
  }
  // Tasks that outlive a test (a detached order lookup) reach a closed loopback port, never the
  // official endpoints.
  ~Exchange() { hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", "ws://127.0.0.1:1/ws"}); }

  int count(const std::string& type) const {
    std::lock_guard lk(mu);
    auto it = requests.find(type);
    return it == requests.end() ? 0 : it->second;
  }
};

std::atomic<std::int64_t> g_steady{1'000'000};
std::uint64_t meter_second() { return 1; }

class LiveSessionTask : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(live::running_session_tasks(), 0u) << "tasks of an earlier test are still running";
    quillmarch::feed_runtime::set_clock({}, [] { return g_steady.load(); });
    // Loopback requests are metered like the exchange's own (the endpoint table points at the
    // loopback servers): on the real clock, repeated runs would fill the weight budget.
    hl_common::rate_meter::set_clock_for_tests(&meter_second);
    // The hook holds the log it writes to, not the fixture: a session task that is still ending
    // after its test may call it once more, and must find something alive.
    live::set_live_timing({[log = log](std::chrono::milliseconds asked) {
      std::lock_guard lk(log->mu);
      log->pauses.push_back(asked.count());
      if (log->on_pause) log->on_pause(asked);
      return std::chrono::milliseconds{2};
    }});
    registry = std::make_shared<live::LiveSessions>(
        [this](live::SessionStart s) { live::start_session(registry, std::move(s), hl_common::Network::Mainnet); });
  }
  void TearDown() override {
    // The test's receivers are gone: the next tick ends every session. Every task of those
    // sessions (bundle, baselines, order lookups) must be over before the registry, the
    // loopback exchange and the timing hooks go, or it would run into the next test.
    g_steady += 20'000;
    for (int i = 0; i < 400 && (registry->session_count() != 0 || live::running_session_tasks() != 0); ++i) {
      std::this_thread::sleep_for(25ms);
      g_steady += 20'000;
    }
    EXPECT_EQ(registry->session_count(), 0u);
    EXPECT_EQ(live::running_session_tasks(), 0u);
    set_on_pause(nullptr);  // it may refer to the finished test's locals
    exchange_.reset();
    registry.reset();
    live::reset_live_timing();
    hl_common::rate_meter::set_clock_for_tests(nullptr);
    quillmarch::feed_runtime::reset_clock();
  }

  std::vector<std::int64_t> recorded_pauses() {
    std::lock_guard lk(log->mu);
    return log->pauses;
  }
  void set_on_pause(std::function<void(std::chrono::milliseconds)> f) {
    std::lock_guard lk(log->mu);
    log->on_pause = std::move(f);
  }

  Exchange& exchange() {
    if (!exchange_) exchange_ = std::make_unique<Exchange>();
    return *exchange_;
  }

  std::unique_ptr<Exchange> exchange_;
  std::shared_ptr<live::LiveSessions> registry;
  struct PauseLog {
    std::mutex mu;
    std::vector<std::int64_t> pauses;
    std::function<void(std::chrono::milliseconds)> on_pause;
  };
  std::shared_ptr<PauseLog> log = std::make_shared<PauseLog>();
};

live::SharedUpdate next(live::UpdateReceiver& rx) {
  auto got = rx.recv_for(10s);
  if (!got || !*got) return nullptr;
  return std::move(**got);
}

// The next update that is not an order baseline (the baseline arrives whenever its requests do).
live::SharedUpdate next_live(live::UpdateReceiver& rx) {
  for (;;) {
    auto u = next(rx);
    if (!u || !std::holds_alternative<live::update::OrderBaseline>(*u)) return u;
  }
}

template <class V>
const V* as(const live::SharedUpdate& u) {
  return u ? std::get_if<V>(u.get()) : nullptr;
}

void expect_stream_state(live::UpdateReceiver& rx, bool connected) {
  for (auto s : {live::ActivityStream::Fills, live::ActivityStream::TwapSliceFills, live::ActivityStream::TwapHistory,
                 live::ActivityStream::Orders}) {
    auto u = next_live(rx);
    ASSERT_TRUE(u);
    if (connected) {
      const auto* c = as<live::update::StreamConnected>(u);
      ASSERT_TRUE(c) << "variant " << u->index();
      EXPECT_EQ(c->stream, s);
    } else {
      const auto* c = as<live::update::StreamDisconnected>(u);
      ASSERT_TRUE(c) << "variant " << u->index();
      EXPECT_EQ(c->stream, s);
    }
  }
}

TEST_F(LiveSessionTask, BundleTurnsEveryChannelIntoItsUpdatesInOrder) {
  Exchange& ex = exchange();
  const std::string user(kUser);
  testkit::WsScript script;
  script.wait_for_messages(12)
      .send_text(frame("subscriptionResponse", R"({"method":"subscribe"})"))
      .send_text(frame("userFills", R"({"isSnapshot":true,"user":")" + user + R"(","fills":[)" + fill_json(1) + "]}"))
      .send_text(frame("activeAssetData", R"({"coin":"BTC"})"))
      .send_text(frame("userFills", R"({"user":7})"))  // does not decode: logged and skipped
      .send_text(frame("userFills", R"({"user":")" + user + R"(","fills":[]})"))
      .send_text(frame("orderUpdates", "[]"))
      .send_text(frame("twapStates", R"({"dex":"xyz","user":")" + user + R"(","states":[]})"))
      .send_text(frame("allDexsClearinghouseState", R"({"user":")" + user + R"(","clearinghouseStates":[]})"))
      .send_text(frame("allDexsAssetCtxs", R"({"ctxs":[]})"))
      .send_text(frame("userFundings",
                       R"({"user":")" + user +
                           R"(","fundings":[{"time":5,"coin":"BTC","usdc":"1","szi":"2","fundingRate":"0.1"}]})"))
      .send_text(frame("userNonFundingLedgerUpdates", R"({"user":")" + user + R"(","nonFundingLedgerUpdates":[]})"))
      .send_text(frame("userTwapHistory", R"({"isSnapshot":true,"user":")" + user + R"(","history":[]})"))
      .send_text(frame("userTwapSliceFills",
                       R"({"user":")" + user + R"(","twapSliceFills":[{"fill":)" + fill_json(2) + R"(,"twapId":9}]})"))
      .send_text(frame("openOrders", R"({"dex":"xyz","user":")" + user + R"(","orders":[]})"));
  ex.ws.script(0, std::move(script));

  auto rx = registry->subscribe("0xABC0000000000000000000000000000000000001", {"xyz"}, {});
  expect_stream_state(rx, true);

  std::vector<std::size_t> kinds;
  for (int i = 0; i < 12; ++i) {
    auto u = next_live(rx);
    ASSERT_TRUE(u) << "update " << i;
    kinds.push_back(u->index());
    if (const auto* f = as<live::update::FillActivity>(u); f && i == 0) {
      EXPECT_TRUE(f->is_snapshot);
      EXPECT_EQ(f->fills.size(), 1u);
    }
    if (const auto* f = as<live::update::Fundings>(u)) {
      ASSERT_EQ(f->fundings.size(), 1u);
      EXPECT_EQ(f->fundings[0].time, 5u);
      EXPECT_EQ(f->fundings[0].delta.szi, "2");
    }
    if (const auto* t = as<live::update::TwapStates>(u)) {
      EXPECT_EQ(t->venue, "xyz");
    }
  }
  // FillActivity, Fills, FillActivity (empty: no Fills), OrderUpdates, TwapStates, AccountStates,
  // AssetContexts, Fundings, (empty ledger: nothing), TwapHistoryActivity, TwapSliceActivity,
  // TwapSliceFills, OpenOrders.
  EXPECT_EQ(std::vector<std::size_t>(kinds.begin(), kinds.begin() + 12),
            (std::vector<std::size_t>{3, 0, 3, 2, 10, 11, 16, 14, 5, 4, 1, 12}));

  // The subscriptions went out once, in the bundle's order.
  const auto sent = ex.ws.texts(0);
  const auto expected = live::wallet_bundle_subscriptions("0xABC0000000000000000000000000000000000001", {"xyz"});
  ASSERT_GE(sent.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(sent[i], expected[i].to_compact()) << i;
  // The order baseline of this connection: historical orders, the main venue and "xyz".
  ASSERT_TRUE(ex.http.wait_for_requests(3));
  EXPECT_EQ(ex.count("historicalOrders"), 1);
  EXPECT_EQ(ex.count("frontendOpenOrders"), 2);
}

TEST_F(LiveSessionTask, ALostStreamReportsDisconnectedWaitsThreeSecondsAndReconnectsWithANewBaseline) {
  Exchange& ex = exchange();
  testkit::WsScript first;
  first.wait_for_messages(10).drop();
  ex.ws.script(0, std::move(first));

  auto rx = registry->subscribe(kUser, {}, {});
  expect_stream_state(rx, true);
  expect_stream_state(rx, false);
  expect_stream_state(rx, true);
  ASSERT_TRUE(ex.ws.wait_for_connections(2));
  EXPECT_EQ(recorded_pauses(), (std::vector<std::int64_t>{3000}));
  // A baseline per connection.
  for (int i = 0; i < 400 && ex.count("historicalOrders") < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ex.count("historicalOrders"), 2);
}

TEST_F(LiveSessionTask, AFailedConnectWaitsThreeSecondsAndTriesAgain) {
  Exchange& ex = exchange();
  std::string closed_url;
  {
    testkit::WsServer gone;
    closed_url = gone.url();
  }
  hl_common::set_endpoints(hl_common::Network::Mainnet, {ex.http.url(), closed_url});
  set_on_pause([&](std::chrono::milliseconds) {
    hl_common::set_endpoints(hl_common::Network::Mainnet, {ex.http.url(), ex.ws.url()});
  });
  auto rx = registry->subscribe(kUser, {}, {});
  expect_stream_state(rx, true);  // nothing was reported for the failed attempt
  EXPECT_EQ(recorded_pauses(), (std::vector<std::int64_t>{3000}));
  // The server may count the connection a moment after the client sees it open.
  EXPECT_TRUE(ex.ws.wait_for_connections(1));
  EXPECT_EQ(ex.ws.connection_count(), 1u);
}

TEST_F(LiveSessionTask, VanishedOrdersAreLookedUpAtMostThreeTimes) {
  Exchange& ex = exchange();
  {
    std::lock_guard lk(ex.mu);
    // Order 7 (main venue): still open once, then filled. Order 9 (xyz): never reported.
    ex.statuses[7] = {
        R"({"status":"order","order":{"order":)" + order_json(7, "BTC") + R"(,"status":"open","statusTimestamp":1}})",
        R"({"status":"order","order":{"order":)" + order_json(7, "BTC") +
            R"(,"status":"filled","statusTimestamp":2}})"};
  }
  const std::string user(kUser);
  testkit::WsScript script;
  script.wait_for_messages(12)
      .send_text(frame("openOrders", R"({"dex":"","user":")" + user + R"(","orders":[]})"))
      .send_text(frame("openOrders", R"({"dex":"xyz","user":")" + user + R"(","orders":[]})"))
      // A venue without known ids only records them the first time.
      .send_text(frame("openOrders", R"({"dex":"abc","user":")" + user + R"(","orders":[]})"));
  ex.ws.script(0, std::move(script));

  std::vector<sm_data::SmartOpenOrder> held(2);
  held[0].coin = "BTC";
  held[0].oid = 7;
  held[1].coin = "xyz:ETH";
  held[1].oid = 9;
  auto rx = registry->subscribe(kUser, {"xyz"}, held);
  expect_stream_state(rx, true);

  std::vector<const live::update::HistoricalOrders*> resolved;
  std::vector<live::SharedUpdate> keep;
  int open_orders = 0;
  while (open_orders < 3 || resolved.empty()) {
    auto u = next_live(rx);
    ASSERT_TRUE(u);
    keep.push_back(u);
    if (as<live::update::OpenOrders>(u)) ++open_orders;
    if (const auto* h = as<live::update::HistoricalOrders>(u)) resolved.push_back(h);
  }
  ASSERT_EQ(resolved.size(), 1u);
  ASSERT_EQ(resolved[0]->orders.size(), 1u);
  EXPECT_EQ(resolved[0]->orders[0].order.oid, 7u);
  EXPECT_EQ(resolved[0]->orders[0].order.coin, "BTC");
  EXPECT_EQ(resolved[0]->orders[0].status, "filled");

  for (int i = 0; i < 400 && ex.count("orderStatus") < 5; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);      // room for a wrong extra request to show
  EXPECT_EQ(ex.count("orderStatus"), 5);  // 2 for order 7, 3 for order 9
  {
    std::lock_guard lk(ex.mu);
    EXPECT_EQ(ex.status_asked[7], 2);
    EXPECT_EQ(ex.status_asked[9], 3);
  }
  auto p = recorded_pauses();
  std::ranges::sort(p);
  EXPECT_EQ(p, (std::vector<std::int64_t>{0, 0, 150, 150, 400}));
}

TEST_F(LiveSessionTask, OneBundleForOneKeyAndItEndsWithTheLastSubscriber) {
  Exchange& ex = exchange();
  auto a = registry->subscribe("0xAbc0000000000000000000000000000000000001", {"b", "a", "b"}, {});
  expect_stream_state(a, true);
  {
    auto b = registry->subscribe(kUser, {"a", "b"}, {});
    expect_stream_state(b, true);  // the join replay
  }
  EXPECT_EQ(registry->session_count(), 1u);
  // Venues sorted and de-duplicated: 10 + 2 x 2 subscriptions. The server may count the
  // connection a moment after the client sees it open, so the count is read once the
  // subscriptions have arrived.
  ASSERT_TRUE(ex.ws.wait_for_messages(0, 14));
  EXPECT_EQ(ex.ws.connection_count(), 1u);

  a.close();
  g_steady += 10'000;  // the next tick finds nobody
  EXPECT_TRUE(ex.ws.wait_for_end(0));
  for (int i = 0; i < 400 && registry->session_count() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(registry->session_count(), 0u);

  // A later subscriber starts a new session with its own bundle.
  auto c = registry->subscribe(kUser, {"a", "b"}, {});
  expect_stream_state(c, true);
  ASSERT_TRUE(ex.ws.wait_for_messages(1, 14));
  EXPECT_EQ(ex.ws.connection_count(), 2u);
}

TEST_F(LiveSessionTask, ASessionWithNobodyLeftEndsAtItsNextPublish) {
  Exchange& ex = exchange();
  { auto rx = registry->subscribe(kUser, {}, {}); }
  // No tick: the publish of the connected states finds nobody and ends the session and its
  // bundle.
  EXPECT_TRUE(ex.ws.wait_for_end(0));
  for (int i = 0; i < 400 && registry->session_count() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(registry->session_count(), 0u);
}

TEST_F(LiveSessionTask, TheTasksOfAnEndedSessionStopWaitingForRequestWeight) {
  Exchange& ex = exchange();
  // The whole budget is taken: the order baseline and the lookup of the vanished order wait
  // for room, polling every second.
  auto& budget = quillmarch::smart_money::fetch::shared_weight_budget();
  const auto all = budget.limit();
  ASSERT_TRUE(budget.try_reserve(all));
  struct Release {
    quillmarch::smart_money::fetch::WeightBudget& budget;
    std::uint32_t weight;
    ~Release() { budget.release(weight); }
  } release{budget, all};

  const std::string user(kUser);
  testkit::WsScript script;
  script.wait_for_messages(10).send_text(frame("openOrders", R"({"dex":"","user":")" + user + R"(","orders":[]})"));
  ex.ws.script(0, std::move(script));
  std::vector<sm_data::SmartOpenOrder> held(1);
  held[0].coin = "BTC";
  held[0].oid = 7;
  {
    auto rx = registry->subscribe(kUser, {}, held);
    expect_stream_state(rx, true);
    ASSERT_TRUE(as<live::update::OpenOrders>(next_live(rx)));  // the lookup of order 7 has started
  }
  // Nobody is left: the next tick ends the session, and its waiting tasks end with it, within
  // about one poll of the budget instead of after the 75 s wait limit.
  g_steady += 20'000;
  for (int i = 0; i < 200 && live::running_session_tasks() != 0; ++i) {
    std::this_thread::sleep_for(25ms);
    g_steady += 20'000;
  }
  EXPECT_EQ(live::running_session_tasks(), 0u);
  // Nothing was asked after the session ended.
  EXPECT_EQ(ex.http.request_count(), 0u);
}

}  // namespace
