/*
 * Reads state diagram text into a flowchart graph, so that a state becomes a node and a transition
 * an arrow edge. One pass over the lines after the header gathers the states in order of first
 * mention, their shapes, and the transitions. The graph is built only once the whole text has been
 * accepted, with nodes first and edges after them. The pass stops at the first bad line or
 * exceeded cap, and errors carry 1-based line numbers.
 */
#include <unordered_map>

#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/parser.hpp>
#include <unicode_text/unicode_text.hpp>

#include "text_util.hpp"

namespace mermaid_to_svg::state_diagram {
namespace {

using ast::NodeShape;
using error::MermaidError;

// "[*]" is one token with two meanings, told apart by its side of the arrow: "[*] --> Idle" starts
// at "__start" and "Idle --> [*]" ends at "__end". All uses on one side share a single node.
std::string normalize_state_id(std::string_view text, bool is_source) {
  text = unicode_text::trim(text);
  if (text == "[*]") return is_source ? "__start" : "__end";
  return std::string(text);
}

}  // namespace

std::expected<ast::FlowchartGraph, error::MermaidError> parse_state_diagram(std::string_view text) {
  const auto lines = detail::split_lines(text);
  std::size_t header = 0;
  while (header < lines.size() && !detail::is_significant(lines[header])) ++header;
  const std::string_view first =
      header < lines.size() ? detail::first_word(unicode_text::trim(lines[header])) : std::string_view();
  if (first != "stateDiagram" && first != "stateDiagram-v2") {
    return std::unexpected(MermaidError::parse("Expected 'stateDiagram' or 'stateDiagram-v2' declaration",
                                               header < lines.size() ? header + 1 : 1));
  }
  std::vector<std::string> order;
  std::unordered_map<std::string, NodeShape> shapes;
  struct Transition {
    std::string from, to;
    std::optional<std::string> label;
  };
  std::vector<Transition> transitions;
  std::optional<MermaidError> too_many;
  // Only the first mention of an id adds it to `order`. A lambda cannot return from the parser, so
  // going over the cap is recorded in `too_many`, which ends the line loop.
  const auto ensure = [&](const std::string& id, std::size_t index) {
    if (shapes.contains(id)) return;
    order.push_back(id);
    shapes[id] = id == "__start" ? NodeShape::StateStart : id == "__end" ? NodeShape::StateEnd : NodeShape::RoundedRect;
    if (order.size() > limits::kMaxNodes && !too_many) {
      too_many = MermaidError::parse("More than " + std::to_string(limits::kMaxNodes) + " states", index + 1);
    }
  };
  for (std::size_t i = header + 1; i < lines.size() && !too_many; ++i) {
    const std::string_view line = unicode_text::trim(lines[i]);
    if (line.empty() || line.starts_with("%%")) continue;
    if (line.starts_with("state ")) {
      const std::string_view decl = unicode_text::trim(line.substr(6));
      const std::string id(detail::first_word(decl));
      NodeShape shape = NodeShape::RoundedRect;
      if (decl.find("<<choice>>") != std::string_view::npos) {
        shape = NodeShape::Rhombus;
      } else if (decl.find("<<fork>>") != std::string_view::npos || decl.find("<<join>>") != std::string_view::npos) {
        shape = NodeShape::ForkJoin;
      }
      // `ensure` leaves a known id alone, so the shape is assigned separately. After "A --> B",
      // the line "state B <<choice>>" turns B into a rhombus but keeps it second in the order.
      ensure(id, i);
      shapes[id] = shape;
      continue;
    }
    const std::size_t arrow = line.find("-->");
    if (arrow == std::string_view::npos) {
      return std::unexpected(MermaidError::parse("Unrecognized stateDiagram line: " + std::string(line), i + 1));
    }
    const std::string_view rest = line.substr(arrow + 3);
    // The colon is searched for after the arrow only, and the first one splits: "A --> B: go: now"
    // has the label "go: now". Without a colon, `substr(0, npos)` takes the whole rest as the
    // target.
    const std::size_t colon = rest.find(':');
    Transition t;
    t.from = normalize_state_id(line.substr(0, arrow), true);
    t.to = normalize_state_id(rest.substr(0, colon), false);
    if (colon != std::string_view::npos) {
      const std::string_view label = unicode_text::trim(rest.substr(colon + 1));
      if (!label.empty()) t.label = std::string(label);
    }
    ensure(t.from, i);
    ensure(t.to, i);
    transitions.push_back(std::move(t));
    if (transitions.size() > limits::kMaxEdges) {
      return std::unexpected(
          MermaidError::parse("More than " + std::to_string(limits::kMaxEdges) + " transitions", i + 1));
    }
  }
  if (too_many) return std::unexpected(std::move(*too_many));
  ast::FlowchartGraph graph;
  graph.direction = ast::Direction::TopDown;
  for (const std::string& id : order) {
    const NodeShape shape = shapes[id];
    std::optional<std::string> label;
    // The other shapes stand without text, so their nodes carry no label.
    if (shape == NodeShape::RoundedRect || shape == NodeShape::Rhombus) label = id;
    graph.statements.emplace_back(ast::Node{id, std::move(label), shape});
  }
  for (auto& t : transitions) {
    graph.statements.emplace_back(
        ast::Edge{std::move(t.from), std::move(t.to), std::move(t.label), ast::EdgeKind::Arrow});
  }
  return graph;
}

}  // namespace mermaid_to_svg::state_diagram
