#pragma once
// The terminal panel without any UI toolkit: one line per event of the application's log
// (time of day, level, source, text), the alerts-only filter, following new entries with the
// badge of unseen ones, the copy text and the status line. The log is process-wide and shared
// by every terminal panel; a panel only reads copies of it (clearing aside).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/event_log.hpp>
#include <quillmarch/panel_cells.hpp>

namespace quillmarch::terminal_panel {

// "HH:MM:SS" of `time_ms` at `offset_secs` from UTC: whole seconds (a fraction dropped, times
// before 1970 included), reduced into the day.
std::string time_of_day(std::int64_t time_ms, std::int64_t offset_secs);
// The local time zone's offset from UTC now, in seconds.
std::int64_t local_offset_now();

// The cells of a console line `width` wide, left to right: time, level, source and text, each
// after the one before and a gap; the text takes the rest, never less than its minimum. A
// console narrower than min_line_width() lays its lines out at that width and scrolls sideways.
inline constexpr int kLinePad = 8, kCellGap = 8, kTimeW = 72, kLevelW = 52, kSourceW = 72, kTextMinW = 120;
std::array<panel_rows::CellSpan, 4> cell_spans(int width);
int min_line_width();

// "HH:MM:SS [LEVEL] source text" at the given offset; `fmt_line` uses the offset now.
std::string fmt_line_with(const event_log::Event& e, std::int64_t offset_secs);
std::string fmt_line(const event_log::Event& e);

// What one repaint shows.
struct Frame {
  std::vector<event_log::Event> entries;  // oldest first, ALERT only when filtered
  std::size_t total = 0;                  // every entry of the log
  std::size_t unseen = 0;                 // shown in the badge when not following
  bool scroll_to_end = false;             // following, and entries came or went since the last render
  std::string badge;                      // "5 条新的", empty when there is none
  std::string empty;                      // the text of an empty list
  std::string status;                     // "N 条 · 本次运行以来（重启即清）"
};

class TerminalModel {
 public:
  // Seen is the log's length now.
  TerminalModel();

  // Reads the log and moves the panel's counts on as one render does.
  Frame render();

  // The toolbar: clear empties the log of every panel; copy gives the (filtered) lines joined
  // by "\n"; follow on sees everything and asks to scroll to the end (true then).
  void clear();
  std::string copy_text() const;
  bool toggle_follow();
  void toggle_alerts_only() { alerts_only_ = !alerts_only_; }

  bool follow() const { return follow_; }
  bool alerts_only() const { return alerts_only_; }
  std::size_t seen() const { return seen_; }

 private:
  std::size_t seen_ = 0;
  std::size_t rendered_ = 0;
  std::uint64_t pushed_ = 0;  // the log's push count at the last render
  bool alerts_only_ = false;
  bool follow_ = true;
};

}  // namespace quillmarch::terminal_panel
