#pragma once
// Time-axis texts of the chart. Times are shown in a fixed zone eight hours east of UTC,
// whatever the user's clock setting, by plain civil-date arithmetic.
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmarch::kline_time {

// "MM/DD" for "1d", "3d", "1w" and "1M"; "HH:MM" for every other interval name.
std::string format_time_label(std::uint64_t open_time_ms, std::string_view interval);

// By the interval name's last character: "h" gives "MM/DD", "m" gives "HH", anything else
// (an empty name included) the full year.
std::string format_boundary_label(std::uint64_t open_time_ms, std::string_view interval);

}  // namespace quillmarch::kline_time
