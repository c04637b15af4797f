/*
 * Splits Mermaid text into an optional YAML front matter block and the diagram body, and turns the
 * block's "config" mapping into a RenderConfig. parse_mermaid_frontmatter finds the two "---"
 * lines, checks size and nesting with too_deep before the YAML parser runs, and gives the root
 * node to read_config. read_config looks keys up with mapping_value and converts scalars with
 * value_to_string and value_to_u32, which share plain_kind's typing of unquoted text. Nothing here
 * reports an error: what cannot be read leaves its field unset or at a default.
 * RenderConfig::to_mermaid_theme and font_size_value later turn the stored settings into a theme
 * and a number.
 */
#include <charconv>
#include <cmath>
#include <exception>

#include <yaml-cpp/yaml.h>

#include <mermaid_to_svg/config.hpp>
#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <unicode_text/unicode_text.hpp>
#include "yaml_values.hpp"

namespace mermaid_to_svg::config {
namespace {

// A scalar without a tag of its own: plain ("?") or quoted ("!").
bool is_untagged(const YAML::Node& n) { return n.Tag() == "?" || n.Tag() == "!" || n.Tag().empty(); }
// Narrower than is_untagged: quoted scalars and those with an empty tag are not plain, so their
// text is taken as written and never typed.
bool is_plain(const YAML::Node& n) { return n.Tag() == "?"; }

// Empty input gives false, so callers reject a sign or prefix with nothing after it, such as "+"
// or "0x".
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The YAML core schema's reading of a plain scalar.
enum class PlainKind { Null, Bool, Int, Float, String };

// Order matters: integers are tested before the float scan, which would also accept bare digits. A
// sign is allowed only before decimal digits, floats and infinities, so "-12" is Int while "-0x10"
// stops at the "x" and is String.
PlainKind plain_kind(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return PlainKind::Null;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") return PlainKind::Bool;
  std::string_view u = s;
  if (u.starts_with('+') || u.starts_with('-')) u.remove_prefix(1);
  if (all_of(u, is_digit)) return PlainKind::Int;
  if (s.starts_with("0x") && all_of(s.substr(2), is_hex)) return PlainKind::Int;
  if (s.starts_with("0o") && all_of(s.substr(2), is_octal)) return PlainKind::Int;
  // Infinity is compared without its sign and NaN with it, so "-.inf" is Float but "-.nan" is
  // String.
  if (u == ".inf" || u == ".Inf" || u == ".INF" || s == ".nan" || s == ".NaN" || s == ".NAN") return PlainKind::Float;
  // [0-9]* ( . [0-9]* )? ( [eE] [-+]? [0-9]+ )? with at least one digit before the exponent.
  std::size_t i = 0, digits = 0;
  while (i < u.size() && is_digit(u[i])) ++i, ++digits;
  if (i < u.size() && u[i] == '.') {
    ++i;
    while (i < u.size() && is_digit(u[i])) ++i, ++digits;
  }
  // Rejects "." and "e5", while "1." and ".5" both pass with one digit.
  if (digits == 0) return PlainKind::String;
  if (i < u.size() && (u[i] == 'e' || u[i] == 'E')) {
    ++i;
    if (i < u.size() && (u[i] == '+' || u[i] == '-')) ++i;
    // An exponent needs at least one digit after its optional sign, so "1e" and "1e+" stay
    // strings.
    if (!all_of(u.substr(i), is_digit)) return PlainKind::String;
    i = u.size();
  }
  return i == u.size() ? PlainKind::Float : PlainKind::String;
}

// Integer value of a plain integer scalar; absent when it does not fit 64 bits.
std::optional<std::int64_t> plain_int(std::string_view s) {
  bool negative = false;
  if (s.starts_with('+') || s.starts_with('-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.starts_with("0x")) {
    base = 16, s.remove_prefix(2);
  } else if (s.starts_with("0o")) {
    base = 8, s.remove_prefix(2);
  }
  // The magnitude is parsed unsigned, because that of the smallest 64-bit integer, 2^63, does not
  // fit the signed type.
  std::uint64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (negative) {
    // A negative value may have a magnitude one larger than INT64_MAX. The unsigned subtraction
    // below wraps, so magnitude 5 becomes 2^64 - 5, which converts to -5.
    if (v > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - v);
  }
  if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// Returns the value of the first entry whose scalar key has exactly this text, so an earlier
// duplicate wins. Keys that are not scalars are passed over, and a node that is not a mapping
// gives nothing.
std::optional<YAML::Node> mapping_value(const YAML::Node& value, std::string_view key) {
  if (!value.IsMap()) return std::nullopt;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it->first.IsScalar() && it->first.Scalar() == key) return it->second;
  }
  return std::nullopt;
}

// Normalises plain scalars instead of echoing them: "True" becomes "true", "0x10" becomes "16" and
// "1e2" becomes "100.0". Nulls, collections and scalars with an explicit tag give nothing.
std::optional<std::string> value_to_string(const YAML::Node& value) {
  if (!value.IsScalar() || !is_untagged(value)) return std::nullopt;
  const std::string& s = value.Scalar();
  if (!is_plain(value)) return s;
  switch (plain_kind(s)) {
    case PlainKind::Null: return std::nullopt;
    case PlainKind::Bool: return (s[0] == 't' || s[0] == 'T') ? "true" : "false";
    case PlainKind::Int:
      if (const auto v = plain_int(s)) return std::to_string(*v);
      // An integer too large for 64 bits keeps its own text.
      return s;
    case PlainKind::Float: {
      double d = 0;
      std::string_view u = s;
      // std::from_chars does not accept a leading plus sign.
      if (u.starts_with('+')) u.remove_prefix(1);
      if (u.find("inf") != u.npos || u.find("Inf") != u.npos || u.find("INF") != u.npos) {
        return u.starts_with('-') ? ".-inf" : ".inf";
      }
      if (u.find_first_of("nN") != u.npos && u.find_first_of("aA") != u.npos) return ".nan";
      const auto r = std::from_chars(u.data(), u.data() + u.size(), d);
      // A number outside the range of double, such as "1e999", also keeps its text.
      if (r.ec != std::errc()) return s;
      char buf[64];
      const auto w = std::to_chars(buf, buf + sizeof buf, d);
      std::string text(buf, w.ptr);
      // Keeps a whole float distinct from an integer: 2e0 is printed as "2" and gets ".0". Text
      // that already has a point or an exponent is left alone.
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return text;
    }
    case PlainKind::String: return s;
  }
  return s;
}

// Plain integers may be decimal, hexadecimal or octal, but quoted text must be decimal digits with
// an optional plus. Plain "0x20" gives 32, while quoted "0x20" and plain "5.0" give nothing.
// Negative values and values above 32 bits are refused, not clamped.
std::optional<std::uint32_t> value_to_u32(const YAML::Node& value) {
  if (!value.IsScalar() || !is_untagged(value)) return std::nullopt;
  std::string_view s = value.Scalar();
  if (is_plain(value)) {
    const PlainKind kind = plain_kind(s);
    if (kind == PlainKind::Int) {
      const auto v = plain_int(s);
      if (!v || *v < 0 || *v > 0xFFFFFFFFLL) return std::nullopt;
      return static_cast<std::uint32_t>(*v);
    }
    if (kind != PlainKind::String) return std::nullopt;
  }
  if (s.starts_with('+')) s.remove_prefix(1);
  if (!all_of(s, is_digit)) return std::nullopt;
  std::uint64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || v > 0xFFFFFFFFULL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The YAML reader descends once per level of nesting; front matter whose flow brackets,
// indentation or compact sequences go deeper than the limit is not read at all.
bool too_deep(std::string_view yaml) {
  std::size_t depth = 0;
  std::size_t line_start = 0;
  // Runs one step past the end so that a last line without a line feed is checked too.
  for (std::size_t i = 0; i <= yaml.size(); ++i) {
    if (i == yaml.size() || yaml[i] == '\n') {
      const std::string_view line = yaml.substr(line_start, i - line_start);
      std::size_t indent = 0;
      while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
      std::size_t compact = 0;
      for (std::size_t k = 0; k + 1 < line.size(); ++k) {
        // Counts indicators followed by a space, since each can open a level on the same line: "-
        // - - a" counts as 3.
        if ((line[k] == '-' || line[k] == ':' || line[k] == '?') && line[k + 1] == ' ') ++compact;
      }
      // Indentation is allowed two columns per level. Bracket depth, unlike these two counts,
      // carries over from line to line.
      if (indent > 2 * limits::kMaxFrontMatterDepth || compact > limits::kMaxFrontMatterDepth) return true;
      line_start = i + 1;
      continue;
    }
    const char c = yaml[i];
    if (c == '[' || c == '{') {
      if (++depth > limits::kMaxFrontMatterDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned counter.
      --depth;
    }
  }
  return false;
}

// Each setting is read on its own, so one bad value does not discard the others. An unknown theme
// name leaves the theme unset.
RenderConfig read_config(const YAML::Node& root) {
  RenderConfig cfg;
  const auto config = mapping_value(root, "config");
  if (!config || !config->IsMap()) return cfg;
  if (const auto v = mapping_value(*config, "theme")) {
    if (const auto name = value_to_string(*v)) {
      if (*name == "default") cfg.theme = ThemeName::Default;
      if (*name == "base") cfg.theme = ThemeName::Base;
      if (*name == "dark") cfg.theme = ThemeName::Dark;
      if (*name == "forest") cfg.theme = ThemeName::Forest;
      if (*name == "neutral") cfg.theme = ThemeName::Neutral;
    }
  }
  if (const auto vars = mapping_value(*config, "themeVariables"); vars && vars->IsMap()) {
    theme::MermaidThemeVariables tv;
    for (auto it = vars->begin(); it != vars->end(); ++it) {
      if (!it->first.IsScalar()) continue;
      const auto value = value_to_string(it->second);
      if (value) tv.apply_mermaid_alias(it->first.Scalar(), *value);
    }
    // Set even when no alias was applied, which is why to_mermaid_theme also asks any_set().
    cfg.theme_variables = tv;
  }
  if (const auto v = mapping_value(*config, "fontFamily")) cfg.font_family = value_to_string(*v);
  if (const auto v = mapping_value(*config, "fontSize")) cfg.font_size = value_to_string(*v);
  if (const auto flow = mapping_value(*config, "flowchart"); flow && flow->IsMap()) {
    if (const auto v = mapping_value(*flow, "curve")) cfg.flowchart_curve = value_to_string(*v);
    if (const auto v = mapping_value(*flow, "nodeSpacing")) cfg.node_spacing = value_to_u32(*v);
    if (const auto v = mapping_value(*flow, "rankSpacing")) cfg.rank_spacing = value_to_u32(*v);
    if (const auto v = mapping_value(*flow, "padding")) cfg.padding = value_to_u32(*v);
    if (const auto v = mapping_value(*flow, "wrappingWidth")) cfg.wrapping_width = value_to_u32(*v);
  }
  return cfg;
}

}  // namespace

// Returns nothing when neither a theme nor any variable was given, so the caller can tell that
// from an explicit default. Default, Base and variables alone all start from the light theme.
std::optional<theme::MermaidTheme> RenderConfig::to_mermaid_theme() const {
  const bool vars = theme_variables && theme_variables->any_set();
  if (!theme && !vars) return std::nullopt;
  theme::MermaidTheme t = theme::MermaidTheme::light();
  if (theme == ThemeName::Dark) t = theme::MermaidTheme::dark();
  if (theme == ThemeName::Forest) t = theme::MermaidTheme::forest();
  if (theme == ThemeName::Neutral) t = theme::MermaidTheme::neutral();
  // Must come after the base theme is chosen, or the assignments above would overwrite the
  // variables.
  if (vars) theme_variables->apply_to(t);
  return t;
}

// Without both delimiters the whole text is returned as the body, with a default config. Blank
// lines before the opening delimiter are allowed, but any other first line means there is no front
// matter.
ParsedMermaidSource parse_mermaid_frontmatter(std::string_view text) {
  // Lines with their byte ranges; a line ends after its line feed.
  std::size_t pos = 0;
  std::size_t open_end = std::string_view::npos;  // just after the opening line
  std::size_t close_start = 0, close_end = 0;
  bool closed = false;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view content = unicode_text::trim(text.substr(pos, end - pos));
    if (!content.empty()) {
      if (open_end == std::string_view::npos) {
        if (content != "---") return {std::string(text), {}};
        open_end = end;
      } else if (content == "---") {
        close_start = pos, close_end = end, closed = true;
        break;
      }
    }
    pos = end;
  }
  if (!closed) return {std::string(text), {}};
  ParsedMermaidSource out;
  // The body is set before the YAML is examined, so a block that is too large, too deep or
  // malformed is still cut from the diagram. For "---\ntheme: x\n---\ngraph TD" the closing line
  // spans bytes 13 to 17 and the body is "graph TD".
  out.body = std::string(text.substr(close_end));
  const std::string_view yaml = unicode_text::trim(text.substr(open_end, close_start - open_end));
  if (yaml.empty() || yaml.size() > limits::kMaxFrontMatterBytes || too_deep(yaml)) return out;
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    if (root.IsMap()) out.config = read_config(root);
  } catch (const std::exception&) {
    // YAML::Load throws on malformed input; the config then falls back to defaults as a whole.
    out.config = {};
  }
  return out;
}

// Accepts a number with an optional "px": "18px" and "+18" give 18. A missing value, another unit
// such as "1.5em", and zero, negative or non-finite numbers give 16.
double font_size_value(const std::optional<std::string>& font_size) {
  if (!font_size) return 16;
  std::string_view s = unicode_text::trim(*font_size);
  if (s.ends_with("px")) s.remove_suffix(2);
  s = unicode_text::trim(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return 16;
  return (std::isfinite(v) && v > 0) ? v : 16;
}

namespace detail {

// Exposes the file-local conversion to other source files, so that they read scalars by the same
// rules.
std::optional<std::string> yaml_scalar_text(const YAML::Node& value) { return value_to_string(value); }

bool yaml_too_deep(std::string_view yaml) { return too_deep(yaml); }

}  // namespace detail

}  // namespace mermaid_to_svg::config
