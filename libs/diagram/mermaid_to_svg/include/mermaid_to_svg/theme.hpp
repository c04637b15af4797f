// Diagram colours: four built-in palettes, the seven theme variables of a front matter, and
// the check that keeps a colour text from carrying markup into the SVG.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mermaid_to_svg::theme {

struct MermaidTheme {
  std::string background;
  std::string primary_color;         // node fill
  std::string primary_border_color;  // node border
  std::string primary_text_color;    // text
  std::string line_color;            // edges, arrowheads
  std::string cluster_bkg;           // subgraph fill
  std::string cluster_border;        // subgraph border

  static MermaidTheme light();
  static MermaidTheme dark();
  static MermaidTheme forest();
  static MermaidTheme neutral();

  bool operator==(const MermaidTheme&) const = default;
};

struct MermaidThemeVariables {
  std::optional<std::string> background;
  std::optional<std::string> primary_color;
  std::optional<std::string> primary_border_color;
  std::optional<std::string> primary_text_color;
  std::optional<std::string> line_color;
  std::optional<std::string> cluster_bkg;
  std::optional<std::string> cluster_border;

  // Stores `value` under the field `key` names ("primaryColor", "mainBkg", ...); false for
  // any other key. A value that is not a safe colour is not stored (it counts as absent).
  bool apply_mermaid_alias(std::string_view key, std::string_view value);
  // Replaces each of the theme's colours whose variable is set.
  void apply_to(MermaidTheme& theme) const;
  bool any_set() const;

  bool operator==(const MermaidThemeVariables&) const = default;
};

// Colour texts go into attributes unescaped, so only these are used: at most 64 bytes of
// ASCII letters, digits, spaces and "#(),.%+-/", not empty.
bool is_safe_colour(std::string_view text);

// The theme with every unsafe colour replaced by the light palette's colour for that role.
MermaidTheme safe_theme(const MermaidTheme& theme);

}  // namespace mermaid_to_svg::theme
