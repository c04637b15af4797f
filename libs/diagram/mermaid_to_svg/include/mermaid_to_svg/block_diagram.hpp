// Block diagrams: labelled boxes of one common size on a grid, joined by arrows.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::block_diagram {

struct BlockDiagram {
  std::vector<std::string> order;             // ids, in order of first appearance
  std::map<std::string, std::string> labels;  // id -> label
  std::vector<std::pair<std::string, std::string>> edges;
  std::int32_t columns = -1;  // -1 automatic; 0 and negative values also lay out one row

  bool operator==(const BlockDiagram&) const = default;
};

struct BlockLayout {
  double width = 0, height = 0;                    // the common size of every block
  std::vector<std::pair<double, double>> centres;  // per block, in `order`
};

// One block reference: (id, label), or a ParseError at `line` ("Empty node", "Missing node
// id in '...'").
[[nodiscard]] std::expected<std::pair<std::string, std::string>, error::MermaidError> parse_block_node(
    std::string_view text, std::size_t line);

[[nodiscard]] std::expected<BlockDiagram, error::MermaidError> parse_block_beta(std::string_view text);

BlockLayout layout_blocks(const BlockDiagram& diagram);

// The number form of edge paths: rounded to three decimals, trailing zeros dropped.
std::string fmt_num(double value);

[[nodiscard]] std::expected<std::string, error::MermaidError> render_block_diagram_to_svg(
    std::string_view text, const theme::MermaidTheme& theme);

// The module's escaper (the apostrophe as "&apos;").
std::string escape_xml(std::string_view text);

}  // namespace mermaid_to_svg::block_diagram
