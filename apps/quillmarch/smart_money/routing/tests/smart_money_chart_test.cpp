// The Smart Money chart end to end: a real positions model's overlay and round focus, published
// on a workspace's bus, reach the real chart of the group through the routing, over the
// loopback exchange; the frame draws the wallet's round spans and order markers, and a round
// older than the loaded candles pages older history in until the chart can frame it.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/chart_feeds.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_widget.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/smart_money/routing.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>
#include <ui_floating/canvas.hpp>

#include "../../positions/tests/positions_fake_host.hpp"
#include "candle_loopback_feeds.hpp"
#include "placeholder_overview.hpp"

namespace {

using namespace std::chrono_literals;
namespace kp = quillmarch::kline_panel;
namespace cf = quillmarch::chart_feeds;
namespace kw = quillmarch::kline_widget;
namespace ws_ = quillmarch::workspace;
namespace routing = quillmarch::smart_money::routing;
using quillmarch::panels::PanelKind;
namespace smd = quillmarch::smart_money::data;

constexpr std::int64_t kHourMs = 3'600'000;

bool pump_smart_kline_until(const std::function<bool()>& done, int ms = 15'000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A candle server: hourly BTC bars for whatever window a snapshot request names, none before
// `first_bar_ms`; it records the windows asked for.
class CandleServer {
 public:
  explicit CandleServer(std::int64_t first_bar_ms) : first_(first_bar_ms) {
    http_.set_handler([this](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      boost::system::error_code ec;
      const auto body = boost::json::parse(r.body, ec);
      if (ec || !body.is_object() || !body.as_object().contains("req")) return testkit::HttpReply::json("[]");
      const auto& req = body.at("req").as_object();
      const std::int64_t start = req.at("startTime").to_number<std::int64_t>();
      const std::int64_t end = req.at("endTime").to_number<std::int64_t>();
      {
        std::lock_guard lock(mutex_);
        windows_.emplace_back(start, end);
      }
      boost::json::array bars;
      for (std::int64_t t = std::max(start, first_) / kHourMs * kHourMs; t <= end; t += kHourMs) {
        if (t < start || t < first_) continue;
        const double base = 100 + static_cast<double>((t / kHourMs) % 40);
        bars.push_back(boost::json::object{{"t", t},
                                           {"T", t + kHourMs - 1},
                                           {"s", "BTC"},
                                           {"i", "1h"},
                                           {"o", std::to_string(base)},
                                           {"c", std::to_string(base + 1)},
                                           {"h", std::to_string(base + 2)},
                                           {"l", std::to_string(base - 1)},
                                           {"v", "10"},
                                           {"n", 5}});
      }
      return testkit::HttpReply::json(boost::json::serialize(bars));
    });
  }
  std::string url() const { return http_.url(); }
  std::vector<std::pair<std::int64_t, std::int64_t>> windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
  }

 private:
  std::int64_t first_;
  testkit::HttpServer http_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::int64_t, std::int64_t>> windows_;
};

std::int64_t wall_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

smd::SmartOrder smart_kline_order(std::uint64_t oid, std::int64_t time, double px, std::string direction) {
  smd::SmartOrder o;
  o.coin = "BTC";
  o.oid = oid;
  o.time = static_cast<std::uint64_t>(time);
  o.px = px;
  o.sz = 1;
  o.side = direction == "开多" ? "B" : "A";
  o.direction = std::move(direction);
  return o;
}

smd::RoundTrip smart_kline_round(std::int64_t opened, std::int64_t closed, std::vector<std::uint64_t> oids) {
  smd::RoundTrip r;
  r.coin = "BTC";
  r.opened_at_ms = static_cast<std::uint64_t>(opened);
  r.closed_at_ms = static_cast<std::uint64_t>(closed);
  r.entry_px = 110;
  r.exit_px = 120;
  r.pnl = 10;
  r.is_long = true;
  r.order_ids = std::move(oids);
  r.order_count = static_cast<std::uint32_t>(r.order_ids.size());
  r.fill_count = r.order_count;
  return r;
}

// A wallet's overlay of `rounds` BTC rounds, each with its two orders. The caller keeps the
// overlay, as the sending panel keeps the picture it was made of.
quillmarch::smart_money::SmartMoneyChartOverlay wallet_overlay(const std::string& wallet, const std::string& note,
                                                               std::size_t rounds) {
  const std::int64_t start = wall_now_ms() / kHourMs * kHourMs - 200 * kHourMs;
  std::vector<smd::RoundTrip> trips;
  std::vector<smd::SmartOrder> orders;
  for (std::size_t i = 0; i < rounds; ++i) {
    const std::int64_t open = start + static_cast<std::int64_t>(i) * 20 * kHourMs;
    const std::uint64_t oid = 100 + 2 * i;
    trips.push_back(smart_kline_round(open, open + 10 * kHourMs, {oid, oid + 1}));
    orders.push_back(smart_kline_order(oid, open, 110, "开多"));
    orders.push_back(smart_kline_order(oid + 1, open + 10 * kHourMs, 120, "平多"));
  }
  quillmarch::smart_money::SmartMoneyChartOverlay o;
  o.wallet = wallet;
  o.note = note;
  o.rounds = std::move(trips);
  o.orders_by_coin["BTC"] = std::move(orders);
  return o;
}

// What a chart draws of a wallet: none, or its address with its rounds and BTC orders.
struct Drawn {
  std::optional<std::string> address;
  std::size_t rounds = 0, orders = 0;
  bool operator==(const Drawn&) const = default;
  friend void PrintTo(const Drawn& d, std::ostream* os) {
    *os << d.address.value_or("no wallet") << " with " << d.rounds << " rounds, " << d.orders << " orders";
  }
};

class SmartKlineChart : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    quillmarch::set_locale("en");
  }
  void TearDown() override {
    if (view) close_workspace();
    ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
    hl_common::reset_endpoints();
    quillmarch::config::detail::reset_store_for_tests();
  }
  void point_at(const CandleServer& candles) {
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (candles.url() + "/info").c_str(), 1);
    hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:9", ws.url()});
    ws.set_default_script(testkit::WsScript().wait_for_messages(1).keep_open());
  }
  static kw::KlineChartPanel* new_chart() {
    auto post = [](std::function<void()> fn) { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); };
    return new kw::KlineChartPanel(PanelKind::SmartKline,
                                   std::make_unique<chart_feeds_testing::CandleLoopbackFeeds>(post),
                                   std::make_unique<cf::FileChartStores>(), kp::scripts_off());
  }
  // A routed workspace in a shown view; the Smart Money chart kind builds the real chart.
  std::shared_ptr<ws_::TradingWorkspace> routed_workspace(std::string title, bool empty) {
    ws_::set_panel_constructor(PanelKind::SmartKline, [] { return new_chart(); });
    auto w = ws_::TradingWorkspace::create(1, std::move(title), empty, focus, links, {}, {routing::attacher(nullptr)});
    view.reset(ws_::TradingWorkspace::make_view(w));
    view->resize(1800, 1000);
    view->show();
    return w;
  }
  void close_workspace() {
    view.reset();
    ws_::set_panel_constructor(PanelKind::SmartKline, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    quillmarch::layout::detail::reset_for_tests();
  }
  template <class T>
  std::vector<T*> find_in_view() const {
    std::vector<T*> out;
    for (auto* w : view->findChildren<QWidget*>())
      if (auto* p = dynamic_cast<T*>(w)) out.push_back(p);
    return out;
  }

  quillmarch::focus_bus::FocusBus focus;
  std::shared_ptr<quillmarch::link_hub::LinkHub> links = std::make_shared<quillmarch::link_hub::LinkHub>();
  std::unique_ptr<ws_::WorkspaceView> view;

  testkit::WsServer ws;
};

TEST_F(SmartKlineChart, OpensAsItsOwnKindOnHourlyBarsWithOnlyTheVolumePane) {
  CandleServer candles(0);
  point_at(candles);
  auto host = std::make_shared<positions_testing::FakePositionsHost>();
  quillmarch::config::detail::reset_store_for_tests();
  std::unique_ptr<kw::KlineChartPanel> chart(new_chart());
  EXPECT_EQ(chart->kind(), PanelKind::SmartKline);
  const auto s = chart->settings_snapshot();
  EXPECT_EQ(s.interval, "1h");
  for (const auto& pane : s.panes) EXPECT_EQ(pane.expanded, pane.kind == "volume") << pane.kind;
  // The defaults are the baseline: nothing to save until the user changes something.
  EXPECT_EQ(chart->model().saved_settings, s);
}

TEST_F(SmartKlineChart, DrawsAPositionsModelsOverlayAndFramesAnOldRoundAfterPagingHistoryIn) {
  const std::int64_t now = wall_now_ms();
  // A year of hourly candles exists; the first snapshot loads only the newest 1500 of them.
  CandleServer candles(now - 365 * 24 * kHourMs);
  point_at(candles);
  auto host = std::make_shared<positions_testing::FakePositionsHost>();
  quillmarch::config::detail::reset_store_for_tests();
  quillmarch::layout::detail::reset_for_tests();
  host->write_book({positions_testing::SmartAddress::make(positions_testing::kW2, "whale")}, positions_testing::kW2);
  auto positions = positions_testing::pos::PositionsModel::create(host);

  // The chart and the panel that speaks for the positions model, both in group 99.
  auto w = routed_workspace("w", true);
  w->add_panel(PanelKind::SmartKline, 99, std::nullopt, 0, 0, 1100, 640);
  const auto source_id = w->add_panel(PanelKind::SmartPositions, 99, std::nullopt, 0, 640, 800, 300);
  ws_::Panel* source = w->panel(source_id);
  const auto charts = find_in_view<kw::KlineChartPanel>();
  ASSERT_EQ(charts.size(), 1u);
  auto* chart = charts[0];
  auto& m = chart->model();
  ASSERT_TRUE(pump_smart_kline_until([&] { return m.candles->size() >= 1000; }));
  const std::int64_t loaded_from = m.candles->front().open_time_ms;

  // The wallet: a recent round and one 100 days back, older than every loaded candle.
  const std::int64_t old_open = (now - 100 * 24 * kHourMs) / kHourMs * kHourMs;
  const std::int64_t old_close = old_open + 30 * kHourMs;
  const std::int64_t new_open = (now - 5 * 24 * kHourMs) / kHourMs * kHourMs;
  const std::int64_t new_close = new_open + 12 * kHourMs;
  ASSERT_LT(old_open, loaded_from);
  auto snap = positions_testing::snapshot_for(positions_testing::kW2, 0);
  snap.orders_by_coin["BTC"] = {
      smart_kline_order(11, old_open, 110, "开多"), smart_kline_order(12, old_close, 120, "平多"),
      smart_kline_order(21, new_open, 115, "开多"), smart_kline_order(22, new_close, 125, "平多")};
  const auto old_round = smart_kline_round(old_open, old_close, {11, 12});
  snap.rounds = {smart_kline_round(new_open, new_close, {21, 22}), old_round};
  auto& fetch = host->fetch_after(300, 1);
  host->deliver(fetch, snap);

  // The model's overlay, published from the group's positions panel.
  const auto overlays = host->events_of<positions_testing::pos::event::ChartOverlay>();
  ASSERT_FALSE(overlays.empty());
  source->publish(overlays.back().overlay);
  EXPECT_EQ(m.smart_money_address, positions_testing::kW2);
  EXPECT_EQ(m.smart_money_note, "whale");
  {
    const auto frame = m.build_frame(m.indicator_set(), nullptr);
    ASSERT_TRUE(frame);
    // Both rounds are spans; the four orders are markers.
    ASSERT_EQ(frame->input.rounds.size(), 2u);
    EXPECT_EQ(frame->input.markers.size(), 4u);
    EXPECT_FALSE(frame->input.rounds[0].focused || frame->input.rounds[1].focused);
  }

  // A pick of the old round in the positions model: its focus reaches the chart, which asks for
  // older pages until the round's start is loaded, then frames the round.
  host->events.clear();
  positions->click_round_row(old_round);
  const auto picked = host->events_of<positions_testing::pos::event::RoundSelected>();
  ASSERT_EQ(picked.size(), 1u);
  source->publish(picked[0].focus);
  EXPECT_TRUE(m.round_focus.has_value());
  ASSERT_TRUE(pump_smart_kline_until([&] { return m.framed_round_focus.has_value(); }));
  EXPECT_FALSE(m.pending_round_focus);
  EXPECT_LE(m.candles->front().open_time_ms, old_open);
  // Older pages were asked for, each ending where the loaded candles began.
  std::size_t pages = 0;
  for (const auto& [start, end] : candles.windows())
    if (end <= loaded_from) ++pages;
  EXPECT_GE(pages, 1u);

  const auto frame = m.build_frame(m.indicator_set(), nullptr);
  ASSERT_TRUE(frame);
  const auto& bars = *m.candles;
  ASSERT_LT(frame->window.first_index, frame->window.end_index);
  ASSERT_LE(frame->window.end_index, bars.size());
  EXPECT_LE(bars[frame->window.first_index].open_time_ms, old_open);
  EXPECT_GE(bars[frame->window.end_index - 1].open_time_ms, old_close);
  // The old round's span is the focused one; its orders' markers are the focused markers.
  std::size_t focused_spans = 0, focused_markers = 0;
  for (const auto& r : frame->input.rounds)
    if (r.focused) {
      ++focused_spans;
      EXPECT_EQ(r.entry_time, static_cast<std::uint64_t>(old_open));
    }
  for (const auto& mk : frame->input.markers) focused_markers += mk.focused ? 1 : 0;
  EXPECT_EQ(focused_spans, 1u);
  EXPECT_EQ(focused_markers, 2u);

  // The window drawn: the offscreen grab is the chart, not a blank frame.
  chart->sync_now();
  const QImage shot = chart->grab().toImage();
  if (const char* out = std::getenv("QM_SMART_KLINE_SHOT")) shot.save(QString::fromUtf8(out));
  EXPECT_FALSE(shot.isNull());

  // A new wallet replaces the overlay; a wallet picked in the list clears it.
  auto other = overlays.back().overlay;
  other.wallet = positions_testing::kW3;
  other.note = "other";
  other.rounds = std::vector<smd::RoundTrip>();
  other.orders_by_coin.clear();
  other.focus.reset();
  source->publish(other);
  EXPECT_EQ(m.smart_money_address, positions_testing::kW3);
  EXPECT_FALSE(m.round_focus);
  EXPECT_TRUE(m.build_frame(m.indicator_set(), nullptr)->input.rounds.empty());
  source->publish(quillmarch::smart_money::AddressSelected{});
  EXPECT_FALSE(m.smart_money_address);
  close_workspace();
}

TEST_F(SmartKlineChart, TheSeededSmartMoneyTabsChartDrawsWhatItsGroupsPositionsPanelSends) {
  const std::int64_t now = wall_now_ms();
  CandleServer candles(now - 365 * 24 * kHourMs);
  point_at(candles);
  auto host = std::make_shared<positions_testing::FakePositionsHost>();
  quillmarch::config::detail::reset_store_for_tests();
  quillmarch::layout::detail::reset_for_tests();
  for (PanelKind k : {PanelKind::SmartMoney, PanelKind::SmartPositions, PanelKind::SmartHyperdash})
    ws_::set_panel_constructor(k, nullptr);

  // The wallet's last round, as the positions model hands it on.
  host->write_book({positions_testing::SmartAddress::make(positions_testing::kW2, "whale")}, positions_testing::kW2);
  auto positions = positions_testing::pos::PositionsModel::create(host);
  const std::int64_t open = (now - 5 * 24 * kHourMs) / kHourMs * kHourMs;
  auto snap = positions_testing::snapshot_for(positions_testing::kW2, 0);
  snap.orders_by_coin["BTC"] = {smart_kline_order(21, open, 115, "开多"),
                                smart_kline_order(22, open + 12 * kHourMs, 125, "平多")};
  const auto round = smart_kline_round(open, open + 12 * kHourMs, {21, 22});
  snap.rounds = {round};
  host->deliver(host->fetch_after(300, 1), snap);
  positions->click_round_row(round);
  const auto overlays = host->events_of<positions_testing::pos::event::ChartOverlay>();
  const auto picked = host->events_of<positions_testing::pos::event::RoundSelected>();
  ASSERT_FALSE(overlays.empty());
  ASSERT_EQ(picked.size(), 1u);

  auto w = routed_workspace("tab_smart_money", false);
  // The seeded second panel is the real chart, of its own kind, on the seeded settings.
  const auto charts = find_in_view<kw::KlineChartPanel>();
  ASSERT_EQ(charts.size(), 1u);
  auto* chart = charts[0];
  EXPECT_EQ(chart->kind(), PanelKind::SmartKline);
  EXPECT_EQ(chart->settings_snapshot().interval, "1h");
  ws_::Panel* source = nullptr;
  for (auto* p : find_in_view<ws_::Panel>())
    if (p->kind() == PanelKind::SmartPositions) source = p;
  ASSERT_TRUE(source);
  auto& m = chart->model();
  ASSERT_TRUE(pump_smart_kline_until([&] { return m.candles->size() >= 1000; }));

  source->publish(overlays.back().overlay);
  source->publish(picked[0].focus);
  EXPECT_EQ(m.smart_money_address, positions_testing::kW2);
  ASSERT_TRUE(m.framed_round_focus);
  const auto frame = m.build_frame(m.indicator_set(), nullptr);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->input.rounds.size(), 1u);
  EXPECT_TRUE(frame->input.rounds[0].focused);
  EXPECT_EQ(frame->input.markers.size(), 2u);
  const auto& bars = *m.candles;
  EXPECT_LE(bars[frame->window.first_index].open_time_ms, open);
  EXPECT_GE(bars[frame->window.end_index - 1].open_time_ms, open + 12 * kHourMs);

  // The same panel unlinked reaches the chart no more.
  for (const auto& snap_panel : w->canvas().snapshot())
    if (snap_panel.title == "panel_smart_positions") w->canvas().set_group(snap_panel.id, 0);
  w->process_canvas_events();
  source->publish(quillmarch::smart_money::AddressSelected{});
  EXPECT_TRUE(m.smart_money_address);
  close_workspace();
}

TEST_F(SmartKlineChart, AChartMovedToAnotherGroupShowsThatGroupsWalletAndNothingOfTheGroupItLeft) {
  CandleServer candles(0);
  point_at(candles);
  quillmarch::config::detail::reset_store_for_tests();
  quillmarch::layout::detail::reset_for_tests();
  for (PanelKind k : {PanelKind::SmartMoney, PanelKind::SmartPositions}) ws_::set_panel_constructor(k, nullptr);
  auto w = routed_workspace("w", true);
  const auto chart_id = w->add_panel(PanelKind::SmartKline, 99, std::nullopt, 0, 0, 900, 500);
  ws_::Panel* in99 = w->panel(w->add_panel(PanelKind::SmartMoney, 99, std::nullopt, 0, 500, 360, 300));
  ws_::Panel* in1 = w->panel(w->add_panel(PanelKind::SmartPositions, 1, std::nullopt, 400, 500, 800, 300));
  auto* chart = dynamic_cast<kw::KlineChartPanel*>(w->panel(chart_id));
  ASSERT_TRUE(chart && in99 && in1);
  auto& m = chart->model();
  const auto move = [&](ws_::PanelId id, std::uint8_t group) {
    w->canvas().set_group(id, group);
    w->process_canvas_events();
  };
  const auto drawn = [](kp::KlinePanel& c) {
    const auto btc = c.overlay_orders.find("BTC");
    return Drawn{c.smart_money_address, c.overlay_rounds.size(),
                 btc == c.overlay_orders.end() ? 0 : btc->second.size()};
  };
  const auto wallet_d = wallet_overlay(positions_testing::kW2, "D", 2);
  const auto wallet_e = wallet_overlay(positions_testing::kW3, "E", 1);
  const auto wallet_a = wallet_overlay(positions_testing::kW1, "A", 3);
  const Drawn nothing{};

  // Group 1's panel shows E before any chart is there; group 99's chart draws D.
  in1->publish(wallet_e);
  in99->publish(wallet_d);
  EXPECT_EQ(drawn(m), (Drawn{positions_testing::kW2, 2, 4}));

  // Moved to group 1 the chart draws what group 1 shows, and group 99's next wallet stays there.
  move(chart_id, 1);
  EXPECT_EQ(drawn(m), (Drawn{positions_testing::kW3, 1, 2}));
  in99->publish(quillmarch::smart_money::AddressSelected{});
  in99->publish(wallet_a);
  EXPECT_EQ(drawn(m), (Drawn{positions_testing::kW3, 1, 2}));

  // A group whose panels sent nothing leaves the chart empty; back in group 1 it finds E again
  // with the round picked there meanwhile.
  quillmarch::smart_money::SmartMoneyRoundFocus picked;
  picked.wallet = positions_testing::kW3;
  picked.coin = "BTC";
  picked.span_start_ms = wallet_e.rounds.begin()->opened_at_ms;
  picked.span_end_ms = wallet_e.rounds.begin()->closed_at_ms;
  picked.order_ids = wallet_e.rounds.begin()->order_ids;
  move(chart_id, 2);
  EXPECT_EQ(drawn(m), nothing);
  in1->publish(picked);
  EXPECT_EQ(drawn(m), nothing);
  move(chart_id, 1);
  EXPECT_EQ(drawn(m), (Drawn{positions_testing::kW3, 1, 2}));
  ASSERT_TRUE(m.round_focus);
  EXPECT_EQ(m.round_focus->order_ids, picked.order_ids);

  // Unlinked, the chart shows nothing of any group.
  move(chart_id, 0);
  EXPECT_EQ(drawn(m), nothing);

  // A chart that joins group 99 draws what group 99 shows now; once group 1's panel clears its
  // wallet, a chart moved into group 1 draws nothing.
  w->add_panel(PanelKind::SmartKline, 99, std::nullopt, 900, 0, 900, 500);
  kw::KlineChartPanel* joined = nullptr;
  for (auto* c : find_in_view<kw::KlineChartPanel>())
    if (c != chart) joined = c;
  ASSERT_TRUE(joined);
  EXPECT_EQ(drawn(joined->model()), (Drawn{positions_testing::kW1, 3, 6}));
  in1->publish(quillmarch::smart_money::AddressSelected{});
  move(chart_id, 1);
  EXPECT_EQ(drawn(m), nothing);
  close_workspace();
}

TEST_F(SmartKlineChart, TheMcpWalletChartCommandPlacesTheRealChartWhichShowsTheOverviewsWallet) {
  const std::int64_t now = wall_now_ms();
  CandleServer candles(now - 365 * 24 * kHourMs);
  point_at(candles);
  auto host = std::make_shared<positions_testing::FakePositionsHost>();
  quillmarch::config::detail::reset_store_for_tests();
  quillmarch::layout::detail::reset_for_tests();
  for (PanelKind k : {PanelKind::SmartMoney, PanelKind::SmartPositions}) ws_::set_panel_constructor(k, nullptr);
  ws_::set_panel_constructor(PanelKind::SmartMoney, [] { return new routing_tests::PlaceholderOverview; });
  host->write_book({positions_testing::SmartAddress::make(positions_testing::kW2, "whale")}, positions_testing::kW2);
  auto positions = positions_testing::pos::PositionsModel::create(host);
  const std::int64_t open = (now - 5 * 24 * kHourMs) / kHourMs * kHourMs;
  auto snap = positions_testing::snapshot_for(positions_testing::kW2, 0);
  snap.orders_by_coin["BTC"] = {smart_kline_order(21, open, 115, "开多")};
  snap.rounds = {smart_kline_round(open, open + 12 * kHourMs, {21})};
  host->deliver(host->fetch_after(300, 1), snap);
  const auto overlays = host->events_of<positions_testing::pos::event::ChartOverlay>();
  ASSERT_FALSE(overlays.empty());

  auto w = routed_workspace("w", true);
  namespace cmd = ws_::mcp_ui::command;
  const auto done = w->apply_mcp_command(cmd::OpenWalletChart{positions_testing::kW2, "whale", "BTC", "4h", true, 99},
                                         quillmarch::market_sel::MarketSel{"BTC", "vorn", 5, false});
  ASSERT_TRUE(done) << done.error();
  const auto charts = find_in_view<kw::KlineChartPanel>();
  ASSERT_EQ(charts.size(), 1u);
  auto* chart = charts[0];
  EXPECT_EQ(chart->kind(), PanelKind::SmartKline);
  EXPECT_EQ(chart->settings_snapshot().interval, "4h");
  routing_tests::PlaceholderOverview* overview = nullptr;
  for (auto* p : find_in_view<routing_tests::PlaceholderOverview>()) overview = p;
  ASSERT_TRUE(overview);
  ASSERT_TRUE(overview->selected);
  EXPECT_EQ(overview->selected->address, positions_testing::kW2);

  // The overview, once the wallet has loaded, sends its overlay; the chart of the group draws it.
  overview->publish(overlays.back().overlay);
  auto& m = chart->model();
  EXPECT_EQ(m.smart_money_address, positions_testing::kW2);
  ASSERT_TRUE(pump_smart_kline_until([&] { return m.candles->size() >= 100; }));
  const auto frame = m.build_frame(m.indicator_set(), nullptr);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->input.rounds.size(), 1u);
  EXPECT_EQ(frame->input.markers.size(), 1u);
  close_workspace();
  ws_::set_panel_constructor(PanelKind::SmartMoney, nullptr);
}

}  // namespace
