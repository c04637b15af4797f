#pragma once
// The history tabs' shared texts: a time window written as UTC+8 dates, the time-range label
// the history toolbars show, and the side colour of an order's direction label.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <quillmarch/smart_money/positions/calendar.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>

namespace quillmarch::smart_money::positions {

// "{start} ~ {end}", "{start} ~ 现在", "截至 {end}" or "全部时间", dates as "%Y-%m-%d" in UTC+8.
std::string bounds_label(const std::optional<std::uint64_t>& start_ms, const std::optional<std::uint64_t>& end_ms);

// The day filter's date (whatever the range), else "全部时间", "{preset} {bounds}" or
// "自定义 {bounds}".
std::string time_range_label(const PositionsPanelState& state, std::uint64_t now_ms);

// `up` for "多", "买入", "做多"; `down` for "空", "卖出", "做空"; `text` for anything else.
Tone choose_side_color(std::string_view label);

}  // namespace quillmarch::smart_money::positions
