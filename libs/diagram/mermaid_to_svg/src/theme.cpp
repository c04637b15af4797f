/*
 * Supplies four built-in palettes, lets theme variables override their colours, and decides which
 * colour texts are accepted. Overrides given by key pass through apply_mermaid_alias, which stores
 * only values that is_safe_colour accepts; apply_to then copies the stored ones over a palette.
 * safe_theme checks a complete theme and fills rejected entries from the light palette.
 * is_safe_colour knows three forms: hex digits after "#", an rgb or hsl function, and a name from
 * the table.
 */
#include <algorithm>
#include <array>
#include <cstddef>

#include <mermaid_to_svg/theme.hpp>
#include <unicode_text/unicode_text.hpp>

namespace mermaid_to_svg::theme {

namespace {

// The light grey box behind edge labels of the light palettes; the dark palette's box is as
// dark as its nodes, so its white text keeps its contrast.
constexpr const char* kLightLabelBox = "rgba(232,232,232,0.8)";
constexpr const char* kDarkLabelBox = "rgba(45,45,45,0.8)";

// The CSS colour names, sorted.
constexpr std::array<std::string_view, 149> kColourNames = {
    "aliceblue",
    "antiquewhite",
    "aqua",
    "aquamarine",
    "azure",
    "beige",
    "bisque",
    "black",
    "blanchedalmond",
    "blue",
    "blueviolet",
    "brown",
    "burlywood",
    "cadetblue",
    "chartreuse",
    "chocolate",
    "coral",
    "cornflowerblue",
    "cornsilk",
    "crimson",
    "cyan",
    "darkblue",
    "darkcyan",
    "darkgoldenrod",
    "darkgray",
    "darkgreen",
    "darkgrey",
    "darkkhaki",
    "darkmagenta",
    "darkolivegreen",
    "darkorange",
    "darkorchid",
    "darkred",
    "darksalmon",
    "darkseagreen",
    "darkslateblue",
    "darkslategray",
    "darkslategrey",
    "darkturquoise",
    "darkviolet",
    "deeppink",
    "deepskyblue",
    "dimgray",
    "dimgrey",
    "dodgerblue",
    "firebrick",
    "floralwhite",
    "forestgreen",
    "fuchsia",
    "gainsboro",
    "ghostwhite",
    "gold",
    "goldenrod",
    "gray",
    "green",
    "greenyellow",
    "grey",
    "honeydew",
    "hotpink",
    "indianred",
    "indigo",
    "ivory",
    "khaki",
    "lavender",
    "lavenderblush",
    "lawngreen",
    "lemonchiffon",
    "lightblue",
    "lightcoral",
    "lightcyan",
    "lightgoldenrodyellow",
    "lightgray",
    "lightgreen",
    "lightgrey",
    "lightpink",
    "lightsalmon",
    "lightseagreen",
    "lightskyblue",
    "lightslategray",
    "lightslategrey",
    "lightsteelblue",
    "lightyellow",
    "lime",
    "limegreen",
    "linen",
    "magenta",
    "maroon",
    "mediumaquamarine",
    "mediumblue",
    "mediumorchid",
    "mediumpurple",
    "mediumseagreen",
    "mediumslateblue",
    "mediumspringgreen",
    "mediumturquoise",
    "mediumvioletred",
    "midnightblue",
    "mintcream",
    "mistyrose",
    "moccasin",
    "navajowhite",
    "navy",
    "oldlace",
    "olive",
    "olivedrab",
    "orange",
    "orangered",
    "orchid",
    "palegoldenrod",
    "palegreen",
    "paleturquoise",
    "palevioletred",
    "papayawhip",
    "peachpuff",
    "peru",
    "pink",
    "plum",
    "powderblue",
    "purple",
    "rebeccapurple",
    "red",
    "rosybrown",
    "royalblue",
    "saddlebrown",
    "salmon",
    "sandybrown",
    "seagreen",
    "seashell",
    "sienna",
    "silver",
    "skyblue",
    "slateblue",
    "slategray",
    "slategrey",
    "snow",
    "springgreen",
    "steelblue",
    "tan",
    "teal",
    "thistle",
    "tomato",
    "transparent",
    "turquoise",
    "violet",
    "wheat",
    "white",
    "whitesmoke",
    "yellow",
    "yellowgreen",
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Line breaks do not count as space, so a colour with one inside or around it is rejected.
bool is_space(char c) { return c == ' ' || c == '\t'; }

// One number of a colour function: an optional sign, digits with an optional fraction (or a
// fraction alone), an optional exponent, then "%" or, for a hue, "deg". Advances `i` past it.
bool read_number(std::string_view s, std::size_t& i, bool hue) {
  // On failure `i` may already have moved; is_colour_function gives up at once, so it never reads
  // from that position.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  // One digit on either side of the point is enough: "5." and ".5" pass, a lone "." does not.
  bool digits = i > int_start;
  if (i < s.size() && s[i] == '.') {
    const std::size_t frac_start = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    digits = digits || i > frac_start;
  }
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent is scanned with its own index, and `i` follows only once a digit is found.
    // "1e-3" is read whole, while "1e" fails the number.
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t exp_start = j;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j == exp_start) return false;
    i = j;
  }
  if (i < s.size() && s[i] == '%') {
    // A percent sign is taken after any number, "deg" only in lower case and only for a hue. At
    // the end of the text substr gives an empty view, so the comparison is simply false.
    ++i;
  } else if (hue && s.substr(i, 3) == "deg") {
    i += 3;
  }
  return true;
}

// "rgb(", "rgba(", "hsl(" or "hsla(" (any case), three or four numbers separated by commas,
// spaces or a "/", and ")" ending the text.
bool is_colour_function(std::string_view s) {
  const std::size_t open = s.find('(');
  // Finding "(" first proves the text is not empty, which back() needs.
  if (open == std::string_view::npos || s.back() != ')') return false;
  const std::string name = unicode_text::ascii_lower(s.substr(0, open));
  if (name != "rgb" && name != "rgba" && name != "hsl" && name != "hsla") return false;
  const bool hsl = name[0] == 'h';
  // Drops the name and both brackets: "rgb(1,2,3)" has 10 characters and "(" at 3, so 5 characters
  // from index 4 remain, "1,2,3". The length cannot go below zero, because the closing bracket
  // comes after the opening one.
  const std::string_view body = s.substr(open + 1, s.size() - open - 2);
  std::size_t i = 0;
  int count = 0;
  for (;;) {
    while (i < body.size() && is_space(body[i])) ++i;
    // A number must follow at each turn, so an empty body, a doubled comma and a trailing comma
    // all fail here. Only the first number of an hsl form is the hue.
    if (!read_number(body, i, hsl && count == 0)) return false;
    ++count;
    while (i < body.size() && is_space(body[i])) ++i;
    if (i == body.size()) break;
    // Takes at most one separator; spaces alone also separate, so "1 2 3/0.5" gives four numbers.
    if (body[i] == ',' || body[i] == '/') ++i;
  }
  // The count is not tied to the name: rgb may have four numbers and rgba three. Only the form is
  // judged, not the range of the numbers.
  return count == 3 || count == 4;
}

}  // namespace

// The values are matched to fields by position, in the order safe_theme lists them. safe_theme
// also uses this palette as its fallback without checking it, so each colour here has to be one
// is_safe_colour accepts.
MermaidTheme MermaidTheme::light() {
  return {"#ffffff", "#ECECFF", "#9370DB", "#333333", "#333333", "#ffffde", "#aaaa33", kLightLabelBox};
}
MermaidTheme MermaidTheme::dark() {
  return {"#1e1e1e", "#2d2d2d", "#888888", "#ffffff", "#888888", "#3a3a20", "#888844", kDarkLabelBox};
}
MermaidTheme MermaidTheme::forest() {
  // Clusters share the fill and border of the nodes, as they do in neutral.
  return {"#f4f4f4", "#cde498", "#13540c", "#333333", "#333333", "#cde498", "#13540c", kLightLabelBox};
}
MermaidTheme MermaidTheme::neutral() {
  return {"#ffffff", "#eeeeee", "#999999", "#333333", "#333333", "#eeeeee", "#999999", kLightLabelBox};
}

// The result says whether the key is known, not whether the value was stored: "primaryColor" with
// a rejected colour still returns true. Keys are matched exactly, including case. Where several
// keys lead to one field, the last accepted value wins.
bool MermaidThemeVariables::apply_mermaid_alias(std::string_view key, std::string_view value) {
  std::optional<std::string>* field = nullptr;
  if (key == "background") {
    field = &background;
  } else if (key == "primaryColor" || key == "mainBkg") {
    field = &primary_color;
  } else if (key == "primaryBorderColor" || key == "nodeBorder") {
    field = &primary_border_color;
  } else if (key == "primaryTextColor" || key == "textColor" || key == "nodeTextColor") {
    field = &primary_text_color;
  } else if (key == "lineColor" || key == "defaultLinkColor") {
    field = &line_color;
  } else if (key == "clusterBkg") {
    field = &cluster_bkg;
  } else if (key == "clusterBorder") {
    field = &cluster_border;
  } else {
    return false;
  }
  // A rejected value leaves an earlier one in place. An accepted value is stored as given, with
  // any spaces around it, since is_safe_colour trims only its own view.
  if (is_safe_colour(value)) *field = std::string(value);
  return true;
}

// Unset variables leave the palette's colour alone. No variable covers the edge label box, so it
// stays as the palette has it even when the background changes.
void MermaidThemeVariables::apply_to(MermaidTheme& theme) const {
  const auto put = [](std::string& dst, const std::optional<std::string>& v) {
    if (v) dst = *v;
  };
  put(theme.background, background);
  put(theme.primary_color, primary_color);
  put(theme.primary_border_color, primary_border_color);
  put(theme.primary_text_color, primary_text_color);
  put(theme.line_color, line_color);
  put(theme.cluster_bkg, cluster_bkg);
  put(theme.cluster_border, cluster_border);
}

// Tests whether a value is present, not what it holds.
bool MermaidThemeVariables::any_set() const {
  return background || primary_color || primary_border_color || primary_text_color || line_color || cluster_bkg ||
         cluster_border;
}

bool is_safe_colour(std::string_view text) {
  // Measured before trimming, so padding counts: "black" with 60 spaces around it is 65 long and
  // fails.
  if (text.size() > 64) return false;
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty()) return false;
  if (text.front() == '#') {
    // Counts the digits after "#": "#fff" has 3 and passes, while 5 or 7 digits fail.
    const std::size_t n = text.size() - 1;
    return (n == 3 || n == 4 || n == 6 || n == 8) && std::all_of(text.begin() + 1, text.end(), is_hex_digit);
  }
  if (text.find('(') != std::string_view::npos) return is_colour_function(text);
  const std::string lower = unicode_text::ascii_lower(text);
  // The search needs the table in byte order and lower case, hence the lowered copy. A name added
  // out of order could make lookups miss, and the array's size must grow with it.
  return std::binary_search(kColourNames.begin(), kColourNames.end(), std::string_view(lower));
}

MermaidTheme safe_theme(const MermaidTheme& theme) {
  const MermaidTheme light = MermaidTheme::light();
  // Returns a copy either way, so the new theme does not depend on the one passed in.
  const auto pick = [](const std::string& c, const std::string& fallback) { return is_safe_colour(c) ? c : fallback; };
  // The edge label box falls back differently from the rest: first to the theme's own background,
  // then to the light one. A rejected box colour on a "#1e1e1e" background therefore becomes
  // "#1e1e1e", which keeps the labels in tune with a dark theme.
  return {pick(theme.background, light.background),
          pick(theme.primary_color, light.primary_color),
          pick(theme.primary_border_color, light.primary_border_color),
          pick(theme.primary_text_color, light.primary_text_color),
          pick(theme.line_color, light.line_color),
          pick(theme.cluster_bkg, light.cluster_bkg),
          pick(theme.cluster_border, light.cluster_border),
          is_safe_colour(theme.edge_label_background) ? theme.edge_label_background
                                                      : pick(theme.background, light.background)};
}

}  // namespace mermaid_to_svg::theme
