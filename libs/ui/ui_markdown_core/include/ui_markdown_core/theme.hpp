#pragma once
#include <cstdint>

#include <mermaid_to_svg/theme.hpp>

namespace ui_markdown_core::theme {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// The document view's colours, taken from the current skin.
struct MarkdownTheme {
  bool dark = false;
  Rgba text;
  Rgba muted;       // secondary text, diagram lines, error line
  Rgba background;  // panel background
  Rgba surface;     // code blocks, diagram node fill
  Rgba accent;      // diagram node borders
  Rgba line;        // dividers, diagram cluster borders

  // The diagram renderer's colours ("#RRGGBB", alpha dropped).
  mermaid_to_svg::theme::MermaidTheme to_mermaid_theme() const;

  bool operator==(const MarkdownTheme&) const = default;
};

}  // namespace ui_markdown_core::theme

namespace ui_markdown_core {
using theme::MarkdownTheme;
using theme::Rgba;
}  // namespace ui_markdown_core
