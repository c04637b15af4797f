#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include <quillmarch/depth_store.hpp>
#include <quillmarch/dom_heatmap_panel.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/panel_testing.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace dh = quillmarch::dom_heatmap_panel;
using dh::DomHeatmapPanel;
using quillmarch::depth_store::DepthDb;
using quillmarch::depth_store::DepthFrame;

// Timers the test fires by hand; a dropped handle stops its timer.
class FakeHost : public dh::HeatmapHost {
 public:
  struct Timer {
    std::chrono::milliseconds period;
    std::function<void()> tick;
  };
  std::int64_t now = 1'700'000'000'000;
  int repaints = 0;
  int focused = 0;
  std::vector<std::weak_ptr<Timer>> timers;

  void repaint() override { ++repaints; }
  std::int64_t now_ms() override { return now; }
  dh::TaskHandle every(std::chrono::milliseconds period, std::function<void()> tick) override {
    auto t = std::make_shared<Timer>(Timer{period, std::move(tick)});
    timers.push_back(t);
    return t;
  }
  void focus() override { ++focused; }
  // One tick of every running timer of the period.
  void fire(std::chrono::milliseconds period) {
    const auto copy = timers;
    for (const auto& w : copy)
      if (auto t = w.lock(); t && t->period == period) t->tick();
  }
  std::size_t running() const {
    std::size_t n = 0;
    for (const auto& w : timers) n += !w.expired();
    return n;
  }
};

class FakeSources : public dh::HeatmapSources {
 public:
  quillmarch::panel_testing::LastSink<dh::BookMsg> book_feed;
  quillmarch::panel_testing::LastSink<dh::TradesMsg> trade_feed;
  std::vector<std::string> book_coins, trade_coins;
  std::vector<std::weak_ptr<void>> handles;
  dh::TaskHandle book(const std::string& coin, BookSink sink) override {
    book_coins.push_back(coin);
    auto h = book_feed.hold(std::move(sink));
    handles.push_back(h);
    return h;
  }
  dh::TaskHandle trades(const std::string& coin, TradesSink sink) override {
    trade_coins.push_back(coin);
    auto h = trade_feed.hold(std::move(sink));
    handles.push_back(h);
    return h;
  }
  std::size_t open() const {
    std::size_t n = 0;
    for (const auto& w : handles) n += !w.expired();
    return n;
  }
};

using Side = std::vector<std::pair<std::string, std::string>>;

hl_wss_l2book::WsBook ws_book(const std::string& coin, std::vector<Side> sides) {
  hl_wss_l2book::WsBook b;
  b.coin = coin;
  for (auto& side : sides) {
    auto& out = b.levels.emplace_back();
    for (auto& [px, sz] : side) out.push_back({px, sz, 1});
  }
  return b;
}

dh::BookMsg book_msg(const std::string& coin, std::vector<Side> sides) {
  return {coin, dh::BookResult(ws_book(coin, std::move(sides)))};
}

hl_wss_trades::Trade trade(std::string px, std::string sz, std::string side) {
  hl_wss_trades::Trade t;
  t.coin = "BTC";
  t.px = std::move(px);
  t.sz = std::move(sz);
  t.side = std::move(side);
  t.time = 1;  // the exchange's own time is not used
  return t;
}

constexpr std::chrono::milliseconds k250{250}, k500{500};

struct Rig {
  quillmarch::panel_testing::SettingsSandbox sandbox;
  testkit::TempDir dir{"qm-dh"};
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
  std::vector<std::string> recorder_calls;
  std::shared_ptr<DomHeatmapPanel> panel;

  Rig() {
    dh::PanelOptions opts;
    opts.depth_db = dir / "depth.db";
    opts.toggle_recording = [this](std::string_view coin) {
      recorder_calls.emplace_back(coin);
      return std::string(coin) + " recorded";
    };
    panel = DomHeatmapPanel::create(host, sources, opts);
  }
  std::uint64_t pushes() {
    std::lock_guard l(panel->store->mutex);
    return panel->store->value.pushes();
  }
  // The live store with one snapshot around `mid` at `tick`, as the sampler would leave it.
  void live_store(double mid, double tick) {
    panel->store =
        std::make_shared<quillmarch::dom_heatmap_render::Guarded<hl_depth_heatmap::HeatmapStore>>(tick, 250, 180'000);
    const std::vector<hl_depth_heatmap::PriceLevel> bids{{mid - tick, 1}}, asks{{mid + tick, 1}};
    std::lock_guard l(panel->store->mutex);
    panel->store->value.push_snapshot(host->now, bids, asks);
  }
};

// ---- live side ------------------------------------------------------------------------------

TEST(DomHeatmapLive, BooksFeedTheSlotStatusAndTick) {
  Rig rig;
  auto& p = *rig.panel;
  EXPECT_EQ(p.status_text, "Loading…");
  EXPECT_EQ(rig.sources->book_coins, std::vector<std::string>{"BTC"});
  EXPECT_EQ(rig.host->running(), 2u);  // sampler and repaint poll

  // A late message of another coin's feed changes nothing.
  rig.sources->book_feed.push({book_msg("ETH", {{{"100", "1"}}, {{"101", "1"}}})});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.last_book_ms, 0);

  // One side only: the time and the status move, the slot does not.
  rig.sources->book_feed.push({book_msg("BTC", {{{"100", "1"}}})});
  EXPECT_EQ(p.last_book_ms, rig.host->now);
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.status_text, "BTC · LIVE · depth heatmap");
  EXPECT_FALSE(p.book->value);
  EXPECT_FALSE(p.tick_known);

  // A book whose prices give no tick leaves the placeholder store.
  const auto placeholder = p.store;
  rig.sources->book_feed.push({book_msg("BTC", {{{"x", "1"}, {"-1", "2"}}, {{"0", "1"}}})});
  EXPECT_EQ(p.store, placeholder);
  EXPECT_FALSE(p.tick_known);

  // The first book with prices: the tick, a new store, the slot without unusable levels; a
  // text set meanwhile (a recorder message) is not rewritten.
  p.status_text = "recorder says hi";
  rig.sources->book_feed.push({book_msg("BTC", {{{"100", "2"}, {"100.25", "0"}, {"99.5", "x"}}, {{"100.5", "3"}}})});
  EXPECT_TRUE(p.tick_known);
  EXPECT_NE(p.store, placeholder);
  EXPECT_DOUBLE_EQ(p.store->value.tick_size(), 0.01);
  ASSERT_TRUE(p.book->value);
  EXPECT_EQ(p.book->value->first, (std::vector<hl_depth_heatmap::PriceLevel>{{100, 2}}));
  EXPECT_EQ(p.book->value->second, (std::vector<hl_depth_heatmap::PriceLevel>{{100.5, 3}}));
  EXPECT_EQ(p.status_text, "recorder says hi");
  const auto tick_store = p.store;
  rig.sources->book_feed.push({book_msg("BTC", {{{"100.001", "2"}}, {{"100.5", "3"}}})});
  EXPECT_EQ(p.store, tick_store);  // the tick is set once per coin
}

TEST(DomHeatmapLive, SamplerMakesOneFrameAStepAndThePollRepaintsOnNewFrames) {
  Rig rig;
  auto& p = *rig.panel;
  rig.host->fire(k250);
  EXPECT_EQ(rig.pushes(), 0u);  // no book, no frame
  rig.host->fire(k500);
  EXPECT_FALSE(p.has_data);

  // Two books within one step: only the newer becomes a frame.
  rig.sources->book_feed.push(
      {book_msg("BTC", {{{"100", "1"}}, {{"101", "1"}}}), book_msg("BTC", {{{"100", "5"}}, {{"101", "6"}}})});
  rig.host->fire(k250);
  ASSERT_EQ(rig.pushes(), 1u);
  {
    std::lock_guard l(p.store->mutex);
    const auto& f = p.store->value.frames().back();
    ASSERT_EQ(f.bids().size(), 1u);
    EXPECT_DOUBLE_EQ(f.bids()[0].second, 5);
  }
  const int before = rig.host->repaints;
  rig.host->fire(k500);
  EXPECT_TRUE(p.has_data);
  EXPECT_EQ(p.seen_version, 1u);
  EXPECT_EQ(rig.host->repaints, before + 1);
  rig.host->fire(k500);
  EXPECT_EQ(rig.host->repaints, before + 1);  // nothing new, no repaint

  // A feed error shows its text and keeps the picture; refresh keeps it too.
  rig.sources->book_feed.push({{"BTC", dh::BookResult(std::string("boom"))}});
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.status_text, "Error: boom");
  EXPECT_EQ(rig.pushes(), 1u);
  EXPECT_TRUE(p.book->value);
  const auto kept = p.store;
  p.refresh();
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.status_text, "Loading…");
  EXPECT_EQ(p.store, kept);
  EXPECT_TRUE(p.has_data);
  EXPECT_EQ(rig.sources->book_coins.size(), 2u);
  rig.sources->book_feed.push({book_msg("BTC", {{{"100", "1"}}, {{"101", "1"}}})});
  EXPECT_EQ(p.status_text, "BTC · LIVE · depth heatmap");

  // A new language rewrites a catalogue text; a text from elsewhere stays.
  quillmarch::set_locale("zh-CN");
  p.retranslate();
  EXPECT_EQ(p.status_text, "BTC · 实时 · 深度热力图");
  p.toggle_recording();
  p.retranslate();
  EXPECT_EQ(p.status_text, "BTC recorded");
  quillmarch::set_locale("en");
}

TEST(DomHeatmapLive, TradesAreStampedOnArrivalAndBadOnesSkipped) {
  Rig rig;
  auto& p = *rig.panel;
  const dh::TradesResult batch(std::vector{trade("100", "1", "B"), trade("101", "0", "A"), trade("102", "2", "A"),
                                           trade(" 103 ", "3", "b"), trade("inf", "1", "B")});
  rig.sources->trade_feed.push({{"ETH", batch}, {"BTC", dh::TradesResult(std::unexpected(std::string("gone")))}});
  EXPECT_TRUE(p.trades->value.trades().empty());
  EXPECT_EQ(p.status, 0);
  rig.sources->trade_feed.push({{"BTC", batch}});
  const auto& got = p.trades->value.trades();
  ASSERT_EQ(got.size(), 3u);
  for (const auto& t : got) EXPECT_EQ(t.ts_ms, rig.host->now);
  EXPECT_TRUE(got[0].buy);
  EXPECT_FALSE(got[1].buy);
  EXPECT_FALSE(got[2].buy);  // only "B" is a buy
  EXPECT_DOUBLE_EQ(got[2].price, 103);
}

TEST(DomHeatmapLive, MarketChangeStartsAfreshAndClosingEndsEveryTask) {
  Rig rig;
  auto& p = *rig.panel;
  rig.sources->book_feed.push({book_msg("BTC", {{{"100", "1"}}, {{"101", "1"}}})});
  const int repaints = rig.host->repaints;
  p.set_market({"BTC", "BTC", 5, false});
  EXPECT_EQ(rig.host->repaints, repaints);  // the same coin: nothing at all
  EXPECT_EQ(rig.sources->book_coins.size(), 1u);

  p.span_ms = 120'000;
  p.dom_width = 200;
  p.vshift = 0.01;
  p.live_offset_ms = 5'000;
  p.price_zoom = 3;
  p.anchor_price = 100;
  p.set_market({"ETH", "ETH", 4, false});
  EXPECT_EQ(p.coin, "ETH");
  EXPECT_FALSE(p.book->value);
  EXPECT_FALSE(p.tick_known);
  EXPECT_EQ(p.status_text, "Loading…");
  EXPECT_EQ(p.vshift, 0);
  EXPECT_EQ(p.live_offset_ms, 0);
  EXPECT_EQ(p.price_zoom, 1.0f);
  EXPECT_FALSE(p.anchor_price);
  EXPECT_EQ(p.span_ms, 120'000);
  EXPECT_EQ(p.dom_width, 200);
  EXPECT_EQ(rig.sources->book_coins.back(), "ETH");
  EXPECT_EQ(rig.sources->trade_coins.back(), "ETH");
  EXPECT_EQ(rig.sources->open(), 2u);  // the BTC feeds were dropped

  // Closing the panel ends the feeds, the sampler, the poll and the playback ticker.
  {
    quillmarch::depth_store::DepthFrame f;
    f.ts_ms = 1'000'000;
    f.tick_size = 0.1;
    f.bids = {{100, 1}};
    f.asks = {{100.1, 1}};
    auto db = DepthDb::open_at(rig.dir / "depth.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->insert_batch(std::vector<std::pair<std::string, DepthFrame>>{{"ETH", f}}));
  }
  p.toggle_replay();
  ASSERT_TRUE(p.replay);
  EXPECT_EQ(rig.host->running(), 3u);
  rig.panel.reset();
  EXPECT_EQ(rig.host->running(), 0u);
  EXPECT_EQ(rig.sources->open(), 0u);
}

// ---- replay ---------------------------------------------------------------------------------

constexpr std::int64_t kT0 = 1'700'000'000'000;

// Frames of `coin` every second over [from, to), around a mid of 100 at tick 0.1.
void record(const std::filesystem::path& path, const std::string& coin, std::int64_t from, std::int64_t to) {
  auto db = DepthDb::open_at(path);
  ASSERT_TRUE(db) << db.error();
  std::vector<std::pair<std::string, DepthFrame>> frames;
  for (std::int64_t t = from; t < to; t += 1000) {
    DepthFrame f;
    f.ts_ms = t;
    f.tick_size = 0.1;
    f.mid = 100.05;
    f.bids = {{100.0, 2}, {99.9, 1}};
    f.asks = {{100.1, 3}, {100.2, 1}};
    frames.emplace_back(coin, f);
  }
  ASSERT_TRUE(db->insert_batch(frames));
}

void record_trades(const std::filesystem::path& path, const std::string& coin, std::int64_t from, std::int64_t to) {
  auto db = DepthDb::open_at(path);
  ASSERT_TRUE(db);
  std::vector<std::pair<std::string, quillmarch::depth_store::TradeIngest>> rows;
  std::int64_t tid = 1;
  for (std::int64_t t = from; t < to; t += 5000) {
    quillmarch::depth_store::TradeIngest ti;
    ti.tid = tid++;
    ti.ts_ms = t;
    ti.px = 100;
    ti.sz = 1;
    ti.buy = true;
    rows.emplace_back(coin, ti);
  }
  ASSERT_TRUE(db->insert_trades(rows));
}

TEST(DomHeatmapReplay, EntryOpensPausedAtTheNewestFrameWithTheLoadMargin) {
  Rig rig;
  auto& p = *rig.panel;
  const auto path = rig.dir / "depth.db";
  record(path, "BTC", kT0, kT0 + 600'000);
  record_trades(path, "BTC", kT0 + 100'000, kT0 + 600'000);

  // A coin never recorded: the text, and the panel stays live.
  p.set_market({"ETH", "ETH", 4, false});
  p.toggle_replay();
  EXPECT_FALSE(p.replay);
  EXPECT_EQ(p.status_text, "ETH has no recorded depth history yet — click ○ REC to start recording");
  p.set_market({"BTC", "BTC", 5, false});

  p.vshift = 0.02;
  p.toggle_replay();
  ASSERT_TRUE(p.replay);
  const auto& r = *p.replay;
  const std::int64_t last = kT0 + 599'000;
  EXPECT_EQ(r.first_ms, kT0);
  EXPECT_EQ(r.last_ms, last);
  EXPECT_EQ(r.cursor_ms, last);
  EXPECT_FALSE(r.playing);
  EXPECT_EQ(r.speed, 1);
  EXPECT_EQ(r.loaded_from_ms, last - 2 * 60'000 - 16'200);
  EXPECT_EQ(r.loaded_to_ms, last + 60'000);
  EXPECT_EQ(r.trade_horizon, kT0 + 100'000);
  EXPECT_EQ(r.covered_minutes->size(), 11u);  // ten minutes across eleven minute numbers
  EXPECT_EQ(p.vshift, 0);
  EXPECT_EQ(p.status_text, "Loading…");  // entry writes no text
  EXPECT_TRUE(r.load_error == std::nullopt);
  ASSERT_TRUE(r.book->value);
  EXPECT_DOUBLE_EQ(r.book->value->first.front().first, 100.0);
  EXPECT_FALSE(r.store->value.frames().empty());
  EXPECT_FALSE(r.trades->value.trades().empty());
  const auto f = p.frame();
  EXPECT_TRUE(f.data_present);
  EXPECT_EQ(f.end_ms, last);
  EXPECT_EQ(p.badge(f).text, "⏱ 回放");
  EXPECT_EQ(p.replay_look().text, "⏱ 退出回放");

  // Small moves reuse the loaded frames.
  const auto queries = r.frame_queries;
  p.seek_replay(last - 30'000);
  EXPECT_EQ(p.replay->frame_queries, queries);

  // A window reaching back before the first trade reports the trades as expired.
  p.seek_replay(kT0 + 120'000);
  EXPECT_EQ(p.badge(p.frame()).text, "⏱ 回放 · 成交已过期");

  p.toggle_replay();
  EXPECT_FALSE(p.replay);
  EXPECT_FALSE(p.playback_task);
  EXPECT_EQ(p.status_text, "BTC · LIVE · depth heatmap");
}

TEST(DomHeatmapReplay, PlaybackStepsBySpeedStopsAtTheEndAndRestarts) {
  Rig rig;
  auto& p = *rig.panel;
  const auto path = rig.dir / "depth.db";
  record(path, "BTC", kT0, kT0 + 30'000);
  p.toggle_replay();
  ASSERT_TRUE(p.replay);
  auto& r = *p.replay;

  // Speeds cycle 1 → 4 → 16 → 1.
  std::vector<std::int64_t> speeds;
  for (int i = 0; i < 3; ++i) {
    p.cycle_speed();
    speeds.push_back(r.speed);
  }
  EXPECT_EQ(speeds, (std::vector<std::int64_t>{4, 16, 1}));

  // Play at the end starts from the first frame.
  p.toggle_play();
  EXPECT_TRUE(r.playing);
  EXPECT_EQ(r.cursor_ms, kT0);

  // Paused, the ticker does nothing; playing, each tick moves speed × 250 ms.
  r.speed = 16;
  rig.host->fire(k250);
  EXPECT_EQ(r.cursor_ms, kT0 + 4000);

  // The recorder writes on while the replay plays: the end is read again before stopping.
  record(path, "BTC", kT0 + 30'000, kT0 + 34'000);
  std::vector<std::int64_t> cursors;
  while (r.playing) {
    rig.host->fire(k250);
    cursors.push_back(r.cursor_ms);
    ASSERT_LT(cursors.size(), 20u);
  }
  EXPECT_EQ(r.last_ms, kT0 + 33'000);
  EXPECT_EQ(cursors.back(), kT0 + 33'000);
  EXPECT_EQ(cursors[cursors.size() - 2], kT0 + 32'000);
  rig.host->fire(k250);
  EXPECT_EQ(r.cursor_ms, kT0 + 33'000);  // paused at the end

  // Leaving while paused: the ticker is gone with the replay.
  p.toggle_replay();
  EXPECT_EQ(rig.host->running(), 2u);
}

TEST(DomHeatmapReplay, ScrubbingMapsTheBarAndPauses) {
  Rig rig;
  auto& p = *rig.panel;
  record(rig.dir / "depth.db", "BTC", kT0, kT0 + 101'000);
  p.toggle_replay();
  ASSERT_TRUE(p.replay);
  auto& r = *p.replay;

  // A press before the bar is laid out pauses without seeking.
  r.playing = true;
  *p.scrub_bounds = {10, 0.5f};
  p.scrub_press(50);
  EXPECT_TRUE(p.scrubbing);
  EXPECT_FALSE(r.playing);
  EXPECT_EQ(r.cursor_ms, r.last_ms);
  p.scrub_release();

  *p.scrub_bounds = {10, 100};
  const struct {
    float x;
    std::int64_t want;
  } cases[] = {{10, kT0}, {110, kT0 + 100'000}, {0, kT0}, {500, kT0 + 100'000}, {35, kT0 + 25'000}};
  for (const auto& c : cases) {
    p.scrub_press(c.x);
    EXPECT_EQ(r.cursor_ms, c.want) << c.x;
    p.scrub_release();
  }
  p.scrub_press(10);
  p.scrub_move(60, true);
  EXPECT_EQ(r.cursor_ms, kT0 + 50'000);
  p.scrub_move(80, false);  // the button is up: nothing
  EXPECT_EQ(r.cursor_ms, kT0 + 50'000);
  p.scrub_release();
  p.scrub_move(90, true);  // no press in progress
  EXPECT_EQ(r.cursor_ms, kT0 + 50'000);

  p.rewind();
  EXPECT_EQ(r.cursor_ms, kT0);
}

TEST(DomHeatmapReplay, AHoleInTheRecordingIsAGapWithNoBook) {
  Rig rig;
  auto& p = *rig.panel;
  const auto path = rig.dir / "depth.db";
  record(path, "BTC", kT0, kT0 + 10'000);
  record(path, "BTC", kT0 + 100'000, kT0 + 110'000);
  p.toggle_replay();
  ASSERT_TRUE(p.replay);
  p.seek_replay(kT0 + 50'000);
  const auto& r = *p.replay;
  EXPECT_FALSE(r.book->value);
  ASSERT_FALSE(r.gaps->empty());
  const auto [s, e] = r.gaps->back();
  EXPECT_LE(s, kT0 + 9'000 + 16'200);
  EXPECT_EQ(e, kT0 + 50'000);
}

TEST(DomHeatmapReplay, AFailedFrameQueryKeepsThePictureAndShowsTheError) {
  Rig rig;
  auto& p = *rig.panel;
  const auto path = rig.dir / "depth.db";
  record(path, "BTC", kT0, kT0 + 600'000);
  p.toggle_replay();
  ASSERT_TRUE(p.replay);
  auto& r = *p.replay;
  const auto before = r.store->value.pushes();

  // The frame table gone from under the replay: the query fails.
  auto other = sqlite::Connection::open(path);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("ALTER TABLE depth RENAME TO depth_away"));
  p.seek_replay(kT0);  // far outside the loaded frames
  ASSERT_TRUE(r.load_error);
  EXPECT_EQ(r.store->value.pushes(), before);
  EXPECT_EQ(r.cursor_ms, kT0);
  ASSERT_TRUE(other->exec("ALTER TABLE depth_away RENAME TO depth"));
  p.seek_replay(kT0 + 1000);
  EXPECT_FALSE(r.load_error);
  EXPECT_NE(r.store->value.pushes(), before);
}

TEST(DomHeatmapReplay, APausedReplayHoldsNoReadTransaction) {
  Rig rig;
  auto& p = *rig.panel;
  const auto path = rig.dir / "depth.db";
  record(path, "BTC", kT0, kT0 + 60'000);
  p.toggle_replay();
  ASSERT_TRUE(p.replay);
  p.seek_replay(kT0 + 30'000);

  // The recorder keeps writing; a full checkpoint can only empty the log when no reader holds
  // an old snapshot.
  record(path, "BTC", kT0 + 60'000, kT0 + 120'000);
  auto writer = sqlite::Connection::open(path);
  ASSERT_TRUE(writer);
  auto st = writer->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step());
  EXPECT_EQ(st->column_int64(0), 0) << "checkpoint blocked by a reader";
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(path.string() + "-wal"), ec), 0u);
}

// ---- viewport -------------------------------------------------------------------------------

TEST(DomHeatmapViewport, WheelZoomsTimeOverThePictureAndPriceOverTheColumn) {
  Rig rig;
  auto& p = *rig.panel;
  *p.chart_bounds = {0, 0, 800, 400};
  std::vector<std::int64_t> spans;
  for (int i = 0; i < 4; ++i) {
    p.wheel(1, 100);
    spans.push_back(p.span_ms);
  }
  EXPECT_EQ(spans, (std::vector<std::int64_t>{48'000, 38'400, 30'720, 30'000}));
  p.span_ms = 180'000;
  p.wheel(-1, 100);
  EXPECT_EQ(p.span_ms, 180'000);
  p.span_ms = 60'000;
  p.wheel(30.0f / 50, 100);  // a 30 px trackpad delta: the sign decides
  EXPECT_EQ(p.span_ms, 48'000);
  const int repaints = rig.host->repaints;
  p.wheel(0.0005f, 100);
  EXPECT_EQ(rig.host->repaints, repaints);

  p.wheel(-1, 850);
  EXPECT_FLOAT_EQ(p.price_zoom, 1.1f);
  p.wheel(1, 850);
  EXPECT_NEAR(p.price_zoom, 1.0f, 1e-6);
  EXPECT_EQ(p.span_ms, 48'000);
  for (int i = 0; i < 100; ++i) p.wheel(1, 850);
  EXPECT_FLOAT_EQ(p.price_zoom, 0.05f);

  p.set_span(10'000);
  EXPECT_EQ(p.span_ms, 30'000);
  p.set_span(120'000);
  EXPECT_EQ(p.span_ms, 120'000);
  EXPECT_EQ(p.span_look(2), (dh::Look{"120s", dh::Role::Gold, true}));
  EXPECT_EQ(p.span_look(0), (dh::Look{"30s", dh::Role::Muted, false}));
}

TEST(DomHeatmapViewport, PriceZoomStopsWhereTheWindowLeavesTheTickIndices) {
  Rig rig;
  auto& p = *rig.panel;
  rig.live_store(65'000, 1e-6);
  *p.chart_bounds = {0, 0, 800, 600};
  for (int i = 0; i < 2'000; ++i) p.wheel(-1, 850);
  ASSERT_TRUE(std::isfinite(p.price_zoom));
  const auto f = p.frame();
  EXPECT_GT(f.rows_per_bin, 1);
  EXPECT_LT(f.rows_per_bin, std::int64_t{1} << 62);
  const double half = 1e-6 * 600 * 0.125 * p.price_zoom;
  EXPECT_LE((f.centre_price + half) / 1e-6, 9e15 * (1 + 1e-6));
}

TEST(DomHeatmapViewport, DragsPanTimeSeekReplayShiftPriceAndResizeTheColumn) {
  Rig rig;
  auto& p = *rig.panel;
  *p.chart_bounds = {0, 0, 800, 400};

  p.press(100, 100, 1);
  EXPECT_EQ(rig.host->focused, 1);
  ASSERT_TRUE(p.drag);
  p.pointer_move(500, 100, true);  // half the width to the right
  EXPECT_EQ(p.live_offset_ms, 15'000);
  p.pointer_move(-300, 100, true);
  EXPECT_EQ(p.live_offset_ms, 0);
  p.pointer_move(3e38f, 100, true);  // far beyond the window: held, not wrapped
  EXPECT_EQ(p.live_offset_ms, std::numeric_limits<std::int64_t>::max());
  p.pointer_move(-3e38f, 100, true);
  EXPECT_EQ(p.live_offset_ms, 0);
  p.release();
  EXPECT_FALSE(p.drag);

  // Without a mid the pixel rule moves the price.
  p.press(100, 100, 1);
  p.pointer_move(100, 140, true);
  EXPECT_DOUBLE_EQ(p.vshift, 40.0 / 400 * 0.01);
  p.pointer_move(100, 100'000, true);
  EXPECT_DOUBLE_EQ(p.vshift, 0.05);
  p.release();

  // Mid 100, tick 0.01: 40 px down is a shift of 0.001.
  p.vshift = 0;
  rig.live_store(100, 0.01);
  p.press(100, 100, 1);
  p.pointer_move(100, 140, true);
  EXPECT_NEAR(p.vshift, 0.001, 1e-12);
  p.release();
  EXPECT_EQ(p.reset_look(p.frame()).text, "↺ LIVE");
  p.price_zoom = 3;
  p.press(100, 100, 2);  // a double click resets
  EXPECT_EQ(p.vshift, 0);
  EXPECT_EQ(p.price_zoom, 1.0f);
  EXPECT_EQ(p.reset_look(p.frame()).text, "↺");
  p.price_zoom = 3;
  EXPECT_EQ(p.reset_look(p.frame()).text, "↺");  // a zoom alone is no displacement
  p.reset_view();

  // The column's edge: within 4 px a press resizes; left widens.
  p.pointer_move(797, 50, false);
  EXPECT_TRUE(p.frame().resize_cursor);
  p.pointer_move(700, 50, false);
  EXPECT_FALSE(p.frame().resize_cursor);
  p.press(803, 50, 1);
  ASSERT_TRUE(p.dom_resize);
  EXPECT_FALSE(p.drag);
  p.pointer_move(753, 50, true);
  EXPECT_EQ(p.dom_width, 202);
  p.pointer_move(-1000, 50, true);
  EXPECT_EQ(p.dom_width, 480);
  p.pointer_move(2000, 50, true);
  EXPECT_EQ(p.dom_width, 30);
  p.release();
  EXPECT_FALSE(p.dom_resize);

  // In replay the same drag moves the cursor back, within the recording.
  record(rig.dir / "depth.db", "BTC", kT0, kT0 + 600'000);
  p.toggle_replay();
  ASSERT_TRUE(p.replay);
  const auto last = p.replay->cursor_ms;
  p.press(100, 100, 1);
  p.pointer_move(500, 100, true);
  EXPECT_EQ(p.replay->cursor_ms, last - 15'000);
  EXPECT_EQ(p.live_offset_ms, 0);
  p.pointer_move(-30'000, 100, true);
  EXPECT_EQ(p.replay->cursor_ms, last);  // clamped to the recorded end
  p.release();

  // Hovering and leaving.
  p.hover_leave();
  EXPECT_FALSE(p.hover);
}

TEST(DomHeatmapViewport, TheCentreHoldsWithinTheRangeAndSnapsBeyond) {
  Rig rig;
  auto& p = *rig.panel;
  *p.chart_bounds = {0, 0, 800, 1600};  // tick 0.01 × 1600 × 0.125 = a range of 2.0
  rig.live_store(100.0, 0.01);
  EXPECT_DOUBLE_EQ(p.frame().centre_price, 100.0);
  const struct { double mid, centre; } cases[] = {{100.8, 100.0}, {100.95, 100.95}, {100.5, 100.95}};
  for (const auto& c : cases) {
    rig.live_store(c.mid, 0.01);
    EXPECT_NEAR(p.frame().centre_price, c.centre, 1e-9) << c.mid;
  }
  // A shifted axis never moves the anchor.
  p.vshift = 0.01;
  rig.live_store(110, 0.01);
  EXPECT_NEAR(p.frame().centre_price, 100.95, 1e-9);
  // A reset recentres at the next frame, on a bin boundary.
  p.press(10, 10, 2);
  p.price_zoom = 2.5f;
  rig.live_store(110.037, 0.01);
  EXPECT_NEAR(p.frame().centre_price, 110.04, 1e-9);
  // No mid: the old anchor, or nothing.
  p.store =
      std::make_shared<quillmarch::dom_heatmap_render::Guarded<hl_depth_heatmap::HeatmapStore>>(0.01, 250, 180'000);
  EXPECT_NEAR(p.frame().centre_price, 110.04, 1e-9);
}

// ---- header ---------------------------------------------------------------------------------

TEST(DomHeatmapHeader, BadgesReadoutAndRecorderTexts) {
  Rig rig;
  auto& p = *rig.panel;
  EXPECT_EQ(p.badge(p.frame()).text, "WAIT");
  rig.sources->book_feed.push({book_msg("BTC", {{{"100.25", "1"}}, {{"100.75", "1"}}})});
  rig.host->fire(k250);
  rig.host->fire(k500);
  EXPECT_EQ(p.badge(p.frame()), (dh::Look{"LIVE", dh::Role::Up, false}));
  rig.host->now += 21'600;
  EXPECT_EQ(p.badge(p.frame()).text, "LIVE");
  rig.host->now += 1;
  EXPECT_EQ(p.badge(p.frame()), (dh::Look{"STALE", dh::Role::Gold, false}));
  rig.sources->book_feed.push({{"BTC", dh::BookResult(std::string("x"))}});
  EXPECT_EQ(p.badge(p.frame()), (dh::Look{"DISC", dh::Role::Down, false}));

  const auto ro = p.frame().readout;
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->mid, "100.50");  // tick 0.01 from the book
  EXPECT_EQ(ro->spread, "Δ0.50");
  std::optional<dh::Book> one_sided = dh::Book{{{100, 1}}, {}};
  EXPECT_FALSE(dh::readout(one_sided, 0.1));
  const struct {
    double tick;
    std::uint32_t dp;
  } dps[] = {{0.5, 1}, {0.0001, 4}, {1e-10, 8}, {5, 0}, {0, 2}};
  for (const auto& c : dps) EXPECT_EQ(dh::readout_decimals(c.tick), c.dp) << c.tick;

  quillmarch::depth_recorder::RecStatus st;
  EXPECT_EQ(dh::recorder_look(st, "BTC"), (dh::Look{"○ REC", dh::Role::Muted, false}));
  st.coins = {"BTC"};
  EXPECT_EQ(dh::recorder_look(st, "BTC"), (dh::Look{"◌ REC", dh::Role::Gold, false}));
  st.live = {"BTC"};
  EXPECT_EQ(dh::recorder_look(st, "BTC"), (dh::Look{"● REC", dh::Role::Down, true}));
  st.last_error = "disk full";
  EXPECT_EQ(dh::recorder_look(st, "BTC"), (dh::Look{"⚠ REC", dh::Role::Down, false}));
  EXPECT_EQ(quillmarch::depth_recorder::format_db_size(500), "1 KB");

  const auto status = p.status;
  p.toggle_recording();
  EXPECT_EQ(rig.recorder_calls, std::vector<std::string>{"BTC"});
  EXPECT_EQ(p.status_text, "BTC recorded");
  EXPECT_EQ(p.status, status);

  // The paint's ramp follows the colour map and the gamma (it is kept between paints).
  const auto ramp_of = [&p] { return p.paint_input(p.frame()).ramp; };
  EXPECT_EQ(ramp_of(), quillmarch::dom_heatmap_render::colour_ramp(hl_depth_heatmap::Colormap::Bookmap, p.gamma));
  p.cycle_colormap();
  EXPECT_EQ(p.colormap, 1);
  EXPECT_EQ(ramp_of(), quillmarch::dom_heatmap_render::colour_ramp(hl_depth_heatmap::Colormap::Viridis, p.gamma));
  p.gamma = 0.5f;
  EXPECT_EQ(ramp_of(), quillmarch::dom_heatmap_render::colour_ramp(hl_depth_heatmap::Colormap::Viridis, 0.5f));
  for (int i = 0; i < 4; ++i) p.cycle_colormap();
  EXPECT_EQ(p.colormap, 0);
}

}  // namespace
