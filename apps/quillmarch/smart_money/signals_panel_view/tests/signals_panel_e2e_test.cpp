// The signals panel in a real workspace: the lists loaded from the address book and the
// loopback exchange, a market picked and two wallets ticked through the widgets, the monitor
// running for real against the loopback WebSocket until a fill shows in the activity list and
// the MCP snapshot, and the choice back after a restart; the buttons left inert while the
// service switches connections; and a long wallet list painted only where it is in view.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/smart_money/signals_panel_view.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/http_server.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>
#include <ui_floating/widgets.hpp>

#include "../../view_parts/tests/panel_e2e.hpp"
#include "../src/widgets.hpp"

namespace {

namespace sg = quillmarch::smart_money::signals_panel;
namespace lw = quillmarch::smart_money::local_watch;
namespace ap = quillmarch::smart_money::address_prefs;
namespace cw = quillmarch::smart_money::current_wallet_activity_service;
namespace ws = quillmarch::workspace;
namespace md = quillmarch::market_data;
using quillmarch::panels::PanelKind;
using smart_money_e2e::wait_until;
using namespace std::chrono_literals;

// Well-formed addresses of forty hex digits each. The tests look for them literally, both in the
// subscriptions the server receives and in the painted wallet rows, so their spelling matters.
const std::string A = "0x" + std::string(40, 'a');
const std::string B = "0x" + std::string(40, 'b');

// The live book and market loads; no coin logos (they would leave the machine).
struct NoLogoSources final : sg::SignalsSources {
  // The two loading calls are forwarded here, so the book file and the market request take the
  // same path as in the program; only the logo request is cut off.
  std::shared_ptr<sg::SignalsSources> live = sg::live_sources();
  channel::Receiver<sg::BookResult> load_book() override { return live->load_book(); }
  channel::Receiver<md::RowsResult> fetch_markets() override { return live->fetch_markets(); }
  std::optional<channel::WatchReceiver<std::uint64_t>> request_logos(const std::vector<std::string>&) override {
    return std::nullopt;
  }
};

// The book from its file and an empty market list, answered at once (no exchange).
struct BookOnlySources final : sg::SignalsSources {
  std::shared_ptr<sg::SignalsSources> live = sg::live_sources();
  channel::Receiver<sg::BookResult> load_book() override { return live->load_book(); }
  channel::Receiver<md::RowsResult> fetch_markets() override {
    // The result is sent before the receiver is handed out, so it already waits in the channel
    // when the model first looks.
    auto [tx, rx] = channel::oneshot<md::RowsResult>();
    (void)std::move(tx).send(md::RowsResult{});
    // A structured binding is not moved implicitly on return, so the move has to be spelled out
    // for the receiver.
    return std::move(rx);
  }
  std::optional<channel::WatchReceiver<std::uint64_t>> request_logos(const std::vector<std::string>&) override {
    return std::nullopt;
  }
};

// The book from its file and a market list of the given names, answered at once.
struct NamedMarketsSources final : sg::SignalsSources {
  std::shared_ptr<sg::SignalsSources> live = sg::live_sources();
  std::vector<std::string> names;
  channel::Receiver<sg::BookResult> load_book() override { return live->load_book(); }
  channel::Receiver<md::RowsResult> fetch_markets() override {
    // Starts as a successful result holding an empty vector, so an empty list of names still
    // answers with a list rather than an error.
    md::RowsResult rows{std::vector<md::MarketRow>{}};
    for (std::size_t i = 0; i < names.size(); ++i) {
      md::MarketRow r;
      r.name = names[i];
      // Volumes fall with the index: twenty names get 20e6, 19e6 and so on down to 1e6. They all
      // differ, so ordering by volume, busiest first, gives back the order of the names.
      r.day_volume = 1e6 * static_cast<double>(names.size() - i);
      rows->push_back(r);
    }
    auto [tx, rx] = channel::oneshot<md::RowsResult>();
    (void)std::move(tx).send(std::move(rows));
    return std::move(rx);
  }
  std::optional<channel::WatchReceiver<std::uint64_t>> request_logos(const std::vector<std::string>&) override {
    return std::nullopt;
  }
};

// The recorded venue with BTC the busiest market (in the recording it is not in the top 20).
std::string venue_with_busy_btc() {
  // A copy of the parsed recording, so the edit below touches this document alone.
  auto doc = *json_io_testing::fixture_response("meta_and_asset_ctxs.json");
  // The reply is an array of two: the markets at 0 and their figures at 1. The two lists are
  // matched by position, so the index at which BTC is found in one is the index to edit in the
  // other.
  auto& universe = doc.as_array().at(0).as_object().at("universe").as_array();
  auto& ctxs = doc.as_array().at(1).as_array();
  for (std::size_t i = 0; i < universe.size(); ++i)
    if (universe[i].as_object().at("name") == "BTC") ctxs[i].as_object()["dayNtlVlm"] = "12500000000.0";
  return boost::json::serialize(doc);
}

// The exchange's information endpoint (the market lists) and its WebSocket.
struct Exchange {
  testkit::HttpServer http;
  testkit::WsServer socket;
  std::string main_venue = venue_with_busy_btc();
  std::string spot = boost::json::serialize(*json_io_testing::fixture_response("spot_meta_and_asset_ctxs.json"));
  // Redirects process-wide settings to the two loopback servers, so it has to run before a panel
  // asks for markets or a monitor connects. The destructor undoes each of these settings.
  Exchange() {
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
    hl_common::set_endpoints(hl_common::Network::Mainnet, {http.url() + "/info", socket.url()});
    // Requests are told apart by their whole body, compared byte for byte; a body with other
    // spacing or an additional field matches none of the four and gets no reply from here.
    http.set_handler([this](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      if (r.body == R"({"type":"perpDexs"})") return testkit::HttpReply::json("[null]");
      if (r.body == R"({"type":"metaAndAssetCtxs"})") return testkit::HttpReply::json(main_venue);
      if (r.body == R"({"type":"perpConciseAnnotations"})") return testkit::HttpReply::json("[]");
      if (r.body == R"({"type":"spotMetaAndAssetCtxs"})") return testkit::HttpReply::json(spot);
      return std::nullopt;
    });
    // Markets cached by an earlier test in this process would otherwise be used in place of this
    // server's.
    md::invalidate_universe_cache();
    // Takes the timings in force and changes one field, so the others keep their values.
    auto t = quillmarch::feed_runtime::feed_timing();
    t.receiver_check = 10ms;
    quillmarch::feed_runtime::set_feed_timing(t);
    // A group is announced 200 ms after its last fill.
    lw::set_monitor_timing({20ms, 100ms, 5000ms, 200, 2000});
  }
  ~Exchange() {
    ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
    // The servers are about to go, so the endpoints move to a loopback address: whatever still
    // connects later stays on this machine.
    hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", "ws://127.0.0.1:1/ws"});
    quillmarch::feed_runtime::reset_feed_timing();
    lw::reset_monitor_timing();
    // Keeps the recorded markets from being served to the next test.
    md::invalidate_universe_cache();
  }
  // The first connection still open whose received texts, joined together, contain the needle;
  // nothing when there is none. Skipping ended connections matters after the restart: the first
  // monitor's connection also holds "userFills", and only its end lets the search reach the new
  // one.
  std::optional<std::size_t> connection_with(const std::string& needle) const {
    for (std::size_t i = 0; i < socket.connection_count(); ++i) {
      std::string all;
      for (auto& t : socket.texts(i)) all += t;
      if (all.find(needle) != std::string::npos && !socket.ended(i)) return i;
    }
    return std::nullopt;
  }
};

// One userFills message for a wallet. A snapshot serves as the wallet's baseline, and a message
// with the flag false carries live fills. The body is placed between the brackets as it is, so an
// empty one gives an empty list and several fills need commas between them.
std::string fills(const std::string& user, bool snapshot, const std::string& body) {
  return R"({"channel":"userFills","data":{"isSnapshot":)" + std::string(snapshot ? "true" : "false") + R"(,"user":")" +
         user + R"(","fills":[)" + body + "]}}";
}
// A trade that differs only in its trade and order ids. Its figures give the amounts expected in
// the activity row: 0.5 at 65000 is 32500.00 notional, and a closed profit of 0 less the fee of
// 1.5 is -1.50.
std::string fill(std::uint64_t tid, std::uint64_t oid) {
  return R"({"closedPnl":"0","coin":"BTC","crossed":true,"dir":"Open Long","hash":"0x00","oid":)" +
         std::to_string(oid) +
         R"(,"px":"65000","side":"B","startPosition":"0","sz":"0.5","time":1800000000000,"fee":"1.5",)"
         R"("feeToken":"USDC","tid":)" +
         std::to_string(tid) + "}";
}

// The texts an element shows: a painted row's in paint order, or those of the selectable texts
// inside the widget of that name.
QString shown_text(ws::Panel* root, const QString& name) {
  // Painted rows have no widget of their own, so they are asked for first; the widget search below
  // would find nothing for them.
  if (auto row = sg::painted_row(root, name)) return row->texts.join(QStringLiteral(" | "));
  QStringList parts;
  for (auto* t : root->findChildren<ui_floating::SelectableTextWidget*>())
    if (t->isVisibleTo(root) && t->parentWidget() && t->parentWidget()->objectName() == name) parts << t->text();
  return parts.join(QStringLiteral(" | "));
}

// Gives each test a workspace on a shown canvas and an address book of two wallets in a temporary
// home. A test makes its service and sources, hands them to open() and then drives the panel
// through its widgets or its model.
class SignalsPanelWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    quillmarch::layout::detail::reset_for_tests();
    quillmarch::config::detail::reset_store_for_tests();
    // The book has to be on disk before a panel opens, since the sources load it from its file.
    // The first wallet has a label and the second has none.
    auto saved =
        ap::save_to(ap::AddressPaths::current(), {ap::SmartAddress::make(A, "鲸鱼"), ap::SmartAddress::make(B, "")}, A);
    // A fatal failure here keeps the test body from running, so no test goes on without its book.
    ASSERT_TRUE(saved) << saved.error();
    links_ = std::make_shared<quillmarch::link_hub::LinkHub>();
    w_ = ws::TradingWorkspace::create(7, "sm", true, bus_, links_);
    w_->process_canvas_events();
    // Larger than the 620 by 900 panel that open() adds, so the panel fits, and shown so that it
    // is laid out and can take clicks.
    w_->canvas_widget()->resize(1400, 1100);
    w_->canvas_widget()->show();
  }
  void TearDown() override {
    // The workspace goes first, while the link hub, the bus and the temporary home still exist.
    w_.reset();
    // The registered constructor holds shared pointers to the test's service and sources;
    // replacing it lets go of them and keeps a later test from building a panel on them.
    ws::set_panel_constructor(PanelKind::SmartSignals, nullptr);
    quillmarch::layout::detail::reset_for_tests();
  }
  // Registers a constructor for these two objects and adds one panel through it. Each call
  // replaces the previous constructor, which is how the restart below gets a panel on a new
  // service. The id is needed only by a test that closes the panel again.
  ws::Panel* open(std::shared_ptr<lw::LocalWatchService> service, std::shared_ptr<sg::SignalsSources> sources,
                  ws::PanelId* id = nullptr) {
    ws::set_panel_constructor(PanelKind::SmartSignals,
                              [service, sources] { return sg::make_signals_panel(service, sources); });
    const auto pid = w_->add_panel(PanelKind::SmartSignals, 1, std::nullopt, 0, 0, 620, 900);
    w_->process_canvas_events();
    if (id) *id = pid;
    auto* p = w_->panel(pid);
    return p;
  }
  template <class T = QWidget>
  T* find(ws::Panel* p, const QString& name) {
    // Null when no child of that type has the name. The market buttons appear only after the lists
    // have loaded and been painted, so the tests wait for them first.
    return p->findChild<T*>(name);
  }

  // Declared first and so destroyed last: the variable is put back, and then the directory
  // removed, after the other members are gone. Both are set up before SetUp() writes the book.
  testkit::TempDir home_{"qm-signals-view"};
  testkit::ScopedEnv local_{"LOCALAPPDATA", home_.path().c_str()};
  quillmarch::focus_bus::FocusBus bus_;
  std::shared_ptr<quillmarch::link_hub::LinkHub> links_;
  std::shared_ptr<ws::TradingWorkspace> w_;
};

TEST_F(SignalsPanelWorkspace, PickTickEnableAndSeeALiveFill) {
  // Made before the service and so destroyed after it: the endpoints are in place when the monitor
  // connects, and the servers outlive it.
  Exchange ex;
  auto service = lw::LocalWatchService::create(lw::qt_host(), std::make_shared<cw::CurrentWalletActivityService>());
  std::vector<cw::Announcement> shown;
  // Collects the announcements in place of showing them, so they can be counted below.
  service->announcer = [&](const cw::Announcement& a) { shown.push_back(a); };
  ws::PanelId id = 0;
  auto* panel = open(service, std::make_shared<NoLogoSources>(), &id);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(service->attached_panels, 1u);
  auto model = sg::signals_model(panel);
  ASSERT_TRUE(model);

  // The lists arrive: the book's two wallets and the top markets.
  ASSERT_TRUE(wait_until([&] { return model->state().sources.has_value(); }, 20000)) << *model->state().load_error;
  EXPECT_EQ(model->state().sources->candidates.size(), 2u);
  EXPECT_EQ(model->state().sources->markets.size(), 20u);
  ASSERT_TRUE(wait_until([&] { return find<QAbstractButton>(panel, "local-watch-market0") != nullptr; }));

  // Step 1: search and pick BTC; the link group hears of it.
  auto* input = panel->findChild<QLineEdit*>("local-watch-market-input");
  ASSERT_NE(input, nullptr);
  QTest::keyClicks(input, "BTC");
  // The model keeps the query in lower case, so the typed BTC is read back as btc.
  ASSERT_TRUE(wait_until([&] { return model->market_query() == "btc"; }));
  QApplication::processEvents();
  // The name stands for a position, not a market: buttons are refilled at each paint, so after the
  // search the first one holds the first match. It is looked up only after the events have run.
  auto* btc = find<QAbstractButton>(panel, "local-watch-market0");
  ASSERT_TRUE(btc && btc->isVisibleTo(panel));
  EXPECT_EQ(btc->text(), QStringLiteral("BTC"));
  EXPECT_EQ(model->state().sources->markets.front().volume_24h, 12.5e9);
  QTest::mouseClick(btc, Qt::LeftButton);
  EXPECT_EQ(service->prefs.active_market_id, "BTC");
  auto linked = links_->group_selection(w_->canvas_id(), 1);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->coin, "BTC");

  // Step 2: tick both wallets; step 3: enable.
  ASSERT_TRUE(wait_until([&] { return sg::painted_row(panel, "local-watch-candidate1").has_value(); }));
  for (const char* id : {"local-watch-candidate0", "local-watch-candidate1"}) {
    // The click on the first wallet changes the rows, so the events run and the row is looked up
    // anew on each pass.
    QApplication::processEvents();
    const auto row = sg::painted_row(panel, id);
    ASSERT_TRUE(row && row->host->isVisibleTo(panel));
    // All the rows share one host widget, and a row's box is in that widget's coordinates. Four
    // pixels inside the corner is enough to hit the row.
    QTest::mouseClick(row->host, Qt::LeftButton, {}, row->box.topLeft() + QPoint(4, 4));
  }
  // Wallets are kept under their market: two ticks for BTC make one market entry with two
  // addresses.
  ASSERT_EQ(service->prefs.markets.size(), 1u);
  EXPECT_EQ(service->prefs.markets[0].addresses.size(), 2u);
  QApplication::processEvents();
  auto* toggle = find<QPushButton>(panel, "local-watch-toggle");
  EXPECT_EQ(toggle->text(), QStringLiteral("第 3 步：启用提醒"));
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(service->prefs.enabled);

  // The monitor subscribes for real; both baselines make it live.
  std::optional<std::size_t> conn;
  ASSERT_TRUE(wait_until([&] { return (conn = ex.connection_with("userFills")).has_value(); }));
  // Waits for as many messages as there are ticked wallets, so that neither baseline is sent
  // before its subscription.
  ASSERT_TRUE(ex.socket.wait_for_messages(*conn, 2));
  // The baselines differ on purpose: one holds an old fill and the other is empty. Both must count
  // as received, and the old fill must not be announced.
  ex.socket.send_text(*conn, fills(A, true, fill(1, 10)));
  ex.socket.send_text(*conn, fills(B, true, ""));
  ASSERT_TRUE(wait_until([&] { return service->baselined_wallets == 2; }));
  EXPECT_EQ(sg::status_line(*service).label, "实时 2/2");

  // A new fill becomes the first activity row and one toast.
  ex.socket.send_text(*conn, fills(A, false, fill(2, 11)));
  // The wait also covers the 200 ms after which a group of fills is announced.
  ASSERT_TRUE(wait_until([&] {
    auto row = sg::painted_row(panel, "local-watch-activity0");
    return row && row->host->isVisibleTo(panel);
  }));
  const QString row = shown_text(panel, "local-watch-activity0");
  EXPECT_TRUE(row.contains(QStringLiteral("新成交"))) << row.toStdString();
  EXPECT_TRUE(row.contains(QStringLiteral("oid 11"))) << row.toStdString();
  EXPECT_TRUE(row.contains(QStringLiteral("鲸鱼 · BTC"))) << row.toStdString();
  EXPECT_TRUE(row.contains(QStringLiteral("1 笔成交 · 名义金额 $32500.00 · 费后已实现盈亏 -$1.50")))
      << row.toStdString();
  // Exactly one: the live fill with order id 11. The baseline's fill with id 10 gave none.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "关注地址出现新成交");

  // The MCP snapshot reads the panel's record.
  const auto snap = w_->mcp_snapshot();
  ASSERT_EQ(snap.panels.size(), 1u);
  ASSERT_TRUE(snap.panels[0].runtime);
  EXPECT_EQ(snap.panels[0].kind, ws::mcp_ui::QuillmarchPanelKind::SmartMoneySignals);
  EXPECT_EQ(snap.panels[0].runtime->coin, "BTC");
  EXPECT_EQ(snap.panels[0].runtime->item_count, 1u);
  EXPECT_EQ(snap.panels[0].runtime->phase, ws::mcp_ui::QuillmarchUiRuntimePhase::Ready);

  // Closing the last panel stops the monitor and its connections.
  model.reset();
  // This pointer turns null when the widget is destroyed, which is how the wait below sees the
  // deferred deletion.
  QPointer<ws::Panel> gone(panel);
  w_->canvas().remove(id);
  w_->process_canvas_events();
  w_->canvas_widget()->sync();  // the frame lets go of the panel, which is deleted later
  ASSERT_TRUE(wait_until([&] { return gone.isNull(); }));
  // The panel's destruction detaches it from the service; with no panel attached the monitor has
  // to stop, although the alerts are still switched on in the choice.
  ASSERT_TRUE(wait_until([&] { return service->attached_panels == 0 && !service->running; }));
  EXPECT_TRUE(ex.socket.wait_for_end(*conn, 5s));

  // The program started again: a new service reads the choice back from its file, and
  // opening the panel resumes the alerts on both wallets of BTC.
  auto again = lw::LocalWatchService::create(lw::qt_host(), std::make_shared<cw::CurrentWalletActivityService>());
  // The first service is still alive here, so its choice can be compared with the one read from
  // the file.
  EXPECT_EQ(again->prefs, service->prefs);
  EXPECT_TRUE(again->prefs.enabled);
  ws::PanelId reopened_id = 0;
  auto* reopened = open(again, std::make_shared<NoLogoSources>(), &reopened_id);
  ASSERT_NE(reopened, nullptr);
  auto* stop = find<QPushButton>(reopened, "local-watch-toggle");
  ASSERT_NE(stop, nullptr);
  EXPECT_TRUE(wait_until([&] { return stop->text() == QStringLiteral("停止活动提醒"); })) << stop->text().toStdString();
  std::optional<std::size_t> resumed;
  ASSERT_TRUE(wait_until([&] { return (resumed = ex.connection_with("userFills")).has_value(); }));
  ASSERT_TRUE(ex.socket.wait_for_messages(*resumed, 2));
  std::string sent;
  // The texts are joined so that the check does not depend on which wallet was subscribed first.
  for (const auto& t : ex.socket.texts(*resumed)) sent += t;
  EXPECT_NE(sent.find(A), std::string::npos) << sent;
  EXPECT_NE(sent.find(B), std::string::npos) << sent;

  // The second panel is closed in the same way, so that its monitor has ended before the loopback
  // servers are destroyed.
  QPointer<ws::Panel> reopened_gone(reopened);
  w_->canvas().remove(reopened_id);
  w_->process_canvas_events();
  w_->canvas_widget()->sync();
  ASSERT_TRUE(wait_until([&] { return reopened_gone.isNull(); }));
  ASSERT_TRUE(wait_until([&] { return again->attached_panels == 0 && !again->running; }));
  EXPECT_TRUE(ex.socket.wait_for_end(*resumed, 5s));
}

// The market buttons are placed again only when one of them changes; after a filter they sit
// where placing them all afresh puts them.
TEST_F(SignalsPanelWorkspace, MarketButtonsAfterAFilterSitWhereAFreshPlacingPutsThem) {
  auto service = lw::LocalWatchService::create(lw::qt_host(), std::make_shared<cw::CurrentWalletActivityService>());
  auto sources = std::make_shared<NamedMarketsSources>();
  // Every third name from index 0 is long, which makes seven long and thirteen short ones. The
  // mixed widths make a button's place depend on those before it.
  for (int i = 0; i < 20; ++i)
    sources->names.push_back(i % 3 ? "C" + std::to_string(i) : "LONGNAME" + std::to_string(i));
  auto* panel = open(service, sources);
  auto model = sg::signals_model(panel);
  ASSERT_TRUE(wait_until([&] { return !model->state().loading; }, 20000));
  // Buttons are made one per position, so once the last of the twenty exists they all do.
  ASSERT_TRUE(wait_until([&] { return find(panel, "local-watch-market19") != nullptr; }));
  auto placed = [&] {
    std::vector<std::pair<QString, QRect>> out;
    for (int i = 0; i < 20; ++i) {
      auto* chip = find<QAbstractButton>(panel, QStringLiteral("local-watch-market%1").arg(i));
      // Buttons left over after a filter remain as hidden children, so only visible ones are
      // taken. The text is kept with the place, so a comparison also notices two buttons that
      // swapped.
      if (chip && chip->isVisibleTo(panel)) out.emplace_back(chip->text(), chip->geometry());
    }
    return out;
  };
  const auto all = placed();
  ASSERT_EQ(all.size(), 20u);
  panel->findChild<QLineEdit*>("local-watch-market-input")->setText(QStringLiteral("C1"));
  QApplication::processEvents();
  QApplication::processEvents();
  const auto filtered = placed();
  // The short names with C1 in them are C1, C10, C11, C13, C14, C16, C17 and C19, so the filter
  // leaves several buttons but not all of them.
  ASSERT_GE(filtered.size(), 2u);
  ASSERT_LT(filtered.size(), all.size());
  // C1 stood second in the full list, so it has to move to reach the corner.
  EXPECT_EQ(filtered[0].second.topLeft(), QPoint(0, 0));
  // A width changed and back places every button again.
  panel->resize(panel->width() - 40, panel->height());
  QApplication::processEvents();
  panel->resize(panel->width() + 40, panel->height());
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(placed(), filtered);
}

TEST_F(SignalsPanelWorkspace, ButtonsAreInertWhileSwitchingConnections) {
  std::vector<lw::MonitorInputs> monitors;  // never say Stopped
  // The third argument takes the place of starting a monitor: it only stores the inputs. As no end
  // is ever reported, the service stays in the switching state for the rest of the test.
  auto service = lw::LocalWatchService::create(lw::qt_host(), std::make_shared<cw::CurrentWalletActivityService>(),
                                               [&](lw::MonitorInputs in) { monitors.push_back(std::move(in)); });
  service->announcer = [](const cw::Announcement&) {};
  auto* panel = open(service, std::make_shared<BookOnlySources>());
  auto model = sg::signals_model(panel);
  ASSERT_TRUE(wait_until([&] { return !model->state().loading; }, 20000));
  // The market is handed to the model directly, since these sources load an empty market list and
  // there is no button to click.
  model->select_market({"BTC", "BTC", "BTC", "vorn", 1, 5, 0});
  model->toggle_candidate("BTC", A);
  model->toggle_enabled();
  ASSERT_EQ(monitors.size(), 1u);
  model->toggle_candidate("BTC", B);  // a new selection: the old monitor is asked to stop
  ASSERT_EQ(service->status, lw::LocalWatchStatus::Stopping);
  QApplication::processEvents();

  auto* refresh = find<QPushButton>(panel, "local-watch-refresh");
  auto* toggle = find<QPushButton>(panel, "local-watch-toggle");
  // Had this click been obeyed, the alerts would be off and the label back to that of step 3; the
  // checks below rule out both.
  QTest::mouseClick(toggle, Qt::LeftButton);
  QTest::mouseClick(refresh, Qt::LeftButton);
  EXPECT_TRUE(service->prefs.enabled) << "the switch ignored the click";
  EXPECT_EQ(service->status, lw::LocalWatchStatus::Stopping);
  EXPECT_FALSE(refresh->isEnabled());
  EXPECT_EQ(toggle->text(), QStringLiteral("停止活动提醒"));
  EXPECT_TRUE(shown_text(panel, "local-watch-step3").contains(QStringLiteral("正在切换连接")));
  EXPECT_EQ(shown_text(panel, "local-watch-candidate0"),
            QStringLiteral("鲸鱼 | 0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa | 来自聪明钱概览 | 已选择"));
}

TEST_F(SignalsPanelWorkspace, ALongWalletListIsPaintedWhereItIsInViewAndClickedByRow) {
  std::vector<ap::SmartAddress> book;
  for (int i = 0; i < 100; ++i) {
    // The number's decimal digits, filled up with zeros to forty: 42 becomes 38 zeros and then 42.
    // Each address is thus well formed and different from the others.
    const std::string hex = std::to_string(i);
    book.push_back(ap::SmartAddress::make("0x" + std::string(40 - hex.size(), '0') + hex, "钱包" + hex));
  }
  // Replaces the two wallets written by SetUp() before the panel loads the book.
  ASSERT_TRUE(ap::save_to(ap::AddressPaths::current(), book, book[0].address));
  auto service = lw::LocalWatchService::create(lw::qt_host(), std::make_shared<cw::CurrentWalletActivityService>(),
                                               [](lw::MonitorInputs) {});
  service->announcer = [](const cw::Announcement&) {};
  auto* panel = open(service, std::make_shared<BookOnlySources>());
  auto model = sg::signals_model(panel);
  ASSERT_TRUE(wait_until([&] { return !model->state().loading; }, 20000));
  model->select_market({"BTC", "BTC", "BTC", "vorn", 1, 5, 0});
  QApplication::processEvents();

  // Indexes start at 0, so a hundred wallets end at 99. The row is found and its texts are read
  // although it is far outside the view.
  ASSERT_TRUE(sg::painted_row(panel, "local-watch-candidate99"));
  EXPECT_FALSE(sg::painted_row(panel, "local-watch-candidate100"));
  const auto last = *sg::painted_row(panel, "local-watch-candidate99");
  ASSERT_EQ(last.texts.size(), 4u) << last.texts.join(" | ").toStdString();
  EXPECT_EQ(last.texts[2], QStringLiteral("来自聪明钱概览"));
  EXPECT_EQ(last.texts[3], QStringLiteral("点击选择"));
  const std::string address = last.texts[1].toStdString();
  // The address is taken from the row and looked up in the book, so the test does not assume that
  // the list keeps the book's order.
  ASSERT_TRUE(std::any_of(book.begin(), book.end(), [&](const auto& a) { return a.address == address; }));
  // The host is known only as a widget; the cast gives access to the count of painted rows and to
  // the selection.
  auto* rows = dynamic_cast<sg::view::PaintedRows*>(last.host);
  ASSERT_NE(rows, nullptr);
  const auto source = sg::painted_row(panel, "local-watch-source-help99");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->texts, QStringList{QStringLiteral("来自聪明钱概览")});
  // The source text has a box of its own, in the same coordinates as the row's.
  EXPECT_TRUE(last.box.contains(source->box)) << source->box.x() << "," << source->box.width();
  EXPECT_GT(source->box.width(), 20);

  // A paint draws only the rows the list's scroll area shows.
  (void)panel->grab();
  EXPECT_GT(rows->painted_rows(), 0u);
  EXPECT_LT(rows->painted_rows(), 20u);

  // Scrolled to its end, a click on the last row ticks that wallet.
  auto* scroll = panel->findChild<QScrollArea*>("local-watch-candidate-scroll");
  ASSERT_NE(scroll, nullptr);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  QApplication::processEvents();
  // The box read before scrolling still holds, since it is in the coordinates of the whole list
  // and not of the visible part. This makes sure the row is in view before it is clicked.
  ASSERT_TRUE(rows->visibleRegion().intersects(last.box));
  QTest::mouseClick(rows, Qt::LeftButton, {}, last.box.topLeft() + QPoint(4, 4));
  ASSERT_EQ(service->prefs.markets.size(), 1u);
  EXPECT_EQ(service->prefs.markets[0].addresses, std::vector<std::string>{address});
  QApplication::processEvents();
  EXPECT_EQ(sg::painted_row(panel, "local-watch-candidate99")->texts[3], QStringLiteral("已选择"));

  // A drag along the address selects from it and ticks nothing; the copy key copies it.
  (void)panel->grab();
  const auto again = *sg::painted_row(panel, "local-watch-candidate99");
  // Both points have the same height, on the address line, so the drag runs along a single text.
  const QPointF from(again.box.left() + 36, again.box.top() + 29), to(again.box.left() + 300, again.box.top() + 29);
  // The left button is the one that changes, and the last argument gives the buttons still down
  // after the event, hence none for the release. The events are delivered at once, in the order of
  // the calls.
  auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    QMouseEvent e(type, at, rows->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(rows, &e);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  send(QEvent::MouseMove, to, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::NoButton);
  // Taken as a click, the release would have unticked the wallet that was ticked above.
  EXPECT_EQ(service->prefs.markets[0].addresses, std::vector<std::string>{address});
  const auto picked = rows->selection().selected();
  ASSERT_TRUE(picked);
  EXPECT_FALSE(picked->empty());
  // The drag may begin or end inside the address, so a part of it is enough.
  EXPECT_NE(address.find(*picked), std::string::npos) << *picked;
  QTest::keyClick(rows, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *picked);
}

}  // namespace

namespace {

// The step-1 market buttons stay above the step-2 heading at the default panel size, narrower
// and shorter: no step runs into the next; a panel too short for them all scrolls.
TEST_F(SignalsPanelWorkspace, MarketAreaEndsAboveTheWalletStep) {
  auto service = lw::LocalWatchService::create(lw::qt_host(), std::make_shared<cw::CurrentWalletActivityService>());
  auto sources = std::make_shared<NamedMarketsSources>();
  for (int i = 0; i < 20; ++i)
    sources->names.push_back(i % 3 ? "COIN" + std::to_string(i) : "LONGNAME" + std::to_string(i));
  // Registered once for all the sizes below, because open() adds panels of one fixed size.
  ws::set_panel_constructor(PanelKind::SmartSignals,
                            [service, sources] { return sg::make_signals_panel(service, sources); });
  // The panels stay open side by side on the one service, and each lookup below searches only its
  // own panel.
  for (const auto size : {QSize(560, 620), QSize(440, 620), QSize(560, 400), QSize(200, 120)}) {
    // Puts the panel size into the message of a check that fails.
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    const auto pid = w_->add_panel(PanelKind::SmartSignals, 1, std::nullopt, 0, 0, size.width(), size.height());
    w_->process_canvas_events();
    auto* panel = w_->panel(pid);
    ASSERT_NE(panel, nullptr);
    auto model = sg::signals_model(panel);
    ASSERT_TRUE(wait_until([&] { return !model->state().loading; }, 20000));
    ASSERT_TRUE(wait_until([&] { return find(panel, "local-watch-market19") != nullptr; }));
    QApplication::processEvents();
    auto* area = find(panel, "local-watch-market-scroll");
    ASSERT_NE(area, nullptr);
    QWidget* heading = nullptr;
    // The heading is recognised by how its text begins.
    for (auto* t : panel->findChildren<ui_floating::SelectableTextWidget*>())
      if (t->text().startsWith(QStringLiteral("第 2 步"))) heading = t;
    ASSERT_NE(heading, nullptr);
    QWidget* page = area->parentWidget();
    // Both rectangles are mapped to the page, so they can be compared even if the two widgets have
    // different parents.
    const QRect a(area->mapTo(page, QPoint(0, 0)), area->size());
    const QRect h(heading->mapTo(page, QPoint(0, 0)), heading->size());
    // The bottom of a QRect is its last row of pixels, top + height - 1. An area 100 high at the
    // top ends at 99, so a heading from 100 on passes and one at 99 overlaps and fails.
    EXPECT_LE(a.bottom(), h.top() - 1) << a.bottom() << " " << h.top();
    // Nothing of the page is cut off for good: it is as tall as its steps need.
    EXPECT_GE(page->height(), page->minimumSizeHint().height());
  }
}

}  // namespace
