/*
 * Checks the footprint panel layer by layer: the feed against local HTTP and WebSocket servers,
 * the back-fill against a database file, the painter against a recorded list of drawing operations
 * and against real pixels, and finally the whole widget. The clock, the feed timing and the
 * endpoints are process-wide, so a test that replaces them puts them back at its end. Widget tests
 * also need the Qt application first, and queued results reach the view only while events are
 * being processed.
 */
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <json_io_testing/json_io_testing.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/depth_store.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/footprint_view.hpp>
#include <quillmarch/kline_render.hpp>
#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_testing.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>

namespace {

namespace fp = quillmarch::footprint_panel;
namespace kr = quillmarch::kline_render;
namespace fl = quillmarch::footprint_layout;
using Window = std::pair<std::int64_t, std::int64_t>;
using fp::Timeframe;
using RS = kr::RecordingSink;

// Runs the Qt event loop in slices until done() holds, and returns false on timeout. The deadline
// uses steady_clock, so a test that freezes the feed clock still times out. A condition that never
// holds turns this into a plain wait.
template <class F>
bool footprint_pump_until(F done, int ms = 10'000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::string candles_reply() {
  return boost::json::serialize(json_io_testing::fixture_response("get_candles_snapshot-1.json").value());
}

// The arguments are pasted into the JSON without escaping, so they must hold no quotes or
// backslashes. The size is fixed at 0.5.
std::string trades_text(std::uint64_t tid, std::int64_t t, const char* px, const char* side = "B") {
  return R"({"channel":"trades","data":[{"coin":"BTC","side":")" + std::string(side) + R"(","px":")" + px +
         R"(","sz":"0.5","time":)" + std::to_string(t) + R"(,"tid":)" + std::to_string(tid) +
         R"(,"users":["0xa","0xb"]}]})";
}

// ---- feed ----------------------------------------------------------------------------------

TEST(FootprintFeed, SnapshotWindowStartsSixBarsBackNotBeforeTheEpoch) {
  // Six one-minute bars are 360'000 ms: 10'000'000 − 360'000 = 9'640'000.
  EXPECT_EQ(fp::snapshot_window(Timeframe::M1, 10'000'000), Window(9'640'000, 10'000'000));
  // Six days are 518'400'000 ms, more than the time since the epoch here, so the start stops at 0.
  // A negative time below brings both ends to 0.
  EXPECT_EQ(fp::snapshot_window(Timeframe::D1, 100'000'000), Window(0, 100'000'000));
  EXPECT_EQ(fp::snapshot_window(Timeframe::H1, -5), Window(0, 0));
  EXPECT_EQ(quillmarch::feed_runtime::FeedTiming{}.series_reconnect, std::chrono::milliseconds(5'000));
}

// The first connection sends trade 1 and drops, the second sends trade 2 and stays open. Seeing
// trade 2 therefore proves a resubscription, and the time between the close message and trade 2
// shows which delay was used.
TEST(FootprintFeed, CandlesOnceThenTradesResubscribingAfterTheSeriesDelayAndEndingWhenDropped) {
  testkit::HttpServer http;
  http.set_default_reply(testkit::HttpReply::json(candles_reply()));
  testkit::WsServer ws;
  // Waiting for one message holds the trade back until the client has sent its subscription.
  ws.script(0, testkit::WsScript().wait_for_messages(1).send_text(trades_text(1, 1'000, "100")).drop());
  ws.script(1, testkit::WsScript().wait_for_messages(1).send_text(trades_text(2, 2'000, "101")).keep_open());
  hl_common::set_endpoints(hl_common::Network::Mainnet, {http.url(), ws.url()});
  auto timing = quillmarch::feed_runtime::feed_timing();
  // The two delays are far apart on purpose: a reconnection after about 10 ms would fail the lower
  // bound of 280 ms at the end.
  timing.series_reconnect = std::chrono::milliseconds(300);
  timing.reconnect = std::chrono::milliseconds(10);  // the tape's delay must not be the one used
  timing.receiver_check = std::chrono::milliseconds(20);
  quillmarch::feed_runtime::set_feed_timing(timing);
  // A fixed time makes the requested start predictable: six minutes before 10'000'000 is the
  // 9'640'000 expected in the request body.
  quillmarch::feed_runtime::set_clock([] { return std::int64_t{10'000'000}; });
  std::vector<fp::FeedItem> got;
  std::chrono::steady_clock::time_point closed_at, reopened_at;
  {
    // The receiver lives in this inner scope, and leaving the scope is what ends the feed.
    auto rx = fp::stream_footprint("BTC", Timeframe::M1);
    for (;;) {
      auto m = rx.recv_for(std::chrono::seconds(10));
      ASSERT_TRUE(m && *m);
      got.push_back(std::move(**m));
      const auto* tr = std::get_if<fp::TradesMsg>(&got.back().msg);
      // Noted when the client reports the close, not when the server drops, so the measured gap
      // starts where the client's delay starts.
      if (tr && !tr->result && tr->result.error() == "WebSocket closed") closed_at = std::chrono::steady_clock::now();
      if (tr && tr->result && tr->result->at(0).tid == 2) {
        reopened_at = std::chrono::steady_clock::now();
        break;
      }
    }
    // The market goes quiet; dropping the receiver must still close the socket.
  }
  // Taken once the receiver is already destroyed, so the limit below measures how long the socket
  // outlives it.
  const auto dropped = std::chrono::steady_clock::now();
  // Connection 1 is scripted to stay open and sends nothing more, so its end can come only from
  // the client noticing that nobody receives.
  EXPECT_TRUE(ws.wait_for_end(1, std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(1'500));
  // Restored before the assertions below, which leave the test at once when they fail and would
  // otherwise pass the fake settings on to later tests.
  quillmarch::feed_runtime::reset_clock();
  quillmarch::feed_runtime::reset_feed_timing();
  hl_common::reset_endpoints();

  ASSERT_GE(got.size(), 3U);
  for (const auto& m : got) {
    EXPECT_EQ(m.coin, "BTC");
    EXPECT_EQ(m.timeframe, Timeframe::M1);
  }
  // Candles must be the first item: the feed delivers the snapshot before any trade.
  const auto* c = std::get_if<fp::CandlesMsg>(&got[0].msg);
  ASSERT_TRUE(c && c->result);
  EXPECT_FALSE(c->result->empty());
  EXPECT_EQ(http.request_count(), 1U);  // once per feed, not per resubscription
  const auto body = boost::json::parse(http.requests().at(0).body);
  EXPECT_EQ(body.at("req").at("startTime").as_int64(), 9'640'000);
  EXPECT_EQ(body.at("req").at("interval").as_string(), "1m");
  // Without this check a missing close message would go unnoticed: closed_at would be the clock's
  // epoch and the gap below would normally be huge and pass.
  EXPECT_NE(closed_at, std::chrono::steady_clock::time_point{});
  EXPECT_GE(reopened_at - closed_at, std::chrono::milliseconds(280));
}

// ---- back-fill -----------------------------------------------------------------------------

TEST(FootprintBackfill, ReadsTradesAndMinutesOrNothing) {
  testkit::TempDir dir;
  EXPECT_FALSE(fp::read_backfill(dir.path(), "BTC", 60'000, 1'000'000));  // a directory is no database
  {
    auto db = quillmarch::depth_store::DepthDb::open_at(dir / "depth.db");
    // The block closes the new, still empty database before it is read.
    ASSERT_TRUE(db);
  }
  const auto empty = fp::read_backfill(dir / "depth.db", "BTC", 360'000, 1'000'000);
  // An empty database gives a result with empty lists, unlike the unreadable path above, which
  // gives no result at all.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->trades.empty());
  EXPECT_TRUE(empty->minutes.empty());
  {
    auto db = quillmarch::depth_store::DepthDb::open_at(dir / "depth.db");
    using quillmarch::depth_store::TradeIngest;
    const std::vector<std::pair<std::string, TradeIngest>> rows{
        {"BTC", {std::nullopt, std::nullopt, 1, 700'000, 100, 1, true}},
        {"BTC", {std::nullopt, std::nullopt, 2, 760'001, 101, 2, false}},
        {"BTC", {std::nullopt, std::nullopt, 3, 100, 99, 1, false}},  // before the window
        {"ETH", {std::nullopt, std::nullopt, 4, 600'000, 5, 1, false}}};
    ASSERT_TRUE(db->insert_trades(rows));
  }
  // The window runs from 1'000'000 − 360'000 = 640'000 ms, which keeps the first two rows. The ETH
  // row belongs to another coin.
  const auto r = fp::read_backfill(dir / "depth.db", "BTC", 360'000, 1'000'000);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->trades.size(), 2U);
  EXPECT_EQ(r->trades[1].tid, 2);
  // 700'000 / 60'000 and 760'001 / 60'000, rounded down, give minutes 11 and 12.
  EXPECT_EQ(r->minutes, (std::vector<std::int64_t>{11, 12}));
  EXPECT_EQ(r->now_ms, 1'000'000);
}

// ---- painter -------------------------------------------------------------------------------

struct PaintFixture : ::testing::Test {
  // The context below points at this member, so a test that compares with colours.down or
  // colours.gold sees the very values the painter used.
  kr::SkinColours colours = kr::skin_colours(0);
  // The text lookup returns its key, so tests search for keys such as "fp_unobserved" whatever the
  // language. The offset of 0 keeps time labels in UTC.
  fp::PaintContext ctx{&colours, true, [](std::string_view k) { return std::string(k); },
                       [](std::int64_t) { return std::optional<std::int64_t>(0); }};
  RS sink;
  // 64 px on the right belong to the price axis and 22 px at the bottom to the time axis: 564 − 64
  // = 500 and 122 − 22 = 100.
  fp::Bounds bounds{0, 0, 564, 122};  // plot 500 × 100

  // The bar's totals are summed from its rows, so the delta label always agrees with the cells a
  // test passes in.
  fl::BarSnap bar(std::int64_t open_ms, std::vector<fl::LevelSnap> rows, fl::Coverage cov = fl::Coverage::Complete) {
    fl::BarSnap b;
    b.open_ms = open_ms;
    b.rows = std::move(rows);
    b.coverage = cov;
    for (const auto& r : b.rows) {
      b.sell_volume += r.sell;
      b.buy_volume += r.buy;
    }
    return b;
  }
  // The pointers refer into sink.ops and are valid until that list is cleared or painted into
  // again.
  std::vector<const RS::Op*> ops(RS::Kind kind) const {
    std::vector<const RS::Op*> out;
    for (const auto& o : sink.ops)
      if (o.kind == kind) out.push_back(&o);
    return out;
  }
  std::size_t count_text(std::string_view s) const {
    std::size_t n = 0;
    for (const auto* o : sink.texts()) n += o->text == s;
    return n;
  }
};

TEST_F(PaintFixture, CoverageHatchesOneUnobservedTextPerRunAndDeltaLabels) {
  fl::ViewSnap snap;
  snap.tick = 1;
  // Each bar tests one form of the label. This one is partial and still forming: 1234.56 − 0 gives
  // "◐Δ1.2k+" in the muted colour. Bar 3 is finalized with 0 − 0.5, so it has no plus sign, and
  // bar 4 is forming with 1 − 1 = 0.
  auto b0 = bar(0, {{5, 0, 1234.56, fl::Imbalance::None, false}}, fl::Coverage::Partial);
  auto b1 = bar(60'000, {}, fl::Coverage::Unobserved);
  auto b2 = bar(120'000, {}, fl::Coverage::Unobserved);
  auto b3 = bar(180'000, {{5, 0.5, 0, fl::Imbalance::None, false}});
  b3.finalized = true;
  auto b4 = bar(240'000, {{5, 1, 1, fl::Imbalance::None, false}});
  snap.bars = {b0, b1, b2, b3, b4};
  snap.max_level_total = 1234.56;
  fp::paint_footprint(sink, ctx, snap, Timeframe::M1, bounds, std::nullopt, {0, 10});
  // Bar 0 partial; bars 1 and 2 unobserved, hatched as one run; each covers the plot height
  // (in short bands).
  float partial_h = 0, unobserved_h = 0;
  for (const auto* h : ops(RS::Kind::Hatch)) {
    // The hatch period tells the two kinds apart: 11 for partial coverage, 7 for unobserved.
    // Heights are added up because one area comes as several bands.
    if (h->period == 11) {
      EXPECT_FLOAT_EQ(h->rect.x, 0);
      EXPECT_FLOAT_EQ(h->rect.w, 100);  // col_w = 500 / 5
      partial_h += h->rect.h;
    } else {
      EXPECT_EQ(h->period, 7);
      EXPECT_FLOAT_EQ(h->rect.x, 100);
      // Bars 1 and 2 span x 100 to 300 as a single run, which is also why the text appears once,
      // centred at 200.
      EXPECT_FLOAT_EQ(h->rect.w, 200);
      unobserved_h += h->rect.h;
    }
  }
  EXPECT_FLOAT_EQ(partial_h, 100);
  EXPECT_FLOAT_EQ(unobserved_h, 100);
  EXPECT_EQ(count_text("fp_unobserved"), 1U);
  const auto* unobs = sink.find_text("fp_unobserved");
  EXPECT_NEAR(unobs->rect.x + unobs->rect.w / 2, 200, 0.01);  // centred over bars 1 and 2
  EXPECT_TRUE(sink.find_text("◐Δ1.2k+"));
  EXPECT_EQ(sink.find_text("◐Δ1.2k+")->colour, colours.muted);
  EXPECT_TRUE(sink.find_text("Δ-0.5000"));
  EXPECT_EQ(sink.find_text("Δ-0.5000")->colour, colours.down);
  EXPECT_TRUE(sink.find_text("Δ0.0000+"));
  // The seven price-axis labels stay inside the canvas, the top one too.
  std::size_t axis_labels = 0;
  // Texts starting at x 506 or beyond lie right of the 500 px plot, which singles out the price
  // axis.
  for (const auto* t : sink.texts())
    if (t->rect.x >= 506) {
      ++axis_labels;
      EXPECT_GE(t->rect.y, 0) << t->text;
    }
  EXPECT_EQ(axis_labels, 7U);
}

TEST_F(PaintFixture, RowsClipAndBarsScale) {
  fl::ViewSnap snap;
  snap.tick = 1;  // row_h = 1 / 10 × 100 = 10
  snap.max_level_total = 4;
  // Price 10 sits at y 0: half above the plot. Price 20 is entirely above it.
  snap.bars = {bar(0, {{10, 4, 0, fl::Imbalance::Sell, true}, {20, 1, 1, fl::Imbalance::Buy, true}})};
  fp::paint_footprint(sink, ctx, snap, Timeframe::M1, bounds, std::nullopt, {0, 10});
  const auto rects = ops(RS::Kind::Rect);
  // col_w 500, half_w = (500 − 6) / 2 − 1 = 246: the sell bar of the largest total is exactly that.
  const auto sell = std::find_if(rects.begin(), rects.end(),
                                 [&](const RS::Op* o) { return o->colour == kr::at(colours.down, 0.75f); });
  ASSERT_NE(sell, rects.end());
  EXPECT_FLOAT_EQ((*sell)->rect.w, 246);
  // The bar ends 3 px left of the column's centre at 250, so it starts at x 1.
  EXPECT_FLOAT_EQ((*sell)->rect.x, 250 - 3 - 246);
  EXPECT_FLOAT_EQ((*sell)->rect.y, 0);  // clipped to the top
  EXPECT_FLOAT_EQ((*sell)->rect.h, 4);  // h = 5, bar height h − 1
  // Nothing of the row above the plot: no buy tint or bar anywhere.
  for (const auto* o : rects) {
    EXPECT_NE(o->colour, kr::at(colours.up, 0.18f));
    EXPECT_NE(o->colour, kr::at(colours.up, 0.75f));
  }
  const auto tint = std::count_if(rects.begin(), rects.end(),
                                  [&](const RS::Op* o) { return o->colour == kr::at(colours.down, 0.18f); });
  EXPECT_EQ(tint, 1);
  const auto gold =
      std::count_if(rects.begin(), rects.end(), [&](const RS::Op* o) { return o->colour == colours.gold; });
  // An outline is made of four thin rectangles; eight would mean that the hidden row was outlined
  // too.
  EXPECT_EQ(gold, 4);  // one outline only
}

TEST_F(PaintFixture, CrosshairAtTheRightEdgeAndTheTooltipLimit) {
  for (const double tick : {1.0, 2.0}) {  // row_h 10 (limit 20) and 20 (limit 40)
    // The sink keeps adding operations, so without clearing it the second pass would find texts of
    // the first.
    sink.ops.clear();
    fl::ViewSnap snap;
    snap.tick = tick;
    snap.max_level_total = 2;
    snap.bars = {bar(0, {{9, 1, 0, fl::Imbalance::None, false}}), bar(60'000, {{5, 1, 1, fl::Imbalance::Buy, true}})};
    // Right edge of the plot (x = 500), 30 px below the row at price 5 (y = 50).
    fp::paint_footprint(sink, ctx, snap, Timeframe::M1, bounds, std::pair{500.f, 80.f}, {0, 10});
    const kr::Colour cross{0.583333f, 0.7f, 0.55f, 0.5f};
    EXPECT_TRUE(std::any_of(sink.ops.begin(), sink.ops.end(), [&](const auto& o) { return o.colour == cross; }));
    EXPECT_TRUE(sink.find_text("2.000"));  // the cursor price in the tag
    if (tick == 1.0) {
      EXPECT_FALSE(sink.find_text("POC")) << "30 px is beyond the 20 px limit";
    } else {
      // The last bar's row: price, sell × buy, delta, POC, imbalance.
      EXPECT_TRUE(sink.find_text("1.00 × 1.00"));
      EXPECT_TRUE(sink.find_text("Δ 0.0000"));
      EXPECT_TRUE(sink.find_text("POC"));
      EXPECT_TRUE(sink.find_text("IMB ▲"));
    }
  }
  // One pixel beyond the plot: no crosshair.
  sink.ops.clear();
  fl::ViewSnap snap;
  snap.bars = {bar(0, {})};
  fp::paint_footprint(sink, ctx, snap, Timeframe::M1, bounds, std::pair{501.f, 50.f}, {0, 10});
  const kr::Colour cross{0.583333f, 0.7f, 0.55f, 0.5f};
  EXPECT_FALSE(std::any_of(sink.ops.begin(), sink.ops.end(), [&](const auto& o) { return o.colour == cross; }));
}

TEST_F(PaintFixture, ManyLargeTradesAtOnePriceLookAsEverySquareDrawn) {
  // A busy bar: hundreds of large trades at two prices, sides mixed, at fractional positions.
  // The painted pixels are those of every square drawn one after another in arrival order.
  qt_testing::app();
  // Fractional origin and size put the squares' edges between pixels, where overlapping blended
  // edges make the result depend on how often and in which order they are drawn.
  const fp::Bounds b{0.3f, 0.6f, 301.7f, 122.4f};
  fl::ViewSnap plain;
  plain.tick = 1;
  plain.bars = {bar(0, {}), bar(60'000, {})};
  fl::ViewSnap busy = plain;
  // Price alternates with period 2 and side with period 3, so each price gets both sides: k = 0 is
  // a buy at 6.7, k = 1 a sell at 4.3, k = 4 a sell at 6.7.
  for (int k = 0; k < 1000; ++k) busy.bars[1].large_trades.emplace_back(k % 2 ? 4.3 : 6.7, k % 3 != 1);
  // Paints the snapshot, then optionally adds the squares one by one through the same sink type.
  // Both images thus share the background and the rasteriser and can differ in the squares alone.
  const auto draw = [&](const fl::ViewSnap& snap, bool squares_by_hand) {
    QImage img(320, 130, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    kr::QPainterSink qs(p);
    fp::paint_footprint(qs, ctx, snap, Timeframe::M1, b, std::nullopt, {0, 10});
    if (squares_by_hand) {
      // Column 1 of two over a plot of 237.7 × 100.4: nothing else is drawn where the squares are.
      const float plot_w = b.w - 64, plot_h = b.h - 22, cx = b.x + plot_w * 0.75f;
      for (const auto& [px, buy] : busy.bars[1].large_trades) {
        const float y = static_cast<float>(b.y + plot_h * (10 - px) / 10);
        // Each mark is a 6 px square in the text colour with a 4 px square in the side's colour on
        // top.
        qs.rect({cx - 3, y - 3, 6, 6}, kr::at(colours.text, 0.9f));
        qs.rect({cx - 2, y - 2, 4, 4}, buy ? colours.up : colours.down);
      }
    }
    // Must come before p.end(), since nothing can be drawn through a painter that has ended.
    qs.flush();
    p.end();
    return img;
  };
  const QImage painted = draw(busy, false), reference = draw(plain, true);
  // Guards the comparison below: if the marks did not change the picture at all, the test would
  // say nothing about them.
  EXPECT_NE(painted, draw(plain, false));
  EXPECT_EQ(painted, reference);
}

TEST_F(PaintFixture, TimeLabelsUseTheOffsetInForceAtEachBar) {
  // A change of offset between the two bars (as at a daylight-saving switch).
  ctx.utc_offset_s = [](std::int64_t ms) { return std::optional<std::int64_t>(ms < 3'600'000 ? 3'600 : 7'200); };
  fl::ViewSnap snap;
  // 00:59 UTC plus one hour is 01:59, and 01:00 UTC plus two hours is 03:00. One offset for the
  // whole axis would get one of the two labels wrong.
  snap.bars = {bar(3'540'000, {}), bar(3'600'000, {})};
  fp::paint_footprint(sink, ctx, snap, Timeframe::M1, bounds, std::nullopt, {0, 10});
  EXPECT_TRUE(sink.find_text("01:59"));
  EXPECT_TRUE(sink.find_text("03:00"));
  sink.ops.clear();
  fp::paint_footprint(sink, ctx, snap, Timeframe::D1, bounds, std::nullopt, {0, 10});
  // Daily bars are labelled with the date, and both bars fall on 1 January 1970.
  EXPECT_EQ(count_text("01/01"), 2U);
  // Texts of the axis and the tag.
  EXPECT_EQ(fp::fmt_price(12345.67), "12345.7");
  EXPECT_EQ(fp::fmt_price(0.001234), "0.001234");
  EXPECT_EQ(fp::fmt_volume(-1234.56), "-1.2k");
  EXPECT_EQ(fp::fmt_volume(0.5), "0.5000");
}

TEST_F(PaintFixture, TwoBarsOnAnImage) {
  // Drawing text on an image needs the fonts of a running Qt application, even though no widget is
  // shown.
  qt_testing::app();
  fl::ViewSnap snap;
  snap.tick = 1;
  snap.max_level_total = 2;
  snap.bars = {bar(0, {{5, 2, 0, fl::Imbalance::None, false}}), bar(60'000, {{5, 0, 2, fl::Imbalance::None, false}})};
  QImage img(564, 122, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  {
    // The block ends the painting before any pixel is read. The sink is declared second, so it is
    // destroyed first, while the painter is still active.
    QPainter p(&img);
    kr::QPainterSink qs(p);
    fp::paint_footprint(qs, ctx, snap, Timeframe::M1, bounds, std::nullopt, {0, 10});
  }
  // Bar 0's sell bar grows left of its centre (x 125), bar 1's buy bar right of its centre (x 375).
  const QColor sell = img.pixelColor(60, 50), buy = img.pixelColor(440, 50);
  EXPECT_GT(sell.red(), sell.green());
  EXPECT_GT(buy.green(), buy.red());
  EXPECT_EQ(img.pixelColor(60, 90), QColor(Qt::black));  // below the row: untouched
}

// ---- the panel -----------------------------------------------------------------------------

TEST(FootprintView, LiveCellsBackfillControlsAndDrops) {
  qt_testing::app();
  quillmarch::panel_testing::SettingsSandbox sandbox;
  // Rounds down to the full minute and adds 30 s: 1'700'000'000'000 is 20'000 ms into its minute,
  // giving 1'700'000'010'000. Standing mid-minute keeps the offsets used below within known bars.
  const std::int64_t now = 1'700'000'000'000 - 1'700'000'000'000 % 60'000 + 30'000;
  quillmarch::feed_runtime::set_clock([now] { return now; });
  {
    auto db = quillmarch::depth_store::DepthDb::open_at(quillmarch::depth_store::default_path());
    ASSERT_TRUE(db);
    using quillmarch::depth_store::TradeIngest;
    // 90 s and 80 s before now are 0 s and 10 s into the previous minute, so both recorded trades
    // belong to the bar before the live one.
    const std::vector<std::pair<std::string, TradeIngest>> rows{
        {"BTC", {std::nullopt, std::nullopt, 11, now - 90'000, 100'000, 1, true}},
        {"BTC", {std::nullopt, std::nullopt, 12, now - 80'000, 100'010, 1, false}}};
    ASSERT_TRUE(db->insert_trades(rows));
  }
  testkit::HttpServer http;
  // One candle of the current minute: the store is seeded from its close before any trade.
  const std::string open = std::to_string(now - 30'000);
  http.set_default_reply(testkit::HttpReply::json(
      R"([{"T":)" + std::to_string(now + 29'999) +
      R"(,"c":"100000","h":"100100","i":"1m","l":"99900","n":3,"o":"100000","s":"BTC","t":)" + open + R"(,"v":"3"}])"));
  testkit::WsServer ws;
  // A default script serves every connection, because the changes of timeframe and coin below open
  // new ones.
  ws.set_default_script(testkit::WsScript()
                            .wait_for_messages(1)
                            .send_text(trades_text(1, now - 1'000, "100000"))
                            .send_text(trades_text(2, now - 500, "100020", "A"))
                            .keep_open());
  hl_common::set_endpoints(hl_common::Network::Mainnet, {http.url(), ws.url()});
  {
    // Results are posted to the application's thread as queued calls. They run while events are
    // processed, so the view is touched on its own thread and still shows Loading right after it
    // is built.
    fp::FootprintView view(fp::live_sources(
        [](std::function<void()> fn) { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); }));
    view.resize(600, 400);
    view.show();
    auto* empty = view.findChild<QLabel*>("fp-empty");
    EXPECT_EQ(empty->text(), "Loading…");
    // Plain text format keeps Qt from interpreting markup in a status text or coin name.
    EXPECT_EQ(empty->textFormat(), Qt::PlainText);
    EXPECT_EQ(view.findChild<QLabel*>("fp-coin")->textFormat(), Qt::PlainText);
    ASSERT_TRUE(footprint_pump_until([&] { return view.model().status().find("backfilled") != std::string::npos; }))
        << view.model().status() << " backfills " << view.model().backfills_started();
    EXPECT_EQ(view.model().status(), "BTC · LIVE · 2 trades backfilled from local recording");
    // The two recorded trades make two rows at most, so a third row needs a live trade as well.
    ASSERT_TRUE(footprint_pump_until([&] { return view.snap().total_rows >= 3; }));
    EXPECT_TRUE(view.chart()->isVisibleTo(&view));
    EXPECT_FALSE(empty->isVisibleTo(&view));
    EXPECT_EQ(view.findChild<QLabel*>("fp-cells")->text(), QString("cells=%1").arg(view.snap().total_rows));
    // Row size ×2 and the timeframe buttons.
    auto* tick = view.findChild<quillmarch::panel_rows::FlatButton*>("fp-tickmult");
    EXPECT_EQ(tick->text(), "tick ×1");
    tick->click();
    EXPECT_EQ(tick->text(), "tick ×2");
    auto* tf3 = view.findChild<quillmarch::panel_rows::FlatButton*>("fp-tf3");
    ASSERT_TRUE(tf3);
    EXPECT_EQ(tf3->text(), "1h");
    const auto gen = view.model().generation();
    view.findChild<quillmarch::panel_rows::FlatButton*>("fp-tf0")->click();  // current: nothing
    EXPECT_EQ(view.model().generation(), gen);
    tf3->click();
    EXPECT_EQ(view.model().timeframe(), Timeframe::H1);
    // The change of timeframe also returns the row size to ×1, and the button has to follow.
    EXPECT_EQ(tick->text(), "tick ×1");
    // A dropped market switches the coin.
    EXPECT_FALSE(view.drop_symbol("not a payload"));
    EXPECT_TRUE(view.drop_symbol(quillmarch::market_table::encode_drag({{"ETH", "vorn", 4, false}, "ETH"})));
    EXPECT_EQ(view.model().coin(), "ETH");
    // Paint once through the real sink.
    QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
    // No pixels are compared here; the point is that a full paint through the widget runs.
    view.render(&img);
  }
  // The panel's feeds end with it.
  footprint_pump_until([] { return false; }, 300);
  quillmarch::feed_runtime::reset_clock();
  hl_common::reset_endpoints();
}

// A feed the test drives by hand; no back-fill.
struct HandSources : fp::FootprintSources {
  FeedSink sink;
  fp::TaskHandle feed(const std::string&, Timeframe, FeedSink s) override {
    sink = std::move(s);
    return std::make_shared<int>(0);
  }
  fp::TaskHandle backfill(const std::string&, std::int64_t, BackfillSink) override { return nullptr; }
};

TEST(FootprintView, ChartShowsThePaintedFrameWhereverItIsExposed) {
  // The canvas paints into a frame image of its own and puts it on the widget: the widget must
  // show exactly what the painter draws, at the same place, for the whole canvas and for any
  // part of it alone, over whatever lies behind (nothing here).
  qt_testing::app();
  quillmarch::panel_testing::SettingsSandbox sandbox;
  const std::int64_t now = 1'700'000'000'000 - 1'700'000'000'000 % 60'000 + 30'000;
  quillmarch::feed_runtime::set_clock([now] { return now; });
  {
    auto sources = std::make_shared<HandSources>();
    fp::FootprintView view(sources);
    // Called directly on this thread, so the store holds bars before the widget is first shown.
    // The candles open at the start of the previous minute and of the current one.
    sources->sink({{"BTC", Timeframe::M1,
                    fp::CandlesMsg{std::vector<quillmarch::kline_data::KlineBar>{
                        {now - 90'000, 100'000, 100'100, 99'900, 100'050, 3},
                        {now - 30'000, 100'050, 100'080, 100'000, 100'020, 2}}}}});
    // All 40 trades fall in the current minute, 1 ms apart from 20 s before now. Prices run from
    // 100'000 to 100'060 in steps of 10, every third trade is a sell, and the size of 9 stands out
    // against 0.5.
    std::vector<hl_wss_trades::Trade> trades(40);
    for (std::size_t k = 0; k < trades.size(); ++k) {
      auto& t = trades[k];
      t.coin = "BTC";
      t.side = k % 3 ? "B" : "A";
      t.px = std::to_string(100'000 + 10 * static_cast<int>(k % 7));
      t.sz = k == 39 ? "9" : "0.5";  // the last one large
      t.time = static_cast<std::uint64_t>(now - 20'000 + static_cast<std::int64_t>(k));
      t.tid = k + 1;
    }
    sources->sink({{"BTC", Timeframe::M1, fp::TradesMsg{std::move(trades)}}});
    view.resize(437, 311);
    view.show();
    QCoreApplication::processEvents();
    QWidget* chart = view.chart();
    ASSERT_TRUE(chart->isVisible());
    ASSERT_FALSE(view.snap().bars.empty());
    // Set before either image is made, so both the reference and the widget include the same hover
    // position.
    view.model().move(211.5f, 97.25f);  // crosshair, price tag and tooltip

    QImage painted(chart->size(), QImage::Format_ARGB32_Premultiplied);
    // A transparent ground lets the comparison also catch anything the widget fills in behind the
    // frame.
    painted.fill(Qt::transparent);
    {
      // The context points into env, so env must live until painting is done.
      const auto env = kr::current_env();
      const fp::PaintContext ctx{&env.colours, true, env.text, fp::local_utc_offset_s};
      QPainter p(&painted);
      kr::QPainterSink qs(p);
      // The reference uses the view's own snapshot, timeframe, hover and price range, with the
      // chart's size as bounds, so a difference can come only from how the canvas puts its frame
      // on the widget.
      const auto& snap = view.snap();
      fp::paint_footprint(qs, ctx, snap, view.model().timeframe(),
                          {0, 0, static_cast<float>(chart->width()), static_cast<float>(chart->height())},
                          view.model().hover(), {snap.y_min, snap.y_max});
    }
    // Two blank images would also be equal, so the reference must contain something first.
    ASSERT_NE(painted, [&] {
      QImage blank(painted.size(), painted.format());
      blank.fill(Qt::transparent);
      return blank;
    }());
    const auto shown = [&](const QRect& part) {
      QImage out(part.size(), QImage::Format_ARGB32_Premultiplied);
      out.fill(Qt::transparent);
      // The region's top left corner lands at the image's origin, which is why the result compares
      // with a plain copy of that part. Passing DrawChildren alone leaves out the window
      // background, which would fill the transparent pixels.
      chart->render(&out, QPoint(), QRegion(part), QWidget::DrawChildren);
      return out;
    };
    EXPECT_EQ(shown(chart->rect()), painted);
    // An inner part, the right strip with the price axis and a little of the plot, and a single
    // corner pixel. A frame placed relative to the exposed part instead of the widget would fail
    // on the first two.
    for (const QRect part :
         {QRect(37, 41, 150, 90), QRect(chart->width() - 70, 0, 70, chart->height()), QRect(0, 0, 1, 1)})
      EXPECT_EQ(shown(part), painted.copy(part))
          << part.x() << "," << part.y() << " " << part.width() << "×" << part.height();
  }
  quillmarch::feed_runtime::reset_clock();
}

}  // namespace
