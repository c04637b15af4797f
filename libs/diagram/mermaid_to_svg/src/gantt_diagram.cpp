/*
 * Turns the text of a gantt chart into SVG in two stages: parsing fills a chart of tasks with
 * start day and duration, and the writer lays out that chart without going back to the text. Dates
 * are held as whole day numbers counted from 1970-01-01, so a task's end is a plain integer sum,
 * and a day number becomes a date again just for the axis labels. Sums that end up as 32-bit day
 * numbers go through wrap, so extreme input wraps around instead of overflowing. Parsing stops at
 * the first error.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <utility>

#include <decimal/decimal.hpp>
#include <mermaid_to_svg/gantt_diagram.hpp>
#include <mermaid_to_svg/svg_text.hpp>
#include <mermaid_to_svg/text_wrap.hpp>
#include <ordered_hashmap/ordered_hashmap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "statements.hpp"

namespace mermaid_to_svg::gantt_diagram {
namespace {

using error::MermaidError;

// One step of 32-bit arithmetic: the exact 64-bit result reduced modulo 2^32.
constexpr std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(v); }

// The hash and std::equal_to<> let find take a string_view, so a lookup builds no temporary
// std::string.
template <typename V>
using TextMap = std::unordered_map<std::string, V, ordered_hashmap::KeyHash, std::equal_to<>>;

constexpr std::string_view kFont = "'trebuchet ms', verdana, arial, sans-serif";
constexpr double kTickFontSize = 10;  // the style sheet's size for the axis dates
constexpr double kTickGap = 2;        // at least this much between two dates

// The class names and text anchors here are a contract with write_gantt_svg: it picks a name's x
// to suit the anchor that the name's class sets.
std::string style_sheet() {
  const std::string f(kFont);
  return ".section { stroke: none; opacity: 0.2; }.section0 { fill: rgba(102,102,255,0.49); }"
         ".section1 { fill: white; opacity: 0.2; }"
         ".grid .tick line { stroke: #333; opacity: 0.8; shape-rendering: crispEdges; }"
         ".grid .tick text { font-family: " +
         f +
         "; fill: #000; font-size: 10px; }.grid path { stroke-width: 0; }.task { stroke-width: 2; }"
         ".task0 { fill: #8a90dd; stroke: #534fbc; }.taskText { text-anchor: middle; font-family: " +
         f +
         "; }.taskText0 { fill: white; }.taskTextOutsideRight { fill: black; text-anchor: start; font-family: " + f +
         "; }.taskTextOutsideLeft { fill: black; text-anchor: end; }"
         ".titleText { text-anchor: middle; font-size: 18px; font-family: " +
         f + "; fill: #333; }.sectionTitle { text-anchor: start; font-family: " + f +
         "; font-size: 11px; }.sectionTitle0, .sectionTitle1 { fill: #333; }";
}

// Steps back over UTF-8 continuation bytes (10xxxxxx), so a multi-byte last character comes back
// whole. The text must not be empty, since size() - 1 would wrap; the parser drops empty parts
// before it gets here.
std::string_view last_char(std::string_view text) {
  std::size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return text.substr(at);
}

// "3d", "-2w": days, weeks times 7 (wrapping at 32 bits).
std::expected<std::int32_t, std::string> read_duration(std::string_view text) {
  // Whatever the last character is, it counts as the unit and the rest as the number: "2w" splits
  // into "2" and "w" and gives 14. The number is checked first, so "3h" reports the unit but "xh"
  // reports the duration.
  const std::string_view unit = last_char(text);
  const auto number = decimal::parse_i32(unicode_text::trim(text.substr(0, text.size() - unit.size())));
  if (!number) return std::unexpected("Invalid duration: " + std::string(text));
  if (unit == "d" || unit == "D") return *number;
  if (unit == "w" || unit == "W") return wrap(std::int64_t{*number} * 7);
  return std::unexpected("Unsupported duration unit: " + std::string(text));
}

// Splits at hyphens and needs exactly three pieces. A leading hyphen makes an empty first piece,
// so "-5-01-01" has four and is rejected. Month and day have no range check here; 2024-01-32 gives
// the same day number as 2024-02-01.
std::expected<std::int32_t, std::string> read_date(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (true) {
    const std::size_t hyphen = text.find('-', from);
    pieces.push_back(text.substr(from, hyphen == std::string_view::npos ? std::string_view::npos : hyphen - from));
    // A fourth piece already proves the text wrong, so the split stops there however many hyphens
    // follow.
    if (hyphen == std::string_view::npos || pieces.size() > 3) break;
    from = hyphen + 1;
  }
  if (pieces.size() != 3) return std::unexpected("Invalid date: " + std::string(text));
  const auto year = decimal::parse_i32(pieces[0]);
  if (!year) return std::unexpected("Invalid year: " + std::string(text));
  const auto month = decimal::parse_i32(pieces[1]);
  if (!month) return std::unexpected("Invalid month: " + std::string(text));
  const auto day = decimal::parse_i32(pieces[2]);
  if (!day) return std::unexpected("Invalid day: " + std::string(text));
  return days_from_civil(*year, *month, *day);
}

// The end is the first day after the task: start 10 with duration 3 gives 13, which is also where
// a task placed "after" it starts.
std::int32_t task_end(std::int32_t start, std::int32_t duration) { return wrap(std::int64_t{start} + duration); }

}  // namespace

std::string escape_xml(std::string_view text) { return svg_text::escape_xml(text, svg_text::Apostrophe::Named); }

// Counts years from March, which puts the leap day at the end of the year, and groups them into
// eras of 400 years or 146097 days. For 1970-01-01: y 1969, era 4, yoe 369, mp 10, doy 306, doe
// 135080, and 584388 + 135080 - 719468 = 0.
std::int32_t days_from_civil(std::int32_t year, std::int32_t month, std::int32_t day) {
  using I = std::int64_t;
  const std::int32_t y = month <= 2 ? wrap(I{year} - 1) : year;
  // Integer division truncates toward zero, so negative years are first moved down by 399 to round
  // toward the lower era: year -1 lands in era -1 with yoe 399.
  const std::int32_t era = (y >= 0 ? y : wrap(I{y} - 399)) / 400;
  const std::int32_t yoe = wrap(I{y} - wrap(I{400} * era));
  const std::int32_t mp = month > 2 ? wrap(I{month} - 3) : wrap(I{month} + 9);
  // (153 * mp + 2) / 5 is the number of days before month mp in a year that starts in March: 0 for
  // March, 31 for April, 306 for January.
  const std::int32_t doy = wrap(I{wrap(I{wrap(I{153} * mp) + 2} / 5)} + day - 1);
  const std::int32_t doe = wrap(I{wrap(I{wrap(I{365} * yoe) + yoe / 4} - yoe / 100)} + doy);
  return wrap(I{wrap(I{wrap(I{146097} * era) + doe})} - 719468);
}

// The inverse of days_from_civil, with the same March-based years and eras. Day 0 gives z 719468,
// era 4, doe 135080, yoe 369, doy 306, mp 10, and so 1970-01-01.
CivilDate civil_from_days(std::int32_t n) {
  using I = std::int64_t;
  const std::int32_t z = wrap(I{n} + 719468);
  const std::int32_t era = (z >= 0 ? z : wrap(I{z} - 146096)) / 146097;
  const std::int32_t doe = wrap(I{z} - wrap(I{146097} * era));
  // Takes the leap days out of doe, so that dividing by 365 gives the year of the era: (135080 -
  // 92 + 3 - 0) / 365 = 369.
  const std::int32_t yoe = wrap(I{wrap(I{wrap(I{doe} - doe / 1460)} + doe / 36524)} - doe / 146096) / 365;
  const std::int32_t doy = wrap(I{doe} - wrap(I{wrap(I{wrap(I{365} * yoe)} + yoe / 4)} - yoe / 100));
  const std::int32_t mp = wrap(I{wrap(I{5} * doy)} + 2) / 153;
  const std::int32_t day = wrap(I{wrap(I{doy} - wrap(I{wrap(I{153} * mp)} + 2) / 5)} + 1);
  const std::int32_t month = mp < 10 ? wrap(I{mp} + 3) : wrap(I{mp} - 9);
  // January and February close a March-based year, so their calendar year is one higher.
  const std::int32_t year = wrap(I{wrap(I{yoe} + wrap(I{400} * era))} + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

std::string date_label(std::int32_t day_number) {
  const CivilDate d = civil_from_days(day_number);
  // Widths count the sign, so year -1 is "-001".
  char text[40];
  // Three 32-bit numbers of at most 11 characters, two hyphens and the terminator need 36 bytes,
  // so the text fits and n is its full length.
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return std::string(text, static_cast<std::size_t>(n));
}

// Reads one statement at a time and resolves each start at once, so "after" finds ids from earlier
// lines but not from later ones. In "Build :a1, 2024-01-01, 3d" the name is Build, the id a1, the
// start day 19723 and the duration 3.
std::expected<GanttChart, MermaidError> parse_gantt_diagram(std::string_view text) {
  GanttChart chart;
  TextMap<std::pair<std::int32_t, std::int32_t>> ids;  // id -> (start, duration); a later line replaces
  // Stays in force until the next section line; tasks before the first one keep no section.
  std::optional<std::string> section;
  auto body = detail::body_statements(text, "gantt", detail::BlankText::NoStatements);
  if (!body) return std::unexpected(std::move(body.error()));
  std::size_t statements = 0;
  for (const auto& [line, number] : *body) {
    if (auto e = detail::count_chart_line(statements, "gantt", number)) return std::unexpected(std::move(*e));
    const auto fail = [&](std::string message) {
      return std::unexpected(MermaidError::parse(std::move(message), number));
    };
    if (line.size() > 1) {
      if (line.starts_with("title ")) {
        const std::string_view title = unicode_text::trim(line.substr(6));
        // A blank title leaves an earlier one in place; otherwise the last title wins.
        if (!title.empty()) chart.title = std::string(title);
        continue;
      }
      // Accepted but not used: read_date expects year, month, day whatever format is given.
      if (line.starts_with("dateFormat ")) continue;
      if (line.starts_with("section ")) {
        section = std::string(unicode_text::trim(line.substr(8)));
        continue;
      }
    }
    // The first colon ends the name, so a name cannot contain one.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("Invalid gantt task line: " + std::string(line));
    const std::string_view details = line.substr(colon + 1);
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
      const std::size_t comma = details.find(',', from);
      const std::string_view part = unicode_text::trim(
          details.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
      // Blank parts are skipped and do not count toward the three that are needed. Once three are
      // found the loop ends, and further text on the line is ignored.
      if (!part.empty()) parts.push_back(part);
      if (comma == std::string_view::npos || parts.size() == 3) break;
      from = comma + 1;
    }
    if (parts.size() < 3) return fail("Invalid gantt task spec: " + std::string(details));
    const auto duration = read_duration(parts[2]);
    if (!duration) return fail(duration.error());
    std::int32_t start = 0;
    if (parts[1].size() >= 6 && parts[1].starts_with("after ")) {
      const std::string_view id = unicode_text::trim(parts[1].substr(6));
      const auto it = ids.find(id);
      if (it == ids.end()) return fail("Unknown gantt dependency id: " + std::string(id));
      start = task_end(it->second.first, it->second.second);
    } else {
      const auto date = read_date(parts[1]);
      if (!date) return fail(date.error());
      start = *date;
    }
    // Stored after the start is resolved, so a line that reuses an id can still start after the
    // earlier task of that id.
    ids.insert_or_assign(std::string(parts[0]), std::pair{start, *duration});
    chart.tasks.push_back({std::string(unicode_text::trim(line.substr(0, colon))), section, start, *duration});
  }
  if (chart.tasks.empty()) return std::unexpected(MermaidError::parse("Gantt diagram requires at least one task", 1));
  return chart;
}

// Offsets in days from the first day, at most kMaxTicks of them. A longer span gets a stride of
// span / (kMaxTicks - 1) rounded up: with a limit of 5, a span of 10 would give stride 3 and
// offsets 0, 3, 6, 9. The last day therefore need not have a tick. A negative span, possible with
// a negative duration, gives one tick at 0.
std::vector<std::int64_t> tick_offsets(std::int32_t span) {
  if (span < 0) return {0};
  const std::int64_t last = span;
  const std::int64_t stride = last < kMaxTicks ? 1 : (last + kMaxTicks - 2) / (kMaxTicks - 1);
  std::vector<std::int64_t> out;
  out.reserve(static_cast<std::size_t>(last / stride + 1));
  for (std::int64_t m = 0; m <= last; m += stride) out.push_back(m);
  return out;
}

// Lays out one row of 24 units per task between 50 units above and 50 below. The plot is 634 wide
// with 75 on both sides, which makes up the 784 of the viewBox. SVG paints in document order, so
// bands and grid come first, then bars, then names and titles.
std::string write_gantt_svg(const GanttChart& chart) {
  static const std::string kStyle = style_sheet();
  const std::size_t n = chart.tasks.size();
  std::int32_t min = chart.tasks.empty() ? 0 : chart.tasks.front().start_day;
  std::int32_t max = chart.tasks.empty() ? 0 : task_end(min, chart.tasks.front().duration_days);
  for (const GanttTask& t : chart.tasks) {
    min = std::min(min, t.start_day);
    max = std::max(max, task_end(t.start_day, t.duration_days));
  }
  const std::int32_t span = wrap(std::int64_t{max} - min);
  // Units per day. A span of 0 or less counts as one day, which keeps the division valid.
  const double step = 634.0 / (span > 1 ? static_cast<double>(span) : 1.0);
  const double height = 24.0 * static_cast<double>(n) + 100;

  // One pass: the sections in order of first appearance with their task counts.
  std::vector<std::string_view> sections;
  std::vector<std::size_t> counts;
  TextMap<std::size_t> section_index;
  std::vector<std::size_t> task_section(n);
  for (std::size_t r = 0; r < n; ++r) {
    // Tasks without a section share the empty name, which gets a band but no title. The views
    // point into chart, which outlives them here.
    const std::string_view name = chart.tasks[r].section ? std::string_view(*chart.tasks[r].section) : "";
    auto it = section_index.find(name);
    if (it == section_index.end()) {
      it = section_index.emplace(std::string(name), sections.size()).first;
      sections.push_back(name);
      counts.push_back(0);
    }
    ++counts[it->second];
    task_section[r] = it->second;
  }

  std::string out;
  out.reserve(2048 + n * 400);
  out += R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 784 )";
  svg_text::append_plain(out, height);
  out += R"(">)";
  out += "<style>";
  out += kStyle;
  out += "</style>";
  std::size_t before = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    out += R"(<rect x="0" y=")";
    // A band starts 2 units above its first bar: with two tasks in the first section, the bands
    // start at 48 and 96.
    svg_text::append_fixed(out, 24.0 * static_cast<double>(before) + 50 - 2, 1);
    out += R"(" width="746.5" height=")";
    svg_text::append_fixed(out, 24.0 * static_cast<double>(counts[i]), 1);
    out += R"(" class="section section)";
    out += std::to_string(i % 2);
    out += R"("/>)";
    before += counts[i];
  }
  out += R"(<g class="grid" transform="translate(75, )";
  svg_text::append_plain(out, height - 50);
  out += ")\">";
  // Measured from the axis group at height - 50, this puts the top of the grid lines at y 35 for
  // any number of rows.
  const double y2 = 50 - height + 35;
  // Every tick keeps its line, but a date is written only where it has room: on every k-th
  // tick, k the fewest ticks whose width holds the widest date and a gap.
  const std::vector<std::int64_t> ticks = tick_offsets(span);
  std::vector<std::string> dates;
  dates.reserve(ticks.size());
  double widest = 0;
  for (const std::int64_t m : ticks) {
    dates.push_back(date_label(wrap(min + m)));
    widest = std::max(widest, text_wrap::drawn_width(dates.back(), kTickFontSize));
  }
  std::size_t every = 1;
  if (ticks.size() > 1) {
    const double pitch = step * static_cast<double>(ticks[1] - ticks[0]);
    // With a widest date of 50, the gap of 2 and a pitch of 20, this is 52 / 20 rounded up, so one
    // tick in three is labelled. Having two ticks means a span of at least 1, so the pitch is
    // above zero.
    every = static_cast<std::size_t>(std::max(1.0, std::ceil((widest + kTickGap) / pitch)));
  }
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    out += R"(<g class="tick" transform="translate()";
    svg_text::append_fixed(out, step * static_cast<double>(ticks[i]), 2);
    out += ", 0)\"><line y2=\"";
    svg_text::append_fixed(out, y2, 1);
    out += R"("/>)";
    if (i % every == 0) {
      out += R"(<text dy="1em" text-anchor="middle">)";
      out += dates[i];
      out += "</text>";
    }
    out += "</g>";
  }
  out += "</g>";
  for (std::size_t r = 0; r < n; ++r) {
    const GanttTask& t = chart.tasks[r];
    out += R"(<rect rx="3" ry="3" x=")";
    // The subtraction is done in 64 bits, since two 32-bit days can lie further apart than 32 bits
    // can hold.
    svg_text::append_fixed(out, 75 + step * static_cast<double>(std::int64_t{t.start_day} - min), 2);
    out += R"(" y=")";
    svg_text::append_fixed(out, 50 + 24.0 * static_cast<double>(r), 2);
    out += R"(" width=")";
    svg_text::append_fixed(out, step * t.duration_days, 2);
    out += R"(" height="20" class="task task)";
    out += std::to_string(t.section ? task_section[r] % 4 : 0);
    out += R"("/>)";
  }
  for (std::size_t r = 0; r < n; ++r) {
    const GanttTask& t = chart.tasks[r];
    // At least the width the name takes when drawn at its 11 pixels.
    const double text_width =
        std::max(static_cast<double>(t.name.size()) * 11 * 0.6, text_wrap::drawn_width(t.name, 11));
    const double x0 = step * static_cast<double>(std::int64_t{t.start_day} - min);
    const double x1 = x0 + step * t.duration_days;
    // Centred in the bar by default; x0 and x1 are measured from the left edge of the plot, hence
    // the 75.
    double x = x0 + (x1 - x0) / 2 + 75;
    std::string_view cls = "taskText taskText0";
    // A name wider than its bar moves outside, to the right unless it would run too far. A bar
    // from 0 to 50 with a 66-wide name gives 228.5, so the name starts at 130; a bar from 550 to
    // 600 gives 778.5, so it ends at 620. Position and class must change together, because the
    // class sets the anchor.
    if (text_width > x1 - x0) {
      if (x1 + text_width + 112.5 > 709) {
        x = x0 + 75 - 5;
        cls = "taskTextOutsideLeft";
      } else {
        x = x1 + 75 + 5;
        cls = "taskTextOutsideRight";
      }
    }
    out += R"(<text x=")";
    svg_text::append_fixed(out, x, 2);
    out += R"(" y=")";
    svg_text::append_fixed(out, 24.0 * static_cast<double>(r) + 63.5, 2);
    out += R"(" font-size="11" class=")";
    out += cls;
    out += R"(">)";
    out += escape_xml(t.name);
    out += "</text>";
  }
  // Counts rows from the top again, so each title lands near the middle of its band: y 74 for a
  // first section of two tasks. Untitled bands still advance it.
  before = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!sections[i].empty()) {
      out += R"(<text x="10" y=")";
      svg_text::append_fixed(out, 24.0 * static_cast<double>(before) + 12.0 * static_cast<double>(counts[i]) + 50, 2);
      out += R"(" font-size="11" class="sectionTitle sectionTitle)";
      out += std::to_string(i % 4);
      out += R"(">)";
      out += escape_xml(sections[i]);
      out += "</text>";
    }
    before += counts[i];
  }
  if (chart.title) {
    out += R"(<text x="392.0" y="25" class="titleText">)";
    out += escape_xml(*chart.title);
    out += "</text>";
  }
  out += "</svg>";
  return out;
}

std::expected<std::string, MermaidError> render_gantt_diagram_to_svg(std::string_view text) {
  auto chart = parse_gantt_diagram(text);
  if (!chart) return std::unexpected(std::move(chart.error()));
  return write_gantt_svg(*chart);
}

}  // namespace mermaid_to_svg::gantt_diagram
