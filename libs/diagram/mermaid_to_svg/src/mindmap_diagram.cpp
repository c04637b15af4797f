/*
 * Parses an indented mindmap outline, places its nodes around a central root and writes the
 * picture as SVG. The parser stores nodes in one vector and links them by index, with the root at
 * 0 and parents before their children; the weight and section passes rely on that order. Layout
 * works around the root at (0, 0), fans subtrees outwards in proportion to their leaves, stretches
 * the result if nodes crowd each other, and only then moves it to positive coordinates. The
 * renderer draws the edges first and the nodes over them.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/mindmap_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "text_util.hpp"

namespace mermaid_to_svg::mindmap_diagram {
namespace {

using error::MermaidError;

// Expects trimmed text: with leading blanks still there, neither the empty test nor the "%%"
// comment test would work.
bool skipped(std::string_view trimmed) { return trimmed.empty() || (trimmed.size() >= 2 && trimmed.starts_with("%%")); }

// Needs the untrimmed line. A tab counts as one, the same as a space, so nesting depends on the
// number of characters and not on their visual width.
std::size_t indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// The text between the first `open` and the `close` that ends `t`, when both are there
// with at least one character between them.
std::optional<std::string_view> inner(std::string_view t, std::string_view open, std::string_view close) {
  // The opening mark may stand anywhere, and whatever precedes it is dropped: "root((Hello))" has
  // its mark at 4, so the text starts at 6 and runs for 13 - 2 - 6 = 5 characters, "Hello".
  const std::size_t at = t.find(open);
  if (at == std::string_view::npos || !t.ends_with(close)) return std::nullopt;
  const std::size_t from = at + open.size();
  // Keeps the length below from wrapping around when the marks touch or overlap. For "[]" this is
  // 1 + 1 >= 2, so there is no match and the brackets stay as plain text.
  if (from + close.size() >= t.size()) return std::nullopt;
  return unicode_text::trim(t.substr(from, t.size() - close.size() - from));
}

MindmapNode node_from(std::string_view t) {
  // The first match wins, so "((" must stand before "(". Otherwise "((x))" would match the single
  // brackets and become a rounded node with the text "(x)".
  static constexpr struct {
    std::string_view open, close;
    Shape shape;
  } kMarks[] = {{"((", "))", Shape::Circle},
                {"{{", "}}", Shape::Hexagon},
                {"))", "((", Shape::Bang},
                {"[", "]", Shape::Square},
                {"(", ")", Shape::Rounded}};
  for (const auto& m : kMarks) {
    if (auto text = inner(t, m.open, m.close)) return MindmapNode{std::nullopt, std::string(*text), m.shape, {}};
  }
  return MindmapNode{std::nullopt, std::string(t), Shape::Default, {}};
}

struct Palette {
  const char* fill;
  const char* text;
};

// The root has no section and gets a colour of its own. Sections repeat after eight, so the root's
// ninth child looks like its first.
Palette palette(const std::optional<std::size_t>& section) {
  static constexpr Palette kSections[] = {{"hsl(60, 100%, 73.53%)", "black"},    {"hsl(80, 100%, 76.27%)", "black"},
                                          {"hsl(270, 100%, 76.27%)", "#ffffff"}, {"hsl(300, 100%, 76.27%)", "black"},
                                          {"hsl(330, 100%, 76.27%)", "black"},   {"hsl(0, 100%, 76.27%)", "black"},
                                          {"hsl(30, 100%, 76.27%)", "black"},    {"hsl(90, 100%, 76.27%)", "black"}};
  if (!section) return {"hsl(240, 100%, 46.27%)", "#ffffff"};
  return kSections[*section % 8];
}

// Full width and height of the shape, from the text width plus padding, with a lower bound for
// short texts. A text 50 wide gives a circle of 90 by 90 but a default box of 80 by 46. Only the
// circle grows in height, as texts are drawn on a single line.
std::pair<double, double> node_size(const MindmapNode& n) {
  // Node texts are drawn at 16 pixels in the views' face.
  const double w = text_wrap::display_width_units(n.text) * text_wrap::cell_width(16);
  switch (n.shape) {
    case Shape::Circle: {
      const double d = std::max(std::max(w, 16.0) + 40, 60.0);
      return {d, d};
    }
    case Shape::Bang: return {std::max(w + 37.5, 50.0), 53.5};
    case Shape::Hexagon: return {std::max(w + 45, 50.0), 46};
    default: return {std::max(w + 30, 40.0), 46};
  }
}

// Weights of every node, children before parents (a child's index is always larger).
std::vector<std::size_t> all_weights(const Mindmap& map) {
  std::vector<std::size_t> w(map.nodes.size(), 1);
  // Going from the last index down means each child's weight is final before its parent adds it
  // up. A leaf counts 1, so a weight is the number of leaves below a node: a root with one leaf
  // and one child that has two leaves weighs 3.
  for (std::size_t i = map.nodes.size(); i-- > 0;) {
    const MindmapNode& n = map.nodes[i];
    if (n.children.empty()) continue;
    std::size_t sum = 0;
    for (const std::size_t c : n.children) sum += w[c];
    w[i] = std::max<std::size_t>(sum, 1);
  }
  return w;
}

// Works on borrowed data: the map, its weights and the output must outlive it, and the weights
// must come from the same map, since both are indexed by node id.
struct Placer {
  const Mindmap& map;
  const std::vector<std::size_t>& weights;
  MindmapLayout& out;

  void place(std::size_t id, double x, double y) {
    const MindmapNode& n = map.nodes[id];
    const auto [w, h] = node_size(n);
    out.nodes.push_back(PlacedNode{n.section, n.text, n.shape, id == 0, x, y, w, h});
  }

  // Places `id` at `radius` from its parent along `angle`, then fans its children out, and
  // so on down the subtree. An explicit stack keeps the deepest outline off the call stack;
  // children are pushed in reverse so that nodes and edges come out in pre-order.
  void layout_subtree(std::size_t id, double px, double py, double angle, double radius, std::size_t depth) {
    // `px` and `py` are the parent's centre, and `depth` is 1 for the root's children.
    struct Frame {
      std::size_t id;
      double px, py, angle, radius;
      std::size_t depth;
    };
    std::vector<Frame> stack{{id, px, py, angle, radius, depth}};
    std::vector<Frame> children_frames;
    while (!stack.empty()) {
      // A copy, because the slot is removed right away and the stack grows again further down.
      const Frame f = stack.back();
      stack.pop_back();
      const double x = f.px + f.radius * std::cos(f.angle);
      const double y = f.py + f.radius * std::sin(f.angle);
      place(f.id, x, y);
      out.edges.push_back(PlacedEdge{map.nodes[f.id].section, f.px, f.py, x, y, f.depth});
      const auto& children = map.nodes[f.id].children;
      if (children.empty()) continue;
      const double m = static_cast<double>(children.size());
      // The fan widens with the number of children but stops at a quarter turn: one child gives
      // 0.8 radians, three about 1.39, and from four on the cap applies.
      const double spread = std::min(0.8 * std::sqrt(m), std::numbers::pi / 2);
      double total = 0;
      for (const std::size_t c : children) total += static_cast<double>(weights[c]);
      double start = f.angle - spread / 2;
      children_frames.clear();
      for (const std::size_t c : children) {
        // Each child gets a slice in proportion to its leaves and sits in the middle of it. In a
        // spread of 1.2, weights 3 and 1 give slices of 0.9 and 0.3. `total` cannot be zero here,
        // as every weight is at least 1.
        const double span = spread * static_cast<double>(weights[c]) / total;
        // The distance grows by 10 with each level: children of a depth 1 node sit 110 away from
        // it, those of a depth 2 node 120.
        children_frames.push_back(
            Frame{c, x, y, start + span / 2, 10 * static_cast<double>(f.depth) + 100, f.depth + 1});
        start += span;
      }
      stack.insert(stack.end(), children_frames.rbegin(), children_frames.rend());
    }
  }
};

void fx(std::string& out, double v) { svg_text::append_fixed(out, v, 1); }

}  // namespace

// Builds the tree from indentation alone: a node's parent is the closest earlier node that is
// indented less, or else the root. Error line numbers count from 1 within `text`.
std::expected<Mindmap, MermaidError> parse_mindmap(std::string_view text) {
  const std::vector<std::string_view> lines = detail::split_lines(text);
  Mindmap map;
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // (indentation, node)
  // A node is linked to its parent only when it leaves the stack, so the stack has to be emptied
  // down to the root after the last line, or the final branch would stay unlinked. Siblings leave
  // in the order they were read. At least two entries must be present.
  const auto pop = [&] {
    const std::size_t child = stack.back().second;
    stack.pop_back();
    map.nodes[stack.back().second].children.push_back(child);
  };
  bool header = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    const std::string_view trimmed = unicode_text::trim(lines[i]);
    if (skipped(trimmed)) continue;
    // The first line that is not skipped must begin with "mindmap"; anything after that word on
    // the same line is ignored.
    if (!header) {
      if (detail::first_word(trimmed) != "mindmap") {
        return std::unexpected(MermaidError::parse("Expected 'mindmap' declaration", number));
      }
      header = true;
      continue;
    }
    // Covers both "::icon(...)" and ":::class" lines. They add no node and leave the stack alone,
    // so the next line nests as if they were absent.
    if (trimmed.starts_with("::")) continue;
    const std::size_t indent = indentation(lines[i]);
    MindmapNode node = node_from(trimmed);
    // The first node becomes the root whatever its indentation. Without marks it is drawn as a
    // circle; marks given in the text are kept.
    if (map.nodes.empty()) {
      if (node.shape == Shape::Default) node.shape = Shape::Circle;
      map.nodes.push_back(std::move(node));
      stack.emplace_back(indent, 0);
      continue;
    }
    while (stack.size() > 1 && stack.back().first >= indent) pop();
    // The loop above stops at the root, so a line indented no deeper than the root still becomes
    // its child, and the root's recorded indentation is lowered to match.
    if (stack.size() == 1 && stack.back().first >= indent) stack.back().first = indent;
    if (map.nodes.size() >= limits::kMaxNodes) {
      return std::unexpected(
          MermaidError::parse("More than " + std::to_string(limits::kMaxNodes) + " mindmap nodes", number));
    }
    map.nodes.push_back(std::move(node));
    stack.emplace_back(indent, map.nodes.size() - 1);
  }
  if (map.nodes.empty()) return std::unexpected(MermaidError::parse("No nodes found in mindmap", 0));
  while (stack.size() > 1) pop();
  // Sections: the root's i-th child and everything below it get section i. Children always
  // come after their parent, so one pass in index order reaches every node.
  for (std::size_t i = 0; i < map.nodes[0].children.size(); ++i) map.nodes[map.nodes[0].children[i]].section = i;
  // Starts at 1 so that the root keeps its empty section, which is how the palette recognises it.
  for (std::size_t id = 1; id < map.nodes.size(); ++id) {
    for (const std::size_t c : map.nodes[id].children) map.nodes[c].section = map.nodes[id].section;
  }
  return map;
}

// Computes the weights of the whole map on each call, so it is costly inside a loop. An index
// outside the map makes `at` throw std::out_of_range.
std::size_t subtree_weight(const Mindmap& map, std::size_t node) {
  const std::vector<std::size_t> w = all_weights(map);
  return w.at(node);
}

namespace {

// What a node covers: its shape and, for the underlined shapes, the line below it.
struct Cover {
  double l, t, r, b;
};
Cover cover_of(const PlacedNode& n) {
  // Must agree with the shapes the renderer underlines. That line lies 5 below the box and is 3
  // thick, so it reaches 5 + 1.5 = 6.5 further down.
  const bool underlined = !n.is_root && n.shape != Shape::Circle && n.shape != Shape::Bang && n.shape != Shape::Hexagon;
  return {n.x - n.width / 2, n.y - n.height / 2, n.x + n.width / 2, n.y + n.height / 2 + (underlined ? 6.5 : 0)};
}

// The fans' radii ignore the nodes' sizes, so wide or crowded siblings can cover each other.
// Every distance from the root is then stretched by the least factor that leaves each pair of
// nodes at least a gap apart on one axis; the picture keeps its shape, and a map whose nodes
// already stand apart keeps its places. The factor is bounded so that no map grows without
// limit (nodes that sit almost on top of each other may then still touch).
void spread_apart(MindmapLayout& out) {
  constexpr double kGap = 8;
  constexpr double kMaxStretch = 8;
  std::vector<Cover> covers;
  covers.reserve(out.nodes.size());
  for (const PlacedNode& n : out.nodes) covers.push_back(cover_of(n));
  double stretch = 1;
  for (std::size_t i = 0; i < covers.size(); ++i) {
    for (std::size_t j = i + 1; j < covers.size(); ++j) {
      const Cover& a = covers[i];
      const Cover& b = covers[j];
      // Being clear on one axis is enough. Such pairs stay clear under any stretch of 1 or more,
      // which is why a single factor can serve the whole map.
      const bool apart = a.r + kGap <= b.l || b.r + kGap <= a.l || a.b + kGap <= b.t || b.b + kGap <= a.t;
      if (apart) continue;
      // Stretching by k moves the centres k times as far apart; the covers keep their sizes.
      const double dx = std::abs(out.nodes[i].x - out.nodes[j].x), dy = std::abs(out.nodes[i].y - out.nodes[j].y);
      // The centre distance at which the two boxes clear each other sideways. Two boxes 80 wide
      // need 88; if they are 44 apart, the factor is 2.
      const double need_x = (a.r - a.l + b.r - b.l) / 2 + kGap;
      // The underline hangs on one side only, so a cover is not centred on its node and half the
      // summed heights can fall 3.25 short when just the upper node is underlined. The extra 6.5
      // makes up for that.
      const double need_y = (a.b - a.t + b.b - b.t) / 2 + kGap + 6.5;
      // Centres level on an axis cannot be parted along it by any factor, so infinity leaves the
      // choice to the other axis, or to the cap when they coincide on both.
      const double kx = dx > 0 ? need_x / dx : INFINITY;
      const double ky = dy > 0 ? need_y / dy : INFINITY;
      // The cheaper axis decides for a pair, and the most demanding pair decides for the map.
      stretch = std::max(stretch, std::min({kx, ky, kMaxStretch}));
    }
  }
  if (stretch <= 1) return;
  // Multiplying scales about (0, 0), so this works only while the root is still there, before the
  // final shift. Sizes are left alone.
  for (PlacedNode& n : out.nodes) n.x *= stretch, n.y *= stretch;
  for (PlacedEdge& e : out.edges) e.px *= stretch, e.py *= stretch, e.x *= stretch, e.y *= stretch;
}

}  // namespace

MindmapLayout layout_mindmap(const Mindmap& map) {
  MindmapLayout out;
  if (map.nodes.empty()) return out;
  const std::vector<std::size_t> weights = all_weights(map);
  Placer placer{map, weights, out};
  placer.place(0, 0, 0);
  const auto& children = map.nodes[0].children;
  const double n = static_cast<double>(children.size());
  double total = 0;
  for (const std::size_t c : children) total += static_cast<double>(weights[c]);
  // Starts straight up, since y grows downwards in SVG, and goes round clockwise. Four children of
  // equal weight get a quarter turn each, the first centred up and to the right, at a radius of 20
  // * 4 + 120 = 200.
  double start = -std::numbers::pi / 2;
  for (const std::size_t c : children) {
    const double span = 2 * std::numbers::pi * static_cast<double>(weights[c]) / total;
    placer.layout_subtree(c, 0, 0, start + span / 2, 20 * n + 120, 1);
    start += span;
  }
  spread_apart(out);
  double left = INFINITY, top = INFINITY;
  for (const PlacedNode& p : out.nodes) {
    left = std::min(left, p.x - p.width / 2);
    top = std::min(top, p.y - p.height / 2);
  }
  // Moves the picture so that the leftmost and topmost node edges land at 20. The margin of 20 on
  // the far sides also leaves room for an underline, which the bottom edge measured here does not
  // include.
  const double dx = 20 - left, dy = 20 - top;
  double right = 0, bottom = 0;
  for (PlacedNode& p : out.nodes) {
    p.x += dx, p.y += dy;
    right = std::max(right, p.x + p.width / 2);
    bottom = std::max(bottom, p.y + p.height / 2);
  }
  for (PlacedEdge& e : out.edges) {
    e.px += dx, e.py += dy, e.x += dx, e.y += dy;
  }
  out.width = right + 20;
  out.height = bottom + 20;
  return out;
}

std::expected<std::string, MermaidError> render_mindmap_to_svg(std::string_view text) {
  auto map = parse_mindmap(text);
  if (!map) return std::unexpected(std::move(map.error()));
  const MindmapLayout layout = layout_mindmap(*map);
  std::string out;
  out += R"(<svg xmlns="http://www.w3.org/2000/svg" width=")";
  svg_text::append_plain(out, layout.width);
  out += R"(" height=")";
  svg_text::append_plain(out, layout.height);
  out += R"(" viewBox="0 0 )";
  svg_text::append_plain(out, layout.width);
  out += ' ';
  svg_text::append_plain(out, layout.height);
  out += R"(" aria-roledescription="mindmap" role="graphics-document document" style="max-width: 100%;">)";
  const auto point = [&](double x, double y) {
    fx(out, x);
    out += ',';
    fx(out, y);
  };
  // Edges run from centre to centre and go first, so the shapes painted later hide their ends.
  for (const PlacedEdge& e : layout.edges) {
    out += R"(<path d="M )";
    point(e.px, e.py);
    out += " Q ";
    // The control point is the midpoint of the two ends, so the curve is drawn as a straight line.
    point((e.px + e.x) / 2, (e.py + e.y) / 2);
    out += ' ';
    point(e.x, e.y);
    out += R"(" fill="none" stroke=")" + std::string(palette(e.section).fill) + R"(" stroke-width=")";
    // Branches get thinner outwards: 14 at depth 1, 11 at depth 2, and 2 from depth 5 on.
    fx(out, std::max(17.0 - 3.0 * static_cast<double>(e.depth), 2.0));
    out += R"(" stroke-linecap="round" />)";
  }
  for (const PlacedNode& n : layout.nodes) {
    const Palette colours = palette(n.section);
    const double l = n.x - n.width / 2, r = n.x + n.width / 2, t = n.y - n.height / 2;
    switch (n.shape) {
      case Shape::Default:
      case Shape::Rounded:
      case Shape::Square: {
        out += R"(<rect x=")";
        fx(out, l);
        out += R"(" y=")";
        fx(out, t);
        out += R"(" width=")";
        fx(out, n.width);
        out += R"(" height=")";
        fx(out, n.height);
        out += n.shape == Shape::Square ? R"(" rx="0" ry="0" fill=")" : R"(" rx="5" ry="5" fill=")";
        out += std::string(colours.fill) + R"(" stroke="none" />)";
        // Keep this condition and the offset below in step with `cover_of`, which reserves the
        // space for the line.
        if (!n.is_root) {
          const double ly = n.y + n.height / 2 + 5;
          out += R"(<line x1=")";
          fx(out, l);
          out += R"(" y1=")";
          fx(out, ly);
          out += R"(" x2=")";
          fx(out, r);
          out += R"(" y2=")";
          fx(out, ly);
          out += R"(" stroke=")" + std::string(colours.fill) + R"(" stroke-width="3" />)";
        }
        break;
      }
      case Shape::Circle:
        out += R"(<circle cx=")";
        fx(out, n.x);
        out += R"(" cy=")";
        fx(out, n.y);
        out += R"(" r=")";
        fx(out, n.width / 2);
        out += R"(" fill=")" + std::string(colours.fill) + R"(" stroke="none" />)";
        break;
      case Shape::Bang:
        out += R"(<ellipse cx=")";
        fx(out, n.x);
        out += R"(" cy=")";
        fx(out, n.y);
        out += R"(" rx=")";
        fx(out, n.width / 2);
        out += R"(" ry=")";
        fx(out, n.height / 2);
        out += R"(" fill=")" + std::string(colours.fill) + R"(" stroke="none" />)";
        break;
      case Shape::Hexagon: {
        // The slanted ends take a quarter of the height, 11.5 for a height of 46. The points go
        // clockwise from the upper left.
        const double b = t + n.height, q = n.height / 4;
        out += R"(<polygon points=")";
        point(l + q, t);
        out += ' ';
        point(r - q, t);
        out += ' ';
        point(r, n.y);
        out += ' ';
        point(r - q, b);
        out += ' ';
        point(l + q, b);
        out += ' ';
        point(l, n.y);
        out += R"(" fill=")" + std::string(colours.fill) + R"(" stroke="none" />)";
        break;
      }
    }
    out += R"(<text x=")";
    fx(out, n.x);
    out += R"(" y=")";
    fx(out, n.y);
    // The text comes from the input, so it is escaped. Apostrophes can stay because this is
    // element content, not an attribute value.
    out += R"(" text-anchor="middle" dominant-baseline="central" font-family="'trebuchet ms', verdana, arial, )"
           R"(sans-serif" font-size="16" fill=")" +
           std::string(colours.text) + R"(">)" + svg_text::escape_xml(n.text, svg_text::Apostrophe::Kept) + "</text>";
  }
  out += "</svg>";
  return out;
}

}  // namespace mermaid_to_svg::mindmap_diagram
