#include <quillmarch/smart_money/positions/history_texts.hpp>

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
  if (state.day_filter) return format_day(*state.day_filter);
  const TimeBounds b = time_range_bounds(state.time_range, state.date_calendar, now_ms);
  switch (state.time_range) {
    case PositionsTimeRange::All: return "全部时间";
    case PositionsTimeRange::Custom: return "自定义 " + bounds_label(b.start_ms, b.end_ms);
    default: break;
  }
  return std::string(time_range_text(state.time_range)) + " " + bounds_label(b.start_ms, b.end_ms);
}

Tone choose_side_color(std::string_view label) {
  if (label == "多" || label == "买入" || label == "做多") return Tone::Up;
  if (label == "空" || label == "卖出" || label == "做空") return Tone::Down;
  return Tone::Text;
}

}  // namespace quillmarch::smart_money::positions
