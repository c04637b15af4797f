// XY charts: line series over a category or numeric x axis and a numeric y axis, on a fixed
// 700 by 500 canvas.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::xychart_diagram {

struct Categories {
  std::string title;
  std::vector<std::string> categories;

  bool operator==(const Categories&) const = default;
};

struct Range {
  std::string title;
  double min = 0;
  double max = 0;  // as written: min may exceed max

  bool operator==(const Range&) const = default;
};

using XAxis = std::variant<Categories, Range>;

struct XyChart {
  std::string title;
  std::optional<XAxis> x_axis;
  std::string y_axis_title;
  std::optional<std::pair<double, double>> y_range;  // (min, max); absent: from the data
  std::vector<std::vector<double>> plots;            // one per "line" statement, maybe empty

  bool operator==(const XyChart&) const = default;
};

struct LabeledRange {
  std::string title;
  double min = 0;
  double max = 0;

  bool operator==(const LabeledRange&) const = default;
};

// Trimmed; then one pair of matching surrounding quotes ('"' or '\'') removed.
std::string unquote(std::string_view text);

// "[title] min --> max", or the error message ("Invalid axis range/max/min: ...").
[[nodiscard]] std::expected<LabeledRange, std::string> parse_labeled_range(std::string_view text);

// "Nice" ticks covering the interval between a and b, descending when a > b.
std::vector<double> d3_ticks(double a, double b);

// A tick label: a whole number without decimals, else at most six decimals without
// trailing zeros.
std::string format_tick(double value);

[[nodiscard]] std::expected<XyChart, error::MermaidError> parse_xychart(std::string_view text);

// Where everything of a chart lies.
struct XyLayout {
  double y_min = 0, y_max = 0;
  std::vector<double> y_ticks;      // tick values
  std::vector<double> y_positions;  // the y of each tick
  std::vector<std::string> y_labels;
  double left = 0, title_h = 0, x_title_h = 0;
  double plot_width = 0, plot_height = 0, plot_bottom = 0;
  double top = 0, bottom = 0;  // where y_max and y_min lie
  std::vector<std::string> x_labels;
  std::vector<double> x_positions;
  double x_font_size = 14;
  std::vector<std::vector<std::pair<double, double>>> series;  // the points of each plot
};

XyLayout layout_xychart(const XyChart& chart);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_xychart_diagram_to_svg(
    std::string_view text, const theme::MermaidTheme& theme);

// The module's escaper (the apostrophe as "&#39;").
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::xychart_diagram
