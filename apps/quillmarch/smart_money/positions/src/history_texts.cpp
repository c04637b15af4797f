/*
 * Turns times, durations, prices and flags into the short texts shown in the tables and range
 * labels, and picks the tone for a side label. The functions keep no state; the current time and
 * the panel state come in as arguments. Range labels resolve their bounds first and then hand them
 * to bounds_label, which copes with either end being absent.
 */
#include <quillmarch/smart_money/positions/history_texts.hpp>

#include <algorithm>
#include <cstdio>

namespace quillmarch::smart_money::positions {

namespace {

std::string date_of_ms(std::uint64_t ms) { return format_day(day_of_ms(ms)); }

}  // namespace

std::string bounds_label(const std::optional<std::uint64_t>& start_ms, const std::optional<std::uint64_t>& end_ms) {
  if (start_ms && end_ms) return date_of_ms(*start_ms) + " ~ " + date_of_ms(*end_ms);
  if (start_ms) return date_of_ms(*start_ms) + " ~ 现在";
  if (end_ms) return "截至 " + date_of_ms(*end_ms);
  return "全部时间";
}

std::string time_range_label(const PositionsPanelState& state, std::uint64_t now_ms) {
  // A single-day filter wins over the chosen range, so the label names that day whatever
  // time_range holds.
  if (state.day_filter) return format_day(*state.day_filter);
  const TimeBounds b = time_range_bounds(state.time_range, state.date_calendar, now_ms);
  switch (state.time_range) {
    case PositionsTimeRange::All: return "全部时间";
    case PositionsTimeRange::Custom: return "自定义 " + bounds_label(b.start_ms, b.end_ms);
    default: break;
  }
  return std::string(time_range_text(state.time_range)) + " " + bounds_label(b.start_ms, b.end_ms);
}

std::string short_time(std::uint64_t ms) {
  // Shifts by 28,800 s (8 hours) before splitting into day and clock. With ms = 57,600,000, secs
  // is 57,600 + 28,800 = 86,400, which gives day 1 and 00:00 rather than day 0 and 16:00.
  const std::uint64_t secs = ms / 1000 + 28'800;
  const CivilDate c = civil_of_day(static_cast<DayNumber>(secs / 86'400));
  const std::uint64_t in_day = secs % 86'400;
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%02u-%02u %02u:%02u", c.month, c.day,
                              static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60));
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string calendar_date(std::uint64_t ms) { return date_of_ms(ms); }

std::string duration_text(std::uint64_t ms) {
  char buf[64];
  const auto d = static_cast<double>(ms);
  int n = 0;
  // The unit is chosen before rounding, so 3,599,999 ms still prints as "60 分钟", while 5,400,000
  // ms gives "1.5 小时".
  if (ms < 3'600'000) {
    n = std::snprintf(buf, sizeof buf, "%.0f 分钟", d / 60'000.0);
  } else if (ms < 86'400'000) {
    n = std::snprintf(buf, sizeof buf, "%.1f 小时", d / 3'600'000.0);
  } else {
    n = std::snprintf(buf, sizeof buf, "%.1f 天", d / 86'400'000.0);
  }
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string price_text(double value) {
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.4f", value);
  // snprintf returns the length it wanted to write, which can exceed the buffer; the cap keeps the
  // string inside buf.
  return std::string(buf, n > 0 ? std::min(static_cast<std::size_t>(n), sizeof buf - 1) : 0);
}

std::string_view flag_text(bool set) { return set ? "是" : "-"; }

Tone choose_side_color(std::string_view label) {
  // Labels must match exactly; one not listed here gets the neutral tone.
  if (label == "多" || label == "买入" || label == "做多") return Tone::Up;
  if (label == "空" || label == "卖出" || label == "做空") return Tone::Down;
  return Tone::Text;
}

}  // namespace quillmarch::smart_money::positions
