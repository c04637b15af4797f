#include <mermaid_to_svg/theme.hpp>

namespace mermaid_to_svg::theme {

MermaidTheme MermaidTheme::light() {
  return {"#ffffff", "#ECECFF", "#9370DB", "#333333", "#333333", "#ffffde", "#aaaa33"};
}
MermaidTheme MermaidTheme::dark() {
  return {"#1e1e1e", "#2d2d2d", "#888888", "#ffffff", "#888888", "#3a3a20", "#888844"};
}
MermaidTheme MermaidTheme::forest() {
  return {"#f4f4f4", "#cde498", "#13540c", "#333333", "#333333", "#cde498", "#13540c"};
}
MermaidTheme MermaidTheme::neutral() {
  return {"#ffffff", "#eeeeee", "#999999", "#333333", "#333333", "#eeeeee", "#999999"};
}

bool MermaidThemeVariables::apply_mermaid_alias(std::string_view key, std::string_view value) {
  std::optional<std::string>* field = nullptr;
  if (key == "background") {
    field = &background;
  } else if (key == "primaryColor" || key == "mainBkg") {
    field = &primary_color;
  } else if (key == "primaryBorderColor" || key == "nodeBorder") {
    field = &primary_border_color;
  } else if (key == "primaryTextColor" || key == "textColor" || key == "nodeTextColor") {
    field = &primary_text_color;
  } else if (key == "lineColor" || key == "defaultLinkColor") {
    field = &line_color;
  } else if (key == "clusterBkg") {
    field = &cluster_bkg;
  } else if (key == "clusterBorder") {
    field = &cluster_border;
  } else {
    return false;
  }
  if (is_safe_colour(value)) *field = std::string(value);
  return true;
}

void MermaidThemeVariables::apply_to(MermaidTheme& theme) const {
  const auto put = [](std::string& dst, const std::optional<std::string>& v) {
    if (v) dst = *v;
  };
  put(theme.background, background);
  put(theme.primary_color, primary_color);
  put(theme.primary_border_color, primary_border_color);
  put(theme.primary_text_color, primary_text_color);
  put(theme.line_color, line_color);
  put(theme.cluster_bkg, cluster_bkg);
  put(theme.cluster_border, cluster_border);
}

bool MermaidThemeVariables::any_set() const {
  return background || primary_color || primary_border_color || primary_text_color || line_color || cluster_bkg ||
         cluster_border;
}

bool is_safe_colour(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '#' || c == '(' || c == ')' || c == ',' || c == '.' || c == '%' || c == '+' || c == '-' ||
                    c == '/';
    if (!ok) return false;
  }
  return true;
}

MermaidTheme safe_theme(const MermaidTheme& theme) {
  const MermaidTheme light = MermaidTheme::light();
  const auto pick = [](const std::string& c, const std::string& fallback) { return is_safe_colour(c) ? c : fallback; };
  return {pick(theme.background, light.background),
          pick(theme.primary_color, light.primary_color),
          pick(theme.primary_border_color, light.primary_border_color),
          pick(theme.primary_text_color, light.primary_text_color),
          pick(theme.line_color, light.line_color),
          pick(theme.cluster_bkg, light.cluster_bkg),
          pick(theme.cluster_border, light.cluster_border)};
}

}  // namespace mermaid_to_svg::theme
