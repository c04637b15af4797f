/*
 * Repairs SVG text in three passes over one string, without parsing XML. Each pass finds
 * candidates with ifind, asks property_name_before_value which attribute or declaration owns the
 * value by reading backwards, and replaces it only for the listed properties. The passes for
 * transforms and colours change the text's length, so they work out where to resume from the
 * replacement.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include <cdn_symbol_icons/svg_repair.hpp>
#include <decimal/decimal.hpp>
#include <unicode_text/unicode_text.hpp>

namespace cdn_symbol_icons::source {

namespace {

bool svg_is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// ':' is left out on purpose of the scan in property_name_before_value: it ends a name, which
// drops a namespace prefix.
bool is_name(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The first case-insensitive occurrence of `needle` at or after `from`.
std::size_t ifind(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (iequals(hay.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

bool property_is(std::string_view text, std::size_t pos, std::initializer_list<std::string_view> names) {
  const auto p = property_name_before_value(text, pos);
  if (!p) return false;
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return iequals(*p, n); });
}

// The sRGB transfer curve, which Display P3 shares, so it serves for decoding P3 components. The
// sign is carried over because components are not clamped before this point.
double srgb_to_linear(double c) {
  const double a = std::fabs(c);
  const double v = a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4);
  return std::copysign(v, c);
}

// Inverse of srgb_to_linear. Negative input is normal here: saturated P3 colours lie outside the
// sRGB range.
double linear_to_srgb(double v) {
  const double a = std::fabs(v);
  const double c = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1.0 / 2.4) - 0.055;
  return std::copysign(c, v);
}

int to_byte(double c) {
  // clamp would let NaN through, and converting NaN to int is undefined.
  if (std::isnan(c)) c = 0;
  c = std::clamp(c, 0.0, 1.0);
  return static_cast<int>(std::round(c * 255.0));  // halves away from zero
}

// The replacement of one "color(display-p3 …)" argument list, or none to leave it alone.
std::optional<std::string> convert_p3(std::string_view args) {
  if (!unicode_text::is_valid_utf8(args)) return std::nullopt;
  std::string spaced;
  // Spaces around '/' make it a token of its own: "1 0 0/50%" splits into 1, 0, 0, / and 50%.
  for (char c : args) {
    if (c == '/')
      spaced += " / ";
    else
      spaced += c;
  }
  // The tokens are views into spaced, which must not change from here on.
  std::vector<std::string_view> tokens;
  std::string_view rest(spaced);
  while (!rest.empty()) {
    std::size_t i = 0;
    while (i < rest.size() && svg_is_space(static_cast<unsigned char>(rest[i]))) ++i;
    std::size_t j = i;
    while (j < rest.size() && !svg_is_space(static_cast<unsigned char>(rest[j]))) ++j;
    if (j > i) tokens.push_back(rest.substr(i, j - i));
    rest.remove_prefix(j);
  }
  // Three tokens are a plain colour, five add '/' and an alpha; any other count leaves the text as
  // it was.
  if (tokens.size() != 3 && tokens.size() != 5) return std::nullopt;
  std::array<double, 3> rgb{};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto v = parse_css_component(tokens[k]);
    if (!v) return std::nullopt;
    rgb[k] = *v;
  }
  double alpha = 1.0;
  if (tokens.size() == 5) {
    if (tokens[3] != "/") return std::nullopt;
    const auto a = parse_css_component(tokens[4]);
    if (!a) return std::nullopt;
    alpha = std::clamp(*a, 0.0, 1.0);
  }
  const double r = srgb_to_linear(rgb[0]), g = srgb_to_linear(rgb[1]), b = srgb_to_linear(rgb[2]);
  // Linear P3 to linear sRGB. Each row sums to 1, so white and greys keep equal components.
  const std::array<double, 3> lin{
      1.2249402 * r - 0.2249402 * g,
      -0.042057 * r + 1.042057 * g,
      -0.0196376 * r - 0.078636 * g + 1.0982736 * b,
  };
  std::array<int, 3> bytes{};
  // Out-of-range results are cut off here: "1 0 0" gives about 1.22, -0.04 and -0.02, hence
  // #FF0000.
  for (std::size_t k = 0; k < 3; ++k) bytes[k] = to_byte(linear_to_srgb(lin[k]));
  char buf[64];
  // Full opacity takes the short form; with an alpha of 50% the same red becomes "rgba(255, 0, 0,
  // 0.5000)".
  if (alpha >= 1.0) {
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", bytes[0], bytes[1], bytes[2]);
  } else {
    std::snprintf(buf, sizeof buf, "rgba(%d, %d, %d, %.4f)", bytes[0], bytes[1], bytes[2], alpha);
  }
  return std::string(buf);
}

}  // namespace

// Reads backwards from pos. For fill="none" it steps over the quote and '=' to "fill"; in
// style="stroke: none" it steps over the space and ':' to "stroke". Any other character before the
// value, as in the middle of a word or list, gives none.
std::optional<std::string> property_name_before_value(std::string_view text, std::size_t pos) {
  if (pos == 0 || pos > text.size()) return std::nullopt;
  std::size_t i = pos;
  auto back_over_space = [&] {
    while (i > 0 && svg_is_space(static_cast<unsigned char>(text[i - 1]))) --i;
  };
  back_over_space();
  if (i == 0) return std::nullopt;
  const char c = text[i - 1];
  --i;
  if (c == '"' || c == '\'') {
    back_over_space();
    if (i == 0 || text[i - 1] != '=') return std::nullopt;
    --i;
    back_over_space();
  } else if (c == ':') {
    back_over_space();
  } else {
    return std::nullopt;
  }
  const std::size_t end = i;
  while (i > 0 && is_name(static_cast<unsigned char>(text[i - 1]))) --i;
  if (i == end) return std::nullopt;
  // Returned as a copy, so the name survives later edits of the text.
  return std::string(text.substr(i, end - i));
}

// No range is enforced: "150%" gives 1.5, and convert_p3 clamps the final result.
std::optional<double> parse_css_component(std::string_view text) {
  if (!text.empty() && text.back() == '%') {
    const auto v = decimal::parse_f64(text.substr(0, text.size() - 1));
    if (!v) return std::nullopt;
    return *v / 100.0;
  }
  if (text == "none") return 0.0;
  return decimal::parse_f64(text);
}

std::string normalize_invalid_svg_values(std::string svg) {
  // Capital "none" for fill and stroke.
  for (std::size_t at = ifind(svg, "none", 0); at != std::string::npos; at = ifind(svg, "none", at + 4)) {
    // Old and new text are both 4 bytes long, so at + 4 stays the right place to resume.
    if (property_is(svg, at, {"fill", "stroke"})) svg.replace(at, 4, "none");
  }
  // A transform of "none" is the identity.
  static constexpr std::string_view kIdentity = "matrix(1 0 0 1 0 0)";
  for (std::size_t at = ifind(svg, "none", 0); at != std::string::npos;) {
    if (property_is(svg, at, {"transform"})) {
      svg.replace(at, 4, kIdentity);
      // The 4 bytes have become 19, so the search resumes behind the whole replacement.
      at = ifind(svg, "none", at + kIdentity.size());
    } else {
      at = ifind(svg, "none", at + 4);
    }
  }
  // Display P3 colours become sRGB hexadecimal or rgba colours.
  static constexpr std::string_view kP3 = "color(display-p3";
  for (std::size_t at = ifind(svg, kP3, 0); at != std::string::npos;) {
    const std::size_t args = at + kP3.size();
    if (args >= svg.size()) break;
    const std::size_t close = svg.find(')', args);
    // Without a ')' from here on, no later colour can be complete either, so the pass ends.
    if (close == std::string::npos) break;
    std::optional<std::string> out;
    if (property_is(svg, at, {"fill", "stroke", "color", "stop-color", "flood-color", "solid-color", "lighting-color"}))
      out = convert_p3(std::string_view(svg).substr(args, close - args));
    std::size_t next = close + 1;
    if (out) {
      svg.replace(at, close + 1 - at, *out);
      // close refers to the old text and is stale after the replacement: "color(display-p3 1 0 0)"
      // shrinks from 23 bytes to 7.
      next = at + out->size();
    }
    at = ifind(svg, kP3, next);
  }
  return svg;
}

}  // namespace cdn_symbol_icons::source
