/*
 * Drives the DOM heatmap view through three scenarios: a hand-filled depth store compared pixel by
 * pixel with the painted chart, a recorded database replayed through the control bar, and a
 * loopback WebSocket server feeding a live book. The tests act through buttons, mouse events or
 * market calls, then read the result from the view's model. Posted and timed work runs only while
 * the Qt event loop is turning, so waits go through pump_until, which processes events while it
 * polls. Endpoints and feed timing are set outside the view, so the live test restores them after
 * its connections have ended.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/depth_store.hpp>
#include <quillmarch/dom_heatmap_view.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_testing.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>

namespace {

namespace dh = quillmarch::dom_heatmap_panel;
using quillmarch::panel_rows::FlatButton;

// The condition is tested before any events run, so one that already holds returns true at once.
// The limit is looked at only between rounds of at most about 20 ms of event handling, so a slow
// handler can overrun it.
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

// Feeds that never deliver: the widget tests drive the model by hand.
class SilentSources : public dh::HeatmapSources {
 public:
  // The sink is dropped and never called. The caller still gets a non-null handle, just one with
  // no task behind it.
  dh::TaskHandle book(const std::string&, BookSink) override { return std::make_shared<int>(0); }
  dh::TaskHandle trades(const std::string&, TradesSink) override { return std::make_shared<int>(0); }
};

// A missing button yields a marker holding its name, so a comparison fails with a readable message
// instead of dereferencing null.
QString text_of(const QWidget& root, const char* name) {
  const auto* b = root.findChild<QPushButton*>(name);
  return b ? b->text() : QString("<missing %1>").arg(name);
}

// The panel's plot painted into an image finds the picture's own pixels there.
TEST(DomHeatmapView, TheChartAreaShowsThePictureBytes) {
  qt_testing::app();
  quillmarch::panel_testing::SettingsSandbox sandbox;
  dh::DomHeatmapView view(std::make_shared<SilentSources>());
  view.resize(1200, 800);
  view.show();
  auto& m = view.model();
  const auto now = m.host().now_ms();
  // The 0.5 and 250 match the price step and the time step of the snapshots pushed below.
  m.store =
      std::make_shared<quillmarch::dom_heatmap_render::Guarded<hl_depth_heatmap::HeatmapStore>>(0.5, 250, 180'000);
  // Both ends are included, giving 60'000 / 250 + 1 = 241 snapshots. Bids run from 99.5 down to
  // 90.0 and asks from 100.5 up to 110.0, with sizes growing from 5 to 24 away from the middle.
  for (std::int64_t t = now - 60'000; t <= now; t += 250) {
    std::vector<hl_depth_heatmap::PriceLevel> bids, asks;
    for (int i = 0; i < 20; ++i) {
      bids.push_back({99.5 - 0.5 * i, 5.0 + i});
      asks.push_back({100.5 + 0.5 * i, 5.0 + i});
    }
    m.store->value.push_snapshot(t, bids, asks);
  }
  // The snapshots went straight into the store without passing through a feed, so the model is
  // polled by hand before has_data is checked.
  m.poll_revision();
  ASSERT_TRUE(m.has_data);

  QWidget* area = view.chart_area();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->objectName(), "dh-chart-area");
  QImage img(area->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  area->render(&img);
  ASSERT_TRUE(m.sprite_cache->has_value());
  const auto& pic = *m.sprite_cache->value().picture;
  const auto& b = *m.chart_bounds;
  // Equal widths mean one picture column per chart column, which lets the loop below map a picture
  // pixel to the image by adding b.x and b.y alone.
  EXPECT_EQ(pic.width, static_cast<std::uint32_t>(b.w));
  EXPECT_EQ(b.w, area->width() - 72 - 152);

  // A strongly coloured picture pixel away from the best-price lines shows blended over the
  // plot background.
  const QColor bg = quillmarch::palette::panel_bg();
  int checked = 0;
  for (std::uint32_t y = 0; y < pic.height && checked < 20; y += 7) {
    for (std::uint32_t x = 10; x + 10 < pic.width && checked < 20; x += 37) {
      // Four bytes per pixel in blue, green, red, alpha order, rows packed without padding.
      const std::uint8_t* px = &pic.bgra[(static_cast<std::size_t>(y) * pic.width + x) * 4];
      if (px[3] < 150) continue;
      // Colours are not premultiplied, so the expected value is colour * a + background * (1 - a).
      // With alpha 204, red 200 and background red 10 that is 160 + 2 = 162; the tolerance of 3
      // absorbs rounding.
      const double a = px[3] / 255.0;
      const QColor got = img.pixelColor(static_cast<int>(b.x + x), static_cast<int>(b.y + y));
      EXPECT_NEAR(got.red(), px[2] * a + bg.red() * (1 - a), 3) << x << "," << y;
      EXPECT_NEAR(got.green(), px[1] * a + bg.green() * (1 - a), 3) << x << "," << y;
      EXPECT_NEAR(got.blue(), px[0] * a + bg.blue() * (1 - a), 3) << x << "," << y;
      ++checked;
    }
  }
  // Faint pixels are skipped, so without this a nearly transparent picture would pass with nothing
  // compared.
  EXPECT_GT(checked, 5);

  // A dropped market is the panel's new coin; anything else is refused.
  EXPECT_TRUE(view.drop_symbol(quillmarch::market_table::encode_drag({{"ETH", "ETH", 4, false}, "ETH"})));
  EXPECT_EQ(m.coin, "ETH");
  EXPECT_FALSE(view.drop_symbol("{}"));
  view.deliver_market({"SOL", "SOL", 2, false});
  EXPECT_EQ(m.coin, "SOL");
}

TEST(DomHeatmapView, ReplayEntersPlaysScrubsAndLeavesThroughTheControls) {
  qt_testing::app();
  quillmarch::panel_testing::SettingsSandbox sandbox;
  testkit::TempDir dir("qm-dhv");
  const std::int64_t t0 = 1'700'000'000'000;
  {
    auto db = quillmarch::depth_store::DepthDb::open_at(dir / "depth.db");
    ASSERT_TRUE(db);
    std::vector<std::pair<std::string, quillmarch::depth_store::DepthFrame>> frames;
    // Writes 300 frames one second apart, the last at t0 + 299'000. The enclosing block releases
    // the database handle before the view is given the same path.
    for (std::int64_t t = t0; t < t0 + 300'000; t += 1000) {
      quillmarch::depth_store::DepthFrame f;
      f.ts_ms = t;
      f.tick_size = 0.1;
      f.bids = {{100.0, 2}};
      f.asks = {{100.1, 3}};
      frames.emplace_back("BTC", f);
    }
    ASSERT_TRUE(db->insert_batch(frames));
  }
  dh::PanelOptions opts;
  opts.depth_db = dir / "depth.db";
  dh::DomHeatmapView view(std::make_shared<SilentSources>(), opts);
  view.resize(1000, 600);
  view.show();
  // A child of an unshown window is never visible, so the window must be up before the next check
  // says anything about the replay bar.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_FALSE(view.replay_bar()->isVisible());
  EXPECT_EQ(text_of(view, "dh-replay"), "⏱ 回放");
  EXPECT_EQ(text_of(view, "dh-range-1"), "60s");
  EXPECT_EQ(text_of(view, "dh-cmap"), "Bookmap");

  view.findChild<QPushButton*>("dh-replay")->click();
  auto& m = view.model();
  ASSERT_TRUE(m.replay);
  EXPECT_TRUE(view.replay_bar()->isVisible());
  EXPECT_EQ(text_of(view, "dh-replay"), "⏱ 退出回放");
  EXPECT_EQ(text_of(view, "dh-play"), "▶");

  view.findChild<QPushButton*>("dh-speed")->click();
  EXPECT_EQ(text_of(view, "dh-speed"), "4×");
  view.findChild<QPushButton*>("dh-play")->click();  // at the end: from the start
  EXPECT_TRUE(m.replay->playing);
  // No events are processed between the click and this line, so playback has had no chance to move
  // the cursor off the first frame.
  EXPECT_EQ(m.replay->cursor_ms, t0);
  EXPECT_EQ(text_of(view, "dh-play"), "⏸");
  ASSERT_TRUE(pump_until([&] { return m.replay->cursor_ms >= t0 + 2000; }, 5'000));

  // The scrubber, laid out and painted, maps its width onto the recording and pauses.
  QWidget* scrub = view.scrub_bar();
  scrub->repaint();
  ASSERT_GE(m.scrub_bounds->w, 1);
  QTest::mousePress(scrub, Qt::LeftButton, {}, QPoint(scrub->width() - 1, 8));
  EXPECT_FALSE(m.replay->playing);
  // The last pixel need not land exactly on the final frame at t0 + 299'000, so about nine seconds
  // of slack are allowed.
  EXPECT_GT(m.replay->cursor_ms, t0 + 290'000);
  QTest::mouseRelease(scrub, Qt::LeftButton, {}, QPoint(scrub->width() - 1, 8));
  EXPECT_FALSE(m.scrubbing);

  view.findChild<QPushButton*>("dh-rw")->click();
  EXPECT_EQ(m.replay->cursor_ms, t0);
  view.findChild<QPushButton*>("dh-replay")->click();
  EXPECT_FALSE(m.replay);
  EXPECT_FALSE(view.replay_bar()->isVisible());
}

TEST(DomHeatmapView, TheLoopbackBookBecomesFramesAndThePanelGoesLive) {
  qt_testing::app();
  quillmarch::panel_testing::SettingsSandbox sandbox;
  testkit::WsServer server;
  // Must come before the view is built, so that its feeds connect to the test server.
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", server.url()});
  auto timing = quillmarch::feed_runtime::feed_timing();
  timing.receiver_check = std::chrono::milliseconds(20);
  quillmarch::feed_runtime::set_feed_timing(timing);

  const auto recorded = json_io_testing::fixture_response("get_l2_snapshot-1.json");
  ASSERT_TRUE(recorded);
  const std::string book_msg = R"({"channel":"l2Book","data":)" + boost::json::serialize(*recorded) + "}";
  // Queues the function for the application object's thread even when called from that same
  // thread, so it runs only when pump_until processes events.
  const auto post = [](std::function<void()> fn) {
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
  };
  {
    dh::DomHeatmapView view(dh::live_sources(post));
    view.resize(900, 500);
    view.show();
    view.deliver_market({"DYDX", "DYDX", 1, false});
    std::size_t book_conn = 0;
    // Connections may also exist for other coins or channels, so the first message has to name
    // both DYDX and l2Book. The quotes around DYDX match the whole JSON string rather than part of
    // a longer one, and ended connections are passed over.
    ASSERT_TRUE(pump_until([&] {
      for (std::size_t c = 0; c < server.connection_count(); ++c) {
        if (server.ended(c)) continue;
        const auto texts = server.texts(c);
        if (!texts.empty() && texts.front().find("\"DYDX\"") != std::string::npos &&
            texts.front().find("l2Book") != std::string::npos) {
          book_conn = c;
          return true;
        }
      }
      return false;
    }));
    server.send_text(book_conn, book_msg);
    auto& m = view.model();
    ASSERT_TRUE(pump_until([&] { return m.has_data; }));
    EXPECT_EQ(m.status_text, "DYDX · LIVE · depth heatmap");
    // The test never supplies a tick size here; it becomes known once the book has arrived.
    EXPECT_TRUE(m.tick_known);
    EXPECT_DOUBLE_EQ(m.store->value.tick_size(), 0.0001);
    EXPECT_EQ(view.status_text().toStdString(), "DYDX · LIVE · depth heatmap");
    QImage img(view.chart_area()->size(), QImage::Format_ARGB32_Premultiplied);
    view.chart_area()->render(&img);
    EXPECT_TRUE(m.sprite_cache->has_value());
  }
  // The block above has destroyed the view, so its sockets should close. Waiting for the server to
  // see them all end keeps the resets below from changing settings under a feed that is still
  // running.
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

}  // namespace
