// Radar charts: named axes as spokes from one centre and each curve as a closed smooth
// outline over them, on a fixed 700 by 700 canvas.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::radar_diagram {

struct RadarCurve {
  std::string name;
  std::vector<double> values;  // the i-th belongs to the i-th axis

  bool operator==(const RadarCurve&) const = default;
};

struct RadarDiagram {
  std::vector<std::string> axes;
  std::vector<RadarCurve> curves;

  bool operator==(const RadarDiagram&) const = default;
};

using Point = std::pair<double, double>;

[[nodiscard]] std::expected<RadarDiagram, error::MermaidError> parse_radar_diagram(std::string_view text);

// The largest value of all curves, at least 1.
double radar_scale(const RadarDiagram& diagram);

// The angle of axis j of n: axis 0 points up, the others follow clockwise.
double axis_angle(std::size_t j, std::size_t n);

// The points of a curve with one value per axis, each value limited to 0 .. max.
std::vector<Point> curve_points(const std::vector<double>& values, double max);

// The closed smooth outline through the points: "M" then one " C" segment per point, " Z".
std::string radar_outline(const std::vector<Point>& points);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_radar_diagram_to_svg(
    std::string_view text, const theme::MermaidTheme& theme);

}  // namespace mermaid_to_svg::radar_diagram
