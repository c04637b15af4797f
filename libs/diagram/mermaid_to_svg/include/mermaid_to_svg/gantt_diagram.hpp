// Gantt charts: tasks as bars on an axis of whole days, grouped into sections. Fixed colours,
// fonts and sizes; dates are day numbers (day 0 is 1970-01-01, proleptic Gregorian), with no
// clock, zone or hour.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mermaid_to_svg/error.hpp>

namespace mermaid_to_svg::gantt_diagram {

// Day numbers are signed 32-bit and the calendar arithmetic wraps at 32 bits, step by step,
// as a 32-bit machine would; it is computed in 64 bits, so nothing overflows.
std::int32_t days_from_civil(std::int32_t year, std::int32_t month, std::int32_t day);

struct CivilDate {
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;

  bool operator==(const CivilDate&) const = default;
};
CivilDate civil_from_days(std::int32_t day_number);

// "2024-01-05": the year zero-padded to four digits, month and day to two.
std::string date_label(std::int32_t day_number);

struct GanttTask {
  std::string name;
  std::optional<std::string> section;  // the section in force when the task was read
  std::int32_t start_day = 0;
  std::int32_t duration_days = 0;  // weeks already times 7; the task ends at start + duration (wrapping)

  bool operator==(const GanttTask&) const = default;
};

struct GanttChart {
  std::optional<std::string> title;
  std::vector<GanttTask> tasks;  // in line order

  bool operator==(const GanttChart&) const = default;
};

// The chart, or a ParseError at the faulty line (line 1 when there is no task).
[[nodiscard]] std::expected<GanttChart, error::MermaidError> parse_gantt_diagram(std::string_view text);

// The day offsets from the first day that carry an axis tick: every day up to a span of
// kMaxTicks - 1 days; beyond, every ceil(span / (kMaxTicks - 1)) days from the first. A span
// below zero has the one tick 0.
inline constexpr std::int64_t kMaxTicks = 1001;
std::vector<std::int64_t> tick_offsets(std::int32_t span);

std::string write_gantt_svg(const GanttChart& chart);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_gantt_diagram_to_svg(std::string_view text);

// The module's escaper (the apostrophe as "&apos;").
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::gantt_diagram
