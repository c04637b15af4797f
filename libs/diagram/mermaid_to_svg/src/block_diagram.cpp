/*
 * Turns the text of a block diagram into an SVG in three passes: the text becomes block ids,
 * labels and edges, the blocks get places on a grid of equal boxes, and the boxes and arrows are
 * written out. Ids tie the passes together: the order of first mention fixes a block's place in
 * the grid, and its index there also finds its centre when arrows are drawn. A parse error is
 * handed on unchanged. Nested blocks are flattened, since the lines that open and close them are
 * skipped while the lines between are read like any others.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <mermaid_to_svg/block_diagram.hpp>
#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "svg_markup.hpp"
#include "text_util.hpp"

namespace mermaid_to_svg::block_diagram {
namespace {

using error::MermaidError;

// Free space between neighbouring boxes, both across a row and between rows. The arrow code takes
// 4 off each path, so a smaller gap would leave adjacent boxes with hardly any line between them.
constexpr double kGap = 8;

// Expects trimmed text, so that an indented "%%" line is caught as well.
bool skipped(std::string_view trimmed) { return trimmed.empty() || (trimmed.size() >= 2 && trimmed.starts_with("%%")); }

// Keeps `order` free of duplicates: an id enters it only when `labels` gains it. A bare mention
// has its id as its label and so cannot overwrite a label given before: after a["Start"], the line
// a --> b leaves "Start" in place, while a["Go"] replaces it.
void register_block(BlockDiagram& d, std::pair<std::string, std::string> node) {
  auto [it, added] = d.labels.try_emplace(node.first, node.second);
  if (added) {
    d.order.push_back(node.first);
  } else if (node.second != node.first) {
    it->second = std::move(node.second);
  }
}

// Gives -1 for "auto", else a signed decimal number, and nothing for other text or a number beyond
// 32 bits. Zero and negative counts pass; the layout treats them like "auto", as one single row.
std::optional<std::int32_t> read_columns(std::string_view s) {
  if (s == "auto") return -1;
  std::string_view digits = s;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars reads a minus but no plus, so the plus goes first. The digit check above has
  // already refused a second sign, so "+-3" does not slip through as -3.
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int32_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The point where the ray from a box's centre toward `m` leaves the box.
std::pair<double, double> border_point(double x, double y, double a, double b, double mx, double my) {
  constexpr double kEps = 1e-9;
  // Half the width is `a`, half the height `b`. A target on the centre itself gives no direction,
  // as for an arrow from a block to itself; the middle of the right side is used then.
  if (std::abs(mx - x) < kEps && std::abs(my - y) < kEps) return {x + a, y};
  const double dx = mx - x, dy = my - y;
  // The left or right side is tried first: `t` gives the vertical offset of the ray there, and the
  // side counts only if that stays within `b`. With a = 50, b = 10 and the centre at 0, 0, the
  // target 100, 10 gives t = 5 and the point 50, 5. The target 50, 50 gives t = 50, which is too
  // far, so the bottom is used and u = 10 gives 10, 10.
  if (std::abs(dx) > kEps) {
    const double t = dy * (a / dx);
    const std::pair<double, double> s = dx > 0 ? std::pair{x + a, y + t} : std::pair{x - a, y - t};
    if (std::abs(s.second - y) <= b + kEps) return s;
  }
  // A ray with almost no vertical part would divide by nearly zero below.
  if (std::abs(dy) <= kEps) return {x + a, y};
  const double u = dx * (b / dy);
  return dy > 0 ? std::pair{x + u, y + b} : std::pair{x - u, y - b};
}

void num(std::string& out, double v) { svg_text::append_plain(out, v); }

// Compares the exact spelling: "#FFFFFF" or "#fff" passes through unchanged.
std::string theme_colour(const std::string& colour, std::string_view from, std::string_view to) {
  return colour == from ? std::string(to) : colour;
}

}  // namespace

std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Named); }

// The label runs from the first "[" to the end of the text, less one closing "]" if there is one,
// so an unclosed bracket is accepted. Thus a["Start"] gives a and Start, a[] gives an empty label,
// and plain a serves as both id and label, which is how register_block recognises a bare mention.
std::expected<std::pair<std::string, std::string>, MermaidError> parse_block_node(std::string_view text,
                                                                                  std::size_t line) {
  const std::string_view t = unicode_text::trim(text);
  if (t.empty()) return std::unexpected(MermaidError::parse("Empty node", line));
  const std::size_t open = t.find('[');
  if (open == std::string_view::npos) return std::pair{std::string(t), std::string(t)};
  const std::string_view id = unicode_text::trim(t.substr(0, open));
  std::string_view label = unicode_text::trim(t.substr(open + 1));
  if (label.ends_with(']')) label.remove_suffix(1);
  label = unicode_text::trim(label);
  // The length test keeps a lone quote from counting as both ends of a pair, which would make
  // size() - 2 wrap around.
  if (label.size() >= 2 && (label.front() == '\'' || label.front() == '"') && label.back() == label.front()) {
    label = label.substr(1, label.size() - 2);
  }
  if (id.empty()) return std::unexpected(MermaidError::parse("Missing node id in '" + std::string(t) + "'", line));
  return std::pair{std::string(id), std::string(label)};
}

// The first line with content must be the header. After it a line is tried as a keyword, then as
// an arrow, then as a single block. The keyword tests must stay ahead, or "space" and "end" would
// become blocks.
std::expected<BlockDiagram, MermaidError> parse_block_beta(std::string_view text) {
  const std::vector<std::string_view> lines = detail::split_lines(text);
  BlockDiagram d;
  bool header = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    const std::string_view t = unicode_text::trim(lines[i]);
    if (skipped(t)) continue;
    if (!header) {
      if (detail::first_word(t) != "block-beta") {
        return std::unexpected(MermaidError::parse("Expected 'block-beta' declaration", number));
      }
      header = true;
      continue;
    }
    if (t == "end" || t == "space") continue;
    // A count that does not read leaves the earlier value in place. The last one that reads holds
    // for the whole diagram, wherever it stands.
    if (t.starts_with("columns")) {
      if (const auto c = read_columns(unicode_text::trim(t.substr(7)))) d.columns = *c;
      continue;
    }
    static constexpr std::string_view kSkipped[] = {"block:", "block ",     "style ", "classDef ",
                                                    "class ", "linkStyle ", "space:"};
    if (std::any_of(std::begin(kSkipped), std::end(kSkipped), [&](std::string_view p) { return t.starts_with(p); })) {
      continue;
    }
    if (const std::size_t arrow = t.find("-->"); arrow != std::string_view::npos) {
      auto left = parse_block_node(t.substr(0, arrow), number);
      if (!left) return std::unexpected(std::move(left.error()));
      auto right = parse_block_node(t.substr(arrow + 3), number);
      if (!right) return std::unexpected(std::move(right.error()));
      // The ids are copied before the two pairs are moved from. Registering both ends is what lets
      // the writer look up an edge's blocks without meeting a missing key.
      d.edges.emplace_back(left->first, right->first);
      register_block(d, std::move(*left));
      register_block(d, std::move(*right));
      // Checked after each line, so the lists outgrow the limits by one edge and two blocks at
      // most.
      if (d.edges.size() > limits::kMaxEdges || d.order.size() > limits::kMaxNodes) {
        return std::unexpected(MermaidError::parse("More than " + std::to_string(limits::kMaxNodes) + " blocks or " +
                                                       std::to_string(limits::kMaxEdges) + " arrows",
                                                   number));
      }
      continue;
    }
    // A reference that does not read (one that begins with "[") is no block.
    if (auto node = parse_block_node(t, number)) register_block(d, std::move(*node));
    if (d.order.size() > limits::kMaxNodes) {
      return std::unexpected(MermaidError::parse("More than " + std::to_string(limits::kMaxNodes) + " blocks", number));
    }
  }
  // Reached when the text holds nothing but blank and comment lines, so no content line could be
  // reported.
  if (!header) return std::unexpected(MermaidError::parse("Expected 'block-beta' declaration", 1));
  return d;
}

// All boxes share the size the widest label needs, so columns line up without further measuring.
// The leftmost box starts at x = 0, while the rows are centred on y = 0.
BlockLayout layout_blocks(const BlockDiagram& d) {
  BlockLayout l;
  for (const std::string& id : d.order) {
    const std::string& t = d.labels.at(id);
    l.width = std::max(l.width, text_wrap::display_width_units(t) * 10.97 + 8);
    l.height = 27;
  }
  const std::size_t n = d.order.size();
  const std::int64_t c = d.columns;
  // Columns actually in use: no more than there are blocks, and one row for everything when the
  // count is zero or negative. Five blocks in two columns give (5 + 2 - 1) / 2 = 3 rows. Without
  // blocks `e` is 0, and the test on it prevents a division by zero.
  const std::size_t e = c > 0 ? std::min<std::size_t>(static_cast<std::size_t>(c), n) : n;
  const std::size_t rows = e < 1 ? 1 : (n + e - 1) / e;
  const double w = l.width, h = l.height;
  // Starts one gap to the left, so that the gap added in the first turn brings it to 0. A new row
  // resets it after that gap is added, so each row begins at the same x.
  double cursor = -kGap;
  std::size_t previous_row = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = c <= 0 ? 0 : c == 1 ? i : i / static_cast<std::size_t>(c);
    cursor += kGap;
    if (r != previous_row) cursor = 0;
    previous_row = r;
    const double x = cursor + w / 2;
    cursor = x + w / 2;
    const double pitch = h + kGap;
    // With h = 27 the pitch is 35. Two rows give 13.5 + 0 - 39 + 8 = -17.5 and 13.5 + 35 - 39 + 8
    // = 17.5, and a single row gives 0.
    const double y = h / 2 + (pitch * static_cast<double>(r) - (pitch * static_cast<double>(rows) + kGap) / 2) + kGap;
    l.centres.emplace_back(x, y);
  }
  return l;
}

// Keeps at most three decimals and drops trailing zeros: 12.5004 becomes 12.5, and -0.0002 becomes
// 0.
std::string fmt_num(double value) {
  const double v = std::round(value * 1000) / 1000;
  std::string out;
  if (std::abs(v - std::round(v)) < 1e-9) {
    svg_text::append_fixed(out, std::round(v) + 0.0, 0);  // "+ 0.0": no "-0"
    return out;
  }
  svg_text::append_fixed(out, v, 3);
  while (out.ends_with('0')) out.pop_back();
  if (out.ends_with('.')) out.pop_back();
  return out;
}

std::expected<std::string, MermaidError> render_block_diagram_to_svg(std::string_view text,
                                                                     const theme::MermaidTheme& given_theme) {
  auto parsed = parse_block_beta(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const BlockDiagram& d = *parsed;
  const BlockLayout l = layout_blocks(d);
  // Colours go into the style sheet unescaped; only checked colours reach it.
  const theme::MermaidTheme theme = theme::safe_theme(given_theme);
  const std::string bg = theme_colour(theme.background, "#ffffff", "white");
  const std::string fg = theme_colour(theme.primary_text_color, "#333333", "#333");
  const std::string& line = theme.line_color;

  // Bounds; a diagram without blocks gets a small empty picture around the origin.
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  if (!l.centres.empty()) {
    // Starting from infinities makes the bounds depend on the boxes alone.
    min_x = min_y = std::numeric_limits<double>::infinity();
    max_x = max_y = -std::numeric_limits<double>::infinity();
    for (const auto& [x, y] : l.centres) {
      min_x = std::min(min_x, x - l.width / 2), max_x = std::max(max_x, x + l.width / 2);
      min_y = std::min(min_y, y - l.height / 2), max_y = std::max(max_y, y + l.height / 2);
    }
  }
  // The 10 is a margin of 5 on each side and belongs with the shift of the origin by 5 below.
  // Without blocks the view is 10 by 10 from -5, -5.
  const double vw = (max_x - min_x) + 10, vh = (max_y - min_y) + 10;

  std::string out;
  detail::append_svg_open(out, "block", min_x - 5, min_y - 5, vw, vh, bg);
  // Holds double quotes, so it fits the text of the style element but not an attribute in double
  // quotes.
  const std::string font = R"("trebuchet ms",verdana,arial,sans-serif)";
  // The class names in this sheet have to match those written on the elements further down, since
  // the boxes, labels and edge paths carry no colours of their own.
  out += "<style>#my-svg{font-family:" + font + ";font-size:16px;fill:" + fg + ";}";
  out +=
      "@keyframes edge-animation-frame{from{stroke-dashoffset:0;}}@keyframes dash{to{stroke-dashoffset:0;}}"
      "#my-svg .edge-animation-slow{stroke-dasharray:9,5!important;stroke-dashoffset:900;animation:dash 50s "
      "linear infinite;stroke-linecap:round;}#my-svg .edge-animation-fast{stroke-dasharray:9,5!important;"
      "stroke-dashoffset:900;animation:dash 20s linear infinite;stroke-linecap:round;}#my-svg "
      ".error-icon{fill:#552222;}#my-svg .error-text{fill:#552222;stroke:#552222;}#my-svg "
      ".edge-thickness-normal{stroke-width:1px;}#my-svg .edge-thickness-thick{stroke-width:3.5px;}#my-svg "
      ".edge-pattern-solid{stroke-dasharray:0;}#my-svg .edge-thickness-invisible{stroke-width:0;fill:none;}"
      "#my-svg .edge-pattern-dashed{stroke-dasharray:3;}#my-svg .edge-pattern-dotted{stroke-dasharray:2;}";
  out += "#my-svg .marker{fill:" + line + ";stroke:" + line + ";}#my-svg .marker.cross{stroke:" + line + ";}";
  out += "#my-svg svg{font-family:" + font + ";font-size:16px;}#my-svg p{margin:0;}";
  out += "#my-svg .label{font-family:" + font + ";color:" + fg + ";}";
  out += "#my-svg .cluster-label text{fill:" + fg + ";}";
  out += "#my-svg .cluster-label span,#my-svg p{color:" + fg + ";}";
  out += "#my-svg .label text,#my-svg span,#my-svg p{fill:" + fg + ";color:" + fg + ";}";
  out +=
      "#my-svg .node rect,#my-svg .node circle,#my-svg .node ellipse,#my-svg .node polygon,#my-svg .node "
      "path{fill:" +
      theme.primary_color + ";stroke:" + theme.primary_border_color + ";stroke-width:1px;}";
  out +=
      "#my-svg .flowchart-label text{text-anchor:middle;}#my-svg .node .label{text-align:center;}"
      "#my-svg .node.clickable{cursor:pointer;}";
  out += "#my-svg .arrowheadPath{fill:" + line + ";}";
  out += "#my-svg .edgePath .path{stroke:" + line + ";stroke-width:2.0px;}";
  // SVG fills paths by default, so without fill:none a curve could be painted as a solid shape.
  out += "#my-svg .flowchart-link{stroke:" + line + ";fill:none;}";
  out +=
      "#my-svg .edgeLabel{background-color:rgba(232,232,232, 0.8);text-align:center;}#my-svg .edgeLabel "
      "rect{opacity:0.5;background-color:rgba(232,232,232, 0.8);fill:rgba(232,232,232, 0.8);}#my-svg "
      ".labelBkg{background-color:rgba(232, 232, 232, 0.5);}#my-svg .node .cluster{fill:rgba(255, 255, 222, "
      "0.5);stroke:rgba(170, 170, 51, 0.2);box-shadow:rgba(50, 50, 93, 0.25) 0px 13px 27px -5px,rgba(0, 0, 0, "
      "0.3) 0px 8px 16px -8px;stroke-width:1px;}";
  out += "#my-svg .cluster text{fill:" + fg + ";}";
  out += "#my-svg .cluster span,#my-svg p{color:" + fg + ";}";
  out +=
      "#my-svg div.mermaidTooltip{position:absolute;text-align:center;max-width:200px;padding:2px;font-family:" + font +
      ";font-size:12px;background:hsl(80, 100%, 96.2745098039%);border:1px solid "
      "#aaaa33;border-radius:2px;pointer-events:none;z-index:100;}";
  out += "#my-svg .flowchartTitleText{text-anchor:middle;font-size:18px;fill:" + fg + ";}";
  out += "#my-svg :root{--mermaid-font-family:" + font + ";}</style><g/>";

  // `ref_y` comes before `ref_x`, and both are plain text, so a call with the two swapped still
  // compiles.
  const auto marker = [&](std::string_view size, std::string_view ref_y, std::string_view ref_x,
                          std::string_view view_box, std::string_view cls, std::string_view id,
                          std::string_view shape) {
    out += R"(<marker orient="auto" markerHeight=")" + std::string(size) + R"(" markerWidth=")" + std::string(size) +
           R"(" markerUnits="userSpaceOnUse" refY=")" + std::string(ref_y) + R"(" refX=")" + std::string(ref_x) +
           R"(" viewBox=")" + std::string(view_box) + R"(" class=")" + std::string(cls) + R"(" id=")" +
           std::string(id) + R"(">)" + std::string(shape) + "</marker>";
  };
  const std::string style1 = R"(style="stroke-width: 1; stroke-dasharray: 1, 0;" class="arrowMarkerPath")";
  const std::string style2 = R"(style="stroke-width: 2; stroke-dasharray: 1, 0;" class="arrowMarkerPath")";
  const std::string circle = "<circle " + style1 + R"( r="5" cy="5" cx="5"/>)";
  const std::string cross = "<path " + style2 + R"( d="M 1,1 l 9,9 M 10,1 l -9,9"/>)";
  // The edge paths refer to this marker by its id. Its tip is at 10 and its reference point at 6,
  // so the head reaches past the end of the path, which is why the paths stop short of the box.
  marker("12", "5", "6", "0 0 10 10", "marker block", "my-svg_block-pointEnd",
         "<path " + style1 + R"( d="M 0 0 L 10 5 L 0 10 z"/>)");
  marker("12", "5", "4.5", "0 0 10 10", "marker block", "my-svg_block-pointStart",
         "<path " + style1 + R"( d="M 0 5 L 10 10 L 10 0 z"/>)");
  // Start and end share one drawing and differ in the reference point: 11 is one unit past the
  // circle's right edge, -1 one unit before its left edge, so the circle stays within the ends of
  // the line.
  marker("11", "5", "11", "0 0 10 10", "marker block", "my-svg_block-circleEnd", circle);
  marker("11", "5", "-1", "0 0 10 10", "marker block", "my-svg_block-circleStart", circle);
  marker("11", "5.2", "12", "0 0 11 11", "marker cross block", "my-svg_block-crossEnd", cross);
  marker("11", "5.2", "-1", "0 0 11 11", "marker cross block", "my-svg_block-crossStart", cross);

  out += R"(<g class="block">)";
  // The keys are views into the ids of `d.order`, which must stay unchanged while the map is in
  // use.
  std::map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < d.order.size(); ++i) {
    const std::string& id = d.order[i];
    index.emplace(id, i);
    const auto [x, y] = l.centres[i];
    out += R"(<g class="node default default flowchart-label" id=")" + escape_xml(id) + R"(" transform="translate()";
    num(out, x);
    out += ", ";
    num(out, y);
    out += R"~()"><rect class="basic label-container" style="" rx="0" ry="0" )~";
    // The group is moved to the box's centre, so the rectangle starts half its size to the left
    // and above, and the text needs no coordinates.
    detail::append_rect_geometry(out, -l.width / 2, -l.height / 2, l.width, l.height);
    out += R"(/><g class="label" style=""><text text-anchor="middle" dominant-baseline="central" class="nodeLabel" )"
           R"(dy="0">)" +
           escape_xml(d.labels.at(id)) + "</text></g></g>";
  }
  const double a = l.width / 2, b = l.height / 2;
  for (std::size_t k = 0; k < d.edges.size(); ++k) {
    const auto& [from, to] = d.edges[k];
    const auto [x1, y1] = l.centres[index.at(from)];
    const auto [x2, y2] = l.centres[index.at(to)];
    // Both ends are aimed at the midpoint between the centres, so they lie on the line that joins
    // the centres.
    const double mx = x1 + (x2 - x1) / 2, my = y1 + (y2 - y1) / 2;
    const auto [sx, sy] = border_point(x1, y1, a, b, mx, my);
    auto [ex, ey] = border_point(x2, y2, a, b, mx, my);
    const double length = std::hypot(ex - sx, ey - sy);
    // Pulls the end back by 4 along the line to leave room for the arrowhead. An arrow from a
    // block to itself has both ends on one point, and the test avoids dividing by that zero
    // length.
    if (length > 1e-9) {
      ex = ex - (ex - sx) * 4 / length;
      ey = ey - (ey - sy) * 4 / length;
    }
    // Two boxes 40 wide, side by side, have their centres at x = 20 and 68, so m = 44, s = 40 and
    // e = 48, pulled back to 44. Then p1 = (44 + 80) / 3 = 41.333, p2 = (88 + 40) / 3 = 42.667 and
    // p3 = (88 + 44) / 3 = 44. The points lie on one line, so the curve between two different
    // blocks comes out straight.
    const double p1x = (mx + sx + sx) / 3, p1y = (my + sy + sy) / 3;
    const double p2x = (mx + mx + sx) / 3, p2y = (my + my + sy) / 3;
    const double p3x = (mx + mx + ex) / 3, p3y = (my + my + ey) / 3;
    // The number in front keeps the ids of repeated edges apart: two arrows from a to b become
    // 1-a-b and 2-a-b when they come first. Block ids are lowercased in the class names only.
    out += R"~(<path marker-end="url(#my-svg_block-pointEnd)" class="edge-thickness-normal edge-pattern-solid )~"
           R"(flowchart-link LS-)" +
           escape_xml(unicode_text::ascii_lower(from)) + "1 LE-" + escape_xml(unicode_text::ascii_lower(to)) +
           R"(1" id=")" + std::to_string(k + 1) + "-" + escape_xml(from) + "-" + escape_xml(to) + R"(" d="M)" +
           fmt_num(sx) + "," + fmt_num(sy) + "L" + fmt_num(p1x) + "," + fmt_num(p1y) + "C" + fmt_num(p2x) + "," +
           fmt_num(p2y) + "," + fmt_num(p3x) + "," + fmt_num(p3y) + "," + fmt_num(p3x) + "," + fmt_num(p3y) + "L" +
           fmt_num(ex) + "," + fmt_num(ey) + R"("/>)";
  }
  out += "</g></svg>";
  return out;
}

}  // namespace mermaid_to_svg::block_diagram
