/*
 * Turns an open time in milliseconds into short axis labels. Both formatters pass the time through
 * one conversion to a UTC+8 date and time of day, then choose fields by the interval name. No
 * state is kept and no system time zone is consulted.
 */
#include <cstdio>

#include <quillmarch/kline_time.hpp>

namespace quillmarch::kline_time {

namespace {

struct Civil {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
};

// Proleptic Gregorian date of a day count since 1970-01-01 (400-year eras).
Civil civil_in_utc8(std::uint64_t ms) {
  // The eight hours are added before the split into days, so the date turns over at 16:00 UTC.
  const std::uint64_t seconds = ms / 1000 + 28'800;
  const std::uint64_t days = seconds / 86'400;
  const std::uint64_t tod = seconds % 86'400;
  // Shift the epoch to 0000-03-01 so that leap days fall at the end of an era's year.
  const std::uint64_t z = days + 719'468;
  const std::uint64_t era = z / 146'097;
  const std::uint64_t doe = z - era * 146'097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  // Day of a year that begins on 1 March, so mp 0 is March and 10 is January. Time 0 gives doy
  // 306, mp 10, and so day 1, month 1.
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, hence the extra one: 369 + 1600 + 1 = 1970.
  c.year = static_cast<std::int64_t>(yoe + era * 400) + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<unsigned>(tod / 3600);
  c.minute = static_cast<unsigned>(tod / 60 % 60);
  return c;
}

std::string two_two(unsigned a, char sep, unsigned b) {
  // The remainders hold each number to two digits, so five characters and the terminator fit.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u%c%02u", a % 100, sep, b % 100);
  return buf;
}

}  // namespace

std::string format_time_label(std::uint64_t open_time_ms, std::string_view interval) {
  const Civil c = civil_in_utc8(open_time_ms);
  if (interval == "1d" || interval == "3d" || interval == "1w" || interval == "1M") return two_two(c.month, '/', c.day);
  return two_two(c.hour, ':', c.minute);
}

std::string format_boundary_label(std::uint64_t open_time_ms, std::string_view interval) {
  const Civil c = civil_in_utc8(open_time_ms);
  const char last = interval.empty() ? '\0' : interval.back();
  if (last == 'h') return two_two(c.month, '/', c.day);
  if (last == 'm') {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02u", c.hour);
    return buf;
  }
  return std::to_string(c.year);
}

}  // namespace quillmarch::kline_time
