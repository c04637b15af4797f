/*
 * Turns erDiagram text into SVG in three stages: parse_er_diagram builds entities and
 * relationships, layout_er_diagram measures the boxes and has a layered graph layout place them,
 * and write_er_svg prints the result. render_er_diagram_to_svg chains the stages through
 * detail::render_structure. Parsing and layout return a MermaidError as soon as a step fails,
 * while writing cannot fail. Measuring and drawing depend on the same row height and text padding,
 * so a change to one must be matched in the other. Cardinality names likewise link the edges to
 * the marker ids in the SVG.
 */
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <layered_layout/records.hpp>
#include <mermaid_to_svg/er_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "statements.hpp"
#include "structure_layout.hpp"
#include "svg_markup.hpp"
#include "text_util.hpp"

namespace mermaid_to_svg::er_diagram {
namespace {

using error::MermaidError;

// Names and types are drawn at 16 pixels, relationship labels at 14, in the views' face.
constexpr double kUnit = text_wrap::cell_width(16);
// Must match the 14px font size write_er_svg gives edge labels, or the space reserved for a label
// will not fit its text.
constexpr double kLabelUnit = text_wrap::cell_width(14);
// Height of one attribute row, and also what measure_entity adds for the header of an entity with
// attributes.
constexpr double kRow = 42.75;

double width_of(std::string_view text) { return text.empty() ? 0.0 : text_wrap::display_width_units(text) * kUnit; }

// The code points of `text`; a malformed byte reads as U+FFFD and takes one byte.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = unicode_text::decode_utf8(text, i, c);
    out.push_back(n == 0 ? U'\uFFFD' : c);
    i += n == 0 ? 1 : n;
  }
  return out;
}

// Gives -1 for anything that is not an ASCII hexadecimal digit; read_pair turns that into an
// absent value.
int hex_digit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  return -1;
}

// A pair of code points read as a hexadecimal number; "+" and one digit reads as that digit.
std::optional<int> read_pair(char32_t a, char32_t b) {
  const int low = hex_digit(b);
  if (low < 0) return std::nullopt;
  if (a == U'+') return low;
  const int high = hex_digit(a);
  if (high < 0) return std::nullopt;
  return high * 16 + low;
}

// The colour without its leading "#" characters, as code points.
std::vector<char32_t> colour_digits(std::string_view colour, std::string_view& rest) {
  while (!colour.empty() && colour.front() == '#') colour.remove_prefix(1);
  // A view into the caller's text, which lighten_hex needs to return a short colour with its
  // characters unchanged.
  rest = colour;
  return code_points(colour);
}

// Expects 0 to 255, as larger values would index past the digit table. 171 is written as "AB".
void append_hex(std::string& out, int v) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  out += kDigits[static_cast<std::size_t>(v / 16)];
  out += kDigits[static_cast<std::size_t>(v % 16)];
}

// Whether a background reads as dark: luminance below 128, a pair that does not read as 255.
bool dark_background(std::string_view background) {
  std::string_view rest;
  const std::vector<char32_t> cp = colour_digits(background, rest);
  // Also guards the indexing below, which reads code points 0 to 5. Anything shorter counts as not
  // dark.
  if (cp.size() < 6) return false;
  const auto channel = [&](std::size_t i) { return static_cast<double>(read_pair(cp[i], cp[i + 1]).value_or(255)); };
  // The weights add up to 1, so the result stays on the 0 to 255 scale: "#333333" has 51 in each
  // channel, gives 51 and is dark.
  const double luminance = 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
  return luminance < 128;
}

// Splits at the first white space only, so "string name PK" has the type "string" and the name
// "name PK". A line with a single word becomes a type with an empty name.
Attribute attribute_of(std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    char32_t c = 0;
    const std::size_t n = unicode_text::decode_utf8(line, i, c);
    if (n != 0 && unicode_text::is_white_space(c)) {
      return {std::string(line.substr(0, i)), std::string(unicode_text::trim(line.substr(i + n)))};
    }
    i += n == 0 ? 1 : n;
  }
  return {std::string(line), ""};
}

}  // namespace

std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Named); }

// These strings are part of the marker ids that write_er_svg defines and refers to. Changing one
// here without its marker definitions leaves edges pointing at markers that do not exist.
std::string_view cardinality_name(Cardinality c) {
  switch (c) {
    case Cardinality::ZeroOrOne: return "zeroOrOne";
    case Cardinality::ZeroOrMore: return "zeroOrMore";
    case Cardinality::OneOrMore: return "oneOrMore";
    case Cardinality::OnlyOne: return "onlyOne";
  }
  return "onlyOne";
}

// Both mirror images of a symbol are accepted on either side, so the text alone does not tell left
// from right.
std::expected<Cardinality, MermaidError> parse_cardinality(std::string_view text, std::size_t line) {
  if (text == "|o" || text == "o|") return Cardinality::ZeroOrOne;
  if (text == "o{" || text == "}o") return Cardinality::ZeroOrMore;
  if (text == "|{" || text == "}|") return Cardinality::OneOrMore;
  if (text == "||") return Cardinality::OnlyOne;
  return std::unexpected(MermaidError::parse("Invalid cardinality: " + std::string(text), line));
}

// A statement ending in "{" opens an entity block, a lone "}" outside a block is ignored, and
// anything else must be a relationship. The counter sees each name and relationship before it is
// stored, and an error from it ends the parse.
std::expected<ErDiagram, MermaidError> parse_er_diagram(std::string_view text) {
  ErDiagram d;
  detail::StructureCounter counter("entities");
  std::vector<std::string> mentioned;
  auto statements = detail::body_statements(text, "erDiagram");
  if (!statements) return std::unexpected(std::move(statements.error()));
  const std::vector<detail::Statement>& lines = *statements;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto [line, number] = lines[i];
    // back() requires a non-empty line, so body_statements must not deliver blank ones. This test
    // comes before the relationship checks, so a final "{" always means an entity block.
    if (line.back() == '{') {
      const std::string name(unicode_text::trim(line.substr(0, line.size() - 1)));
      if (name.empty()) return std::unexpected(MermaidError::parse("Expected entity name before '{'", number));
      if (auto e = counter.add_name(name, number)) return std::unexpected(std::move(*e));
      std::vector<Attribute> attributes;
      // Advances the outer loop's index, so attribute lines are not read again as statements. The
      // block ends at "}" or at the end of the input.
      while (i + 1 < lines.size()) {
        ++i;
        const std::string_view body = lines[i].line;
        if (body == "}") break;
        attributes.push_back(attribute_of(body));
      }
      // A second block for the same name replaces the attributes of the first instead of adding to
      // them.
      Entity& entity = d.entities[name];
      entity.name = name;
      entity.attributes = std::move(attributes);
      continue;
    }
    if (line == "}") continue;
    // A coarse filter over the whole line, label included; the exact check of the joiner follows
    // below on the second word.
    if (line.find("--") == std::string_view::npos && line.find("..") == std::string_view::npos) {
      return std::unexpected(MermaidError::parse("Unrecognized erDiagram line: " + std::string(line), number));
    }
    // Only the first colon separates the label, so a label may itself contain colons.
    const std::size_t colon = line.find(':');
    const std::string_view statement =
        colon == std::string_view::npos ? line : unicode_text::trim(line.substr(0, colon));
    Relationship r;
    if (colon != std::string_view::npos) r.label = std::string(unicode_text::trim(line.substr(colon + 1)));
    const std::vector<std::string_view> words = detail::split_words(statement);
    // The form is entity, relation, entity. Words after the third are ignored.
    if (words.size() < 3) {
      return std::unexpected(MermaidError::parse("Invalid erDiagram relationship: " + std::string(line), number));
    }
    const std::string_view relation = words[1];
    // In "A ||--o{ B : places" the relation is "||--o{" and the joiner is at 2, so "||" gives
    // OnlyOne on the left and "o{" gives ZeroOrMore on the right. ".." is looked for only when
    // "--" is absent, and marks the line as dashed.
    std::size_t joiner = relation.find("--");
    if (joiner == std::string_view::npos) {
      joiner = relation.find("..");
      r.dashed = true;
    }
    if (joiner == std::string_view::npos) {
      return std::unexpected(MermaidError::parse("Invalid relationship spec: " + std::string(relation), number));
    }
    auto left = parse_cardinality(relation.substr(0, joiner), number);
    if (!left) return std::unexpected(std::move(left.error()));
    auto right = parse_cardinality(relation.substr(joiner + 2), number);
    if (!right) return std::unexpected(std::move(right.error()));
    r.left = *left;
    r.right = *right;
    r.from = std::string(words[0]);
    r.to = std::string(words[2]);
    if (auto e = counter.add_relationship(number)) return std::unexpected(std::move(*e));
    if (auto e = counter.add_name(r.from, number)) return std::unexpected(std::move(*e));
    if (auto e = counter.add_name(r.to, number)) return std::unexpected(std::move(*e));
    d.relationships.push_back(std::move(r));
  }
  // Entities that appear only in relationships get an entry without attributes, so every endpoint
  // has a box. try_emplace leaves entities declared by a block untouched.
  for (const Relationship& r : d.relationships) {
    for (const std::string* name : {&r.from, &r.to}) {
      auto [it, fresh] = d.entities.try_emplace(*name);
      if (fresh) it->second.name = *name;
    }
  }
  return d;
}

// Moves each channel the given fraction of the way to 255. For "#333333" and 0.08, 51 + 0.08 * 204
// = 67.32 is cut to 67, giving "#434343". Characters after the sixth are dropped, and a pair that
// does not read counts as 0.
std::string lighten_hex(std::string_view colour, double fraction) {
  std::string_view rest;
  const std::vector<char32_t> cp = colour_digits(colour, rest);
  // Too short for three pairs: the colour comes back unlightened, with exactly one "#" in front.
  if (cp.size() < 6) return "#" + std::string(rest);
  std::string out = "#";
  for (std::size_t i = 0; i < 6; i += 2) {
    const double c = read_pair(cp[i], cp[i + 1]).value_or(0);
    const double lighter = c + fraction * (255 - c);
    // Truncated toward zero and kept within a byte; NaN counts as 0.
    const int v = std::isnan(lighter) ? 0 : static_cast<int>(std::clamp(std::trunc(lighter), 0.0, 255.0));
    append_hex(out, v);
  }
  return out;
}

// Fills in sizes only; the position is set later by layout_er_diagram. Two attributes give a
// height of 42.75 + 2 * 42.75 = 128.25, and an entity without attributes has a fixed height of
// 52.75.
EntityLayout measure_entity(const Entity& entity) {
  EntityLayout e;
  e.name = entity.name;
  e.attributes = entity.attributes;
  const double title = width_of(entity.name) + 20;
  if (entity.attributes.empty()) {
    e.width = std::max(title, 100.0);
    e.height = 52.75;
    return e;
  }
  double widest_type = 0, widest_name = 0;
  for (const Attribute& a : entity.attributes) {
    // The 16 is 8 of padding on either side of the text, matching the offset of 8 that
    // write_er_svg uses for both columns.
    widest_type = std::max(widest_type, width_of(a.data_type) + 16);
    widest_name = std::max(widest_name, width_of(a.name) + 16);
    e.row_heights.push_back(kRow);
  }
  e.type_column_width = widest_type;
  // When the title or the minimum of 100 is wider than the two columns, the extra width goes to
  // the name column, because the type column keeps its own width.
  e.width = std::max({widest_type + widest_name, title, 100.0});
  e.height = kRow + kRow * static_cast<double>(entity.attributes.size());
  return e;
}

std::expected<DiagramLayout, MermaidError> layout_er_diagram(const ErDiagram& diagram) {
  DiagramLayout out;
  // The keys are views of the names held by the diagram, which must outlive this map. The values
  // are positions in out.entities, which follows the order of diagram.entities.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(diagram.entities.size());
  for (const auto& [name, entity] : diagram.entities) {
    index.emplace(name, out.entities.size());
    out.entities.push_back(measure_entity(entity));
  }
  const auto links = detail::known_links(index, diagram.relationships);
  // Checked before the graph is built, so a diagram over the limit costs no layout work.
  if (auto e = detail::check_layout_size(out.entities.size(), links)) return std::unexpected(std::move(*e));

  layered_layout::LayoutGraph g = detail::new_structure_graph("tb", 140.0f, 80.0f);
  for (const EntityLayout& e : out.entities) detail::add_box(g, e.name, e.width, e.height);
  for (const Relationship& r : diagram.relationships) {
    // An edge without a label keeps the default size, so only labelled edges ask for label space.
    layered_layout::GraphEdge label;
    label.label_position = "c";
    if (!r.label.empty()) {
      label.width = detail::to_layout(text_wrap::display_width_units(r.label) * kLabelUnit);
      label.height = 36.75f;
    }
    (void)g.set_edge(r.from, r.to, label);
  }
  if (auto e = detail::run_layout(g)) return std::unexpected(std::move(*e));

  detail::Extent extent;
  // Positions can be read only after run_layout. x and y are the centre of the box, as the call to
  // take_centred and the drawing code both assume.
  for (EntityLayout& e : out.entities) {
    if (const auto* placed = g.node(e.name)) {
      e.x = static_cast<double>(placed->x);
      e.y = static_cast<double>(placed->y);
    }
    extent.take_centred(e.x, e.y, e.width, e.height);
  }
  for (const Relationship& r : diagram.relationships) {
    const auto* edge = g.edge(r.from, r.to);
    // A relationship with no edge in the graph is left out of the drawing.
    if (!edge) continue;
    EdgeLayout e{r.from, r.to, r.label, r.left, r.right, r.dashed, {}, std::nullopt, 0, 0};
    detail::take_routed_edge(*edge, e, extent);
    out.edges.push_back(std::move(e));
  }
  // These are references into extent, so the reset below also changes what place_within_margin
  // receives.
  auto& [min_x, min_y, max_x, max_y] = extent;
  // With nothing placed the bounds may not be finite; zeros keep infinities out of the width and
  // height.
  if (!std::isfinite(min_x)) min_x = min_y = max_x = max_y = 0;
  detail::place_within_margin(extent, out.entities, out.edges, out.width, out.height);
  return out;
}

// Draws edges, then edge labels, then entities. SVG paints in document order, so a box covers any
// line that runs beneath it.
std::string write_er_svg(const DiagramLayout& layout, const theme::MermaidTheme& given) {
  // The colours below are pasted into the style sheet and attributes without escaping, so they
  // must be taken from this copy and not from the argument.
  const theme::MermaidTheme theme = theme::safe_theme(given);
  const std::string& t = theme.primary_text_color;
  const std::string& p = theme.primary_color;
  const std::string& b = theme.primary_border_color;
  const std::string& l = theme.line_color;
  const auto num = [](std::string& out, double v) { svg_text::append_plain(out, v); };

  std::string out;
  // Only an estimate to save reallocations; the string still grows past it if needed.
  out.reserve(6144 + layout.entities.size() * 600 + layout.edges.size() * 300);
  detail::append_svg_open(out, "er", 0, 0, layout.width, layout.height, theme.background, "erDiagram");
  out += R"(<style>#my-svg {font-family:"trebuchet ms",verdana,arial,sans-serif;font-size:16px;fill:)" + t +
         ";}#my-svg .entityBox {fill:" + p + ";stroke:" + b + ";}#my-svg .relationshipLine {stroke:" + l +
         ";stroke-width:1;fill:none;}#my-svg .marker {fill:none !important;stroke:" + l +
         " !important;stroke-width:1;}#my-svg .edgeLabel .label {fill:" + b + ";font-size:14px;}";
  out += "\n         ";
  out += R"(#my-svg .label {font-family:"trebuchet ms",verdana,arial,sans-serif;color:)" + t +
         ";}#my-svg .label text, #my-svg span {fill:" + t + ";color:" + t +
         ";}#my-svg .node rect, #my-svg .node circle, #my-svg .node ellipse, #my-svg .node polygon {fill:" + p +
         ";stroke:" + b + ";stroke-width:1px;}#my-svg .divider {stroke:" + b + ";stroke-width:1;}</style>";
  out += "<defs>";
  // Each cardinality has a Start and an End marker that mirror each other, and refX is the point
  // set on the end of the path. This one uses 0 and its partner uses 18, the full width, so both
  // extend inward along the line.
  out += R"(<marker id="my-svg_er-onlyOneStart" class="marker onlyOne" refX="0" refY="9" markerWidth="18" )"
         R"(markerHeight="18" orient="auto"><path d="M9,0 L9,18 M15,0 L15,18" stroke=")" +
         l + R"(" fill="none"/></marker>)";
  out += R"(<marker id="my-svg_er-onlyOneEnd" class="marker onlyOne" refX="18" refY="9" markerWidth="18" )"
         R"(markerHeight="18" orient="auto"><path d="M3,0 L3,18 M9,0 L9,18" stroke=")" +
         l + R"(" fill="none"/></marker>)";
  // The circle's own white fill hides the line behind it. The style sheet's "fill:none" applies to
  // the marker element and is only inherited, so it does not override this attribute.
  out += R"(<marker id="my-svg_er-zeroOrOneStart" class="marker zeroOrOne" refX="0" refY="9" markerWidth="30" )"
         R"(markerHeight="18" orient="auto"><circle fill="white" cx="21" cy="9" r="6" stroke=")" +
         l + R"("/><path d="M9,0 L9,18" stroke=")" + l + R"(" fill="none"/></marker>)";
  out += R"(<marker id="my-svg_er-zeroOrOneEnd" class="marker zeroOrOne" refX="30" refY="9" markerWidth="30" )"
         R"(markerHeight="18" orient="auto"><circle fill="white" cx="9" cy="9" r="6" stroke=")" +
         l + R"("/><path d="M21,0 L21,18" stroke=")" + l + R"(" fill="none"/></marker>)";
  // refX is the middle of the crow's foot, which spans 0 to 36, so the shape is centred on the end
  // of the path. The End marker's foot spans 9 to 45 and uses 27 for the same reason.
  out += R"(<marker id="my-svg_er-oneOrMoreStart" class="marker oneOrMore" refX="18" refY="18" markerWidth="45" )"
         R"(markerHeight="36" orient="auto"><path d="M0,18 Q 18,0 36,18 Q 18,36 0,18 M42,9 L42,27" stroke=")" +
         l + R"(" fill="none"/></marker>)";
  out += R"(<marker id="my-svg_er-oneOrMoreEnd" class="marker oneOrMore" refX="27" refY="18" markerWidth="45" )"
         R"(markerHeight="36" orient="auto"><path d="M3,9 L3,27 M9,18 Q27,0 45,18 Q27,36 9,18" stroke=")" +
         l + R"(" fill="none"/></marker>)";
  out += R"(<marker id="my-svg_er-zeroOrMoreStart" class="marker zeroOrMore" refX="18" refY="18" )"
         R"(markerWidth="57" markerHeight="36" orient="auto"><circle fill="white" cx="48" cy="18" r="6" stroke=")" +
         l + R"("/><path d="M0,18 Q18,0 36,18 Q18,36 0,18" stroke=")" + l + R"(" fill="none"/></marker>)";
  out += R"(<marker id="my-svg_er-zeroOrMoreEnd" class="marker zeroOrMore" refX="39" refY="18" markerWidth="57" )"
         R"(markerHeight="36" orient="auto"><circle fill="white" cx="9" cy="18" r="6" stroke=")" +
         l + R"("/><path d="M21,18 Q39,0 57,18 Q39,36 21,18" stroke=")" + l + R"(" fill="none"/></marker>)";
  out += "</defs>";

  out += R"(<g><g class="edgePaths">)";
  for (const EdgeLayout& e : layout.edges) {
    out += R"(<path class="edge-thickness-normal relationshipLine" d=")";
    // Writes the route as straight segments, for example "M0,0L10,20".
    for (std::size_t i = 0; i < e.points.size(); ++i) {
      out += i == 0 ? 'M' : 'L';
      num(out, e.points[i].x);
      out += ',';
      num(out, e.points[i].y);
    }
    // The id is put together from prefix, cardinality and side, as in "my-svg_er-onlyOneStart",
    // and has to match a marker defined above. The left cardinality belongs to the start of the
    // path.
    out += R"(" marker-start="url(#my-svg_er-)";
    out += cardinality_name(e.left);
    out += R"~(Start)" marker-end="url(#my-svg_er-)~";
    out += cardinality_name(e.right);
    out += R"~(End)" style="fill:none;")~";
    if (e.dashed) out += R"( stroke-dasharray="8,8")";
    out += "/>";
  }
  out += R"(</g><g class="edgeLabels">)";
  for (const EdgeLayout& e : layout.edges) {
    // A label is drawn only when there is text and the layout gave it a position.
    if (e.label.empty() || !e.label_position) continue;
    out += R"(<g transform="translate()";
    num(out, e.label_position->x);
    out += ", ";
    num(out, e.label_position->y);
    out += R"~()" class="edgeLabel"><text x="0" y="0" text-anchor="middle" dominant-baseline="middle" fill=")~" + t +
           R"(" style="font-size:14px">)";
    out += escape_xml(e.label);
    out += "</text></g>";
  }
  out += R"(</g><g class="nodes">)";

  // Row stripes depend on the background: dark ones use two lighter shades of the background
  // itself, others use white and a lightened primary colour.
  const bool dark = dark_background(theme.background);
  const std::string odd = dark ? lighten_hex(theme.background, 0.08) : "#ffffff";
  const std::string even = dark ? lighten_hex(theme.background, 0.16) : lighten_hex(p, 0.25);
  // Appends to the shared output string, so calls must come in drawing order. Coordinates are
  // relative to the enclosing group, and the text is escaped here, so callers pass it raw.
  const auto text_at = [&](double x, double y, std::string_view anchor, std::string_view text) {
    out += R"(<text x=")";
    num(out, x);
    out += R"(" y=")";
    num(out, y);
    out += R"(" text-anchor=")";
    out += anchor;
    out += R"(" dominant-baseline="middle" fill=")" + t + R"(" class="er entityLabel">)";
    out += escape_xml(text);
    out += "</text>";
  };
  const auto line_at = [&](double x1, double y1, double x2, double y2, std::string_view extra) {
    out += "<line ";
    detail::append_line_geometry(out, x1, y1, x2, y2);
    out += R"( class="divider")";
    out += extra;
    out += "/>";
  };
  for (const EntityLayout& e : layout.entities) {
    const double w = e.width;
    const double h = e.height;
    const double hh = e.header_height;
    // Lower edge of the header, measured from the centre of the box. With a header of 42.75 and a
    // height of 85.5 it is 0, exactly halfway down.
    const double k = hh - h / 2;
    // The group is moved to the entity's centre, so everything inside it runs from -w/2 to w/2 and
    // from -h/2 to h/2.
    out += R"(<g transform="translate()";
    num(out, e.x);
    out += ',';
    num(out, e.y);
    out += R"~()" id="entity-)~";
    out += escape_xml(e.name);
    out += R"(" class="node default"><rect )";
    detail::append_rect_geometry(out, -w / 2, -h / 2, w, h);
    out += R"( class="entityBox" rx="0" ry="0"/>)";
    text_at(0, -h / 2 + hh / 2, "middle", e.name);
    if (!e.attributes.empty()) {
      line_at(-w / 2, k, w / 2, k, "");
      double top = k;
      for (std::size_t i = 0; i < e.attributes.size(); ++i) {
        // Falls back to the standard row height when the layout has fewer heights than attributes.
        const double r = i < e.row_heights.size() ? e.row_heights[i] : kRow;
        out += "<rect ";
        detail::append_rect_geometry(out, -w / 2, top, w, r);
        out += R"( style="fill:)";
        // The index starts at 0, so the first row takes the odd colour and class.
        out += i % 2 == 0 ? odd : even;
        out += ";stroke:" + b + R"(" class="er attributeBox)";
        out += i % 2 == 0 ? "Odd" : "Even";
        out += R"("/>)";
        // The first row needs no separator of its own, because the header line already lies along
        // its top.
        if (i > 0) line_at(-w / 2, top, w / 2, top, R"( style="stroke-opacity:0.3")");
        text_at(-w / 2 + 8, top + r / 2, "start", e.attributes[i].data_type);
        text_at(-w / 2 + e.type_column_width + 8, top + r / 2, "start", e.attributes[i].name);
        top += r;
      }
      // The column divider comes after the loop, since the row rectangles would otherwise be
      // painted over it.
      const double c = -w / 2 + e.type_column_width;
      line_at(c, k, c, h / 2, "");
    }
    out += "</g>";
  }
  out += "</g></g></svg>";
  return out;
}

// The lambda supplies the theme, because the writing stage is given only the layout.
std::expected<std::string, MermaidError> render_er_diagram_to_svg(std::string_view text,
                                                                  const theme::MermaidTheme& theme) {
  return detail::render_structure(text, parse_er_diagram, layout_er_diagram,
                                  [&](const DiagramLayout& layout) { return write_er_svg(layout, theme); });
}

}  // namespace mermaid_to_svg::er_diagram
