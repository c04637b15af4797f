#pragma once
#include <expected>
#include <string>
#include <string_view>

#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <ui_markdown_core/theme.hpp>

namespace ui_markdown_core::mermaid {

// Renders one diagram body in the view's colours (a theme named inside the diagram never
// overrides them). Carriage-return line-feed pairs become line feeds first.
[[nodiscard]] std::expected<std::string, mermaid_to_svg::error::MermaidError> render_mermaid(
    std::string_view body, const MarkdownTheme& theme);

}  // namespace ui_markdown_core::mermaid
