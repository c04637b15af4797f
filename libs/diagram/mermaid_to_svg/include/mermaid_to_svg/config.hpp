// A diagram's YAML front matter between two "---" lines: split off and read into the few
// settings the renderer honours. Reading never fails; what cannot be read is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::config {

enum class ThemeName { Default, Base, Dark, Forest, Neutral };

struct RenderConfig {
  std::optional<theme::MermaidThemeVariables> theme_variables;
  std::optional<ThemeName> theme;
  std::optional<std::string> font_family;
  std::optional<std::string> font_size;  // as written, "16px" or "16"
  std::optional<std::string> flowchart_curve;
  std::optional<std::uint32_t> node_spacing;
  std::optional<std::uint32_t> rank_spacing;
  std::optional<std::uint32_t> padding;
  std::optional<std::uint32_t> wrapping_width;

  // The palette named by `theme` with the variables applied; absent when neither is set.
  std::optional<theme::MermaidTheme> to_mermaid_theme() const;

  bool operator==(const RenderConfig&) const = default;
};

struct ParsedMermaidSource {
  std::string body;  // the text after the front matter (the whole text without one)
  RenderConfig config;
};

ParsedMermaidSource parse_mermaid_frontmatter(std::string_view text);

// The configuration's font size as a number: trimmed, one trailing "px" dropped, trimmed
// again and read as a decimal float; 16 unless that gives a positive finite value.
double font_size_value(const std::optional<std::string>& font_size);

}  // namespace mermaid_to_svg::config
