#pragma once
// The building blocks every table of the panel shares, as plain records: header and body cells
// with their widths and fonts, the common row frame, the empty and summary notes, the summary
// toolbar, the history toolbar above the history tables and the coverage line those tables
// show. The view paints these; nothing here knows a widget.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money/positions/calendar.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>

namespace quillmarch::smart_money::positions {

// Numeric body cells use the embedded "Binance PLEX"; headers the panel's own font.
enum class CellFont : std::uint8_t { Default, Plex };
inline constexpr std::string_view kPlexFamily = "Binance PLEX";
inline constexpr float kExtraSmallPx = 12.0F;  // 0.75 rem
inline constexpr float kSmallPx = 14.0F;       // 0.875 rem

// One cell: its text cut with "…" to fit, left-aligned and vertically centred. A fixed cell is
// exactly `width` wide; a flexible one takes an equal share of what the fixed cells leave, at
// least `width`.
struct Cell {
  std::string text;
  Tone tone = Tone::Muted;
  float width = 0;
  bool flexible = false;
  CellFont font = CellFont::Default;
  // A leverage badge after the text ("20x"): 10 px gold text in a 16 px box with a 1 px `line`
  // border and 3 px corners. Empty: no badge.
  std::string badge;
  // A progress cell: a 196 x 5 px fully rounded track (overlay at 14 %) with a bar of this
  // fraction (0..1) of its width in `up`, then the text in a 54 px box in `tone`.
  std::optional<float> progress;
  // The header cell sorts: a click on it passes this key to the panel; the cell's element id
  // is "sm-position-sort-{key}" ("sm-position-sort-flex-8" when flexible).
  std::optional<std::uint8_t> sort_key;
  friend bool operator==(const Cell&, const Cell&) = default;
};
Cell header_cell(std::string_view text, float width);
Cell flexible_header_cell(std::string_view text, float min_width);
Cell text_cell(std::string text, Tone tone, float width);
Cell flexible_text_cell(std::string text, Tone tone, float min_width);

// Where each cell of a row `row_width` wide stands (header and body rows share the widths, so
// their columns line up).
struct CellSpan {
  float x = 0;
  float width = 0;
  friend bool operator==(const CellSpan&, const CellSpan&) = default;
};
std::vector<CellSpan> layout_cells(const std::vector<Cell>& cells, float row_width);

// The frame of a table row: its element id (name and index), 24 px high (28 px for active
// TWAP rows), a bottom border in `line` at 45 %, and for clickable rows a background that is
// the overlay at 12 % when selected and at 8 % under the pointer.
inline constexpr float kRowHeightPx = 24.0F;
inline constexpr float kTwapRowHeightPx = 28.0F;
inline constexpr float kHeaderRowHeightPx = 22.0F;
inline constexpr Ink kRowBorder{Tone::Line, 0.45F};
struct RowLook {
  std::string_view name;  // "sm-fill-order-row" and the like; the index is the row's place
  std::vector<Cell> cells;
  bool clickable = false;
  bool selected = false;
  Ink border = kRowBorder;
};
Ink row_background(const RowLook& row, bool hovered);
// A table's header row: the cells over a full 1 px `line` border, 22 px high.
RowLook header_row(std::vector<Cell> cells);

// A note in place of an empty list (grows to fill it, centred, small muted text) and the plain
// summary block (extra-small muted "Binance PLEX"); both selectable.
struct NoteLook {
  std::string text;
  float size_px = kExtraSmallPx;
  Tone tone = Tone::Muted;
  CellFont font = CellFont::Default;
  bool fill = false;  // grows and centres both ways
};
NoteLook empty_note(std::string text);
NoteLook summary_note(std::string text);

// A 28 px row "sm-summary-toolbar-{index}" whose one box takes the width and clips the text.
inline constexpr float kToolbarHeightPx = 28.0F;
struct SummaryToolbar {
  std::string id;
  NoteLook text;
};
SummaryToolbar summary_toolbar(std::uint8_t index, std::string text);

// The toolbar above the funding, fills, historical orders and position history tables: the
// six time-range buttons in "sm-time-range-controls" (26 px), on Custom with a picker the
// 264 px box with the calendar icon and the picker's control, then the summary text.
inline constexpr float kTimeRangeControlsHeightPx = 26.0F;
inline constexpr float kPickerBoxWidthPx = 264.0F;
inline constexpr float kPickerBoxIconPx = 14.0F;
struct HistoryToolbar {
  std::array<TimeRangePresetButton, 6> presets{};
  std::optional<DateRangePickerControl> picker;  // the 264 px box, when shown
  NoteLook summary;
};
HistoryToolbar history_toolbar(PositionsTimeRange preset, const std::optional<DateRange>& picker, bool calendar_open,
                               const std::optional<DayNumber>& calendar_month, DayNumber today, std::string summary);

// The tabs on which the history toolbar and the date range picker appear.
bool is_history_tab(SmartMoneyTab tab);

// The number of fills the local cache covers: the larger of the stored count and the fill
// map; without a pinned run's facts a larger fill-id set counts instead.
std::uint64_t local_fill_count(const SmartMoneySnapshot& snapshot);
// "{prefix} · 本地 {coverage} / {n}笔原始成交 · 持续缓存", then the history state and, when the
// selected start lies before the covered start, the incomplete-range note.
std::string history_summary_text(std::string_view prefix, const SmartMoneySnapshot& snapshot,
                                 const std::optional<std::uint64_t>& selected_start_ms);

// The size as `fmt_qty` writes it, a space and the coin's market display name.
std::string qty_with_coin(double size, std::string_view coin);

}  // namespace quillmarch::smart_money::positions
