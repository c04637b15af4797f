// Timelines: periods as a row of boxes, each with a column of event boxes below it, grouped
// under optional section boxes above a horizontal arrow. Fixed colours, fonts and sizes.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mermaid_to_svg/error.hpp>

namespace mermaid_to_svg::timeline_diagram {

struct TimelineTask {
  std::string text;
  std::vector<std::string> events;     // in line order
  std::optional<std::size_t> section;  // index into TimelineDiagram::sections; none before the first section

  bool operator==(const TimelineTask&) const = default;
};

struct TimelineDiagram {
  std::optional<std::string> title;
  std::vector<std::string> sections;  // distinct names in order of first appearance
  std::vector<TimelineTask> tasks;    // in line order

  bool operator==(const TimelineDiagram&) const = default;
};

// The diagram, or a ParseError: "Expected 'timeline' declaration" at the first content line
// that is not the header, "Timeline requires at least one entry" at line 1, or more than
// limits::kMaxChartLines lines at the line that crosses it.
[[nodiscard]] std::expected<TimelineDiagram, error::MermaidError> parse_timeline_diagram(std::string_view text);

// The height of the box of a text of that many UTF-8 bytes (it is never wrapped; the height
// only guesses how many lines it would take).
double box_height(std::size_t bytes);

// The heights every box of one kind shares.
struct TimelineHeights {
  double section = 0;       // 0 without sections
  double task = 0;          // every task box
  double event_column = 0;  // the tallest column of events under a task, gaps included
};
TimelineHeights measure(const TimelineDiagram& diagram);

std::string write_timeline_svg(const TimelineDiagram& diagram);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_timeline_diagram_to_svg(std::string_view text);

// The module's escaper (the apostrophe as "&apos;").
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::timeline_diagram
