// The number reading of the chart kinds (sankey, quadrant, XY, radar).
#pragma once

#include <cmath>
#include <optional>
#include <string_view>

#include <decimal/decimal.hpp>
#include <mermaid_to_svg/limits.hpp>

namespace mermaid_to_svg::detail {

// A decimal number (sign and exponent allowed, no white space). "nan", "inf", texts beyond
// the double range and magnitudes above limits::kMaxChartMagnitude are refused, so no
// non-finite value reaches a layout or a document.
inline std::optional<double> read_chart_value(std::string_view text) {
  const auto v = decimal::parse_f64(text);
  if (!v || !(std::fabs(*v) <= limits::kMaxChartMagnitude)) return std::nullopt;
  return v;
}

}  // namespace mermaid_to_svg::detail
