#pragma once
// The top bar's clock: a table of named zones with Chinese and English labels, the time now in
// a zone or at a fixed UTC offset ("UTC+8", "UTC-5:30"), and the parsing and normal form of
// such offsets. Stateless: every call reads the system clock and the constant tables afresh.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ui_clock {

struct ZoneInfo {
  std::string_view id;  // IANA zone name
  std::string_view label_zh;
  std::string_view label_en;
};

// The zones the picker offers, in its order; the first is the clock's default zone. Labels
// name a city of the zone, not always the zone's own city.
inline constexpr std::array<ZoneInfo, 17> kZones{{
    {"Asia/Shanghai", "上海", "Shanghai"},
    {"Asia/Hong_Kong", "香港", "Hong Kong"},
    {"Asia/Taipei", "台北", "Taipei"},
    {"Asia/Tokyo", "东京", "Tokyo"},
    {"Asia/Seoul", "首尔", "Seoul"},
    {"Asia/Singapore", "新加坡", "Singapore"},
    {"Asia/Kolkata", "孟买", "Mumbai"},
    {"Asia/Dubai", "迪拜", "Dubai"},
    {"Europe/London", "伦敦", "London"},
    {"Europe/Berlin", "法兰克福", "Frankfurt"},
    {"America/New_York", "纽约", "New York"},
    {"America/Chicago", "芝加哥", "Chicago"},
    {"America/Los_Angeles", "洛杉矶", "Los Angeles"},
    {"America/Sao_Paulo", "圣保罗", "São Paulo"},
    {"Australia/Sydney", "悉尼", "Sydney"},
    {"Pacific/Auckland", "奥克兰", "Auckland"},
    {"UTC", "UTC", "UTC"},
}};

// The row whose id equals `id` exactly (case-sensitive).
std::optional<ZoneInfo> find(std::string_view id);

// Times are "%Y-%m-%d %H:%M:%S", 24-hour clock, without a zone suffix. A zone id that the
// time-zone database does not hold is shown as UTC.
std::string format_now(const ZoneInfo& zone);
std::string format_at_ms(const ZoneInfo& zone, std::int64_t unix_ms);

// The zone's offset now (or at an instant) in normal form: "UTC+8", "UTC+5:30", "UTC+0".
std::string utc_offset_now(const ZoneInfo& zone);
std::string utc_offset_at_ms(const ZoneInfo& zone, std::int64_t unix_ms);

// A fixed offset typed by the user ("UTC+8", "utc-5:30", "+05:30", "" for UTC) as seconds
// east of UTC, from -14:00 to +14:00; none when the text is not such an offset.
std::optional<std::int32_t> fixed_offset_seconds(std::string_view text);

// The parsed offset in normal form ("utc+08:00" → "UTC+8", "" → "UTC+0").
std::optional<std::string> normalize_fixed_offset(std::string_view text);

// The time now (or at an instant) at the parsed fixed offset; none when the text is invalid.
std::optional<std::string> format_fixed_now(std::string_view text);
std::optional<std::string> format_fixed_at_ms(std::string_view text, std::int64_t unix_ms);

}  // namespace ui_clock
