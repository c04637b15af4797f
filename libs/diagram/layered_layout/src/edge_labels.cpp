/*
 * Steps that run at different stages of the layout to make room for edge labels, self edges and
 * cluster borders, and to clear up the helper nodes again. Several come in pairs that hand data
 * over through the graph: remove_self_edges stores loops on their node for insert_self_edges and
 * position_self_edges, and inject_edge_label_proxies adds nodes whose final rank
 * remove_edge_label_proxies copies to the edge. Ranks must be known before the proxies go in, and
 * coordinates before self edges are positioned or border nodes removed.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <layered_layout/edge_labels.hpp>
#include <layered_layout/util.hpp>

namespace layered_layout::layout {
namespace {

std::int32_t rank_or_zero(const LayoutGraph& g, const std::string& id) {
  const GraphNode* n = g.node(id);
  return (n && n->rank) ? *n->rank : 0;
}

}  // namespace

void make_space_for_edge_labels(LayoutGraph& g) {
  GraphConfig& cfg = g.graph_label_mut();
  // Half the separation with twice the minimum length keeps the distance but opens a rank in the
  // middle for the label: 50 and 1 become 25 and 2, still 50 in total. A second call would halve
  // and double again.
  cfg.rank_separation = cfg.rank_separation ? *cfg.rank_separation / 2.0f : 25.0f;
  const bool vertical = cfg.rank_direction && (*cfg.rank_direction == "tb" || *cfg.rank_direction == "bt");
  for (const Edge& e : g.edges()) {
    GraphEdge* label = g.edge_mut_with_obj(e);
    if (!label) continue;
    label->min_length = label->min_length ? *label->min_length * 2.0f : 2.0f;
    // Only a label beside the line needs the extra offset; a centred one keeps its size.
    if (label->label_position && *label->label_position == "c") continue;
    const float off = label->label_offset.value_or(10.0f);
    if (vertical) {
      label->width = label->width.value_or(0.0f) + off;
    } else {
      label->height = label->height.value_or(0.0f) + off;
    }
  }
}

void remove_self_edges(LayoutGraph& g) {
  for (const Edge& e : g.edges()) {
    if (e.v != e.w) continue;
    const GraphEdge* label = g.edge_with_obj(e);
    // The label is copied before the edge goes, since the node's `self_edges` entry is what the
    // loop is later rebuilt from.
    GraphEdge copy = label ? *label : GraphEdge{};
    if (GraphNode* n = g.node_mut(e.v)) n->self_edges.emplace_back(e, std::move(copy));
    g.remove_edge(e.v, e.w);
  }
}

void inject_edge_label_proxies(LayoutGraph& g) {
  for (const Edge& e : g.edges()) {
    const GraphEdge* label = g.edge_with_obj(e);
    // Written as a negated `>` so that a NaN size is skipped along with zero and negative ones.
    if (!label || !label->width || !(*label->width > 0.0f) || !label->height || !(*label->height > 0.0f)) continue;
    // The proxy goes halfway between the ends: ranks 2 and 7 give 2 + 5 / 2 = 4, and 7 and 2 give
    // 7 - 2 = 5. The difference is taken in 64 bits so that it cannot overflow.
    const std::int32_t rv = rank_or_zero(g, e.v);
    const std::int32_t rw = rank_or_zero(g, e.w);
    GraphNode proxy;
    // Whole-number division truncating toward zero, as C++ integer division does.
    proxy.rank = util::add_i32(rv, (static_cast<std::int64_t>(rw) - rv) / 2);
    proxy.width = *label->width;
    proxy.height = *label->height;
    proxy.label_position = label->label_position;
    proxy.proxy_edge = e;
    util::add_dummy_node(g, "edge-proxy", std::move(proxy), "_ep");
  }
}

void assign_rank_min_max(LayoutGraph& g) {
  for (const auto& id : g.nodes()) {
    const GraphNode* n = g.node(id);
    // Nodes lacking either border are left without a rank range, and add_border_segments passes
    // them over for that reason.
    if (!n || !n->border_top || !n->border_bottom) continue;
    const std::int32_t lo = rank_or_zero(g, *n->border_top);
    const std::int32_t hi = rank_or_zero(g, *n->border_bottom);
    GraphNode* m = g.node_mut(id);
    m->min_rank = lo;
    m->max_rank = hi;
  }
}

void remove_edge_label_proxies(LayoutGraph& g) {
  for (const auto& id : g.nodes()) {
    const GraphNode* n = g.node(id);
    if (!n || !n->dummy || *n->dummy != "edge-proxy") continue;
    const std::int32_t r = n->rank.value_or(0);
    if (n->proxy_edge) {
      // The rank is read from the proxy only now, so it includes shifts made to the ranks since
      // the proxy was added. A proxy whose edge is gone is still removed.
      if (GraphEdge* label = g.edge_mut_with_obj(*n->proxy_edge)) label->label_rank = r;
    }
    g.remove_node(id);
  }
}

void insert_self_edges(LayoutGraph& g) {
  // The layers are taken before any dummy is added, so the loop meets only the nodes that were
  // there at the start.
  const util::LayerMatrix layers = util::build_layer_matrix(g);
  for (const auto& layer : layers) {
    std::size_t shift = 0;
    for (std::size_t i = 0; i < layer.size(); ++i) {
      GraphNode* n = g.node_mut(layer[i]);
      if (!n) continue;
      // `shift` counts the dummies already placed in this layer. If a has two loops and b follows
      // it, a gets order 0, its dummies 1 and 2, and b 1 + 2 = 3.
      n->order = i + shift;
      const std::optional<std::int32_t> rank = n->rank;
      // Copied, like the rank, because adding dummies changes the graph while the loops are being
      // read.
      const auto self_edges = n->self_edges;
      for (const auto& [e, label] : self_edges) {
        shift += 1;
        GraphNode dummy;
        dummy.order = i + shift;
        dummy.rank = rank;
        dummy.width = label.width.value_or(0.0f);
        dummy.height = label.height.value_or(0.0f);
        dummy.proxy_edge = e;
        dummy.proxy_label = label;
        util::add_dummy_node(g, "selfedge", std::move(dummy), "_se");
      }
    }
  }
}

void position_self_edges(LayoutGraph& g) {
  for (const auto& id : g.nodes()) {
    const GraphNode* s = g.node(id);
    if (!s || !s->dummy || *s->dummy != "selfedge" || !s->proxy_edge || !s->proxy_label) continue;
    // The edge and label are copied out because the dummy holding them is removed at the end.
    const Edge e = *s->proxy_edge;
    GraphEdge label = *s->proxy_label;
    const float sx = s->x;
    const float sy = s->y;
    const GraphNode* n = g.node(e.v);
    if (n) {
      // The loop leaves from the node's right side and reaches out to the dummy's x. With x 50,
      // width 20 and the dummy at 72, x0 is 60 and dx 12, so the points lie at x 68, 70 and 72,
      // running from y0 - dy round to y0 + dy.
      const float x0 = n->x + n->width / 2.0f;
      const float y0 = n->y;
      const float dx = sx - x0;
      const float dy = n->height / 2.0f;
      const float two_thirds = (dx + dx) / 3.0f;
      const float five_sixths = (dx * 5.0f) / 6.0f;
      label.points = std::vector<Point>{
          {x0 + two_thirds, y0 - dy},  {x0 + two_thirds, y0 - dy}, {x0 + five_sixths, y0 - dy}, {x0 + dx, y0},
          {x0 + five_sixths, y0 + dy}, {x0 + two_thirds, y0 + dy},
      };
    }
    label.x = sx;
    label.y = sy;
    (void)g.set_edge(e.v, e.w, std::move(label));
    g.remove_node(id);
  }
}

void remove_border_nodes(LayoutGraph& g) {
  for (const auto& v : g.nodes()) {
    if (g.children(v).empty()) continue;
    const GraphNode* n = g.node(v);
    if (!n || !n->border_top || !n->border_bottom || !n->border_left || !n->border_right || n->border_left->empty()) {
      continue;
    }
    // Compares ranks instead of taking the last entry, so the result does not depend on the
    // table's order.
    auto last_of = [](const RankIdMap& map) -> const std::string* {
      const std::string* best = nullptr;
      std::int32_t best_rank = 0;
      for (const auto& [r, id] : map) {
        if (!best || r > best_rank) {
          best = &id;
          best_rank = r;
        }
      }
      return best;
    };
    const std::string* l_id = last_of(*n->border_left);
    const std::string* r_id = last_of(*n->border_right);
    const GraphNode* t = g.node(*n->border_top);
    const GraphNode* b = g.node(*n->border_bottom);
    const GraphNode* l = l_id ? g.node(*l_id) : nullptr;
    const GraphNode* r = r_id ? g.node(*r_id) : nullptr;
    if (!t || !b || !l || !r) continue;
    // Left and right borders at x 10 and 50 give width 40 and centre 30; height and y follow
    // likewise from the top and bottom borders.
    const float width = std::fabs(r->x - l->x);
    const float height = std::fabs(b->y - t->y);
    const float x = l->x + width / 2.0f;
    const float y = t->y + height / 2.0f;
    GraphNode* m = g.node_mut(v);
    m->width = width;
    m->height = height;
    m->x = x;
    m->y = y;
  }
  // A separate loop, because the sizes above are read from the border nodes' positions. It also
  // removes the borders of clusters that were skipped there.
  for (const auto& v : g.nodes()) {
    const GraphNode* n = g.node(v);
    if (n && n->dummy && *n->dummy == "border") g.remove_node(v);
  }
}

}  // namespace layered_layout::layout
