/*
 * Covers the panel at three levels. The model tests push hand-made messages through a fake source
 * and count the redraws; the paint test records drawing operations and checks their geometry; the
 * last test runs the installed view against local HTTP and WebSocket servers. The candle helpers
 * use round prices around 100, so box sizes and brick counts can be worked out by hand.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/panel_testing.hpp>
#include <quillmarch/renko_panel_view.hpp>
#include <testkit/http_server.hpp>
#include <testkit/ws_server.hpp>

namespace rp = quillmarch::renko_panel;
namespace renko_kd = quillmarch::kline_data;
namespace renko_kr = quillmarch::kline_render;

namespace {

// Fifteen minutes in milliseconds, 15 * 60 * 1000; candles are keyed by open time in this unit.
constexpr std::int64_t k15m = 900'000;

struct CountingHost : rp::RenkoHost {
  int repaints = 0;
  void repaint() override { ++repaints; }
};

// Keeps the sink so a test can push messages itself, and logs the coin of each stream opened,
// which shows when the panel restarts its feed.
struct FakeCandles : rp::CandleSource {
  quillmarch::panel_testing::LastSink<renko_kd::KlineFeedMsg> sink;
  std::vector<std::string> opened;
  rp::TaskHandle candles(const std::string& coin, Sink s) override {
    opened.push_back(coin);
    return sink.hold(std::move(s));
  }
};

// n candles of range `range` around 100, 15 minutes apart.
std::vector<renko_kd::KlineBar> ranged_bars(std::size_t n, double range = 0.8) {
  // Open, low and close are all 100 and only the high moves, so these candles give the box a size
  // but yield no bricks of their own.
  std::vector<renko_kd::KlineBar> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({static_cast<std::int64_t>(i) * k15m, 100, 100 + range, 100, 100, 4});
  return out;
}

renko_kd::KlineFeedMsg msg(renko_kd::KlineMsg m, std::string coin = "BTC", std::string interval = "15m") {
  return {std::move(coin), std::move(interval), std::move(m)};
}

struct RenkoModel {
  quillmarch::panel_testing::SettingsSandbox sandbox;
  std::shared_ptr<CountingHost> host = std::make_shared<CountingHost>();
  std::shared_ptr<FakeCandles> source = std::make_shared<FakeCandles>();
  // Declared last because members are initialised in order: create needs the host and the source,
  // and the loading text is read within the sandbox.
  std::shared_ptr<rp::RenkoPanel> panel = rp::RenkoPanel::create(host, source);
  void push(renko_kd::KlineMsg m, std::string coin = "BTC", std::string interval = "15m") {
    source->sink.push({msg(std::move(m), std::move(coin), std::move(interval))});
  }
};

TEST(RenkoPanel, SizesTheBoxFromFifteenCandlesAndLeavesTheFormingOneOut) {
  RenkoModel m;
  EXPECT_EQ(m.source->opened, (std::vector<std::string>{"BTC"}));
  EXPECT_EQ(m.panel->state(), rp::StreamState::Connecting);
  EXPECT_EQ(m.panel->status(), "connecting…");

  // One candle short of a size: the stream still counts as live, and the header shows a dash for
  // the missing box.
  m.push(renko_kd::History{ranged_bars(14), 0});
  EXPECT_FALSE(m.panel->box());
  EXPECT_EQ(m.panel->state(), rp::StreamState::Live);
  EXPECT_EQ(m.panel->status(), "");
  EXPECT_EQ(m.panel->header_text(), "Brick size —  ·  Source 15m  ·  0 Bricks");

  // The fifteenth candle sizes the box: mean range 0.8, half 0.4, step 5 of 0.1.
  auto bars = ranged_bars(15);
  bars.back().close = 103;  // still forming: no brick yet
  // Merged into the fourteen held candles as a new one, since its open time is later than theirs.
  m.push(renko_kd::Update{{bars.back()}});
  ASSERT_TRUE(m.panel->box());
  EXPECT_DOUBLE_EQ(*m.panel->box(), 0.5);
  EXPECT_TRUE(m.panel->bricks()->empty());
  EXPECT_EQ(m.panel->header_text(), "Brick size 0.5  ·  Source 15m  ·  0 Bricks");

  // The same open time replaces it; a newer candle closes it into six bricks.
  bars.back().close = 101.2;
  m.push(renko_kd::Update{{bars.back()}});
  EXPECT_EQ(m.panel->candles()->size(), 15u);
  EXPECT_EQ(m.panel->candles()->back().close, 101.2);
  m.push(renko_kd::Update{{{15 * k15m, 101, 101, 101, 101, 1}}});
  // The close of 101.2 leaves 0.2 above the second brick, less than the 0.5 a third one needs.
  EXPECT_EQ(m.panel->bricks()->size(), 2u);  // 100 -> 100.5 -> 101
  // The box stays as sized until the next full history.
  m.push(renko_kd::Update{{{16 * k15m, 101, 140, 101, 101, 1}}});
  EXPECT_DOUBLE_EQ(*m.panel->box(), 0.5);
  // A mean range of 30 halves to 15, and the size comes out as 20.
  m.push(renko_kd::History{ranged_bars(20, 30), 0});
  EXPECT_DOUBLE_EQ(*m.panel->box(), 20);
}

TEST(RenkoPanel, StreamMessagesAndMarketChanges) {
  RenkoModel m;
  m.push(renko_kd::History{ranged_bars(16), 0});
  const int repaints = m.host->repaints;
  // Another coin's or interval's messages belong to a replaced feed.
  m.push(renko_kd::History{{}, 0}, "ETH");
  m.push(renko_kd::History{{}, 0}, "BTC", "1h");
  EXPECT_EQ(m.panel->candles()->size(), 16u);
  // Connected while live changes nothing and redraws nothing.
  m.push(renko_kd::Connected{});
  EXPECT_EQ(m.host->repaints, repaints);
  // An error is shown as it came and leaves the bricks.
  const auto bricks = m.panel->bricks();
  m.push(renko_kd::Error{"WebSocket closed"});
  EXPECT_EQ(m.panel->state(), rp::StreamState::Error);
  EXPECT_EQ(m.panel->status(), "WebSocket closed");
  // Compares the pointers, not the contents: the error must leave the very same list in place,
  // without a rebuild.
  EXPECT_EQ(m.panel->bricks(), bricks);
  m.push(renko_kd::Connected{});
  EXPECT_EQ(m.panel->state(), rp::StreamState::Live);
  // One redraw for the error and one for the recovery; the ignored messages and the first
  // Connected add none.
  EXPECT_EQ(m.host->repaints, repaints + 2);

  // The shown coin: nothing at all, not even the decimals.
  m.panel->set_market({"BTC", "vorn", 2, true});
  EXPECT_EQ(m.source->opened.size(), 1u);
  EXPECT_EQ(m.panel->size_decimals(), 5u);
  // Another coin starts over on a new stream.
  m.panel->set_market({"@107", "vorn", 2, true});
  EXPECT_EQ(m.source->opened, (std::vector<std::string>{"BTC", "@107"}));
  EXPECT_TRUE(m.panel->candles()->empty());
  EXPECT_FALSE(m.panel->box());
  EXPECT_EQ(m.panel->status(), "connecting…");
  // A spot market with 2 size decimals: 8 - 2 = 6.
  EXPECT_EQ(m.panel->price_decimals(), 6u);
  // The message carries the default coin BTC while the panel now shows @107, so apply turns it
  // away.
  m.push(renko_kd::History{ranged_bars(16), 0});  // the old coin's feed is gone
  EXPECT_TRUE(m.panel->candles()->empty());
  m.panel->refresh();
  // refresh opens another stream although the coin is unchanged.
  EXPECT_EQ(m.source->opened.size(), 3u);
  EXPECT_EQ(rp::price_decimals(7, false), 0u);
}

// The up and down colours differ, as do muted and line, so a recorded operation reveals which one
// was used.
renko_kr::SkinColours renko_colours() {
  renko_kr::SkinColours c;
  c.up = {0.4f, 0.6f, 0.5f, 1};
  c.down = {0.0f, 0.7f, 0.5f, 1};
  c.muted = {0.6f, 0.1f, 0.5f, 1};
  c.line = {0.6f, 0.1f, 0.3f, 1};
  return c;
}

TEST(RenkoPanel, PaintsTheNewestBricksThatFit) {
  std::vector<rp::RenkoBrick> bricks;
  // Each brick rises by 1 from the close of the one before; the last is then replaced by a falling
  // brick so both colours appear in the visible part.
  for (int i = 0; i < 1000; ++i) bricks.push_back({100.0 + i, 101.0 + i, i, 1});
  bricks.back() = {1099, 1098, 999, 1};
  renko_kr::RecordingSink sink;
  rp::paint_bricks(sink, renko_colours(), bricks, true, 1, 1, {10, 20, 300, 200});
  std::vector<const renko_kr::RecordingSink::Op*> bodies, grid;
  // Bricks and grid lines are both rectangles; the width tells them apart, 7.5 for a brick and 238
  // for a line.
  for (const auto& op : sink.ops)
    if (op.kind == renko_kr::RecordingSink::Kind::Rect) (op.rect.w == 7.5f ? bodies : grid).push_back(&op);
  ASSERT_EQ(bodies.size(), 26u);  // (300 - 62) / 9
  EXPECT_EQ(rp::visible_bricks(300), 26u);
  // Bounds start at 10 and the left margin adds 6; the next brick follows one pitch of 9 later.
  EXPECT_EQ(bodies.front()->rect.x, 16);
  EXPECT_EQ(bodies[1]->rect.x, 25);
  // Prices 1074 .. 1099 with a box of margin each side: 1073 .. 1100.
  const float plot_h = 192, range = 1100 - 1073;
  // The first visible brick spans 1074 to 1075. Its top lies 25 of the 27 price units down a plot
  // that starts at 20 + 4, about 201.8, and its height is one unit, about 7.1 pixels.
  EXPECT_NEAR(bodies.front()->rect.y, 24 + plot_h * (1100 - 1075) / range, 1e-3);
  EXPECT_NEAR(bodies.front()->rect.h, plot_h / range, 1e-3);
  EXPECT_EQ(bodies.front()->colour, renko_kr::at(renko_colours().up, 0.85f));
  EXPECT_EQ(bodies.back()->colour, renko_kr::at(renko_colours().down, 0.85f));
  // A line at every box from 1073 to 1100, capped at 40, labelled right of the plot.
  EXPECT_EQ(grid.size(), 28u);
  EXPECT_EQ(grid.front()->colour, renko_kr::at(renko_colours().line, 0.12f));
  const auto* label = sink.find_text("1073.0");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->rect.x, 10 + 6 + 238 + 4);
  EXPECT_EQ(label->width, 9);

  renko_kr::RecordingSink small_box;
  // A box of 0.01 over a range of about 25 would need some 2,500 lines, so only the cap ends the
  // loop.
  rp::paint_bricks(small_box, renko_colours(), bricks, true, 1, 0.01, {0, 0, 300, 200});
  EXPECT_EQ(small_box.texts().size(), 40u);

  // Each pass meets one early return alone: no bricks with a size set, then bricks without a size.
  for (const bool sized : {true, false}) {
    renko_kr::RecordingSink none;
    rp::paint_bricks(none, renko_colours(), sized ? std::span<const rp::RenkoBrick>{} : bricks, sized, 1, 1,
                     {0, 0, 300, 200});
    EXPECT_TRUE(none.ops.empty());
  }
}

// Runs the Qt event loop until `done` holds or the time is up.
template <class F>
bool renko_pump_until(F done, int ms = 10'000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    // A condition that never holds returns false after the limit, so the caller's assertion fails
    // and the test does not hang.
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Also true when no connection was ever made.
bool all_ended(const testkit::WsServer& ws) {
  for (std::size_t c = 0; c < ws.connection_count(); ++c)
    if (!ws.ended(c)) return false;
  return true;
}

std::string candle_json(std::int64_t t, const char* coin, double c, double h) {
  // Prices are quoted strings while times are plain numbers; "T" is the candle's last millisecond,
  // one before the next open.
  return R"({"t":)" + std::to_string(t) + R"(,"T":)" + std::to_string(t + k15m - 1) + R"(,"s":")" + coin +
         R"(","i":"15m","o":"100","c":")" + std::to_string(c) + R"(","h":")" + std::to_string(h) +
         R"(","l":"100","v":"2","n":1})";
}

TEST(RenkoPanel, LiveFromTheLoopbackExchange) {
  qt_testing::app();
  quillmarch::panel_testing::SettingsSandbox sandbox;
  testkit::HttpServer http;
  testkit::WsServer ws;
  // Every request gets sixteen flat candles with a range of 0.8, enough to size the box at 0.5,
  // for the coin its body names.
  http.set_handler([](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    const char* coin = r.body.find("\"ETH\"") != std::string::npos ? "ETH" : "BTC";
    std::string body = "[";
    for (int i = 0; i < 16; ++i) body += (i ? "," : "") + candle_json(i * k15m, coin, 100, 100.8);
    return testkit::HttpReply::json(body + "]");
  });
  ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
  // The endpoints are set before the panel is built, because building it already opens the stream.
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:9", ws.url()});
  auto timing = quillmarch::feed_runtime::feed_timing();
  timing.receiver_check = std::chrono::milliseconds(20);
  quillmarch::feed_runtime::set_feed_timing(timing);
  {
    // The panel the workspace's factory builds once the Renko panel is installed.
    rp::install();
    std::unique_ptr<quillmarch::workspace::Panel> panel(
        quillmarch::workspace::construct_panel(quillmarch::panels::PanelKind::Renko));
    // The constructor registry outlives this test, so the entry is removed as soon as the panel
    // exists.
    quillmarch::workspace::set_panel_constructor(quillmarch::panels::PanelKind::Renko, nullptr);
    auto* found = dynamic_cast<rp::RenkoPanelView*>(panel.get());
    ASSERT_NE(found, nullptr);
    rp::RenkoPanelView& view = *found;
    EXPECT_EQ(view.status_text(), "connecting…");
    // The box appears only once the history has travelled through the feed and been posted to the
    // UI thread, which needs the event loop running.
    ASSERT_TRUE(renko_pump_until([&] { return view.model().box().has_value(); }));
    EXPECT_EQ(view.model().status(), "");  // live: no strip
    EXPECT_FALSE(view.canvas()->isHidden());
    EXPECT_TRUE(view.no_data()->isHidden());
    EXPECT_EQ(view.header()->text(), "Brick size 0.5  ·  Source 15m  ·  0 Bricks");

    // Waits for the subscription to reach the server, so the candles below are not sent before the
    // client asked for them.
    ASSERT_TRUE(ws.wait_for_messages(0, 1));
    EXPECT_NE(ws.texts(0)[0].find(R"("coin":"BTC","interval":"15m")"), std::string::npos);
    ws.send_text(0, R"({"channel":"candle","data":)" + candle_json(16 * k15m, "BTC", 103, 103) + "}");
    // This later candle closes the one before it, whose close of 103 lies 3 above the flat
    // history: 3 / 0.5 = 6 bricks.
    ws.send_text(0, R"({"channel":"candle","data":)" + candle_json(17 * k15m, "BTC", 103, 103) + "}");
    ASSERT_TRUE(renko_pump_until([&] { return view.model().bricks()->size() == 6; }));
    EXPECT_EQ(view.header()->text(), "Brick size 0.5  ·  Source 15m  ·  6 Bricks");

    // A market symbol dropped on the panel opens the new coin's stream.
    const std::string drop = quillmarch::market_table::encode_drag({{"ETH", "vorn", 4, false}, "ETH"});
    EXPECT_FALSE(view.drop_symbol("not a payload"));
    ASSERT_TRUE(view.drop_symbol(drop));
    EXPECT_EQ(view.model().coin(), "ETH");
    // No pumping is needed: set_market clears the box and repaints through sync within the same
    // call.
    EXPECT_TRUE(view.canvas()->isHidden());
    EXPECT_FALSE(view.no_data()->isHidden());
    // Requires both the ETH subscription on some connection and a new box, so the switch is
    // confirmed at the server and in the model.
    ASSERT_TRUE(renko_pump_until([&] {
      for (std::size_t c = 0; c < ws.connection_count(); ++c)
        for (const auto& t : ws.texts(c))
          if (t.find(R"("coin":"ETH")") != std::string::npos) return view.model().box().has_value();
      return false;
    }));
    // A perpetual market with 4 size decimals: 6 - 4 = 2.
    EXPECT_EQ(view.model().price_decimals(), 2u);
  }
  // The panel gone, its feeds end; only then is the environment they read changed again.
  EXPECT_TRUE(renko_pump_until([&] { return all_ended(ws); }, 3'000));
  ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
  // Timing and endpoints are shared by the whole process, so both are put back for the tests that
  // follow.
  quillmarch::feed_runtime::reset_feed_timing();
  hl_common::reset_endpoints();
}

}  // namespace
