/*
 * Turns position, spot asset and account summary records into table cells, and builds the sortable
 * header above the positions. Header and position row share one column index: it picks the title
 * and width, travels in the header cell as the sort key, and must agree with the numbering used
 * when positions are compared. Missing prices and amounts become "-" in a muted tone, while signed
 * money amounts take an up or down tone, with zero counted as up. No state is kept here; the
 * active column and its direction come in as arguments.
 */
#include <quillmarch/smart_money/positions/position_rows.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/positions/history_texts.hpp>

namespace quillmarch::smart_money::positions {

namespace {

constexpr std::string_view kMissing = "-";
constexpr std::string_view kRiskRatioLabel = "保证金风险率";

std::string sort_label(std::string_view label, std::uint8_t key, std::uint8_t current_key, bool descending) {
  std::string text(label);
  // The arrow goes on the active column alone: key 3 with current key 3 and descending set gives
  // the label plus " ↓".
  if (key == current_key) text += descending ? " ↓" : " ↑";
  return text;
}

std::string optional_price(const std::optional<double>& v) { return v ? price_text(*v) : std::string(kMissing); }

std::string percent_text(double ratio) {
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.2f%%", ratio * 100.0);
  // snprintf returns the length it wanted to write even when the text was cut, so the copy is
  // capped at the 399 characters the buffer can hold; a negative result gives an empty string. The
  // input is a fraction: 0.1234 prints as "12.34%".
  return std::string(buf, n > 0 ? std::min(static_cast<std::size_t>(n), sizeof buf - 1) : 0);
}

// A header cell that sorts by `key`: bright while it is the active column.
Cell sort_header(Cell c, std::uint8_t key, std::uint8_t current_key) {
  c.tone = key == current_key ? Tone::Text : Tone::Muted;
  c.sort_key = key;
  return c;
}

}  // namespace

Cell sortable_position_header_cell(std::string_view label, std::uint8_t key, std::uint8_t current_key, bool descending,
                                   float width) {
  return sort_header(header_cell(sort_label(label, key, current_key, descending), width), key, current_key);
}

Cell flexible_position_header_cell(std::string_view label, std::uint8_t key, std::uint8_t current_key, bool descending,
                                   float min_width) {
  return sort_header(flexible_header_cell(sort_label(label, key, current_key, descending), min_width), key,
                     current_key);
}

std::vector<Cell> position_header_cells(std::uint8_t current_key, bool descending) {
  std::vector<Cell> cells;
  cells.reserve(kPositionColumnCount);
  // Stops one short of the end, because the last column is the flexible one and is added after the
  // loop.
  for (std::uint8_t k = 0; std::size_t{k} + 1 < kPositionColumnCount; ++k)
    cells.push_back(sortable_position_header_cell(kPositionHeaders[k], k, current_key, descending, kPositionWidths[k]));
  constexpr std::uint8_t last = kPositionColumnCount - 1;
  cells.push_back(
      flexible_position_header_cell(kPositionHeaders[last], last, current_key, descending, kPositionWidths[last]));
  return cells;
}

// Cells are pushed in header order, so a new or moved column needs its title, width and sort value
// changed along with this list.
RowLook position_row(const PositionSnapshot& p, bool selected) {
  RowLook row;
  row.name = "sm-position-row";
  row.clickable = true;
  row.selected = selected;
  row.cells.reserve(kPositionColumnCount);

  // The coin box is the panel's own extra-small text, not a numeric cell.
  Cell coin{market_display_name(p.coin), Tone::Muted, kPositionWidths[0]};
  if (p.leverage_value) coin.badge = std::to_string(*p.leverage_value) + "x";
  row.cells.push_back(std::move(coin));

  // The quantity loses its sign, so the tone alone carries the direction: -2.5 reads as 2.5 in the
  // down tone. A size of 1e-9 or less, zero included, takes the down tone too.
  row.cells.push_back(text_cell(fmt_qty(std::fabs(p.size)), p.size > 1e-9 ? Tone::Up : Tone::Down, kPositionWidths[1]));
  row.cells.push_back(text_cell(price_text(p.entry_px), Tone::Muted, kPositionWidths[2]));
  row.cells.push_back(text_cell(optional_price(p.mark_px), Tone::Muted, kPositionWidths[3]));
  row.cells.push_back(text_cell(fmt_usd_prec(p.position_value), Tone::Muted, kPositionWidths[4]));
  row.cells.push_back(
      text_cell(optional_price(p.liquidation_px), p.liquidation_px ? Tone::Gold : Tone::Muted, kPositionWidths[5]));
  row.cells.push_back(
      text_cell(p.margin_used ? fmt_usd_prec(*p.margin_used) : std::string(kMissing), Tone::Muted, kPositionWidths[6]));
  row.cells.push_back(
      text_cell(fmt_usd(p.unrealized_pnl), p.unrealized_pnl >= 0 ? Tone::Up : Tone::Down, kPositionWidths[7]));

  // A product too large to be finite prints as "-" (fmt_usd_prec), so it takes the missing
  // value's colour too.
  const auto funding = estimated_funding(p);
  const bool shown = funding && std::isfinite(*funding);
  row.cells.push_back(flexible_text_cell(funding ? fmt_usd_prec(*funding) : std::string(kMissing),
                                         !shown          ? Tone::Muted
                                         : *funding >= 0 ? Tone::Up
                                                         : Tone::Down,
                                         kPositionWidths[8]));
  return row;
}

RowLook spot_asset_row(const SpotAssetRow& b) {
  RowLook row;
  row.name = "sm-spot-asset-row";
  row.cells = {
      text_cell(market_display_name(b.coin), Tone::Text, 110),
      text_cell(fmt_qty(b.total), Tone::Text, 110),
      text_cell(fmt_qty(b.available), Tone::Text, 110),
      text_cell(fmt_qty(b.hold), Tone::Muted, 110),
      flexible_text_cell(fmt_usd_prec(b.entry_notional), Tone::Muted, 110),
  };
  return row;
}

RowLook asset_summary_row(const AssetSummaryRow& item) {
  RowLook row;
  row.name = "sm-asset-summary-row";
  Cell value;
  // The label decides the unit: a match anywhere in it means a fraction to show as a percentage,
  // otherwise the value is money. A higher ratio is worse, so 0.8 gives "80.00%" in the down tone,
  // 0.5 is gold and 0.49 is up.
  if (item.label.find(kRiskRatioLabel) != std::string::npos) {
    const Tone tone = item.value >= 0.8 ? Tone::Down : item.value >= 0.5 ? Tone::Gold : Tone::Up;
    value = text_cell(percent_text(item.value), tone, 110);
  } else {
    value = text_cell(fmt_usd_prec(item.value), item.value >= 0 ? Tone::Up : Tone::Down, 110);
  }
  row.cells = {text_cell(item.label, Tone::Text, 120), std::move(value),
               flexible_text_cell(item.detail, Tone::Muted, 360)};
  return row;
}

// Cuts at the first separator and skips one byte for it. Both views point into the caller's text,
// which must outlive them; without a separator the second one is empty.
std::pair<std::string_view, std::string_view> title_ends(std::string_view title) {
  const auto at = title.find(kTitleEndsSeparator);
  if (at == std::string_view::npos) return {title, {}};
  return {title.substr(0, at), title.substr(at + 1)};
}

}  // namespace quillmarch::smart_money::positions
