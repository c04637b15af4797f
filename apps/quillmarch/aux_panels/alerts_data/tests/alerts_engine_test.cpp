#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/alerts_data.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/market_pulse.hpp>
#include <testkit/http_server.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>

#include "../src/mids_snapshot.hpp"

namespace {

using namespace std::chrono_literals;
using hl_common::Network;
namespace ad = quillmarch::alerts_data;
namespace fr = quillmarch::feed_runtime;
namespace el = quillmarch::event_log;
using ad::AlertMetric;
using ad::AlertOp;

bool eventually(const std::function<bool()>& f, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

std::string all_mids_frame(const std::string& mids) { return R"({"channel":"allMids","data":{"mids":)" + mids + "}}"; }

// The recorded all-mids reply of the exchange as a feed frame.
std::string recorded_mids_frame() {
  const auto reply = json_io_testing::fixture_response("get_all_mids.json");
  return all_mids_frame(boost::json::serialize(reply.value()));
}

std::vector<el::Event> alert_events() {
  std::vector<el::Event> out;
  for (auto& e : el::snapshot())
    if (e.level == el::EventLevel::Alert) out.push_back(std::move(e));
  return out;
}

// The information endpoint: the perpetual universe of the recorded replies, one venue.
class Exchange {
 public:
  Exchange() {
    const std::string meta =
        boost::json::serialize(json_io_testing::fixture_response("meta_and_asset_ctxs.json").value());
    const std::string spot =
        boost::json::serialize(json_io_testing::fixture_response("spot_meta_and_asset_ctxs.json").value());
    http.set_handler([meta, spot](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      if (r.body == R"({"type":"perpDexs"})") return testkit::HttpReply::json("[null]");
      if (r.body == R"({"type":"metaAndAssetCtxs"})") return testkit::HttpReply::json(meta);
      if (r.body == R"({"type":"perpConciseAnnotations"})") return testkit::HttpReply::json("[]");
      if (r.body == R"({"type":"spotMetaAndAssetCtxs"})") return testkit::HttpReply::json(spot);
      return std::nullopt;
    });
  }
  std::size_t count(const std::string& body) const {
    std::size_t n = 0;
    for (const auto& r : http.requests()) n += r.body == body;
    return n;
  }
  testkit::HttpServer http;
  testkit::ScopedEnv info_url_{"HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str()};
};

// The index of the connection whose subscribe message names `type`.
std::optional<std::size_t> connection_of(const testkit::WsServer& ws, std::string_view type) {
  for (std::size_t i = 0; i < ws.connection_count(); ++i) {
    const auto t = ws.texts(i);
    if (!t.empty() && t[0].find("\"type\":\"" + std::string(type) + "\"") != std::string::npos) return i;
  }
  return std::nullopt;
}

// The engine never ends, so one test walks through it in order, in a process of its own (it
// would otherwise connect to the next tests' servers).
void engine_walkthrough() {
  testkit::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "quillmarch");
  const auto file = tmp.path() / "quillmarch" / "alerts.json";
  // Kept to the end of the process, as the engine needs.
  auto& store = *new ad::AlertStore(file);
  Exchange ex;
  testkit::HttpServer hooks;
  testkit::WsServer ws;
  hl_common::set_endpoints(Network::Mainnet, {ex.http.url(), ws.url()});
  fr::set_clock([] { return std::int64_t{1'700'000'000'000}; });

  // Two alerts that fire on the same update, one on a coin the feed leaves out, and alerts on
  // mids that are not positive finite numbers.
  const auto a1 = store.add_full("BTC", AlertOp::AtOrAbove, 30000, AlertMetric::Price, std::nullopt,
                                 hooks.url() + "/one", std::nullopt);
  const auto a2 = store.add_full("ETH", AlertOp::AtOrBelow, 2000, AlertMetric::Price, std::nullopt,
                                 hooks.url() + "/two", std::string("{coin}@{value}"));
  ASSERT_TRUE(
      store.add_full("NOPE", AlertOp::AtOrBelow, 1e9, AlertMetric::Price, std::nullopt, std::nullopt, std::nullopt));
  for (const char* coin : {"Z0", "ZNEG", "ZABC", "ZINF"})
    ASSERT_TRUE(
        store.add_full(coin, AlertOp::AtOrBelow, 1e9, AlertMetric::Price, std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(a1 && a2);
  el::clear();

  store.start_engine(Network::Mainnet);
  ASSERT_TRUE(ws.wait_for_messages(0, 1));
  EXPECT_EQ(ws.texts(0)[0], R"({"method":"subscribe","subscription":{"type":"allMids"}})");

  // Error and unreadable items are skipped.
  ws.send_text(0, R"({"channel":"allMids","data":{"mids":7}})");
  ws.send_text(0, R"({"channel":"allMids","data":{"mids":{"Z0":"0","ZNEG":"-1","ZABC":"abc","ZINF":"inf"}}})");
  // Every replacement of alerts.json lands as a rename into the directory.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, file.parent_path().c_str(), IN_MOVED_TO), 0);
  ws.send_text(0, recorded_mids_frame());
  ASSERT_TRUE(eventually([] { return quillmarch::market_pulse::price("kPEPE") == 0.001565; }));
  ASSERT_TRUE(hooks.wait_for_requests(2));

  // In book order: two webhooks, two event log lines, two queued copies.
  const auto events = alert_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].source, "alerts");
  EXPECT_EQ(events[0].text, "BTC ≥ 30000 → 触发（当前 30135）");
  EXPECT_EQ(events[1].text, "ETH ≤ 2000 → 触发（当前 1903.95）");
  std::vector<std::string> bodies;
  for (const auto& r : hooks.requests()) bodies.push_back(r.target + " " + r.body);
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies[0], R"(/one {"coin":"BTC","op":"AtOrAbove","metric":"Price","threshold":30000.0,"value":30135.0,)"
                       R"("price":30000.0,"mid":30135.0,"time":1700000000000,"alertId":1})");
  EXPECT_EQ(bodies[1], "/two ETH@1903.95");
  const auto fired = store.take_triggered();
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].id, *a1);
  EXPECT_EQ(fired[1].id, *a2);
  EXPECT_FALSE(fired[0].armed);
  EXPECT_EQ(fired[0].triggered_px, 30135.0);
  EXPECT_EQ(fired[0].fire_count, 1u);
  EXPECT_TRUE(store.take_triggered().empty());
  // The fired state is on disk; the alerts on unusable mids and the missing coin are as added.
  auto disk = ad::book_from_json(testkit::read_file(file));
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->alerts[0].triggered_at, 1'700'000'000'000);
  for (std::size_t i = 2; i < disk->alerts.size(); ++i) EXPECT_TRUE(disk->alerts[i].armed) << disk->alerts[i].coin;
  // Two firings in one update, one save.
  int saves = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      if (ev->len > 0 && std::string_view(ev->name) == "alerts.json") ++saves;
      p += sizeof(inotify_event) + ev->len;
    }
  ::close(watch);
  EXPECT_EQ(saves, 1);

  // Only price alerts: no context feed was started.
  EXPECT_EQ(ex.count(R"({"type":"perpDexs"})"), 0u);
  EXPECT_EQ(ws.connection_count(), 1u);

  // The first armed funding alert starts the context feed once; until its first payload
  // arrives the alert is left alone, afterwards it fires on the next update.
  ASSERT_TRUE(
      store.add_full("BTC", AlertOp::AtOrAbove, 0.001, AlertMetric::Funding, std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(store.add_full("ETH", AlertOp::AtOrBelow, 1000, AlertMetric::ChangePct, std::nullopt, std::nullopt,
                             std::nullopt));
  ws.send_text(0, recorded_mids_frame());
  ASSERT_TRUE(eventually([&] { return connection_of(ws, "allDexsAssetCtxs").has_value(); }));
  ws.send_text(0, recorded_mids_frame());
  ws.send_text(0, recorded_mids_frame());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(store.take_triggered().empty());
  EXPECT_EQ(ex.count(R"({"type":"perpDexs"})"), 1u);

  const std::size_t all = *connection_of(ws, "allDexsAssetCtxs");
  // BTC is the first asset of the recorded universe: funding 0.0000125 is 0.00125 %.
  ws.send_text(all, R"({"channel":"allDexsAssetCtxs","data":{"ctxs":[["",[{"dayNtlVlm":"1","funding":"0.0000125",)"
                    R"("markPx":"30000","openInterest":"1","oraclePx":"30000","prevDayPx":"30000"}]]]}})");
  std::vector<ad::Alert> got;
  for (int i = 0; i < 200 && got.size() < 2; ++i) {
    ws.send_text(0, recorded_mids_frame());
    std::this_thread::sleep_for(20ms);
    for (auto& a : store.take_triggered()) got.push_back(std::move(a));
  }
  // Both in book order; ETH keeps the change the universe's load gave it.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].metric, AlertMetric::Funding);
  EXPECT_DOUBLE_EQ(*got[0].triggered_px, 0.00125);
  EXPECT_EQ(got[1].metric, AlertMetric::ChangePct);
  EXPECT_EQ(ex.count(R"({"type":"perpDexs"})"), 1u);  // started once
  EXPECT_EQ(ws.connection_count(), 3u);

  // The end of the all-mids feed: a new subscription after the wait.
  fr::FeedTiming t;
  t.alert_resubscribe = 100ms;
  fr::set_feed_timing(t);
  ws.close(0);
  ASSERT_TRUE(eventually([&] { return connection_of(ws, "allMids") && ws.connection_count() == 4; }));
  ASSERT_TRUE(ws.wait_for_messages(3, 1));
  EXPECT_EQ(ws.texts(3)[0], R"({"method":"subscribe","subscription":{"type":"allMids"}})");
}

TEST(AlertEngine, EvaluatesLiveUpdatesAndStartsTheContextFeedOnDemand) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        engine_walkthrough();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A subscription that cannot be made is logged once per attempt and tried again after the
// engine's wait (5 s in the program, shortened here).
void failing_subscription() {
  std::mutex m;
  std::vector<std::string> warnings;
  log_sink::set_sink([&](log_sink::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(m);
    if (level == log_sink::Level::Warn && target == "quillmarch::alerts_data") warnings.emplace_back(message);
  });
  EXPECT_EQ(fr::feed_timing().alert_resubscribe, 5000ms);
  fr::FeedTiming t;
  t.alert_resubscribe = 300ms;
  fr::set_feed_timing(t);
  hl_common::set_endpoints(Network::Mainnet, {"http://127.0.0.1:9", "ws://127.0.0.1:9/ws"});
  const auto started = std::chrono::steady_clock::now();
  ad::alert_store().start_engine(Network::Mainnet);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return warnings.size() >= 3;
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 550ms);
  std::lock_guard lock(m);
  for (const auto& w : warnings)
    EXPECT_TRUE(w.starts_with("allMids 预警订阅失败，5s 后重试 error=WebSocket 错误")) << w;
  log_sink::set_sink({});
}

TEST(AlertEngine, FailedSubscriptionIsLoggedAndRetriedAfterTheWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        failing_subscription();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AlertEngine, FiredLineWritesPlainNumbers) {
  ad::Alert a;
  a.coin = "BTC";
  a.op = AlertOp::AtOrAbove;
  a.price = 65000;
  a.triggered_px = 65012.5;
  EXPECT_EQ(ad::fired_line(a), "BTC ≥ 65000 → 触发（当前 65012.5）");
  a.op = AlertOp::Above;
  a.price = 0.0000001;
  a.triggered_px = 1e-7;
  EXPECT_EQ(ad::fired_line(a), "BTC ↗ 0.0000001 → 触发（当前 0.0000001）");
  a.op = AlertOp::Below;
  EXPECT_EQ(ad::fired_line(a).substr(0, 7), "BTC ↘");
  a.op = AlertOp::AtOrBelow;
  EXPECT_EQ(ad::fired_line(a).substr(0, 7), "BTC ≤");
}

}  // namespace

// The price map built in the last update's nodes holds what a fresh map holds, update after
// update: coins dropped, added, spoilt, longer than a short text, and an empty update.
TEST(AlertEngine, PriceMapInReusedNodesHoldsWhatAFreshOneHolds) {
  namespace d = quillmarch::alerts_data::detail;
  const std::vector<hl_wss_allmids::Mids> updates = {
      {{"BTC", "65000.5"}, {"ETH", "3000"}, {"SOL", "150"}},
      {{"BTC", "65001"}, {"DOGE", "0.1"}},
      {{"BTC", " 65002 "},
       {"ETH", "abc"},
       {"SOL", "0"},
       {"XRP", "-1"},
       {"ADA", "inf"},
       {"A_COIN_NAME_PAST_SHORT_TEXTS", "2.5"}},
      {},
      {{"ETH", "2999.5"}, {"kPEPE", "0.000012"}, {"BTC", "1e3"}},
  };
  d::MidsBuilder builder;
  for (const auto& mids : updates) {
    d::MidsBuilder::Map fresh;
    for (const auto& [coin, text] : mids)
      if (const auto v = d::usable_mid(text)) fresh.emplace(coin, *v);
    d::MidsBuilder::Map built;
    builder.build(mids, built);
    EXPECT_EQ(built, fresh);
    builder.recycle(built);
    EXPECT_TRUE(built.empty());
  }
  EXPECT_EQ(d::usable_mid(" 65002 "), 65002.0);
  EXPECT_FALSE(d::usable_mid("inf"));
}
