/*
 * Checks the readout row and its parts with hand-computed tables: bar shapes, average volume, bar
 * choice, countdown, relative volume, row texts and funding. Most tables sit on the edges where a
 * result switches, such as the twentieth earlier bar, the first second of a bar or exactly 20 s of
 * silence. The bars come from `series`, `base` wraps them in an input, and a test then changes
 * just the fields it is about. All times are plain numbers, so no test depends on the real clock.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/chart_stats.hpp>
#include <quillmarch/funding_display.hpp>
#include <quillmarch/i18n.hpp>

namespace {

using quillmarch::chart_stats::ReadoutInput;
using quillmarch::chart_stats::Tone;
using quillmarch::chart_stats::Value;
using quillmarch::kline_data::KlineBar;
namespace cs = quillmarch::chart_stats;
namespace fd = quillmarch::funding_display;

constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t k15m = 15 * kMin;

// n bars one interval apart, each with the given volume; the last bar's volume is `last_vol`.
std::vector<KlineBar> series(std::size_t n, double vol, double last_vol, std::int64_t step = k15m) {
  std::vector<KlineBar> bars;
  // Bars open at 0, `step`, 2 × `step` and so on, and share one rising shape: range 6, body 3,
  // upper wick 1, lower wick 2.
  for (std::size_t i = 0; i < n; ++i)
    bars.push_back({static_cast<std::int64_t>(i) * step, 100, 104, 98, 103, i + 1 == n ? last_vol : vol});
  return bars;
}

TEST(ChartStats, BarShapes) {
  struct Row {
    KlineBar bar;
    std::optional<double> body_ratio;
    double range, upper, lower;
    bool bullish;
  };
  // The first two rows are the same bar rising and falling: body 5 over range 20 gives 0.25, and
  // the wicks stay 5 and 10 because they are measured from the body's edges, not from open or
  // close.
  const Row rows[] = {
      {{0, 100, 110, 90, 105, 1}, 0.25, 20, 5, 10, true},
      {{0, 105, 110, 90, 100, 1}, 0.25, 20, 5, 10, false},
      {{0, 100, 100, 100, 100, 1}, std::nullopt, 0, 0, 0, true},  // doji: no body ratio
      // A bar whose high/low do not enclose open/close clamps wicks at 0 and ratio at 1.
      {{0, 100, 101, 99, 110, 1}, 1.0, 2, 0, 1, true},
      {{0, 100, 99, 101, 100, 1}, std::nullopt, 0, 0, 0, true},  // inverted range clamps at 0
      {{0, 100, INFINITY, 90, 100, 1}, std::nullopt, INFINITY, INFINITY, 10, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.range);
    // A window of one bar has no earlier bars, so the average is absent in every row whatever the
    // volume.
    const auto s = cs::bar_stats(std::span(&r.bar, 1)).front();
    // Exact comparison works here because 0.25 and 1.0 are exact in binary.
    EXPECT_EQ(s.body_ratio, r.body_ratio);
    EXPECT_EQ(s.range, r.range);
    EXPECT_EQ(s.upper_wick, r.upper);
    EXPECT_EQ(s.lower_wick, r.lower);
    EXPECT_EQ(s.bullish, r.bullish);
    EXPECT_FALSE(s.avg_volume);
  }
}

TEST(ChartStats, AverageVolumeNeedsTwentyEarlierNormalBars) {
  struct Row {
    const char* name;
    std::vector<KlineBar> bars;
    std::size_t t;
    std::optional<double> avg, ratio;
  };
  // The last bar trades 30 against an average of 10, so its ratio is 3 as long as bars 9 to 28 are
  // usable.
  auto nan_in_window = series(30, 10, 30);
  nan_in_window[5].volume = NAN;  // outside bar 29's window (9..28)
  auto nan_inside = series(30, 10, 30);
  // Bar 15 lies within 9 to 28, so a single NaN takes away both the average and the ratio.
  nan_inside[15].volume = NAN;
  // Bars 19 and 20 mark the switch from too few earlier bars to just enough. For the subnormal
  // row, twenty volumes of 1e-310 add up to 2e-309, still below the smallest normal double, so the
  // mean is refused although it is positive.
  const Row rows[] = {
      {"bar 5", series(30, 10, 30), 5, std::nullopt, std::nullopt},
      {"bar 19", series(30, 10, 30), 19, std::nullopt, std::nullopt},
      {"bar 20", series(21, 10, 30), 20, 10.0, 3.0},
      {"bar 29", series(30, 10, 30), 29, 10.0, 3.0},
      {"zero mean", series(21, 0, 5), 20, std::nullopt, std::nullopt},
      {"subnormal mean", series(21, 1e-310, 5), 20, std::nullopt, std::nullopt},
      {"infinite mean", series(21, INFINITY, 5), 20, std::nullopt, std::nullopt},
      {"NaN outside window", nan_in_window, 29, 10.0, 3.0},
      {"NaN inside window", nan_inside, 29, std::nullopt, std::nullopt},
      {"out of range", series(3, 1, 1), 3, std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto s = cs::stats_at(r.bars, r.t);
    // An index outside the series gives no record at all, unlike a record that merely lacks its
    // average.
    if (r.t >= r.bars.size()) {
      EXPECT_FALSE(s);
      continue;
    }
    ASSERT_TRUE(s);
    EXPECT_EQ(s->avg_volume, r.avg);
    EXPECT_EQ(s->volume_ratio, r.ratio);
  }
}

TEST(ChartStats, ChosenBar) {
  const auto bars = series(3, 1, 1);
  EXPECT_EQ(cs::chosen_bar(bars, 1), 1u);
  // Index 3 is one past the end of three bars, so the newest, 2, is chosen.
  EXPECT_EQ(cs::chosen_bar(bars, 3), 2u);
  EXPECT_EQ(cs::chosen_bar(bars, std::nullopt), 2u);
  // With no bars, even a hovered index of 0 yields nothing.
  EXPECT_EQ(cs::chosen_bar({}, 0), std::nullopt);
}

TEST(ChartStats, Countdown) {
  const Value stalled{quillmarch::t("kline_cd_stale"), Tone::Down};
  const Value overdue{quillmarch::t("kline_cd_overdue"), Tone::Muted};
  const auto bars = series(2, 1, 1, 2 * 3600'000);  // newest bar opens at 2 h, closes at 4 h
  const std::int64_t close = 4 * 3600'000;
  struct Row {
    const char* name;
    std::size_t n;
    const char* interval;
    std::optional<std::int64_t> flow_age;  // now - last_flow_ms
    std::int64_t remaining;                // close - now
    Value want;
  };
  // Pairs of rows pin the limits: 3,600 s is the first value with an hour field and 3,599 s the
  // last without; silence of 20,000 ms still counts down and 21,000 ms does not. The last three
  // rows fix which check wins when several apply.
  const Row rows[] = {
      {"an hour", 2, "2h", 0, 3600'000, {"1:00:00", Tone::Text}},
      {"just under", 2, "2h", 0, 3599'000, {"59:59", Tone::Text}},
      {"rounds up", 2, "2h", 0, 59'200, {"01:00", Tone::Text}},
      {"last ms", 2, "2h", 0, 1, {"00:01", Tone::Text}},
      {"two hours", 2, "2h", 0, 7200'000, {"2:00:00", Tone::Text}},
      {"flow silent exactly 20 s", 2, "2h", 20'000, 61'000, {"01:01", Tone::Text}},
      {"flow silent 21 s", 2, "2h", 21'000, 61'000, stalled},
      {"no flow yet", 2, "2h", std::nullopt, 61'000, stalled},
      {"at the close", 2, "2h", 0, 0, overdue},
      {"past the close", 2, "2h", 0, -5'000, overdue},
      {"monthly", 2, "1M", 0, 61'000, {"—", Tone::Muted}},
      {"monthly, no flow", 2, "1M", std::nullopt, 61'000, {"—", Tone::Muted}},
      {"no bars", 0, "1M", 0, 61'000, stalled},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Works back from the close: with 61,000 ms remaining, now is 14,400,000 − 61,000 =
    // 14,339,000.
    const std::int64_t now = close - r.remaining;
    std::optional<std::int64_t> flow;
    // The flow time is set relative to `now`, so its age stays the same whatever the remaining
    // time; without an age there has been no flow yet.
    if (r.flow_age) flow = now - *r.flow_age;
    // Taking the first 0 bars gives the empty series that the "no bars" row needs.
    EXPECT_EQ(cs::countdown(std::span(bars).first(r.n), r.interval, flow, now), r.want);
  }
}

// The base of the row: 21 bars of 15 minutes, volumes 40, the newest with 100, the newest bar
// 30 s old.
ReadoutInput base(const std::vector<KlineBar>& bars) {
  ReadoutInput in;
  // The input only views the bars, so tests that read them keep the vector in a local variable.
  in.bars = bars;
  in.interval = "15m";
  in.decimals = 2;
  in.show_stats = true;
  // At 30 s the newest 15-minute bar is inside the span in which its volume is projected; tests
  // that want the plain ratio move `now_ms`.
  in.now_ms = bars.empty() ? 0 : bars.back().open_time_ms + 30'000;
  return in;
}

TEST(ChartStats, RelativeVolume) {
  // The plain ratio of the newest bar is 100 / 40 = 2.5. Bar 20 is the only one with twenty
  // earlier bars, so hovering bar 5 gives a dash.
  const auto bars = series(21, 40, 100);
  struct Row {
    const char* name;
    std::optional<std::size_t> hovered;
    std::int64_t age_ms;  // now - newest bar's open
    Value want;
  };
  const Row rows[] = {
      // min(100 × 30, 100 × 10) / 40 = 25
      {"projected 30 s in", std::nullopt, 30'000, {"25.0x 预计", Tone::Gold}},
      {"half a second in: plain ratio", std::nullopt, 500, {"2.5x", Tone::Gold}},
      {"exactly 1 s in: plain ratio", std::nullopt, 1000, {"2.5x", Tone::Gold}},
      {"past the interval: plain ratio", std::nullopt, k15m, {"2.5x", Tone::Gold}},
      // min(100 × 900/450, 1000) / 40 = 5
      {"half way", std::nullopt, k15m / 2, {"5.0x 预计", Tone::Gold}},
      {"hovered older bar has too few earlier bars", 5, 30'000, {"—", Tone::Muted}},
      {"bar 20 hovered is the newest", 20, 30'000, {"25.0x 预计", Tone::Gold}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto in = base(bars);
    in.hovered_bar = r.hovered;
    // Age is counted from the newest bar's open even when another bar is hovered.
    in.now_ms = bars.back().open_time_ms + r.age_ms;
    const auto out = cs::readout(in);
    ASSERT_TRUE(out.stats);
    EXPECT_EQ((*out.stats)[3].label, "量");
    EXPECT_EQ((*out.stats)[3].value, r.want);
  }
  // Below 2 the ratio is muted; a ratio of exactly 2 is gold.
  for (const auto& [vol, want] :
       {std::pair{79.0, Value{"2.0x", Tone::Muted}}, std::pair{80.0, Value{"2.0x", Tone::Gold}},
        std::pair{40.0, Value{"1.0x", Tone::Muted}}}) {
    // 79 / 40 is 1.975, which prints as 2.0x just like 80 / 40; only the tone tells them apart,
    // which shows that it follows the unrounded ratio.
    auto b = series(21, 40, vol);
    auto in = base(b);
    // Half a second in, no projection is made, so the plain ratio is what gets tested.
    in.now_ms = b.back().open_time_ms + 500;
    EXPECT_EQ((*cs::readout(in).stats)[3].value, want) << vol;
  }
}

TEST(ChartStats, RowTexts) {
  std::vector<KlineBar> bars = series(3, 1, 1);
  // Range 106 − 95 = 11, body 5, upper wick 106 − 105 = 1, lower wick 100 − 95 = 5.
  bars[1] = {bars[1].open_time_ms, 105, 106, 95, 100, 1};   // bearish
  bars[2] = {bars[2].open_time_ms, 100, 100, 100, 100, 1};  // doji

  {  // No bars: dashes everywhere, no statistics, the stalled countdown.
    auto in = base({});
    in.show_countdown = true;
    const auto out = cs::readout(in);
    for (const auto& v : out.ohlc) EXPECT_EQ(v.value, (Value{"—", Tone::Muted}));
    EXPECT_EQ(out.ohlc[0].label, "O");
    EXPECT_EQ(out.ohlc[3].label, "C");
    EXPECT_EQ(out.mark.value, (Value{"—", Tone::Muted}));
    EXPECT_FALSE(out.stats);
    ASSERT_TRUE(out.countdown);
    // Without bars the countdown is stalled whatever the flow, and its down tone identifies it
    // without tying the test to the translated text.
    EXPECT_EQ(out.countdown->tone, Tone::Down);
  }
  {  // Hovered bearish bar: down-coloured values and mark; body ratio 50 %.
    auto in = base(bars);
    in.hovered_bar = 1;
    in.mark_price = 101.234;
    const auto out = cs::readout(in);
    EXPECT_EQ(out.ohlc[0].value, (Value{"105.00", Tone::Down}));
    EXPECT_EQ(out.ohlc[1].value, (Value{"106.00", Tone::Down}));
    EXPECT_EQ(out.ohlc[2].value, (Value{"95.00", Tone::Down}));
    EXPECT_EQ(out.ohlc[3].value, (Value{"100.00", Tone::Down}));
    // The mark is cut to two decimals and coloured by the hovered bar, although 101.234 is above
    // that bar's close.
    EXPECT_EQ(out.mark.value, (Value{"101.23", Tone::Down}));
    ASSERT_TRUE(out.stats);
    // 5 / 11 is 0.4545, shown as 45.5%.
    EXPECT_EQ((*out.stats)[0], (cs::Labelled{"实体", {"45.5%", Tone::Down}}));
    EXPECT_EQ((*out.stats)[1], (cs::Labelled{"幅", {"11.00", Tone::Muted}}));
    EXPECT_EQ((*out.stats)[2], (cs::Labelled{"影", {"1.00/5.00", Tone::Muted}}));
  }
  {  // Newest doji: body "—" in the up colour, wicks 0.00/0.00.
    // Nothing is hovered, so the newest bar, the doji, is described.
    auto in = base(bars);
    const auto out = cs::readout(in);
    EXPECT_EQ(out.ohlc[3].value, (Value{"100.00", Tone::Up}));
    // The range is 0, so there is no ratio to print, but close equal to open still counts as up.
    EXPECT_EQ((*out.stats)[0].value, (Value{"—", Tone::Up}));
    EXPECT_EQ((*out.stats)[2].value.text, "0.00/0.00");
  }
  const double bad_marks[] = {0.0, -1.0, NAN, INFINITY};
  // A mark has to be finite and above zero; anything else shows the dash instead of a formatted
  // number.
  for (const double bad : bad_marks) {  // unusable marks
    auto in = base(bars);
    in.mark_price = bad;
    EXPECT_EQ(cs::readout(in).mark.value.text, "—") << bad;
  }
  {  // Statistics off: no block.
    auto in = base(bars);
    in.show_stats = false;
    EXPECT_FALSE(cs::readout(in).stats);
  }
}

TEST(ChartStats, FundingPillAndReplay) {
  const auto bars = series(3, 1, 1);
  struct Row {
    const char* name;
    std::optional<double> rate;
    fd::FundingDisplayMode mode;
    bool replay;
    Value want;
  };
  using enum fd::FundingDisplayMode;
  // The expected texts come from the same formatter the row uses, so this checks which text is
  // chosen and its tone, not its wording.
  const Row rows[] = {
      {"positive", 0.0001, Periodic, false, {fd::format_rate_with_context(Periodic, 0.0001), Tone::Up}},
      {"negative", -0.0001, Annualized, false, {fd::format_rate_with_context(Annualized, -0.0001), Tone::Down}},
      {"zero", 0.0, Periodic, false, {fd::format_rate_with_context(Periodic, 0.0), Tone::Muted}},
      {"no rate", std::nullopt, Annualized, false, {fd::compact_qualifier(Annualized), Tone::Muted}},
      {"replay", 0.0001, Periodic, true, {fd::compact_qualifier(Periodic), Tone::Muted}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto in = base(bars);
    in.funding_rate = r.rate;
    in.funding_mode = r.mode;
    in.replay = r.replay;
    // A valid mark is set in every row, so a dash can only come from replay.
    in.mark_price = 100;
    in.show_countdown = true;
    in.last_flow_ms = in.now_ms;
    const auto out = cs::readout(in);
    EXPECT_EQ(out.funding, r.want);
    // A replay hides the mark and the countdown.
    EXPECT_EQ(out.mark.value.text, r.replay ? "—" : "100.00");
    EXPECT_EQ(out.countdown.has_value(), !r.replay);
  }
}

}  // namespace
