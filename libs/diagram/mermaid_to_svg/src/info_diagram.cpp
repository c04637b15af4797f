/*
 * Checks that the text's first significant line starts with the word "info" and, if so, writes a
 * fixed SVG picture that holds one version label. The work is a single pass: find the keyword or
 * fail, clean the theme's colours, then append markup to one string. Only the colours differ from
 * one successful result to the next, because nothing after the keyword is used.
 */
#include <mermaid_to_svg/info_diagram.hpp>
#include <unicode_text/unicode_text.hpp>

#include "svg_markup.hpp"
#include "text_util.hpp"

namespace mermaid_to_svg::info_diagram {

std::expected<std::string, error::MermaidError> render_info_diagram_to_svg(std::string_view text,
                                                                           const theme::MermaidTheme& given_theme) {
  // Stays empty when no line is significant, so blank input fails the check below just as a wrong
  // keyword does.
  std::string_view keyword;
  for (const std::string_view line : detail::split_lines(text)) {
    if (detail::is_significant(line)) {
      keyword = detail::first_word(unicode_text::trim(line));
      break;
    }
  }
  if (keyword != "info") return std::unexpected(error::MermaidError::parse("Expected 'info' declaration", 1));

  // The colours go inside the style sheet unescaped, so whatever the caller passed, only
  // colours reach it (theme::safe_theme).
  const theme::MermaidTheme theme = theme::safe_theme(given_theme);
  // Both arms are string_view on purpose: a bare literal beside the std::string would make the
  // result a temporary string and leave the view dangling. The views point into the local theme,
  // which lives until the return.
  const std::string_view background =
      theme.background == "#ffffff" ? std::string_view("white") : std::string_view(theme.background);
  const std::string_view text_colour =
      theme.primary_text_color == "#333333" ? std::string_view("#333") : std::string_view(theme.primary_text_color);
  const std::string_view line = theme.line_color;

  std::string out;
  out.reserve(2200);
  detail::append_svg_open(out, "info", 0, 0, 400, 150, background);
  out += R"(<style>#my-svg{font-family:"trebuchet ms",verdana,arial,sans-serif;font-size:16px;fill:)";
  out += text_colour;
  out += ";}";
  // The dash keyframes name only their end state, so a rule that uses them starts from its own
  // stroke-dashoffset, 900 in the two rules below.
  out += "@keyframes edge-animation-frame{from{stroke-dashoffset:0;}}@keyframes dash{to{stroke-dashoffset:0;}}";
  out +=
      "#my-svg .edge-animation-slow{stroke-dasharray:9,5!important;stroke-dashoffset:900;animation:dash 50s "
      "linear infinite;stroke-linecap:round;}";
  out +=
      "#my-svg .edge-animation-fast{stroke-dasharray:9,5!important;stroke-dashoffset:900;animation:dash 20s "
      "linear infinite;stroke-linecap:round;}";
  out += "#my-svg .error-icon{fill:#552222;}#my-svg .error-text{fill:#552222;stroke:#552222;}";
  out += "#my-svg .edge-thickness-normal{stroke-width:1px;}#my-svg .edge-thickness-thick{stroke-width:3.5px;}";
  out += "#my-svg .edge-pattern-solid{stroke-dasharray:0;}#my-svg .edge-thickness-invisible{stroke-width:0;fill:none;}";
  out += "#my-svg .edge-pattern-dashed{stroke-dasharray:3;}#my-svg .edge-pattern-dotted{stroke-dasharray:2;}";
  out += "#my-svg .marker{fill:";
  out += line;
  out += ";stroke:";
  out += line;
  out += ";}#my-svg .marker.cross{stroke:";
  out += line;
  out += ";}";
  out += R"(#my-svg svg{font-family:"trebuchet ms",verdana,arial,sans-serif;font-size:16px;}#my-svg p{margin:0;})";
  out += R"(#my-svg :root{--mermaid-font-family:"trebuchet ms",verdana,arial,sans-serif;}</style>)";
  out += "<g/>";
  out += R"(<g><text style="text-anchor: middle;" font-size="32" class="version" y="40" x="100">v11.12.2</text></g>)";
  out += "</svg>";
  return out;
}

}  // namespace mermaid_to_svg::info_diagram
