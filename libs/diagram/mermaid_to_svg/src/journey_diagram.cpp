/*
 * Turns the text of a journey diagram into an SVG strip of scored tasks. Parsing gives an ordered
 * list of section and task rows; a second step flattens it into tasks that carry their section's
 * name, a list of distinct actors and the runs of neighbouring tasks that share a section; the
 * writer then draws from that model. Horizontal positions come from a task's index and face
 * heights from its score. The writer walks the tasks with the same rule for a change of section as
 * the model step, so the two must change together.
 */
#include <array>
#include <functional>
#include <unordered_map>

#include <decimal/decimal.hpp>
#include <mermaid_to_svg/journey_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <ordered_hashmap/ordered_hashmap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "statements.hpp"
#include "svg_markup.hpp"

namespace mermaid_to_svg::journey_diagram {
namespace {

using error::MermaidError;

constexpr std::string_view kFont1 = "'trebuchet ms', verdana, arial, sans-serif";
constexpr std::string_view kFont2 = "'Open Sans', sans-serif";
constexpr std::string_view kXhtml = "http://www.w3.org/1999/xhtml";

// One fill per index for the section-type and task-type classes. The derived colour index runs
// from 0 to 6, so the last entry gets a rule but no derived section picks it.
constexpr std::array<std::string_view, 8> kSectionColours = {
    "#ECECFF",
    "#ffffde",
    "hsl(304, 100%, 96.2745098039%)",
    "hsl(124, 100%, 93.5294117647%)",
    "hsl(176, 100%, 96.2745098039%)",
    "hsl(-4, 100%, 93.5294117647%)",
    "hsl(8, 100%, 96.2745098039%)",
    "hsl(188, 100%, 93.5294117647%)",
};
// Written as fill attributes on section and task boxes. In SVG a style sheet's class rule outranks
// such an attribute, so these show where the class rules do not apply.
constexpr std::array<std::string_view, 7> kFills = {"#191970", "#8B008B", "#4B0082", "#2F4F4F",
                                                    "#800000", "#8B4513", "#00008B"};
constexpr std::array<std::string_view, 6> kActorColours = {"#8FBC8F", "#7CFC00", "#00FFFF",
                                                           "#20B2AA", "#B0E0E6", "#FFFFE0"};

// Splits at each separator, trims the pieces and drops empty ones, so "Me, ,Cat" split at commas
// gives "Me" and "Cat". The views point into the given text, which must outlive them.
std::vector<std::string_view> trimmed_pieces(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(separator, from);
    const std::string_view piece =
        unicode_text::trim(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (!piece.empty()) out.push_back(piece);
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

// Reads "name: score: actors". For "Make tea: 5: Me, Cat" the pieces are "Make tea", "5" and "Me,
// Cat", which give a score of 5 and two actors. The actors may be left out; the name and the score
// may not. Since empty pieces are dropped, positions count only the pieces that hold text.
std::expected<JourneyTask, std::string> parse_task(std::string_view line) {
  const auto pieces = trimmed_pieces(line, ':');
  if (pieces.size() < 2) return std::unexpected("Invalid journey task line: " + std::string(line));
  JourneyTask task;
  task.name = std::string(pieces[0]);
  const auto score = decimal::parse_i32(pieces[1]);
  if (!score) return std::unexpected("Invalid journey score: " + std::string(line));
  task.score = *score;
  if (pieces.size() > 2) {
    // Colons past the second belong to the actors, so those pieces are joined again before the
    // split at commas: "a: 3: x:y" gives one actor, "x: y".
    std::string joined(pieces[2]);
    for (std::size_t i = 3; i < pieces.size(); ++i) {
      joined += ": ";
      joined += pieces[i];
    }
    for (const std::string_view actor : trimmed_pieces(joined, ',')) task.actors.emplace_back(actor);
  }
  return task;
}

// Writes a coordinate without decimals. Nothing is lost, since the positions worked out here are
// whole numbers: a section's half width, for example, is 100 * count - 25.
void fixed0(std::string& out, double v) { svg_text::append_fixed(out, v, 0); }

// Builds the rules from the colour tables, so the numbers in the class names are table indexes and
// must match those the writer puts on its elements.
std::string style_sheet() {
  std::string s = "svg {font-family:" + std::string(kFont1) + ";font-size:16px;fill:#333;}";
  s += ".mouth{stroke:#666;}line{stroke:#333;}";
  s += ".legend{fill:#333;font-family:" + std::string(kFont1) + ";}";
  s += ".label text{fill:#333;}.face{fill:#FFF8DC;stroke:#999;}";
  for (std::size_t i = 0; i < kSectionColours.size(); ++i) {
    const std::string n = std::to_string(i);
    s += ".task-type-" + n + ",.section-type-" + n + "{fill:" + std::string(kSectionColours[i]) + ";}";
  }
  for (std::size_t i = 0; i < kActorColours.size(); ++i) {
    s += ".actor-" + std::to_string(i) + "{fill:" + std::string(kActorColours[i]) + ";}";
  }
  return s;
}

// A box's label: the foreign object for renderers that lay out HTML, the text for the others,
// drawn smaller when it is wider than its box.
void append_label(std::string& out, std::string_view div_class, std::string_view text_class, double x, double y,
                  double w, double cx, double cy, std::string_view text) {
  // The escaped text is only for output. The font size below is measured on the raw text, or an
  // ampersand would count as the several characters of its entity.
  const std::string escaped = escape_xml(text);
  // A switch element draws the first child whose conditions hold, so the foreign object with its
  // required extension has to come before the plain text.
  out += R"~(<switch><foreignObject x=")~";
  fixed0(out, x);
  out += R"~(" y=")~";
  fixed0(out, y);
  out += R"~(" width=")~";
  fixed0(out, w);
  out += R"~(" height="50" requiredExtensions=")~";
  out += kXhtml;
  out += R"~("><div class=")~";
  out += div_class;
  out += R"~(" xmlns=")~";
  out += kXhtml;
  out += R"~(" style="display: table; height: 100%; width: 100%;"><div class="label" style="display: table-cell; )~"
         R"~(text-align: center; vertical-align: middle;">)~";
  out += escaped;
  out += R"~(</div></div></foreignObject><text x=")~";
  fixed0(out, cx);
  out += R"~(" y=")~";
  fixed0(out, cy);
  out += R"~(" dominant-baseline="central" alignment-baseline="central" class=")~";
  out += text_class;
  out += R"~(" style="text-anchor: middle; font-size: )~";
  svg_text::append_plain(out, text_wrap::fitted_font_size(text, 14, w - 10));
  out += R"~(px; font-family: )~";
  out += kFont2;
  out += R"~(;"><tspan x=")~";
  fixed0(out, cx);
  out += R"~(" dy="0">)~";
  out += escaped;
  out += "</tspan></text></switch>";
}

}  // namespace

std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Named); }

// Keeps the rows in the order of the text, because a task belongs to the nearest section above it.
// The first bad line ends the parse with an error that carries its line number. A second title
// replaces the first.
std::expected<JourneyDiagram, MermaidError> parse_journey_diagram(std::string_view text) {
  JourneyDiagram d;
  bool any_task = false;
  auto body = detail::body_statements(text, "journey", detail::BlankText::NoStatements);
  if (!body) return std::unexpected(std::move(body.error()));
  std::size_t statements = 0;
  for (const auto& [line, number] : *body) {
    if (auto e = detail::count_chart_line(statements, "journey", number)) return std::unexpected(std::move(*e));
    // The space is part of the match, so a task whose name merely begins with "title" or
    // "section", such as "titles: 3", is still read as a task.
    if (line.starts_with("title ")) {
      d.title = std::string(unicode_text::trim(line.substr(6)));
    } else if (line.starts_with("section ")) {
      d.rows.emplace_back(JourneySection{std::string(unicode_text::trim(line.substr(8)))});
    } else {
      auto task = parse_task(line);
      if (!task) return std::unexpected(MermaidError::parse(std::move(task.error()), number));
      d.rows.emplace_back(std::move(*task));
      any_task = true;
    }
  }
  if (d.rows.empty()) return std::unexpected(MermaidError::parse("Journey requires at least one section/task", 1));
  // Sections alone pass the check above, so this one is needed to refuse a diagram with nothing to
  // place along the strip.
  if (!any_task) return std::unexpected(MermaidError::parse("Journey requires at least one task", 1));
  return d;
}

// Flattens the rows in two passes: the first gives each task its section name and collects the
// actors, the second groups neighbouring tasks. A section without tasks leaves no trace in the
// result.
JourneyModel derive_journey_model(const JourneyDiagram& d) {
  JourneyModel m;
  std::unordered_map<std::string, std::size_t, ordered_hashmap::KeyHash, std::equal_to<>> seen;
  // Points into the diagram's rows, which do not change here. It stays null until the first
  // section, and tasks before that get an empty section name.
  const std::string* section = nullptr;
  for (const JourneyRow& row : d.rows) {
    if (const auto* s = std::get_if<JourneySection>(&row)) {
      section = &s->name;
      continue;
    }
    const auto& task = std::get<JourneyTask>(row);
    for (const std::string& actor : task.actors) {
      // The insert succeeds only the first time a name is met, so the actors are distinct and in
      // order of first appearance. That order decides their legend row and colour.
      if (seen.try_emplace(actor, m.actors.size()).second) m.actors.push_back(actor);
    }
    m.tasks.push_back({task.name, task.actors, task.score, section ? *section : std::string()});
  }
  std::string_view previous;
  for (std::size_t i = 0; i < m.tasks.size(); ++i) {
    // Skips tasks already counted in the current run. Because the previous name starts empty,
    // leading tasks without a section form no group and get no header box.
    if (m.tasks[i].section == previous) continue;
    // The run is counted from the start index: sections A, A, B give A with start 0 and count 2,
    // then B with start 2 and count 1. A name that returns after another section opens a new
    // group. Colours repeat after seven groups, so the eighth has index 0 again.
    SectionInfo info{m.tasks[i].section, i, 0, m.sections.size() % 7};
    while (i + info.count < m.tasks.size() && m.tasks[i + info.count].section == info.name) ++info.count;
    previous = m.tasks[i].section;
    m.sections.push_back(std::move(info));
  }
  return m;
}

// A higher score sits higher on the page, 30 units a point: 5 gives 300, 3 gives 360 and 1 gives
// 420. The subtraction is done in 64 bits so that an extreme score cannot overflow.
double face_y(std::int32_t score) { return static_cast<double>((std::int64_t{5} - score) * 30 + 300); }

std::string write_journey_svg(const JourneyDiagram& d, const JourneyModel& m) {
  // Built once, on the first call, and shared by later ones, as it depends on nothing but
  // constants.
  static const std::string kStyle = style_sheet();
  const std::size_t n = m.tasks.size();
  const auto task_x = [](std::size_t j) { return static_cast<double>(j) * 200 + 150; };
  // The last task's left edge plus room on the right: three tasks give 550 + 350 = 900. The test
  // for zero tasks keeps n - 1 from wrapping round.
  const double width = n == 0 ? 500 : task_x(n - 1) + 50 + 50 + 150 + 100;
  const double height = d.title ? 540 : 470;
  // The keys are views of the model's strings, so the model must stay unchanged while this map is
  // in use.
  std::unordered_map<std::string_view, std::size_t> actor_number;
  actor_number.reserve(m.actors.size());
  for (std::size_t i = 0; i < m.actors.size(); ++i) actor_number.emplace(m.actors[i], i);

  std::string out;
  out.reserve(4096 + n * 2500 + m.actors.size() * 200);
  detail::append_strip_open(out, "journey", width, height, height + 25, kStyle);

  for (std::size_t i = 0; i < m.actors.size(); ++i) {
    const double y = 60 + 20 * static_cast<double>(i);
    out += R"~(<circle cx="20" cy=")~";
    fixed0(out, y);
    // The class number grows with the actor while the colour wraps round. From the seventh actor
    // on no actor rule exists in the style sheet, and the attribute alone gives the colour.
    out += R"~(" class="actor-)~" + std::to_string(i) + R"~(" fill=")~";
    out += kActorColours[i % kActorColours.size()];
    out += R"~(" stroke="#000" r="7"/><text x="40" y=")~";
    fixed0(out, y + 7);
    out += R"~(" class="legend"><tspan x="50">)~";
    out += escape_xml(m.actors[i]);
    out += "</tspan></text>";
  }

  for (const SectionInfo& s : m.sections) {
    const double x = task_x(s.start);
    const double c = static_cast<double>(s.count);
    // Tasks are 150 wide with gaps of 50, so a section of three spans 450 + 100 = 550 and ends
    // level with its last task.
    const double w = 150 * c + 50 * (c - 1);
    const std::string k = std::to_string(s.colour_index);
    out += R"~(<g><rect x=")~";
    fixed0(out, x);
    out += R"~(" y="50" fill=")~";
    out += kFills[s.colour_index % kFills.size()];
    out += R"~(" stroke="#666" width=")~";
    fixed0(out, w);
    out += R"~(" height="50" rx="3" ry="3" class="journey-section section-type-)~" + k + R"~("/>)~";
    append_label(out, "journey-section section-type-" + k, "journey-section", x, 50, w, x + w / 2, 75, s.name);
    out += "</g>";
  }

  std::string_view previous;
  std::size_t next_group = 0;
  std::size_t k = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const FlatTask& t = m.tasks[j];
    // Moves to the next group at the same changes of name that made the groups. Leading tasks
    // without a section cause no change and keep colour index 0.
    if (t.section != previous) {
      if (next_group < m.sections.size()) k = m.sections[next_group++].colour_index;
      previous = t.section;
    }
    const double x = task_x(j);
    const double cx = x + 75;
    const double cy = face_y(t.score);
    // SVG paints in document order, so the dashed line goes first and the face and the task box
    // cover it.
    out += R"~(<g><line id="task)~" + std::to_string(j) + R"~(" x1=")~";
    fixed0(out, cx);
    out += R"~(" y1="110" x2=")~";
    fixed0(out, cx);
    out += R"~(" y2="450" class="task-line" stroke-width="1px" stroke-dasharray="4 2" stroke="#666"/><circle cx=")~";
    fixed0(out, cx);
    out += R"~(" cy=")~";
    fixed0(out, cy);
    out += R"~(" class="face" r="15" stroke-width="2" overflow="visible"/><g>)~";
    for (const double ex : {cx - 5, cx + 5}) {
      out += R"~(<circle cx=")~";
      fixed0(out, ex);
      out += R"~(" cy=")~";
      fixed0(out, cy - 5);
      out += R"~(" r="1.5" stroke-width="2" fill="#666" stroke="#666"/>)~";
    }
    // A score of 4 or more gets a smile, 3 a flat mouth, and 2 or less a frown. Both curves are
    // half rings around the origin, moved into place by the translation.
    if (t.score >= 4) {
      out +=
          R"~(<path class="mouth" d="M6.818,0A6.818,6.818,0,1,1,-6.818,0L-7.5,0A7.5,7.5,0,1,0,7.5,0Z" transform="translate()~";
      fixed0(out, cx);
      out += ',';
      fixed0(out, cy + 2);
      out += R"~()"/>)~";
    } else if (t.score == 3) {
      out += R"~(<line class="mouth" stroke="#666" x1=")~";
      fixed0(out, cx - 5);
      out += R"~(" y1=")~";
      fixed0(out, cy + 7);
      out += R"~(" x2=")~";
      fixed0(out, cx + 5);
      out += R"~(" y2=")~";
      fixed0(out, cy + 7);
      out += R"~(" stroke-width="1px"/>)~";
    } else {
      out +=
          R"~(<path class="mouth" d="M-6.818,0A6.818,6.818,0,1,1,6.818,0L7.5,0A7.5,7.5,0,1,0,-7.5,0Z" transform="translate()~";
      fixed0(out, cx);
      out += ',';
      fixed0(out, cy + 7);
      out += R"~()"/>)~";
    }
    out += R"~(</g><rect x=")~";
    fixed0(out, x);
    out += R"~(" y="110" fill=")~";
    out += kFills[k % kFills.size()];
    out += R"~(" stroke="#666" width="150" height="50" rx="3" ry="3" class="task task-type-)~" + std::to_string(k) +
           R"~("/>)~";
    // The actors' dots sit on the box's top edge, 10 apart with a radius of 7, so neighbours
    // overlap and later ones lie on top. Each carries its actor's name as a title element, which
    // browsers show as a tooltip.
    double ax = x + 14;
    for (const std::string& actor : t.actors) {
      const auto found = actor_number.find(actor);
      const std::size_t u = found == actor_number.end() ? 0 : found->second;
      out += R"~(<circle cx=")~";
      fixed0(out, ax);
      out += R"~(" cy="110" class="actor-)~" + std::to_string(u) + R"~(" fill=")~";
      out += kActorColours[u % kActorColours.size()];
      out += R"~(" stroke="#000" r="7"><title>)~";
      out += escape_xml(actor);
      out += "</title></circle>";
      ax += 10;
    }
    append_label(out, "task", "task", x, 110, 150, cx, 135, t.name);
    out += "</g>";
  }

  if (d.title) {
    out += R"~(<text x="150" font-size="4ex" font-weight="bold" y="25" fill="#333" font-family=")~";
    out += kFont1;
    out += R"~(">)~";
    out += escape_xml(*d.title);
    out += "</text>";
  }
  out += R"~(<line x1="150" y1="200" x2=")~";
  fixed0(out, width - 150 - 4);
  out += R"~(" y2="200" stroke-width="4" stroke="black" marker-end="url(#arrowhead)"/></svg>)~";
  return out;
}

std::expected<std::string, MermaidError> render_journey_diagram_to_svg(std::string_view text) {
  auto d = parse_journey_diagram(text);
  if (!d) return std::unexpected(std::move(d.error()));
  return write_journey_svg(*d, derive_journey_model(*d));
}

}  // namespace mermaid_to_svg::journey_diagram
