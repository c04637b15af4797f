/*
 * Turns the view's colours into the renderer's theme as "#RRGGBB" texts.
 */
#include <cstdio>

#include <ui_markdown_core/theme.hpp>

namespace ui_markdown_core::theme {
namespace {

std::string hex(const Rgba& c) {
  // Seven characters and the terminating null.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
  return buf;
}

}  // namespace

mermaid_to_svg::theme::MermaidTheme MarkdownTheme::to_mermaid_theme() const {
  // The order must follow MermaidTheme's fields; `background` also fills clusters.
  return {hex(background), hex(surface), hex(accent), hex(text), hex(muted), hex(background), hex(line)};
}

}  // namespace ui_markdown_core::theme
