/*
 * Pins the texts and colours of the history lists: date ranges, short times, durations, prices,
 * flags and trade sides. Dates and clock times are reckoned in UTC+8, so the tests start from a
 * midnight there and step away by one millisecond or by whole days. The current time is passed in
 * as an argument, which keeps the range labels independent of the real clock.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/positions/history_texts.hpp>

namespace {

namespace pos = quillmarch::smart_money::positions;
using pos::DateRange;
using pos::PositionsTimeRange;
using pos::Tone;

constexpr std::uint64_t kDay = 86'400'000;
// 2024-01-31 16:00 UTC is 2024-02-01 00:00 in UTC+8.
constexpr std::uint64_t kFeb1Utc8 = 1'706'716'800'000;

TEST(PositionsHistoryTexts, BoundsLabel) {
  EXPECT_EQ(pos::bounds_label(std::nullopt, std::nullopt), "全部时间");
  // One millisecond before midnight still belongs to January 31, and a missing end reads as "now".
  EXPECT_EQ(pos::bounds_label(kFeb1Utc8 - 1, std::nullopt), "2024-01-31 ~ 现在");
  EXPECT_EQ(pos::bounds_label(std::nullopt, kFeb1Utc8), "截至 2024-02-01");
  EXPECT_EQ(pos::bounds_label(kFeb1Utc8 - 7 * kDay, kFeb1Utc8), "2024-01-25 ~ 2024-02-01");
  // Zero is a real bound, distinct from a missing one.
  EXPECT_EQ(pos::bounds_label(0, 0), "1970-01-01 ~ 1970-01-01");
}

TEST(PositionsHistoryTexts, TimeRangeLabel) {
  const std::uint64_t now = kFeb1Utc8 + 3'600'000;  // 2024-02-01 01:00 UTC+8
  struct Case {
    const char* name;
    PositionsTimeRange range;
    std::optional<DateRange> calendar;
    std::optional<pos::DayNumber> day;
    const char* label;
  };
  const pos::DayNumber feb1 = pos::day_of_ms(kFeb1Utc8);
  // Week and Day count back from now: 01:00 on February 1 less seven days falls on January 25. A
  // day filter replaces the whole label, prefix included, whatever the range; feb1 - 30 is January
  // 2.
  const Case cases[] = {
      {"all", PositionsTimeRange::All, std::nullopt, std::nullopt, "全部时间"},
      {"week", PositionsTimeRange::Week, std::nullopt, std::nullopt, "1周 2024-01-25 ~ 2024-02-01"},
      {"day", PositionsTimeRange::Day, std::nullopt, std::nullopt, "1天 2024-01-31 ~ 2024-02-01"},
      {"custom", PositionsTimeRange::Custom, DateRange{feb1 - 2, feb1}, std::nullopt, "自定义 2024-01-30 ~ 2024-02-01"},
      {"custom, start only", PositionsTimeRange::Custom, DateRange{feb1 - 2, {}}, std::nullopt,
       "自定义 2024-01-30 ~ 现在"},
      {"day filter over custom", PositionsTimeRange::Custom, DateRange{feb1 - 2, feb1}, feb1 - 30, "2024-01-02"},
      {"day filter over all", PositionsTimeRange::All, std::nullopt, feb1, "2024-02-01"},
  };
  for (const Case& c : cases) {
    pos::PositionsPanelState st;
    st.time_range = c.range;
    st.date_calendar = c.calendar;
    st.day_filter = c.day;
    EXPECT_EQ(pos::time_range_label(st, now), c.label) << c.name;
  }
}

TEST(PositionsHistoryTexts, TextForms) {
  // Seconds are cut, not rounded: 59.999 seconds past 09:05 still reads 09:05.
  EXPECT_EQ(pos::short_time(kFeb1Utc8 + 9 * 3'600'000 + 5 * 60'000 + 59'999), "02-01 09:05");
  EXPECT_EQ(pos::short_time(kFeb1Utc8 - 1), "01-31 23:59");
  EXPECT_EQ(pos::short_time(0), "01-01 08:00");
  EXPECT_EQ(pos::calendar_date(kFeb1Utc8), "2024-02-01");
  EXPECT_EQ(pos::calendar_date(kFeb1Utc8 - 1), "2024-01-31");
  struct Case {
    std::uint64_t ms;
    const char* text;
  };
  // The unit is chosen from the raw milliseconds, before rounding. So 3'599'999 stays in minutes
  // and rounds up to 60, and 86'399'999 stays in hours as 24.0.
  const Case durations[] = {
      {0, "0 分钟"},
      {89'999, "1 分钟"},
      {3'599'999, "60 分钟"},
      {3'600'000, "1.0 小时"},
      {86'399'999, "24.0 小时"},
      {86'400'000, "1.0 天"},
      {10 * kDay + kDay / 2, "10.5 天"},
  };
  for (const Case& c : durations) EXPECT_EQ(pos::duration_text(c.ms), c.text) << c.ms;
  EXPECT_EQ(pos::price_text(1234.5), "1234.5000");
  // Rounds away from zero at the fourth decimal and keeps the sign.
  EXPECT_EQ(pos::price_text(-0.00005), "-0.0001");
  EXPECT_EQ(pos::flag_text(true), "是");
  EXPECT_EQ(pos::flag_text(false), "-");
}

TEST(PositionsHistoryTexts, SideColour) {
  for (const char* up : {"多", "买入", "做多"}) EXPECT_EQ(pos::choose_side_color(up), Tone::Up) << up;
  for (const char* down : {"空", "卖出", "做空"}) EXPECT_EQ(pos::choose_side_color(down), Tone::Down) << down;
  // Sides match as whole strings: a trailing space, a longer word that contains a known one, or
  // half of one falls back to the plain text tone.
  for (const char* other : {"", "多 ", "平多", "Long", "买"}) EXPECT_EQ(pos::choose_side_color(other), Tone::Text);
}

}  // namespace
