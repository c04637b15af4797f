// The "info" diagram: a fixed picture of the syntax version the renderer follows.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::info_diagram {

// The fixed picture in the theme's background, text and line colours; a ParseError at line 1
// when the first significant line does not begin with the word "info".
[[nodiscard]] std::expected<std::string, error::MermaidError> render_info_diagram_to_svg(
    std::string_view text, const theme::MermaidTheme& theme);

}  // namespace mermaid_to_svg::info_diagram
