/*
 * Reads class diagram text, lays the classes out as boxes and writes the result as SVG. The parser
 * fills a model of classes and relationships; each class is then measured from its text, a layered
 * graph layout places the boxes and routes the edges, and the writer draws the finished layout
 * without consulting the model again. Measuring and writing share row heights, paddings and the
 * treatment of annotations, so a change to one must be repeated in the other. In the same way, the
 * distances by which edges are shortened depend on the marker shapes the writer defines. Errors
 * stop the run at the stage where they arise.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <layered_layout/records.hpp>
#include <mermaid_to_svg/class_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "statements.hpp"
#include "structure_layout.hpp"
#include "svg_markup.hpp"
#include "text_util.hpp"

namespace mermaid_to_svg::class_diagram {
namespace {

using error::MermaidError;

// Members and annotations are drawn at 14 pixels (the title at 18, scaled from that),
// relationship labels at 16, in the views' face.
constexpr double kUnit = text_wrap::cell_width(14);
constexpr double kLabelUnit = text_wrap::cell_width(16);

struct Arrow {
  std::string_view token;
  RelationshipKind kind;
};

// Tokens are compared with whole words, so the order of the table is free and "--" cannot shadow
// "-->". The array size must equal the number of rows, or the remaining entries would hold empty
// tokens.
constexpr std::array<Arrow, 18> kArrows = {{
    {"<|--", RelationshipKind::Extension},
    {"--|>", RelationshipKind::Extension},
    {"*--", RelationshipKind::Composition},
    {"--*", RelationshipKind::Composition},
    {"*..", RelationshipKind::Composition},
    {"..*", RelationshipKind::Composition},
    {"o--", RelationshipKind::Aggregation},
    {"--o", RelationshipKind::Aggregation},
    {"o..", RelationshipKind::Aggregation},
    {"..o", RelationshipKind::Aggregation},
    {"-->", RelationshipKind::Association},
    {"<--", RelationshipKind::Association},
    {"<|..", RelationshipKind::Realization},
    {"..|>", RelationshipKind::Realization},
    {"..>", RelationshipKind::Dependency},
    {"<..", RelationshipKind::Dependency},
    {"--", RelationshipKind::Link},
    {"..", RelationshipKind::DashedLink},
}};

// An empty result means an ordinary word; the parser relies on that to find the arrow among the
// words of a line.
std::optional<RelationshipKind> arrow_kind(std::string_view word) {
  for (const Arrow& a : kArrows) {
    if (a.token == word) return a.kind;
  }
  return std::nullopt;
}

// The length test keeps a single quote character from counting as both the opening and the closing
// quote.
bool is_cardinality(std::string_view word) { return word.size() >= 2 && word.front() == '"' && word.back() == '"'; }

// Strips every quote at both ends, so "1" in quotes becomes 1 and an empty pair of quotes becomes
// an empty string, which the label assembly later skips.
std::string cardinality_value(std::string_view word) {
  while (!word.empty() && word.front() == '"') word.remove_prefix(1);
  while (!word.empty() && word.back() == '"') word.remove_suffix(1);
  return std::string(word);
}

// Finds or creates the entry for a name. Repeated declarations and mentions therefore collect in
// one class, and an existing entry is returned untouched.
ClassInfo& class_named(ClassDiagram& d, const std::string& name) {
  auto [it, fresh] = d.classes.try_emplace(name);
  if (fresh) it->second.name = name;
  return it->second;
}

// A relationship line's words around its arrow at `arrow`, or nothing when they do not
// have one of the four shapes.
std::optional<Relationship> relationship_of(const std::vector<std::string_view>& words, std::size_t arrow,
                                            RelationshipKind kind, const std::optional<std::string>& label) {
  std::optional<std::string> left, right;
  std::string_view from, to;
  // The arrow's index equals the number of words before it: one word is a bare name, two are a
  // name followed by a quoted cardinality.
  if (arrow == 1) {
    from = words[0];
  } else if (arrow == 2 && is_cardinality(words[1])) {
    from = words[0];
    left = cardinality_value(words[1]);
  } else {
    return std::nullopt;
  }
  // The caller has ruled out an arrow at either end, so at least one word follows. For Customer
  // "1" --> "*" Order there are five words with the arrow at 2, so after is 2, right becomes * and
  // to becomes Order.
  const std::size_t after = words.size() - 1 - arrow;
  if (after == 1) {
    to = words[arrow + 1];
  } else if (after == 2 && is_cardinality(words[arrow + 1])) {
    right = cardinality_value(words[arrow + 1]);
    to = words[arrow + 2];
  } else {
    return std::nullopt;
  }
  // A quoted word in a name position means that the class name itself is missing, as in "1" -->
  // Order.
  if (is_cardinality(from) || is_cardinality(to)) return std::nullopt;
  Relationship r{std::string(from), std::string(to), std::nullopt, kind};
  std::string text;
  // Both cardinalities are merged into the one label, in reading order: A "1" --> "*" B : has
  // gives "1 has *". Empty parts are skipped so that no stray spaces appear, and with nothing to
  // join the label stays unset.
  for (const auto& part : {left, label, right}) {
    if (!part || part->empty()) continue;
    if (!text.empty()) text += ' ';
    text += *part;
  }
  if (!text.empty()) r.label = std::move(text);
  return r;
}

void append_fixed1(std::string& out, double v) { svg_text::append_fixed(out, v, 1); }

// Where the ray from a box's centre toward `toward` leaves the box; the middle of its top
// side when the two points coincide.
Point border_point(double cx, double cy, double hw, double hh, const Point& toward) {
  // Scales the vector to the target until it meets the nearer side. For a box with half sizes 50
  // and 20 at the origin and a target at (100, 100), t is the smaller of 0.5 and 0.2, so the point
  // is (20, 20). A target inside the box gives t above 1, and the result still lies on the border.
  const double dx = toward.x - cx;
  const double dy = toward.y - cy;
  if (std::abs(dx) < 0.000001 && std::abs(dy) < 0.000001) return {cx, cy - hh};
  // Infinity never survives: the check above leaves at least one of dx and dy nonzero, so at least
  // one of the four cases applies.
  double t = std::numeric_limits<double>::infinity();
  if (dx > 0) t = std::min(t, hw / dx);
  if (dx < 0) t = std::min(t, -hw / dx);
  if (dy > 0) t = std::min(t, hh / dy);
  if (dy < 0) t = std::min(t, -hh / dy);
  t = std::max(t, 0.0);
  return {cx + dx * t, cy + dy * t};
}

// The text begins with a space because it is appended directly after another attribute. The ids
// must match the marker table in write_class_svg, and the kinds listed here must be the ones whose
// start clip_edge moves.
std::string_view start_marker(RelationshipKind kind) {
  switch (kind) {
    case RelationshipKind::Extension:
    case RelationshipKind::Realization: return R"~( marker-start="url(#extensionStart)")~";
    case RelationshipKind::Composition: return R"~( marker-start="url(#compositionStart)")~";
    case RelationshipKind::Aggregation: return R"~( marker-start="url(#aggregationStart)")~";
    default: return "";
  }
}

bool dashed(RelationshipKind kind) {
  return kind == RelationshipKind::Realization || kind == RelationshipKind::Dependency ||
         kind == RelationshipKind::DashedLink;
}

// For these kinds clip_edge also pulls back the end of the line to make room for the head, so the
// two must agree on the list.
bool arrowhead_at_target(RelationshipKind kind) {
  return kind == RelationshipKind::Association || kind == RelationshipKind::Dependency;
}

}  // namespace

// The result is also used inside an id attribute, not only as element content.
std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Numeric); }

// An opening parenthesis anywhere makes a member a method: "+deposit() bool" is one, "+int
// balance" is an attribute. Entries are appended in source order, so a class described in several
// places keeps all its members.
void classify_members(std::vector<std::string>& attributes, std::vector<std::string>& methods,
                      const std::vector<std::string>& members) {
  for (const std::string& m : members) (m.find('(') != std::string::npos ? methods : attributes).push_back(m);
}

std::expected<ClassDiagram, MermaidError> parse_class_diagram(std::string_view text) {
  ClassDiagram d;
  // The counter is asked before a class or relationship is stored, so one that it refuses ends the
  // parse without having been added.
  detail::StructureCounter counter("classes");
  const auto unrecognized = [](std::string_view line, std::size_t number) {
    return std::unexpected(MermaidError::parse("Unrecognized classDiagram line: " + std::string(line), number));
  };
  auto statements = detail::body_statements(text, "classDiagram", detail::BlankText::NoStatements);
  if (!statements) return std::unexpected(std::move(statements.error()));
  const std::vector<detail::Statement>& lines = *statements;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto [line, number] = lines[i];
    // Directions and class declarations are tested before arrows are looked for, so a line with
    // either prefix is never read as a relationship. If several directions are given, the last one
    // wins.
    if (line.size() >= 10 && line.starts_with("direction ")) {
      const std::string_view rest = unicode_text::trim(line.substr(10));
      std::string upper(rest);
      // Only ASCII letters are raised, which makes the comparison independent of the locale; "lr"
      // and "LR" are equal.
      for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      if (upper == "TD" || upper == "TB") {
        d.direction = Direction::TopToBottom;
      } else if (upper == "BT") {
        d.direction = Direction::BottomToTop;
      } else if (upper == "LR") {
        d.direction = Direction::LeftToRight;
      } else if (upper == "RL") {
        d.direction = Direction::RightToLeft;
      } else {
        return std::unexpected(MermaidError{MermaidError::Kind::InvalidDirection, std::string(rest), 0});
      }
      continue;
    }
    if (line.size() >= 6 && line.starts_with("class ")) {
      const std::string_view rest = unicode_text::trim(line.substr(6));
      if (rest.empty()) return std::unexpected(MermaidError::parse("Expected class name", number));
      // Without a trailing brace the whole rest of the line is the name, and mentioning a class
      // that is already known changes nothing.
      if (rest.back() != '{') {
        if (auto e = counter.add_name(std::string(rest), number)) return std::unexpected(std::move(*e));
        class_named(d, std::string(rest));
        continue;
      }
      const std::string name(unicode_text::trim(rest.substr(0, rest.size() - 1)));
      if (name.empty()) return std::unexpected(MermaidError::parse("Expected class name before '{'", number));
      if (auto e = counter.add_name(name, number)) return std::unexpected(std::move(*e));
      std::optional<std::string> annotation;
      std::vector<std::string> members;
      // Consumes the body by advancing the outer loop's index, so parsing resumes after the
      // closing brace. The brace must be a statement of its own. If the input ends first, the
      // members read so far are kept.
      while (i + 1 < lines.size()) {
        ++i;
        const std::string_view body = lines[i].line;
        if (body == "}") break;
        if (body.size() >= 4 && body.starts_with("<<") && body.ends_with(">>")) {
          // Kept with its angle brackets, which measuring and drawing each replace. A later
          // annotation in the same body overrides an earlier one.
          annotation = std::string(body);
        } else {
          members.emplace_back(body);
        }
      }
      // The entry is looked up only after the body has been read. The annotation is assigned,
      // while the members are added to those the class already has.
      ClassInfo& info = class_named(d, name);
      info.annotation = std::move(annotation);
      classify_members(info.attributes, info.methods, members);
      continue;
    }
    // Only the first colon separates, so a label may contain more of them. With no colon, substr
    // receives npos and main is the whole line.
    const std::size_t colon = line.find(':');
    const std::string_view main = unicode_text::trim(line.substr(0, colon));
    std::optional<std::string> label;
    if (colon != std::string_view::npos) {
      const std::string_view after = unicode_text::trim(line.substr(colon + 1));
      if (!after.empty()) label = std::string(after);
    }
    const std::vector<std::string_view> words = detail::split_words(main);
    std::size_t arrow = words.size();
    std::optional<RelationshipKind> kind;
    // Stops at the first arrow word. Any further arrow counts as an ordinary word and usually
    // makes the shape check fail.
    for (std::size_t w = 0; w < words.size() && !kind; ++w) {
      if ((kind = arrow_kind(words[w]))) arrow = w;
    }
    if (kind) {
      // This also protects relationship_of, which reads the words on both sides of the arrow
      // without checking that they exist.
      if (arrow == 0 || arrow + 1 == words.size()) return unrecognized(line, number);
      auto r = relationship_of(words, arrow, *kind, label);
      if (!r) return unrecognized(line, number);
      if (auto e = counter.add_relationship(number)) return std::unexpected(std::move(*e));
      if (auto e = counter.add_name(r->from, number)) return std::unexpected(std::move(*e));
      if (auto e = counter.add_name(r->to, number)) return std::unexpected(std::move(*e));
      d.relationships.push_back(std::move(*r));
      continue;
    }
    // The short form that adds one member to a class: "Account : +deposit()" creates Account if
    // needed and files the text under its methods.
    if (words.size() == 1 && label) {
      const std::string name(words[0]);
      if (auto e = counter.add_name(name, number)) return std::unexpected(std::move(*e));
      ClassInfo& info = class_named(d, name);
      classify_members(info.attributes, info.methods, {*label});
      continue;
    }
    return unrecognized(line, number);
  }
  // Classes mentioned only in relationships get an empty entry here, so the layout finds a box for
  // both ends of each relationship.
  for (const Relationship& r : d.relationships) {
    class_named(d, r.from);
    class_named(d, r.to);
  }
  return d;
}

// Computes the box size and the vertical position of each text row. All y values are relative to
// the box centre, because the writer moves the whole group to that centre.
ClassNodeLayout measure_class(const ClassInfo& info) {
  ClassNodeLayout n;
  n.name = info.name;
  n.info = info;
  const auto width_of = [](std::string_view t) { return t.empty() ? 0.0 : text_wrap::display_width_units(t) * kUnit; };
  // Widths are computed for 14 pixel text and the title is drawn at 18, so its width is scaled: 70
  // becomes 90.
  double text_width = width_of(info.name) * 18 / 14;
  if (info.annotation) {
    // Measures the text as it will be drawn, with guillemets in place of the doubled angle
    // brackets; the writer makes the same replacement.
    std::string_view inner = *info.annotation;
    if (inner.starts_with("<<") && inner.ends_with(">>") && inner.size() >= 4)
      inner = inner.substr(2, inner.size() - 4);
    text_width = std::max(text_width, width_of("\xC2\xAB" + std::string(inner) + "\xC2\xBB"));
  }
  for (const std::string& a : info.attributes) text_width = std::max(text_width, width_of(a));
  for (const std::string& m : info.methods) text_width = std::max(text_width, width_of(m));
  text_width = std::max(text_width, 0.0);
  // Leaves 12 units on either side; the writer starts member text at the left edge plus 12.
  n.width = text_width + 24;
  n.has_annotation = info.annotation.has_value();
  // Rows are 27 high. Two attributes and one method without an annotation give 24 + (54 + 48) + 27
  // + 0 + 24 = 177. A class with no members gives 24 + 24 + 6 + 12 + 24 = 90, so both compartments
  // remain visible.
  const double a = n.has_annotation ? 24 : 0;
  const double count_a = static_cast<double>(info.attributes.size());
  const double count_m = static_cast<double>(info.methods.size());
  const double block_a = count_a > 0 ? 27 * count_a + 48 : 24;
  const double block_m = count_m > 0 ? 27 * count_m : 6;
  const double extra = count_m > 0 ? 0 : count_a > 0 ? 24 : 12;
  n.height = a + 24 + block_a + block_m + extra + 24;
  // For the box of height 177, top is -88.5, the title is at -64.5, the first divider at -52.5,
  // the attributes start at -28.5, the second divider is at 25.5 and the methods start at 49.5.
  const double top = -n.height / 2;
  n.annotation_y = top + 24;
  n.title_y = top + 24 + a;
  n.divider1_y = n.title_y + 12;
  n.attributes_y = n.divider1_y + 24;
  n.divider2_y = n.divider1_y + 24 + (count_a > 0 ? 27 * count_a : 6);
  n.methods_y = n.divider2_y + 24;
  return n;
}

std::expected<DiagramLayout, MermaidError> layout_class_diagram(const ClassDiagram& diagram) {
  DiagramLayout out;
  // The keys are views of the names held by the diagram, which must stay unchanged while the index
  // is used. The values are positions in out.nodes, so that vector must not be reordered either.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(diagram.classes.size());
  for (const auto& [name, info] : diagram.classes) {
    index.emplace(name, out.nodes.size());
    out.nodes.push_back(measure_class(info));
  }
  const auto links = detail::known_links(index, diagram.relationships);
  // Checked before the graph is built, so a diagram that is too large fails without the cost of a
  // layout.
  if (auto e = detail::check_layout_size(out.nodes.size(), links)) return std::unexpected(std::move(*e));

  std::string rank_direction;
  switch (diagram.direction) {
    case Direction::TopToBottom: rank_direction = "tb"; break;
    case Direction::BottomToTop: rank_direction = "bt"; break;
    case Direction::LeftToRight: rank_direction = "lr"; break;
    case Direction::RightToLeft: rank_direction = "rl"; break;
  }
  layered_layout::LayoutGraph g = detail::new_structure_graph(std::move(rank_direction), 50.0f, 50.0f);
  for (const ClassNodeLayout& n : out.nodes) detail::add_box(g, n.name, n.width, n.height);
  for (const Relationship& r : diagram.relationships) {
    layered_layout::GraphEdge label;
    // The label's size goes into the graph so that the layout can reserve room for it. The height
    // of 24 is also the height of the background the writer draws.
    if (r.label) {
      label.width = detail::to_layout(r.label->empty() ? 0 : text_wrap::display_width_units(*r.label) * kLabelUnit);
      label.height = 24.0f;
      label.label_position = "c";
    }
    (void)g.set_edge(r.from, r.to, label);
  }
  if (auto e = detail::run_layout(g)) return std::unexpected(std::move(*e));

  detail::Extent extent;
  // The placed coordinates are box centres, so the extent is collected from the centre and the
  // full size. It has to be gathered after the layout has run.
  for (ClassNodeLayout& n : out.nodes) {
    if (const auto* placed = g.node(n.name)) {
      n.x = static_cast<double>(placed->x);
      n.y = static_cast<double>(placed->y);
    }
    extent.take_centred(n.x, n.y, n.width, n.height);
  }
  // Adds 16 units in total to each dimension and never goes below 100. With no classes the extent
  // is meaningless, so the default size stays.
  if (!out.nodes.empty()) {
    out.width = std::max(extent.max_x - extent.min_x + 16, 100.0);
    out.height = std::max(extent.max_y - extent.min_y + 16, 100.0);
  }
  for (const Relationship& r : diagram.relationships) {
    const auto* edge = g.edge(r.from, r.to);
    if (!edge) continue;
    EdgeLayout e;
    e.kind = r.kind;
    e.label = r.label;
    if (edge->points) {
      for (const auto& p : *edge->points) e.points.push_back({static_cast<double>(p.x), static_cast<double>(p.y)});
    }
    e.label_x = static_cast<double>(edge->x);
    e.label_y = static_cast<double>(edge->y);
    e.label_width = r.label && !r.label->empty() ? text_wrap::display_width_units(*r.label) * kLabelUnit : 0;
    // Copies centre and half size of an end's box into the edge, so that clip_edge can work from
    // the edge alone. For an unknown name the fields keep their defaults.
    const auto box = [&](const std::string& name, double& x, double& y, double& hw, double& hh) {
      const auto it = index.find(name);
      if (it == index.end()) return;
      const ClassNodeLayout& n = out.nodes[it->second];
      x = n.x;
      y = n.y;
      hw = n.width / 2;
      hh = n.height / 2;
    };
    box(r.from, e.source_x, e.source_y, e.source_half_width, e.source_half_height);
    box(r.to, e.target_x, e.target_y, e.target_half_width, e.target_half_height);
    out.edges.push_back(std::move(e));
  }
  return out;
}

std::vector<Point> clip_edge(const EdgeLayout& edge) {
  std::vector<Point> pts = edge.points;
  // A single point has no direction to clip along, and the lines below need both pts[1] and the
  // second to last point.
  if (pts.size() < 2) return pts;
  // Each end is aimed at its neighbouring route point, so a bent edge leaves the box in the
  // direction of its first segment. With just two points, the second call already aims at the
  // moved first point.
  pts.front() = border_point(edge.source_x, edge.source_y, edge.source_half_width, edge.source_half_height, pts[1]);
  pts.back() =
      border_point(edge.target_x, edge.target_y, edge.target_half_width, edge.target_half_height, pts[pts.size() - 2]);
  Point& first = pts.front();
  Point& last = pts.back();
  const double dx = last.x - first.x;
  const double dy = last.y - first.y;
  const double length = std::hypot(dx, dy);
  // Prevents a division by zero when both ends fall on the same spot.
  if (length == 0) return pts;
  switch (edge.kind) {
    case RelationshipKind::Extension:
    case RelationshipKind::Composition:
    case RelationshipKind::Aggregation:
    case RelationshipKind::Realization:
      // Start markers are anchored at x = 18 while their tip is at x = 1, so they extend 17 units
      // back from the line's start. Moving the start by 17 puts the tip on the box border: a start
      // at (0, 0) heading right becomes (17, 0).
      first.x += dx / length * 17;
      first.y += dy / length * 17;
      break;
    case RelationshipKind::Association:
    case RelationshipKind::Dependency:
      // The arrowhead is anchored at 13 with its tip at 18 and thus projects 5 units past the
      // line's end. Pulling back 6 leaves a gap of one unit before the box.
      last.x -= dx / length * 6;
      last.y -= dy / length * 6;
      break;
    case RelationshipKind::Link:
    case RelationshipKind::DashedLink: break;
  }
  return pts;
}

std::string write_class_svg(const DiagramLayout& layout, const theme::MermaidTheme& given) {
  // Colours are written unescaped into the style sheet and attributes below, so they must come
  // from this checked copy and not from the argument.
  const theme::MermaidTheme theme = theme::safe_theme(given);
  const auto pick = [](const std::string& colour, std::string_view fallback) {
    return colour.empty() ? std::string(fallback) : colour;
  };
  const std::string primary = pick(theme.primary_color, "#ECECFF");
  const std::string border = pick(theme.primary_border_color, "#9370DB");
  const std::string text = pick(theme.primary_text_color, "#333");
  const std::string line = pick(theme.line_color, "#333333");
  const auto num = [](std::string& out, double v) { svg_text::append_plain(out, v); };

  std::string out;
  // A rough estimate that avoids repeated reallocation; longer output still grows the string as
  // usual.
  out.reserve(4096 + layout.nodes.size() * 900 + layout.edges.size() * 400);
  out += R"(<svg xmlns="http://www.w3.org/2000/svg" class="classDiagram" viewBox="0 0 )";
  svg_text::append_fixed(out, layout.width, 0);
  out += ' ';
  svg_text::append_fixed(out, layout.height, 0);
  out += R"(" role="graphics-document document" aria-roledescription="class">)";
  out += '\n';
  out += "<style>\n";
  out += R"(svg { font-family: "trebuchet ms", verdana, arial, sans-serif; font-size: 16px; fill: )" + text + "; }\n";
  out += ".classTitle { font-weight: bolder; font-size: 18px; }\n";
  out += ".classMember { font-size: 14px; }\n";
  out += ".classAnnotation { font-size: 14px; }\n";
  out += "</style>\n";
  out += "<defs>\n";
  struct Marker {
    std::string_view id, family, ref_x, size, d;
    bool filled;
  };
  // The ids are what start_marker and the edge loop refer to, and clip_edge's distances of 17 and
  // 6 follow from ref_x and the paths. Changing a shape here means recomputing those distances.
  constexpr std::array<Marker, 8> kMarkers = {{
      {"extensionStart", "extension", "18", R"(markerWidth="190" markerHeight="240")", "M 1,7 L18,13 V 1 Z", false},
      {"extensionEnd", "extension", "1", R"(markerWidth="20" markerHeight="28")", "M 1,1 V 13 L18,7 Z", false},
      {"dependencyEnd", "dependency", "13", R"(markerWidth="20" markerHeight="28")", "M 18,7 L9,13 L14,7 L9,1 Z", true},
      {"dependencyStart", "dependency", "6", R"(markerWidth="190" markerHeight="240")", "M 5,7 L9,13 L1,7 L9,1 Z",
       true},
      {"compositionStart", "composition", "18", R"(markerWidth="190" markerHeight="240")", "M 18,7 L9,13 L1,7 L9,1 Z",
       true},
      {"compositionEnd", "composition", "1", R"(markerWidth="20" markerHeight="28")", "M 18,7 L9,13 L1,7 L9,1 Z", true},
      {"aggregationStart", "aggregation", "18", R"(markerWidth="190" markerHeight="240")", "M 18,7 L9,13 L1,7 L9,1 Z",
       false},
      {"aggregationEnd", "aggregation", "1", R"(markerWidth="20" markerHeight="28")", "M 18,7 L9,13 L1,7 L9,1 Z",
       false},
  }};
  // Leaves the marker element open; the caller must append the shape and the closing tag.
  const auto marker_head = [&](std::string_view id, std::string_view family, std::string_view ref_x,
                               std::string_view size) {
    out += R"(  <marker id=")";
    out += id;
    out += R"(" class="marker )";
    out += family;
    out += R"(" refX=")";
    out += ref_x;
    out += R"(" refY="7" )";
    out += size;
    out += R"( orient="auto">)";
  };
  for (const Marker& m : kMarkers) {
    marker_head(m.id, m.family, m.ref_x, m.size);
    out += R"(<path d=")";
    out += m.d;
    out += R"(" fill=")";
    // Hollow heads are transparent, yet the line does not show through them because clip_edge
    // makes it start behind the head.
    out += m.filled ? std::string_view(line) : std::string_view("transparent");
    out += R"(" stroke=")" + line + R"(" stroke-width="1"/></marker>)";
    out += '\n';
  }
  // Drawn as a circle, so it does not fit the path table above and is written by hand.
  marker_head("lollipopStart", "lollipop", "13", R"(markerWidth="190" markerHeight="240")");
  out +=
      R"(<circle cx="7" cy="7" r="6" fill=")" + primary + R"(" stroke=")" + line + R"(" stroke-width="1"/></marker>)";
  out += "\n</defs>\n";

  // Coordinates are relative to the class centre, and y is the middle of the row. The text is
  // escaped here, so callers pass it raw.
  const auto member = [&](double x, double y, const std::string& t) {
    out += R"(  <text x=")";
    num(out, x);
    out += R"(" y=")";
    num(out, y);
    out += R"(" text-anchor="start" dominant-baseline="central" class="classMember" fill=")" + text + R"(">)";
    out += escape_xml(t);
    out += "</text>\n";
  };
  const auto divider = [&](double hw, double y) {
    out += "  <line ";
    detail::append_line_geometry(out, -hw, y, hw, y);
    out += R"( stroke=")" + border + R"(" stroke-width="1"/>)";
    out += '\n';
  };
  // Boxes are written before the edges, so lines and labels appear on top of them.
  for (const ClassNodeLayout& n : layout.nodes) {
    const double hw = n.width / 2;
    const double hh = n.height / 2;
    out += R"(<g class="node default" id="classId-)";
    out += escape_xml(n.name);
    out += R"(" transform="translate()";
    num(out, n.x);
    out += ',';
    num(out, n.y);
    out += ")\">\n";
    // The first pass paints the background and the second only the outline, both with the same
    // geometry.
    for (int pass = 0; pass < 2; ++pass) {
      out += "  <rect ";
      detail::append_rect_geometry(out, -hw, -hh, n.width, n.height);
      out += pass == 0 ? R"( fill=")" + primary + R"(" stroke="none"/>)"
                       : R"( fill="none" stroke=")" + border + R"(" stroke-width="1"/>)";
      out += '\n';
    }
    if (n.has_annotation && n.info.annotation) {
      // Must stay the same as the replacement in measure_class, or the drawn text could be wider
      // than the box was sized for.
      std::string_view inner = *n.info.annotation;
      if (inner.size() >= 4 && inner.starts_with("<<") && inner.ends_with(">>"))
        inner = inner.substr(2, inner.size() - 4);
      out += R"(  <text x="0" y=")";
      num(out, n.annotation_y);
      out += R"(" text-anchor="middle" dominant-baseline="central" class="classAnnotation" fill=")" + text + R"(">)";
      out += escape_xml("\xC2\xAB" + std::string(inner) + "\xC2\xBB");
      out += "</text>\n";
    }
    out += R"(  <text x="0" y=")";
    num(out, n.title_y);
    out += R"(" text-anchor="middle" dominant-baseline="central" class="classTitle" fill=")" + text + R"(">)";
    out += escape_xml(n.name);
    out += "</text>\n";
    divider(hw, n.divider1_y);
    // The step of 27 is the row height measure_class used; a different step would run rows into
    // the divider or out of the box.
    for (std::size_t i = 0; i < n.info.attributes.size(); ++i) {
      member(-hw + 12, n.attributes_y + 27 * static_cast<double>(i), n.info.attributes[i]);
    }
    divider(hw, n.divider2_y);
    for (std::size_t j = 0; j < n.info.methods.size(); ++j) {
      member(-hw + 12, n.methods_y + 27 * static_cast<double>(j), n.info.methods[j]);
    }
    out += "</g>\n";
  }
  for (const EdgeLayout& e : layout.edges) {
    // An edge without a route would give an empty path, so it is dropped together with its label.
    if (e.points.empty()) continue;
    const std::vector<Point> pts = clip_edge(e);
    out += R"(<path d=")";
    for (std::size_t i = 0; i < pts.size(); ++i) {
      out += i == 0 ? 'M' : 'L';
      append_fixed1(out, pts[i].x);
      out += ',';
      append_fixed1(out, pts[i].y);
    }
    out += R"(" class="relation" stroke=")" + line + R"(" stroke-width="1" fill="none")";
    if (dashed(e.kind)) out += R"( stroke-dasharray="3")";
    out += start_marker(e.kind);
    if (arrowhead_at_target(e.kind)) out += R"~( marker-end="url(#dependencyEnd)")~";
    out += "/>\n";
    if (e.label) {
      // The background is 4 units wider than the text on each side. A label 60 wide at (100, 50)
      // gets a rectangle at (66, 38) measuring 68 by 24. It must precede the text, and its partial
      // opacity lets the line remain faintly visible.
      const double w = e.label_width;
      out += "<rect ";
      detail::append_rect_geometry(out, e.label_x - w / 2 - 4, e.label_y - 12, w + 8, 24);
      out += R"( fill=")" + primary + R"(" stroke="none" opacity="0.75"/>)";
      out += '\n';
      out += R"(<text x=")";
      num(out, e.label_x);
      out += R"(" y=")";
      num(out, e.label_y);
      out += R"(" text-anchor="middle" dominant-baseline="central" fill=")" + text + R"(">)";
      out += escape_xml(*e.label);
      out += "</text>\n";
    }
  }
  out += "</svg>\n";
  return out;
}

std::expected<std::string, MermaidError> render_class_diagram_to_svg(std::string_view text,
                                                                     const theme::MermaidTheme& theme) {
  // The theme reaches only the writing step, so neither parsing nor box sizes depend on colours.
  return detail::render_structure(text, parse_class_diagram, layout_class_diagram,
                                  [&](const DiagramLayout& layout) { return write_class_svg(layout, theme); });
}

}  // namespace mermaid_to_svg::class_diagram
