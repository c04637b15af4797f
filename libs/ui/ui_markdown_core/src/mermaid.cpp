/*
 * Hands a diagram body to the renderer with its line endings normalised and the view's colours as
 * the theme.
 */
#include <ui_markdown_core/mermaid.hpp>

namespace ui_markdown_core::mermaid {

std::expected<std::string, mermaid_to_svg::error::MermaidError> render_mermaid(std::string_view body,
                                                                               const MarkdownTheme& theme) {
  std::string normalized;
  if (body.find('\r') != std::string_view::npos) {
    normalized.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
      normalized += body[i];
    }
    // From here `body` borrows from `normalized`, which must therefore outlive the render call.
    body = normalized;
  }
  return mermaid_to_svg::render_mermaid_to_svg(body, theme.to_mermaid_theme());
}

}  // namespace ui_markdown_core::mermaid
