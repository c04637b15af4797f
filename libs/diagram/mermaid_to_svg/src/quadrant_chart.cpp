/*
 * Turns the text of a quadrant chart into one SVG string on a 500 by 500 canvas. The text is first
 * parsed into a chart, then the plot rectangle is derived from which of the title and the two axes
 * are present, and last the markup is appended piece by piece to one output string. Paint order is
 * simply the order of those appends, so a piece written later covers what lies under it. A parse
 * failure is returned as an error with a line number before any markup is built.
 */
#include <algorithm>
#include <array>

#include <decimal/decimal.hpp>
#include <mermaid_to_svg/quadrant_chart.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <unicode_text/unicode_text.hpp>

#include "chart_value.hpp"
#include "text_util.hpp"

namespace mermaid_to_svg::quadrant_chart {
namespace {

using error::MermaidError;

// The names carry no quotes of their own, so the list can sit inside a double-quoted attribute.
constexpr std::string_view kFont = "trebuchet ms,verdana,arial,sans-serif";

// The colours are views of string literals, so a palette can be referenced for the life of the
// program. The theme supplies just the canvas background; fills, lines, dots and texts take their
// colours from here.
struct Palette {
  std::array<std::string_view, 4> fills;  // quadrants 1 to 4
  std::string_view border;
  std::string_view text;
};

constexpr Palette kLight{{"#ECECFF", "#F1F1FF", "#F6F6FF", "#FBFBFF"}, "#C7C7F1", "#333333"};
constexpr Palette kDark{{"#1f2020", "#242525", "#292a2a", "#2e2f2f"}, "#e0dfdf", "#ccc"};

// Splits at the first colon: `"Plan A": [0.3, 0.6]` gives the name Plan A with 0.3 and 0.6. A line
// of another shape gives nullopt, and the caller turns that into an error with the line number,
// which is not known here.
std::optional<QuadrantPoint> parse_point(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = unicode_text::trim(line.substr(0, colon));
  // Without the length test a lone quote would count as both the opening and the closing one, and
  // size() - 2 would wrap.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  const std::string_view coords = unicode_text::trim(line.substr(colon + 1));
  // The length is tested first because front and back need a non-empty view.
  if (coords.size() < 2 || coords.front() != '[' || coords.back() != ']') return std::nullopt;
  const std::string_view inside = coords.substr(1, coords.size() - 2);
  const std::size_t comma = inside.find(',');
  // Exactly one comma is accepted: `[1]` and `[1, 2, 3]` both fail.
  if (comma == std::string_view::npos || inside.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
  const auto x = detail::read_chart_value(unicode_text::trim(inside.substr(0, comma)));
  const auto y = detail::read_chart_value(unicode_text::trim(inside.substr(comma + 1)));
  if (!x || !y) return std::nullopt;
  return QuadrantPoint{std::string(name), *x, *y};
}

// One decimal place, the same form as the literal 5.0 that is passed to text_moved for the y-axis
// labels.
void fixed1(std::string& out, double v) { svg_text::append_fixed(out, v, 1); }

// Every text hangs from its (x, y): its top, not its baseline, is at y. The shift is written as
// a font-relative dy rather than as a hanging baseline, which the rasteriser behind the Markdown
// view does not honour: it drew each text one line too high (the title cut at the canvas edge,
// quadrant labels on the border, point names hidden under their own dots).
constexpr std::string_view kHang = R"(dy="0.8em")";

// `<text x=".." y=".." text-anchor=".." dy="0.8em" font-family font-size fill>`
void text_at(std::string& out, double x, double y, std::string_view anchor, int size, std::string_view colour,
             std::string_view label) {
  out += R"(<text x=")";
  fixed1(out, x);
  out += R"(" y=")";
  fixed1(out, y);
  out += R"(" text-anchor=")";
  out += anchor;
  out += R"(" )";
  out += kHang;
  out += R"( font-family=")";
  out += kFont;
  out += R"(" font-size=")";
  out += std::to_string(size);
  out += R"(" fill=")";
  out += colour;
  out += R"(">)";
  // The label comes from the diagram text and must be escaped. Anchor and colour are constants of
  // this code and go in raw.
  out += escape_xml(label);
  out += "</text>";
}

// A text at the origin, placed by a transform: the y-axis labels and the point names.
void text_moved(std::string& out, int size, std::string_view colour, std::string_view transform_x, double y,
                std::string_view rotate, std::string_view label) {
  // The text sits at 0,0 so that the transform alone places it, and a rotation turns it about its
  // own anchor.
  out += R"(<text x="0" y="0" text-anchor="middle" )";
  out += kHang;
  out += R"( font-family=")";
  out += kFont;
  out += R"(" font-size=")";
  out += std::to_string(size);
  out += R"(" fill=")";
  out += colour;
  // The raw string ends just after `translate(`; the closing parenthesis is appended below, before
  // the optional rotation.
  out += R"(" transform="translate()";
  out += transform_x;
  out += ", ";
  fixed1(out, y);
  out += ')';
  out += rotate;
  out += R"(">)";
  out += escape_xml(label);
  out += "</text>";
}

void line(std::string& out, double x1, double y1, double x2, double y2, std::string_view colour, int width) {
  out += R"(<line x1=")";
  fixed1(out, x1);
  out += R"(" y1=")";
  fixed1(out, y1);
  out += R"(" x2=")";
  fixed1(out, x2);
  out += R"(" y2=")";
  fixed1(out, y2);
  out += R"(" stroke=")";
  out += colour;
  out += R"(" stroke-width=")";
  out += std::to_string(width);
  out += R"("/>)";
}

}  // namespace

std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Named); }

// `Low --> High` gives the pair Low and High. Nothing after the arrow gives an empty second label,
// which the renderer takes as an axis with a single label; a missing arrow is an error.
std::expected<std::pair<std::string, std::string>, MermaidError> parse_axis(std::string_view axis_text,
                                                                            std::size_t line) {
  const std::size_t arrow = axis_text.find("-->");
  if (arrow == std::string_view::npos)
    return std::unexpected(MermaidError::parse("Invalid axis: " + std::string(axis_text), line));
  return std::pair{std::string(unicode_text::trim(axis_text.substr(0, arrow))),
                   std::string(unicode_text::trim(axis_text.substr(arrow + 3)))};
}

std::expected<QuadrantChart, MermaidError> parse_quadrant_chart(std::string_view text) {
  QuadrantChart chart;
  bool header = false;
  std::size_t number = 0;
  for (const std::string_view raw : detail::split_lines(text)) {
    // Counted before blank and comment lines are skipped, so that errors name the line of the
    // input.
    ++number;
    const std::string_view line = unicode_text::trim(raw);
    if (line.empty() || line.starts_with("%%")) continue;
    if (!header) {
      if (detail::first_word(line) != "quadrantChart") {
        return std::unexpected(MermaidError::parse("Expected 'quadrantChart' declaration", number));
      }
      header = true;
      continue;
    }
    // The keywords are tried before the point form, which is the fallback, so a line that fits no
    // keyword is reported as an invalid point.
    if (line.starts_with("title ")) {
      chart.title = std::string(unicode_text::trim(line.substr(6)));
    } else if (line.starts_with("x-axis ") || line.starts_with("y-axis ")) {
      auto axis = parse_axis(unicode_text::trim(line.substr(7)), number);
      if (!axis) return std::unexpected(std::move(axis.error()));
      (line.front() == 'x' ? chart.x_axis : chart.y_axis) = std::move(*axis);
    } else if (line.starts_with("quadrant-")) {
      // For `quadrant-1 Reach goals` the rest is `1 Reach goals`: the first space ends the number,
      // and what follows is the label, further spaces included. A repeated number overwrites the
      // earlier label.
      const std::string_view rest = line.substr(9);
      const std::size_t space = rest.find(' ');
      const auto fail = [&] { return MermaidError::parse("Invalid quadrant label: " + std::string(line), number); };
      if (space == std::string_view::npos) return std::unexpected(fail());
      const auto which = decimal::parse_i32(unicode_text::trim(rest.substr(0, space)));
      if (!which) return std::unexpected(fail());
      chart.quadrant_labels[*which] = std::string(unicode_text::trim(rest.substr(space + 1)));
    } else {
      auto point = parse_point(line);
      if (!point) return std::unexpected(MermaidError::parse("Invalid quadrant point: " + std::string(line), number));
      chart.points.push_back(std::move(*point));
    }
  }
  if (chart.points.empty())
    return std::unexpected(MermaidError::parse("Quadrant chart requires at least one point", 1));
  return chart;
}

// Title and axes take their space out of the plot, not out of the canvas. With none of them the
// plot runs from 5 to 495 both ways; with all three left is 31, top 45, right 495 and bottom 469,
// so width is 464 and height 424.
QuadrantGeometry quadrant_geometry(const QuadrantChart& chart) {
  const double y_axis_space = chart.y_axis ? 26 : 0;
  const double title_space = chart.title ? 40 : 0;
  QuadrantGeometry g;
  g.width = 490 - y_axis_space;
  g.height = (chart.x_axis ? 464.0 : 490.0) - title_space;
  g.left = 5 + y_axis_space;
  g.top = 5 + title_space;
  g.right = g.left + g.width;
  g.bottom = g.top + g.height;
  g.half_w = g.width / 2;
  g.half_h = g.height / 2;
  g.centre_x = g.left + g.half_w;
  g.centre_y = g.top + g.half_h;
  return g;
}

// SVG y grows downwards, so y is flipped. In a plot from 5 to 495, the point (0.3, 0.6) lands at 5
// + 490 * 0.3 = 152 and 5 + 490 * 0.4 = 201. Values outside 0 to 1 are pulled to the nearest edge.
std::pair<double, double> point_position(const QuadrantGeometry& g, const QuadrantPoint& p) {
  const auto clamp = [](double v) { return v < 0 ? 0.0 : v > 1 ? 1.0 : v; };
  return {g.left + g.width * clamp(p.x), g.top + g.height * (1 - clamp(p.y))};
}

std::expected<std::string, MermaidError> render_quadrant_chart_to_svg(std::string_view text,
                                                                      const theme::MermaidTheme& given) {
  auto parsed = parse_quadrant_chart(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const QuadrantChart& chart = *parsed;
  const theme::MermaidTheme theme = theme::safe_theme(given);
  // Decided by the first hex digit of the background alone: #1f2020 picks the dark palette,
  // #ffffff the light one.
  const bool dark =
      theme.background.size() >= 2 && (theme.background.starts_with("#1") || theme.background.starts_with("#0"));
  const Palette& pal = dark ? kDark : kLight;
  const QuadrantGeometry g = quadrant_geometry(chart);

  std::string out;
  out.reserve(2048 + chart.points.size() * 400);
  out +=
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 500 500"><rect x="0" y="0" width="500" height="500" fill=")";
  out += theme.background;
  out += R"("/>)";
  // Index q stands for quadrant q + 1, counted from the top right anticlockwise: top right, top
  // left, bottom left, bottom right. Palette fills and label keys follow the same order.
  const std::array<std::pair<double, double>, 4> corners = {
      std::pair{g.centre_x, g.top}, {g.left, g.top}, {g.left, g.centre_y}, {g.centre_x, g.centre_y}};
  for (std::size_t q = 0; q < 4; ++q) {
    out += R"(<rect x=")";
    fixed1(out, corners[q].first);
    out += R"(" y=")";
    fixed1(out, corners[q].second);
    out += R"(" width=")";
    fixed1(out, g.half_w);
    out += R"(" height=")";
    fixed1(out, g.half_h);
    out += R"(" fill=")";
    out += pal.fills[q];
    out += R"("/>)";
  }
  // A separate loop after the fills, so that no later rectangle can paint over a label.
  for (std::size_t q = 0; q < 4; ++q) {
    const auto it = chart.quadrant_labels.find(static_cast<std::int32_t>(q + 1));
    if (it == chart.quadrant_labels.end() || it->second.empty()) continue;
    text_at(out, corners[q].first + g.half_w / 2, corners[q].second + 5, "middle", 16, pal.text, it->second);
  }
  // The horizontal borders reach 1 past the plot and the vertical ones stop 1 short. With a stroke
  // of 2 the corners are filled and the strokes do not overlap.
  line(out, g.left - 1, g.top, g.right + 1, g.top, pal.border, 2);
  line(out, g.right, g.top + 1, g.right, g.bottom - 1, pal.border, 2);
  line(out, g.left - 1, g.bottom, g.right + 1, g.bottom, pal.border, 2);
  line(out, g.left, g.top + 1, g.left, g.bottom - 1, pal.border, 2);
  line(out, g.centre_x, g.top + 1, g.centre_x, g.bottom - 1, pal.border, 1);
  line(out, g.left + 1, g.centre_y, g.right - 1, g.centre_y, pal.border, 1);
  if (chart.x_axis) {
    const auto& [left_label, right_label] = *chart.x_axis;
    // With an x-axis the bottom is 469 whether or not there is a title, so these labels start at
    // 479.
    const double y = g.bottom + 10;
    if (!right_label.empty()) {
      text_at(out, g.left + g.half_w / 2, y, "middle", 16, pal.text, left_label);
      text_at(out, g.centre_x + g.half_w / 2, y, "middle", 16, pal.text, right_label);
    } else {
      text_at(out, g.left, y, "start", 16, pal.text, left_label);
    }
  }
  if (chart.y_axis) {
    const auto& [bottom_label, top_label] = *chart.y_axis;
    text_moved(out, 16, pal.text, "5.0", top_label.empty() ? g.bottom : g.bottom - g.half_h / 2, " rotate(-90)",
               bottom_label);
    // Rotated by -90 degrees, the text's own downward direction points right, so the dy shift
    // moves it right from x = 5, away from the canvas edge.
    if (!top_label.empty()) text_moved(out, 16, pal.text, "5.0", g.centre_y - g.half_h / 2, " rotate(-90)", top_label);
  }
  if (chart.title) text_at(out, 250, 10, "middle", 20, pal.text, *chart.title);
  for (const QuadrantPoint& p : chart.points) {
    const auto [px, py] = point_position(g, p);
    out += R"(<circle cx=")";
    fixed1(out, px);
    out += R"(" cy=")";
    fixed1(out, py);
    out += R"(" r="5" fill=")";
    out += pal.text;
    out += R"(" stroke=")";
    out += pal.text;
    out += R"(" stroke-width="0"/>)";
    // text_moved takes x as ready text, so the number is formatted here first.
    std::string x_text;
    fixed1(x_text, px);
    // The dot has radius 5, so the name starts at its lower edge.
    text_moved(out, 12, pal.text, x_text, py + 5, "", p.name);
  }
  out += "</svg>";
  return out;
}

}  // namespace mermaid_to_svg::quadrant_chart
