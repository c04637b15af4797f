/*
 * Converts day numbers counted from 1970-01-01 to calendar dates and back, and builds the date
 * range picker on top of them: its text, presets and two month grids. The picker's state lives in
 * PositionsPanelState, where date_calendar holds the range, calendar_month the first of the two
 * months shown and calendar_open the popup flag. The functions taking that state change it, while
 * the view functions work from passed values alone. The current day is a parameter wherever it
 * matters, so nothing here reads a clock.
 */
#include <quillmarch/smart_money/positions/calendar.hpp>

#include <cstdio>

#include <quillmarch/i18n.hpp>

namespace quillmarch::smart_money::positions {

namespace {

// Limits the years add_months accepts and returns, which keeps its month arithmetic far from
// 64-bit overflow.
constexpr std::int64_t kMaxYear = 32767;

// Floor division, so dates before 1970 fall in the right era and week.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division truncates toward zero, so one is taken off when there is a remainder and the
  // signs differ: -1 / 7 gives 0, corrected to -1.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Both ends are inclusive. A range lacking either end contains no day, so nothing is shaded while
// only the start is picked.
bool in_range(DayNumber day, const DateRange& r) { return r.start && r.end && day >= *r.start && day <= *r.end; }

}  // namespace

// Days since 1970-01-01 to year/month/day and back, over 400-year eras (146,097 days each).
CivilDate civil_of_day(DayNumber day) {
  // The shift moves the origin to 0000-03-01. Counting years from March puts the leap day last, so
  // month lengths need no leap year case. Day 0 gives z 719468, era 4, doe 135080, yoe 369 and doy
  // 306, which comes out as 1 January 1970.
  const std::int64_t z = day + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0, and five months from March span 153 days. For doy 306 it is
  // 10, which maps to January; January and February then belong to the next civil year.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Inverse of civil_of_day using the same March-based year. The month must be 1 to 12. For
// 1970-01-01 y is 1969, doy 306 and doe 135080, so the result is 0.
DayNumber day_of_civil(const CivilDate& date) {
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = date.month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Sunday is 0. Day 0 was a Thursday, hence the 4; the second modulo lifts negative remainders, so
// day -5 gives 6, a Saturday.
unsigned weekday_of(DayNumber day) { return static_cast<unsigned>(((day + 4) % 7 + 7) % 7); }

DayNumber first_of_month(DayNumber day) {
  CivilDate c = civil_of_day(day);
  c.day = 1;
  return day_of_civil(c);
}

// The result is the first of the target month, so 31 January plus one month is 1 February. Null
// means the year would leave the supported range.
std::optional<DayNumber> add_months(DayNumber day, std::int64_t months) {
  const CivilDate c = civil_of_day(day);
  if (c.year < -kMaxYear || c.year > kMaxYear || months < -kMaxYear * 24 || months > kMaxYear * 24) return std::nullopt;
  // Months are numbered in one run from year 0. January 1970 minus one month is 23639, which
  // splits into year 1969 and month 12.
  const std::int64_t index = c.year * 12 + (c.month - 1) + months;
  const std::int64_t year = floor_div(index, 12);
  if (year < -kMaxYear || year > kMaxYear) return std::nullopt;
  return day_of_civil(CivilDate{year, static_cast<unsigned>(index - year * 12 + 1), 1});
}

std::string format_day(DayNumber day) {
  const CivilDate c = civil_of_day(day);
  char buf[48];
  // The minus sign is written apart from the digits so that the year keeps four of them: -5
  // becomes "-0005".
  const int n =
      c.year < 0 ? std::snprintf(buf, sizeof buf, "-%04lld-%02u-%02u", static_cast<long long>(-c.year), c.month, c.day)
                 : std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string calendar_day_label(DayNumber date, DayNumber today, bool in_month) {
  if (in_month && date == today) return "今";
  return std::to_string(civil_of_day(date).day);
}

std::string fmt_calendar_month(DayNumber month) {
  const CivilDate c = civil_of_day(month);
  const std::string y = std::to_string(c.year);
  const std::string m = std::to_string(c.month);
  const std::string mm = (c.month < 10 ? "0" : "") + m;
  return t("sm_cal_month", {{"y", y}, {"m", m}, {"mm", mm}});
}

// Fills six whole weeks from the Sunday on or before the first of the month. 42 cells always
// suffice, since at most 6 leading days and 31 days of the month need 37. For January 1970 the
// grid starts at day -4, 28 December 1969.
CalendarMonthView calendar_month_view(DayNumber month, std::uint32_t index, DayNumber today,
                                      const std::optional<DateRange>& value) {
  CalendarMonthView view;
  view.month = first_of_month(month);
  const unsigned shown_month = civil_of_day(view.month).month;
  const DayNumber first_cell = view.month - weekday_of(view.month);
  const DateRange range = value.value_or(DateRange{});
  for (std::uint32_t i = 0; i < 42; ++i) {
    CalendarDayCell& cell = view.cells[i];
    cell.day = first_cell + i;
    const std::uint32_t row = i / 7;
    const std::uint32_t column = i % 7;
    // Row and column stay below 100 together, so ids of the two months cannot collide: month 1,
    // row 2, column 3 gives 123.
    cell.id_index = index * 100 + row * 10 + column;
    cell.in_month = civil_of_day(cell.day).month == shown_month;
    // Neighbouring grids overlap at their edges, so today is marked only in the grid of its own
    // month. Endpoints are marked in both.
    cell.today = cell.in_month && cell.day == today;
    cell.endpoint = (range.end && cell.day == *range.end) || (range.start && cell.day == *range.start);
    cell.in_range = in_range(cell.day, range);
    cell.label = calendar_day_label(cell.day, today, cell.in_month);
    // Today's border wins over an endpoint's, but the background below still shows that the day is
    // an endpoint.
    if (cell.today) {
      cell.border = {Tone::Up};
    } else if (cell.endpoint) {
      cell.border = {Tone::Gold};
    }
    if (cell.endpoint) {
      cell.background = {Tone::Gold, 0.2F};
    } else if (cell.in_range) {
      cell.background = {Tone::Up, 0.1F};
    }
    if (cell.today || cell.endpoint) {
      cell.text = {Tone::Text};
    } else if (cell.in_month) {
      cell.text = {Tone::Muted};
    } else {
      cell.text = {Tone::Muted, 0.42F};
    }
    cell.weight = cell.today ? 600 : 400;
    if (cell.today) cell.tooltip = "今天 · " + format_day(cell.day);
  }
  return view;
}

std::array<CalendarPreset, 3> calendar_presets(DayNumber today) {
  // Both ends count, so seven days reach back only six.
  return {CalendarPreset{"最近7天", today - 6, today}, CalendarPreset{"最近30天", today - 29, today},
          CalendarPreset{"最近90天", today - 89, today}};
}

DateRange& ensure_date_range_picker(PositionsPanelState& state) {
  if (!state.date_calendar) state.date_calendar.emplace();
  return *state.date_calendar;
}

void toggle_date_calendar(PositionsPanelState& state, DayNumber today) {
  if (state.calendar_open) {
    state.calendar_open = false;
    return;
  }
  // Opening goes to the month of the picked start, or to today's, and discards any month browsed
  // to earlier.
  const std::optional<DayNumber> start = state.date_calendar ? state.date_calendar->start : std::nullopt;
  state.calendar_month = first_of_month(start.value_or(today));
  state.calendar_open = true;
}

bool move_date_calendar(PositionsPanelState& state, std::int64_t months, DayNumber today) {
  const std::optional<DayNumber> moved = add_months(state.calendar_month.value_or(first_of_month(today)), months);
  // A move past the supported years leaves the shown month as it was.
  if (!moved) return false;
  state.calendar_month = *moved;
  return true;
}

void jump_date_calendar_to_today(PositionsPanelState& state, DayNumber today) {
  state.calendar_month = first_of_month(today);
}

void select_calendar_day(PositionsPanelState& state, DayNumber day) {
  DateRange& range = ensure_date_range_picker(state);
  // A click ends the range only when a start is waiting and the day is not before it. Clicking 10
  // then 15 gives 10 to 15 and closes the popup; 10 then 5 starts again at 5, as does any click on
  // a finished range. The same day twice is a one-day range.
  if (range.start && !range.end && day >= *range.start) {
    range.end = day;
    state.calendar_open = false;
  } else {
    range = DateRange{day, std::nullopt};
  }
  state.scroll_all_to_top();
}

void select_calendar_preset(PositionsPanelState& state, DayNumber start, DayNumber end) {
  ensure_date_range_picker(state) = DateRange{start, end};
  state.calendar_open = false;
  state.calendar_month = first_of_month(start);
  state.scroll_all_to_top();
}

void clear_calendar_range(PositionsPanelState& state) {
  // The range object stays present but empty, because history_toolbar shows the picker only when
  // there is one.
  ensure_date_range_picker(state) = DateRange{};
  state.calendar_open = false;
  state.scroll_all_to_top();
}

bool close_calendar_on_outside_release(PositionsPanelState& state) {
  if (!state.calendar_open) return false;
  state.calendar_open = false;
  return true;
}

// Three shapes are possible: "2024-01-05 ~ 2024-01-09", "2024-01-05 ~" with no end, and "~
// 2024-01-09" with no start.
std::string date_range_text(const DateRange& value) {
  if (!value.start && !value.end) return {};
  std::string out = value.start ? format_day(*value.start) : std::string();
  out += value.start ? " ~" : "~";
  if (value.end) out += " " + format_day(*value.end);
  return out;
}

DateRangePickerControl date_range_picker_control(const std::optional<DateRange>& picker, bool open,
                                                 const std::optional<DayNumber>& calendar_month, DayNumber today) {
  DateRangePickerControl out;
  const DateRange value = picker.value_or(DateRange{});
  const bool has_start = value.start.has_value();
  out.input_text = value.start || value.end ? date_range_text(value) : std::string(kPickerEmptyText);
  out.input_text_ink = {has_start ? Tone::Text : Tone::Muted};
  out.input_border = {open ? Tone::Gold : Tone::Line};
  out.show_clear = has_start;
  out.open = open;
  out.shown_month = calendar_month ? first_of_month(*calendar_month) : first_of_month(value.start.value_or(today));
  // When add_months refuses, 31 days from the first of a month still land in the following one,
  // and calendar_month_view goes back to its first day.
  const DayNumber next = add_months(out.shown_month, 1).value_or(out.shown_month + 31);
  out.titles = {fmt_calendar_month(out.shown_month), fmt_calendar_month(next)};
  out.presets = calendar_presets(today);
  // The grids are built only for an open popup; the titles and presets are filled either way.
  if (open) {
    out.months.emplace(std::array<CalendarMonthView, 2>{calendar_month_view(out.shown_month, 0, today, picker),
                                                        calendar_month_view(next, 1, today, picker)});
  }
  return out;
}

TimeRangePresetButton time_range_preset_button(PositionsTimeRange preset, PositionsTimeRange in_force) {
  TimeRangePresetButton b;
  b.index = static_cast<std::uint8_t>(preset);
  b.label = time_range_text(preset);
  if (preset == in_force) {
    b.border = {Tone::Gold};
    b.text = {Tone::Text};
    b.background = {Tone::Overlay, 0.12F};
  } else {
    b.border = {Tone::Line};
    b.text = {Tone::Muted};
  }
  return b;
}

std::string element_name(std::string_view id, std::optional<std::uint32_t> index) {
  std::string out(id);
  if (index) out += "-" + std::to_string(*index);
  return out;
}

}  // namespace quillmarch::smart_money::positions
