#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <quillmarch/dom_heatmap_render.hpp>

namespace {

namespace hr = quillmarch::dom_heatmap_render;
using quillmarch::kline_render::RecordingSink;
using Kind = RecordingSink::Kind;

hr::Env env() {
  hr::Env e;
  e.colours.text = {0, 0, 1, 1};
  e.colours.muted = {0, 0, 0.6f, 1};
  e.colours.up = {120, 1, 0.5f, 1};
  e.colours.down = {0, 1, 0.5f, 1};
  e.colours.gold = {45, 1, 0.5f, 1};
  e.colours.panel_bg = {220, 0.2f, 0.1f, 1};
  e.text = [](std::string_view key) { return key == "dh_no_record" ? std::string("not recorded") : std::string(key); };
  return e;
}

std::vector<const RecordingSink::Op*> ops_of(const RecordingSink& s, Kind k) {
  std::vector<const RecordingSink::Op*> out;
  for (const auto& op : s.ops)
    if (op.kind == k) out.push_back(&op);
  return out;
}

TEST(DomHeatmapFormat, TimeSpanAndPriceTexts) {
  const struct {
    std::int64_t t, now;
    const char* want;
  } labels[] = {{2000, 1000, "-0s"}, {0, 59'999, "-59s"}, {0, 60'000, "-1m00s"}, {0, 187'000, "-3m07s"}};
  for (const auto& c : labels) EXPECT_EQ(hr::format_time_label(c.t, c.now), c.want) << c.now;

  const struct {
    std::int64_t ms;
    const char* want;
  } spans[] = {{3'599'999, "59m 59s"}, {3'600'000, "1h 0m"}, {7'500'000, "2h 5m"},
               {200'000, "3m 20s"},    {45'000, "45s"},      {-5'000, "0s"}};
  for (const auto& c : spans) EXPECT_EQ(hr::fmt_span(c.ms), c.want) << c.ms;

  const struct {
    double tick;
    const char* want;
  } prices[] = {{0.5, "100.2"}, {0.0001, "100.2000"}, {5, "100"}, {1e-12, "100.20000000"}, {0, "100.20"}};
  for (const auto& c : prices) EXPECT_EQ(hr::format_price(100.2, c.tick), c.want) << c.tick;
}

// A clock time uses the UTC offset in force at that instant, not today's.
TEST(DomHeatmapFormat, ClockFollowsTheOffsetOfItsOwnInstant) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  EXPECT_EQ(hr::fmt_clock(1'768'478'400'000), "01-15 13:00:00");  // 2026-01-15 12:00 UTC, winter
  EXPECT_EQ(hr::fmt_clock(1'784'116'800'000), "07-15 14:00:00");  // 2026-07-15 12:00 UTC, summer
  EXPECT_EQ(hr::fmt_clock(-500), "01-01 00:59:59");
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(DomHeatmapRamp, EntriesAreColourMapSamplesWithClampedAlpha) {
  for (const auto map : {hr::Colormap::Bookmap, hr::Colormap::Magma}) {
    const auto ramp = hr::colour_ramp(map, 0.25f);
    EXPECT_EQ(ramp[0], (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    for (std::size_t i = 1; i < 256; ++i) {
      EXPECT_GE(ramp[i][3], 12) << i;
      EXPECT_LE(ramp[i][3], 234) << i;
    }
    const std::uint32_t top = hl_depth_heatmap::sample(map, 1.0f);
    EXPECT_EQ(ramp[255],
              (std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(top >> 16), static_cast<std::uint8_t>(top >> 8),
                                           static_cast<std::uint8_t>(top), 234}));
  }
}

TEST(DomHeatmapLayers, GapsAreBandsHatchedAndLabelledWhenWide) {
  const hr::HeatmapView view{0, 1000, 90, 110, 100, 200};
  const struct {
    hr::Gap gap;
    std::size_t bands;
    bool label;
    float x, w;
  } cases[] = {{{0, 4}, 0, false, 0, 0},
               {{0, 500}, 1, false, 10, 50},
               {{-1000, 700}, 1, true, 10, 70},
               {{900, 5000}, 1, false, 100, 10}};
  for (const auto& c : cases) {
    RecordingSink s;
    const std::vector<hr::Gap> gaps{c.gap};
    hr::paint_gaps_view(s, env(), gaps, view, 10, 5, 100, 200);
    const auto rects = ops_of(s, Kind::Rect);
    ASSERT_EQ(rects.size(), c.bands) << c.gap.first;
    EXPECT_EQ(s.find_text("not recorded") != nullptr, c.label) << c.gap.first;
    if (c.bands == 0) continue;
    EXPECT_FLOAT_EQ(rects[0]->rect.x, c.x);
    EXPECT_FLOAT_EQ(rects[0]->rect.w, c.w);
    for (const auto* st : ops_of(s, Kind::Stroke)) {
      // 45° lines inside the band.
      EXPECT_NEAR(st->pts[1].x - st->pts[0].x, st->pts[1].y - st->pts[0].y, 1e-3);
      EXPECT_GE(st->pts[0].x, c.x - 1e-3);
      EXPECT_LE(st->pts[1].x, c.x + c.w + 1e-3);
    }
  }
  // Before any frame: the window ends at now − offset.
  RecordingSink s;
  const std::vector<hr::Gap> gaps{{5'000, 10'000}};
  hr::paint_gaps_window(s, env(), gaps, 20'000, 10'000, 10'000, 0, 0, 100, 50);
  const auto rects = ops_of(s, Kind::Rect);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_FLOAT_EQ(rects[0]->rect.x, 50);
  EXPECT_FLOAT_EQ(rects[0]->rect.w, 50);
}

hl_depth_heatmap::HeatmapStore store_of(std::vector<std::tuple<std::int64_t, double, double>> frames) {
  hl_depth_heatmap::HeatmapStore store(1.0, 250, 180'000);
  for (const auto& [t, bid, ask] : frames) {
    std::vector<hr::PriceLevel> bids, asks;
    if (bid > 0) bids.push_back({bid, 1});
    if (ask > 0) asks.push_back({ask, 1});
    store.push_snapshot(t, bids, asks);
  }
  return store;
}

TEST(DomHeatmapLayers, BestPriceStepLinesKeepTheirLastVisiblePoint) {
  const hr::HeatmapView view{0, 1000, 90, 110, 100, 200};
  const auto store = store_of({{0, 100, 101}, {250, 200, 101}, {500, 99, 102}, {1250, 98, 103}});
  RecordingSink s;
  hr::paint_bbo_lines(s, env().colours, store, 0, view, 1.0, 0, 0, 100, 200);
  const auto strokes = ops_of(s, Kind::Stroke);
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(strokes[0]->colour, env().colours.down);
  EXPECT_EQ(strokes[1]->colour, env().colours.up);
  // Bid: 100 at x 0, then (outside at 250) one step to 99 at x 50; the frame after t_end is not read.
  const float y100 = std::floor(200 * 10.0f / 20) + 2, y99 = std::floor(200 * 11.0f / 20) + 2;
  const std::vector<hr::PointF> bid{{0, y100}, {50, y100}, {50, y99}};
  EXPECT_EQ(strokes[1]->pts, bid);
  EXPECT_EQ(strokes[0]->pts.size(), 4u);  // an unchanged best ask only lengthens its level

  RecordingSink one;
  const auto single = store_of({{0, 100, 101}});
  hr::paint_bbo_lines(one, env().colours, single, 0, view, 1.0, 0, 0, 100, 200);
  EXPECT_TRUE(one.ops.empty());
}

TEST(DomHeatmapLayers, BubblesSitAtTheBestPriceWithClampedRadii) {
  const hr::HeatmapView view{0, 1000, 90, 110, 100, 200};
  const auto store = store_of({{0, 100, 0}});  // no asks
  const double thr = 1000;
  const std::vector<hr::TapeTrade> trades{
      {100, 105, thr / 105, true},                   // exactly the threshold: radius 6, at its own price
      {200, 100, thr * std::exp(8.5) / 100, false},  // far above: radius 28, at the best bid
      {1500, 100, 100, true},                        // after t_end
      {300, 150, 100, true}};                        // price outside the window
  RecordingSink s;
  hr::paint_big_trade_bubbles(s, env().colours, trades, store, view, thr, 1.0, 0, 0, 100, 200);
  const auto rects = ops_of(s, Kind::Rect);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_FLOAT_EQ(rects[0]->radius, 6);
  EXPECT_FLOAT_EQ(rects[0]->rect.y + 6, std::floor(200 * 5.0f / 20) + 2);
  EXPECT_FLOAT_EQ(rects[1]->radius, 28);
  EXPECT_FLOAT_EQ(rects[1]->rect.y + 28, std::floor(200 * 10.0f / 20) + 2);
  EXPECT_EQ(ops_of(s, Kind::Stroke).size(), 2u);  // one border each
}

TEST(DomHeatmapLayers, BookColumnBarsScaleWithTheLargestRow) {
  const hr::HeatmapView view{0, 1000, 90, 110, 100, 80};  // 20 ticks over 80 px: 4 px rows
  {
    RecordingSink s;
    const std::vector<hr::PriceLevel> bids{{100, 1000}, {95, 1}}, asks{{101, 0}};
    hr::paint_dom_column(s, env().colours, bids, asks, view, hr::Colormap::Bookmap, 1.0, 0, 0.25f, 200, 0, 152);
    const auto rects = ops_of(s, Kind::Rect);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_FLOAT_EQ(rects[0]->rect.w, 2);    // a tiny share still shows
    EXPECT_FLOAT_EQ(rects[1]->rect.w, 152);  // the largest row fills the column
    EXPECT_FLOAT_EQ(rects[1]->rect.h, 4);
    ASSERT_EQ(s.texts().size(), 1u);  // the bid row's label only: no ask notional
    EXPECT_EQ(s.texts()[0]->colour, env().colours.up);
  }
  RecordingSink empty;
  const std::vector<hr::PriceLevel> none;
  hr::paint_dom_column(empty, env().colours, none, none, view, hr::Colormap::Bookmap, 1.0, 0, 0.25f, 200, 0, 152);
  EXPECT_TRUE(empty.ops.empty());
}

// A live-looking store: a frame every 250 ms up to `now` around a mid of 100 at tick 0.5.
hr::StoreHandle busy_store(std::int64_t now, std::int64_t interval) {
  auto h = std::make_shared<hr::Guarded<hl_depth_heatmap::HeatmapStore>>(0.5, interval, 180'000);
  for (std::int64_t t = now - 60'000; t <= now; t += interval) {
    std::vector<hr::PriceLevel> bids, asks;
    for (int i = 0; i < 20; ++i) {
      bids.push_back({99.5 - 0.5 * i, 1.0 + i});
      asks.push_back({100.5 + 0.5 * i, 1.0 + i});
    }
    h->value.push_snapshot(t, bids, asks);
  }
  return h;
}

hr::HeatmapPaintInput live_input(std::int64_t now, std::int64_t interval = 250) {
  hr::HeatmapPaintInput in;
  in.chart_bounds = std::make_shared<hr::Bounds>();
  in.store = busy_store(now - 1000, interval);
  in.trades = std::make_shared<hr::Guarded<hr::TradeStream>>(180'000);
  in.book =
      std::make_shared<hr::Guarded<std::optional<hr::Book>>>(hr::Book{{{99.5, 3}, {99, 2}}, {{100.5, 1}, {101, 4}}});
  in.sprite_cache = std::make_shared<std::optional<hr::SpriteCache>>();
  in.end_ms = now;
  in.centre_price = 100;
  in.ramp = hr::colour_ramp(hr::Colormap::Bookmap, 0.25f);
  in.data_present = true;
  return in;
}

TEST(DomHeatmapCanvas, WaitingTextBeforeFramesAndGapsInAnEmptyReplay) {
  auto in = live_input(1'000'000);
  in.data_present = false;
  RecordingSink s;
  hr::paint_heatmap(s, env(), in, {0, 0, 100, 300}, nullptr);
  // A plot too narrow for itself still paints: 1 px wide.
  EXPECT_FLOAT_EQ(in.chart_bounds->w, 1);
  EXPECT_FLOAT_EQ(in.chart_bounds->h, 282);
  const auto* wait = s.find_text("dh_waiting");
  ASSERT_NE(wait, nullptr);
  EXPECT_FLOAT_EQ(wait->rect.x, 12);

  in.gaps = std::make_shared<const std::vector<hr::Gap>>(std::vector<hr::Gap>{{0, 2'000'000}});
  RecordingSink g;
  hr::paint_heatmap(g, env(), in, {0, 0, 800, 300}, nullptr);
  EXPECT_EQ(g.find_text("dh_waiting"), nullptr);
  EXPECT_NE(g.find_text("not recorded"), nullptr);
}

TEST(DomHeatmapCanvas, PictureCachedUnderItsKeyAxesAndCrosshair) {
  const std::int64_t now = 1'000'000'000 + 1000;  // 1 s past a 5 s frame boundary
  auto in = live_input(now, 5000);
  std::vector<std::pair<hr::SpritePicture*, hr::RectF>> drawn;
  const hr::DrawPicture draw = [&](hr::SpritePicture& p, hr::RectF r) { drawn.emplace_back(&p, r); };
  const hr::RectF bounds{0, 0, 824, 618};  // plot 600 × 600 with the 152 px column
  RecordingSink s;
  hr::paint_heatmap(s, env(), in, bounds, draw);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].second, (hr::RectF{0, 0, 600, 600}));
  EXPECT_EQ(drawn[0].first->width, 600u);
  EXPECT_EQ(drawn[0].first->bgra.size(), 600u * 600u * 4u);

  // Pointer moves reuse the picture; a new colour map renders another.
  in.hover = hr::PointF{300, 300};
  RecordingSink s2;
  hr::paint_heatmap(s2, env(), in, bounds, draw);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[1].first, drawn[0].first);
  in.colormap = 2;
  RecordingSink s3;
  hr::paint_heatmap(s3, env(), in, bounds, draw);
  EXPECT_NE(in.sprite_cache->value().key.colormap, 0);

  // The rightmost time label: t_end lies one second before now.
  EXPECT_NE(s.find_text("-1s"), nullptr);
  EXPECT_NE(s.find_text("-1m01s"), nullptr);  // the leftmost: t_start, a span before t_end

  // 600 px, zoom 1, tick 0.5: 150 rows of 4 px, 33 labels wanted, a stride of 5 rows.
  std::vector<float> ys;
  for (const auto* t : s.texts())
    if (t->rect.x == 600 + 152 + 4) ys.push_back(t->rect.y);
  ASSERT_GE(ys.size(), 29u);
  EXPECT_LE(ys.size(), 31u);
  EXPECT_NEAR(ys[2] - ys[1], 20, 1e-3);

  // Crosshair: the price snaps to the nearest tick (halves away from zero) and the line sits in
  // the middle of that tick's 4 px row: 99.75 and 100 both give 100, at 300 + 1.5.
  for (const float hy : {300.0f, 302.0f}) {
    in.hover = hr::PointF{300, hy};
    RecordingSink x;
    hr::paint_heatmap(x, env(), in, bounds, draw);
    const auto line = std::find_if(x.ops.begin(), x.ops.end(), [](const auto& op) {
      return op.kind == Kind::Rect && op.rect.h == 1 && op.rect.w == 600 + 152;
    });
    ASSERT_NE(line, x.ops.end()) << hy;
    EXPECT_FLOAT_EQ(line->rect.y, 301.5f) << hy;
    const auto tag = std::find_if(x.ops.begin(), x.ops.end(),
                                  [](const auto& op) { return op.kind == Kind::Text && op.rect.x == 600 + 152 + 3; });
    ASSERT_NE(tag, x.ops.end()) << hy;
    EXPECT_EQ(tag->text, "100.0") << hy;
  }

  // On the bottom edge the price is the window's lowest (100 − 0.5 × 600 / 8).
  in.hover = hr::PointF{300, 600};
  RecordingSink c;
  hr::paint_heatmap(c, env(), in, bounds, draw);
  EXPECT_NE(c.find_text("62.5"), nullptr);
  in.hover = hr::PointF{300, -1};
  RecordingSink none;
  hr::paint_heatmap(none, env(), in, bounds, draw);
  EXPECT_EQ(none.ops.size(), s.ops.size());  // the same layers as without a pointer
}

// A picture re-rendered over the last one's bytes is the picture a fresh render gives: after a
// new book and after a move of the view that lights other rows (no pixel of the old one stays).
// Two like stores take the same steps, one painting with a fresh cache each time.
TEST(DomHeatmapCanvas, PictureRenderedOverTheLastIsAFreshOne) {
  const std::int64_t now = 1'000'000'000 + 1000;
  auto kept = live_input(now, 5000);
  auto fresh = live_input(now, 5000);
  const hr::RectF bounds{0, 0, 824, 618};
  auto picture_of = [&](hr::HeatmapPaintInput& input) {
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* at = nullptr;
    RecordingSink s;
    hr::paint_heatmap(s, env(), input, bounds, [&](hr::SpritePicture& p, hr::RectF) {
      bytes = p.bgra;
      at = p.bgra.data();
    });
    return std::pair{bytes, at};
  };
  auto step = [&](const char* what) {
    SCOPED_TRACE(what);
    fresh.sprite_cache = std::make_shared<std::optional<hr::SpriteCache>>();
    const auto a = picture_of(kept);
    EXPECT_FALSE(a.first.empty());
    EXPECT_EQ(a.first, picture_of(fresh).first);
    return a;
  };
  const auto first = step("first");
  for (auto* in : {&kept, &fresh}) {
    std::lock_guard lock(in->store->mutex);
    const std::vector<hr::PriceLevel> bids{{99.5, 40}}, asks{{100.5, 2}};
    in->store->value.push_snapshot(now - 500, bids, asks);
  }
  const auto after_book = step("a new book");
  EXPECT_NE(after_book.first, first.first);
  EXPECT_EQ(after_book.second, first.second);  // written over the last picture's bytes
  kept.centre_price = fresh.centre_price = 106;
  const auto moved = step("a moved view");
  EXPECT_NE(moved.first, after_book.first);
  EXPECT_EQ(moved.second, first.second);
}

TEST(DomHeatmapScrubber, CoveredMinutesRunsWindowAndCursor) {
  hr::ScrubPaintInput in;
  in.scrub_bounds = std::make_shared<hr::ScrubBounds>();
  in.first_ms = 0;
  in.last_ms = 6'000'000;  // 100 minutes over 50 px: half a pixel a minute
  in.covered_minutes = std::make_shared<const std::vector<std::int64_t>>(std::vector<std::int64_t>{10, 11, 40});
  in.cursor_ms = 3'000'000;
  in.span_ms = 60'000;
  RecordingSink s;
  hr::paint_scrubber(s, env().colours, in, {5, 2, 50, 16});
  EXPECT_EQ(in.scrub_bounds->x, 5);
  EXPECT_EQ(in.scrub_bounds->w, 50);
  const auto rects = ops_of(s, Kind::Rect);
  // Background, two runs (10 and 11 join), the window and the cursor.
  ASSERT_EQ(rects.size(), 5u);
  EXPECT_EQ(rects[1]->rect, (hr::RectF{10, 6, 1, 8}));
  EXPECT_EQ(rects[2]->rect, (hr::RectF{25, 6, 1, 8}));
  EXPECT_EQ(rects[4]->rect, (hr::RectF{5 + 25 - 1, 2, 2, 16}));

  in.span_ms = 0;  // no width: no highlight, still the cursor
  RecordingSink z;
  hr::paint_scrubber(z, env().colours, in, {5, 2, 50, 16});
  EXPECT_EQ(ops_of(z, Kind::Rect).size(), 4u);
}

}  // namespace
