// An alert made as a user would, in the panel and from a chart, fired by the live engine
// against the loopback exchange: its webhook, its notice, its line in the terminal and its
// place in alerts.json after a restart.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/alerts_data.hpp>
#include <quillmarch/alerts_panel.hpp>
#include <quillmarch/alerts_panel_view.hpp>
#include <quillmarch/bar_services.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_input.hpp>
#include <quillmarch/terminal_panel_view.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>
#include <ui_baseui/toast_state.hpp>

#include "fake_host.hpp"

namespace {

using namespace std::chrono_literals;
namespace ad = quillmarch::alerts_data;
namespace ap = quillmarch::alerts_panel;

// Wraps the recorded reply of the mids request in the envelope of a websocket message, so the
// engine reads it as a live price update.
std::string flow_mids_frame() {
  const auto reply = json_io_testing::fixture_response("get_all_mids.json");
  return R"({"channel":"allMids","data":{"mids":)" + boost::json::serialize(reply.value()) + "}}";
}

// Changes the environment, the endpoints and the process-wide alert store, so it must run in a
// process of its own. An ASSERT that fails only leaves this function; the caller turns the failure
// into an exit code.
void user_flow() {
  qt_testing::app();
  quillmarch::set_locale("en");
  testkit::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  // The folder and LOCALAPPDATA must be in place before make_panel() first touches the
  // process-wide store, or the book would not land in the temporary folder.
  std::filesystem::create_directories(tmp.path() / "quillmarch");
  testkit::WsServer ws;
  testkit::HttpServer hook;
  hook.set_default_reply(testkit::HttpReply::text("ok"));
  // Must come before start_engine(), which connects to the endpoints set here. The prices in this
  // test come over the websocket only.
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:9", ws.url()});

  // In the panel: BTC at or above 30000, posting to the webhook.
  std::unique_ptr<quillmarch::workspace::Panel> panel(ap::make_panel());
  panel->findChild<QLineEdit*>("al-coin")->setText("btc");
  panel->findChild<QLineEdit*>("al-price")->setText("30000");
  panel->findChild<QLineEdit*>("al-webhook")->setText(QString::fromStdString(hook.url() + "/hook"));
  auto* op = panel->findChild<QPushButton*>("al-op");
  // Two clicks take the op from Above past Below to AtOrAbove.
  QTest::mouseClick(op, Qt::LeftButton);
  QTest::mouseClick(op, Qt::LeftButton);
  QTest::mouseClick(panel->findChild<QPushButton*>("al-add"), Qt::LeftButton);
  ASSERT_EQ(panel->status_text(), "Alert added: BTC");

  // From a chart: ETH crossing up through 1900.
  kline_panel_testing::FakeHost host;
  kline_panel_testing::FakeFeeds feeds;
  kline_panel_testing::FakeStores stores;
  quillmarch::kline_panel::KlinePanel chart{host, feeds, stores, "ETH", "15m"};
  // chart_alerts() and the panel share one store, so both alerts end up in the same book and the
  // same file.
  quillmarch::kline_widget::create_alert_at(chart, ap::chart_alerts(), 1900);
  ASSERT_EQ(chart.status, "Alert set: ETH crossing up through 1900.0");

  // The terminal and the bar exist before the engine starts, so they are there when the alerts
  // fire.
  std::unique_ptr<quillmarch::workspace::Panel> terminal(quillmarch::terminal_panel::make_panel());
  quillmarch::bar_services::LiveBarServices bar([](std::function<void()>) { return false; }, [] {});

  ad::alert_store().start_engine(hl_common::Network::Mainnet);
  // Waits for the engine's first message, so the prices are not sent before it has connected.
  ASSERT_TRUE(ws.wait_for_messages(0, 1));
  // A crossing needs an earlier price on the other side. ETH is at 1850 here and at 1903.95 in the
  // next frame, so it passes 1900. BTC needs no earlier price: 30135 is already at or above 30000.
  ws.send_text(0, R"({"channel":"allMids","data":{"mids":{"ETH":"1850"}}})");
  ws.send_text(0, flow_mids_frame());
  // Only the BTC alert has a webhook, so one request is all there is to wait for.
  ASSERT_TRUE(hook.wait_for_requests(1));
  EXPECT_NE(hook.requests()[0].body.find(R"("coin":"BTC","op":"AtOrAbove")"), std::string::npos);

  std::vector<std::string> toasts;
  // Notices may arrive over several calls, so they are gathered for up to 500 rounds of 10 ms,
  // about five seconds.
  for (int i = 0; i < 500 && toasts.size() < 2; ++i) {
    for (const auto& t : quillmarch::top_bar_view::take_notice_toasts(bar)) toasts.push_back(t.title);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_TRUE(toasts[0].starts_with("Alert: BTC ≥ target, now 30135")) << toasts[0];
  EXPECT_TRUE(toasts[1].starts_with("Alert: ETH ↗ target, now 1903.95")) << toasts[1];

  QTest::mouseClick(terminal->findChild<QPushButton*>("only-alerts"), Qt::LeftButton);
  // The terminal's lines are read through its copy button and the clipboard, after the filter has
  // left only alert lines.
  QTest::mouseClick(terminal->findChild<QPushButton*>("copy"), Qt::LeftButton);
  const std::string lines = QApplication::clipboard()->text().toStdString();
  // The BTC line ends in a line break and the ETH line does not, which shows that ETH came last.
  // The wording is Chinese although the locale is "en".
  EXPECT_NE(lines.find(" [ALERT] alerts BTC ≥ 30000 → 触发（当前 30135）\n"), std::string::npos) << lines;
  EXPECT_TRUE(lines.ends_with(" [ALERT] alerts ETH ↗ 1900 → 触发（当前 1903.95）")) << lines;

  // A restart: both alerts are read back from alerts.json as fired.
  ad::AlertStore restarted(tmp.path() / "quillmarch" / "alerts.json");
  ap::AlertsPanelModel after(restarted);
  const auto lists = ap::split(after.alerts());
  ASSERT_EQ(lists.triggered.size(), 2u);
  EXPECT_TRUE(lists.armed.empty());
  // Adding the two prices makes the check independent of their order. A missing price counts as 0
  // and makes the sum fall short.
  EXPECT_EQ(lists.triggered[0].triggered_px.value_or(0) + lists.triggered[1].triggered_px.value_or(0),
            30135.0 + 1903.95);
}

TEST(AlertsFlow, PanelAndChartAlertsFireAgainstTheLoopbackExchange) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The flow runs in a child process, and the "threadsafe" style starts that child afresh instead
  // of forking in mid-test. The parent sees only the exit code, so a failed check must become 1.
  // _Exit() skips static destructors and does not flush stdio, hence the flush before it.
  EXPECT_EXIT(
      {
        user_flow();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
