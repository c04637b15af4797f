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

// The rows' text forms. Short time: "MM-DD HH:MM" in UTC+8; calendar date: "%Y-%m-%d" in
// UTC+8; duration: minutes below an hour (no decimals, " 分钟"), hours below a day (one
// decimal, " 小时"), else days (one decimal, " 天"); price: four decimals; flag: "是" or "-".
std::string short_time(std::uint64_t ms);
std::string calendar_date(std::uint64_t ms);
std::string duration_text(std::uint64_t ms);
std::string price_text(double value);
std::string_view flag_text(bool set);

// `up` for "多", "买入", "做多"; `down` for "空", "卖出", "做空"; `text` for anything else.
Tone choose_side_color(std::string_view label);

}  // namespace quillmarch::smart_money::positions
