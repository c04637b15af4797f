#pragma once
// The audit log panel without any UI toolkit: the newest order audit rows, what each cell
// shows and in which colour, and the status line. The panel re-reads the store every 2 s.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/audit.hpp>

namespace quillmarch::audit_panel {

inline constexpr std::int64_t kRowLimit = 80;
inline constexpr std::size_t kErrorChars = 40;

// The clock time "%H:%M:%S" of `ts_ms` at a UTC offset; "—" when the offset lies outside
// ±86399 s or the date is outside the calendar's range. The alerts panel uses it too.
std::string fmt_ts_with(std::int64_t ts_ms, std::int64_t offset_secs);
// The local UTC offset in force at `ts_ms`, in seconds.
std::int64_t local_offset_at(std::int64_t ts_ms);

enum class Tone : std::uint8_t { Text, Muted, Up, Down, Gold };

struct Cell {
  std::string text;
  Tone tone = Tone::Text;
  bool mono = false;  // "Binance PLEX"
};

enum Column : std::uint8_t { Time, Action, Market, Side, Price, Size, Result, Error, kColumnCount };

struct ColumnSpec {
  int width;             // 0: the remaining width
  std::string_view key;  // header text key; empty: no header
};
inline constexpr std::array<ColumnSpec, kColumnCount> kColumns{{
    {58, "au_time"},
    {44, "au_kind"},
    {64, "m_name"},
    {16, ""},
    {84, "price"},
    {76, "size"},
    {16, ""},
    {0, "au_err"},
}};
inline constexpr int kHeaderHeight = 20;
inline constexpr int kRowHeight = 18;
// Space between the panel's frame and the first and last cell, in header and rows alike.
inline constexpr int kSidePadding = 8;

// Left edge and width of each cell in a row `width` wide: the fixed cells one after the other
// from the padding, the error cell taking what is left before the right padding (never less
// than 0).
struct CellSpan {
  int x;
  int width;
};
std::array<CellSpan, kColumnCount> cell_spans(int width);
// The error cell never narrows below this in the panel: a body narrower than min_row_width()
// is laid out at that width and scrolls sideways, so no cell is cut at the frame.
inline constexpr int kErrorMinWidth = 96;
int min_row_width();

using RowView = std::array<Cell, kColumnCount>;
RowView row_view(const audit::AuditRow& row, std::int64_t offset_secs);

// The panel's state. `Source` reads at most `limit` rows, newest first.
class AuditPanelModel {
 public:
  using Source = std::function<std::expected<std::vector<audit::AuditRow>, std::string>(std::int64_t limit)>;
  using Translate = std::function<std::string(std::string_view key, std::string_view n)>;
  AuditPanelModel(Source source, Translate translate);

  // Reads again: success replaces the rows (level 1), a failure keeps them (level 2).
  void reload();

  const std::vector<audit::AuditRow>& rows() const { return rows_; }
  const std::string& status() const { return status_; }
  int level() const { return level_; }  // 0 none, 1 success, 2 error

 private:
  Source source_;
  Translate translate_;
  std::vector<audit::AuditRow> rows_;
  std::string status_;
  int level_ = 0;
};

// The live store's newest rows.
[[nodiscard]] std::expected<std::vector<audit::AuditRow>, std::string> live_rows(std::int64_t limit);

}  // namespace quillmarch::audit_panel
