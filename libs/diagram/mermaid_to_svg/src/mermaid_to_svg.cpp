/*
 * Turns Mermaid text into an SVG string. The text is checked for length, cleaned, and split into
 * front matter and body; a theme is chosen, and the first word of the first significant body line
 * picks the renderer. Most kinds go straight to their own module. State diagrams and flowcharts,
 * along with an unmatched keyword, are parsed into a graph here and share one path through the
 * layout engine and the SVG writer. Failures come back as error values, so a caller gets either a
 * whole picture or one error.
 */
#include <array>

#include <mermaid_to_svg/block_diagram.hpp>
#include <mermaid_to_svg/c4_diagram.hpp>
#include <mermaid_to_svg/class_diagram.hpp>
#include <mermaid_to_svg/config.hpp>
#include <mermaid_to_svg/er_diagram.hpp>
#include <mermaid_to_svg/gantt_diagram.hpp>
#include <mermaid_to_svg/gitgraph_diagram.hpp>
#include <mermaid_to_svg/info_diagram.hpp>
#include <mermaid_to_svg/journey_diagram.hpp>
#include <mermaid_to_svg/kanban_diagram.hpp>
#include <mermaid_to_svg/layout.hpp>
#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/mermaid_to_svg.hpp>
#include <mermaid_to_svg/mindmap_diagram.hpp>
#include <mermaid_to_svg/packet_diagram.hpp>
#include <mermaid_to_svg/parser.hpp>
#include <mermaid_to_svg/pie_diagram.hpp>
#include <mermaid_to_svg/quadrant_chart.hpp>
#include <mermaid_to_svg/radar_diagram.hpp>
#include <mermaid_to_svg/requirement_diagram.hpp>
#include <mermaid_to_svg/sankey_diagram.hpp>
#include <mermaid_to_svg/sequence_diagram.hpp>
#include <mermaid_to_svg/svg_renderer.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/timeline_diagram.hpp>
#include <mermaid_to_svg/xychart_diagram.hpp>
#include <unicode_text/unicode_text.hpp>

#include "text_util.hpp"

namespace mermaid_to_svg {
namespace {

// These five keywords share one renderer, which finds the exact kind from the body it is given. As
// with the other keywords, the match is exact and case-sensitive.
constexpr std::array<std::string_view, 5> kC4Kinds = {"C4Context", "C4Container", "C4Component", "C4Dynamic",
                                                      "C4Deployment"};

// Returns an empty view when the body has no significant line. That matches no renderer, so such
// input ends up in the flowchart parser.
std::string_view find_keyword(std::string_view body) {
  for (const std::string_view line : detail::split_lines(body)) {
    if (detail::is_significant(line)) return detail::first_word(unicode_text::trim(line));
  }
  return {};
}

// Lays out and draws a parsed flowchart or state diagram.
std::expected<std::string, error::MermaidError> draw(const layout::LayoutEngine& engine,
                                                     const theme::MermaidTheme& theme,
                                                     const config::RenderConfig& config) {
  // The estimate is compared before the layout runs, so an oversized graph is turned away without
  // paying for its layout. A graph exactly at the limit is still laid out.
  if (engine.estimated_layout_cells() > limits::kMaxLayoutCells) {
    return std::unexpected(error::MermaidError::parse("Diagram too large to lay out", 1));
  }
  auto laid_out = engine.try_compute_with_layered();
  if (!laid_out)
    return std::unexpected(error::MermaidError{error::MermaidError::Kind::SvgRendering, laid_out.error(), 0});
  auto svg = svg_renderer::render_checked(*laid_out, theme, config);
  if (!svg) {
    return std::unexpected(
        error::MermaidError{error::MermaidError::Kind::SvgRendering, "coordinates beyond the number range", 0});
  }
  return std::move(*svg);
}

// State diagrams, "graph" and "flowchart", and everything else (the flowchart parser
// reports a missing or unknown declaration itself).
std::expected<std::string, error::MermaidError> render_graph_kinds(const config::ParsedMermaidSource& source,
                                                                   std::string_view keyword,
                                                                   const theme::MermaidTheme& theme) {
  // Only the theme carries over from the front matter for state diagrams: layout and rendering
  // both use default options, and `source.config` is not passed on.
  if (keyword == "stateDiagram" || keyword == "stateDiagram-v2") {
    auto graph = state_diagram::parse_state_diagram(source.body);
    if (!graph) return std::unexpected(std::move(graph.error()));
    return draw(layout::LayoutEngine::new_with_options(*graph, layout::LayoutOptions{}), theme, config::RenderConfig{});
  }
  // Parsing comes before the keyword is looked at again, so the parser's own error is what the
  // caller sees for a body it rejects.
  auto graph = parser::parse_mermaid(source.body);
  if (!graph) return std::unexpected(std::move(graph.error()));
  if (keyword == "graph" || keyword == "flowchart") {
    return draw(layout::LayoutEngine::new_with_options(*graph, layout::options_from_config(source.config)), theme,
                source.config);
  }
  // Reached when the parser accepted the body although its first word is neither "graph" nor
  // "flowchart"; default options are used here, not the front matter's.
  return draw(layout::LayoutEngine::new_with_options(*graph, layout::LayoutOptions{}), theme, config::RenderConfig{});
}

}  // namespace

// Accepts the word in any letter case, alone or followed by a space and anything else. "Mermaid
// title" is cut to "Mermaid " and matches, while "mermaidjs" is cut to "mermaidj" and does not. A
// leading space is not accepted.
bool is_mermaid_diagram(std::string_view language) {
  // Lower-casing can only turn ASCII letters into the letters of "mermaid": no other
  // character's full lower-case form is one of them alone, so ASCII folding is exact here.
  const std::string lower = unicode_text::ascii_lower(language.substr(0, 8));
  return lower == "mermaid" || lower == "mermaid ";
}

// A theme given by the caller wins over one from the front matter, and the light theme is used
// when neither is there.
std::expected<std::string, error::MermaidError> render_mermaid_to_svg(std::string_view text,
                                                                      const std::optional<theme::MermaidTheme>& theme) {
  // The limit counts the bytes of the raw input. The cleaned text may be longer, since U+FFFD
  // takes three bytes in UTF-8 where a NUL took one.
  if (text.size() > limits::kMaxInputBytes) {
    return std::unexpected(error::MermaidError::parse(
        "Diagram text is longer than " + std::to_string(limits::kMaxInputBytes) + " bytes", 1));
  }
  // NUL and malformed bytes become U+FFFD before anything reads the text, so every later
  // text is valid UTF-8 and no id can equal the layout's NUL root id.
  const std::string clean = svg_text::sanitize_utf8(text);
  const config::ParsedMermaidSource source = config::parse_mermaid_frontmatter(clean);
  theme::MermaidTheme chosen = theme::MermaidTheme::light();
  if (theme) {
    chosen = *theme;
  } else if (auto from_front = source.config.to_mermaid_theme()) {
    chosen = std::move(*from_front);
  }
  // This comes after the choice, so a theme from the caller passes through it just like one from
  // the front matter.
  chosen = theme::safe_theme(chosen);

  // The keyword is looked up in the body, after the front matter has been split off, so a settings
  // line cannot be mistaken for the diagram's declaration.
  const std::string_view keyword = find_keyword(source.body);
  // Some renderers, such as those for pie, mindmap and gantt, take only the body, so the theme
  // chosen above has no effect on them.
  if (keyword == "pie") return pie_diagram::render_pie_diagram_to_svg(source.body);
  if (keyword == "info") return info_diagram::render_info_diagram_to_svg(source.body, chosen);
  if (keyword == "kanban") return kanban_diagram::render_kanban_diagram_to_svg(source.body, chosen);
  if (keyword == "mindmap") return mindmap_diagram::render_mindmap_to_svg(source.body);
  if (keyword == "block-beta") return block_diagram::render_block_diagram_to_svg(source.body, chosen);
  for (const std::string_view k : kC4Kinds) {
    if (keyword == k) return c4_diagram::render_c4_diagram_to_svg(source.body, chosen);
  }
  if (keyword == "sequenceDiagram") return sequence_diagram::render_sequence_diagram_to_svg(source.body, chosen);
  if (keyword == "packet-beta") return packet_diagram::render_packet_diagram_to_svg(source.body);
  if (keyword == "sankey-beta") return sankey_diagram::render_sankey_diagram_to_svg(source.body, chosen);
  if (keyword == "quadrantChart") return quadrant_chart::render_quadrant_chart_to_svg(source.body, chosen);
  if (keyword == "xychart-beta") return xychart_diagram::render_xychart_diagram_to_svg(source.body, chosen);
  if (keyword == "radar-beta") return radar_diagram::render_radar_diagram_to_svg(source.body, chosen);
  if (keyword == "classDiagram") return class_diagram::render_class_diagram_to_svg(source.body, chosen);
  if (keyword == "erDiagram") return er_diagram::render_er_diagram_to_svg(source.body, chosen);
  if (keyword == "requirementDiagram") {
    return requirement_diagram::render_requirement_diagram_to_svg(source.body, chosen);
  }
  if (keyword == "timeline") return timeline_diagram::render_timeline_diagram_to_svg(source.body);
  if (keyword == "gantt") return gantt_diagram::render_gantt_diagram_to_svg(source.body);
  if (keyword == "gitGraph") return gitgraph_diagram::render_gitgraph_diagram_to_svg(source.body, chosen);
  if (keyword == "journey") return journey_diagram::render_journey_diagram_to_svg(source.body);
  return render_graph_kinds(source, keyword, chosen);
}

}  // namespace mermaid_to_svg
