/*
 * Reads a C4 diagram line by line into elements, relations and boundaries. A line is cut at its
 * first parenthesis into a macro name and an argument text, the arguments are split at commas, and
 * the name decides which list the result joins. A stack of open boundaries, with "global" at its
 * foot, gives each element and boundary its parent, so the lines must be taken in order. Once the
 * header is read, only exceeding the size limits is an error; lines that do not read are passed
 * over.
 */
#include <algorithm>
#include <array>
#include <optional>

#include <mermaid_to_svg/c4_diagram.hpp>
#include <mermaid_to_svg/limits.hpp>
#include <unicode_text/unicode_text.hpp>

#include "text_util.hpp"

namespace mermaid_to_svg::c4_diagram {
namespace {

using error::MermaidError;

constexpr std::array<std::string_view, 5> kKinds = {"C4Context", "C4Container", "C4Component", "C4Dynamic",
                                                    "C4Deployment"};

// `has_technology` decides what the third argument means: Container(a, b, c, d) has technology c
// and description d, while System(a, b, c) has description c and no technology.
struct ElementMacro {
  std::string_view name;
  std::string_view kind;
  bool has_technology;
};

constexpr ElementMacro kElements[] = {
    {"Person", "person", false},
    {"Person_Ext", "external_person", false},
    {"System", "system", false},
    {"System_Ext", "external_system", false},
    {"SystemDb", "system_db", false},
    {"SystemDb_Ext", "external_system_db", false},
    {"SystemQueue", "system_queue", false},
    {"SystemQueue_Ext", "external_system_queue", false},
    {"Container", "container", true},
    {"Container_Ext", "external_container", true},
    {"ContainerDb", "container_db", true},
    {"ContainerDb_Ext", "external_container_db", true},
    {"ContainerQueue", "container_queue", true},
    {"ContainerQueue_Ext", "external_container_queue", true},
    {"Component", "component", true},
    {"Component_Ext", "external_component", true},
    {"ComponentDb", "component_db", true},
    {"ComponentDb_Ext", "external_component_db", true},
    {"ComponentQueue", "component_queue", true},
    {"ComponentQueue_Ext", "external_component_queue", true},
};

// The suffix is accepted but not kept: these names all yield the kind "rel", those of the next
// list "birel", with the ends in written order.
constexpr std::string_view kRels[] = {"Rel", "Rel_U", "Rel_D", "Rel_L", "Rel_R", "Rel_Back", "Rel_Neighbor"};
constexpr std::string_view kBiRels[] = {"BiRel", "BiRel_U", "BiRel_D", "BiRel_L", "BiRel_R", "BiRel_Neighbor"};
constexpr std::string_view kBoundaries[] = {
    "Boundary",        "System_Boundary",   "Container_Boundary", "Enterprise_Boundary",
    "Deployment_Node", "Deployment_Node_L", "Deployment_Node_R"};

template <std::size_t N>
bool one_of(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The text between the first "(" and the ")" that closes it (parentheses inside double
// quotes do not count); absent without a "(" or without that ")".
std::optional<std::string_view> macro_args(std::string_view line, std::size_t open) {
  int level = 0;
  bool quoted = false;
  // `level` counts only parentheses opened after the first, so f(a, g(b)) yields "a, g(b)":
  // closing g brings it back to 0, and the next one ends the text. An unclosed quote hides the
  // rest of the line and gives no result.
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++level;
    } else if (!quoted && c == ')') {
      if (level == 0) return line.substr(open + 1, i - open - 1);
      --level;
    }
  }
  return std::nullopt;
}

// A macro with too few arguments gets empty fields instead of being refused.
std::string arg(const std::vector<std::string>& args, std::size_t i) { return i < args.size() ? args[i] : ""; }

}  // namespace

// Quotes are dropped, and commas and parentheses inside them are plain text. Empty arguments in
// the middle are kept so that later ones hold their positions, but an empty last one is dropped:
// a,,"x, y", gives "a", "" and "x, y".
std::vector<std::string> split_macro_args(std::string_view args) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  int level = 0;
  for (const char c : args) {
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      current += c;
    } else if (c == ',' && level == 0) {
      out.emplace_back(unicode_text::trim(current));
      current.clear();
    } else {
      if (c == '(') ++level;
      // Stops at 0, because a negative level from a stray ")" would keep later commas from
      // splitting.
      if (c == ')' && level > 0) --level;
      current += c;
    }
  }
  const std::string_view last = unicode_text::trim(current);
  if (!last.empty()) out.emplace_back(last);
  return out;
}

std::expected<C4Diagram, MermaidError> parse_c4_diagram(std::string_view text) {
  const std::vector<std::string_view> lines = detail::split_lines(text);
  C4Diagram d;
  // The layout collects elements under the parent "global" and skips the boundary of that name, so
  // the alias must be the same here, in `open` and there.
  d.boundaries.push_back(C4Boundary{"global", "global", "global", "", 0, 0, 0, 0});
  std::vector<std::string> open{"global"};
  bool header = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    const std::string_view t = unicode_text::trim(lines[i]);
    if (t.empty() || (t.size() >= 2 && t.starts_with("%%"))) continue;
    if (!header) {
      const std::string_view word = detail::first_word(t);
      if (std::find(kKinds.begin(), kKinds.end(), word) == kKinds.end()) {
        return std::unexpected(
            MermaidError::parse("Expected C4 diagram type, got '" + std::string(word) + "'", number));
      }
      d.diagram_type = std::string(word);
      header = true;
      continue;
    }
    // Comes before the search for a parenthesis, so a title may contain one. A later title
    // replaces an earlier one.
    if (t.size() > 5 && t.starts_with("title ")) {
      d.title = std::string(unicode_text::trim(t.substr(6)));
      continue;
    }
    if (t == "title") continue;
    if (t == "end" || t == "}") {
      // The foot of the stack stays, so surplus closing lines have no effect and open.back() is
      // valid throughout.
      if (open.size() > 1) open.pop_back();
      continue;
    }
    const std::size_t paren = t.find('(');
    if (paren == std::string_view::npos) continue;
    const auto inner = macro_args(t, paren);
    if (!inner) continue;
    const std::string_view name = unicode_text::trim(t.substr(0, paren));
    const std::vector<std::string> args = split_macro_args(*inner);
    // Names are compared whole and with their case, so a line with "person(" is no element and is
    // passed over.
    const auto element =
        std::find_if(std::begin(kElements), std::end(kElements), [&](const ElementMacro& m) { return m.name == name; });
    if (element != std::end(kElements)) {
      C4Shape s;
      s.alias = arg(args, 0);
      s.kind = std::string(element->kind);
      s.label = arg(args, 1);
      if (element->has_technology) {
        s.technology = arg(args, 2);
        s.description = arg(args, 3);
      } else {
        s.description = arg(args, 2);
      }
      s.parent = open.back();
      d.shapes.push_back(std::move(s));
    } else if (one_of(name, kRels) || one_of(name, kBiRels)) {
      d.rels.push_back(
          C4Rel{one_of(name, kRels) ? "rel" : "birel", arg(args, 0), arg(args, 1), arg(args, 2), arg(args, 3)});
    } else if (one_of(name, kBoundaries)) {
      // The parent is read before the new alias is pushed; the other way round, the boundary would
      // become its own parent. It stays open until a line that is just "end" or "}".
      d.boundaries.push_back(C4Boundary{arg(args, 0), arg(args, 1), arg(args, 2), open.back(), 0, 0, 0, 0});
      open.push_back(arg(args, 0));
    }
    // The "global" boundary counts too, so elements and declared boundaries together may number
    // kMaxNodes - 1.
    if (d.shapes.size() + d.boundaries.size() > limits::kMaxNodes || d.rels.size() > limits::kMaxEdges) {
      return std::unexpected(MermaidError::parse("More than " + std::to_string(limits::kMaxNodes) +
                                                     " elements and boundaries or " +
                                                     std::to_string(limits::kMaxEdges) + " relations",
                                                 number));
    }
  }
  if (!header) return std::unexpected(MermaidError::parse("Expected C4 diagram type declaration", 1));
  return d;
}

}  // namespace mermaid_to_svg::c4_diagram
