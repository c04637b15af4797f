/*
 * Runs a real TradesPanelView against a local WebSocket server to check what fifty quick market
 * switches leave behind. The view's live source posts its deliveries to the Qt event queue, so
 * nothing arrives unless pump_until keeps the loop running. The test first waits for the single
 * surviving socket, then sends trades through it and reads rows, status and cues. Destroying the
 * view must end that socket as well.
 */
#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_testing.hpp>
#include <quillmarch/trades_panel_view.hpp>
#include <testkit/ws_server.hpp>

namespace tp = quillmarch::trades_panel;

namespace {

// Runs the Qt event loop until `done` holds or the time is up.
template <class F>
bool pump_until(F done, int ms = 10'000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace

TEST(TapeLive, QuietMarketSwitchesLeaveOneSocketAndTradesReachTheRows) {
  qt_testing::app();
  quillmarch::panel_testing::SettingsSandbox sandbox;
  testkit::WsServer server;  // every connection stays open and quiet unless told otherwise
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", server.url()});
  auto timing = quillmarch::feed_runtime::feed_timing();
  timing.receiver_check = std::chrono::milliseconds(20);
  // Set before the view exists, so its first feed already runs with the 20 ms check.
  quillmarch::feed_runtime::set_feed_timing(timing);

  std::vector<std::uint8_t> cues;
  {
    auto source = tp::live_source(
        [](std::function<void()> fn) { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); });
    tp::TradesPanelView view(source, [&](quillmarch::sound::CueKind, std::uint8_t tier) { cues.push_back(tier); });
    ASSERT_TRUE(server.wait_for_connections(1));
    for (int i = 0; i < 50; ++i) view.deliver_market({"C" + std::to_string(i), "vorn", 2, false});
    // A feed dropped before it connected may never open its socket; the one left open is C49's.
    std::size_t open = 0, last = 0;
    ASSERT_TRUE(pump_until([&] {
      open = 0;
      for (std::size_t c = 0; c < server.connection_count(); ++c)
        if (!server.ended(c)) ++open, last = c;
      // Both conditions matter: one open socket could still belong to an earlier coin, and it may
      // not have sent its subscription yet. On success `last` holds the index used for sending
      // below.
      if (open != 1) return false;
      const auto texts = server.texts(last);
      return !texts.empty() && texts.front().find("\"C49\"") != std::string::npos;
    })) << open
        << " sockets open of " << server.connection_count();

    server.send_text(last,
                     R"({"channel":"trades","data":[)"
                     R"({"coin":"C49","side":"B","px":"100000","sz":"2","time":1700000000000,"tid":1,"users":[]},)"
                     R"({"coin":"C49","side":"A","px":"1","sz":"1","time":1700000000001,"tid":2,"users":[]}]})");
    ASSERT_TRUE(pump_until([&] { return view.model().rows().size() == 2; }));
    EXPECT_EQ(view.status_text(), "C49 · live");
    // The front row is tid 2, one millisecond newer; 1700000000001 ms is 22:13:20 UTC, shown eight
    // hours ahead.
    EXPECT_EQ(view.row_views().front().time, "06:13:20");
    // 100000 × 2 = 200 000 lies between the default 100K and 250K levels, so tier 1.
    EXPECT_EQ(cues, (std::vector<std::uint8_t>{1}));
  }
  // The panel gone, its quiet socket closes too.
  EXPECT_TRUE(pump_until(
      [&] {
        for (std::size_t c = 0; c < server.connection_count(); ++c)
          if (!server.ended(c)) return false;
        return true;
      },
      3'000));
  quillmarch::feed_runtime::reset_feed_timing();
  hl_common::reset_endpoints();
}
