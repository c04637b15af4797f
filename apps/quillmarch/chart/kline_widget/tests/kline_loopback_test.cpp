// The chart panel end to end over the loopback exchange: the candle snapshot over HTTP and
// the candle, book, trades and asset-context frames over WebSocket reach the widget through
// the real feeds; closing the panel closes its connections.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/chart_feeds.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_view.hpp>
#include <quillmarch/kline_widget.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>

#include "quiet_chart_feeds.hpp"

namespace {

using namespace std::chrono_literals;
namespace kp = quillmarch::kline_panel;
namespace kw = quillmarch::kline_widget;
namespace cf = quillmarch::chart_feeds;

// The chart's own feeds over the loopback exchange. The market registry and the wallet are
// process-wide and reach other endpoints, so they stay out of this test.
class LoopbackFeeds final : public chart_feeds_testing::QuietChartFeeds {
 public:
  explicit LoopbackFeeds(cf::Post post) : live_(std::move(post)) {}
  kp::TaskHandle fetch_history(std::string_view coin, std::string_view interval, std::int64_t end_ms,
                               std::function<void(kp::HistoryResult)> done) override {
    return live_.fetch_history(coin, interval, end_ms, std::move(done));
  }
  kp::TaskHandle candles(std::string_view coin, std::string_view interval, CandleSink sink) override {
    return live_.candles(coin, interval, std::move(sink));
  }
  kp::TaskHandle book(std::string_view coin, BookSink sink) override { return live_.book(coin, std::move(sink)); }
  kp::TaskHandle trades(std::string_view coin, TradesSink sink) override { return live_.trades(coin, std::move(sink)); }
  kp::TaskHandle asset_ctx(std::string_view coin, CtxSink sink) override {
    return live_.asset_ctx(coin, std::move(sink));
  }

 private:
  cf::LiveChartFeeds live_;
};

bool pump_until(const std::function<bool()>& done, int ms = 10'000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class KlineLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
    quillmarch::config::detail::reset_store_for_tests();
    quillmarch::set_locale("en");
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
    hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:9", ws.url()});
    const std::string snapshot =
        boost::json::serialize(json_io_testing::fixture_response("get_candles_snapshot-1.json").value());
    http.set_handler([snapshot](const testkit::HttpRequest&) -> std::optional<testkit::HttpReply> {
      return testkit::HttpReply::json(snapshot);
    });
    ws.set_default_script(testkit::WsScript().wait_for_messages(1).keep_open());
  }
  void TearDown() override {
    ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
    hl_common::reset_endpoints();
    quillmarch::config::detail::reset_store_for_tests();
  }

  // The connection whose subscription names `type` for kPEPE, when one is open.
  // The open connection whose subscription names the type, the coin and, when given, `also`
  // (a candle stream's interval: the panel's first interval may still have its stream open
  // while the one it switched to subscribes).
  std::optional<std::size_t> connection(std::string_view type, std::string_view also = {}) {
    for (std::size_t i = 0; i < ws.connection_count(); ++i) {
      if (ws.ended(i)) continue;
      for (const auto& t : ws.texts(i))
        if (t.find("\"" + std::string(type) + "\"") != std::string::npos && t.find("kPEPE") != std::string::npos &&
            (also.empty() || t.find("\"" + std::string(also) + "\"") != std::string::npos))
          return i;
    }
    return std::nullopt;
  }

  testkit::TempDir tmp;
  testkit::HttpServer http;
  testkit::WsServer ws;
};

TEST_F(KlineLoopback, LiveChartShowsTheSnapshotAndPushedFramesAndClosesItsFeeds) {
  auto post = [](std::function<void()> fn) { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); };
  auto panel = std::make_unique<kw::KlineChartPanel>(std::make_unique<LoopbackFeeds>(post),
                                                     std::make_unique<cf::FileChartStores>());
  panel->resize(1000, 700);
  panel->show();
  panel->deliver_market({"kPEPE", "", 0, false});
  panel->set_interval("1h");
  auto& m = panel->model();

  // The snapshot arrives and the feed goes live: the strip's dot turns green.
  ASSERT_TRUE(pump_until([&] { return !m.candles->empty(); }));
  ASSERT_TRUE(pump_until([&] { return m.stream_state == kp::kStreamLive; }));
  panel->sync_now();
  const auto line = kw::status_line(m);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->kind, 2);
  auto* close = panel->findChild<QWidget*>(QStringLiteral("kline-readout-c"));
  ASSERT_TRUE(close);
  auto* close_value = close->findChildren<QLabel*>().at(1);
  const QString before = close_value->text();
  EXPECT_FALSE(before.isEmpty());

  // A pushed candle for the newest bar changes "C".
  std::optional<std::size_t> candle;
  ASSERT_TRUE(pump_until([&] { return (candle = connection("candle", "1h")).has_value(); }));
  const std::int64_t t = m.candles->back().open_time_ms;
  boost::json::object data{{"t", t},        {"T", t + 3'599'999}, {"s", "kPEPE"},  {"i", "1h"}, {"o", "0.0016"},
                           {"c", "0.0042"}, {"h", "0.0050"},      {"l", "0.0015"}, {"v", "12"}, {"n", 3}};
  ASSERT_TRUE(
      ws.send_text(*candle, boost::json::serialize(boost::json::object{{"channel", "candle"}, {"data", data}})));
  ASSERT_TRUE(pump_until([&] { return m.candles->back().close == 0.0042; }));
  panel->sync_now();
  EXPECT_NE(close_value->text(), before);
  EXPECT_TRUE(close_value->text().contains(QStringLiteral("0.0042")));

  // A pushed trade reaches the order-flow stores.
  std::optional<std::size_t> trades;
  ASSERT_TRUE(pump_until([&] { return (trades = connection("trades")).has_value(); }));
  ws.send_text(*trades, R"({"channel":"trades","data":[{"coin":"kPEPE","side":"B","px":"0.0042","sz":"1000",)"
                        R"("time":1684784800000,"hash":"0x0","tid":7,"users":["0x1","0x2"]}]})");
  EXPECT_TRUE(pump_until([&] { return m.last_flow_ms.has_value(); }));

  // Closing the chart ends every feed: the loopback server sees each connection close. The
  // feeds notice within a second; the wait allows for a loaded machine, while a feed that
  // never noticed would stay open until the process ends.
  const std::size_t opened = ws.connection_count();
  ASSERT_GT(opened, 0u);
  panel.reset();
  QElapsedTimer clock;
  clock.start();
  for (std::size_t i = 0; i < opened; ++i)
    EXPECT_TRUE(ws.wait_for_end(i, std::chrono::milliseconds(std::max<qint64>(5000 - clock.elapsed(), 1))))
        << "connection " << i << " still open";
  pump_until([] { return false; }, 100);
}

// The layout file's last change, polled: each write replaces the file.
std::optional<std::filesystem::file_time_type> layout_written() {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(quillmarch::config::config_dir() / "layout.json", ec);
  if (ec) return std::nullopt;
  return t;
}

TEST_F(KlineLoopback, SeededWorkspaceShowsLiveChartsAndSavesABurstOfTogglesOnce) {
  namespace ws_ = quillmarch::workspace;
  quillmarch::layout::detail::reset_for_tests();
  auto post = [](std::function<void()> fn) { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); };
  QPointer<QWidget> chart_gone;
  ws_::set_panel_constructor(quillmarch::panels::PanelKind::Kline, [post] {
    return new kw::KlineChartPanel(std::make_unique<LoopbackFeeds>(post), std::make_unique<cf::FileChartStores>());
  });
  {
    quillmarch::focus_bus::FocusBus bus;
    auto hub = std::make_shared<quillmarch::link_hub::LinkHub>();
    auto workspace = ws_::TradingWorkspace::create(1, "tab_market_watch", false, bus, hub);
    std::unique_ptr<ws_::WorkspaceView> view(ws_::TradingWorkspace::make_view(std::move(workspace)));
    view->resize(1400, 900);
    view->show();
    // The panel classes carry no meta-object of their own: find them by their C++ type.
    std::vector<kw::KlineChartPanel*> charts;
    for (auto* w : view->findChildren<QWidget*>())
      if (auto* c = dynamic_cast<kw::KlineChartPanel*>(w)) charts.push_back(c);
    ASSERT_EQ(charts.size(), 1u);
    auto* chart = charts[0];
    chart_gone = chart;
    auto& m = chart->model();
    EXPECT_EQ(m.interval, "15m");  // the seeded settings

    // The snapshot turns the dot green; a pushed candle changes "C".
    ASSERT_TRUE(pump_until([&] { return m.stream_state == kp::kStreamLive && !m.candles->empty(); }));
    chart->sync_now();
    EXPECT_EQ(kw::status_line(m)->kind, 2);
    auto* close = chart->findChild<QWidget*>(QStringLiteral("kline-readout-c"))->findChildren<QLabel*>().at(1);
    const QString before = close->text();
    std::optional<std::size_t> candle;
    ASSERT_TRUE(pump_until([&] {
      for (std::size_t i = 0; i < ws.connection_count(); ++i)
        for (const auto& t : ws.texts(i))
          if (!ws.ended(i) && t.find("\"candle\"") != std::string::npos && t.find("\"BTC\"") != std::string::npos)
            candle = i;
      return candle.has_value();
    }));
    const std::int64_t t = m.candles->back().open_time_ms;
    boost::json::object data{{"t", t},       {"T", t + 899'999}, {"s", "BTC"},    {"i", "15m"}, {"o", "0.0016"},
                             {"c", "123.4"}, {"h", "130"},       {"l", "0.0015"}, {"v", "12"},  {"n", 3}};
    ws.send_text(*candle, boost::json::serialize(boost::json::object{{"channel", "candle"}, {"data", data}}));
    ASSERT_TRUE(pump_until([&] { return m.candles->back().close == 123.4; }));
    chart->sync_now();
    EXPECT_NE(close->text(), before);
    EXPECT_EQ(close->text(), "123.4");

    // The restored chart raised nothing; three toggles within 100 ms are saved once, after
    // 400 ms counted from the first.
    pump_until([] { return false; }, 600);
    const auto baseline = layout_written();
    auto* td = chart->findChild<QToolButton*>(QStringLiteral("kline-td-toggle"));
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 3; ++i) {
      td->click();
      pump_until([] { return false; }, 30);
    }
    std::vector<qint64> writes;
    auto last = baseline;
    while (clock.elapsed() < 1'400) {
      QApplication::processEvents(QEventLoop::AllEvents, 2);
      std::this_thread::sleep_for(2ms);
      const auto now = layout_written();
      if (now != last) {
        writes.push_back(clock.elapsed());
        last = now;
      }
    }
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_GE(writes[0], 400);
  }
  ws_::set_panel_constructor(quillmarch::panels::PanelKind::Kline, nullptr);
  // The workspace gone, its chart's feeds end within a second, before the environment they
  // read changes.
  const auto all_ended = [&] {
    for (std::size_t i = 0; i < ws.connection_count(); ++i)
      if (!ws.ended(i)) return false;
    return true;
  };
  // The canvas hands its panels to deleteLater, which a running event loop carries out.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(chart_gone.isNull());
  EXPECT_TRUE(pump_until(all_ended, 1'000));
  quillmarch::layout::detail::reset_for_tests();
}

}  // namespace
