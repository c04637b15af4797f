/*
 * Turns timeline text into one SVG string in two stages: a parser fills a TimelineDiagram, then a
 * writer measures and draws it. Sections are kept in order of first appearance, and tasks refer to
 * them by index. The writer asks measure for common section and task heights first, so that those
 * boxes line up, then draws them while a shared Cursor moves right and records the extent reached.
 * The opening svg tag needs that extent, so the body is built in its own string and appended after
 * the tag.
 */
#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>

#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <mermaid_to_svg/timeline_diagram.hpp>
#include <ordered_hashmap/ordered_hashmap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "statements.hpp"
#include "svg_markup.hpp"

namespace mermaid_to_svg::timeline_diagram {
namespace {

using error::MermaidError;

constexpr double kTaskWidth = 190;
constexpr double kTextRoom = 10;  // what a box keeps free beside its text
// Distance between the left edges of neighbouring columns; with boxes 190 wide it leaves a gap of
// 10.
constexpr double kColumnStep = 200;
// One line of text gives a box height of 48, so a short event is raised to 50.
constexpr double kMinEventHeight = 50;

struct SectionColours {
  const char* fill;
  const char* text;
  const char* line;
};
// Classes section--1 to section-10, in that order.
constexpr std::array<SectionColours, 12> kColours = {{
    {"#BABAFF", "#ffffff", "#FFFFAC"},
    {"#FFFFAC", "#000000", "#BABAFF"},
    {"#E8FFB9", "#000000", "#FFB9E8"},
    {"#D4BAFF", "#ffffff", "#BAFFD4"},
    {"#FFBAFF", "#000000", "#BAFF9A"},
    {"#FFBADC", "#000000", "#BAFFDC"},
    {"#BAFFBA", "#000000", "#FFBA9A"},
    {"#BAFFDC", "#000000", "#FFBADC"},
    {"#BAFFFF", "#000000", "#FFBABA"},
    {"#BABAFF", "#000000", "#FFFFBA"},
    {"#DCBAFF", "#000000", "#BAFFBA"},
    {"#FFBAEF", "#000000", "#BAFFE0"},
}};

// Writes one group of rules per entry of kColours. The class numbers must agree with append_class,
// which wraps at a literal 12, so a change in the table's length has to be made there too.
std::string style_sheet() {
  std::string s = R"~(svg{font-family:"trebuchet ms", verdana, arial, sans-serif;font-size:16px;fill:#333;})~";
  for (std::size_t k = 0; k < kColours.size(); ++k) {
    // The cast comes before the subtraction because k is unsigned: entry 0 must give -1, hence the
    // class "section--1", and not a wrapped huge number.
    const std::string c = ".section-" + std::to_string(static_cast<int>(k) - 1);
    s += c + " rect," + c + " path," + c + " circle{fill:" + kColours[k].fill + ";}";
    s += c + " text{fill:" + std::string(kColours[k].text) + ";}";
    s += c + " line{stroke:" + std::string(kColours[k].line) + ";stroke-width:3;}";
  }
  s += ".eventWrapper{filter:brightness(120%);}.lineWrapper line{stroke:black;}";
  return s;
}

// Class number k names the class section-{(k mod 12) - 1}.
void append_class(std::string& out, std::size_t k) { out += std::to_string(static_cast<int>(k % 12) - 1); }

// Draws a box with rounded top corners, square bottom corners and a line along its lower edge. For
// w = 190 and h = 50 the path starts at (0,45), rises 40 to y = 5, curves to (5,0), runs 180 right
// to x = 185, curves to (190,5) and drops 45 to the bottom.
void render_node_background(std::string& out, double w, double h) {
  out += R"~(<g><path class="node-bkg" d="M0 )~";
  svg_text::append_fixed(out, h - 5, 1);
  out += " v";
  svg_text::append_fixed(out, -(h - 10), 1);
  out += " q0,-5 5,-5 h";
  svg_text::append_fixed(out, w - 10, 1);
  out += " q5,0 5,5 v";
  svg_text::append_fixed(out, h - 5, 1);
  out += R"~( H0 Z"/><line x1="0" y1=")~";
  svg_text::append_fixed(out, h, 1);
  out += R"~(" x2=")~";
  svg_text::append_fixed(out, w, 1);
  out += R"~(" y2=")~";
  svg_text::append_fixed(out, h, 1);
  out += R"~("/></g>)~";
}

// One line, never wrapped: a text wider than its box is drawn smaller, so it stays inside.
void render_node_text(std::string& out, std::string_view text, double w) {
  out += R"~(<g transform="translate()~";
  svg_text::append_fixed(out, w / 2, 1);
  out += R"~(,10.0)"><text x="0" y="0" dy="1em" alignment-baseline="middle" dominant-baseline="middle" )~"
         R"~(text-anchor="middle" style="font-size:)~";
  // 14 is the size asked for; a task box of 190 leaves 180 for the text.
  svg_text::append_plain(out, text_wrap::fitted_font_size(text, 14, w - kTextRoom));
  out += R"~(px;font-family:'Open Sans', sans-serif;">)~";
  out += escape_xml(text);
  out += "</text></g>";
}

// Leaves two groups open, the wrapper and the translated node. The caller must write two closing
// tags after the box's content, which is drawn in coordinates relative to (x, y).
void open_node(std::string& out, std::string_view wrapper, std::size_t k, double x, double y) {
  out += R"~(<g class=")~";
  out += wrapper;
  out += R"~("><g class="timeline-node section-)~";
  append_class(out, k);
  out += R"~(" transform="translate()~";
  svg_text::append_plain(out, x);
  out += ',';
  svg_text::append_plain(out, y);
  out += R"~()">)~";
}

// Drawing state carried from one run of tasks to the next: x is the left edge of the next column,
// max_x the right edge of the furthest task box, and max_y the lowest point needed by an event
// connector. max_y stays 0 when no drawn task has events.
struct Cursor {
  double x = 100;
  double max_x = 0;
  double max_y = 0;
};

// Both measure and render_tasks take event heights from here, so the measured column and the drawn
// boxes agree.
double event_height(std::string_view text) { return std::max(box_height(text.size()), kMinEventHeight); }

// The boxes of a run of tasks with their events, left to right from cursor.x.
void render_tasks(std::string& out, const TimelineDiagram& d, const std::vector<std::size_t>& run, std::size_t first,
                  std::size_t step, Cursor& cursor, double y, const TimelineHeights& h) {
  // k picks the colour class. A step of 1 gives neighbouring tasks different colours; a step of 0
  // keeps the whole run in its section's colour.
  std::size_t k = first;
  for (const std::size_t index : run) {
    const TimelineTask& task = d.tasks[index];
    open_node(out, "taskWrapper", k, cursor.x, y);
    render_node_background(out, kTaskWidth, h.task);
    render_node_text(out, task.text, kTaskWidth);
    out += "</g></g>";
    cursor.max_x = std::max(cursor.max_x, cursor.x + kTaskWidth);
    if (!task.events.empty()) {
      // Events start 200 below the top of the task box, whatever its height, and are stacked with
      // gaps of 10.
      double ey = y + 200;
      for (const std::string& event : task.events) {
        const double e = event_height(event);
        open_node(out, "eventWrapper", k, cursor.x, ey);
        render_node_background(out, kTaskWidth, e);
        render_node_text(out, event, kTaskWidth);
        out += "</g></g>";
        ey += e + 10;
      }
      out += R"~(<g class="lineWrapper"><line x1=")~";
      // 95 is half the box width, so the dashed connector leaves from the middle of the task.
      svg_text::append_fixed(out, cursor.x + 95, 1);
      out += R"~(" y1=")~";
      svg_text::append_fixed(out, y + h.task, 1);
      out += R"~(" x2=")~";
      svg_text::append_fixed(out, cursor.x + 95, 1);
      out += R"~(" y2=")~";
      // The length uses the tallest event column of the diagram, not this task's own, so the
      // connectors in a row end at the same height. With y = 50, a task height of 68 and a column
      // of 110, the line runs from 118 to 428.
      svg_text::append_fixed(out, y + h.task + h.event_column + 200, 1);
      out += R"~(" stroke-width="2" stroke="black" marker-end="url(#arrowhead)" stroke-dasharray="5,5"/></g>)~";
      cursor.max_y = std::max(cursor.max_y, y + h.task + h.event_column + 210);
    }
    cursor.x += kColumnStep;
    k += step;
  }
}

}  // namespace

std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Named); }

// Estimates a height from the byte count, so a multi-byte character counts more than once. 16
// bytes give one line and 48; 17 bytes give two lines and 67.2. Empty text still gets one line.
double box_height(std::size_t bytes) {
  // ceil(9 × bytes / 150), at least one line; bytes stay far below any overflow (1 MiB input).
  const std::size_t lines = std::max<std::size_t>((9 * bytes + 149) / 150, 1);
  return static_cast<double>(lines) * 16 * 1.2 + 8.8 + 20;
}

// Reads one statement at a time, keeping the current section as it goes. The first matching prefix
// decides the kind, and a line that matches none of them becomes a task.
std::expected<TimelineDiagram, MermaidError> parse_timeline_diagram(std::string_view text) {
  TimelineDiagram d;
  std::unordered_map<std::string, std::size_t, ordered_hashmap::KeyHash, std::equal_to<>> section_index;
  std::optional<std::size_t> current;
  auto body = detail::body_statements(text, "timeline", detail::BlankText::NoStatements);
  if (!body) return std::unexpected(std::move(body.error()));
  std::size_t statements = 0;
  for (const auto& [line, number] : *body) {
    // Skipped before the count below, so these lines do not use up the statement limit.
    if (line.starts_with('#')) continue;
    if (auto e = detail::count_chart_line(statements, "timeline", number)) return std::unexpected(std::move(*e));
    if (line.starts_with("title ")) {
      const std::string_view title = unicode_text::trim(line.substr(6));
      if (!title.empty()) d.title = std::string(title);
    } else if (line.starts_with("section ")) {
      const std::string_view name = unicode_text::trim(line.substr(8));
      // A section without a name leaves the current one in force.
      if (name.empty()) continue;
      // A repeated name reopens the earlier section instead of adding a second one, so later tasks
      // join its run.
      auto it = section_index.find(name);
      if (it == section_index.end()) {
        it = section_index.emplace(std::string(name), d.sections.size()).first;
        d.sections.emplace_back(name);
      }
      current = it->second;
    } else if (line.starts_with(": ")) {
      const std::string_view event = unicode_text::trim(line.substr(2));
      // The event goes to the last task read, even if a section line came in between. With no task
      // yet it is dropped.
      if (!event.empty() && !d.tasks.empty()) d.tasks.back().events.emplace_back(event);
    } else {
      TimelineTask task;
      task.section = current;
      const std::size_t colon = line.find(':');
      const std::string_view before =
          colon == std::string_view::npos ? std::string_view() : unicode_text::trim(line.substr(0, colon));
      // No colon, or nothing in front of it, makes the whole line the task's text. Otherwise the
      // first colon splits it: "2004 : a : b" gives the task "2004" with the single event "a : b".
      if (before.empty()) {
        task.text = std::string(line);
      } else {
        task.text = std::string(before);
        const std::string_view event = unicode_text::trim(line.substr(colon + 1));
        if (!event.empty()) task.events.emplace_back(event);
      }
      d.tasks.push_back(std::move(task));
    }
  }
  if (d.tasks.empty()) return std::unexpected(MermaidError::parse("Timeline requires at least one entry", 1));
  return d;
}

// Finds the largest section box, task box and event column. The gap of 10 is counted between
// events and not after the last: two one-line events give 50 + 10 + 50 = 110.
TimelineHeights measure(const TimelineDiagram& d) {
  TimelineHeights h;
  for (const std::string& s : d.sections) h.section = std::max(h.section, box_height(s.size()) + 20);
  for (const TimelineTask& t : d.tasks) {
    h.task = std::max(h.task, box_height(t.text.size()) + 20);
    double column = 0;
    for (std::size_t e = 0; e < t.events.size(); ++e) column += event_height(t.events[e]) + (e == 0 ? 0 : 10);
    h.event_column = std::max(h.event_column, column);
  }
  return h;
}

std::string write_timeline_svg(const TimelineDiagram& d) {
  // Built on the first call and reused afterwards, since the style does not depend on the diagram.
  static const std::string kStyle = style_sheet();
  const TimelineHeights h = measure(d);
  std::string body;
  std::size_t boxes = d.sections.size() + d.tasks.size();
  for (const TimelineTask& t : d.tasks) boxes += t.events.size();
  body.reserve(1024 + boxes * 800);  // a box with its text is under 800 bytes
  Cursor cursor;
  double axis_y = 0;
  if (d.sections.empty()) {
    std::vector<std::size_t> all(d.tasks.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    render_tasks(body, d, all, 0, 1, cursor, 50, h);
    // Tasks start at y = 50, so this puts the axis 50 below their boxes. The sum after the section
    // branch keeps the same distance, with tasks starting at h.section + 100.
    axis_y = h.task + 100;
  } else {
    // One pass groups the tasks by section; tasks read before the first section are not drawn.
    std::vector<std::vector<std::size_t>> runs(d.sections.size());
    for (std::size_t i = 0; i < d.tasks.size(); ++i) {
      // The parser stores only indices of existing sections; the range check covers a diagram
      // built by other means.
      if (d.tasks[i].section && *d.tasks[i].section < runs.size()) runs[*d.tasks[i].section].push_back(i);
    }
    for (std::size_t s = 0; s < d.sections.size(); ++s) {
      // An empty section still takes one column. The header is 200 × m - 50 wide: 150 for one
      // task, 550 for three.
      const double m = static_cast<double>(std::max<std::size_t>(runs[s].size(), 1));
      const double start = cursor.x;
      body += R"~(<g class="timeline-node section-)~";
      append_class(body, s);
      body += R"~(" transform="translate()~";
      svg_text::append_plain(body, start);
      body += R"~(,50)">)~";
      render_node_background(body, kColumnStep * m - 50, h.section);
      render_node_text(body, d.sections[s], kColumnStep * m - 50);
      body += "</g>";
      if (!runs[s].empty()) render_tasks(body, d, runs[s], s, 0, cursor, h.section + 100, h);
      // render_tasks has already moved the cursor over a filled run; setting it from start also
      // makes room for a section without tasks.
      cursor.x = start + kColumnStep * m;
    }
    axis_y = h.section + h.task + 150;
  }
  body += R"~(<g class="lineWrapper"><line x1="50.0" y1=")~";
  svg_text::append_fixed(body, axis_y, 1);
  body += R"~(" x2=")~";
  svg_text::append_fixed(body, cursor.max_x + 150, 1);
  body += R"~(" y2=")~";
  svg_text::append_fixed(body, axis_y, 1);
  body += R"~(" stroke-width="4" stroke="black" marker-end="url(#arrowhead)"/></g>)~";

  double width = cursor.max_x + 160;
  const double tx = cursor.max_x / 2 - 50;
  // Reserves 24 per byte of the title. One task in the first column gives max_x = 290, tx = 95 and
  // width 450; a title of 20 bytes widens that to 480 + 95 + 20 = 595.
  if (d.title) width = std::max(width, 24 * static_cast<double>(d.title->size()) + tx + 20);
  // Without events max_y is 0, and the axis sets the height.
  const double height = std::max(cursor.max_y, axis_y + 20);

  std::string out;
  out.reserve(body.size() + kStyle.size() + 1024);
  detail::append_strip_open(out, "timeline", width + 50, height + 75, height + 100, kStyle);
  if (d.title) {
    out += R"~(<text x=")~";
    svg_text::append_fixed(out, tx, 1);
    out += R"~(" y="20" font-size="4ex" font-weight="bold" fill="#333">)~";
    out += escape_xml(*d.title);
    out += "</text>";
  }
  out += body;
  out += "</svg>";
  return out;
}

std::expected<std::string, MermaidError> render_timeline_diagram_to_svg(std::string_view text) {
  auto d = parse_timeline_diagram(text);
  if (!d) return std::unexpected(std::move(d.error()));
  return write_timeline_svg(*d);
}

}  // namespace mermaid_to_svg::timeline_diagram
