/*
 * Turns the shared event log into what a terminal panel shows: formatted lines, cell positions and
 * the per-panel counts behind the badge and the scroll request. Each render takes a fresh
 * snapshot, filters it, compares it with the counts kept from the render before and then stores
 * the new ones. Rendering therefore changes state, and a second call with no new events reports
 * nothing to scroll to.
 */
#include <algorithm>
#include <ctime>

#include <quillmarch/terminal_panel.hpp>

namespace quillmarch::terminal_panel {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Two digits exactly, so `v` must lie in 0 to 99.
void two(std::string& out, std::int64_t v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

std::vector<event_log::Event> shown(std::vector<event_log::Event> all, bool alerts_only) {
  if (alerts_only)
    std::erase_if(all, [](const event_log::Event& e) { return e.level != event_log::EventLevel::Alert; });
  return all;
}

}  // namespace

std::array<panel_rows::CellSpan, 4> cell_spans(int width) {
  // At the minimum of 356 the cells start at 8, 88, 148 and 228, which leaves the text 356 - 8 -
  // 228 = 120.
  width = std::max(width, min_line_width());
  std::array<panel_rows::CellSpan, 4> spans{};
  int x = kLinePad;
  const int fixed[] = {kTimeW, kLevelW, kSourceW};
  for (std::size_t i = 0; i < 3; ++i) {
    spans[i] = {x, fixed[i]};
    x += fixed[i] + kCellGap;
  }
  spans[3] = {x, width - kLinePad - x};
  return spans;
}

int min_line_width() { return 2 * kLinePad + kTimeW + kLevelW + kSourceW + 3 * kCellGap + kTextMinW; }

std::string time_of_day(std::int64_t time_ms, std::int64_t offset_secs) {
  // In the day first, so that no sum can overflow whatever the two values are.
  const std::int64_t secs = floor_div(time_ms, 1000) % 86400 + offset_secs % 86400;
  // The sum can be negative or reach past one day: 80000 + 28800 = 108800 wraps to 22400, which is
  // 06:13:20, and -1 becomes 86399.
  const std::int64_t in_day = ((secs % 86400) + 86400) % 86400;
  std::string out;
  out.reserve(8);
  two(out, in_day / 3600);
  out += ':';
  two(out, in_day % 3600 / 60);
  out += ':';
  two(out, in_day % 60);
  return out;
}

std::int64_t local_offset_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

std::string fmt_line_with(const event_log::Event& e, std::int64_t offset_secs) {
  std::string line = time_of_day(e.time_ms, offset_secs);
  line += " [";
  line += event_log::label(e.level);
  line += "] ";
  line += e.source;
  line += ' ';
  line += e.text;
  return line;
}

std::string fmt_line(const event_log::Event& e) { return fmt_line_with(e, local_offset_now()); }

TerminalModel::TerminalModel() : seen_(event_log::len()) {}

Frame TerminalModel::render() {
  Frame f;
  // Read before the entries: a push in between shows as news at the next render.
  const std::uint64_t pushed = event_log::pushed_count();
  auto all = event_log::snapshot();
  f.total = all.size();
  f.entries = shown(std::move(all), alerts_only_);
  // Another panel's clear can leave the log shorter than `seen_`; the test keeps the unsigned
  // difference from wrapping.
  f.unseen = f.total > seen_ ? f.total - seen_ : 0;
  if (follow_) {
    seen_ = f.total;
    // A full log keeps its length while entries come, so the count alone cannot tell.
    f.scroll_to_end = rendered_ != f.entries.size() || pushed != pushed_;
  }
  // Counts filtered entries, so switching the filter can also ask a following panel to scroll.
  // Both counts move on even when not following.
  rendered_ = f.entries.size();
  pushed_ = pushed;
  if (f.unseen > 0 && !follow_) f.badge = std::to_string(f.unseen) + " 条新的";
  f.empty = alerts_only_ ? "本次运行还没有告警触发" : "还没有事件";
  f.status = std::to_string(f.total) + " 条 · 本次运行以来（重启即清）";
  return f;
}

void TerminalModel::clear() {
  event_log::clear();
  // Only this panel's count starts over; other models keep theirs until they follow again.
  seen_ = 0;
}

std::string TerminalModel::copy_text() const {
  const std::int64_t offset = local_offset_now();
  std::string out;
  bool first = true;
  for (const auto& e : shown(event_log::snapshot(), alerts_only_)) {
    if (!first) out += '\n';
    first = false;
    out += fmt_line_with(e, offset);
  }
  return out;
}

bool TerminalModel::toggle_follow() {
  follow_ = !follow_;
  // Turning follow off leaves `seen_` alone, so entries pushed since the last render still count
  // as unseen.
  if (follow_) seen_ = event_log::len();
  return follow_;
}

}  // namespace quillmarch::terminal_panel
