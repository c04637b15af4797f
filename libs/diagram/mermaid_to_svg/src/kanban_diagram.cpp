/*
 * Turns the text of a kanban board into an SVG with one box per column and its cards stacked
 * inside. The parser tells columns from cards by leading white space alone and reads a card's
 * optional trailing block as YAML. The renderer sizes the picture from the column heights, writes
 * the style rules, then draws all columns before any card. The height helpers serve both the
 * sizing and the drawing, so boxes and cards stay in step only while both go through them.
 */
#include <array>
#include <exception>

#include <yaml-cpp/yaml.h>

#include <mermaid_to_svg/kanban_diagram.hpp>
#include <mermaid_to_svg/limits.hpp>
#include <mermaid_to_svg/pie_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "svg_markup.hpp"
#include "text_util.hpp"
#include "yaml_values.hpp"

namespace mermaid_to_svg::kanban_diagram {
namespace {

using error::MermaidError;

constexpr double kColumnWidth = 200;
constexpr double kCardTextRoom = 165;  // from the text's start to 10 before the card's right edge
// Must stay equal to the column width plus the gap, since the picture's total width is worked out
// from those two.
constexpr double kColumnStep = 205;
constexpr double kCardGap = 5;
constexpr double kColumnHeader = 25;

bool skipped(std::string_view trimmed) { return trimmed.empty() || (trimmed.size() >= 2 && trimmed.starts_with("%%")); }

// Expects the line before trimming. The first code point is decoded rather than the first byte
// compared, so white space outside ASCII counts as indentation too.
bool starts_with_space(std::string_view line) {
  if (line.empty()) return false;
  char32_t c = 0;
  const std::size_t n = unicode_text::decode_utf8(line, 0, c);
  return n != 0 && unicode_text::is_white_space(c);
}

// `s` up to where its trimmed text stops (leading white space is never there: the caller
// passes the start of a trimmed line).
std::string_view trim_end(std::string_view s) {
  // Relies on trim returning a view into the same buffer: the pointer difference is the offset of
  // the trimmed text, and adding its length gives the cut.
  const std::string_view t = unicode_text::trim(s);
  if (t.empty()) return {};
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

// Reads the metadata block into `task`.
std::optional<MermaidError> apply_metadata(std::string_view meta, KanbanTask& task, std::size_t line) {
  // The braces turn the entries into a YAML flow mapping, so "label: x, assigned: y" reads as two
  // keys. An empty block becomes an empty mapping and is accepted.
  const std::string wrapped = "{\n" + std::string(meta) + "\n}";
  // Has to come before the load, so that text nested too deeply is refused without reaching the
  // YAML reader.
  if (config::detail::yaml_too_deep(wrapped)) {
    return MermaidError::parse("Invalid kanban metadata: nested too deeply", line);
  }
  YAML::Node root;
  try {
    root = YAML::Load(wrapped);
  } catch (const std::exception& first) {
    // The YAML reader does not end a flow mapping whose last entry is a key alone ("x")
    // when a line break comes before the closing brace; the same mapping with the brace on
    // the text's own line means the same and does read.
    try {
      root = YAML::Load("{\n" + std::string(meta) + " }");
    } catch (const std::exception&) {
      // The first failure is the one reported, even though the second attempt failed too. The bare
      // message of a YAML exception is preferred because its full text also gives a position,
      // which would refer to the wrapped text and not to the user's line.
      const auto* yaml_error = dynamic_cast<const YAML::Exception*>(&first);
      return MermaidError::parse(
          "Invalid kanban metadata: " + (yaml_error ? yaml_error->msg : std::string(first.what())), line);
    }
  }
  if (!root.IsMap()) return MermaidError::parse("Invalid kanban metadata: expected a YAML mapping", line);
  // Looks through the entries in order and stops at the first key that matches, so the earlier of
  // two equal keys counts. Keys that are not scalars are passed over.
  auto get = [&](std::string_view key) -> std::optional<std::string> {
    for (auto it = root.begin(); it != root.end(); ++it) {
      if (it->first.IsScalar() && it->first.Scalar() == key) return config::detail::yaml_scalar_text(it->second);
    }
    return std::nullopt;
  };
  // Replaces the text that stood before the block only if a label was found, so the caller must
  // set that text first. The other three fields are simply empty when their key is missing.
  if (auto label = get("label")) task.text = std::move(*label);
  task.assigned = get("assigned");
  task.priority = get("priority");
  task.ticket = get("ticket");
  return std::nullopt;
}

// An assigned card is 12 taller to make room for a second line of text.
double card_height(const KanbanTask& t) { return t.assigned ? 56 : 44; }

// The header, the cards, the gaps between them and 10 below the last. One assigned and one plain
// card give 56 + 44 + 5 + 25 + 10 = 140; an empty column gives 35. The test for no cards keeps the
// unsigned size - 1 from wrapping round.
double column_height(const KanbanColumn& c) {
  double cards = 0;
  for (const KanbanTask& t : c.tasks) cards += card_height(t);
  if (!c.tasks.empty()) cards += kCardGap * static_cast<double>(c.tasks.size() - 1);
  return cards + kColumnHeader + 10;
}

struct Section {
  int hue;
  const char* lightness;
  const char* text;
};

// Takes an index of zero or more, since a negative remainder would not be a valid place in the
// table. Index 0 is slightly darker than the rest, and index 2 is the one with white text.
Section section(int k) {
  static constexpr std::array<int, 12> kHues = {60, 80, 270, 300, 330, 0, 30, 90, 150, 180, 210, 240};
  return {kHues[static_cast<std::size_t>(k % 12)], k == 0 ? "83.5294117647" : "86.2745098039",
          k == 2 ? "#ffffff" : "black"};
}

void num(std::string& out, double v) { svg_text::append_plain(out, v); }

}  // namespace

// Works line by line: the first line that is neither blank nor a comment must hold the keyword, an
// unindented line then opens a column, and an indented one adds a card to the latest column. The
// depth of the indentation does not matter. The first error ends the parse.
std::expected<KanbanBoard, MermaidError> parse_kanban_diagram(std::string_view text) {
  const std::vector<std::string_view> lines = detail::split_lines(text);
  KanbanBoard board;
  bool header = false;
  std::size_t items = 0;  // columns and cards
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    const std::string_view line = lines[i];
    const std::string_view trimmed = unicode_text::trim(line);
    if (skipped(trimmed)) continue;
    // Blank lines, comments and the header are not counted: the first two have been skipped above,
    // and the header flag is still false when its own line gets here.
    if (header && ++items > limits::kMaxNodes) {
      return std::unexpected(
          MermaidError::parse("More than " + std::to_string(limits::kMaxNodes) + " kanban columns and cards", number));
    }
    if (!header) {
      if (detail::first_word(trimmed) != "kanban")
        return std::unexpected(MermaidError::parse("Expected 'kanban' declaration", number));
      header = true;
      continue;
    }
    if (!starts_with_space(line)) {
      board.columns.push_back(KanbanColumn{std::string(trimmed), {}});
      continue;
    }
    if (board.columns.empty())
      return std::unexpected(MermaidError::parse("Task found before any kanban column", number));
    KanbanTask task;
    const std::size_t at = trimmed.find("@{");
    // Both marks are needed for a metadata block. A line with "@{" that does not end in a brace
    // becomes card text as it stands, and a block must open and close on one line.
    if (at != std::string_view::npos && trimmed.ends_with('}')) {
      const std::size_t meta_start = at + 2;
      const std::size_t meta_end = trimmed.size() - 1;
      const std::string_view meta = meta_end > meta_start
                                        ? unicode_text::trim(trimmed.substr(meta_start, meta_end - meta_start))
                                        : std::string_view();
      task.text = std::string(trim_end(trimmed.substr(0, at)));
      if (auto err = apply_metadata(meta, task, number)) return std::unexpected(std::move(*err));
    } else {
      task.text = std::string(trimmed);
    }
    board.columns.back().tasks.push_back(std::move(task));
  }
  if (!header) return std::unexpected(MermaidError::parse("Expected 'kanban' declaration", 1));
  return board;
}

std::expected<std::string, MermaidError> render_kanban_diagram_to_svg(std::string_view text,
                                                                      const theme::MermaidTheme& given_theme) {
  auto parsed = parse_kanban_diagram(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const KanbanBoard& board = *parsed;
  // Colours go into the style sheet unescaped; only checked colours reach it.
  const theme::MermaidTheme theme = theme::safe_theme(given_theme);
  const std::string& fg = theme.primary_text_color;
  const std::string& border = theme.primary_border_color;
  const auto esc = [](std::string_view s) { return pie_diagram::escape_xml(s); };

  // A board without columns is measured as if it had one, which keeps the gap term from going
  // negative and gives a width of 220.
  const double c = board.columns.empty() ? 1 : static_cast<double>(board.columns.size());
  // Three columns give 600 + 20 + 10 = 630. The last starts at 420 and ends at 620, which leaves
  // the same margin of 10 as on the left.
  const double width = kColumnWidth * c + 20 + kCardGap * (c - 1);
  double tallest = 0;
  for (const KanbanColumn& col : board.columns) tallest = std::max(tallest, column_height(col));
  const double height = tallest + 20;

  std::string out;
  detail::append_svg_open_id_first(out, "kanban", width, "white", 0, 0, width, height);
  out += R"(<style>#my-svg{font-family:"trebuchet ms",verdana,arial,sans-serif;font-size:16px;fill:)" + fg + ";}";
  out += "#my-svg p{margin:0;}";
  // Columns are numbered from 1 in their class names, so the first column takes hue 80 and the
  // second 270.
  for (int k = 0; k <= 10; ++k) {
    const Section s = section(k);
    const std::string ks = std::to_string(k);
    const std::string colour = "hsl(" + std::to_string(s.hue) + ", 100%, " + std::string(s.lightness) + "%)";
    const std::string sel = "#my-svg .section-" + ks;
    out += sel + " rect," + sel + " path," + sel + " circle," + sel + " polygon," + sel + " path{fill:" + colour +
           ";stroke:" + colour + ";}";
    out += sel + " text{fill:" + s.text + ";}";
  }
  out +=
      "#my-svg .node rect,#my-svg .node circle,#my-svg .node ellipse,#my-svg .node polygon,#my-svg .node "
      "path{fill:white;stroke:" +
      border + ";stroke-width:1px;}";
  out += "#my-svg .kanban-ticket-link{fill:white;stroke:" + border + ";text-decoration:underline;}";
  out += "#my-svg .cluster-label,#my-svg .label{color:" + fg + ";fill:" + fg + ";}";
  // This selector is as specific as the sections' text rule above and comes later, so it wins:
  // titles take the theme's text colour and not the section's.
  out += "#my-svg .cluster-label text{fill:" + fg + ";font-size:16px;}";
  out += "#my-svg .label text{fill:" + fg + ";font-size:16px;}";
  out +=
      "#my-svg .kanban-label{dy:1em;alignment-baseline:middle;text-anchor:middle;dominant-baseline:middle;"
      "text-align:center;}</style>";
  out += R"(<rect x="0" y="0" width=")";
  num(out, width);
  out += R"(" height=")";
  num(out, height);
  out += R"(" fill="white"/><g/>)";

  constexpr std::string_view kText =
      R"( text-anchor="start" dominant-baseline="central" font-family="'trebuchet ms', verdana, arial, sans-serif")";
  // Texts are one line in boxes of fixed width: one wider than its room is drawn smaller (the
  // style sheet's 16 pixels give way only to a style of the element's own).
  const auto fitted = [&](std::string_view text, double room) {
    const double size = text_wrap::fitted_font_size(text, 16, room);
    if (size == 16) return std::string(">");
    std::string style = R"( style="font-size:)";
    svg_text::append_plain(style, size);
    return style + "px\">";
  };
  out += R"(<g class="sections">)";
  for (std::size_t i = 0; i < board.columns.size(); ++i) {
    const KanbanColumn& col = board.columns[i];
    const double x = kColumnStep * static_cast<double>(i) + 10;
    // The escaped title serves both as an attribute value and as element text.
    const std::string title = esc(col.title);
    out += R"(<g class="cluster undefined section-)" + std::to_string(i + 1) + R"(" id=")" + title +
           R"(" data-look="classic"><rect style="" rx="5" ry="5" x=")";
    num(out, x);
    out += R"(" y="10" width="200" height=")";
    num(out, column_height(col));
    out += R"("/><g class="cluster-label" transform="translate()";
    num(out, x);
    // The raw string needs the longer delimiter because its text contains a closing bracket
    // followed by a quote, which would end the plain form early.
    out += R"~(, 10)"><text x="100" y="12.5" text-anchor="middle" dominant-baseline="central" )~"
           R"(font-family="'trebuchet ms', verdana, arial, sans-serif")" +
           fitted(col.title, kColumnWidth - 20) + title + "</text></g></g>";
  }
  // The cards get a group of their own, outside the columns' groups, so the section rules do not
  // reach them. Coming later in the document, they are painted on top of the columns.
  out += R"(</g><g class="items">)";
  for (std::size_t i = 0; i < board.columns.size(); ++i) {
    const double cx = kColumnStep * static_cast<double>(i) + 110;
    // The column's top at 10 plus its header of 25. With the two cards of 56 and 44 the stack ends
    // at 140, and the column's box, 140 high from 10, ends at 150.
    double top = 35;
    for (const KanbanTask& task : board.columns[i].tasks) {
      const double h = card_height(task);
      const std::string label = esc(task.text);
      out += R"(<g class="node undefined" id=")" + label + R"(" transform="translate()";
      num(out, cx);
      out += ", ";
      // The group is moved to the card's centre and everything inside is placed relative to it,
      // which is why the rectangle starts at minus half its size.
      num(out, top + h / 2);
      out += R"~()"><rect class="basic label-container" style="" rx="5" ry="5" x="-92.5" y=")~";
      num(out, -h / 2);
      out += R"(" width="185" height=")";
      num(out, h);
      out += R"("/><g class="label" transform="translate(-82.5, )";
      // The text itself sits 12 lower. On a plain card that puts it on the centre line; on an
      // assigned one it ends up 12 above, with the assignee 12 below.
      num(out, task.assigned ? -h / 2 + 4 : -12);
      out +=
          R"~()"><text x="0" y="12")~" + std::string(kText) + fitted(task.text, kCardTextRoom) + label + "</text></g>";
      if (!task.assigned) {
        out +=
            R"~(<g class="label" transform="translate(-82.5, 12)"/><g class="label" transform="translate(82.5, 12)"/>)~";
      } else {
        out += R"~(<g class="label" transform="translate(-82.5, 0)"/><g class="label" transform="translate()~";
        // The text starts at this point, so ending near the right edge rests on an estimate of 9.5
        // for each byte of the name: "Ann" starts at 82.5 - 28.5 = 54.
        num(out, 82.5 - 9.5 * static_cast<double>(task.assigned->size()));
        out += R"~(, 0)"><text x="0" y="12")~" + std::string(kText) + ">" + esc(*task.assigned) + "</text></g>";
      }
      if (task.priority) {
        const std::string& p = *task.priority;
        // The names must match exactly, capitals included. Other values give null, and the card
        // then has no stripe.
        const char* colour = p == "Very High"  ? "red"
                             : p == "High"     ? "orange"
                             : p == "Low"      ? "blue"
                             : p == "Very Low" ? "lightblue"
                                               : nullptr;
        if (colour) {
          // The stripe is 4 wide and centred 2 inside the card's left edge at -92.5, so it covers
          // -92.5 to -88.5 and does not stick out.
          out += R"(<line x1="-90.5" y1=")";
          num(out, -h / 2 + 2);
          out += R"(" x2="-90.5" y2=")";
          num(out, h / 2 - 2);
          out += R"(" stroke-width="4" stroke=")" + std::string(colour) + R"("/>)";
        }
      }
      out += "</g>";
      // Uses the same height and gap as the column's height, so the last card stays 10 above the
      // bottom of its column.
      top += h + kCardGap;
    }
  }
  out += "</g></svg>";
  return out;
}

}  // namespace mermaid_to_svg::kanban_diagram
