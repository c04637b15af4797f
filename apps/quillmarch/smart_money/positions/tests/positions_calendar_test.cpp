/*
 * Checks the calendar of the positions panel, from day arithmetic up to the picker control and the
 * time range buttons. Dates travel as day numbers counted from 1970-01-01, so ranges and grid
 * offsets are integer sums. The grid and picker tests hand in today as an argument and read the
 * returned view, so no clock is involved. The navigation test instead drives a single
 * PositionsPanelState through a long run of calls, where each step starts from what the one before
 * left, so its order matters. The title and picker tests fix the locale with LocaleGuard.
 */
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/i18n.hpp>
#include <quillmarch/smart_money/positions/calendar.hpp>

namespace {

namespace pos = quillmarch::smart_money::positions;
using pos::CivilDate;
using pos::DateRange;
using pos::DayNumber;
using pos::Ink;
using pos::PositionsPanelState;
using pos::Tone;

// Expected values built with this rest on day_of_civil itself; the literal numbers in the first
// test, such as 20154 for 2025-03-07, are what pin that function down.
DayNumber day(std::int64_t y, unsigned m, unsigned d) { return pos::day_of_civil(CivilDate{y, m, d}); }

// Restores the earlier locale when the scope ends, also when an ASSERT returns early, so a test
// that follows in the same process doesn't inherit the switched one.
class LocaleGuard {
 public:
  // The initializer reads the current locale before the body replaces it; the other way round the
  // guard would save its own value.
  explicit LocaleGuard(std::string_view locale) : saved_(quillmarch::locale()) { quillmarch::set_locale(locale); }
  ~LocaleGuard() { quillmarch::set_locale(saved_); }
  // A copy would restore the locale a second time, at a moment the scope doesn't control.
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;

 private:
  // Holds its own string, so the name stays valid once set_locale has replaced the current one.
  std::string saved_;
};

TEST(PositionsCalendar, CivilDatesWeekdaysAndMonthSteps) {
  struct Case {
    CivilDate date;
    DayNumber number;
    // Counts from Sunday as 0: the epoch, a Thursday, is 4.
    unsigned weekday;
    const char* text;
  };
  // The negative numbers matter most. For 0001-01-01, (-719162 + 4) % 7 is -6 in C++, so the
  // weekday needs a floored remainder to come out as 1, Monday.
  const Case cases[] = {
      {{1970, 1, 1}, 0, 4, "1970-01-01"},      {{1969, 12, 31}, -1, 3, "1969-12-31"},
      {{2000, 2, 29}, 11016, 2, "2000-02-29"}, {{2025, 3, 7}, 20154, 5, "2025-03-07"},
      {{2026, 3, 1}, 20513, 0, "2026-03-01"},  {{1, 1, 1}, -719162, 1, "0001-01-01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pos::day_of_civil(c.date), c.number) << c.text;
    EXPECT_EQ(pos::civil_of_day(c.number), c.date) << c.text;
    EXPECT_EQ(pos::weekday_of(c.number), c.weekday) << c.text;
    EXPECT_EQ(pos::format_day(c.number), c.text);
  }
  // Both directions agree day by day across leap years, centuries and the epoch.
  for (DayNumber d = -800'000; d <= 800'000; d += 97) {
    // The range spans about 2190 years on each side of 1970, so it also covers years before year
    // 1.
    const CivilDate c = pos::civil_of_day(d);
    // ASSERT stops at the first bad day; EXPECT could repeat the failure for some 16,000 dates.
    ASSERT_GE(c.month, 1U);
    ASSERT_LE(c.month, 12U);
    ASSERT_EQ(pos::day_of_civil(c), d);
  }
  EXPECT_EQ(pos::first_of_month(day(2025, 3, 31)), day(2025, 3, 1));
  // The result is the 1st of the target month whatever day goes in, so 31 January never has to be
  // fitted into a shorter month.
  EXPECT_EQ(pos::add_months(day(2026, 1, 20), -1), day(2025, 12, 1));
  EXPECT_EQ(pos::add_months(day(2025, 12, 5), 1), day(2026, 1, 1));
  EXPECT_EQ(pos::add_months(day(2025, 1, 31), 13), day(2026, 2, 1));
  // Counted in months from year 0, January 2025 is 24300; less 25 is 24275, which is 2022 * 12 +
  // 11, December 2022.
  EXPECT_EQ(pos::add_months(day(2025, 1, 31), -25), day(2022, 12, 1));
  // December 32767 is the last month accepted; a step past it gives nullopt, not a clamped date.
  EXPECT_EQ(pos::add_months(day(32767, 12, 1), 1), std::nullopt);
  // Adding these extremes to a month count could overflow a signed 64-bit value, so they have to
  // be turned down, not computed.
  EXPECT_EQ(pos::add_months(0, std::numeric_limits<std::int64_t>::max()), std::nullopt);
  EXPECT_EQ(pos::add_months(0, std::numeric_limits<std::int64_t>::min()), std::nullopt);
}

TEST(PositionsCalendar, MonthGrid) {
  const DayNumber today = day(2025, 3, 7);
  // March 2025 starts on a Saturday: the grid opens on Sunday 23 February.
  const auto march = pos::calendar_month_view(day(2025, 3, 18), 1, today, DateRange{day(2025, 3, 6), day(2025, 3, 10)});
  EXPECT_EQ(march.month, day(2025, 3, 1));
  EXPECT_EQ(march.cells.front().day, day(2025, 2, 23));
  // The grid has 42 cells, six full weeks, however many the month needs.
  EXPECT_EQ(march.cells.back().day, day(2025, 2, 23) + 41);
  // The id is the month slot times 100, plus the row times 10, plus the column. Cell 13 in slot 1
  // is row 1, column 6, hence 116.
  EXPECT_EQ(march.cells[0].id_index, 100U);
  EXPECT_EQ(march.cells[13].id_index, 116U);
  EXPECT_EQ(march.cells[41].id_index, 156U);
  EXPECT_EQ(march.cells[0].label, "23");
  EXPECT_FALSE(march.cells[0].in_month);
  EXPECT_EQ(march.cells[0].text, (Ink{Tone::Muted, 0.42F}));
  struct Expect {
    DayNumber d;
    const char* label;
    bool today, endpoint, in_range;
    Ink border, background, text;
    int weight;
  };
  // Endpoints are gold and keep that background although they are also in range. Today swaps its
  // number for a character and turns bold, and a plain day within the range gets only the faint
  // background.
  const Expect expect[] = {
      {day(2025, 3, 5), "5", false, false, false, {}, {}, {Tone::Muted}, 400},
      {day(2025, 3, 6), "6", false, true, true, {Tone::Gold}, {Tone::Gold, 0.2F}, {Tone::Text}, 400},
      {day(2025, 3, 7), "今", true, false, true, {Tone::Up}, {Tone::Up, 0.1F}, {Tone::Text}, 600},
      {day(2025, 3, 8), "8", false, false, true, {}, {Tone::Up, 0.1F}, {Tone::Muted}, 400},
      {day(2025, 3, 10), "10", false, true, true, {Tone::Gold}, {Tone::Gold, 0.2F}, {Tone::Text}, 400},
      {day(2025, 3, 11), "11", false, false, false, {}, {}, {Tone::Muted}, 400},
  };
  for (const Expect& e : expect) {
    // Day numbers are consecutive, so the distance from the first cell is the index: 5 March is 10
    // days after 23 February. It holds only for dates inside the grid.
    const auto& cell = march.cells[static_cast<std::size_t>(e.d - march.cells[0].day)];
    EXPECT_EQ(cell.label, e.label) << e.label;
    EXPECT_EQ(cell.today, e.today) << e.label;
    EXPECT_EQ(cell.endpoint, e.endpoint) << e.label;
    EXPECT_EQ(cell.in_range, e.in_range) << e.label;
    EXPECT_EQ(cell.border, e.border) << e.label;
    EXPECT_EQ(cell.background, e.background) << e.label;
    EXPECT_EQ(cell.text, e.text) << e.label;
    EXPECT_EQ(cell.weight, e.weight) << e.label;
    EXPECT_EQ(cell.tooltip, e.today ? "今天 · 2025-03-07" : "") << e.label;
  }

  // A month opening on a Sunday starts with that Sunday; today outside the shown month is a
  // plain day; a start alone is an endpoint and makes no range.
  const auto feb = pos::calendar_month_view(day(2026, 2, 1), 0, day(2026, 3, 1), DateRange{day(2026, 2, 3), {}});
  EXPECT_EQ(feb.cells.front().day, day(2026, 2, 1));
  EXPECT_EQ(feb.cells.front().id_index, 0U);
  // February 2026 has 28 days and begins at cell 0, so cell 28 is 1 March, which is today but
  // belongs to the next month.
  const auto& march_first = feb.cells[28];
  EXPECT_EQ(march_first.day, day(2026, 3, 1));
  EXPECT_FALSE(march_first.today);
  EXPECT_EQ(march_first.label, "1");
  EXPECT_TRUE(march_first.tooltip.empty());
  EXPECT_TRUE(feb.cells[2].endpoint);
  for (const auto& c : feb.cells) EXPECT_FALSE(c.in_range);
}

TEST(PositionsCalendar, MonthTitlesPerLocale) {
  {
    // The inner scope ends this guard before the next is made, so each one saves the locale the
    // test began with.
    LocaleGuard en("en");
    EXPECT_EQ(pos::fmt_calendar_month(day(2026, 3, 14)), "2026-03");
    EXPECT_EQ(pos::fmt_calendar_month(day(2026, 11, 1)), "2026-11");
  }
  LocaleGuard zh("zh-CN");
  // The Chinese title leaves the month unpadded, unlike the two digits in the English form.
  EXPECT_EQ(pos::fmt_calendar_month(day(2026, 3, 14)), "2026年3月");
}

TEST(PositionsCalendar, OpeningMovingAndPicking) {
  const DayNumber today = day(2025, 3, 20);
  PositionsPanelState st;
  // Opening without a picker shows today's month; the range picker is made on first use.
  pos::toggle_date_calendar(st, today);
  EXPECT_TRUE(st.calendar_open);
  EXPECT_EQ(st.calendar_month, day(2025, 3, 1));
  pos::toggle_date_calendar(st, today);
  EXPECT_FALSE(st.calendar_open);

  // Opening with a range starting 15 March shows March whatever month was shown before.
  st.date_calendar = DateRange{day(2025, 3, 15), {}};
  st.calendar_month = day(2024, 7, 1);
  pos::toggle_date_calendar(st, today);
  EXPECT_EQ(st.calendar_month, day(2025, 3, 1));

  // The offset is set away from 0 so that the reset caused by picking a day can be seen.
  st.scroll_handles[4].offset_px = 300;
  pos::select_calendar_day(st, day(2025, 3, 10));  // before the start: a new range, still open
  EXPECT_EQ(st.date_calendar, (DateRange{day(2025, 3, 10), {}}));
  EXPECT_TRUE(st.calendar_open);
  EXPECT_EQ(st.scroll_handles[4].offset_px, 0);
  pos::select_calendar_day(st, day(2025, 3, 10));  // the start itself completes a one-day range
  EXPECT_EQ(st.date_calendar, (DateRange{day(2025, 3, 10), day(2025, 3, 10)}));
  EXPECT_FALSE(st.calendar_open);
  // Completing the range closed the popup, so it is reopened by hand for the third pick.
  st.calendar_open = true;
  pos::select_calendar_day(st, day(2025, 3, 20));  // a complete range starts again
  EXPECT_EQ(st.date_calendar, (DateRange{day(2025, 3, 20), {}}));
  EXPECT_TRUE(st.calendar_open);

  // Moving back from January rolls into December; the shown month is always a 1st.
  st.calendar_month = day(2025, 1, 1);
  EXPECT_TRUE(pos::move_date_calendar(st, -1, today));
  EXPECT_EQ(st.calendar_month, day(2024, 12, 1));
  EXPECT_TRUE(pos::move_date_calendar(st, 1, today));
  EXPECT_TRUE(pos::move_date_calendar(st, 1, today));
  EXPECT_EQ(st.calendar_month, day(2025, 2, 1));
  // With no month shown, the move counts from today's month: March plus one is April.
  st.calendar_month.reset();
  EXPECT_TRUE(pos::move_date_calendar(st, 1, today));
  EXPECT_EQ(st.calendar_month, day(2025, 4, 1));
  st.calendar_month = day(32767, 12, 1);
  // A refused move returns false and leaves the shown month as it was.
  EXPECT_FALSE(pos::move_date_calendar(st, 1, today));
  EXPECT_EQ(st.calendar_month, day(32767, 12, 1));
  pos::jump_date_calendar_to_today(st, today);
  EXPECT_EQ(st.calendar_month, day(2025, 3, 1));

  // "最近7天" on 15 March: 9-15 March, March shown, popup closed.
  const auto presets = pos::calendar_presets(day(2025, 3, 15));
  EXPECT_EQ(presets[0].label, "最近7天");
  EXPECT_EQ(presets[1].label, "最近30天");
  EXPECT_EQ(presets[2].label, "最近90天");
  // Presets include both ends, so 90 days reach back 89: 16 days of December, 31 of January, 28 of
  // February and 15 of March.
  EXPECT_EQ(presets[2].start, day(2024, 12, 16));
  st.calendar_month = day(2024, 1, 1);
  st.calendar_open = true;
  st.scroll_handles[0].offset_px = 12;
  pos::select_calendar_preset(st, presets[0].start, presets[0].end);
  EXPECT_EQ(st.date_calendar, (DateRange{day(2025, 3, 9), day(2025, 3, 15)}));
  EXPECT_EQ(st.calendar_month, day(2025, 3, 1));
  EXPECT_FALSE(st.calendar_open);
  EXPECT_EQ(st.scroll_handles[0].offset_px, 0);

  st.calendar_open = true;
  pos::clear_calendar_range(st);
  // Clearing leaves an empty range in place, not nullopt, so the picker still exists.
  EXPECT_EQ(st.date_calendar, DateRange{});
  EXPECT_FALSE(st.calendar_open);

  // The result tells whether something was closed, so a release with the popup already shut
  // reports false.
  EXPECT_FALSE(pos::close_calendar_on_outside_release(st));
  st.calendar_open = true;
  EXPECT_TRUE(pos::close_calendar_on_outside_release(st));
  EXPECT_FALSE(st.calendar_open);
}

TEST(PositionsCalendar, PickerControl) {
  const DayNumber today = day(2025, 3, 7);
  struct Case {
    const char* name;
    std::optional<DateRange> value;
    bool open;
    std::optional<DayNumber> month;
    const char* text;
    Tone text_tone;
    Tone border;
    bool clear;
    DayNumber shown;
  };
  // The shown month is the explicit one if set, else that of the start, else today's. In the last
  // row January 2025 wins over a start in November 2024.
  const Case cases[] = {
      {"no picker", std::nullopt, false, std::nullopt, "选择开始和结束日期", Tone::Muted, Tone::Line, false,
       day(2025, 3, 1)},
      {"empty", DateRange{}, true, std::nullopt, "选择开始和结束日期", Tone::Muted, Tone::Gold, false, day(2025, 3, 1)},
      {"start only", DateRange{day(2024, 11, 9), {}}, true, std::nullopt, "2024-11-09 ~", Tone::Text, Tone::Gold, true,
       day(2024, 11, 1)},
      {"full, month shown", DateRange{day(2024, 11, 9), day(2025, 1, 2)}, false, day(2025, 1, 1),
       "2024-11-09 ~ 2025-01-02", Tone::Text, Tone::Line, true, day(2025, 1, 1)},
  };
  LocaleGuard en("en");
  for (const Case& c : cases) {
    const auto ctl = pos::date_range_picker_control(c.value, c.open, c.month, today);
    EXPECT_EQ(ctl.input_text, c.text) << c.name;
    EXPECT_EQ(ctl.input_text_ink.tone, c.text_tone) << c.name;
    EXPECT_EQ(ctl.input_border.tone, c.border) << c.name;
    EXPECT_EQ(ctl.show_clear, c.clear) << c.name;
    EXPECT_EQ(ctl.shown_month, c.shown) << c.name;
    // The month grids are built only while the popup is open.
    EXPECT_EQ(ctl.months.has_value(), c.open) << c.name;
  }
  // Open over December: December and the next year's January, ids 0xx and 1xx.
  const auto ctl = pos::date_range_picker_control(DateRange{day(2025, 12, 30), {}}, true, std::nullopt, today);
  EXPECT_EQ(ctl.titles[0], "2025-12");
  EXPECT_EQ(ctl.titles[1], "2026-01");
  ASSERT_TRUE(ctl.months);
  EXPECT_EQ((*ctl.months)[1].month, day(2026, 1, 1));
  // The second grid's ids start at 100 while the first ends at 56, so the two can't collide.
  EXPECT_EQ((*ctl.months)[1].cells[0].id_index, 100U);
  EXPECT_EQ(ctl.presets[0].end, today);
}

TEST(PositionsCalendar, TimeRangePresetButtons) {
  const char* labels[] = {"全部", "1天", "1周", "1个月", "3个月", "自定义"};
  for (std::uint8_t i = 0; i < 6; ++i) {
    const auto preset = static_cast<pos::PositionsTimeRange>(i);
    const auto on = pos::time_range_preset_button(preset, preset);
    // Selects the next preset, wrapping from 5 to 0, so this button is never the chosen one.
    const auto off = pos::time_range_preset_button(preset, static_cast<pos::PositionsTimeRange>((i + 1) % 6));
    EXPECT_EQ(on.label, labels[i]);
    EXPECT_EQ(pos::element_name(on.id, on.index), "sm-time-range-" + std::to_string(i));
    EXPECT_EQ(on.height_px, 22.0F);
    EXPECT_EQ(on.border, Ink{Tone::Gold});
    EXPECT_EQ(on.text, Ink{Tone::Text});
    EXPECT_EQ(on.background, (Ink{Tone::Overlay, 0.12F}));
    EXPECT_EQ(off.border, Ink{Tone::Line});
    EXPECT_EQ(off.text, Ink{Tone::Muted});
    EXPECT_EQ(off.background.tone, Tone::None);
    EXPECT_EQ(off.hover_background, (Ink{Tone::Overlay, 0.08F}));
    EXPECT_EQ(off.hover_border, Ink{Tone::Gold});
  }
}

}  // namespace
