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
  // Edge-label box fill. It must set off `primary_text_color`; empty means the background.
  std::string edge_label_background;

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

// Colour texts go into attributes and style sheets unescaped, so only colours are used: at
// most 64 bytes holding a hexadecimal colour (#rgb, #rgba, #rrggbb, #rrggbbaa), rgb()/rgba()
// or hsl()/hsla() with three or four numbers, or a CSS colour name. Anything else (url(…),
// expression(…), free text) is refused.
bool is_safe_colour(std::string_view text);

// The theme with every colour that is not one replaced by the light palette's colour for that
// role; an edge-label background that is empty or not a colour becomes the background.
// Every writer applies it to the theme it is given.
MermaidTheme safe_theme(const MermaidTheme& theme);

}  // namespace mermaid_to_svg::theme
