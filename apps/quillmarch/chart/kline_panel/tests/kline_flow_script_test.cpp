/*
 * Checks the per-bar flow series, their titles and the custom script plots that the candle panel
 * produces. The first test rebuilds the series with plain loops over random stores and demands
 * equal results. The next two go from hand-filled stores to titles, and from a live trade through
 * a subscription to a finished frame. The script tests share one chart with a fake script host and
 * a hand-driven clock, and count runs to tell a cached answer from a new one. The event log
 * outlives a chart, so the test that reads it clears it before and after.
 */
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/event_log.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_panel.hpp>

#include "fake_host.hpp"
#include "frame_fixture.hpp"

namespace {

using namespace quillmarch::kline_panel;
using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FakeScripts;
using kline_panel_testing::FedChart;
using quillmarch::event_log::EventLevel;
constexpr std::int64_t kScriptMin = 60'000;
// Dividing in seconds before scaling to milliseconds lands on a 15-minute boundary: 1'700'000'100
// / 900 is 1'888'889, times 900'000 gives 1'700'000'100'000. Being a whole minute too, it can
// serve as a store key.
constexpr std::int64_t kScriptT0 = 1'700'000'100LL / 900 * 900'000;

// The per-bar rules walked minute by minute, as written.
struct Literal {
  static std::vector<double> oi(const std::vector<std::int64_t>& times, std::int64_t iv,
                                const quillmarch::kline_oi::OiStore& s) {
    std::vector<double> out;
    const auto floor_min = [](std::int64_t t) {
      // Integer division truncates toward zero, so negative times need the shift to round down: t
      // = -1 gives (-1 - 60'000 + 1) / 60'000 = -1, hence minute -60'000, where plain division
      // would give 0.
      return (t >= 0 ? t / kScriptMin : (t - kScriptMin + 1) / kScriptMin) * kScriptMin;
    };
    for (const auto t : times) {
      // Both ends are floored, so a bar that starts off the minute still takes the minute it
      // starts in. A bar at 0:30 lasting 7m30s reads minutes 0 to 7; with a zero interval m0
      // equals m1 and the value stays NaN.
      const std::int64_t m0 = floor_min(t), m1 = floor_min(t + iv);
      double v = std::numeric_limits<double>::quiet_NaN();
      // A later match overwrites an earlier one, so the bar gets the last reading inside its
      // window, not a sum or a mean.
      for (const auto& [m, x] : s.buckets)
        if (m >= m0 && m < m1) v = x;
      out.push_back(v);
    }
    return out;
  }
  static std::vector<quillmarch::kline_render::PulseBar> pulse(const std::vector<std::int64_t>& times, std::int64_t iv,
                                                               const quillmarch::chart_tape::TapeStore& s) {
    std::vector<quillmarch::kline_render::PulseBar> out;
    for (const auto t : times) {
      quillmarch::kline_render::PulseBar b;
      // The emptiness test decides the zero-interval case, where the loop below checks no minute:
      // such a bar is present with zero counts if the store covers anything, and absent if it
      // covers nothing.
      bool ok = !s.covered.empty();
      // One uncovered minute makes the whole bar absent. The test's keys are whole minutes, so a
      // bar starting 30 s into a minute finds none of its steps in the set.
      for (std::int64_t m = t; ok && m < t + iv; m += kScriptMin) ok = s.covered.contains(m);
      if (ok) {
        b.present = true;
        // A covered minute without a bucket adds nothing: it is known to be quiet, which differs
        // from a minute that was not observed.
        for (std::int64_t m = t; m < t + iv; m += kScriptMin)
          if (auto it = s.buckets.find(m); it != s.buckets.end())
            b.buys += it->second.first, b.sells += it->second.second;
      }
      out.push_back(b);
    }
    return out;
  }
  static std::vector<quillmarch::kline_render::DepthBar> depth(const std::vector<std::int64_t>& times, std::int64_t iv,
                                                               const quillmarch::chart_book::LiquidityStore& s) {
    std::vector<quillmarch::kline_render::DepthBar> out;
    for (const auto t : times) {
      quillmarch::kline_render::DepthBar b;
      bool ok = !s.covered.empty();
      for (std::int64_t m = t; ok && m < t + iv; m += kScriptMin) ok = s.covered.contains(m);
      double bid = 0, ask = 0, n = 0;
      if (ok)
        for (std::int64_t m = t; m < t + iv; m += kScriptMin)
          if (auto it = s.buckets.find(m); it != s.buckets.end())
            bid += it->second.bid_notional, ask += it->second.ask_notional, n += it->second.samples;
      // The mean is weighted by samples, not by minutes: notionals of 300 over 2 samples and 100
      // over 1 give 400 / 3. Covered minutes without a sample leave the bar absent, which also
      // avoids dividing by zero.
      if (ok && n > 0) b = {true, bid / n, ask / n};
      out.push_back(b);
    }
    return out;
  }
};

TEST(KlineFlow, SeriesEqualTheMinuteByMinuteWalkOnRandomStores) {
  // The fixed seed repeats the same stores on each run, and taking remainders of raw draws avoids
  // the standard distributions, whose results may differ between libraries. Adding or moving a
  // draw changes the stores drawn after it.
  std::mt19937_64 rng(43);
  const std::int64_t base = 28'000'000 * kScriptMin;
  for (int round = 0; round < 60; ++round) {
    quillmarch::chart_tape::TapeStore tape;
    quillmarch::chart_book::LiquidityStore liq;
    quillmarch::kline_oi::OiStore oi;
    quillmarch::kline_cvd::CvdStore cvd;
    const int span = 30 + static_cast<int>(rng() % 200);
    const int density = 50 + static_cast<int>(rng() % 51);  // percent of minutes covered
    for (int m = 0; m < span; ++m) {
      const std::int64_t key = base + m * kScriptMin;
      // One draw covers the minute in both stores, while buckets are drawn apart from it. So
      // uncovered minutes can have buckets and covered ones can lack them.
      if (static_cast<int>(rng() % 100) < density) tape.covered.insert(key), liq.covered.insert(key);
      if (rng() % 3 == 0)
        tape.buckets[key] = {static_cast<std::uint32_t>(rng() % 9), static_cast<std::uint32_t>(rng() % 9)};
      if (rng() % 3 == 0)
        liq.buckets[key] = {static_cast<double>(rng() % 1000), static_cast<double>(rng() % 1000),
                            static_cast<std::uint32_t>(rng() % 3)};
      if (rng() % 4 == 0) oi.buckets[key] = static_cast<double>(rng() % 5000);
      if (rng() % 10 != 0) cvd.covered.insert(key);
      if (rng() % 2 == 0) cvd.buckets[key] = static_cast<double>(rng() % 100) - 50.5;
    }
    // In rounds 0, 10, 20 and so on the tape keeps its buckets but covers nothing, which must make
    // its bars absent, zero-length ones included.
    if (round % 10 == 0) tape.covered.clear();
    // The last choice, 7m30s, puts alternate bars off the minute even when the first one starts on
    // it.
    const std::int64_t ivs[] = {
        0, kScriptMin, 3 * kScriptMin, 15 * kScriptMin, 60 * kScriptMin, 7 * kScriptMin + 30'000};
    const std::int64_t iv = ivs[rng() % std::size(ivs)];
    // A zero interval would otherwise yield 60 equal open times; the floor of one minute keeps
    // them rising.
    const std::int64_t step = std::max<std::int64_t>(iv, kScriptMin);
    // Bars from before the stores to past them; some start off the minute.
    std::vector<std::int64_t> times;
    std::int64_t t = base - 20 * kScriptMin + (round % 4 == 0 ? 30'000 : 0);
    for (int i = 0; i < 60; ++i, t += step) times.push_back(t);
    const auto pulse = pulse_series(times, iv, tape);
    const auto depth = depth_series(times, iv, liq);
    const auto ois = oi_series(times, iv, oi);
    EXPECT_EQ(pulse, Literal::pulse(times, iv, tape)) << round;
    EXPECT_EQ(depth, Literal::depth(times, iv, liq)) << round;
    // NaN does not equal itself, so an absent value has to be matched by its own test. Numbers are
    // compared exactly, with no tolerance.
    const auto same = [&](const std::vector<double>& got, const std::vector<double>& want) {
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i]))) << round << " " << i;
    };
    same(ois, Literal::oi(times, iv, oi));
    // CVD has no literal walk here; its reference is the store's own cumulative().
    same(cvd_series(times, iv, cvd), cvd.cumulative(times, iv));
  }
}

TEST(KlineFlow, TitlesCountCoveredTimeOrWait) {
  quillmarch::kline_cvd::CvdStore cvd;
  quillmarch::kline_oi::OiStore oi;
  quillmarch::chart_tape::TapeStore tape;
  quillmarch::chart_book::LiquidityStore liq;
  std::vector<std::int64_t> times{kScriptT0};
  auto f = flow_series(times, 15 * kScriptMin, cvd, oi, tape, liq, true, 0);
  EXPECT_EQ(f.cvd_title, quillmarch::t("kline_cvd_waiting"));
  EXPECT_EQ(f.oi_title, quillmarch::t("kline_oi_waiting"));
  EXPECT_EQ(f.pulse_title, "节奏 · 等待成交…");
  EXPECT_EQ(f.depth_title, "盘口近端 · 等待快照…");
  // The single bar spans 15 minutes but 90 are covered, and the title must read 1h30m: the time
  // comes from the stores, not from the bars shown. Open interest is given buckets only, and its 3
  // buckets give 3m.
  for (int m = 0; m < 90; ++m) {
    cvd.covered.insert(kScriptT0 + m * kScriptMin);
    tape.covered.insert(kScriptT0 + m * kScriptMin);
    if (m < 3) liq.covered.insert(kScriptT0 + m * kScriptMin), oi.buckets[kScriptT0 + m * kScriptMin] = 1;
  }
  tape.large_trades.push_back({kScriptT0, 100, 5e5, true});
  f = flow_series(times, 15 * kScriptMin, cvd, oi, tape, liq, true, 8 * 3600);
  EXPECT_EQ(f.cvd_title, "CVD · 1h30m");
  EXPECT_EQ(f.oi_title, "OI · 3m");
  EXPECT_EQ(f.pulse_title, "节奏 · 1h30m · 自 " + since_text(kScriptT0, 8 * 3600) + " 起");
  EXPECT_EQ(f.depth_title, "盘口近端 · 3m · 自 " + since_text(kScriptT0, 8 * 3600) + " 起");
  ASSERT_EQ(f.bubbles.size(), 1u);
  EXPECT_EQ(f.bubbles[0].size, 5e5);
  // Same stores with the flag off: the large trade stays in the tape and yields no bubble.
  EXPECT_TRUE(flow_series(times, 15 * kScriptMin, cvd, oi, tape, liq, false, 0).bubbles.empty());

  // The clock wraps within a day and rounds down: -500 ms belongs to second -1 and reads 23:59:59,
  // where truncation would show 00:00:00. 3'723'000 ms is 01:02:03, and five hours earlier it is
  // 20:02:03 of the day before.
  const struct {
    std::int64_t ms, offset;
    const char* want;
  } since[] = {{0, 0, "00:00:00"},    {0, 8 * 3600, "08:00:00"},          {-1'000, 0, "23:59:59"},
               {-500, 0, "23:59:59"}, {3'723'000, -5 * 3600, "20:02:03"}, {86'400'000 * 3 + 61'000, 0, "00:01:01"}};
  for (const auto& c : since) EXPECT_EQ(since_text(c.ms, c.offset), c.want) << c.ms;
}

TEST(KlineFlow, FrameFollowsTheStoresThroughTheFeeds) {
  FedChart ch("BTC", "1m");
  const std::int64_t now_min = ch.host.wall / kScriptMin * kScriptMin;
  // Twelve bars from nine minutes back put the current minute at index 9 and the next one at index
  // 10, which the checks below rely on.
  ch.snapshot(now_min - 9 * kScriptMin, 12);
  auto f = ch.frame();
  EXPECT_EQ(f->input.pulse_title, "节奏 · 等待成交…");
  EXPECT_FALSE(f->input.pulse[9].present);
  // A trade batch in the next minute marks it covered and counts its trade.
  ch.host.wall = now_min + kScriptMin + 5'000;
  hl_wss_trades::Trade tr{"BTC", "B", "100", "2", static_cast<std::uint64_t>(ch.host.wall), 1, "", {}};
  const auto& sub = FakeFeeds::live(ch.feeds.trades_subs);
  sub.sink("BTC", {tr});
  f = ch.frame();
  const auto offset = local_offset_s(ch.host.wall);
  EXPECT_EQ(f->input.pulse_title, "节奏 · 1m · 自 " + since_text(now_min + kScriptMin, offset) + " 起");
  ASSERT_EQ(f->input.pulse.size(), 12u);
  // The bar counts trades, not the traded amount: a single trade of "2" still gives one buy.
  EXPECT_EQ(f->input.pulse[10], (quillmarch::kline_render::PulseBar{true, 1, 0}));
  EXPECT_FALSE(f->input.pulse[9].present);
  EXPECT_EQ(f->input.cvd_title, "CVD · 1m");
}

// ---- custom script -----------------------------------------------------------------------

struct ScriptChart : FedChart {
  // A member of the derived struct is built after the base, so host already exists when the fake
  // takes it.
  FakeScripts scripts{host};
  ScriptChart() : FedChart("BTC", "1m") { snapshot(kScriptT0, 50); }
  // Sends the newest bar again under the same open time, so it stands for a forming bar whose
  // close moves, not for a new bar.
  void move_close(double by) {
    auto last = panel.candles->back();
    last.close += by;
    update(last);
  }
};

// The expected pauses fit 20 times the run time, held between 250 and 4'000 ms: 5 ms gives 100,
// raised to 250; 100 ms gives 2'000; 400 ms gives 8'000, cut to 4'000.
TEST(KlineScript, ThrottledWhileOnlyTheNewestCloseMoves) {
  const struct {
    std::int64_t run_ms;
    std::int64_t throttle_ms;
  } cases[] = {{10, 250}, {5, 250}, {100, 2'000}, {400, 4'000}, {1'000, 4'000}};
  for (const auto& c : cases) {
    ScriptChart ch;
    ch.scripts.duration_ms = c.run_ms;
    const auto first = ch.panel.script_plots(ch.scripts);
    ASSERT_EQ(ch.scripts.runs, 1);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(ch.panel.script_plots(ch.scripts), first);  // identical bars: no second run
    ASSERT_EQ(ch.scripts.statuses.size(), 1u);
    EXPECT_EQ(ch.scripts.statuses[0].run_ms, static_cast<double>(c.run_ms));
    EXPECT_EQ(ch.scripts.statuses[0].throttle_ms, static_cast<double>(c.throttle_ms));
    EXPECT_EQ(ch.scripts.statuses[0].bars, 50u);

    // One millisecond short of the pause the moved close must wait; at exactly the pause it runs.
    // No bar changes in between, so the second run also shows that a later call picks up the
    // held-back change.
    ch.host.advance(c.throttle_ms - 1);
    ch.move_close(0.5);
    EXPECT_EQ(ch.panel.script_plots(ch.scripts), first) << c.run_ms;  // the old plots stay
    EXPECT_EQ(ch.scripts.runs, 1);
    ch.host.advance(1);
    const auto second = ch.panel.script_plots(ch.scripts);
    EXPECT_EQ(ch.scripts.runs, 2) << c.run_ms;
    EXPECT_EQ(second->at(0).values.back(), ch.panel.candles->back().close);
  }
}

TEST(KlineScript, NewBarsOrAnEditRerunAtOnce) {
  ScriptChart ch;
  // A 400 ms run earns a 4 s pause, and the test never advances the clock, so runs 2 and 3 can
  // happen only if an edit and a new bar skip the throttle.
  ch.scripts.duration_ms = 400;
  ch.panel.script_plots(ch.scripts);
  ch.scripts.gen = 2;  // edited
  ch.panel.script_plots(ch.scripts);
  EXPECT_EQ(ch.scripts.runs, 2);
  auto bar = ch.panel.candles->back();
  bar.open_time_ms += kScriptMin;  // a new bar
  ch.update(bar);
  ch.panel.script_plots(ch.scripts);
  EXPECT_EQ(ch.scripts.runs, 3);
  // Off, or no bars: nothing runs and the last status stays.
  ch.scripts.on = false;
  ch.move_close(1);
  EXPECT_TRUE(ch.panel.script_plots(ch.scripts)->empty());
  ch.scripts.on = true;
  // Changing the interval empties the candles, so the script is on but has nothing to run over.
  ch.panel.set_interval("5m");
  EXPECT_TRUE(ch.panel.script_plots(ch.scripts)->empty());
  EXPECT_EQ(ch.scripts.runs, 3);
  EXPECT_EQ(ch.scripts.statuses.size(), 3u);
}

// A new market whose bars cover the same times (the usual case: both windows end now) is no
// forming bar that moved: the script runs at once on the new bars, never showing the old
// market's plots over them.
TEST(KlineScript, ANewMarketRunsAtOnceOnItsOwnBars) {
  ScriptChart ch;
  ch.scripts.duration_ms = 400;  // a 4 s throttle
  const auto btc = ch.panel.script_plots(ch.scripts);
  ASSERT_EQ(btc->at(0).values.back(), ch.panel.candles->back().close);
  ch.panel.set_market({"ETH", "", 4, false});
  const auto& sub = FakeFeeds::live(ch.feeds.candle_subs);
  ASSERT_EQ(sub.coin, "ETH");
  // The ETH bars repeat the start, step and count of the BTC ones, so open times alone cannot tell
  // the two series apart.
  sub.sink(sub.coin, sub.interval,
           quillmarch::kline_panel::CandleSnapshot{kline_panel_testing::flat_bars(kScriptT0, ch.step(), 50, 3000), 1});
  const auto eth = ch.panel.script_plots(ch.scripts);
  EXPECT_EQ(ch.scripts.runs, 2);
  ASSERT_EQ(eth->size(), 1u);
  EXPECT_EQ(eth->at(0).values.back(), ch.panel.candles->back().close);
  EXPECT_GE(eth->at(0).values.front(), 3000);
}

TEST(KlineScript, ErrorsAndLogLinesGoToTheEventLogAndStatus) {
  quillmarch::event_log::clear();
  ScriptChart ch;
  ch.scripts.logs = {"a", "b", "c"};
  auto plots = ch.panel.script_plots(ch.scripts);
  EXPECT_EQ(plots->size(), 1u);
  auto events = quillmarch::event_log::snapshot();
  ASSERT_EQ(events.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].level, EventLevel::Info);
    EXPECT_EQ(events[i].source, "script");
    EXPECT_EQ(events[i].text, ch.scripts.logs[i]);
  }
  EXPECT_EQ(ch.scripts.statuses.back().logs, ch.scripts.logs);
  EXPECT_EQ(ch.scripts.statuses.back().plots, 1u);

  quillmarch::event_log::clear();
  ch.scripts.error = "第 3 行语法错误";
  // The bars are unchanged, so without a new generation the cached plots would come back and the
  // error would not be reached.
  ch.scripts.gen = 5;
  plots = ch.panel.script_plots(ch.scripts);
  EXPECT_TRUE(plots->empty());
  events = quillmarch::event_log::snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, EventLevel::Error);
  EXPECT_EQ(events[0].source, "script");
  EXPECT_EQ(events[0].text, "第 3 行语法错误");
  EXPECT_EQ(ch.scripts.statuses.back().error, "第 3 行语法错误");
  EXPECT_EQ(ch.scripts.statuses.back().plots, 0u);
  // The test never takes back the three log lines it gave the fake, yet the failed run reports
  // none of them.
  EXPECT_TRUE(ch.scripts.statuses.back().logs.empty());
  // The failure is cached like a success and throttled like one.
  EXPECT_EQ(ch.panel.script_plots(ch.scripts), plots);
  ch.move_close(1);
  ch.panel.script_plots(ch.scripts);
  // Two in total: the first good run and the failing one. The moved close falls inside the pause.
  EXPECT_EQ(ch.scripts.runs, 2);
  quillmarch::event_log::clear();
}

}  // namespace
