/*
 * Turns an instant into local time text by adding an offset in seconds to UTC and printing the sum
 * as if it were UTC. The offset comes either from the time-zone database or from text the user
 * typed. The calls for the present read the system clock and pass the milliseconds to their
 * counterparts for a given instant, so both share one path. Instants are cut to whole seconds and
 * limited to a printable range before any offset is added.
 */
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>

#include <date/date.h>
#include <date/tz.h>

#include <ui_clock/ui_clock.hpp>
#include <unicode_text/unicode_text.hpp>

namespace ui_clock {
namespace {

using std::chrono::seconds;
using SysSeconds = std::chrono::time_point<std::chrono::system_clock, seconds>;

// fixed_offset_seconds keeps the same limit through its hour and minute checks, so the two must
// change together.
constexpr std::int64_t kMaxFixedOffset = 14 * 3600;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Milliseconds to whole seconds, rounding toward negative infinity (-1 ms is the last second
// of 1969).
std::int64_t floor_seconds(std::int64_t ms) {
  // Division truncates toward zero, so -1 ms gives 0 with remainder -1 and needs the step down;
  // -1000 ms gives -1 with remainder 0 and does not.
  std::int64_t s = ms / 1000;
  if (ms % 1000 < 0) --s;
  return s;
}

// Instants the calendar can show (about 30000 years either side of 1970, inside the civil
// year range); anything beyond is shown as the epoch.
constexpr std::int64_t kMaxAbsSeconds = 30000LL * 365 * 86400;

std::string format_local(std::int64_t local_seconds) {
  const auto tp = SysSeconds{seconds{local_seconds}};
  // Flooring keeps the time of day non-negative before 1970: -1 s falls on 1969-12-31 with 86399 s
  // left, printed as 23:59:59.
  const auto day = date::floor<date::days>(tp);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<seconds> hms{tp - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

// The zone's offset from UTC at the instant, in seconds; UTC for ids the database lacks.
std::int64_t zone_offset_seconds(std::string_view id, std::int64_t utc_seconds) {
  try {
    const date::time_zone* tz = date::locate_zone(id);
    // Looked up for the UTC instant, so the result includes any daylight saving in force then.
    const auto info = tz->get_info(SysSeconds{seconds{utc_seconds}});
    return info.offset.count();
  } catch (const std::exception&) {
    return 0;
  }
}

std::int64_t representable_seconds(std::int64_t unix_ms) {
  const std::int64_t s = floor_seconds(unix_ms);
  return (s > kMaxAbsSeconds || s < -kMaxAbsSeconds) ? 0 : s;
}

// Leftover seconds are dropped, and minutes appear only when there is at least one: 19800 gives
// "UTC+5:30", 28800 gives "UTC+8" and 29143 gives "UTC+8:05".
std::string offset_text(std::int64_t offset) {
  const char sign = offset >= 0 ? '+' : '-';
  const std::int64_t abs = offset >= 0 ? offset : -offset;
  const std::int64_t hours = abs / 3600;
  const std::int64_t minutes = (abs % 3600) / 60;
  std::string out = "UTC";
  out += sign;
  out += std::to_string(hours);
  if (abs % 3600 >= 60) {
    out += ':';
    if (minutes < 10) out += '0';
    out += std::to_string(minutes);
  }
  return out;
}

// A decimal integer with an optional sign of its own; the whole text must be digits after it.
std::optional<std::int64_t> parse_int(std::string_view s) {
  // from_chars reads a minus but no plus, so the plus is removed here; a second sign after it is
  // refused, or "+-5" would pass as -5.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int32_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Refuses trailing characters, as in "5x", and numbers too large for 32 bits.
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// The views in the returned copy point at string literals, so they stay valid for the whole
// program.
std::optional<ZoneInfo> find(std::string_view id) {
  for (const auto& zone : kZones) {
    if (zone.id == id) return zone;
  }
  return std::nullopt;
}

std::string format_at_ms(const ZoneInfo& zone, std::int64_t unix_ms) {
  const std::int64_t utc = representable_seconds(unix_ms);
  return format_local(utc + zone_offset_seconds(zone.id, utc));
}

std::string format_now(const ZoneInfo& zone) { return format_at_ms(zone, now_ms()); }

std::string utc_offset_at_ms(const ZoneInfo& zone, std::int64_t unix_ms) {
  return offset_text(zone_offset_seconds(zone.id, representable_seconds(unix_ms)));
}

std::string utc_offset_now(const ZoneInfo& zone) { return utc_offset_at_ms(zone, now_ms()); }

// Traced for "utc-5:30": the prefix goes, the sign is -1, and 5 and 30 give -(18000 + 1800) =
// -19800. The sign applies to the sum, so the minutes follow it too. Without a sign, as in "UTC8",
// the text is refused.
std::optional<std::int32_t> fixed_offset_seconds(std::string_view text) {
  const std::string_view trimmed = unicode_text::trim(text);
  if (trimmed.empty()) return 0;
  // `rest` is a view into this string, so the string must live until parsing ends.
  const std::string lower = unicode_text::ascii_lower(trimmed);
  std::string_view rest = lower;
  if (rest.size() >= 3 && rest.starts_with("utc")) {
    if (rest.size() == 3) return 0;
    rest.remove_prefix(3);
  }
  if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return std::nullopt;
  const int sign = rest[0] == '+' ? 1 : -1;
  rest.remove_prefix(1);

  const auto colon = rest.find(':');
  const std::string_view hours_text = rest.substr(0, colon);
  // Stays 0 when there is no colon; "UTC+5:" has one with nothing after it and is refused.
  std::optional<std::int64_t> minutes = 0;
  if (colon != std::string_view::npos) {
    const std::string_view minutes_text = rest.substr(colon + 1);
    if (minutes_text.find(':') != std::string_view::npos) return std::nullopt;
    minutes = parse_int(minutes_text);
  }
  const auto hours = parse_int(hours_text);
  if (!hours || !minutes) return std::nullopt;
  if (*hours < 0 || *hours > 14 || *minutes < 0 || *minutes > 59) return std::nullopt;
  // 14:00 is the end of the range, so 13:59 passes and 14:01 does not.
  if (*hours == 14 && *minutes != 0) return std::nullopt;
  return static_cast<std::int32_t>(sign * (*hours * 3600 + *minutes * 60));
}

std::optional<std::string> normalize_fixed_offset(std::string_view text) {
  const auto offset = fixed_offset_seconds(text);
  if (!offset) return std::nullopt;
  return offset_text(*offset);
}

std::optional<std::string> format_fixed_at_ms(std::string_view text, std::int64_t unix_ms) {
  const auto offset = fixed_offset_seconds(text);
  if (!offset || *offset > kMaxFixedOffset || *offset < -kMaxFixedOffset) return std::nullopt;
  // The offset is added after the range check, so an instant out of range shows the epoch at this
  // offset: 1970-01-01 08:00:00 for "UTC+8".
  return format_local(representable_seconds(unix_ms) + *offset);
}

std::optional<std::string> format_fixed_now(std::string_view text) { return format_fixed_at_ms(text, now_ms()); }

}  // namespace ui_clock
