/*
 * Checks the panel at three levels: the model with hand-driven sources, the painter through a
 * recording sink, and the whole view against a real database file and a loopback WebSocket server.
 * The fakes keep the callbacks the model hands them, so a test chooses when a read finishes or a
 * batch arrives and can put them in awkward orders. Expected counts follow from one generated
 * database, whose trades are evenly spaced with a single hole. The last test changes process-wide
 * settings and has to put them back once its feeds have ended.
 */
#include <algorithm>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/depth_store.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/nontime_panel_view.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_testing.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>

namespace np = quillmarch::nontime_panel;
namespace nb = quillmarch::nontime_bars;
namespace kr = quillmarch::kline_render;
namespace ds = quillmarch::depth_store;

namespace {

// A whole minute (28,333,334 of them since 1970), so the ends of the window and the edges of the
// hole fall on minute boundaries.
constexpr std::int64_t kNow = 1'700'000'040'000;
constexpr std::int64_t kFrom = kNow - np::kWindowMs;
constexpr std::int64_t kMinute = 60'000;

// Counts repaints instead of drawing, and lets a test set the clock and the enrolled coins by
// hand.
struct Host : np::NonTimeHost {
  int repaints = 0;
  std::int64_t now = kNow;
  std::vector<std::string> enrolled_coins = {"BTC", "ETH"};
  void repaint() override { ++repaints; }
  std::int64_t now_ms() override { return now; }
  bool enrolled(const std::string& coin) override {
    return std::find(enrolled_coins.begin(), enrolled_coins.end(), coin) != enrolled_coins.end();
  }
};

// Reads that finish when the test says so.
struct Records : np::RecordSource {
  struct Load {
    std::string coin;
    std::int64_t from, to;
    std::function<void(np::Recorded)> done;
  };
  // One entry per reload, in order: entry 0 is the read that create starts, so the first explicit
  // reload is entry 1.
  std::vector<Load> loads;
  np::TaskHandle load(const std::string& coin, std::int64_t from, std::int64_t to,
                      std::function<void(np::Recorded)> done) override {
    loads.push_back({coin, from, to, std::move(done)});
    // The model counts as loading while it holds a non-null handle. Dropping this one cancels
    // nothing, so a test can still finish a replaced read and exercise the model's own check for
    // stale answers.
    return std::make_shared<int>(0);
  }
  // at() throws if the test finishes a read that was not asked for.
  void finish(std::size_t i, np::Recorded r) { loads.at(i).done(std::move(r)); }
};

struct Trades : np::TradeSource {
  quillmarch::panel_testing::LastSink<np::TradesMsg> sink;
  // Records each stream opened, which shows whether a market change restarted the stream or left
  // it running.
  std::vector<std::string> opened;
  np::TaskHandle trades(const std::string& coin, Sink s) override {
    opened.push_back(coin);
    return sink.hold(std::move(s));
  }
};

struct Model {
  std::shared_ptr<Host> host = std::make_shared<Host>();
  std::shared_ptr<Records> records = std::make_shared<Records>();
  std::shared_ptr<Trades> trades = std::make_shared<Trades>();
  // Must stay the last member: members are initialised in the order declared, and create uses the
  // other three at once.
  std::shared_ptr<np::NonTimePanel> panel = np::NonTimePanel::create(host, records, trades);
};

// A trade as the exchange sends it, with price and size as text, so a test can pass one that does
// not parse.
hl_wss_trades::Trade wire(std::uint64_t tid, std::int64_t time, const char* px = "100", const char* sz = "1",
                          const char* coin = "BTC") {
  hl_wss_trades::Trade t;
  t.coin = coin;
  t.side = "B";
  t.px = px;
  t.sz = sz;
  t.time = static_cast<std::uint64_t>(time);
  t.tid = tid;
  return t;
}

// Trades every 2 s over the window except minutes 10 to 19, written the way the recorder does.
std::filesystem::path recorded_db(const testkit::TempDir& dir) {
  const auto path = dir.path() / "depth.db";
  auto db = ds::DepthDb::open_at(path);
  EXPECT_TRUE(db);
  std::vector<std::pair<std::string, ds::TradeIngest>> rows;
  std::int64_t tid = 1;
  // Both ends are included: a window of four hours at 2 s steps gives 7,201 times, of which the
  // hole takes 300.
  for (std::int64_t t = kFrom; t <= kNow; t += 2'000) {
    if (t >= kFrom + 10 * kMinute && t < kFrom + 20 * kMinute) continue;
    // Braced initialisers are evaluated left to right, so the price sees tid already raised: the
    // first row has tid 1 and price 100 + 2 % 5 = 102.
    rows.push_back({"BTC", {std::nullopt, std::nullopt, tid++, t, 100.0 + static_cast<double>(tid % 5), 0.5, true}});
  }
  // A single trade of another coin shows that reads are kept apart by coin.
  rows.push_back({"ETH", {std::nullopt, std::nullopt, tid++, kFrom + 5'000, 2'000.0, 1.0, false}});
  EXPECT_TRUE(db->insert_trades(rows));
  return path;
}

TEST(NonTimePanel, ReadsTheRecordedSpanWithItsUnrecordedStretch) {
  testkit::TempDir dir;
  const auto path = recorded_db(dir);
  const np::Recorded r = np::read_recorded(path, "BTC", kFrom, kNow);
  EXPECT_FALSE(r.open_error || r.read_error);
  // 300 trades lie in the ten minutes before the hole and 6,601 after it, which is 7,201 - 300 in
  // all.
  EXPECT_EQ(r.trades.size(), 300u + 6'601u);
  EXPECT_EQ(r.horizon, kFrom);
  // Rounded down because coverage is kept by the minute, so the hole's edges are whole minutes.
  const std::int64_t first_minute = kFrom / kMinute * kMinute;
  ASSERT_EQ(r.gaps.size(), 1u);
  EXPECT_EQ(r.gaps[0], (nb::Gap{first_minute + 10 * kMinute, first_minute + 20 * kMinute}));

  // The model cuts it with the stretch marked, and says when recording began.
  Model m;
  ASSERT_EQ(m.records->loads.size(), 1u);
  EXPECT_EQ(m.records->loads[0].from, kFrom);
  EXPECT_EQ(m.records->loads[0].to, kNow);
  EXPECT_TRUE(m.panel->loading());
  // Passed as a copy, since r.gaps is compared again at the end of the test.
  m.records->finish(0, r);
  EXPECT_FALSE(m.panel->loading());
  EXPECT_EQ(m.panel->message(), std::nullopt);
  EXPECT_EQ(m.panel->bars().breaks, (std::vector<std::size_t>{1}));  // 300 trades, then the stretch
  EXPECT_EQ(m.panel->count_text(), "15 根");                         // 1 + 13 x 500 + a forming 101
  EXPECT_EQ(m.panel->gap_text(), "⚠ 1 段未录制");
  EXPECT_EQ(m.panel->footer(), "记录自 2023/11/15 02:14 起 · 逐笔历史只有本机录到的这一段（HL 不提供）");
  EXPECT_EQ(m.panel->status_text(), "BTC · 500 tick");

  // Another coin's read; a file that cannot be opened leaves the stretches and horizon as they were.
  const np::Recorded eth = np::read_recorded(path, "ETH", kFrom, kNow);
  EXPECT_EQ(eth.trades.size(), 1u);
  // A directory cannot be opened as a database file, which gives an open error and not a read
  // error.
  const np::Recorded broken = np::read_recorded(dir.path(), "BTC", kFrom, kNow);  // a directory
  ASSERT_TRUE(broken.open_error);
  m.panel->reload();
  m.records->finish(1, broken);
  EXPECT_EQ(m.panel->message(), "读不到录制库：" + *broken.open_error);
  // The horizon and the stretches come from read 0: a failed open brings none of its own, so the
  // old ones have to survive both the reload and the failure.
  EXPECT_EQ(m.panel->horizon(), kFrom);
  EXPECT_EQ(m.panel->held().gaps(), r.gaps);
}

TEST(NonTimePanel, MessagesInPlaceOfTheCanvas) {
  Model m;
  // An empty answer without an error, for an enrolled coin, leaves only the notice that no bar is
  // ready yet.
  m.records->finish(0, {});
  EXPECT_EQ(m.panel->message(), "正在录「BTC」的成交，还没攒够一根 bar。");
  EXPECT_EQ(m.panel->footer(), "暂无成交记录");
  m.host->enrolled_coins.clear();
  // The model asks about enrolment only in reload, so emptying the list has no effect until this
  // call.
  m.panel->reload();
  EXPECT_EQ(m.panel->message(),
            "没在录「BTC」的成交。\n逐笔历史只能自己录（HL 不提供接口）——\n去 DOM 热力图面板点「加录」，然后回来。");
  // The coin is still not enrolled here, so this also shows that the read error takes precedence.
  m.records->finish(1, np::Recorded{.read_error = "database is locked"});
  EXPECT_EQ(m.panel->message(), "读不到录制库：database is locked");
  EXPECT_EQ(np::format_horizon(0), "1970/01/01 08:00");
}

TEST(NonTimePanel, LiveTradesAreHeldOnceAndAStaleReadIsDropped) {
  Model m;
  // Live trades arriving while the database is read are kept with what it brings.
  m.trades->sink.push({{"BTC", std::vector{wire(900, kNow + 1), wire(900, kNow + 1), wire(901, kNow + 2, "x")}}});
  EXPECT_EQ(m.panel->state(), np::StreamState::Live);
  EXPECT_EQ(m.panel->held().size(), 1u);  // once, and the unreadable one skipped
  // Trade 900 is in both the read and the live list, so two are held, 1 and 900, and not three.
  m.records->finish(0, np::Recorded{.trades = {{1, kNow - 5, 99, 1, true}, {900, kNow + 1, 100, 1, true}}});
  EXPECT_EQ(m.panel->held().size(), 2u);
  // 900 is known already and only 902 is new, which makes three.
  m.trades->sink.push({{"BTC", std::vector{wire(900, kNow + 1), wire(902, kNow + 3)}}});
  EXPECT_EQ(m.panel->held().size(), 3u);
  m.trades->sink.push({{"BTC", std::unexpected(std::string("WebSocket closed"))}});
  EXPECT_EQ(m.panel->state(), np::StreamState::Error);

  // The shown coin reloads nothing and keeps its stream; it takes the decimals.
  m.panel->set_market({"BTC", "vorn", 2, true});
  EXPECT_EQ(m.records->loads.size(), 1u);
  EXPECT_EQ(m.trades->opened.size(), 1u);
  // Spot allows 8 decimals, less the 2 size decimals just given.
  EXPECT_EQ(m.panel->price_decimals(), 6u);
  EXPECT_EQ(m.panel->held().size(), 3u);

  // A new coin: its read and stream start; a read of the old coin still in flight is dropped,
  // as are the old coin's trades.
  m.panel->reload();
  // Read 1 was started by the reload above and read 2 by this change, so read 1 is stale from here
  // on.
  m.panel->set_market({"ETH", "vorn", 4, false});
  EXPECT_EQ(m.trades->opened, (std::vector<std::string>{"BTC", "ETH"}));
  m.records->finish(1, np::Recorded{.trades = {{7, kNow, 100, 1, true}}, .horizon = 5});
  EXPECT_EQ(m.panel->held().size(), 0u);
  EXPECT_EQ(m.panel->horizon(), std::nullopt);
  // Delivered through the new stream's sink but naming the old coin, so it is the model's own coin
  // check that drops it.
  m.trades->sink.push({{"BTC", std::vector{wire(903, kNow + 4)}}});
  EXPECT_EQ(m.panel->held().size(), 0u);
  m.records->finish(2, np::Recorded{.trades = {{8, kNow, 2'000, 1, true}}, .horizon = 6});
  EXPECT_EQ(m.panel->held().size(), 1u);
  EXPECT_EQ(m.panel->horizon(), 6);
}

TEST(NonTimePanel, TheKindChipStepsThroughTheCycle) {
  Model m;
  // 2,000 trades of 0.01 add up to a volume of 20, so each kind in the cycle divides them evenly:
  // 2,000 / 500 gives 4 bars, 2,000 / 100 gives 20, and 20 / 5 gives 4.
  std::vector<nb::Trade> trades;
  for (std::uint64_t i = 0; i < 2'000; ++i)
    trades.push_back({i + 1, kNow + static_cast<std::int64_t>(i), 100, 0.01, true});
  m.records->finish(0, np::Recorded{.trades = trades});
  EXPECT_EQ(m.panel->count_text(), "4 根");
  // The panel starts at 500 ticks, the second entry of the cycle, so five steps pass through all
  // the kinds and end where they began.
  const char* labels[] = {"1000 tick", "5 量", "20 量", "100 tick", "500 tick"};
  const char* counts[] = {"2 根", "4 根", "1 根", "20 根", "4 根"};
  for (int i = 0; i < 5; ++i) {
    const int before = m.host->repaints;
    m.panel->step_kind();
    EXPECT_EQ(nb::label(m.panel->kind()), labels[i]);
    EXPECT_EQ(m.panel->count_text(), counts[i]) << labels[i];
    // One step asks for exactly one repaint.
    EXPECT_EQ(m.host->repaints, before + 1);
  }
  EXPECT_EQ(m.records->loads.size(), 1u);  // a kind change re-cuts, it reads nothing
  EXPECT_EQ(np::next_kind(nb::Volume{7}), nb::BarKind{nb::Ticks{500}});
}

// The colours all differ, so the painting test can tell bodies, grid lines and markers apart by
// colour alone.
kr::SkinColours colours() {
  kr::SkinColours c;
  c.up = {0.4f, 0.6f, 0.5f, 1};
  c.down = {0.0f, 0.7f, 0.5f, 1};
  c.muted = {0.6f, 0.1f, 0.5f, 1};
  c.line = {0.6f, 0.1f, 0.3f, 1};
  c.gold = {0.12f, 0.9f, 0.5f, 1};
  return c;
}

TEST(NonTimePanel, PaintsTheNewestBarsAndTheMarkersAmongThem) {
  nb::Bars bars;
  // Even bars close at their open of 100 and odd ones close higher, so both count as up; only the
  // forming bar, 101 to 100, is down.
  for (int i = 0; i < 299; ++i) bars.closed.push_back({i, 100, 102, 99, i % 2 ? 101.0 : 100.0, 1});
  bars.forming = nb::KlineBar{299, 101, 103, 98, 100, 1};
  // 300 bars with 260 shown put the first shown bar at index 40. Break 40 then falls on the left
  // edge, the doubled 41 becomes one mark at 1, and 300 lies past the last bar.
  bars.breaks = {40, 41, 41, 300};
  kr::RecordingSink sink;
  // Less the margins, 584 by 416 leaves a plot of 520 by 400, so each of the 260 bars gets 2
  // pixels and its body 1.24.
  np::paint_bars(sink, colours(), bars, 1, {0, 0, 584, 416});
  std::size_t bodies = 0, dashed = 0;
  const kr::RecordingSink::Op *marker = nullptr, *wick = nullptr;
  for (const auto& op : sink.ops) {
    const bool bar =
        op.kind == kr::RecordingSink::Kind::Rect && (op.colour == colours().up || op.colour == colours().down);
    if (bar && op.rect.w > 1) ++bodies;  // the wicks are 1 wide
    if (bar && op.rect.w == 1 && !wick) wick = &op;
    if (op.kind == kr::RecordingSink::Kind::Stroke && !op.dash.empty()) ++dashed, marker = &op;
  }
  EXPECT_EQ(bodies, 260u);
  // Prices 98 .. 103 padded by 6 % each side over 400 pixels; the first wick, 99 to 102, at the
  // middle of the first bar's 2-pixel pitch.
  ASSERT_NE(wick, nullptr);
  EXPECT_FLOAT_EQ(wick->rect.x, 6 + 1 - 0.5f);
  EXPECT_NEAR(wick->rect.y, 8 + 400 * (103.3 - 102) / 5.6, 1e-3);
  EXPECT_NEAR(wick->rect.h, 400 * 3 / 5.6, 1e-3);
  // Bar 41 is shown bar 1: its marker stands at the left edge of it; bar 40's is not drawn, nor
  // one past the last bar.
  ASSERT_EQ(dashed, 1u);
  const float pitch = 520.f / 260;
  EXPECT_FLOAT_EQ(marker->pts.front().x, 6 + pitch);
  EXPECT_EQ(marker->colour, kr::at(colours().gold, 0.75f));
  const auto* label = sink.find_text("未录制");
  ASSERT_NE(label, nullptr);
  EXPECT_FLOAT_EQ(label->rect.x, 6 + pitch + 3);
  EXPECT_EQ(sink.texts().size(), 6u);  // five grid prices and the marker
  // A bar whose close equals its open is drawn in the up colour; grid labels right of the plot.
  bool flat_up = false;
  // A body with no height is widened to 1 pixel, so a height of 1 in the up colour is a bar that
  // closed at its open. Grid lines are as thin but have another colour.
  for (const auto& op : sink.ops)
    if (op.kind == kr::RecordingSink::Kind::Rect && op.rect.h == 1 && op.colour == colours().up) flat_up = true;
  EXPECT_TRUE(flat_up);
  EXPECT_FLOAT_EQ(sink.texts().front()->rect.x, 6 + 520 + 4);

  nb::Bars flat;
  // High equals low in both bars, so there is no price range to scale; the empty list after it
  // draws nothing either.
  flat.closed = {{0, 5, 5, 5, 5, 1}, {1, 5, 5, 5, 5, 1}};
  kr::RecordingSink none;
  np::paint_bars(none, colours(), flat, 1, {0, 0, 584, 416});
  np::paint_bars(none, colours(), {}, 1, {0, 0, 584, 416});
  EXPECT_TRUE(none.ops.empty());
}

// Runs the Qt event loop until the condition holds, or returns false after ms milliseconds. Worker
// answers and feed batches are posted to this thread, so a plain sleep would never see them
// arrive.
template <class F>
bool nontime_pump_until(F done, int ms = 10'000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(NonTimePanel, LiveFromARecordedDatabaseAndTheLoopbackExchange) {
  qt_testing::app();
  // Made before config_dir is asked for, so that the database is written inside the sandbox.
  quillmarch::panel_testing::SettingsSandbox sandbox;
  // depth.db in the configuration directory, as the recorder leaves it.
  const auto cfg = quillmarch::config::config_dir();
  std::filesystem::create_directories(cfg);
  {
    testkit::TempDir tmp;
    std::filesystem::copy_file(recorded_db(tmp), cfg / "depth.db");
  }
  testkit::WsServer ws;
  // Has to come before the view is built, because its constructor opens the trade stream at once.
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", ws.url()});
  auto timing = quillmarch::feed_runtime::feed_timing();
  timing.receiver_check = std::chrono::milliseconds(20);
  quillmarch::feed_runtime::set_feed_timing(timing);
  {
    auto deps = np::live_deps();
    // Only enrolment and the clock are replaced; the sources stay live. The fixed clock makes the
    // window match the times in the copied database.
    deps.enrolled = [](const std::string&) { return true; };
    deps.now_ms = [] { return kNow; };
    np::NonTimePanelView view(deps);
    EXPECT_EQ(view.status_text(), "BTC · 500 tick");
    ASSERT_TRUE(nontime_pump_until([&] { return !view.model().loading(); }));
    // The view itself is never shown, so isVisible would be false for every child; isHidden tells
    // what sync asked for.
    EXPECT_FALSE(view.canvas()->isHidden());
    EXPECT_TRUE(view.message()->isHidden());
    EXPECT_EQ(view.count()->text(), "15 根");
    EXPECT_EQ(view.gaps()->text(), "⚠ 1 段未录制");
    EXPECT_FALSE(view.gaps()->isHidden());
    EXPECT_TRUE(view.footer()->text().startsWith("记录自 2023/11/15 02:14 起"));

    // Waits for the client's first message, so the frames below are not sent before it is
    // connected.
    ASSERT_TRUE(ws.wait_for_messages(0, 1));
    const std::string frame =
        R"({"channel":"trades","data":[)"
        R"({"coin":"BTC","side":"B","px":"101","sz":"1","time":1700000041000,"tid":70001,"users":[]},)"
        R"({"coin":"BTC","side":"A","px":"99","sz":"2","time":1700000042000,"tid":70002,"users":[]}]})";
    // Taken before sending, so the check does not depend on how many trades the database held.
    const std::size_t held = view.model().held().size();
    ws.send_text(0, frame);
    ws.send_text(0, frame);  // delivered twice, held once
    ASSERT_TRUE(nontime_pump_until([&] { return view.model().held().size() == held + 2; }));
    // Gives the second frame time to be handled; without it the count could be checked before the
    // duplicate had a chance to spoil it.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(view.model().held().size(), held + 2);
    EXPECT_EQ(view.model().state(), np::StreamState::Live);
    // The second trade in the frame is the newest, so its price closes the forming bar.
    EXPECT_EQ(view.model().bars().forming->close, 99);

    // The chip re-cuts; a dropped symbol moves to a coin with one recorded trade.
    view.kind_chip()->click();
    EXPECT_EQ(view.status_text(), "BTC · 1000 tick");
    // The switch starts its read before drop_symbol returns, so the wait below cannot pass on the
    // earlier, finished read.
    ASSERT_TRUE(view.drop_symbol(quillmarch::market_table::encode_drag({{"ETH", "vorn", 4, false}, "ETH"})));
    ASSERT_TRUE(nontime_pump_until([&] { return !view.model().loading(); }));
    EXPECT_EQ(view.count()->text(), "1 根");
    EXPECT_TRUE(view.gaps()->isHidden());
    EXPECT_EQ(view.status_text(), "ETH · 1000 tick");

    // The workspace's factory builds this panel once it is installed.
    np::install();
    std::unique_ptr<quillmarch::workspace::Panel> built(
        quillmarch::workspace::construct_panel(quillmarch::panels::PanelKind::NonTime));
    // The constructor table outlives this test, so the entry is cleared; the panel already built
    // is not affected.
    quillmarch::workspace::set_panel_constructor(quillmarch::panels::PanelKind::NonTime, nullptr);
    EXPECT_NE(dynamic_cast<np::NonTimePanelView*>(built.get()), nullptr);
  }
  // The panel gone, its feeds end before the next test changes what they read.
  EXPECT_TRUE(nontime_pump_until(
      [&] {
        // Ends only when every connection the server has seen is closed, those of the second panel
        // and of the coin switch included.
        for (std::size_t c = 0; c < ws.connection_count(); ++c)
          if (!ws.ended(c)) return false;
        return true;
      },
      3'000));
  // Runs after the wait above, so that no feed is still using the endpoints and timing when they
  // go back to their defaults.
  quillmarch::feed_runtime::reset_feed_timing();
  hl_common::reset_endpoints();
}

}  // namespace
