// Sankey diagrams: nodes as bars in columns by their distance from the sources, links as
// bands whose width follows their value, on a fixed 600 by 400 canvas.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::sankey_diagram {

struct SankeyLink {
  std::string source;
  std::string target;
  double value = 0;

  bool operator==(const SankeyLink&) const = default;
};

struct SankeyDiagram {
  std::vector<SankeyLink> links;   // in input order
  std::vector<std::string> nodes;  // in order of first occurrence (source before target)

  bool operator==(const SankeyDiagram&) const = default;
};

struct SankeyNodeLayout {
  std::string name;
  std::string label;  // "{name} {value}"
  std::string id;     // "node-{k}"
  std::string colour;
  std::size_t depth = 0;
  double x = 0, y = 0, height = 0;
};

struct SankeyLinkLayout {
  std::string source_colour;
  std::string target_colour;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0, width = 0;
};

struct SankeyLayout {
  std::vector<SankeyNodeLayout> nodes;  // by depth, then y, then name
  std::vector<SankeyLinkLayout> links;  // in link order
  std::size_t max_depth = 0;
};

// The diagram, or a ParseError at the faulty row (line 1 for no link at all). More than
// limits::kMaxNodes nodes or limits::kMaxEdges links is refused at the row that adds one.
[[nodiscard]] std::expected<SankeyDiagram, error::MermaidError> parse_sankey_diagram(std::string_view text);

SankeyLayout layout_sankey(const SankeyDiagram& diagram);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_sankey_diagram_to_svg(
    std::string_view text, const theme::MermaidTheme& theme);

// The module's escaper (the apostrophe as "&#39;").
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::sankey_diagram
