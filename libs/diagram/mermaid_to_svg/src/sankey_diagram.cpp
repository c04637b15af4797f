/*
 * Parses source, target, value rows into a flow diagram, places the nodes in columns and writes
 * the picture as SVG text. Parsing fixes the order of nodes by first mention, and that index links
 * the steps of layout_sankey and decides ids and colours. The layout derives node values and
 * depths, finds one vertical scale for all columns, stacks the bars, and then attaches the links
 * to them. Rendering adds no geometry of its own beyond label offsets and curve control points.
 * Errors from parsing carry a line number and are passed on unchanged.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>
#include <unordered_map>

#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/sankey_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <unicode_text/unicode_text.hpp>

#include "chart_value.hpp"
#include "statements.hpp"
#include "text_util.hpp"

namespace mermaid_to_svg::sankey_diagram {
namespace {

using error::MermaidError;

constexpr double kWidth = 600;
constexpr double kHeight = 400;
// The renderer repeats the bar width and the picture size as literals in its markup, so a change
// here has to be made there as well.
constexpr double kBarWidth = 10;
// The picture width less one bar, so that a bar in the last column ends exactly at the right edge.
constexpr double kUsableWidth = 590;
constexpr double kGap = 25;
constexpr std::array<std::string_view, 10> kPalette = {"#4e79a7", "#f28e2c", "#e15759", "#76b7b2", "#59a14f",
                                                       "#edc948", "#b07aa1", "#9c755f", "#bab0ab", "#ff9da7"};

// Returns one piece more than there are commas, trimmed: "A, B ,5" gives "A", "B" and "5". Quotes
// have no meaning here, so a comma inside them splits too. The pieces are views and live no longer
// than the text behind `line`.
std::vector<std::string_view> split_commas(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    pieces.push_back(unicode_text::trim(
        line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

std::string value_text(double value) {
  const double whole = std::trunc(value);
  // Doubles from 1 upwards lie at least epsilon apart, so there just exact whole numbers take the
  // first branch. A tiny value below epsilon is shown as 0.
  return svg_text::plain(std::fabs(value - whole) < std::numeric_limits<double>::epsilon() ? whole : value);
}

}  // namespace

std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Numeric); }

// Stops at the first bad row. On success each link's names are present in diagram.nodes, which
// layout_sankey depends on.
std::expected<SankeyDiagram, MermaidError> parse_sankey_diagram(std::string_view text) {
  SankeyDiagram diagram;
  std::unordered_map<std::string, std::size_t> known;
  auto body = detail::body_statements(text, "sankey-beta");
  if (!body) return std::unexpected(std::move(body.error()));
  for (const auto& [line, number] : *body) {
    const auto pieces = split_commas(line);
    if (pieces.size() != 3)
      return std::unexpected(MermaidError::parse("Invalid sankey link: " + std::string(line), number));
    const auto value = detail::read_chart_value(pieces[2]);
    if (!value) return std::unexpected(MermaidError::parse("Invalid sankey value: " + std::string(pieces[2]), number));
    if (diagram.links.size() >= limits::kMaxEdges) {
      return std::unexpected(
          MermaidError::parse("Sankey diagram has more than " + std::to_string(limits::kMaxEdges) + " links", number));
    }
    for (const std::string_view name : {pieces[0], pieces[1]}) {
      // emplace leaves an existing name alone, so a node is added once, at its first mention, with
      // the source ahead of the target.
      if (known.emplace(std::string(name), diagram.nodes.size()).second) diagram.nodes.emplace_back(name);
    }
    // Checked after both names went in; the list may briefly exceed the limit, but then the
    // diagram is discarded.
    if (diagram.nodes.size() > limits::kMaxNodes) {
      return std::unexpected(
          MermaidError::parse("Sankey diagram has more than " + std::to_string(limits::kMaxNodes) + " nodes", number));
    }
    diagram.links.push_back({std::string(pieces[0]), std::string(pieces[1]), *value});
  }
  if (diagram.links.empty())
    return std::unexpected(MermaidError::parse("sankey diagram requires at least one link", 1));
  return diagram;
}

// Expects each link to name a listed node: index.at throws otherwise. The index holds views into
// diagram.nodes, which must stay unchanged meanwhile.
SankeyLayout layout_sankey(const SankeyDiagram& diagram) {
  const std::size_t n = diagram.nodes.size();
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(n);
  for (std::size_t i = 0; i < n; ++i) index.emplace(diagram.nodes[i], i);
  struct Ends {
    std::size_t source, target;
  };
  std::vector<Ends> ends;
  ends.reserve(diagram.links.size());
  for (const SankeyLink& l : diagram.links) ends.push_back({index.at(l.source), index.at(l.target)});

  // Values: the larger of the incoming and outgoing sums.
  std::vector<double> in(n, 0), out(n, 0);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    out[ends[i].source] += diagram.links[i].value;
    in[ends[i].target] += diagram.links[i].value;
  }
  // A node that receives 10 and passes on 9 gets a bar for 10, with part of its outgoing side left
  // free. A link from a node to itself counts on both sides.
  std::vector<double> value(n);
  for (std::size_t i = 0; i < n; ++i) value[i] = std::max(in[i], out[i]);

  // Depths. The incoming sources are indexed once, so every pass costs nodes + links; a cycle
  // stops at the pass limit.
  std::vector<std::vector<std::size_t>> incoming(n);
  for (const Ends& e : ends) incoming[e.target].push_back(e.source);
  std::vector<std::size_t> depth(n, 0);
  constexpr std::size_t kTop = std::numeric_limits<std::size_t>::max();
  // Each pass sets a node one deeper than its deepest source until nothing changes, so for A to B,
  // B to C and A to C the depths are 0, 1 and 2. A cycle never settles: two nodes that feed each
  // other get four passes and end at depths 7 and 8.
  for (std::size_t pass = 0; pass < 2 * n; ++pass) {
    bool changed = false;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t d = 0;
      // Holding at kTop keeps the addition from wrapping round to 0.
      for (const std::size_t s : incoming[i]) d = std::max(d, depth[s] == kTop ? kTop : depth[s] + 1);
      if (d != depth[i]) {
        depth[i] = d;
        changed = true;
      }
    }
    if (!changed) break;
  }
  std::size_t max_depth = 0;
  for (const std::size_t d : depth) max_depth = std::max(max_depth, d);
  // At least 1, so that x is not 0 / 0 when all nodes have depth 0.
  const double divisor = static_cast<double>(std::max<std::size_t>(max_depth, 1));

  // Columns, ascending depth, nodes in node order.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Stability keeps nodes of equal depth in node order. Each column then is one contiguous run of
  // `order`, which the grouping below needs.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depth[a] < depth[b]; });
  // A half-open range of positions in `order`, not of node indices, and the sum of the values in
  // it.
  struct Column {
    std::size_t begin, end;
    double total;
  };
  std::vector<Column> columns;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    double total = 0;
    while (j < n && depth[order[j]] == depth[order[i]]) total += value[order[j++]];
    columns.push_back({i, j, total});
    i = j;
  }
  // Picture units per unit of value, set by the tightest column so that the bar heights share one
  // scale. Two nodes totalling 50 allow (400 - 25) / 50 = 7.5, one node of 40 allows 10, so 7.5 is
  // used. Columns without value are passed over because they would divide by zero.
  double ky = std::numeric_limits<double>::infinity();
  bool any = false;
  for (const Column& c : columns) {
    if (c.total > 0) {
      const double count = static_cast<double>(c.end - c.begin);
      ky = std::min(ky, (kHeight - kGap * std::max(count - 1, 0.0)) / c.total);
      any = true;
    }
  }
  if (!any || !std::isfinite(ky)) ky = 1;

  SankeyLayout layout;
  layout.max_depth = max_depth;
  std::vector<SankeyNodeLayout> nodes(n);
  for (const Column& c : columns) {
    const double count = static_cast<double>(c.end - c.begin);
    // Centres the column. In the example above the first fills all 400 units and starts at 0; the
    // second is 300 high and starts at 50.
    double y = (kHeight - (kGap * (count - 1) + ky * c.total)) / 2;
    for (std::size_t at = c.begin; at < c.end; ++at) {
      const std::size_t i = order[at];
      SankeyNodeLayout& node = nodes[i];
      node.name = diagram.nodes[i];
      node.label = diagram.nodes[i] + " " + value_text(value[i]);
      // Numbered by first mention. The nodes are sorted again below, so ids need not ascend in the
      // output.
      node.id = "node-" + std::to_string(i + 1);
      // Nodes past the end of the palette share its first colour.
      node.colour = std::string(i < kPalette.size() ? kPalette[i] : kPalette[0]);
      node.depth = depth[i];
      node.x = static_cast<double>(depth[i]) * kUsableWidth / divisor;
      node.y = y;
      node.height = value[i] * ky;
      y += node.height + kGap;
    }
  }

  // How much of each bar is already taken by links, kept apart for the two sides.
  std::vector<double> out_offset(n, 0), in_offset(n, 0);
  layout.links.reserve(ends.size());
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const SankeyNodeLayout& s = nodes[ends[i].source];
    const SankeyNodeLayout& t = nodes[ends[i].target];
    SankeyLinkLayout link;
    link.source_colour = s.colour;
    link.target_colour = t.colour;
    link.width = diagram.links[i].value * ky;
    link.x0 = s.x + kBarWidth;
    link.x1 = t.x;
    // A link is drawn as a stroke, which spreads evenly around its path, so y0 is the middle of
    // its share. Two links of widths 15 and 30 from a bar at 0 get y0 = 7.5 and 30. Links stack in
    // input order.
    link.y0 = s.y + out_offset[ends[i].source] + link.width / 2;
    out_offset[ends[i].source] += link.width;
    link.y1 = t.y + in_offset[ends[i].target] + link.width / 2;
    in_offset[ends[i].target] += link.width;
    layout.links.push_back(std::move(link));
  }

  // Has to follow the link placement, which finds nodes by their original index. strong_order
  // gives doubles a total order, so the comparison stays valid for any y.
  std::stable_sort(nodes.begin(), nodes.end(), [](const SankeyNodeLayout& a, const SankeyNodeLayout& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    if (const auto c = std::strong_order(a.y, b.y); c != 0) return c < 0;
    return a.name < b.name;
  });
  layout.nodes = std::move(nodes);
  return layout;
}

std::expected<std::string, MermaidError> render_sankey_diagram_to_svg(std::string_view text,
                                                                      const theme::MermaidTheme& given) {
  auto diagram = parse_sankey_diagram(text);
  if (!diagram) return std::unexpected(std::move(diagram.error()));
  const theme::MermaidTheme theme = theme::safe_theme(given);
  const SankeyLayout layout = layout_sankey(*diagram);
  const auto num = [](std::string& out, double v) { svg_text::append_plain(out, v); };

  std::string out;
  out.reserve(1024 + layout.links.size() * 400 + layout.nodes.size() * 250);
  out += R"(<svg aria-roledescription="sankey" role="graphics-document document" viewBox="0 0 600 400" )"
         R"(style="max-width: 600px; background-color: )";
  // The background is written without escaping, here and in the rect, so it is read from `theme`,
  // the result of safe_theme, and not from `given`.
  out += theme.background;
  out += R"(;" xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100%" )"
         R"(id="my-svg"><g/><rect x="0" y="0" width="600" height="400" fill=")";
  out += theme.background;
  out += R"("/><defs>)";
  // The gradient ids are positions in layout.links, and the paths further down refer to them by
  // the same positions. Both loops must walk the same order.
  for (std::size_t i = 0; i < layout.links.size(); ++i) {
    const SankeyLinkLayout& l = layout.links[i];
    out += R"(<linearGradient id="linearGradient-)";
    out += std::to_string(i);
    // Picture coordinates are needed because a level link has a bounding box without height, on
    // which box-relative gradients paint nothing.
    out += R"(" gradientUnits="userSpaceOnUse" x1=")";
    num(out, l.x0);
    out += R"(" x2=")";
    num(out, l.x1);
    out += R"("><stop offset="0%" stop-color=")";
    out += escape_xml(l.source_colour);
    out += R"("/><stop offset="100%" stop-color=")";
    out += escape_xml(l.target_colour);
    out += R"("/></linearGradient>)";
  }
  out += R"(</defs><g class="nodes">)";
  for (const SankeyNodeLayout& node : layout.nodes) {
    out += R"(<g class="node" id=")";
    out += escape_xml(node.id);
    out += R"(" transform="translate()";
    num(out, node.x);
    out += ',';
    num(out, node.y);
    // An escaped literal, since the sequence of bracket and quote would end a raw string.
    out += ")\" x=\"";
    num(out, node.x);
    out += R"(" y=")";
    num(out, node.y);
    out += R"("><rect height=")";
    num(out, node.height);
    out += R"(" width="10" fill=")";
    out += escape_xml(node.colour);
    out += R"("/></g>)";
  }
  out += R"(</g><g class="node-labels" font-size="14">)";
  for (const SankeyNodeLayout& node : layout.nodes) {
    // Labels of the last column stand left of their bar, ending 6 units before it, as there is no
    // room to the right. The others start at x + 16, which is the bar width plus 6.
    const bool last = node.depth == layout.max_depth;
    out += R"(<text x=")";
    num(out, last ? node.x - 6 : node.x + 16);
    out += R"(" y=")";
    num(out, node.y + node.height / 2);
    out += R"(" dy="0em" text-anchor=")";
    out += last ? "end" : "start";
    out += R"(">)";
    out += escape_xml(node.label);
    out += "</text>";
  }
  out += R"(</g><g class="links" fill="none" stroke-opacity="0.5">)";
  for (std::size_t i = 0; i < layout.links.size(); ++i) {
    const SankeyLinkLayout& l = layout.links[i];
    // Both control points lie halfway across, one at each end's height, so the curve leaves and
    // enters the bars horizontally.
    const double cx = (l.x0 + l.x1) / 2;
    out += R"(<g class="link" style="mix-blend-mode: multiply;"><path d="M)";
    num(out, l.x0);
    out += ',';
    num(out, l.y0);
    out += 'C';
    num(out, cx);
    out += ',';
    num(out, l.y0);
    out += ',';
    num(out, cx);
    out += ',';
    num(out, l.y1);
    out += ',';
    num(out, l.x1);
    out += ',';
    num(out, l.y1);
    out += R"(" stroke="url(#linearGradient-)";
    out += std::to_string(i);
    out += ")\" stroke-width=\"";
    num(out, l.width);
    out += R"("/></g>)";
  }
  out += "</g></svg>";
  return out;
}

}  // namespace mermaid_to_svg::sankey_diagram
