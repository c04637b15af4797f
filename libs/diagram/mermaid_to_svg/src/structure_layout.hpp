// What the class, entity-relationship and requirement diagrams share: the caps on what a
// text names and, as they drive the layered layout themselves, the size check before it runs,
// the graph and its boxes, the budgeted run, reading back routes and label boxes, the extent
// of the picture, and the conversions between the writers' doubles and the layout's 32-bit
// floats.
#pragma once

#include <cstddef>
#include <expected>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <layered_layout/records.hpp>
#include <mermaid_to_svg/error.hpp>
#include <mermaid_to_svg/svg_text.hpp>

namespace mermaid_to_svg::detail {

// Every name a diagram mentions and every relationship, kept under the renderer's limits:
// past them, "More than <cap> <what the names are>" or "More than <cap> relationships" at
// the line that goes over.
class StructureCounter {
 public:
  explicit StructureCounter(std::string_view names) : names_noun_(names) {}
  std::optional<error::MermaidError> add_name(const std::string& name, std::size_t line);
  std::optional<error::MermaidError> add_relationship(std::size_t line);

 private:
  std::string_view names_noun_;
  std::set<std::string, std::less<>> names_;
  std::size_t relationships_ = 0;
};

// A value handed to the layout: clamped to the float range, NaN as 0.
float to_layout(double v);

// Roughly how many nodes the layout will place: the boxes plus one dummy per rank an edge
// spans beyond the first, the ranks taken as longest paths once the edges that close a cycle
// are set aside. Edges are pairs of box indices.
std::size_t estimated_layout_cells(std::size_t boxes, const std::vector<std::pair<std::size_t, std::size_t>>& edges);

// "Diagram too large to lay out" when the estimate is beyond what the renderer lays out.
std::optional<error::MermaidError> check_layout_size(std::size_t boxes,
                                                     const std::vector<std::pair<std::size_t, std::size_t>>& edges);

// The box-index pairs of the relationships whose both ends are boxes in `index`; those
// naming any other box are left out. A relationship names its ends `from` and `to`.
template <class Relationship>
std::vector<std::pair<std::size_t, std::size_t>> known_links(
    const std::unordered_map<std::string_view, std::size_t>& index, const std::vector<Relationship>& relationships) {
  std::vector<std::pair<std::size_t, std::size_t>> links;
  links.reserve(relationships.size());
  for (const Relationship& r : relationships) {
    const auto a = index.find(r.from);
    const auto b = index.find(r.to);
    if (a != index.end() && b != index.end()) links.emplace_back(a->second, b->second);
  }
  return links;
}

// An empty directed graph that allows several edges between two boxes, ranked in
// `rank_direction` ("tb", "bt", "lr" or "rl") with the given node and rank separations; edges
// keep 20 apart and the margin is 8 all round.
layered_layout::LayoutGraph new_structure_graph(std::string rank_direction, float node_separation,
                                                float rank_separation);

// Adds the box `name` of the given size to the graph.
void add_box(layered_layout::LayoutGraph& g, std::string_view name, double width, double height);

// Runs the budgeted layout; its refusal (or anything it throws) as an SvgRendering error.
std::optional<error::MermaidError> run_layout(layered_layout::LayoutGraph& g);

// The smallest rectangle around what has been taken; the bounds stay infinite until
// something is.
struct Extent {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();

  void take(double x0, double y0, double x1, double y1);
  // A box of the given size centred on (x, y).
  void take_centred(double x, double y, double width, double height);
};

// Copies the route the layout gave an edge into `e` and, when it has a size, its label box
// (centre, width and height), each widening `extent`. `Edge` is a writer's own edge record:
// `points`, `label_position` (optional) of its point type, `label_width` and `label_height`.
template <class Edge>
void take_routed_edge(const layered_layout::GraphEdge& placed, Edge& e, Extent& extent) {
  using Point = typename decltype(e.label_position)::value_type;
  if (placed.points) {
    for (const auto& p : *placed.points) {
      e.points.push_back(Point{static_cast<double>(p.x), static_cast<double>(p.y)});
      extent.take(e.points.back().x, e.points.back().y, e.points.back().x, e.points.back().y);
    }
  }
  e.label_width = static_cast<double>(placed.width.value_or(0));
  e.label_height = static_cast<double>(placed.height.value_or(0));
  if (e.label_width > 0 || e.label_height > 0) {
    e.label_position = Point{static_cast<double>(placed.x), static_cast<double>(placed.y)};
    extent.take_centred(e.label_position->x, e.label_position->y, e.label_width, e.label_height);
  }
}

// Moves the boxes' centres, the edges' routes and their label positions so that the
// extent's top left corner lands at (8, 8), and sets the picture's size to the extent with a
// margin of 8 all round. The extent's bounds must already be finite.
template <class Box, class Edge>
void place_within_margin(const Extent& extent, std::vector<Box>& boxes, std::vector<Edge>& edges, double& width,
                         double& height) {
  const double dx = 8 - extent.min_x;
  const double dy = 8 - extent.min_y;
  for (Box& b : boxes) {
    b.x += dx;
    b.y += dy;
  }
  for (Edge& e : edges) {
    for (auto& p : e.points) {
      p.x += dx;
      p.y += dy;
    }
    if (e.label_position) {
      e.label_position->x += dx;
      e.label_position->y += dy;
    }
  }
  width = extent.max_x - extent.min_x + 16;
  height = extent.max_y - extent.min_y + 16;
}

// A structure diagram from text to SVG: the text made valid UTF-8 first (callers other than
// the entry may pass malformed text, and names are measured, compared and written), then
// parsed, laid out and written.
template <class Parse, class Layout, class Write>
[[nodiscard]] std::expected<std::string, error::MermaidError> render_structure(std::string_view text, Parse parse,
                                                                               Layout layout, Write write) {
  const std::string clean = svg_text::sanitize_utf8(text);
  auto diagram = parse(clean);
  if (!diagram) return std::unexpected(std::move(diagram.error()));
  auto laid_out = layout(*diagram);
  if (!laid_out) return std::unexpected(std::move(laid_out.error()));
  return write(*laid_out);
}

}  // namespace mermaid_to_svg::detail
