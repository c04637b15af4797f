/*
 * Turns xychart text into an SVG of fixed size in three steps: parse_xychart fills an XyChart,
 * layout_xychart computes positions from it, and the renderer writes markup from both. The layout
 * works from the outside in: label and title sizes fix the margins, the margins fix the plot area,
 * and the points are mapped into that area. Labels and their positions are parallel vectors, as
 * are series and plots, so their order must be kept. Helpers that read part of a line return plain
 * error strings, to which the parser adds the line number.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <mermaid_to_svg/xychart_diagram.hpp>
#include <unicode_text/unicode_text.hpp>

#include "chart_value.hpp"
#include "statements.hpp"
#include "text_util.hpp"

namespace mermaid_to_svg::xychart_diagram {
namespace {

using error::MermaidError;

// Width and height also appear as literals in the viewBox, the style and the background rectangle
// of the renderer, and must be changed together with them.
constexpr double kWidth = 700;
constexpr double kHeight = 500;
// Ranges narrower than this count as flat, which keeps the scale formulas from dividing by zero.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr std::array<std::string_view, 10> kPalette = {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f",
                                                       "#edc948", "#b07aa1", "#ff9da7", "#9c755f", "#bab0ac"};

// The pieces between brackets, split at commas outside quoted spans.
std::vector<std::string> split_categories(std::string_view inside) {
  std::vector<std::string> out;
  std::size_t start = 0;
  char quote = 0;
  const auto take = [&](std::size_t end) {
    std::string piece = unquote(inside.substr(start, end - start));
    if (!piece.empty()) out.push_back(std::move(piece));
  };
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      take(i);
      start = i + 1;
    }
  }
  // The last piece has no comma after it and is taken here.
  take(inside.size());
  return out;
}

// Takes the text between the first "[" and the last "]" and ignores what stands outside them, such
// as a series name. Empty pieces are skipped, so "[1,,2]" gives two values and "[]" succeeds with
// none; the caller decides whether a chart without values is an error.
std::expected<std::vector<double>, std::string> parse_plot(std::string_view rest) {
  const std::string_view r = unicode_text::trim(rest);
  const std::size_t open = r.find('[');
  const std::size_t close = r.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::unexpected("Invalid plot data: " + std::string(r));
  }
  std::vector<double> values;
  const std::string_view inside = r.substr(open + 1, close - open - 1);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = inside.find(',', start);
    const std::string_view piece = unicode_text::trim(
        inside.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // One unreadable piece rejects the whole statement instead of shifting later values to the
    // left.
    if (!piece.empty()) {
      const auto v = detail::read_chart_value(piece);
      if (!v) return std::unexpected("Invalid plot value: " + std::string(piece));
      values.push_back(*v);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return values;
}

// A "line" statement: the word followed by white space, "[" or nothing.
bool is_line_statement(std::string_view line) {
  if (!line.starts_with("line")) return false;
  if (line.size() == 4 || line[4] == '[') return true;
  char32_t c = 0;
  return unicode_text::decode_utf8(line, 4, c) != 0 && unicode_text::is_white_space(c);
}

// Estimated width at font size 14: 7.35 per display unit.
double label_width(std::string_view label) { return text_wrap::display_width_units(label) * 14 * 0.525; }

// Gives 0 for an empty list, so callers need no special case.
double widest(const std::vector<std::string>& labels) {
  double w = 0;
  for (const std::string& l : labels) w = std::max(w, label_width(l));
  return w;
}

}  // namespace

std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Numeric); }

// Trims, then removes one pair of equal quotes. Spaces inside the quotes stay, mismatched quotes
// stay, and a single quote character is kept because the length must be at least 2.
std::string unquote(std::string_view text) {
  std::string_view t = unicode_text::trim(text);
  if (t.size() >= 2 && t.front() == t.back() && (t.front() == '"' || t.front() == '\'')) t = t.substr(1, t.size() - 2);
  return std::string(t);
}

// Reads "title min --> max" with an optional title. For "My axis" 0 --> 10 the part before the
// arrow is split at its last white space into the title My axis and the minimum 0. The maximum is
// read first, so it is the one reported when both are bad. A minimum above the maximum is
// accepted, and the axis then runs backwards.
std::expected<LabeledRange, std::string> parse_labeled_range(std::string_view text) {
  const std::size_t arrow = text.find("-->");
  if (arrow == std::string_view::npos) return std::unexpected("Invalid axis range: " + std::string(text));
  const std::string_view max_text = unicode_text::trim(text.substr(arrow + 3));
  const auto max = detail::read_chart_value(max_text);
  if (!max) return std::unexpected("Invalid axis max: " + std::string(max_text));
  const std::string_view l = unicode_text::trim(text.substr(0, arrow));
  // The last white-space character of L splits the title from the minimum.
  std::size_t space_at = std::string_view::npos;
  std::size_t space_len = 0;
  for (std::size_t i = 0; i < l.size();) {
    char32_t c = 0;
    // A byte that does not decode is stepped over singly, so the loop moves on even in malformed
    // text.
    std::size_t n = unicode_text::decode_utf8(l, i, c);
    if (n == 0)
      n = 1;
    else if (unicode_text::is_white_space(c)) {
      space_at = i;
      space_len = n;
    }
    i += n;
  }
  LabeledRange range;
  std::string_view min_text = l;
  // Without white space the whole left part is the minimum and the title stays empty.
  if (space_at != std::string_view::npos) {
    range.title = unquote(l.substr(0, space_at));
    min_text = l.substr(space_at + space_len);
  }
  const auto min = detail::read_chart_value(min_text);
  if (!min) return std::unexpected("Invalid axis min: " + std::string(min_text));
  range.min = *min;
  range.max = *max;
  return range;
}

// Picks round tick values inside the range, aiming at about ten steps. The raw step is brought to
// 1, 2, 5 or 10 times a power of ten; the thresholds are the square roots of 2, 10 and 50. For 3
// to 47 the raw step 4.4 becomes 5, and the ticks are 5, 10 and so on up to 45. A reversed range
// gives the same ticks in descending order.
std::vector<double> d3_ticks(double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return {};
  if (a == b) return {a};
  const double lo = std::min(a, b);
  const double hi = std::max(a, b);
  const double s0 = (hi - lo) / 10;
  const double p = std::pow(10.0, std::floor(std::log10(s0)));
  const double r = s0 / p;
  double step = p;
  if (r >= 7.0710678118654755) {
    step = p * 10;
  } else if (r >= 3.1622776601683795) {
    step = p * 5;
  } else if (r >= 1.4142135623730951) {
    step = p * 2;
  }
  // A range too small or too large for a double makes the step 0 or infinite; there are then no
  // ticks instead of an endless or meaningless loop.
  if (!(step > 0) || !std::isfinite(step)) return {};
  const double first = std::ceil(lo / step);
  const double n = std::max(std::floor(hi / step) - first + 1, 0.0);
  std::vector<double> ticks;
  // Multiplying for each tick, rather than adding the step repeatedly, keeps rounding errors from
  // building up.
  for (double i = 0; i < n; ++i) ticks.push_back(step * (first + i));
  if (a > b && ticks.size() > 1) std::reverse(ticks.begin(), ticks.end());
  return ticks;
}

// Hides floating-point noise: values within 1e-9 of a whole number print without decimals, and
// others get at most six. 0.30000000000000004 prints as "0.3".
std::string format_tick(double value) {
  const double whole = std::round(value);
  if (std::fabs(value - whole) < 1e-9) return svg_text::fixed(whole, 0);
  std::string s = svg_text::fixed(value, 6);
  while (!s.empty() && s.back() == '0') s.pop_back();
  // 1.0000001 becomes "1.000000" and then "1." after its zeros are removed, so the point has to go
  // as well. Until then the point protects zeros in the whole part.
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Later title and axis statements replace earlier ones, while line statements add up in order.
// Statements that match no branch are skipped.
std::expected<XyChart, MermaidError> parse_xychart(std::string_view text) {
  XyChart chart;
  auto body = detail::body_statements(text, "xychart-beta");
  if (!body) return std::unexpected(std::move(body.error()));
  for (const auto& [line, number] : *body) {
    const auto fail = [&](std::string message) {
      return std::unexpected(MermaidError::parse(std::move(message), number));
    };
    if (line.starts_with("title ")) {
      chart.title = unquote(line.substr(6));
    } else if (line.starts_with("x-axis ")) {
      const std::string_view r = unicode_text::trim(line.substr(7));
      // Brackets are tested before the arrow, so a category list may contain "-->" in its title or
      // names.
      if (const std::size_t open = r.find('['); open != std::string_view::npos) {
        const std::size_t close = r.rfind(']');
        if (close == std::string_view::npos || close < open)
          return fail("Invalid x-axis categories: " + std::string(r));
        chart.x_axis = Categories{unquote(r.substr(0, open)), split_categories(r.substr(open + 1, close - open - 1))};
      } else if (r.find("-->") != std::string_view::npos) {
        auto range = parse_labeled_range(r);
        if (!range) return fail(std::move(range.error()));
        chart.x_axis = Range{std::move(range->title), range->min, range->max};
      } else {
        chart.x_axis = Categories{unquote(r), {}};
      }
    } else if (line.starts_with("y-axis ")) {
      const std::string_view r = unicode_text::trim(line.substr(7));
      if (r.find("-->") != std::string_view::npos) {
        auto range = parse_labeled_range(r);
        if (!range) return fail(std::move(range.error()));
        chart.y_axis_title = std::move(range->title);
        chart.y_range = std::pair{range->min, range->max};
      } else {
        // Only the title changes here; a range given by an earlier y-axis line stays in force.
        chart.y_axis_title = unquote(r);
      }
    } else if (is_line_statement(line)) {
      auto values = parse_plot(line.substr(4));
      if (!values) return fail(std::move(values.error()));
      chart.plots.push_back(std::move(*values));
    }
  }
  if (std::none_of(chart.plots.begin(), chart.plots.end(), [](const auto& p) { return !p.empty(); })) {
    return std::unexpected(MermaidError::parse("xychart requires at least one plot", 1));
  }
  return chart;
}

// The order matters: the y labels fix the left margin, that fixes the plot width, the width fixes
// the x label size, and that size fixes the plot height.
XyLayout layout_xychart(const XyChart& chart) {
  XyLayout l;
  if (chart.y_range) {
    l.y_min = chart.y_range->first;
    l.y_max = chart.y_range->second;
  } else {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const auto& plot : chart.plots) {
      for (const double v : plot) {
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    // Reached when no usable value was found or one is infinite; the range then collapses to 0 and
    // is drawn flat.
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
      lo = hi = 0;
    } else if (std::fabs(hi - lo) < kEpsilon) {
      // Equal values are given room on both sides: a plot of 5s gets the range 4 to 6 and runs
      // through the middle. A range written in the chart is not widened.
      lo = lo - 1;
      hi = hi + 1;
    }
    l.y_min = lo;
    l.y_max = hi;
  }
  l.y_ticks = d3_ticks(l.y_min, l.y_max);
  for (const double t : l.y_ticks) l.y_labels.push_back(format_tick(t));

  // The 17 holds the gap, tick and axis line between the labels and the plot; a y title adds a
  // strip of 28.
  l.left = l.y_labels.empty() ? 17 : widest(l.y_labels) + 10 + 7;
  if (!chart.y_axis_title.empty()) l.left = l.left + 28;
  l.title_h = chart.title.empty() ? 0 : 43;
  l.plot_width = std::max(kWidth - l.left - 12, 1.0);

  std::size_t longest = 0;
  for (const auto& plot : chart.plots) longest = std::max(longest, plot.size());
  // The x of point j of every series.
  std::vector<double> point_x(longest);
  const Categories* categories = chart.x_axis ? std::get_if<Categories>(&*chart.x_axis) : nullptr;
  std::string x_title;
  if (categories != nullptr) {
    x_title = categories->title;
    // There are as many bands as the longer of the two lists needs. Three categories with five
    // values give five bands, with labels under the first three.
    const double n = static_cast<double>(std::max<std::size_t>({longest, categories->categories.size(), 1}));
    const double band = l.plot_width / n;
    l.x_labels = categories->categories;
    for (std::size_t i = 0; i < l.x_labels.size(); ++i) {
      l.x_positions.push_back(l.left + (static_cast<double>(i) + 0.5) * band);
    }
    double units = 0;
    for (const std::string& c : l.x_labels) units = std::max(units, text_wrap::display_width_units(c));
    // Shrinks the labels until the widest fills 95% of its band, within 8 to 14. A band of 60 and
    // 12 units give 57 / 6.3, about 9.05.
    l.x_font_size = units == 0 ? 14 : std::clamp(band * 0.95 / (units * 0.525), 8.0, 14.0);
    for (std::size_t j = 0; j < longest; ++j) point_x[j] = l.left + (static_cast<double>(j) + 0.5) * band;
  } else {
    Range range;
    // Categories were ruled out above and the parser stores nothing else but Range. Without an x
    // axis the default Range is used.
    if (chart.x_axis) range = std::get<Range>(*chart.x_axis);
    x_title = range.title;
    const std::vector<double> ticks = d3_ticks(range.min, range.max);
    for (const double t : ticks) l.x_labels.push_back(format_tick(t));
    // Half a label of room at both ends keeps the outer labels from sticking out; the cap of 20%
    // keeps start before end.
    const double pad = std::min(widest(l.x_labels) / 2, l.plot_width * 0.2);
    const double start = l.left + pad;
    const double end = l.left + l.plot_width - pad;
    const bool flat = std::fabs(range.max - range.min) < kEpsilon;
    for (const double t : ticks) {
      l.x_positions.push_back(flat ? start : start + (t - range.min) / (range.max - range.min) * (end - start));
    }
    l.x_font_size = 14;
    for (std::size_t j = 0; j < longest; ++j) {
      // Points are spread evenly by index, not by value on the x axis, and the longest series sets
      // the spacing. If it has five points, a series of three ends halfway across.
      point_x[j] =
          longest <= 1 ? start : start + static_cast<double>(j) / static_cast<double>(longest - 1) * (end - start);
    }
  }
  l.x_title_h = x_title.empty() ? 0 : 28;

  // Without titles and at font size 14 this is 500 - (16 + 17) = 467. Values are then mapped
  // between 8 and 459, clear of the plot's edges.
  l.plot_height = std::max(kHeight - l.title_h - (l.x_title_h + std::round(l.x_font_size * 1.15) + 10 + 7), 1.0);
  l.plot_bottom = l.title_h + l.plot_height;
  const double pad_y = std::min(l.plot_height * 0.2, 8.0);
  l.top = l.title_h + pad_y;
  l.bottom = l.plot_bottom - pad_y;
  const bool flat_y = std::fabs(l.y_max - l.y_min) < kEpsilon;
  const auto y_of = [&](double v) {
    // SVG's y grows downwards, so y_min maps to bottom and y_max to top. Values outside a written
    // range are not clamped. A flat range puts everything at the bottom.
    return flat_y ? l.bottom : l.bottom + (v - l.y_min) / (l.y_max - l.y_min) * (l.top - l.bottom);
  };
  for (const auto& plot : chart.plots) {
    std::vector<std::pair<double, double>> points;
    points.reserve(plot.size());
    for (std::size_t j = 0; j < plot.size(); ++j) points.emplace_back(point_x[j], y_of(plot[j]));
    l.series.push_back(std::move(points));
  }
  for (const double t : l.y_ticks) l.y_positions.push_back(y_of(t));
  return l;
}

std::expected<std::string, MermaidError> render_xychart_diagram_to_svg(std::string_view text,
                                                                       const theme::MermaidTheme& given) {
  auto parsed = parse_xychart(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const XyChart& chart = *parsed;
  // Theme colours are written into attributes and the style without escaping, so the theme passes
  // through safe_theme first.
  const theme::MermaidTheme theme = theme::safe_theme(given);
  const XyLayout l = layout_xychart(chart);
  const std::string& ink = theme.primary_text_color;
  const auto num = [](std::string& out, double v) { svg_text::append_plain(out, v); };
  std::string x_title;
  if (chart.x_axis) std::visit([&](const auto& axis) { x_title = axis.title; }, *chart.x_axis);

  std::size_t points = 0;
  for (const auto& s : l.series) points += s.size();
  std::string out;
  out.reserve(4096 + points * 48 + (l.x_labels.size() + l.y_labels.size()) * 400);
  out += R"(<svg aria-roledescription="xychart" role="graphics-document document" viewBox="0 0 700 500" )"
         R"(style="max-width: 700px; background-color: )";
  out += theme.background;
  out += R"(;" xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100%" )"
         R"(id="my-svg"><g/><g class="main"><rect fill=")";
  out += theme.background;
  out += R"(" class="background" height="500" width="700"/>)";
  // A text placed by a transform, as every text of the chart is.
  const auto text_el = [&](double x, double y, std::string_view rotate, std::string_view anchor,
                           std::string_view baseline, std::string_view size, std::string_view label) {
    out += R"(<text transform="translate()";
    num(out, x);
    out += ", ";
    num(out, y);
    out += ") rotate(";
    out += rotate;
    out += ")\" text-anchor=\"";
    out += anchor;
    out += R"(" dominant-baseline=")";
    out += baseline;
    out += R"(" font-size=")";
    out += size;
    out += R"(" fill=")";
    out += ink;
    out += R"(" y="0" x="0">)";
    out += escape_xml(label);
    out += "</text>";
  };
  const auto path_el = [&](std::string_view colour, double x1, double y1, double x2, double y2) {
    out += R"(<path stroke-width="2" stroke=")";
    out += colour;
    out += R"(" fill="none" d="M )";
    num(out, x1);
    out += ',';
    num(out, y1);
    out += " L ";
    num(out, x2);
    out += ',';
    num(out, y2);
    out += R"("/>)";
  };

  if (!chart.title.empty()) {
    out += R"(<g class="chart-title">)";
    text_el(kWidth / 2, l.title_h / 2, "0", "middle", "middle", "20", chart.title);
    out += "</g>";
  }
  out += R"(<g class="plot">)";
  for (std::size_t i = 0; i < l.series.size(); ++i) {
    const auto& s = l.series[i];
    // Empty series are skipped but still use up their index, so class number and colour follow the
    // order of the statements. The eleventh series takes the first colour again.
    if (s.empty()) continue;
    out += R"(<g class="line-plot-)";
    out += std::to_string(i);
    out += R"("><path stroke-width="2" stroke=")";
    out += kPalette[i % kPalette.size()];
    out += R"(" fill="none" d=")";
    for (std::size_t j = 0; j < s.size(); ++j) {
      out += j == 0 ? 'M' : 'L';
      num(out, s[j].first);
      out += ',';
      num(out, s[j].second);
    }
    out += R"("/></g>)";
  }
  out += R"(</g><g class="bottom-axis"><g class="axis-line">)";
  // The axis line is 2 thick and centred 1 below the plot, so it covers 0 to 2. Ticks continue
  // from 2 to 7, and labels start at 12. The left axis mirrors these distances.
  path_el(ink, l.left, l.plot_bottom + 1, l.left + l.plot_width, l.plot_bottom + 1);
  out += R"(</g><g class="label">)";
  const std::string x_size = svg_text::plain(l.x_font_size);
  for (std::size_t i = 0; i < std::min(l.x_labels.size(), l.x_positions.size()); ++i) {
    text_el(l.x_positions[i], l.plot_bottom + 5 + 5 + 2, "0", "middle", "text-before-edge", x_size, l.x_labels[i]);
  }
  out += R"(</g><g class="ticks">)";
  for (const double x : l.x_positions) path_el(ink, x, l.plot_bottom + 2, x, l.plot_bottom + 2 + 5);
  out += R"(</g></g><g class="left-axis"><g class="axisl-line">)";
  path_el(ink, l.left - 1, l.title_h, l.left - 1, l.plot_bottom);
  out += R"(</g><g class="label">)";
  for (std::size_t i = 0; i < l.y_labels.size(); ++i) {
    text_el(l.left - 5 - 5 - 2, l.y_positions[i], "0", "end", "middle", "14", l.y_labels[i]);
  }
  out += R"(</g><g class="ticks">)";
  for (const double y : l.y_positions) path_el(ink, l.left - 2, y, l.left - 2 - 5, y);
  out += "</g></g>";
  if (!x_title.empty()) {
    out += R"(<g class="x-axis-title">)";
    text_el(l.left + l.plot_width / 2, kHeight - l.x_title_h / 2, "0", "middle", "middle", "16", x_title);
    out += "</g>";
  }
  if (!chart.y_axis_title.empty()) {
    out += R"(<g class="y-axis-title">)";
    text_el(28.0 / 2, l.title_h + l.plot_height / 2, "-90", "middle", "middle", "16", chart.y_axis_title);
    out += "</g>";
  }
  out += R"(</g><g class="mermaid-tmp-group"/></svg>)";
  return out;
}

}  // namespace mermaid_to_svg::xychart_diagram
