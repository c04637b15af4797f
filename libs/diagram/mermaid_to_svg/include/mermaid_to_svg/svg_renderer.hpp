// The SVG document of a laid-out flowchart or state diagram: background, arrowhead
// markers, subgraph boxes, edges, nodes by shape, subgraph titles and edge labels.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mermaid_to_svg/config.hpp>
#include <mermaid_to_svg/layout.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::svg_renderer {

std::string render_with_config(const layout::LayoutResult& layout, const theme::MermaidTheme& theme,
                               const config::RenderConfig& config);
std::string render(const layout::LayoutResult& layout, const theme::MermaidTheme& theme);

// As render_with_config, but absent when a number to be written is not finite (a drawing
// too large for the number range), so no "NaN" or "inf" reaches a document.
std::optional<std::string> render_checked(const layout::LayoutResult& layout, const theme::MermaidTheme& theme,
                                          const config::RenderConfig& config);

// The module's escaper (the apostrophe as "&#39;").
std::string escape_xml(std::string_view text);

// Right-angle corners of a polyline softened into three points each.
std::vector<layout::Point> fix_corners(const std::vector<layout::Point>& points);
// The point halfway along a polyline.
layout::Point label_position(const std::vector<layout::Point>& points);

}  // namespace mermaid_to_svg::svg_renderer
