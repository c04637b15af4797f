#pragma once
// The rows of the positions table and of the assets tab's two tables, and the positions
// table's sortable header cells, as plain records (cells.hpp). Pure functions of their
// arguments; the market display names come from the snapshot model's market lookup.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/positions/cells.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>

namespace quillmarch::smart_money::positions {

using data::AssetSummaryRow;
using data::SpotAssetRow;

// The positions table's columns (the sort keys 0..8), their headers and widths; the last one
// is flexible with this minimum.
inline constexpr std::size_t kPositionColumnCount = 9;
inline constexpr std::string_view kPositionHeaders[kPositionColumnCount] = {
    "币种", "数量", "开仓均价", "标记价格", "仓位价值", "强平价", "保证金", "未实现盈亏", "预估下次资金费用"};
inline constexpr float kPositionWidths[kPositionColumnCount] = {90, 110, 92, 92, 92, 92, 92, 105, 130};

// A header of the positions table that sorts on a click (`sort_key` = key): the label, and on
// the active column " ↑" (ascending) or " ↓" (descending); `text` on the active column, `muted`
// elsewhere; exactly `width` wide.
Cell sortable_position_header_cell(std::string_view label, std::uint8_t key, std::uint8_t current_key, bool descending,
                                   float width);
// The same cell taking the row's spare width, at least `min_width` (the estimated funding
// column).
Cell flexible_position_header_cell(std::string_view label, std::uint8_t key, std::uint8_t current_key, bool descending,
                                   float min_width);
// The positions table's header cells for the sort state (keys 0..8 in column order).
std::vector<Cell> position_header_cells(std::uint8_t current_key, bool descending);

// "sm-position-row": the coin's display name with its leverage badge ("20x"), |size| (`up`
// only above 1e-9), entry and mark prices, value, liquidation price (`gold`), margin,
// unrealised PnL and estimated funding; clickable, selected as the caller says.
RowLook position_row(const PositionSnapshot& position, bool selected);
// "sm-spot-asset-row": display name, total, available, on hold and entry notional; not
// clickable.
RowLook spot_asset_row(const SpotAssetRow& balance);
// "sm-asset-summary-row": label, value and note; not clickable. A label containing
// "保证金风险率" shows its value as a percentage with two decimals, `down` from 0.8, `gold` from
// 0.5, `up` below; any other value is a dollar amount, `up` from 0, `down` below.
RowLook asset_summary_row(const AssetSummaryRow& item);

// A table title whose row holds two texts pushed to both ends ("Spot 余额" and "3个") carries
// them in one note text split by this character: the left part in the note's tone at weight
// 600, the right part in `muted`, both at the note's size.
inline constexpr char kTitleEndsSeparator = '\t';
// The left and right texts of a title note (the right one empty when there is none).
std::pair<std::string_view, std::string_view> title_ends(std::string_view title);

}  // namespace quillmarch::smart_money::positions
