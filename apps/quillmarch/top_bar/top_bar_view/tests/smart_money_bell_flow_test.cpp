// The Smart Money bell's whole road as the program has it: the top bar and the overview panels
// of a real workspace share the process's one current-wallet activity service, the panels'
// live streams are the process's own live sessions against the loopback exchange's WebSocket,
// and only the desktop notification itself is a recording stand-in. Each run is a process of
// its own, so the service is made from the address book on disk as at start-up; a second run
// in the same configuration folder is the program started again.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <cdn_symbol_icons/source.hpp>
#include <channel/channel.hpp>
#include <hl_common/network.hpp>
#include <hl_common/runtime.hpp>
#include <hl_common/types/fill.hpp>
#include <notifier/notifier.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/address_bar_services.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/market_logo.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/current_wallet_activity_service.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/overview_panel.hpp>
#include <quillmarch/smart_money/routing.hpp>
#include <quillmarch/smart_money/snapshot.hpp>
#include <quillmarch/smart_money_workspace_hub.hpp>
#include <quillmarch/sound.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <quillmarch/top_bar_widgets.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/http_server.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>
#include <ui_baseui/toast.hpp>

namespace {

namespace ov = quillmarch::smart_money::overview;
namespace ap = quillmarch::smart_money::address_prefs;
namespace cw = quillmarch::smart_money::current_wallet_activity_service;
namespace data = quillmarch::smart_money::data;
namespace hub = quillmarch::smart_money_address_hub;
namespace ws = quillmarch::workspace;
namespace tbv = quillmarch::top_bar_view;
using hl_common::types::Fill;
using quillmarch::panels::PanelKind;
using quillmarch::smart_money::SnapshotMessage;
using namespace std::chrono_literals;

const std::string kW1 = "0x9400000000000000000000000000000000000001";
const std::string kW2 = "0x9400000000000000000000000000000000000002";
constexpr const char* kRunVar = "QM_BELL_FLOW_RUN";
constexpr const char* kHomeVar = "QM_BELL_FLOW_HOME";

Fill fill(std::uint64_t tid, std::uint64_t oid) {
  Fill f;
  f.coin = "BTC";
  f.px = "65000";
  f.sz = "0.5";
  f.side = "B";
  f.dir = "Open Long";
  f.closedPnl = "0";
  f.startPosition = "0";
  f.fee = "1.5";
  f.feeToken = "USDC";
  f.hash = "0x" + std::to_string(tid);
  f.oid = oid;
  f.time = 1'800'000'000'000 + tid;
  f.tid = tid;
  return f;
}

std::string fills_frame(const std::string& user, bool snapshot, const std::vector<Fill>& fills) {
  std::string body;
  for (const auto& f : fills) {
    if (!body.empty()) body += ",";
    body += hl_common::types::to_json_text(f);
  }
  return R"({"channel":"userFills","data":{)" + std::string(snapshot ? R"("isSnapshot":true,)" : "") + R"("user":")" +
         user + R"(","fills":[)" + body + "]}}";
}

// What the one new fill of these tests shows: the wallet's label and the fill's figures.
std::string fill_detail(const std::string& label) {
  return label + " · BTC · 买入 · 1 笔成交 · 名义金额 32500.00 · 费后已实现盈亏 -1.50 · 手续费 1.5000";
}

// The exchange's information endpoint (the sessions' order baselines), its WebSocket, and the
// coin icons the overview asks for (none there).
struct BellExchange {
  testkit::HttpServer http;
  testkit::WsServer socket;
  BellExchange() {
    http.set_handler([](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      if (r.target.starts_with("/coins/")) return testkit::HttpReply::text("missing", 404);
      return testkit::HttpReply::json("[]");
    });
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
    hl_common::set_endpoints(hl_common::Network::Mainnet, {http.url() + "/info", socket.url()});
    cdn_symbol_icons::source::SourceOptions icons;
    icons.base_url = http.url();
    quillmarch::market_logo::detail::reset_for_tests(icons);
  }
  ~BellExchange() {
    ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
    hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", "ws://127.0.0.1:1/ws"});
  }
  // The open connection whose subscriptions name `user` (lower-cased, as the sessions send it).
  std::optional<std::size_t> session_of(const std::string& user) const {
    for (std::size_t i = 0; i < socket.connection_count(); ++i) {
      std::string all;
      for (auto& t : socket.texts(i)) all += t;
      if (all.find(R"("type":"userFills","user":")" + user) != std::string::npos && !socket.ended(i)) return i;
    }
    return std::nullopt;
  }
};

template <class Pred>
bool wait_until(Pred pred, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

// The address book's changes reach the activity service, as the program's relay hands them.
struct CurrentWalletFollowsTheBook final : hub::WatchServices {
  void select_from_address_book(const hub::AddressBook& book) override {
    cw::CurrentWalletActivityService::install()->select_from_address_book(book);
  }
};

// One run of the program's part that the bell needs, in this process.
class BellRun {
 public:
  explicit BellRun(const std::string& home) : local_("LOCALAPPDATA", home.c_str()) {
    qt_testing::app();
    quillmarch::layout::detail::reset_for_tests();
    quillmarch::config::detail::reset_store_for_tests();
    quillmarch::set_locale("zh-CN");
    quillmarch::sound::set_system_notifier(notices_);
    // The snapshot engine's answer, at once: the wallet's fills so far.
    ov::OverviewSources sources = ov::live_overview_sources();
    sources.fetch = [this](const std::string& address, const std::string& note, const data::SnapshotPolicy&, bool) {
      auto [tx, rx] = ::channel::unbounded<SnapshotMessage>();
      auto snap = data::snapshot_from_cached_fills(address, note, history[address], false);
      snap.perp_dexes = {""};
      tx.send({address, std::move(snap)});
      loads_.push_back(tx);
      return std::move(rx);
    };
    ov::install(std::move(sources));
    // The top bar first, as at start-up: it makes the service from the book on disk.
    tbv::BarDeps deps;
    deps.services = std::make_shared<quillmarch::address_bar::KnowsNothingServices>();
    deps.rate_used = [] { return 0u; };
    deps.rate_official = []() -> std::optional<bool> { return true; };
    bar_ = std::make_unique<tbv::AddressBar>(deps);
    bar_->resize(1600, 38);
    bar_->show();
    bell = bar_->findChild<tbv::SmartMoneyBell*>("smart-money-notifications");
    service = cw::CurrentWalletActivityService::install();
    auto address_hub = std::make_shared<hub::WorkspaceAddressHub>(
        hub::SmartMoneyAddressHub(*ap::load_checked_from(ap::AddressPaths::current())),
        std::make_shared<CurrentWalletFollowsTheBook>());
    workspace_ =
        ws::TradingWorkspace::create(7, "sm", true, bus_, std::make_shared<quillmarch::link_hub::LinkHub>(), {},
                                     {quillmarch::smart_money::routing::attacher(address_hub, address_hub)});
    workspace_->process_canvas_events();
  }
  ~BellRun() {
    workspace_.reset();
    bar_.reset();
    ws::set_panel_constructor(PanelKind::SmartMoney, nullptr);
    quillmarch::layout::detail::reset_for_tests();
    // The sessions' tasks end with the runtime, before the loopback exchange goes.
    hl_common::runtime::shutdown(5s);
    quillmarch::sound::set_system_notifier(nullptr);
  }

  // An overview panel of link group `group`, once it shows its wallet's snapshot.
  ov::SmartMoneyOverviewView* open_overview(std::uint8_t group) {
    const auto id = workspace_->add_panel(PanelKind::SmartMoney, group, std::nullopt, 0, 0, 600, 1000);
    workspace_->process_canvas_events();
    auto* p = dynamic_cast<ov::SmartMoneyOverviewView*>(workspace_->panel(id));
    if (p) p->resize(600, 1000);
    return p;
  }
  static bool shows(ov::SmartMoneyOverviewView* p, const std::string& wallet) {
    const auto s = p->model().snapshot();
    return s && s->address == wallet;
  }
  // The session of `wallet` on the loopback WebSocket, once it has subscribed.
  std::optional<std::size_t> session(const std::string& wallet) {
    std::optional<std::size_t> conn;
    if (!wait_until([&] { return (conn = exchange.session_of(wallet)).has_value(); })) return std::nullopt;
    return conn;
  }
  std::vector<notifier::Notice> shown() const { return notices_->shown; }
  bool bell_lit() const { return bell && bell->findChild<QLabel*>("bell-ring") != nullptr; }
  std::size_t toasts_with_id(const std::string& id) const {
    std::size_t n = 0;
    for (const auto& t : ui_baseui::ToastManager::global().state().toasts) n += t.id == id ? 1 : 0;
    return n;
  }

  std::map<std::string, std::vector<Fill>> history;
  BellExchange exchange;
  tbv::SmartMoneyBell* bell = nullptr;
  std::shared_ptr<cw::CurrentWalletActivityService> service;

 private:
  testkit::ScopedEnv local_;
  std::shared_ptr<notifier::FakeNotifier> notices_ = std::make_shared<notifier::FakeNotifier>();
  std::vector<::channel::Sender<SnapshotMessage>> loads_;
  quillmarch::focus_bus::FocusBus bus_;
  std::unique_ptr<tbv::AddressBar> bar_;
  std::shared_ptr<ws::TradingWorkspace> workspace_;
};

// The first run: two overviews on the selected wallet share its stream; its new fill lights
// the bell with one notification, a repeat of it gives none, and a wallet that an overview
// shows without selecting it in the book gives none. Then the user selects the other wallet.
void first_run(const std::string& home) {
  BellRun run(home);
  ASSERT_TRUE(run.bell);
  ASSERT_TRUE(run.service->tracker);
  EXPECT_EQ(run.service->tracker->wallet, kW1);
  EXPECT_FALSE(run.bell_lit());

  run.history[kW1] = {fill(1, 10), fill(2, 10)};
  run.history[kW2] = {fill(7, 70)};
  auto* a = run.open_overview(1);
  auto* b = run.open_overview(2);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(wait_until([&] { return BellRun::shows(a, kW1) && BellRun::shows(b, kW1); }));
  // The overview's snapshot is the service's baseline.
  EXPECT_TRUE(run.service->tracker->seen_fill_ids.contains(1));
  EXPECT_TRUE(run.service->tracker->seen_fill_ids.contains(2));

  // One session for the wallet: its snapshot is silent.
  auto conn = run.session(kW1);
  ASSERT_TRUE(conn);
  run.exchange.socket.send_text(*conn, fills_frame(kW1, true, {fill(1, 10), fill(2, 10)}));
  ASSERT_TRUE(wait_until([&] { return run.service->tracker->fills.seen_snapshot; }));
  EXPECT_TRUE(run.shown().empty());
  EXPECT_FALSE(run.bell_lit());

  // A new fill: both panels hand it over, the bell lights and one notification shows.
  run.exchange.socket.send_text(*conn, fills_frame(kW1, false, {fill(3, 30)}));
  ASSERT_TRUE(wait_until([&] { return !run.shown().empty(); }));
  ASSERT_TRUE(wait_until(
      [&] { return a->model().snapshot()->fill_ids.contains(3) && b->model().snapshot()->fill_ids.contains(3); }));
  EXPECT_EQ(run.shown(), (std::vector<notifier::Notice>{{"当前钱包出现新成交", fill_detail("鲸鱼")}}));
  EXPECT_TRUE(run.bell_lit());
  EXPECT_EQ(run.bell->toolTip().toStdString(), "聪明钱成交消息 · 1 条未读");
  EXPECT_EQ(run.service->unread_count, 1u);
  ASSERT_EQ(run.service->recent.size(), 1u);
  EXPECT_EQ(run.toasts_with_id("current-wallet-" +
                               quillmarch::smart_money::signal_engine::stable_event_key(run.service->recent.front())),
            1u);

  // The same fill again gives nothing; the next new one (behind it on the stream) shows.
  run.exchange.socket.send_text(*conn, fills_frame(kW1, false, {fill(3, 30)}));
  run.exchange.socket.send_text(*conn, fills_frame(kW1, false, {fill(4, 40)}));
  ASSERT_TRUE(wait_until([&] { return run.shown().size() >= 2; }));
  QTest::qWait(100);
  EXPECT_EQ(run.shown().size(), 2u);
  EXPECT_EQ(run.service->unread_count, 2u);
  EXPECT_EQ(run.service->recent.size(), 2u);

  // The second panel shows another wallet for a caller that does not select it in the book:
  // that wallet's new fill reaches the panel and nothing else.
  ASSERT_TRUE(b->select_address_for_mcp(kW2, std::nullopt, false));
  ASSERT_TRUE(wait_until([&] { return BellRun::shows(b, kW2); }));
  auto other = run.session(kW2);
  ASSERT_TRUE(other);
  run.exchange.socket.send_text(*other, fills_frame(kW2, true, {fill(7, 70)}));
  run.exchange.socket.send_text(*other, fills_frame(kW2, false, {fill(8, 80)}));
  ASSERT_TRUE(wait_until([&] { return b->model().snapshot()->fill_ids.contains(8); }));
  QTest::qWait(100);
  EXPECT_EQ(run.shown().size(), 2u);
  EXPECT_EQ(run.service->unread_count, 2u);
  EXPECT_EQ(run.service->tracker->wallet, kW1);
  EXPECT_EQ(ap::load_checked_from(ap::AddressPaths::current())->selected, kW1);

  // The user selects the other wallet in the first panel: the book keeps it and the bell's
  // service follows it from a clean slate.
  QTest::mouseClick(a->findChild<QAbstractButton*>("sm-toggle-address-section"), Qt::LeftButton);
  QApplication::processEvents();
  auto* row = a->findChild<QWidget*>("sm-address-select-1");
  ASSERT_TRUE(row);
  QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
  ASSERT_TRUE(wait_until([&] { return BellRun::shows(a, kW2); }));
  EXPECT_EQ(ap::load_checked_from(ap::AddressPaths::current())->selected, kW2);
  EXPECT_EQ(run.service->tracker->wallet, kW2);
  EXPECT_EQ(run.service->unread_count, 0u);
  EXPECT_TRUE(run.service->recent.empty());
  EXPECT_FALSE(run.bell_lit());
}

// The program started again: the bell follows the wallet chosen last time from the start, the
// overview opens on it, what it did before is not announced again and its next fill is.
void second_run(const std::string& home) {
  BellRun run(home);
  ASSERT_TRUE(run.service->tracker);
  EXPECT_EQ(run.service->tracker->wallet, kW2);
  EXPECT_EQ(run.service->unread_count, 0u);
  EXPECT_FALSE(run.bell_lit());

  run.history[kW2] = {fill(7, 70), fill(8, 80)};
  auto* a = run.open_overview(1);
  ASSERT_TRUE(a);
  ASSERT_TRUE(wait_until([&] { return BellRun::shows(a, kW2); }));
  auto conn = run.session(kW2);
  ASSERT_TRUE(conn);
  run.exchange.socket.send_text(*conn, fills_frame(kW2, true, {fill(7, 70), fill(8, 80)}));
  run.exchange.socket.send_text(*conn, fills_frame(kW2, false, {fill(8, 80)}));
  run.exchange.socket.send_text(*conn, fills_frame(kW2, false, {fill(9, 90)}));
  ASSERT_TRUE(wait_until([&] { return !run.shown().empty(); }));
  QTest::qWait(100);
  EXPECT_EQ(run.shown(), (std::vector<notifier::Notice>{{"当前钱包出现新成交", fill_detail("海豚")}}));
  EXPECT_TRUE(run.bell_lit());
  EXPECT_EQ(run.service->unread_count, 1u);
}

// Runs this program again for one run of the flow and returns its exit status.
int run_child(const std::string& home, int run) {
  const std::string run_env = std::string(kRunVar) + "=" + std::to_string(run);
  const std::string home_env = std::string(kHomeVar) + "=" + home;
  std::vector<std::string> env_text = {run_env, home_env};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    // The one test must run in the child whatever shard this is.
    if (v.starts_with("GTEST_") || v.starts_with(kRunVar) || v.starts_with(kHomeVar)) continue;
    env_text.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=SmartMoneyBellFlowRun.OneRun";
  char* argv[] = {const_cast<char*>("smart_money_bell_flow"), filter.data(), nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    ::execve("/proc/self/exe", argv, envp.data());
    ::_exit(127);
  }
  if (child < 0) return -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SmartMoneyBellFlowRun, OneRun) {
  const char* run = std::getenv(kRunVar);
  const char* home = std::getenv(kHomeVar);
  if (run == nullptr || home == nullptr) GTEST_SKIP() << "only run by SmartMoneyBellFlow";
  if (std::string(run) == "1")
    first_run(home);
  else
    second_run(home);
}

TEST(SmartMoneyBellFlow, OverviewActivityLightsTheBellOnceAndTheChoiceSurvivesARestart) {
  testkit::TempDir home{"qm-bell-flow"};
  {
    testkit::ScopedEnv local{"LOCALAPPDATA", home.path().c_str()};
    auto saved = ap::save_to(ap::AddressPaths::current(),
                             {data::SmartAddress::make(kW1, "鲸鱼"), data::SmartAddress::make(kW2, "海豚")}, kW1);
    ASSERT_TRUE(saved) << saved.error();
  }
  ASSERT_EQ(run_child(home.path().string(), 1), 0) << "the first run failed (its output is above)";
  ASSERT_EQ(run_child(home.path().string(), 2), 0) << "the run after the restart failed (its output is above)";
}
