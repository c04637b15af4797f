/*
 * Turns requirement diagram text into an SVG of boxes joined by labelled relationships. Parsing
 * yields nodes by name and a list of relations; each node is then measured, the layered layout
 * places boxes and routes edges, and the writer turns the positions into markup. Box texts are
 * kept relative to the centre of their box from measuring to writing, so moving a box means
 * changing just its position. Errors from parsing or layout are passed on, and each stage works
 * only on the result of the one before it, plus the theme when writing.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include <layered_layout/records.hpp>
#include <mermaid_to_svg/requirement_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "statements.hpp"
#include "structure_layout.hpp"
#include "svg_markup.hpp"
#include "text_util.hpp"

namespace mermaid_to_svg::requirement_diagram {
namespace {

using error::MermaidError;

// Every text of a box and every relationship label is drawn at 16 pixels in the views' face.
constexpr double kUnit = text_wrap::cell_width(16);

// Used for boxes and for relationship labels alike, so it must match the 16px font size set in the
// style sheet of the writer.
double width_of(std::string_view text) { return text.empty() ? 0.0 : text_wrap::display_width_units(text) * kUnit; }

// An empty label is more than a missing text: it is how the parser decides to build an Element and
// not a Requirement.
struct Kind {
  std::string_view word;   // lower case
  std::string_view label;  // empty for an element
};

// The words must be lower case, because the parser lowers the input word before comparing. The
// labels are shown as the box header between << and >>.
constexpr std::array<Kind, 7> kKinds = {{
    {"requirement", "Requirement"},
    {"functionalrequirement", "Functional Requirement"},
    {"interfacerequirement", "Interface Requirement"},
    {"performancerequirement", "Performance Requirement"},
    {"physicalrequirement", "Physical Requirement"},
    {"designconstraint", "Design Constraint"},
    {"element", ""},
}};

// Bytes of multi-byte UTF-8 characters lie outside a to z, so they pass through unchanged.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// `line` cut at its first white-space character: the part before it and the rest after it.
std::pair<std::string_view, std::string_view> split_first_space(std::string_view line) {
  // Walks by whole characters so that white space beyond ASCII is found too. When nothing can be
  // decoded it still moves on by one byte, which guarantees an end.
  for (std::size_t i = 0; i < line.size();) {
    char32_t c = 0;
    const std::size_t n = unicode_text::decode_utf8(line, i, c);
    if (n != 0 && unicode_text::is_white_space(c)) return {line.substr(0, i), line.substr(i + n)};
    i += n == 0 ? 1 : n;
  }
  return {line, {}};
}

std::vector<std::string_view> words_without_dashes(std::string_view text) {
  // `a - satisfies` gives a and satisfies. Only a dash standing alone is dropped; one inside a
  // word stays.
  std::vector<std::string_view> out;
  for (const std::string_view w : detail::split_words(text)) {
    if (w != "-") out.push_back(w);
  }
  return out;
}

std::string property_value(std::string_view text) {
  std::string_view v = unicode_text::trim(text);
  while (!v.empty() && v.back() == ',') v.remove_suffix(1);
  // The second trim removes spaces that stood before the commas; without it `"high" ,` would keep
  // its quotes.
  v = unicode_text::trim(v);
  // One pair of matching quotes is removed, and spaces inside it survive. The length test stops a
  // lone quote from serving as both ends.
  if (v.size() >= 2 && ((v.front() == '\'' && v.back() == '\'') || (v.front() == '"' && v.back() == '"'))) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

// A known word is matched without regard to ASCII case and returned with a capital: HIGH becomes
// High. An unknown value is returned trimmed but otherwise as typed. The known words must be
// non-empty and start with a lower-case letter, or the capital would come out wrong.
std::string normalised(const std::string& value, std::initializer_list<std::string_view> known) {
  const std::string_view trimmed = unicode_text::trim(value);
  const std::string lower = unicode_text::ascii_lower(trimmed);
  for (const std::string_view k : known) {
    if (lower == k) {
      std::string out(k);
      out[0] = static_cast<char>(out[0] - 'a' + 'A');
      return out;
    }
  }
  return std::string(trimmed);
}

// Keys are matched with their case, which is why some properties are asked for in two spellings.
// If the first is present it wins, even when its value is empty.
std::string lookup(const std::map<std::string, std::string>& props, std::string_view first,
                   std::string_view second = {}) {
  if (const auto it = props.find(std::string(first)); it != props.end()) return it->second;
  if (!second.empty()) {
    if (const auto it = props.find(std::string(second)); it != props.end()) return it->second;
  }
  return {};
}

}  // namespace

std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Named); }

std::expected<RequirementDiagram, MermaidError> parse_requirement_diagram(std::string_view text) {
  auto statements = detail::body_statements(text, "requirementDiagram");
  if (!statements) return std::unexpected(std::move(statements.error()));
  const std::vector<detail::Statement>& lines = *statements;
  RequirementDiagram d;
  // Names and relationships are reported to this counter as they are read, and an error it returns
  // ends the parse.
  detail::StructureCounter counter("requirements and elements");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto [line, number] = lines[i];
    if (line.size() >= 10 && line.starts_with("direction ")) {
      const std::string_view rest = unicode_text::trim(line.substr(10));
      // Raised to upper case so that `lr` works like `LR`. If several direction statements appear,
      // the last one counts.
      const std::string upper = ascii_upper(rest);
      if (upper == "TB" || upper == "TD") {
        d.direction = Direction::TB;
      } else if (upper == "BT") {
        d.direction = Direction::BT;
      } else if (upper == "LR") {
        d.direction = Direction::LR;
      } else if (upper == "RL") {
        d.direction = Direction::RL;
      } else {
        return std::unexpected(MermaidError::parse("Invalid direction: " + std::string(rest), number));
      }
      continue;
    }
    const auto [kind_word, remainder] = split_first_space(line);
    const std::string kind_lower = unicode_text::ascii_lower(kind_word);
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds) {
      if (k.word == kind_lower) kind = &k;
    }
    // Stays false when the line begins with a kind word but opens no block; the line is then tried
    // as a relationship, so a node may bear the name of a kind.
    bool block = false;
    if (kind) {
      const std::string_view rest = unicode_text::trim(remainder);
      const auto [name_word, after_name] = split_first_space(rest);
      std::string_view name = name_word;
      while (!name.empty() && name.back() == '{') name.remove_suffix(1);
      name = unicode_text::trim(name);
      if (name.empty()) {
        return std::unexpected(MermaidError::parse("Expected name after '" + std::string(kind_word) + "'", number));
      }
      // Covers both `requirement foo {` and `requirement foo{`; in the second the brace is part of
      // the name word and was stripped from the name above.
      bool brace = after_name.find('{') != std::string_view::npos || name_word.ends_with('{');
      // The brace may stand on the next statement. Stepping over it keeps the loop below from
      // reading it as a property line.
      if (!brace && i + 1 < lines.size() && lines[i + 1].line.starts_with('{')) {
        brace = true;
        ++i;
      }
      // Without a brace, a name opens a block only as the very last statement, which gives a node
      // with no properties.
      if (brace || i + 1 >= lines.size()) {
        block = true;
        std::map<std::string, std::string> props;
        // Ends at a closing brace or at the end of the input, so an unclosed last block is
        // accepted. The index is left on the last statement used, and the outer loop moves on from
        // there.
        while (i + 1 < lines.size()) {
          const auto [body, body_number] = lines[++i];
          if (body.starts_with('}')) break;
          const std::size_t colon = body.find(':');
          if (colon == std::string_view::npos) {
            return std::unexpected(MermaidError::parse("Invalid property line: " + std::string(body), body_number));
          }
          // Only the first colon separates, so `text: a: b` stores `a: b` under text. A repeated
          // key keeps its last value.
          props[std::string(unicode_text::trim(body.substr(0, colon)))] = property_value(body.substr(colon + 1));
        }
        ReqNode node{std::string(name), Element{}};
        if (kind->label.empty()) {
          node.body = Element{lookup(props, "type"), lookup(props, "docref", "docRef")};
        } else {
          node.body = Requirement{std::string(kind->label), lookup(props, "id"), lookup(props, "text"),
                                  normalised(lookup(props, "risk"), {"low", "medium", "high"}),
                                  normalised(lookup(props, "verifyMethod", "verifymethod"),
                                             {"analysis", "inspection", "test", "demonstration"})};
        }
        if (auto e = counter.add_name(node.name, number)) return std::unexpected(std::move(*e));
        // Defining a name again replaces the earlier node.
        d.nodes.insert_or_assign(node.name, std::move(node));
      }
    }
    if (block) continue;
    const auto invalid = [&] {
      return std::unexpected(MermaidError::parse("Invalid relationship: " + std::string(line), number));
    };
    Relation r;
    // Reads `a - satisfies -> b`: the words before the arrow are source and type, what follows it
    // is the target.
    if (const std::size_t arrow = line.find("->"); arrow != std::string_view::npos) {
      const auto words = words_without_dashes(line.substr(0, arrow));
      const std::string_view target = unicode_text::trim(line.substr(arrow + 2));
      if (words.size() < 2 || target.empty()) return invalid();
      r = {std::string(words[0]), std::string(target), std::string(words[1])};
    } else if (const std::size_t back = line.find("<-"); back != std::string_view::npos) {
      const std::string_view target = unicode_text::trim(line.substr(0, back));
      // Reads `b <- satisfies - a`, where the words come in the opposite order. The result is the
      // same relation as for the forward form, from a to b.
      const auto words = words_without_dashes(line.substr(back + 2));
      if (target.empty() || words.size() < 2) return invalid();
      r = {std::string(words[1]), std::string(target), std::string(words[0])};
    } else {
      return std::unexpected(MermaidError::parse("Unrecognized requirementDiagram line: " + std::string(line), number));
    }
    if (auto e = counter.add_relationship(number)) return std::unexpected(std::move(*e));
    // Both ends are counted, though neither has to be defined as a node.
    if (auto e = counter.add_name(r.source, number)) return std::unexpected(std::move(*e));
    if (auto e = counter.add_name(r.target, number)) return std::unexpected(std::move(*e));
    d.relations.push_back(std::move(r));
  }
  return d;
}

// Measures a box and places its texts with the origin at its centre. With four properties content
// is 24 * 4 + 68 = 164 and the height 184, so the box spans -92 to 92. The header is at -72, the
// name at -48, the rows at -4, 20, 44 and 68, and the divider at -24.
NodeLayout measure_node(const ReqNode& node) {
  std::string header;
  std::vector<std::string> body;
  // An empty property takes no row, so the height depends on the filled ones alone.
  const auto add = [&](std::string_view prefix, const std::string& value) {
    if (!value.empty()) body.push_back(std::string(prefix) + value);
  };
  if (const auto* r = std::get_if<Requirement>(&node.body)) {
    header = "<<" + r->kind + ">>";
    add("ID: ", r->id);
    add("Text: ", r->text);
    add("Risk: ", r->risk);
    add("Verification: ", r->verification);
  } else {
    const auto& e = std::get<Element>(node.body);
    header = "<<Element>>";
    add("Type: ", e.type);
    add("Doc Ref: ", e.doc_ref);
  }
  NodeLayout box;
  const double n = static_cast<double>(body.size());
  const double content = 24 * n + 68;
  box.height = content + 20;
  double widest = std::max(width_of(header), width_of(node.name));
  for (const std::string& b : body) widest = std::max(widest, width_of(b));
  // Leaves 10 on each side of the widest text; the rows below start at that same distance from the
  // left edge.
  box.width = widest + 20;
  box.lines.push_back({header, "middle", 0, 10 - content / 2, false});
  box.lines.push_back({node.name, "middle", 0, 34 - content / 2, true});
  for (std::size_t i = 0; i < body.size(); ++i) {
    box.lines.push_back({body[i], "start", 10 - box.width / 2, 78 + 24 * static_cast<double>(i) - content / 2, false});
  }
  box.has_divider = !body.empty();
  // Lies between the name and the first row. A box without rows has no divider, and the 0 is then
  // not read by the writer.
  box.divider_y = box.has_divider ? 68 - box.height / 2 : 0;
  return box;
}

std::expected<DiagramLayout, MermaidError> layout_requirement_diagram(const RequirementDiagram& diagram) {
  DiagramLayout out;
  // Graph ids: the model's nodes first, in name order, then names used only by relationships.
  std::unordered_map<std::string_view, std::size_t> index;
  for (const auto& [name, node] : diagram.nodes) {
    index.emplace(name, out.nodes.size());
    out.nodes.push_back({name, 0, 0, measure_node(node)});
  }
  // Ids count on from the defined nodes and serve only the size check. With A and B defined, a
  // relation from A to C gives A its id 0 and C the new id 2, and the count becomes 3.
  std::size_t ids = out.nodes.size();
  std::vector<std::pair<std::size_t, std::size_t>> links;
  links.reserve(diagram.relations.size());
  for (const Relation& r : diagram.relations) {
    // A name not seen before is stored under the current count, so getting that count back means
    // it is new and the count must grow.
    const std::size_t a = index.try_emplace(r.source, ids).first->second;
    if (a == ids) ++ids;
    const std::size_t b = index.try_emplace(r.target, ids).first->second;
    if (b == ids) ++ids;
    links.emplace_back(a, b);
  }
  // Comes before the graph is built, so a diagram refused for its size never reaches the layout.
  if (auto e = detail::check_layout_size(ids, links)) return std::unexpected(std::move(*e));

  std::string rank_direction;
  switch (diagram.direction) {
    case Direction::TB: rank_direction = "tb"; break;
    case Direction::BT: rank_direction = "bt"; break;
    case Direction::LR: rank_direction = "lr"; break;
    case Direction::RL: rank_direction = "rl"; break;
  }
  layered_layout::LayoutGraph g = detail::new_structure_graph(std::move(rank_direction), 50.0f, 50.0f);
  // Boxes are keyed by name, which is also how the edges below refer to them and how the positions
  // are read back.
  for (const PlacedNode& n : out.nodes) detail::add_box(g, n.name, n.box.width, n.box.height);
  for (const Relation& r : diagram.relations) {
    layered_layout::GraphEdge label;
    // Must be the same text as the label set on the edge further down, or the room kept for it
    // would not fit.
    label.width = detail::to_layout(width_of("<<" + r.type + ">>"));
    label.height = 24.0f;
    label.label_position = "c";
    (void)g.set_edge(r.source, r.target, label);
  }
  if (auto e = detail::run_layout(g)) return std::unexpected(std::move(*e));

  detail::Extent extent;
  for (PlacedNode& n : out.nodes) {
    // Layout positions are box centres, which matches the centre-based texts from measure_node. A
    // name the graph does not know stays at 0,0.
    if (const auto* placed = g.node(n.name)) {
      n.x = static_cast<double>(placed->x);
      n.y = static_cast<double>(placed->y);
    }
    extent.take_centred(n.x, n.y, n.box.width, n.box.height);
  }
  for (std::size_t i = 0; i < diagram.relations.size(); ++i) {
    const Relation& r = diagram.relations[i];
    const auto* edge = g.edge(r.source, r.target);
    if (!edge) continue;
    EdgeLayout e;
    // The index keeps the ids apart when two relations join the same nodes: a-b-0 and a-b-1.
    e.id = r.source + "-" + r.target + "-" + std::to_string(i);
    e.type = r.type;
    e.label = "<<" + r.type + ">>";
    detail::take_routed_edge(*edge, e, extent);
    out.edges.push_back(std::move(e));
  }
  // These are references into the extent, so the zeros written below reach place_within_margin
  // through it.
  auto& [min_x, min_y, max_x, max_y] = extent;
  const auto finite_or_zero = [](double& v) {
    if (!std::isfinite(v)) v = 0;
  };
  // A bound that is infinite or not a number becomes 0, so that the final size and shift are
  // computed from finite numbers.
  for (double* v : {&min_x, &min_y, &max_x, &max_y}) finite_or_zero(*v);
  // Has to come last, once every box and edge has been taken into the extent.
  detail::place_within_margin(extent, out.nodes, out.edges, out.width, out.height);
  return out;
}

std::string write_requirement_svg(const DiagramLayout& layout, const theme::MermaidTheme& given) {
  const theme::MermaidTheme theme = theme::safe_theme(given);
  // Both references point into the local theme, which lives until the markup is complete.
  const std::string& t = theme.primary_text_color;
  const std::string& l = theme.line_color;
  const auto num = [](std::string& out, double v) { svg_text::append_plain(out, v); };

  std::string out;
  out.reserve(4096 + layout.nodes.size() * 800 + layout.edges.size() * 500);
  detail::append_svg_open(out, "requirement", 0, 0, layout.width, layout.height, theme.background,
                          "requirementDiagram");
  out += R"(<style>#my-svg{font-family:"trebuchet ms",verdana,arial,sans-serif;font-size:16px;fill:)" + t +
         ";}#my-svg .relationshipLine{stroke:" + l + ";stroke-width:1;}#my-svg .node rect{fill:" + theme.primary_color +
         ";stroke:" + theme.primary_border_color +
         R"(;stroke-width:1.3;}#my-svg .label{font-family:"trebuchet ms",verdana,arial,sans-serif;color:)" + t +
         ";}#my-svg .label text,#my-svg span{fill:" + t + ";color:" + t +
         ";}#my-svg .labelBkg{background-color:rgba(232,232,232, 0.8);}</style>";
  out += "<g>";
  out += R"(<defs><marker orient="auto" markerHeight="20" markerWidth="20" refY="10" refX="0" )"
         R"(id="my-svg_requirement-requirement_containsStart"><g fill="none" stroke=")" +
         l +
         R"(" stroke-width="1"><circle r="9" cy="10" cx="10"/><line y2="10" y1="10" x2="19" x1="1"/>)"
         R"(<line x2="10" x1="10" y2="19" y1="1"/></g></marker></defs>)";
  // refX is 20, the x of the arrow's tip, so the tip and not the tail lands on the end of the
  // path. The id is repeated in the marker-end of the paths below.
  out += R"(<defs><marker orient="auto" markerHeight="20" markerWidth="20" refY="10" refX="20" )"
         R"(id="my-svg_requirement-requirement_arrowEnd"><path d="M0,0 L20,10 M20,10 L0,20" fill="none" stroke=")" +
         l + R"(" stroke-width="1"/></marker></defs>)";
  out += R"(<g class="root"><g class="clusters"/><g class="edgePaths">)";
  for (const EdgeLayout& e : layout.edges) {
    // The type is compared exactly as typed. A contains relation is a solid line without an
    // arrowhead; other types are dashed and end in an arrow.
    const bool contains = e.type == "contains";
    out += "<path";
    if (!contains) out += R"~( marker-end="url(#my-svg_requirement-requirement_arrowEnd)")~";
    out += R"( style="fill:none;)";
    if (!contains) out += "stroke-dasharray: 10,7;";
    out += R"(" class="edge-thickness-normal edge-pattern-dashed relationshipLine" id=")";
    out += escape_xml(e.id);
    out += R"(" d=")";
    // The route is drawn as straight pieces: M for the first point, L for each one after it.
    for (std::size_t i = 0; i < e.points.size(); ++i) {
      out += i == 0 ? 'M' : 'L';
      num(out, e.points[i].x);
      out += ',';
      num(out, e.points[i].y);
    }
    out += R"("/>)";
  }
  out += R"(</g><g class="edgeLabels">)";
  for (const EdgeLayout& e : layout.edges) {
    // An edge without a label position still has its path above, but gets no label.
    if (!e.label_position) continue;
    out += R"(<g transform="translate()";
    num(out, e.label_position->x);
    out += ", ";
    num(out, e.label_position->y);
    out += R"~()" class="edgeLabel"><rect )~";
    // The group is moved to the centre of the label, so the rectangle starts at minus half its
    // size.
    detail::append_rect_geometry(out, -e.label_width / 2, -e.label_height / 2, e.label_width, e.label_height);
    // The box takes the theme's edge-label fill, which is chosen to set off the theme's text
    // colour: a fixed light box would carry a dark theme's light text unreadably.
    out += R"( fill=")" + theme.edge_label_background + R"(" fill-opacity="0.8" stroke="none"/>)";
    out += R"(<text x="0" y="0" text-anchor="middle" dominant-baseline="middle" fill=")" + t + R"(">)";
    out += escape_xml(e.label);
    out += "</text></g>";
  }
  out += R"(</g><g class="nodes">)";
  // Nodes are written after the edges, so a box covers a line that runs beneath it.
  for (const PlacedNode& n : layout.nodes) {
    const NodeLayout& box = n.box;
    out += R"(<g transform="translate()";
    num(out, n.x);
    out += ',';
    num(out, n.y);
    out += R"~()" id=")~";
    out += escape_xml(n.name);
    out += R"(" class="node default"><rect )";
    detail::append_rect_geometry(out, -box.width / 2, -box.height / 2, box.width, box.height);
    out += "/>";
    if (box.has_divider) {
      out += "<line ";
      detail::append_line_geometry(out, -box.width / 2, box.divider_y, box.width / 2, box.divider_y);
      out += R"( stroke=")" + theme.primary_border_color + R"(" stroke-width="1.3"/>)";
    }
    // The group's translate has already moved the origin to the box centre, so the measured
    // offsets are written as they are.
    for (const LabelLine& line : box.lines) {
      out += R"(<text x=")";
      num(out, line.x);
      out += R"(" y=")";
      num(out, line.y);
      out += R"(" text-anchor=")";
      out += line.anchor;
      // The offsets from measure_node are meant for the middle of a line of text; another baseline
      // would shift each row against the box and its divider.
      out += R"(" dominant-baseline="middle" fill=")" + t + '"';
      if (line.bold) out += R"( font-weight="bold")";
      out += '>';
      out += escape_xml(line.text);
      out += "</text>";
    }
    out += "</g>";
  }
  // Closes the nodes group, the root group and the outer group opened right after the style sheet.
  out += "</g></g></g></svg>";
  return out;
}

std::expected<std::string, MermaidError> render_requirement_diagram_to_svg(std::string_view text,
                                                                           const theme::MermaidTheme& theme) {
  // The writer is wrapped in a lambda because it needs the theme besides the layout; the other two
  // stages are passed as they are.
  return detail::render_structure(text, parse_requirement_diagram, layout_requirement_diagram,
                                  [&](const DiagramLayout& layout) { return write_requirement_svg(layout, theme); });
}

}  // namespace mermaid_to_svg::requirement_diagram
