// Quadrant charts: a field cut into four quadrants with a title, axis and quadrant labels,
// and one dot per named point, on a fixed 500 by 500 canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::quadrant_chart {

struct QuadrantPoint {
  std::string name;
  double x = 0;
  double y = 0;

  bool operator==(const QuadrantPoint&) const = default;
};

struct QuadrantChart {
  std::optional<std::string> title;
  std::optional<std::pair<std::string, std::string>> x_axis;  // (left, right)
  std::optional<std::pair<std::string, std::string>> y_axis;  // (bottom, top)
  std::map<std::int32_t, std::string> quadrant_labels;        // only 1 to 4 are drawn
  std::vector<QuadrantPoint> points;                          // in input order

  bool operator==(const QuadrantChart&) const = default;
};

// The field of a chart: where it lies follows from which of title and axes are present.
struct QuadrantGeometry {
  double left = 0, top = 0, right = 0, bottom = 0;
  double width = 0, height = 0;   // of the field
  double half_w = 0, half_h = 0;  // of one quadrant
  double centre_x = 0, centre_y = 0;
};

// The two labels of "{a} --> {b}", trimmed, or a ParseError "Invalid axis: {axis_text}" at `line`.
[[nodiscard]] std::expected<std::pair<std::string, std::string>, error::MermaidError> parse_axis(
    std::string_view axis_text, std::size_t line);

[[nodiscard]] std::expected<QuadrantChart, error::MermaidError> parse_quadrant_chart(std::string_view text);

QuadrantGeometry quadrant_geometry(const QuadrantChart& chart);

// The centre of a point's dot, its coordinates clamped to the field.
std::pair<double, double> point_position(const QuadrantGeometry& geometry, const QuadrantPoint& point);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_quadrant_chart_to_svg(
    std::string_view text, const theme::MermaidTheme& theme);

// The module's escaper (the apostrophe as "&apos;").
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::quadrant_chart
