#pragma once
// The diagram renderer's interface as the Markdown view uses it: theme, error and the two
// entry points. Until the renderer library is part of the build, the entry points here
// recognise diagram fences and report every diagram as not yet supported, so the view shows
// the error line in place of a picture.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mermaid_to_svg {

namespace theme {

// The seven colours of a diagram, as CSS colour texts.
struct MermaidTheme {
  std::string background;
  std::string primary_color;         // node fill ("primaryColor", "mainBkg")
  std::string primary_border_color;  // node border ("primaryBorderColor", "nodeBorder")
  std::string primary_text_color;    // text ("textColor", "primaryTextColor", "nodeTextColor")
  std::string line_color;            // lines and arrows ("lineColor", "defaultLinkColor")
  std::string cluster_bkg;           // cluster background ("clusterBkg")
  std::string cluster_border;        // cluster border ("clusterBorder")

  // The built-in light theme.
  static MermaidTheme light();

  bool operator==(const MermaidTheme&) const = default;
};

}  // namespace theme

namespace error {

struct MermaidError {
  enum class Kind { Parse, InvalidDirection, InvalidShape, DotGeneration, SvgRendering, UnsupportedDiagram };
  Kind kind = Kind::UnsupportedDiagram;
  std::size_t line = 0;  // for Parse
  std::string detail;

  // "Parse error at line {}: {}", "Invalid graph direction: {}", "Invalid node shape: {}",
  // "DOT generation error: {}", "SVG rendering error: {}", "Unsupported diagram type: {}".
  std::string to_string() const;
};

}  // namespace error

// True when the code-fence language is "mermaid" in any letter case, or starts with
// "mermaid " (with a space).
bool is_mermaid_diagram(std::string_view language);

// The diagram as SVG text. With a theme, its colours win over a theme named in the diagram.
std::expected<std::string, error::MermaidError> render_mermaid_to_svg(
    std::string_view source, const std::optional<theme::MermaidTheme>& theme = std::nullopt);

}  // namespace mermaid_to_svg
