/*
 * Turns the text of a radar diagram into an SVG string with rings, labelled axes, smoothed closed
 * curves and a legend. The parsed curves share one scale, their largest value, and the same angle
 * function places both the axes and the curve points, so a value lands on its axis. Drawing
 * happens around an origin that a transform moves to (350, 350), while the view box is worked out
 * beforehand in canvas coordinates. A curve whose number of values differs from the number of axes
 * is parsed and counts for the scale, but is not drawn.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include <mermaid_to_svg/radar_diagram.hpp>
#include <mermaid_to_svg/svg_renderer.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "chart_value.hpp"
#include "statements.hpp"
#include "text_util.hpp"

namespace mermaid_to_svg::radar_diagram {
namespace {

using error::MermaidError;

// Radius of the largest value on the shared scale. The outermost ring and the axis lines end here
// too, so the three must change together.
constexpr double kRadius = 300;
// Centres of the axis labels, 15 outside the rim.
constexpr double kLabelRadius = 315;
// Fraction of the distance between a point's two neighbours that its control points are moved by;
// 0 would give straight sides.
constexpr double kSmoothing = 0.17;
constexpr std::string_view kCurveColour = "hsl(240, 100%, 76.2745098039%)";

// The trimmed, non-empty pieces of `text` between commas.
std::vector<std::string_view> pieces(std::string_view text) {
  // `a, ,b,` gives a and b. The results are views into the text, so the text must outlive them.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = unicode_text::trim(
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string_view::npos) break;
    // After a trailing comma start equals the length, which substr still accepts; the empty piece
    // is then dropped.
    start = comma + 1;
  }
  return out;
}

void pair(std::string& out, const Point& p) {
  svg_text::append_plain(out, p.first);
  out += ',';
  svg_text::append_plain(out, p.second);
}

}  // namespace

std::expected<RadarDiagram, MermaidError> parse_radar_diagram(std::string_view text) {
  RadarDiagram diagram;
  auto body = detail::body_statements(text, "radar-beta");
  if (!body) return std::unexpected(std::move(body.error()));
  for (const auto& [line, number] : *body) {
    // A statement that starts with neither keyword is passed over without an error.
    if (line.starts_with("axis ")) {
      // A later axis statement replaces the earlier axes instead of adding to them.
      diagram.axes.clear();
      for (const std::string_view p : pieces(line.substr(5))) diagram.axes.emplace_back(p);
    } else if (line.starts_with("curve ")) {
      const std::string_view r = unicode_text::trim(line.substr(6));
      const std::size_t open = r.find('{');
      // An opening brace somewhere and a closing one at the very end are two different characters,
      // which keeps the length computed for the values below from wrapping.
      if (open == std::string_view::npos || r.empty() || r.back() != '}') {
        return std::unexpected(MermaidError::parse("Invalid curve: " + std::string(r), number));
      }
      RadarCurve curve;
      curve.name = std::string(unicode_text::trim(r.substr(0, open)));
      // For `A{1,2}` open is 1 and the size 6, so 3 characters from position 2 are taken: `1,2`.
      for (const std::string_view p : pieces(unicode_text::trim(r.substr(open + 1, r.size() - open - 2)))) {
        const auto v = detail::read_chart_value(p);
        if (!v) return std::unexpected(MermaidError::parse("Invalid curve value: " + std::string(p), number));
        curve.values.push_back(*v);
      }
      diagram.curves.push_back(std::move(curve));
    }
  }
  // Curves are optional, and without them just the grid is drawn. An axis is not, since axis_angle
  // divides by the number of axes.
  if (diagram.axes.empty()) return std::unexpected(MermaidError::parse("radar diagram requires at least one axis", 1));
  return diagram;
}

// Starting at 1 keeps the result above zero, as curve_points divides by it. It also means that
// values below 1 do not fill the chart: if 0.5 is the largest, it is drawn at half the radius.
double radar_scale(const RadarDiagram& diagram) {
  double max = 1;
  for (const RadarCurve& c : diagram.curves) {
    for (const double v : c.values) {
      if (!std::isnan(v)) max = std::max(max, v);
    }
  }
  return max;
}

// The quarter turn subtracted puts axis 0 at the top, and as SVG y grows downwards the axes then
// run clockwise. With n = 4 they point up, right, down and left. n must not be 0.
double axis_angle(std::size_t j, std::size_t n) {
  constexpr double pi = std::numbers::pi;
  return (2 * static_cast<double>(j) * pi) / static_cast<double>(n) - pi / 2;
}

std::vector<Point> curve_points(const std::vector<double>& values, double max) {
  std::vector<Point> points;
  points.reserve(values.size());
  for (std::size_t j = 0; j < values.size(); ++j) {
    // Negative values are drawn at the centre. With a max of 10, a value of 5 gets the radius 5 *
    // 300 / 10 = 150.
    const double c = std::min(std::max(values[j], 0.0), max);
    const double r = (c * kRadius) / max;
    // The angle depends on the number of values, which matches the axes because the renderer draws
    // a curve only when both counts are equal.
    const double a = axis_angle(j, values.size());
    points.emplace_back(r * std::cos(a), r * std::sin(a));
  }
  return points;
}

// Builds a closed path with one cubic curve per point. On both sides of a point the control points
// lie along the line between its neighbours, so the pieces join without a corner.
std::string radar_outline(const std::vector<Point>& q) {
  std::string out;
  const std::size_t n = q.size();
  if (n == 0) return out;
  out.reserve(n * 120);
  out += 'M';
  pair(out, q[0]);
  const auto at = [&](std::size_t i) -> const Point& { return q[i % n]; };
  for (std::size_t i = 0; i < n; ++i) {
    // Adding n before subtracting 1 keeps the unsigned index from wrapping at i = 0.
    const Point& prev = at(i + n - 1);
    const Point& cur = at(i);
    const Point& next = at(i + 1);
    const Point& after = at(i + 2);
    // For four points at radius 300, starting at the top, the first piece runs from (0, -300) to
    // (300, 0). Its control points are (0 + 600 * 0.17, -300) = (102, -300) and (300, 0 - 600 *
    // 0.17) = (300, -102).
    const Point c1{cur.first + (next.first - prev.first) * kSmoothing,
                   cur.second + (next.second - prev.second) * kSmoothing};
    const Point c2{next.first - (after.first - cur.first) * kSmoothing,
                   next.second - (after.second - cur.second) * kSmoothing};
    out += " C";
    pair(out, c1);
    out += ' ';
    pair(out, c2);
    out += ' ';
    pair(out, next);
  }
  out += " Z";
  return out;
}

std::expected<std::string, MermaidError> render_radar_diagram_to_svg(std::string_view text,
                                                                     const theme::MermaidTheme& given) {
  auto parsed = parse_radar_diagram(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const RadarDiagram& d = *parsed;
  const theme::MermaidTheme theme = theme::safe_theme(given);
  const std::size_t n = d.axes.size();
  const double max = radar_scale(d);
  const auto num = [](std::string& out, double v) { svg_text::append_plain(out, v); };

  std::string out;
  out.reserve(2048 + n * 200 + d.curves.size() * (n * 120 + 550));
  // The canvas is 700 square, but a long axis label or curve name drawn in the views' face can
  // run past its edge: the view box then grows to hold every text, with a margin.
  constexpr double kTextSize = 12, kMargin = 8;
  // The bounds only ever grow from the 700 square, so a diagram with short texts keeps that size.
  double x0 = 0, y0 = 0, x1 = 700, y1 = 700;
  for (std::size_t j = 0; j < n; ++j) {
    const double a = axis_angle(j, n);
    // Axis labels are centred on their position, so half the width counts on each side.
    const double half = text_wrap::drawn_width(d.axes[j], kTextSize) / 2;
    const double cx = 350 + kLabelRadius * std::cos(a), cy = 350 + kLabelRadius * std::sin(a);
    x0 = std::min(x0, cx - half - kMargin), x1 = std::max(x1, cx + half + kMargin);
    y0 = std::min(y0, cy - kTextSize / 2 - kMargin), y1 = std::max(y1, cy + kTextSize / 2 + kMargin);
  }
  for (std::size_t k = 0; k < d.curves.size(); ++k) {
    if (d.curves[k].values.size() != n) continue;
    // Mirrors the legend drawn below: origin 350, offset 262.5, and 16 for the colour box and its
    // gap. Moving the legend means changing both places.
    x1 = std::max(x1, 350 + 262.5 + 16 + text_wrap::drawn_width(d.curves[k].name, kTextSize) + kMargin);
    // Entries are 20 apart. Index 30 is the first to pass the canvas: 350 + 600 - 262.5 + 12 + 8 =
    // 707.5.
    y1 = std::max(y1, 350 + static_cast<double>(k) * 20 - 262.5 + kTextSize + kMargin);
  }
  // Width and height equal those of the view box, so a grown canvas keeps its scale and the texts
  // stay 12 pixels high.
  out += R"(<svg aria-roledescription="radar" role="graphics-document document" height=")";
  num(out, y1 - y0);
  out += R"(" viewBox=")";
  num(out, x0);
  out += ' ';
  num(out, y0);
  out += ' ';
  num(out, x1 - x0);
  out += ' ';
  num(out, y1 - y0);
  out += R"(" xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width=")";
  num(out, x1 - x0);
  out += R"(" id="my-svg" style="background-color: )";
  out += theme.background;
  out += R"(;"><style>)";
  // The rules are tied to the id my-svg given to the root element above, so the two must stay the
  // same.
  out +=
      "#my-svg .radarAxisLine{stroke:#333333;stroke-width:2;}"
      "#my-svg .radarAxisLabel{dominant-baseline:middle;text-anchor:middle;font-size:12px;color:#333333;}"
      "#my-svg .radarGraticule{fill:#DEDEDE;fill-opacity:0.3;stroke:#DEDEDE;stroke-width:1;}"
      "#my-svg .radarLegendText{text-anchor:start;font-size:12px;dominant-baseline:hanging;}";
  const std::string c(kCurveColour);
  // Written even when there is no curve 0 to draw; the loop below starts at 1 for that reason.
  out += "#my-svg .radarCurve-0{color:" + c + ";fill:" + c + ";fill-opacity:0.5;stroke:" + c + ";stroke-width:2;}";
  out += "#my-svg .radarLegendBox-0{fill:" + c + ";fill-opacity:0.5;stroke:" + c + ";}";
  // Every later curve that is drawn gets the same rules under its own index: a class without a
  // rule falls back to an opaque black fill that hides the curves beneath it.
  for (std::size_t k = 1; k < d.curves.size(); ++k) {
    if (d.curves[k].values.size() != n) continue;
    const std::string index = std::to_string(k);
    out += "#my-svg .radarCurve-" + index + "{color:" + c + ";fill:" + c + ";fill-opacity:0.5;stroke:" + c +
           ";stroke-width:2;}";
    out += "#my-svg .radarLegendBox-" + index + "{fill:" + c + ";fill-opacity:0.5;stroke:" + c + ";}";
  }
  // The ~ delimiter is needed because the text itself contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  out += R"~(</style><g/><g transform="translate(350, 350)">)~";
  // Circles without a centre of their own sit at the moved origin. Written first, they lie beneath
  // the axes and curves.
  for (const int r : {60, 120, 180, 240, 300}) {
    out += R"(<circle class="radarGraticule" r=")";
    out += std::to_string(r);
    out += R"("/>)";
  }
  for (std::size_t j = 0; j < n; ++j) {
    const double a = axis_angle(j, n);
    out += R"(<line class="radarAxisLine" y2=")";
    num(out, kRadius * std::sin(a));
    out += R"(" x2=")";
    num(out, kRadius * std::cos(a));
    out += R"(" y1="0" x1="0"/><text class="radarAxisLabel" y=")";
    num(out, kLabelRadius * std::sin(a));
    out += R"(" x=")";
    num(out, kLabelRadius * std::cos(a));
    out += R"(">)";
    out += svg_renderer::escape_xml(d.axes[j]);
    out += "</text>";
  }
  for (std::size_t k = 0; k < d.curves.size(); ++k) {
    const RadarCurve& curve = d.curves[k];
    // The same test guards the view box and style loops above, and the three must agree. A skipped
    // curve leaves its legend row empty.
    if (curve.values.size() != n) continue;  // keeps its index k
    const std::string index = std::to_string(k);
    out += R"(<path class="radarCurve-)";
    out += index;
    out += R"(" d=")";
    out += radar_outline(curve_points(curve.values, max));
    out += R"("/><g transform="translate(262.5, )";
    // Row k starts at k * 20 - 262.5 from the centre, so k = 2 gives -222.5.
    num(out, static_cast<double>(k) * 20 - 262.5);
    out += R"~()"><rect class="radarLegendBox-)~";
    out += index;
    out += R"(" height="12" width="12"/><text class="radarLegendText" y="0" x="16">)";
    out += svg_renderer::escape_xml(curve.name);
    out += "</text></g>";
  }
  out += R"(<text y="-350" x="0" class="radarTitle"/></g></svg>)";
  return out;
}

}  // namespace mermaid_to_svg::radar_diagram
