// The flowchart parser ("graph" and "flowchart" diagrams) and the state-diagram parser; both
// give the flowchart model.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <mermaid_to_svg/ast.hpp>
#include <mermaid_to_svg/error.hpp>

namespace mermaid_to_svg::parser {

[[nodiscard]] std::expected<ast::FlowchartGraph, error::MermaidError> parse_mermaid(std::string_view text);

// Enclosing quotes dropped, the five entities decoded, line-break markers to line feeds.
std::string normalize_label(std::string_view text);

}  // namespace mermaid_to_svg::parser

namespace mermaid_to_svg::state_diagram {

[[nodiscard]] std::expected<ast::FlowchartGraph, error::MermaidError> parse_state_diagram(std::string_view text);

}  // namespace mermaid_to_svg::state_diagram
