#pragma once
// The rows of the panel's three order tables: resting orders, running TWAPs and the order
// history, where finished orders and finished TWAPs share one list. Each table has its header
// cells, a row builder giving the painted row and what a click on the row asks of the panel.
// Pure functions of their arguments (and of the process's market names).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/positions/cells.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::positions {

using data::ActiveTwap;
using data::SmartHistoricalOrder;
using data::SmartOpenOrder;
using data::SmartTwapHistoricalOrder;

// ---- resting orders --------------------------------------------------------------------------

// "时间" 104, "币种" 82, "类型" 70, "方向" 48, "价格" 76, "数量" 104, "只减仓" 64, "只做Maker" 78,
// "OID" flexible from 190: 816 px in all.
std::vector<Cell> open_order_header();
// "sm-open-order-row"; `selected` when the coin filter is the order's coin. The maker-only
// column shows the order's second flag (`SmartOpenOrder::carried`).
RowLook open_order_row(const SmartOpenOrder& order, bool selected);
// The coin becomes the filter; the market and the order are sent.
RowAction open_order_action(const SmartOpenOrder& order);

// ---- running TWAPs ---------------------------------------------------------------------------

// One running TWAP as its row shows it at one instant.
struct ActiveTwapRow {
  // |executed notional| / executed size, when both read as non-zero numbers.
  std::optional<double> avg_px;
  std::string coin;
  std::string side;  // "卖出" for "A"/"a", "买入" for "B"/"b", else the state's text
  std::uint64_t twap_id = 0;
  double planned_size = 0;   // |total size|
  double executed_size = 0;  // |executed size|
  std::uint64_t started_ms = 0;
  std::uint64_t elapsed_ms = 0;   // 0 while the start lies ahead
  std::uint64_t duration_ms = 0;  // minutes × 60,000, the largest value on overflow
  double progress = 0;            // executed / planned, at most 1; 0 without a planned size
  // The executed size and progress are known: a live state or live slices back them.
  bool executed_known = false;
  bool reduce_only = false;
  friend bool operator==(const ActiveTwapRow&, const ActiveTwapRow&) = default;
};
// A size or notional text that does not read as a finite number counts as 0.
ActiveTwapRow active_twap_row_of(const ActiveTwap& twap, std::uint64_t now_ms);

// "开始时间" 104, "资产" 82, "方向" 52, "数量（已执行 / 计划）" 210, "平均价格" 104,
// "已运行 / 总时长" 180, "只减仓" 64, "进度" 260, "TWAP ID" flexible from 120.
std::vector<Cell> active_twap_header();
// "sm-active-twap-row", 28 px. The progress cell holds the progress clamped to 0..1.
RowLook active_twap_row(const ActiveTwapRow& row);
// Only the linked market moves.
RowAction active_twap_action(const ActiveTwapRow& row);

// ---- the order history -----------------------------------------------------------------------

// An order of the history, or a finished TWAP.
struct HistoricalOrderTableRow {
  std::variant<SmartHistoricalOrder, SmartTwapHistoricalOrder> entry;
  friend bool operator==(const HistoricalOrderTableRow&, const HistoricalOrderTableRow&) = default;
};
// Order value: limit price × size of an order, the executed notional of a TWAP.
double order_value(const SmartHistoricalOrder& order);
double order_value(const SmartTwapHistoricalOrder& twap);
double order_value(const HistoricalOrderTableRow& row);
// The list's order, newest first: placement or start time, then order or TWAP id.
std::uint64_t time_key(const HistoricalOrderTableRow& row);
std::uint64_t id_key(const HistoricalOrderTableRow& row);

// A type label naming "市价", or "market" in any letter case.
bool is_market_order_type(std::string_view type_label);
// The limit price with four decimals; a market order names it the protection price by side:
// "保护价 ≤ P" for a buy, "保护价 ≥ P" for a sell, "保护价 P" otherwise.
std::string historical_order_price_text(const SmartHistoricalOrder& order);

// "开始 / 结束" 176, "币种" 82, "委托类型" 96, "买卖" 52, "委托价 / TWAP均价" 142,
// "数量（TWAP已执行 / 计划）" 170, "只减仓" 64, "只做Maker" 78, "状态" 108,
// "OID / TWAP ID" flexible from 190.
std::vector<Cell> historical_order_header();
// "sm-historical-order-row"; statuses as stored, muted.
RowLook historical_order_row(const HistoricalOrderTableRow& row);
// An order: the coin becomes the filter and the order is sent; a TWAP: the linked market only.
RowAction historical_order_action(const HistoricalOrderTableRow& row);

}  // namespace quillmarch::smart_money::positions
