/*
 * Checks both label functions against one table of times and interval names, picked around the
 * instants where a UTC+8 date turns over.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <quillmarch/kline_time.hpp>

namespace {

using quillmarch::kline_time::format_boundary_label;
using quillmarch::kline_time::format_time_label;

TEST(KlineTime, LabelsAreUtcPlusEight) {
  struct Row {
    std::uint64_t ms;
    const char* interval;
    const char* label;
    const char* boundary;
  };
  // Eight hours on from 16:00 UTC is midnight of 1 January 2025, so this instant must read as the
  // new year, and one millisecond less as 23:59 on 12/31.
  const std::uint64_t new_year_2025 = 1'735'660'800'000;  // 2024-12-31 16:00 UTC
  const Row rows[] = {
      {0, "15m", "08:00", "08"},
      {0, "1d", "01/01", "1970"},
      {new_year_2025, "1h", "00:00", "01/01"},
      {new_year_2025, "1w", "01/01", "2025"},
      {new_year_2025 - 1, "1h", "23:59", "12/31"},
      {new_year_2025, "12h", "00:00", "01/01"},  // only the four day names give dates
      {new_year_2025, "1M", "01/01", "2025"},    // upper-case M is no minute
      {new_year_2025, "3d", "01/01", "2025"},
      {new_year_2025, "", "00:00", "2025"},
      {new_year_2025, "1d ", "00:00", "2025"},
      // 2024-02-29 01:05:59.999 UTC+8, a leap day.
      {1'709'139'959'999, "5m", "01:05", "01"},
      {1'709'139'959'999, "1d", "02/29", "2024"},
      // 2000-03-01 00:00 UTC+8 follows the 400-year leap day.
      {951'840'000'000, "1h", "00:00", "03/01"},
  };
  for (const auto& r : rows) {
    // Both inputs go into the trace because the rows share times, and the time alone would not
    // tell which row failed.
    SCOPED_TRACE(std::to_string(r.ms) + " " + r.interval);
    EXPECT_EQ(format_time_label(r.ms, r.interval), r.label);
    EXPECT_EQ(format_boundary_label(r.ms, r.interval), r.boundary);
  }
}

}  // namespace
