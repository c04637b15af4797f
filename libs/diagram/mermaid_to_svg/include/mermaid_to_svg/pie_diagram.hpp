// Pie charts: proportional wedges with percentages, a title and a legend, in fixed colours.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mermaid_to_svg/error.hpp>

namespace mermaid_to_svg::pie_diagram {

struct PieSlice {
  std::string label;
  double value = 0;

  bool operator==(const PieSlice&) const = default;
};

struct PieChart {
  std::optional<std::string> title;
  std::vector<PieSlice> slices;  // in source order
  bool show_data = false;        // the header line holds the word "showData"

  bool operator==(const PieChart&) const = default;
};

// The chart, or a ParseError with the line of the fault: no "pie" header, a line that is no
// slice, a value that does not read, no slice at all, a total not above zero.
[[nodiscard]] std::expected<PieChart, error::MermaidError> parse_pie_diagram(std::string_view text);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_pie_diagram_to_svg(std::string_view text);

// The module's escaper (the apostrophe as "&apos;").
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::pie_diagram
