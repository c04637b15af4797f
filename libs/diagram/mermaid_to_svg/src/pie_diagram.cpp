/*
 * Reads the text of a pie chart and draws it as a self-contained SVG string.
 * render_pie_diagram_to_svg() calls parse_pie_diagram() first and depends on its guarantees of at
 * least one slice and a total above zero. Wedges are drawn from largest to smallest and pick their
 * colours in that order, while the legend keeps source order and looks the colours up by label.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

#include <decimal/decimal.hpp>
#include <mermaid_to_svg/pie_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <unicode_text/unicode_text.hpp>

#include "text_util.hpp"

namespace mermaid_to_svg::pie_diagram {
namespace {

using error::MermaidError;

// Indexed modulo its size, so the thirteenth wedge starts again with the first colour.
constexpr std::array<std::string_view, 12> kPalette = {
    "#ECECFF",
    "#ffffde",
    "hsl(80, 100%, 56.2745098039%)",
    "hsl(240, 60%, 86.2745098039%)",
    "hsl(120, 100%, 66.2745098039%)",
    "hsl(80, 100%, 76.2745098039%)",
    "hsl(300, 60%, 76.2745098039%)",
    "hsl(180, 60%, 56.2745098039%)",
    "hsl(0, 60%, 56.2745098039%)",
    "hsl(300, 60%, 56.2745098039%)",
    "hsl(150, 60%, 56.2745098039%)",
    "hsl(0, 60%, 66.2745098039%)",
};

// The arc commands in render_pie_diagram_to_svg() spell this radius out as "185"; both must change
// together, or the arcs no longer fit their corners.
constexpr double kRadius = 185;
// Distance of the percentage text from the centre, three quarters of kRadius.
constexpr double kLabelRadius = 138.75;

// A slice value in the usual float syntax: the decimal grammar, plus "inf", "infinity" and
// "nan" in any letter case with an optional sign; a magnitude beyond the double range reads
// as an infinity.
std::optional<double> read_value(std::string_view text) {
  return decimal::parse_f64(text, decimal::SpecialWords::Read);
}

// A wedge corner with three digits; a value that rounds to zero is "0.000" whatever its sign,
// so the start and end points of equal angles read the same.
void append_corner(std::string& out, double value) {
  // Marks where this number begins, so the comparison below sees only the new text and not what
  // `out` held before.
  const std::size_t at = out.size();
  svg_text::append_fixed(out, value, 3);
  if (std::string_view(out).substr(at) == "-0.000") out.erase(at, 1);
}

// Angles are in radians. For -pi/2 the result is "0.000,-185.000", the top of the circle, as y
// grows downwards in SVG. The renderer compares these strings to see whether two corners coincide
// after rounding.
std::string corner_pair(double angle) {
  std::string s;
  append_corner(s, kRadius * std::cos(angle));
  s += ',';
  append_corner(s, kRadius * std::sin(angle));
  return s;
}

}  // namespace

std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Named); }

// Expects "pie" as the first word of the first significant line, then one title or slice per line.
// Slices keep their source order, and repeated labels stay separate entries.
std::expected<PieChart, error::MermaidError> parse_pie_diagram(std::string_view text) {
  const auto lines = detail::split_lines(text);
  std::size_t header = 0;
  while (header < lines.size() && !detail::is_significant(lines[header])) ++header;
  if (header == lines.size()) return std::unexpected(MermaidError::parse("Expected 'pie' declaration", 1));
  const auto header_words = detail::split_words(unicode_text::trim(lines[header]));
  if (header_words.empty() || header_words.front() != "pie") {
    return std::unexpected(MermaidError::parse("Expected 'pie' declaration", header + 1));
  }
  PieChart chart;
  // Looks at the words after "pie" and matches the exact spelling; other words on that line have
  // no effect.
  chart.show_data = std::find(header_words.begin() + 1, header_words.end(), "showData") != header_words.end();

  for (std::size_t i = header + 1; i < lines.size(); ++i) {
    if (!detail::is_significant(lines[i])) continue;
    const std::string_view line = unicode_text::trim(lines[i]);
    // Tested before the colon, so "title Sales: north" is a title and not a slice. A later title
    // replaces an earlier one.
    if (line.starts_with("title ")) {
      const std::string_view title = unicode_text::trim(line.substr(6));
      if (!title.empty()) chart.title = std::string(title);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return std::unexpected(MermaidError::parse("Invalid pie slice: " + std::string(line), i + 1));
    }
    std::string_view label = unicode_text::trim(line.substr(0, colon));
    // The size check keeps a label that is a single quote character from being cut as if it were a
    // pair.
    if (label.size() > 1 && label.front() == '"' && label.back() == '"') label = label.substr(1, label.size() - 2);
    const std::string_view value_text = unicode_text::trim(line.substr(colon + 1));
    const auto value = read_value(value_text);
    if (!value) return std::unexpected(MermaidError::parse("Invalid pie value: " + std::string(value_text), i + 1));
    chart.slices.push_back({std::string(label), *value});
  }
  if (chart.slices.empty()) {
    return std::unexpected(MermaidError::parse("Pie diagram requires at least one slice", 1));
  }
  double total = 0;
  for (const auto& s : chart.slices) total += s.value;
  // Written as a negation so that a NaN total is refused too; "total <= 0" would be false for it.
  // A single NaN slice makes the total NaN, so no such value gets past this point.
  if (!(total > 0)) return std::unexpected(MermaidError::parse("Pie diagram total must be > 0", 1));
  return chart;
}

std::expected<std::string, error::MermaidError> render_pie_diagram_to_svg(std::string_view text) {
  auto parsed = parse_pie_diagram(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const PieChart& chart = *parsed;
  // The same sum that parse_pie_diagram() found to be above zero, so the divisions below have a
  // nonzero divisor.
  double total = 0;
  for (const auto& s : chart.slices) total += s.value;

  // Wedges: slices of at least 1 %, largest first, equal values in source order.
  std::vector<std::size_t> drawn;
  for (std::size_t i = 0; i < chart.slices.size(); ++i) {
    // Exactly 1 % is still drawn; 1 out of 200 is not, though it keeps its legend row. Indices are
    // stored so that chart.slices stays in source order.
    if (chart.slices[i].value / total * 100 >= 1) drawn.push_back(i);
  }
  // The comparison gives a valid ordering only without NaN, which the total check in the parser
  // ensures.
  std::stable_sort(drawn.begin(), drawn.end(),
                   [&](std::size_t a, std::size_t b) { return chart.slices[a].value > chart.slices[b].value; });

  // The legend texts are built before any output because the picture's width depends on the
  // longest one.
  std::vector<std::string> legend;
  legend.reserve(chart.slices.size());
  std::size_t longest = 0;
  for (const auto& s : chart.slices) {
    std::string t = s.label;
    if (chart.show_data) {
      t += " [";
      svg_text::append_plain(t, s.value);
      t += ']';
    }
    longest = std::max(longest, t.size());
    legend.push_back(std::move(t));
  }
  // Ten units per byte of the longest legend text: "Cats" without data gives 512 + 40 = 552. The
  // length is taken before XML escaping, so entities do not widen the picture.
  const double width = 512 + 10 * static_cast<double>(longest);
  constexpr std::string_view kFont = "trebuchet ms,verdana,arial,sans-serif";

  std::string out;
  out.reserve(1024 + chart.slices.size() * 256);
  out += R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 )";
  svg_text::append_fixed(out, width, 4);
  out += R"( 450" style="max-width: )";
  svg_text::append_fixed(out, width, 3);
  out += R"(px; background-color: white;" role="graphics-document document" aria-roledescription="pie">)";
  out +=
      "<style>.pieCircle{stroke:black;stroke-width:2px;opacity:0.7;}"
      ".pieOuterCircle{stroke:black;stroke-width:2px;fill:none;}"
      ".pieTitleText{text-anchor:middle;font-size:25px;fill:black;font-family:";
  out += kFont;
  out += ";}.slice{font-family:";
  out += kFont;
  out += ";fill:#333;font-size:17px;}.legend text{fill:black;font-family:";
  out += kFont;
  out += ";font-size:17px;}</style>";
  // Moves the origin to the centre of the pie; the coordinates after this are relative to it. The
  // title at y = -200 therefore lands 25 units below the top edge.
  out += "<g transform=\"translate(225,225)\">";
  out += R"(<circle cx="0" cy="0" r="186" class="pieOuterCircle"/>)";

  // The legend colour of a label: that of its first wedge.
  std::unordered_map<std::string_view, std::string_view> colour_of;
  // Starts at twelve o'clock and runs clockwise. A first slice of 25 % goes from "0.000,-185.000"
  // to "185.000,0.000".
  double angle = -std::numbers::pi / 2;
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    const PieSlice& slice = chart.slices[drawn[k]];
    const std::string_view colour = kPalette[k % kPalette.size()];
    // emplace() leaves an existing entry alone, so a repeated label keeps its first colour. The
    // keys are views into chart.slices, which must not change while the map is in use.
    colour_of.emplace(slice.label, colour);
    const double share = slice.value / total;
    const double sweep = share * 2 * std::numbers::pi;
    const double end = angle + sweep;
    const std::string from = corner_pair(angle);
    const std::string to = corner_pair(end);
    out += "<path d=\"M0,0L";
    out += from;
    // Equal corners alone do not prove a full turn, hence the test on the sweep as well. Comparing
    // the rounded text also catches a slice just short of 100 %.
    if (sweep > std::numbers::pi && from == to) {
      // A whole circle: one arc whose ends coincide would draw nothing, so two half arcs.
      out += "A185,185,0,1,1,";
      out += corner_pair(angle + std::numbers::pi);
      out += "A185,185,0,1,1,";
    } else {
      // The fourth number selects the longer arc and is needed beyond half a turn: at 75 % a 0
      // would draw the short way round. The fifth keeps the direction clockwise.
      out += sweep > std::numbers::pi ? "A185,185,0,1,1," : "A185,185,0,0,1,";
    }
    out += to;
    out += "Z\" fill=\"";
    out += colour;
    out += "\" class=\"pieCircle\"/>";
    // The text sits on the bisector of the wedge: for a first slice of 25 % the angle is -pi/4 and
    // the position about (98.111, -98.111).
    const double middle = angle + sweep / 2;
    out += "<text transform=\"translate(";
    svg_text::append_fixed(out, kLabelRadius * std::cos(middle), 3);
    out += ',';
    svg_text::append_fixed(out, kLabelRadius * std::sin(middle), 3);
    out += ")\" class=\"slice\" style=\"text-anchor: middle;\">";
    // Shares are rounded one by one and need not add up to 100: three equal slices each show 33%.
    svg_text::append_plain(out, std::round(share * 100));
    out += "%</text>";
    angle = end;
  }
  if (chart.title) {
    out += R"(<text x="0" y="-200" class="pieTitleText">)";
    out += escape_xml(*chart.title);
    out += "</text>";
  }
  const double n = static_cast<double>(chart.slices.size());
  for (std::size_t i = 0; i < chart.slices.size(); ++i) {
    const auto found = colour_of.find(chart.slices[i].label);
    // A label without a wedge takes the palette entry at its own source position.
    const std::string_view colour = found != colour_of.end() ? found->second : kPalette[i % kPalette.size()];
    out += "<g class=\"legend\" transform=\"translate(216,";
    // Rows are 22 units apart and centred on the pie: three slices start at -33, -11 and 11.
    svg_text::append_plain(out, 22 * static_cast<double>(i) - 11 * n);
    out += ")\">";
    out += R"(<rect width="18" height="18" style="fill: )";
    out += colour;
    out += "; stroke: ";
    out += colour;
    out += ";\"/>";
    out += R"(<text x="22" y="14">)";
    // Escaped only here, on output, since labels come straight from the input and may hold markup
    // characters.
    out += escape_xml(legend[i]);
    out += "</text></g>";
  }
  out += "</g></svg>";
  return out;
}

}  // namespace mermaid_to_svg::pie_diagram
