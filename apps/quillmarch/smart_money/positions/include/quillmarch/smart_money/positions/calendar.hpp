#pragma once
// The custom date range picker of the history toolbar, without widgets: UTC+8 civil dates, the
// two-month calendar's grid and texts, the quick presets, the operations behind every click and
// the time-range preset buttons. The view draws these records; the model calls the operations
// and repaints when they report a change.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <quillmarch/smart_money/positions/rows.hpp>

namespace quillmarch::smart_money::positions {

// ---- colours -------------------------------------------------------------------------------

// A palette role and the opacity it is drawn at; None draws nothing (transparent).
enum class Tone : std::uint8_t { None, Text, Muted, Up, Gold, Line, Overlay, PanelBg, Down };
struct Ink {
  Tone tone = Tone::None;
  float alpha = 1.0F;
  friend bool operator==(const Ink&, const Ink&) = default;
};

// ---- civil dates (proleptic Gregorian) ------------------------------------------------------

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
CivilDate civil_of_day(DayNumber day);
DayNumber day_of_civil(const CivilDate& date);
// 0 Sunday .. 6 Saturday.
unsigned weekday_of(DayNumber day);
DayNumber first_of_month(DayNumber day);
// The first day of the month `months` after (before, when negative) the month of `day`; none
// when the year leaves -32767..32767 (the dates the picker can write).
std::optional<DayNumber> add_months(DayNumber day, std::int64_t months);
// "%Y-%m-%d": four-digit year, two-digit month and day.
std::string format_day(DayNumber day);

// ---- the calendar grid ----------------------------------------------------------------------

inline constexpr float kCalendarCellPx = 26.0F;
inline constexpr float kCalendarColumnPx = 206.0F;
inline constexpr float kCalendarCellRadiusPx = 4.0F;
inline constexpr std::array<std::string_view, 7> kCalendarWeekdays = {"日", "一", "二", "三", "四", "五", "六"};

struct CalendarDayCell {
  DayNumber day = 0;
  std::uint32_t id_index = 0;  // month index × 100 + row × 10 + column
  std::string label;
  bool in_month = false;
  bool today = false;
  bool endpoint = false;
  bool in_range = false;
  Ink border;
  Ink background;
  Ink text;
  int weight = 400;
  std::string tooltip;  // empty: none
  friend bool operator==(const CalendarDayCell&, const CalendarDayCell&) = default;
};

struct CalendarMonthView {
  DayNumber month = 0;  // its first day
  std::array<CalendarDayCell, 42> cells;
};

// "今" for today within the shown month, else the day of the month.
std::string calendar_day_label(DayNumber date, DayNumber today, bool in_month);
// The month's title from the catalogue's "sm_cal_month".
std::string fmt_calendar_month(DayNumber month);
// 42 days from the Sunday on or before the 1st of `month`'s month.
CalendarMonthView calendar_month_view(DayNumber month, std::uint32_t index, DayNumber today,
                                      const std::optional<DateRange>& value);

// ---- presets --------------------------------------------------------------------------------

struct CalendarPreset {
  std::string_view label;
  DayNumber start = 0;
  DayNumber end = 0;
};
// "最近7天", "最近30天", "最近90天", each ending today.
std::array<CalendarPreset, 3> calendar_presets(DayNumber today);

// ---- the operations -------------------------------------------------------------------------

DateRange& ensure_date_range_picker(PositionsPanelState& state);
void toggle_date_calendar(PositionsPanelState& state, DayNumber today);
// False (nothing changed, no repaint) when the month cannot be formed.
bool move_date_calendar(PositionsPanelState& state, std::int64_t months, DayNumber today);
void jump_date_calendar_to_today(PositionsPanelState& state, DayNumber today);
void select_calendar_day(PositionsPanelState& state, DayNumber day);
void select_calendar_preset(PositionsPanelState& state, DayNumber start, DayNumber end);
void clear_calendar_range(PositionsPanelState& state);
// A mouse release outside the open popup closes it; true when it was open.
bool close_calendar_on_outside_release(PositionsPanelState& state);

// ---- the control ----------------------------------------------------------------------------

inline constexpr std::string_view kPickerEmptyText = "选择开始和结束日期";
inline constexpr float kPickerPopupMarginPx = 8.0F;

struct DateRangePickerControl {
  std::string input_text;
  Ink input_text_ink;
  Ink input_border;
  bool show_clear = false;  // else the calendar icon
  bool open = false;
  DayNumber shown_month = 0;
  std::array<std::string, 2> titles;
  std::array<CalendarPreset, 3> presets{};
  std::optional<std::array<CalendarMonthView, 2>> months;  // only while open
};
// The picker value's text: "start ~ end", "start ~" while only a start is picked.
std::string date_range_text(const DateRange& value);
DateRangePickerControl date_range_picker_control(const std::optional<DateRange>& picker, bool open,
                                                 const std::optional<DayNumber>& calendar_month, DayNumber today);

// ---- time-range preset buttons --------------------------------------------------------------

struct TimeRangePresetButton {
  std::string_view id = "sm-time-range";
  std::uint8_t index = 0;
  std::string_view label;
  float height_px = 22.0F;
  float radius_px = 4.0F;
  Ink border;
  Ink text;
  Ink background;
  Ink hover_border{Tone::Gold};
  Ink hover_background{Tone::Overlay, 0.08F};
};
TimeRangePresetButton time_range_preset_button(PositionsTimeRange preset, PositionsTimeRange in_force);

// An element's objectName: the id, with "-" and the index for one of several.
std::string element_name(std::string_view id, std::optional<std::uint32_t> index = std::nullopt);

}  // namespace quillmarch::smart_money::positions
