/*
 * Writes a laid-out flowchart as a standalone SVG document. A renderer object takes the layout,
 * theme and configuration, settles where the edge labels go, and from that works out the size of
 * the drawing. It then appends the elements to one string in painting order: subgraph boxes,
 * edges, nodes, subgraph titles, edge labels. Numbers pass through two small writers that also
 * note any value that is not finite, which `render_checked` uses to reject the result. The free
 * functions for corners and label positions work on bare point lists.
 */
#include <algorithm>
#include <cmath>

#include <mermaid_to_svg/svg_renderer.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <unicode_text/unicode_text.hpp>

namespace mermaid_to_svg::svg_renderer {
namespace {

using ast::EdgeKind;
using ast::NodeShape;
using layout::Point;

// Used as an absolute tolerance: for coordinates of 1 or more, neighbouring doubles are at least
// this far apart, so `same` accepts only identical values there.
constexpr double kTiny = 2.220446049250313e-16;
constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

bool same(double a, double b) { return std::abs(a - b) < kTiny; }

// Good for one document: `render` moves the output string out at the end.
class SvgRenderer {
 public:
  // Missing settings fall back to defaults here. The curve name is compared without regard to
  // case, and any name but "linear" gives the smooth curve.
  SvgRenderer(const layout::LayoutResult& layout, const theme::MermaidTheme& theme, const config::RenderConfig& config)
      : layout_(layout), theme_(theme::safe_theme(theme)) {
    font_family_ = config.font_family.value_or("Trebuchet MS, verdana, arial, sans-serif");
    font_size_ = config::font_size_value(config.font_size);
    wrap_width_ = config.wrapping_width ? static_cast<double>(*config.wrapping_width) : 200.0;
    linear_curve_ = config.flowchart_curve && unicode_text::ascii_lower(*config.flowchart_curve) == "linear";
    // The unit is the cell of the face the views draw labels in, as the layout measured them.
    unit_ = text_wrap::cell_width(std::isfinite(font_size_) && font_size_ > 0 ? font_size_ : 16);
  }

  // Labels must be placed before the first byte is written, because the opening tag already holds
  // the final size.
  std::string render() {
    place_edge_labels();
    // Edge labels reach past the layout's drawing only when pushed apart or wider than their
    // box; the drawing then grows to hold them (to the left and top through the view box).
    double x0 = 0, y0 = 0, x1 = layout_.width, y1 = layout_.height;
    // With `cx` 10 and `reach` 40 the label's left edge is at -10, so `x0` becomes -14 and the
    // drawing 14 wider. Nothing else has to shift, as the view box starts at `x0`.
    for (const LabelBox& b : labels_) {
      x0 = std::min(x0, b.cx - b.reach / 2 - kLabelRoom), x1 = std::max(x1, b.cx + b.reach / 2 + kLabelRoom);
      y0 = std::min(y0, b.cy - b.h / 2 - kLabelRoom), y1 = std::max(y1, b.cy + b.h / 2 + kLabelRoom);
    }
    const double w = x1 - x0, h = y1 - y0;
    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg width=\"";
    plain(w), out_ += "\" height=\"", plain(h), out_ += "\" viewBox=\"", plain(x0), out_ += ' ', plain(y0), out_ += ' ';
    plain(w), out_ += ' ', plain(h);
    out_ += "\" xmlns=\"", out_ += kSvgNamespace, out_ += "\" style=\"background-color: ", out_ += theme_.background;
    // The backdrop starts at (x0, y0) rather than the origin, so it also covers the part grown to
    // the left and top.
    out_ += ";\">\n<rect x=\"", plain(x0), out_ += "\" y=\"", plain(y0), out_ += "\" width=\"", plain(w);
    out_ += "\" height=\"", plain(h);
    out_ += "\" fill=\"", out_ += theme_.background, out_ += "\" stroke=\"none\"/>\n";
    write_markers();
    for (const auto& s : layout_.subgraphs) {
      out_ += "<rect x=\"", fixed(s.x), out_ += "\" y=\"", fixed(s.y), out_ += "\" width=\"", fixed(s.width);
      out_ += "\" height=\"", fixed(s.height), out_ += "\" fill=\"", out_ += theme_.cluster_bkg;
      out_ += "\" stroke=\"", out_ += theme_.cluster_border, out_ += "\" stroke-width=\"1\"/>\n";
    }
    for (const auto& e : layout_.edges) write_edge(e);
    for (const auto& [id, n] : layout_.nodes) write_node(n);  // the map is ordered by id
    for (const auto& s : layout_.subgraphs) {
      if (!s.title) continue;
      const auto lines = text_wrap::wrap_text_lines(*s.title, wrap_width_, unit_);
      if (lines.empty()) continue;
      const double n = static_cast<double>(lines.size());
      render_text_lines(lines, theme_.primary_text_color, s.x + s.width / 2,
                        s.y + (1.5 * font_size_ + 1.1 * font_size_ * (n - 1)) / 2, font_size_);
    }
    write_edge_labels();
    out_ += "</svg>\n";
    return std::move(out_);
  }

  // Meaningful only after `render` has run.
  bool non_finite() const { return non_finite_; }

 private:
  // A value that is not finite is still written; the flag alone tells the caller. These writers
  // append to `out_` and return nothing, so they are chained with the comma operator, which runs
  // its operands from left to right.
  void plain(double v) {
    if (!std::isfinite(v)) non_finite_ = true;
    svg_text::append_plain(out_, v);
  }
  void fixed(double v) {
    if (!std::isfinite(v)) non_finite_ = true;
    svg_text::append_fixed(out_, v, 1);
  }
  void point(Point p) { fixed(p.x), out_ += ',', fixed(p.y); }

  // The arrow is drawn 10 units long and anchored at its middle (refX 5), so half of it reaches
  // past the end of the line: 4 at size 8 and 5.5 at size 11. Those are the `pull` values in
  // `write_edge`, and the two must change together. With `userSpaceOnUse` the size does not grow
  // with the stroke width.
  void write_markers() {
    out_ += "<defs>\n";
    for (const auto& [id, size] : {std::pair{"arrowhead", "8"}, std::pair{"arrowhead-thick", "11"}}) {
      out_ += "  <marker id=\"", out_ += id, out_ += "\" markerWidth=\"", out_ += size, out_ += "\" markerHeight=\"";
      out_ += size;
      out_ += "\" refX=\"5\" refY=\"5\" orient=\"auto\" markerUnits=\"userSpaceOnUse\" viewBox=\"0 0 10 10\">\n";
      out_ += "    <path d=\"M 0 0 L 10 5 L 0 10 z\" fill=\"", out_ += theme_.line_color, out_ += "\" stroke=\"";
      out_ += theme_.line_color, out_ += "\" stroke-width=\"1\"/>\n  </marker>\n";
    }
    out_ += "</defs>\n";
  }

  // A route of fewer than two points has no direction and draws nothing.
  void write_edge(const layout::LayoutEdge& e) {
    if (e.points.size() < 2) return;
    double width = 1.0, pull = 0;
    std::string_view dash, marker;
    switch (e.kind) {
      case EdgeKind::Arrow: marker = " marker-end=\"url(#arrowhead)\"", pull = 4; break;
      case EdgeKind::Open: break;
      case EdgeKind::DottedArrow:
        dash = " stroke-dasharray=\"3 3\"", marker = " marker-end=\"url(#arrowhead)\"", pull = 4;
        break;
      case EdgeKind::DottedOpen: dash = " stroke-dasharray=\"3 3\""; break;
      case EdgeKind::ThickArrow: width = 3.5, marker = " marker-end=\"url(#arrowhead-thick)\"", pull = 5.5; break;
      case EdgeKind::ThickOpen: width = 3.5; break;
    }
    std::vector<Point> pts = e.points;
    // The line is shortened along its last segment so that the arrow's tip, not its middle, lands
    // on the route's end. A last segment from (0, 0) to (0, 20) with a pull of 4 ends at (0, 16).
    // A segment no longer than the pull is left alone, which also keeps the division away from
    // zero.
    if (pull > 0) {
      Point& p = pts.back();
      const Point q = pts[pts.size() - 2];
      const double d = std::hypot(p.x - q.x, p.y - q.y);
      if (d > pull) p = {p.x - (p.x - q.x) * pull / d, p.y - (p.y - q.y) * pull / d};
    }
    out_ += "<path d=\"";
    if (linear_curve_) {
      out_ += 'M', point(pts[0]);
      for (std::size_t k = 1; k < pts.size(); ++k) out_ += 'L', point(pts[k]);
    } else {
      // The smooth form is a uniform cubic B-spline over the route with its corners rounded. It
      // passes near the inner points, not through them, so straight pieces at both ends join it to
      // the true end points.
      const auto p = fix_corners(pts);
      // Writes one cubic piece from three consecutive points. It begins where the previous piece
      // ended, so the pieces must be written in order.
      const auto seg = [&](Point a, Point b, Point c) {
        out_ += 'C', point({(2 * a.x + b.x) / 3, (2 * a.y + b.y) / 3}), out_ += ' ';
        point({(a.x + 2 * b.x) / 3, (a.y + 2 * b.y) / 3}), out_ += ' ';
        point({(a.x + 4 * b.x + c.x) / 6, (a.y + 4 * b.y + c.y) / 6});
      };
      out_ += 'M', point(p[0]);
      // For (0, 0), (6, 6), (12, 0) the path goes straight to (1, 1), then curves with controls
      // (2, 2) and (4, 4) to (6, 4).
      for (std::size_t k = 2; k < p.size(); ++k) {
        if (k == 2) out_ += 'L', point({(5 * p[0].x + p[1].x) / 6, (5 * p[0].y + p[1].y) / 6});
        seg(p[k - 2], p[k - 1], p[k]);
      }
      const std::size_t n = p.size();
      if (n == 2) {
        out_ += 'L', point(p[1]);
      } else {
        // Repeating the last point brings the curve to five sixths of the final segment, (11, 1)
        // in the example above, and the line after it covers the rest.
        seg(p[n - 2], p[n - 1], p[n - 1]);
        out_ += 'L', point(p[n - 1]);
      }
    }
    out_ += "\" fill=\"none\" stroke=\"", out_ += theme_.line_color, out_ += "\" stroke-width=\"", fixed(width);
    out_ += "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"", out_ += dash, out_ += marker, out_ += "/>\n";
  }

  // The colours go into attributes as they are, without escaping, so a node's own colour is used
  // only when `is_safe_colour` accepts it. Otherwise the theme's colour stands in, separately for
  // fill and stroke.
  void colours(const layout::LayoutNode& n, std::string& fill, std::string& stroke) const {
    fill = n.fill && theme::is_safe_colour(*n.fill) ? *n.fill : theme_.primary_color;
    stroke = n.stroke && theme::is_safe_colour(*n.stroke) ? *n.stroke : theme_.primary_border_color;
  }

  // Begins by closing the quote of the attribute before it. `rect` and `circle` end inside an open
  // attribute value, so a call to either must be followed by `paint` or by the same kind of
  // ending.
  void paint(std::string_view fill, std::string_view stroke, std::string_view stroke_width = "1") {
    out_ += "\" fill=\"", out_ += fill, out_ += "\" stroke=\"", out_ += stroke, out_ += "\" stroke-width=\"";
    out_ += stroke_width, out_ += "\"/>\n";
  }

  // Complete in itself: it calls `paint`, so the caller must not.
  void polygon(std::initializer_list<Point> pts, std::string_view fill, std::string_view stroke) {
    out_ += "<polygon points=\"";
    bool first = true;
    for (const Point p : pts) {
      if (!first) out_ += ' ';
      first = false;
      point(p);
    }
    paint(fill, stroke);
  }

  // Writes up to the height; `rx` is a computed radius, `rx_text` a fixed one.
  void rect(double l, double t, double w, double h, std::optional<double> rx, std::string_view rx_text = {}) {
    out_ += "<rect x=\"", fixed(l), out_ += "\" y=\"", fixed(t), out_ += "\" width=\"", fixed(w);
    out_ += "\" height=\"", fixed(h);
    // The height's quote is closed here and the radius left open in its place, so `paint` can
    // follow either way. A radius of 0 is still written out, while `nullopt` with no text leaves
    // the attribute off.
    if (rx) out_ += "\" rx=\"", fixed(*rx);
    if (!rx_text.empty()) out_ += "\" rx=\"", out_ += rx_text;
  }

  void circle(double cx, double cy, double r) {
    out_ += "<circle cx=\"", fixed(cx), out_ += "\" cy=\"", fixed(cy), out_ += "\" r=\"", fixed(r);
  }

  void write_node(const layout::LayoutNode& n) {
    const double cx = n.x, cy = n.y, w = n.width, h = n.height;
    const double L = cx - w / 2, R = cx + w / 2, T = cy - h / 2, B = cy + h / 2;
    std::string F, S;
    colours(n, F, S);
    Point label_at{cx, cy};
    bool has_label = true;
    switch (n.shape) {
      case NodeShape::Rectangle: rect(L, T, w, h, 0.0), paint(F, S); break;
      case NodeShape::RoundedRect: rect(L, T, w, h, 5.0), paint(F, S); break;
      case NodeShape::Stadium: rect(L, T, w, h, h / 2), paint(F, S); break;
      case NodeShape::Rhombus: polygon({{cx, T}, {R, cy}, {cx, B}, {L, cy}}, F, S); break;
      // The slanted ends take a third of the height each: at height 30 the top side runs from 10
      // inside the left edge to 10 inside the right.
      case NodeShape::Hexagon:
        polygon({{L + h / 3, T}, {R - h / 3, T}, {R, cy}, {R - h / 3, B}, {L + h / 3, B}, {L, cy}}, F, S);
        break;
      case NodeShape::Asymmetric:
        polygon({{L + h / 2, T}, {R, T}, {R, B}, {L + h / 2, B}, {L, cy}}, F, S);
        // The point on the left narrows the shape there, so the text moves right by an eighth of
        // the height, 5 at height 40.
        label_at = {cx + h / 8, cy};
        break;
      case NodeShape::Subroutine:
        rect(L, T, w, h, std::nullopt), paint(F, S);
        for (const double x : {L + 8, R - 8}) {
          out_ += "<line x1=\"", fixed(x), out_ += "\" y1=\"", fixed(T), out_ += "\" x2=\"", fixed(x);
          out_ += "\" y2=\"", fixed(B), out_ += "\" stroke=\"", out_ += S, out_ += "\" stroke-width=\"1\"/>\n";
        }
        break;
      case NodeShape::Cylinder: {
        const double a = w / 2;
        // The rim's vertical radius is an eighth of the width but at most a quarter of the height:
        // 80 by 60 gives 10. The path starts that far below the top so that its arcs reach exactly
        // to the top and bottom of the box.
        const double e = std::fmin(a / 4, h / 4);
        out_ += "<path d=\"M ", fixed(L), out_ += ' ', fixed(T + e), out_ += " L ", fixed(L), out_ += ' ', fixed(B - e);
        out_ += " A ", fixed(a), out_ += ' ', fixed(e), out_ += " 0 0 0 ", fixed(R), out_ += ' ', fixed(B - e);
        out_ += " L ", fixed(R), out_ += ' ', fixed(T + e), out_ += " A ", fixed(a), out_ += ' ', fixed(e);
        out_ += " 0 0 0 ", fixed(L), out_ += ' ', fixed(T + e), out_ += " Z";
        paint(F, S);
        // Drawn over the body, the full ellipse adds the front edge of the rim, which the outline
        // lacks.
        out_ += "<ellipse cx=\"", fixed(cx), out_ += "\" cy=\"", fixed(T + e), out_ += "\" rx=\"", fixed(a);
        out_ += "\" ry=\"", fixed(e);
        paint(F, S);
        break;
      }
      case NodeShape::Circle: circle(cx, cy, std::fmin(w, h) / 2), paint(F, S); break;
      case NodeShape::StateStart:
        circle(cx, cy, std::fmin(w, h) / 2), paint(theme_.line_color, theme_.line_color, "1.5");
        has_label = false;
        break;
      case NodeShape::StateEnd: {
        const double r = std::fmin(w, h) / 2;
        circle(cx, cy, r), paint(theme_.primary_border_color, theme_.background);
        // The inner disc in the background colour leaves a ring. Its radius is 4 less than the
        // outer one, but small circles keep 0.55 of the radius, and the ring stays at least 2
        // wide: radius 10 gives 6, radius 6 gives 3.3.
        circle(cx, cy, std::fmin(std::fmax(r - 4, 0.55 * r), r - 2));
        out_ += "\" fill=\"", out_ += theme_.background, out_ += "\" stroke=\"none\"/>\n";
        has_label = false;
        break;
      }
      case NodeShape::ForkJoin:
        rect(L, T, w, h, std::nullopt, "1"), paint(theme_.line_color, theme_.line_color);
        has_label = false;
        break;
    }
    if (has_label) render_text(n.label, label_at.x, label_at.y);
  }

  void render_text(std::string_view text, double x, double y) {
    const auto lines = text_wrap::wrap_text_lines(text, wrap_width_, unit_);
    if (!lines.empty()) render_text_lines(lines, theme_.primary_text_color, x, y, font_size_);
  }

  // `x` and `y` are the centre of the whole block, not of its first line. At size 10 the lines are
  // 11 apart, so three lines around y 50 sit at 39, 50 and 61.
  void render_text_lines(const std::vector<text_wrap::Line>& lines, std::string_view colour, double x, double y,
                         double size) {
    out_ += "<text text-anchor=\"middle\" dominant-baseline=\"central\" font-family=\"";
    out_ += escape_xml(font_family_), out_ += "\" font-size=\"", plain(size), out_ += "\" fill=\"", out_ += colour;
    out_ += "\">\n";
    const double d = 1.1 * size;
    const double n = static_cast<double>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      out_ += "<tspan x=\"", fixed(x), out_ += "\" y=\"", fixed(y - (n - 1) * d / 2 + static_cast<double>(i) * d);
      out_ += "\">", out_ += escape_xml(text_wrap::join_line(lines[i])), out_ += "</tspan>\n";
    }
    out_ += "</text>\n";
  }

  // The label boxes, pushed apart; drawn last, but known before the document starts.
  void place_edge_labels() {
    std::vector<LabelBox>& boxes = labels_;
    // The same fallback as for `unit_`, so widths and heights are measured for one size.
    // `font_size_` itself keeps the given value, and writing text with one that is not finite
    // still sets the flag.
    const double s = std::isfinite(font_size_) && font_size_ > 0 ? font_size_ : 16;
    for (const auto& e : layout_.edges) {
      if (!e.label || unicode_text::trim(*e.label).empty()) continue;
      Point c;
      // A centre from the layout is used only when both coordinates are positive. Otherwise the
      // label goes halfway along the route, and with neither a centre nor a route of two points it
      // is dropped.
      if (e.label_center && e.label_center->x > 0 && e.label_center->y > 0) {
        c = *e.label_center;
      } else if (!e.label_center && e.points.size() < 2) {
        continue;
      } else {
        c = label_position(fix_corners(e.points));
      }
      auto lines = text_wrap::wrap_text_lines(*e.label, wrap_width_, unit_);
      if (lines.empty()) continue;
      double w = 0;
      for (const auto& l : lines) w = std::max(w, text_wrap::line_width_words(l, unit_));
      const double h = 1.5 * s + 1.1 * s * static_cast<double>(lines.size() - 1) + 4;
      double reach = w + 4;
      for (const auto& l : lines) reach = std::max(reach, text_wrap::line_width_words(l, kWidestAdvance * s));
      boxes.push_back({std::move(lines), c.x, c.y, w + 4, h, reach});
    }
    constexpr double kMargin = 8;
    // Parting one pair can push a label into another, so all pairs are checked again until a pass
    // moves nothing. The limit of 10 passes bounds the work, and a crowded drawing may still have
    // overlaps when it is reached.
    for (int pass = 0; pass < 10; ++pass) {
      bool moved = false;
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
          LabelBox& a = boxes[i];
          LabelBox& b = boxes[j];
          // Across, a label takes the room its text may need, so two texts never run together.
          const double a_l = a.cx - a.reach / 2, a_r = a.cx + a.reach / 2, a_t = a.cy - a.h / 2, a_b = a.cy + a.h / 2;
          const double b_l = b.cx - b.reach / 2, b_r = b.cx + b.reach / 2, b_t = b.cy - b.h / 2, b_b = b.cy + b.h / 2;
          // Each box is widened by the margin on every side, so labels count as apart only with 16
          // between them along at least one axis.
          const bool overlap = a_r + kMargin > b_l - kMargin && b_r + kMargin > a_l - kMargin &&
                               a_b + kMargin > b_t - kMargin && b_b + kMargin > a_t - kMargin;
          if (!overlap) continue;
          moved = true;
          const double ox = std::min((a_r + kMargin) - (b_l - kMargin), (b_r + kMargin) - (a_l - kMargin));
          const double oy = std::min((a_b + kMargin) - (b_t - kMargin), (b_b + kMargin) - (a_t - kMargin));
          // The pair parts along the axis that needs less movement, each label going half the way.
          // Two labels at one height, 10 apart across, with reach 40 and height 23, overlap by 46
          // across and 39 down, so each moves 19.5 vertically and a gap of 16 is left.
          if (oy > ox) {
            const double m = ox / 2;
            // Equality counts as being to the right, so two labels with the same centre still move
            // in opposite directions. The vertical case works the same way.
            if (b.cx >= a.cx) {
              a.cx -= m, b.cx += m;
            } else {
              a.cx += m, b.cx -= m;
            }
          } else {
            const double m = oy / 2;
            if (b.cy >= a.cy) {
              a.cy -= m, b.cy += m;
            } else {
              a.cy += m, b.cy -= m;
            }
          }
        }
      }
      if (!moved) break;
    }
  }

  // The filled box hides the line under the text. It is drawn at the measured width, not at
  // `reach`, which serves only for spacing and for the drawing's bounds.
  void write_edge_labels() {
    for (const LabelBox& b : labels_) {
      out_ += "<rect x=\"", fixed(b.cx - b.w / 2), out_ += "\" y=\"", fixed(b.cy - b.h / 2), out_ += "\" width=\"";
      fixed(b.w), out_ += "\" height=\"", fixed(b.h), out_ += "\" fill=\"", out_ += theme_.edge_label_background;
      out_ += "\" rx=\"2\"/>\n";
      render_text_lines(b.lines, theme_.primary_text_color, b.cx, b.cy, font_size_);
    }
  }

  // Only `cx` and `cy` change once a box is stored; the lines and sizes stay as measured.
  struct LabelBox {
    std::vector<text_wrap::Line> lines;
    double cx, cy, w, h;
    double reach;  // the width its text may take: at least the box's
  };
  // Label text is measured in the views' face, so its box holds it; the drawing's bounds allow
  // for a column of that face, and keep this much room around a label.
  static constexpr double kWidestAdvance = text_wrap::kCellAdvance;
  static constexpr double kLabelRoom = 4;

  // Held by reference, so the layout must outlive the renderer. The theme is a copy, as it is the
  // result of `safe_theme`.
  const layout::LayoutResult& layout_;
  std::vector<LabelBox> labels_;
  const theme::MermaidTheme theme_;
  std::string font_family_;
  double font_size_ = 16;
  double wrap_width_ = 200;
  bool linear_curve_ = false;
  double unit_ = 8;
  bool non_finite_ = false;
  std::string out_;
};

}  // namespace

// Apostrophes come out as a numeric reference.
std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Numeric); }

// Replaces a right-angled corner, whose two legs are at least 5 long, by three points: 5 before
// it, one pulled inside the bend, and 5 after it. For (0, 0), (20, 0), (20, 20) the corner becomes
// (15, 0), about (17.83, 2.17), and (20, 5). Other points are copied, and a route of fewer than
// three points comes back unchanged.
std::vector<Point> fix_corners(const std::vector<Point>& p) {
  if (p.size() < 3) return p;
  std::vector<Point> out;
  out.reserve(p.size() + 8);
  out.push_back(p[0]);
  constexpr double k = 2.8284271247461903;
  for (std::size_t i = 1; i + 1 < p.size(); ++i) {
    const Point P = p[i - 1], C = p[i], N = p[i + 1];
    const bool corner = (same(P.x, C.x) && same(C.y, N.y) && std::abs(C.x - N.x) >= 5 && std::abs(C.y - P.y) >= 5) ||
                        (same(P.y, C.y) && same(C.x, N.x) && std::abs(C.x - P.x) >= 5 && std::abs(C.y - N.y) >= 5);
    if (!corner) {
      out.push_back(C);
      continue;
    }
    const double dp = std::hypot(C.x - P.x, C.y - P.y);
    const double dn = std::hypot(C.x - N.x, C.y - N.y);
    const Point h = dp == 0 ? P : Point{C.x - (C.x - P.x) * 5 / dp, C.y - (C.y - P.y) * 5 / dp};
    const Point o = dn == 0 ? N : Point{C.x - (C.x - N.x) * 5 / dn, C.y - (C.y - N.y) * 5 / dn};
    Point m = C;
    // In a bend too small for this the middle point stays on the corner itself.
    if (std::abs(N.x - P.x) > 10 && std::abs(N.y - P.y) >= 10) {
      // True when the route comes in vertically; the two branches are the same offsets with the
      // axes exchanged.
      if (std::abs(C.x - h.x) < kTiny) {
        m.x = h.x > o.x ? h.x - 5 + k : h.x + 5 - k;
        m.y = o.y < h.y ? h.y - k : h.y + k;
      } else {
        m.x = h.x > o.x ? h.x - k : h.x + k;
        m.y = o.y < h.y ? h.y - 5 + k : h.y + 5 - k;
      }
    }
    out.push_back(h);
    out.push_back(m);
    out.push_back(o);
  }
  // Both ends are kept exactly, so the edge still meets its nodes.
  out.push_back(p.back());
  return out;
}

// Finds the point halfway along the route by length, not by number of points. For (0, 0), (10, 0),
// (10, 30) the length is 40, so the point lies 10 into the second segment, at (10, 10).
Point label_position(const std::vector<Point>& q) {
  if (q.empty()) return {0, 0};
  if (q.size() == 1) return q[0];
  double total = 0;
  for (std::size_t k = 0; k + 1 < q.size(); ++k) total += std::hypot(q[k + 1].x - q[k].x, q[k + 1].y - q[k].y);
  const Point mid{(q.front().x + q.back().x) / 2, (q.front().y + q.back().y) / 2};
  // A route with practically no length has no halfway point to walk to, so the middle between its
  // ends is used.
  if (total < 0.001) return mid;
  const double half = total / 2;
  double before = 0;
  for (std::size_t k = 0; k + 1 < q.size(); ++k) {
    const double len = std::hypot(q[k + 1].x - q[k].x, q[k + 1].y - q[k].y);
    if (half <= before + len) {
      const double t = len > 0.001 ? (half - before) / len : 0;
      return {q[k].x + (q[k + 1].x - q[k].x) * t, q[k].y + (q[k + 1].y - q[k].y) * t};
    }
    before += len;
  }
  // Reached when no segment contains the halfway length, as with NaN coordinates, where every
  // comparison is false.
  return mid;
}

// Returns the document even when a number in it was not finite; `render_checked` is the variant
// that tells.
std::string render_with_config(const layout::LayoutResult& layout, const theme::MermaidTheme& theme,
                               const config::RenderConfig& config) {
  return SvgRenderer(layout, theme, config).render();
}

std::string render(const layout::LayoutResult& layout, const theme::MermaidTheme& theme) {
  return render_with_config(layout, theme, config::RenderConfig{});
}

std::optional<std::string> render_checked(const layout::LayoutResult& layout, const theme::MermaidTheme& theme,
                                          const config::RenderConfig& config) {
  // The renderer is kept in a variable because the flag has to be read after `render` has written
  // every number.
  SvgRenderer r(layout, theme, config);
  std::string svg = r.render();
  if (r.non_finite()) return std::nullopt;
  return svg;
}

}  // namespace mermaid_to_svg::svg_renderer
