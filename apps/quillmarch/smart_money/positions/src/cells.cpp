/*
 * Makes the pieces the tabs share: cells, header rows, notes, toolbars and the text about locally
 * held history. Most functions return plain descriptions with tones and sizes. layout_cells is the
 * one that computes geometry, turning the cells' widths into positions within a row.
 */
#include <quillmarch/smart_money/positions/cells.hpp>

#include <algorithm>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/positions/history_texts.hpp>

namespace quillmarch::smart_money::positions {

Cell header_cell(std::string_view text, float width) { return Cell{std::string(text), Tone::Muted, width, false}; }
Cell flexible_header_cell(std::string_view text, float min_width) {
  return Cell{std::string(text), Tone::Muted, min_width, true};
}
Cell text_cell(std::string text, Tone tone, float width) {
  return Cell{std::move(text), tone, width, false, CellFont::Plex};
}
Cell flexible_text_cell(std::string text, Tone tone, float min_width) {
  return Cell{std::move(text), tone, min_width, true, CellFont::Plex};
}

// Returns one span per cell, in order. With a row of 400, a fixed cell of 100 and flexible
// minimums of 200 and 50, the first share is 150, so the 200 cell is held; the other then gets the
// remaining 100. If the minimums do not fit, the spans run past row_width.
std::vector<CellSpan> layout_cells(const std::vector<Cell>& cells, float row_width) {
  std::vector<CellSpan> spans(cells.size());
  float fixed = 0;
  std::size_t flexible = 0;
  for (const Cell& c : cells) {
    if (c.flexible) {
      ++flexible;
    } else {
      fixed += std::max(c.width, 0.0F);
    }
  }
  // Flexible cells grow from a zero basis: equal shares of the free width, except that a share
  // below a cell's minimum holds that cell at its minimum and the others share the rest.
  std::vector<bool> frozen(cells.size(), false);
  float free = row_width - fixed;
  std::size_t open = flexible;
  // Holding a cell at its minimum lowers the share of the rest, which may push another below its
  // own minimum, so passes repeat until none is held. A cell once held never needs releasing.
  for (bool changed = true; changed && open > 0;) {
    changed = false;
    const float share = std::max(free, 0.0F) / static_cast<float>(open);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (!cells[i].flexible || frozen[i] || !(share < cells[i].width)) continue;
      frozen[i] = true;
      free -= cells[i].width;
      --open;
      changed = true;
    }
  }
  const float share = open > 0 ? std::max(free, 0.0F) / static_cast<float>(open) : 0.0F;
  float x = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    const float w = !c.flexible ? std::max(c.width, 0.0F) : frozen[i] ? c.width : share;
    spans[i] = {x, w};
    x += w;
  }
  return spans;
}

// Hover is tested before selection, so a selected row takes the fainter hover tint under the
// pointer. A row that is not clickable gets no background even when selected.
Ink row_background(const RowLook& row, bool hovered) {
  if (!row.clickable) return {};
  if (hovered) return {Tone::Overlay, 0.08F};
  if (row.selected) return {Tone::Overlay, 0.12F};
  return {};
}

RowLook header_row(std::vector<Cell> cells) {
  RowLook r;
  r.cells = std::move(cells);
  r.border = {Tone::Line};
  return r;
}

NoteLook empty_note(std::string text) {
  return NoteLook{std::move(text), kSmallPx, Tone::Muted, CellFont::Default, true};
}
NoteLook summary_note(std::string text) {
  return NoteLook{std::move(text), kExtraSmallPx, Tone::Muted, CellFont::Plex};
}

SummaryToolbar summary_toolbar(std::uint8_t index, std::string text) {
  return SummaryToolbar{element_name("sm-summary-toolbar", index), summary_note(std::move(text))};
}

HistoryToolbar history_toolbar(PositionsTimeRange preset, const std::optional<DateRange>& picker, bool calendar_open,
                               const std::optional<DayNumber>& calendar_month, DayNumber today, std::string summary) {
  HistoryToolbar t;
  // The slot number is cast to the preset, so the buttons follow the enum's numeric order.
  for (std::uint8_t i = 0; i < t.presets.size(); ++i)
    t.presets[i] = time_range_preset_button(static_cast<PositionsTimeRange>(i), preset);
  // Choosing Custom is not enough: the range object must exist too, and ensure_date_range_picker
  // creates it.
  if (preset == PositionsTimeRange::Custom && picker)
    t.picker = date_range_picker_control(picker, calendar_open, calendar_month, today);
  t.summary = summary_note(std::move(summary));
  return t;
}

bool is_history_tab(SmartMoneyTab tab) {
  return tab == SmartMoneyTab::OrderHistory || tab == SmartMoneyTab::Fills || tab == SmartMoneyTab::Funding ||
         tab == SmartMoneyTab::PositionHistory;
}

// Takes the larger of the raw count and the loaded fills; the id count can raise it only while
// there is no analysis. With raw 500, fills 200 and ids 800 the result is 800 without an analysis
// and 500 with one.
std::uint64_t local_fill_count(const SmartMoneySnapshot& s) {
  std::uint64_t n = std::max<std::uint64_t>(s.raw_fill_count, s.fills.size());
  if (!s.analysis && s.fill_ids.size() > n) n = s.fill_ids.size();
  return n;
}

std::string history_summary_text(std::string_view prefix, const SmartMoneySnapshot& s,
                                 const std::optional<std::uint64_t>& selected_start_ms) {
  const auto& first = s.account.first_order_ms;
  const auto& last = s.account.last_order_ms;
  std::string body = "本地 ";
  // Both dates are needed; if either is absent the text says there is no fill data yet.
  body += first && last ? calendar_date(*first) + " ~ " + calendar_date(*last) : "尚无成交数据";
  body += " / " + std::to_string(local_fill_count(s)) + "笔原始成交 · 持续缓存";
  switch (s.history_state) {
    case data::kHistoryLoading: body += " · 更早数据持续加载中"; break;
    case data::kHistoryPaused: body += " · 历史续载暂停，刷新后重试"; break;
    case data::kHistoryComplete: body += " · 历史已同步，实时更新中"; break;
    default: break;
  }
  // Warns when the selection starts before the first known order, as results may then be
  // incomplete. A selection without a start gets no warning.
  if (selected_start_ms && first && *selected_start_ms < *first) body += " · 所选范围早于当前本地覆盖，结果暂不完整";
  std::string out(prefix);
  out += " · ";
  out += body;
  return out;
}

std::string qty_with_coin(double size, std::string_view coin) {
  return fmt_qty(size) + " " + market_display_name(coin);
}

}  // namespace quillmarch::smart_money::positions
