// The local watch: the service's states, texts and restarts against a scripted monitor, and
// the real monitor and auxiliary tasks end to end against a loopback exchange WebSocket.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/smart_money/local_watch_service.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>

namespace lw = quillmarch::smart_money::local_watch;
namespace se = quillmarch::smart_money::signal_engine;
namespace sp = quillmarch::smart_money::subscription_prefs;
namespace ap = quillmarch::smart_money::address_prefs;
namespace cw = quillmarch::smart_money::current_wallet_activity_service;
using lw::LocalWatchStatus;
using namespace std::chrono_literals;

namespace {

// Repeated letters keep the shortened form easy to read in expected texts: A becomes 0xaaaa…aaaa.
const std::string A = "0x" + std::string(40, 'a');
const std::string B = "0x" + std::string(40, 'b');
const std::string C = "0x" + std::string(40, 'c');

// The test thread plays the UI thread: posted calls queue here and run when pumped.
struct TestHost {
  // Guards both containers, so a post may come from another thread than the one that pumps.
  std::mutex m;
  std::deque<std::function<void()>> queue;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> timers;
  // The callbacks capture this, so the host must outlive the service. The tests declare it first
  // for that reason of lifetime.
  lw::UiHost host() {
    return {[this](std::function<void()> fn) {
              std::lock_guard lk(m);
              queue.push_back(std::move(fn));
            },
            [this](std::chrono::milliseconds d, std::function<void()> fn) {
              std::lock_guard lk(m);
              timers.emplace_back(std::chrono::steady_clock::now() + d, std::move(fn));
            }};
  }
  // Work is taken out under the lock and run after its release, because a callback may post or set
  // a timer and would lock the same mutex again. What it adds waits for the next round.
  void run_once() {
    std::deque<std::function<void()>> now;
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lk(m);
      now.swap(queue);
      const auto t = std::chrono::steady_clock::now();
      for (auto it = timers.begin(); it != timers.end();) {
        // erase() returns the next element, so the iterator advances by itself only for timers
        // that are not due.
        if (it->first <= t) {
          due.push_back(std::move(it->second));
          it = timers.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& f : now) f();
    for (auto& f : due) f();
  }
  // Pumps once before the first check and gives up with false at the limit. The condition runs on
  // the same thread as the callbacks, so it can read the service's fields without a lock.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      run_once();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
};

struct Env {
  // Declared before the environment override, so the override is undone while the directory still
  // exists.
  testkit::TempDir home{"qm-local-watch"};
  testkit::ScopedEnv local{"LOCALAPPDATA", home.path().c_str()};
  Env(std::vector<ap::SmartAddress> book = {ap::SmartAddress::make(A, "鲸鱼"), ap::SmartAddress::make(B, ""),
                                            ap::SmartAddress::make(C, "c")}) {
    write_book(book);
  }
  void write_book(const std::vector<ap::SmartAddress>& book) {
    // The first entry's address is passed along as well, so the book must not be empty.
    auto saved = ap::save_to(ap::AddressPaths::current(), book, book.front().address);
    EXPECT_TRUE(saved) << saved.error();
  }
};

// Builds the preferences with the same select and toggle calls that edit them. The test expects
// each toggle to report true, so a wallet should be listed once.
sp::SubscriptionPrefs watching(std::vector<std::string> wallets, bool enabled = true, std::string market = "BTC") {
  sp::SubscriptionPrefs p;
  EXPECT_TRUE(sp::select(p, market));
  for (auto& w : wallets) EXPECT_TRUE(sp::toggle_for_market(p, market, w).value());
  p.enabled = enabled;
  return p;
}

// A monitor that only records what it was given; the test speaks for it on the channel.
struct ScriptedMonitors {
  // Indexed by order of start. Holding the inputs keeps each sender alive, so a channel stays open
  // until the test drops it.
  std::vector<lw::MonitorInputs> started;
  lw::LocalWatchService::MonitorStarter starter() {
    return [this](lw::MonitorInputs in) { started.push_back(std::move(in)); };
  }
  void say(std::size_t i, se::MonitorUpdate u) { started.at(i).tx.try_send(std::move(u)); }
  void stopped(std::size_t i) {
    auto& in = started.at(i);
    in.tx.try_send(se::MonitorStopped{});
    // Dropping the sender closes the channel behind the Stopped message, as when a real monitor
    // ends.
    in.tx = {};
  }
};

// The kind keeps its default, for which the toast test expects the title of a plain fill. The fill
// id sets two activities of one wallet apart.
se::ObservedActivity activity(const std::string& wallet, std::uint64_t tid) {
  se::ObservedActivity a;
  a.market_id = "BTC";
  a.wallet = wallet;
  a.label = "w";
  a.fill_ids = {tid};
  a.fill_count = 1;
  a.side = se::ObservedActivitySide::Buy;
  return a;
}

TEST(LocalWatchService, StatesAndTextsThroughAttachEditsAndStops) {
  Env env;
  TestHost host;
  ScriptedMonitors mon;
  // Passed in, so the service does not fall back to the process-wide instance.
  auto current = std::make_shared<cw::CurrentWalletActivityService>();
  auto s = lw::LocalWatchService::create(host.host(), current, mon.starter());
  EXPECT_EQ(s->status, LocalWatchStatus::Off);
  EXPECT_EQ(s->status_text, "提醒面板未打开，订阅已暂停");
  // No preferences were saved in this fresh directory, so alerts are off. The text changes because
  // the closed panel is no longer the reason.
  s->attach_panel();
  EXPECT_EQ(s->status, LocalWatchStatus::Off);
  EXPECT_EQ(s->status_text, "聪明钱活动提醒已关闭，已保留所选地址");

  // Enabled but with no wallet selected: the service waits and starts nothing.
  auto empty = watching({});
  ASSERT_TRUE(s->replace_preferences(empty));
  EXPECT_EQ(s->status, LocalWatchStatus::Waiting);
  EXPECT_EQ(s->status_text, "请选择一个市场并勾选至少一个地址");

  ASSERT_TRUE(s->replace_preferences(watching({A, B})));
  ASSERT_EQ(mon.started.size(), 1u);
  EXPECT_EQ(s->status, LocalWatchStatus::Connecting);
  EXPECT_EQ(s->status_text, "正在连接 BTC 的 2 个提醒钱包…");
  // A is labelled with its note. B's note is empty, so its shortened address is used.
  EXPECT_EQ(mon.started[0].wallets,
            (std::vector<std::pair<std::string, std::string>>{{A, "鲸鱼"}, {B, "0xbbbb…bbbb"}}));
  auto back = sp::load_from(sp::path());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->enabled) << "the choice is saved";

  struct Case {
    se::MonitorStatus status;
    LocalWatchStatus expected;
  };
  // The three branches for a status: none connected with 失败 in the text, connected without a
  // baseline, and connected with at least one.
  for (const Case& c :
       std::vector<Case>{{{"成交数据连接失败: refused，稍后重试", 0, 0, 2}, LocalWatchStatus::Failed},
                         {{"成交数据已连接，正在分别建立快照基线", 2, 0, 2}, LocalWatchStatus::Connecting},
                         {{"0xaaaa…aaaa 已建立快照基线", 2, 1, 2}, LocalWatchStatus::Live}}) {
    mon.say(0, c.status);
    // Delivery goes through the host's queue, so the test pumps until the text arrives; the state
    // is set before the text in the same call.
    ASSERT_TRUE(host.pump_until([&] { return s->status_text == c.status.text; }));
    EXPECT_EQ(s->status, c.expected) << c.status.text;
  }
  EXPECT_EQ(s->baselined_wallets, 1u);

  // A second panel changes nothing; a refresh restarts; the new selection clears recent.
  s->attach_panel();
  // Only the step from 0 to 1 panels reconciles, so the list of started monitors does not grow.
  EXPECT_EQ(mon.started.size(), 1u);
  mon.say(0, se::MonitorActivities{{activity(A, 1)}});
  ASSERT_TRUE(host.pump_until([&] { return s->recent.size() == 1; }));
  auto next = watching({A});
  // The address list shrinks from A and B to A, which clears the recent list and makes the running
  // request differ from the wanted one.
  ASSERT_TRUE(s->replace_preferences(next));
  EXPECT_EQ(s->status, LocalWatchStatus::Stopping);
  EXPECT_EQ(s->status_text, "正在关闭旧订阅，随后应用最新选择…");
  EXPECT_TRUE(s->recent.empty());
  EXPECT_TRUE(mon.started[0].stop.borrow());
  mon.say(0, se::MonitorStatus{"late", 2, 2, 2});  // dropped while stopping
  mon.stopped(0);
  // This short-lived text can be observed because the restart timer is set while a round runs, and
  // timers are collected at the start of a round. The condition is checked in between.
  ASSERT_TRUE(host.pump_until([&] { return s->status_text == "旧订阅已关闭，准备应用最新选择…"; }));
  ASSERT_TRUE(host.pump_until([&] { return mon.started.size() == 2; }));
  EXPECT_EQ(s->status_text, "正在连接 BTC 的 1 个提醒钱包…");
  // Counts calls of start(): one for the first selection and one for the restart.
  EXPECT_EQ(s->generation, 2u);

  // An update of the old monitor after the restart is ignored.
  mon.started[0].tx.try_send(se::MonitorStatus{"old", 1, 1, 1});

  // Closing both panels stops without restart and ends waiting.
  s->detach_panel();
  // One of two panels is still open, so the monitor keeps running.
  EXPECT_EQ(s->status, LocalWatchStatus::Connecting);
  s->detach_panel();
  EXPECT_EQ(s->status_text, "正在关闭聪明钱活动提醒订阅…");
  mon.stopped(1);
  // With no panel left, the reconcile after Stopped ends in Waiting, although the preferences are
  // still enabled.
  ASSERT_TRUE(host.pump_until([&] { return !s->running; }));
  EXPECT_EQ(s->status, LocalWatchStatus::Waiting);
  EXPECT_EQ(s->status_text, "提醒面板未打开，订阅已暂停");

  // A monitor that went away without saying Stopped: a stop finishes at once, even before the
  // UI thread has drained the closed channel.
  s->attach_panel();
  // The preferences were kept, so opening a panel again starts the third monitor without another
  // save.
  ASSERT_EQ(mon.started.size(), 3u);
  mon.started[2].tx = {};
  s->detach_panel();
  EXPECT_FALSE(s->running);
  EXPECT_EQ(s->status_text, "提醒面板未打开，订阅已暂停");
  // Draining the closed channel afterwards must not disturb the state that the stop already
  // reached.
  host.run_once();
  EXPECT_FALSE(s->running);
  EXPECT_EQ(s->status_text, "提醒面板未打开，订阅已暂停");
}

TEST(LocalWatchService, AddressBookChangesRelabelOrFail) {
  Env env;
  TestHost host;
  ScriptedMonitors mon;
  auto s =
      lw::LocalWatchService::create(host.host(), std::make_shared<cw::CurrentWalletActivityService>(), mon.starter());
  s->attach_panel();
  ASSERT_TRUE(s->replace_preferences(watching({A, B})));
  ASSERT_EQ(mon.started.size(), 1u);

  // Renaming a watched wallet changes the request: the monitor restarts.
  std::vector<ap::SmartAddress> renamed = {ap::SmartAddress::make(A, "海豚"), ap::SmartAddress::make(B, ""),
                                           ap::SmartAddress::make(C, "c")};
  // Saved first, because the book passed to revalidate only triggers the check while the labels
  // are read from the file.
  env.write_book(renamed);
  s->revalidate_address_book(ap::AddressBook{renamed, A});
  EXPECT_EQ(s->book_revision, 1u);
  EXPECT_EQ(s->status, LocalWatchStatus::Stopping);
  mon.stopped(0);
  ASSERT_TRUE(host.pump_until([&] { return mon.started.size() == 2; }));
  // The restarted monitor gets the new note, which shows that the file was read again.
  EXPECT_EQ(mon.started[1].wallets.front().second, "海豚");

  // Deleting it fails and stops; the preferences keep the wallet.
  std::vector<ap::SmartAddress> without = {ap::SmartAddress::make(A, "海豚"), ap::SmartAddress::make(C, "c")};
  env.write_book(without);
  s->revalidate_address_book(ap::AddressBook{without, A});
  EXPECT_EQ(s->status, LocalWatchStatus::Stopping) << "the failure stops the monitor first";
  EXPECT_TRUE(mon.started[1].stop.borrow());
  mon.stopped(1);
  // Stopped leads to another reconcile, which misses B again. No monitor is left to stop by then,
  // so Failed remains visible.
  ASSERT_TRUE(host.pump_until([&] { return !s->running; }));
  EXPECT_EQ(s->status, LocalWatchStatus::Failed);
  EXPECT_EQ(s->status_text, "地址 " + B + " 已不在“聪明钱概览”地址簿中；已保留选择但停止连接");
  EXPECT_EQ(mon.started.size(), 2u);
  // Both wallets are still in the saved file: the failure stops the connection but does not edit
  // the selection.
  EXPECT_EQ(sp::load_from(sp::path())->markets.at(0).addresses.size(), 2u);
}

TEST(LocalWatchService, BrokenPreferencesKeepAlertsUnavailableUntilASave) {
  Env env;
  testkit::write_file(sp::path(), "{not json");
  TestHost host;
  ScriptedMonitors mon;
  auto s =
      lw::LocalWatchService::create(host.host(), std::make_shared<cw::CurrentWalletActivityService>(), mon.starter());
  EXPECT_EQ(s->status, LocalWatchStatus::Failed);
  // Only the beginning is compared, since the parser's own detail follows the opening bracket.
  EXPECT_EQ(s->status_text.rfind("聪明钱活动提醒配置不可用：本地提醒偏好 JSON 无法解析（", 0), 0u) << s->status_text;
  // Opening a panel reconciles, and the kept configuration error ends that before any request is
  // built.
  s->attach_panel();
  EXPECT_EQ(s->status, LocalWatchStatus::Failed);
  auto r = s->replace_preferences(watching({A}));
  ASSERT_FALSE(r) << "the damaged file is never overwritten";
  EXPECT_TRUE(mon.started.empty());
  // With the damaged file gone the save succeeds, which clears the error. A panel is already open,
  // so the monitor starts within the same call.
  std::filesystem::remove(sp::path());
  ASSERT_TRUE(s->replace_preferences(watching({A})));
  EXPECT_FALSE(s->config_error);
  EXPECT_EQ(mon.started.size(), 1u);
}

TEST(LocalWatchService, ToastsLeaveTheCurrentWalletsActivitiesToItsService) {
  Env env;
  TestHost host;
  ScriptedMonitors mon;
  auto current = std::make_shared<cw::CurrentWalletActivityService>();
  std::vector<cw::Announcement> shown;
  // Both services write to the same list, so an activity announced twice would show up as an extra
  // entry.
  current->announcer = [&](const cw::Announcement& a) { shown.push_back(a); };
  // Makes A the current wallet; B stays an ordinary watched one.
  current->select_from_address_book(ap::AddressBook{{ap::SmartAddress::make(A, "鲸鱼")}, A});
  auto s = lw::LocalWatchService::create(host.host(), current, mon.starter());
  // Replaces the default announcer that create() installed.
  s->announcer = [&](const cw::Announcement& a) { shown.push_back(a); };
  s->attach_panel();
  ASSERT_TRUE(s->replace_preferences(watching({A, B})));

  // The current wallet's streams are down: one toast with sound, not announced again there.
  auto a1 = activity(A, 1);
  auto b1 = activity(B, 2);
  // Three activities with two distinct events. The recent list keeps all three, and the repeat of
  // B is announced under the same id.
  mon.say(0, se::MonitorActivities{{a1, b1, b1}});
  ASSERT_TRUE(host.pump_until([&] { return s->recent.size() == 3; }));
  ASSERT_EQ(shown.size(), 3u) << "another wallet's repeat shows the same toast id again";
  EXPECT_EQ(shown[0].id, "local-watch-" + se::stable_event_key(a1));
  EXPECT_EQ(shown[0].title, "关注地址出现新成交");
  // Sound follows whether the current wallet's service tracks the address, so A has it and B does
  // not.
  EXPECT_TRUE(shown[0].sound);
  EXPECT_FALSE(shown[1].sound);
  EXPECT_EQ(shown[1].id, shown[2].id);
  // Recording the same activity in the other service adds no toast, because the claim was already
  // made here.
  current->record({a1}, 1'000);
  EXPECT_EQ(shown.size(), 3u) << "claimed here first";

  // Streams up and ready: the current wallet's activity is covered, no toast here.
  namespace up = quillmarch::smart_money::live::update;
  // Both streams report a connection and then an empty batch before the service counts as covering
  // A's activities.
  for (auto st : {quillmarch::smart_money::live::ActivityStream::Fills,
                  quillmarch::smart_money::live::ActivityStream::TwapSliceFills})
    current->observe_live_update(A, up::StreamConnected{st, 1});
  current->observe_live_update(A, up::FillActivity{true, {}});
  current->observe_live_update(A, up::TwapSliceActivity{true, {}});
  mon.say(0, se::MonitorActivities{{activity(A, 3)}});
  // The activity still enters the recent list, growing it from 3 to 4, while the number of toasts
  // stays at 3.
  ASSERT_TRUE(host.pump_until([&] { return s->recent.size() == 4; }));
  EXPECT_EQ(shown.size(), 3u);

  std::vector<se::ObservedActivity> many;
  // Ids run from 100 to 300. With the 4 earlier entries that makes 205, so the 5 oldest fall off
  // and 300 is in front.
  for (std::uint64_t i = 0; i < 201; ++i) many.push_back(activity(C, 100 + i));
  mon.say(0, se::MonitorActivities{many});
  ASSERT_TRUE(host.pump_until([&] { return s->recent.front().fill_ids == std::vector<std::uint64_t>{300}; }));
  EXPECT_EQ(s->recent.size(), 200u);
}

// ---- end to end -------------------------------------------------------------------------

struct WatchExchange {
  testkit::WsServer ws;
  WatchExchange() {
    hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", ws.url()});
    // Starts from the timing in force and shortens one interval, leaving the others as they are.
    auto t = quillmarch::feed_runtime::feed_timing();
    t.receiver_check = 10ms;
    quillmarch::feed_runtime::set_feed_timing(t);
    // Groups never go quiet within a test: what is announced comes from a connection's end.
    lw::set_monitor_timing({20ms, 100ms, 1500ms, 600'000, 600'000});
  }
  ~WatchExchange() {
    // Endpoints and timings are shared by the whole process, so they must not keep pointing at
    // this server once it is gone.
    hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", "ws://127.0.0.1:1/ws"});
    quillmarch::feed_runtime::reset_feed_timing();
    lw::reset_monitor_timing();
  }
  // The connection whose subscriptions include `needle` (the monitor's "userFills", or a
  // wallet's auxiliary "orderUpdates").
  std::optional<std::size_t> connection_with(const std::string& a, const std::string& b = "") {
    // Joins the texts received on a connection, so the two needles may come from different
    // messages. Ended connections are skipped, which lets a search after a reconnect find the new
    // one.
    for (std::size_t i = 0; i < ws.connection_count(); ++i) {
      std::string all;
      for (auto& t : ws.texts(i)) all += t;
      if (all.find(a) != std::string::npos && (b.empty() || all.find(b) != std::string::npos) && !ws.ended(i)) return i;
    }
    return std::nullopt;
  }
};

// The snapshot flag separates a baseline from live news; fills is a comma-separated list of JSON
// objects and may be empty.
std::string fills_message(const std::string& user, bool snapshot, const std::string& fills) {
  return R"({"channel":"userFills","data":{"isSnapshot":)" + std::string(snapshot ? "true" : "false") + R"(,"user":")" +
         user + R"(","fills":[)" + fills + "]}}";
}
// The fixed values give the sums expected later: 0.5 at 65000 is 32500 notional, and a closed
// result of 0 less the fee of 1.5 is -1.50.
std::string watch_fill_json(std::uint64_t tid, std::uint64_t oid, const std::string& start = "0") {
  return R"({"closedPnl":"0","coin":"BTC","crossed":true,"dir":"Open Long","hash":"0x00","oid":)" +
         std::to_string(oid) + R"(,"px":"65000","side":"B","startPosition":")" + start +
         R"(","sz":"0.5","time":1800000000000,"fee":"1.5","feeToken":"USDC","tid":)" + std::to_string(tid) + "}";
}

TEST(LocalWatchEndToEnd, BaselinesLiveFillToastRefusalsAndReconnect) {
  Env env;
  WatchExchange ex;
  TestHost host;
  auto current = std::make_shared<cw::CurrentWalletActivityService>();
  // No starter is passed, so the default one runs the real monitor against the loopback server.
  auto s = lw::LocalWatchService::create(host.host(), current);
  std::vector<cw::Announcement> shown;
  s->announcer = [&](const cw::Announcement& a) { shown.push_back(a); };
  s->attach_panel();
  ASSERT_TRUE(s->replace_preferences(watching({A, B})));

  std::optional<std::size_t> mon;
  // Looks for B as well, so the match waits until the second wallet's subscription has arrived.
  ASSERT_TRUE(host.pump_until([&] { return (mon = ex.connection_with("userFills", B)).has_value(); }));
  ASSERT_TRUE(ex.ws.wait_for_messages(*mon, 2));
  ASSERT_TRUE(host.pump_until([&] { return s->status_text == "成交数据已连接，正在分别建立快照基线"; }));
  EXPECT_EQ(s->connected_wallets, 2u);

  // A live message before the wallet's snapshot is dropped; the snapshot baselines silently.
  ex.ws.send_text(*mon, fills_message(A, false, watch_fill_json(1, 10)));
  // The snapshot's own fill is not announced; it only marks the point from which A's fills are
  // new.
  ex.ws.send_text(*mon, fills_message(A, true, watch_fill_json(2, 11)));
  ASSERT_TRUE(host.pump_until([&] { return s->status_text == "0xaaaa…aaaa 已建立快照基线"; }));
  EXPECT_EQ(s->status, LocalWatchStatus::Live);
  EXPECT_EQ(s->baselined_wallets, 1u);
  // An empty snapshot is a complete baseline too, so a wallet without fills does not hold up the
  // count.
  ex.ws.send_text(*mon, fills_message(B, true, ""));
  ASSERT_TRUE(host.pump_until([&] { return s->baselined_wallets == 2; }));

  // A repeated baseline fill is not news; a new one is gathered into its order's group.
  ex.ws.send_text(*mon, fills_message(A, false, watch_fill_json(2, 11) + "," + watch_fill_json(3, 12)));

  // An order opened on a wallet's auxiliary connection.
  std::optional<std::size_t> aux;
  // The search for orderUpdates with B's address picks the auxiliary connection of B and not that
  // of A.
  ASSERT_TRUE(host.pump_until([&] { return (aux = ex.connection_with("orderUpdates", B)).has_value(); }));
  ex.ws.send_text(
      *aux, R"({"channel":"userTwapSliceFills","data":{"isSnapshot":true,"user":")" + B + R"(","twapSliceFills":[]}})");
  // Side A is shown as a sell, and 0.1 at 70000 gives the expected notional of 7000.00.
  const std::string order =
      R"({"channel":"orderUpdates","data":[{"order":{"coin":"BTC","side":"A","limitPx":"70000",)"
      R"("sz":"0.1","oid":77,"timestamp":1800000000000},"status":"open","statusTimestamp":1800000000001}]})";
  ex.ws.send_text(*aux, order);
  ex.ws.send_text(*aux, order);  // a repeat of the same event
  ASSERT_TRUE(host.pump_until([&] { return shown.size() == 1; }));
  EXPECT_EQ(shown[0].title, "关注地址新增委托");
  EXPECT_EQ(shown[0].message,
            "0xbbbb…bbbb · BTC · 卖出 · oid 77 · 委托价 70000.000000 · 委托量 0.100000 · 名义金额 7000.00");

  // Groups still gathering when the connection ends are announced, not lost (their fills are
  // remembered, so no later baseline would bring them back); the connection comes back and
  // takes new baselines.
  ex.ws.send_text(*mon, fills_message(B, false, watch_fill_json(4, 13)));
  // Far shorter than the two 600'000 limits set in WatchExchange, so no group can close by itself
  // and the toast count must still be 1.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shown.size(), 1u) << "still gathering";
  ex.ws.close(*mon);
  // Closing flushes two groups, A's order 12 and B's order 13, so the count goes from 1 to 3.
  ASSERT_TRUE(host.pump_until([&] { return shown.size() == 3; }));
  EXPECT_EQ(shown[1].title, "关注地址出现新成交");
  // One fill, not two: the message also carried fill 2, which the baseline already knew, so only
  // fill 3 counts.
  EXPECT_EQ(shown[1].message,
            "鲸鱼 · BTC · 买入 · 1 笔成交 · 名义金额 32500.00 · 费后已实现盈亏 -1.50 · 手续费 1.5000");
  EXPECT_FALSE(shown[1].sound) << "not the current wallet";
  EXPECT_EQ(s->recent.front().oid, 13u);
  std::optional<std::size_t> again;
  ASSERT_TRUE(host.pump_until([&] {
    // The closed connection no longer matches, so a hit with another index is the reconnected
    // monitor.
    again = ex.connection_with("userFills", B);
    return again && *again != *mon;
  }));
  ASSERT_TRUE(host.pump_until([&] { return s->status_text == "成交数据已连接，正在分别建立快照基线"; }));
  // This baseline repeats fill 4, which was announced when the connection closed. A gets no
  // snapshot, so one address stays open until the deadline.
  ex.ws.send_text(*again, fills_message(B, true, watch_fill_json(4, 13)));
  // Only one wallet baselines: the deadline ends the connection with the waiting count.
  ASSERT_TRUE(host.pump_until([&] { return s->status_text == "快照基线超时，仍有 1 个地址未完成，已释放连接并重试"; }));
  // The timeout text does not contain 失败, so the status is Connecting and not Failed.
  EXPECT_EQ(s->status, LocalWatchStatus::Connecting);
  // Order 13 is in the recent list once, so the repeated fill was not taken as new after the
  // reconnect.
  EXPECT_EQ(std::ranges::count_if(s->recent, [](const se::ObservedActivity& a) { return a.oid == 13; }), 1);

  // Quit: the monitor and bundles end and the service hears Stopped.
  s->detach_panel();
  ASSERT_TRUE(host.pump_until([&] { return !s->running; }));
  EXPECT_EQ(s->status_text, "提醒面板未打开，订阅已暂停");
  // The auxiliary connections must end along with the monitor's own, so the loop waits for all the
  // server has seen.
  for (std::size_t i = 0; i < ex.ws.connection_count(); ++i) EXPECT_TRUE(ex.ws.wait_for_end(i, 5s)) << i;
}

TEST(LocalWatchEndToEnd, UnreachableExchangeReportsTheFailureUntilStopped) {
  Env env;
  WatchExchange ex;
  std::string closed;
  {
    // The server lives only in this block. Its address is kept, and nothing listens there once the
    // block ends.
    testkit::WsServer gone;
    closed = gone.url();
  }
  // Set after WatchExchange, whose constructor points the endpoints at its own running server.
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", closed});
  TestHost host;
  auto s = lw::LocalWatchService::create(host.host(), std::make_shared<cw::CurrentWalletActivityService>());
  s->attach_panel();
  ASSERT_TRUE(s->replace_preferences(watching({A})));
  // Only the start and the end of the text are compared, because the error in between comes from
  // the system.
  ASSERT_TRUE(host.pump_until([&] { return s->status_text.rfind("成交数据连接失败: ", 0) == 0; }));
  EXPECT_EQ(s->status, LocalWatchStatus::Failed);
  EXPECT_TRUE(s->status_text.ends_with("，稍后重试"));
  // A failed connection does not end the monitor, which goes on retrying. The detach therefore
  // takes the stop path, and running clears only after that.
  s->detach_panel();
  ASSERT_TRUE(host.pump_until([&] { return !s->running; }));
  EXPECT_EQ(s->status, LocalWatchStatus::Waiting);
}

}  // namespace
