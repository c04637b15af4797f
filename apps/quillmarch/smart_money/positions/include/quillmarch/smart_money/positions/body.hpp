#pragma once
// The eight tab bodies of the positions panel as records: each body is a pure function of the
// snapshot, the panel state, the time and the language, giving the text above the table, the
// header cells, the minimum width, the row count, a builder for the rows in view and what a
// click on a row asks of the panel. The view draws the record (the frame's lists, toolbars and
// notes); the model carries out the click (`PositionsModel::apply_row_action`).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <quillmarch/smart_money/positions/cells.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>

namespace quillmarch::smart_money::positions {

// ---- what a row click asks of the panel --------------------------------------------------------

// A position row: the coin's history with its open round focused (`click_position_row`).
struct ShowPositionCoin {
  std::string coin;
  friend bool operator==(const ShowPositionCoin&, const ShowPositionCoin&) = default;
};
// An order-carrying row: in a coin view the coin becomes the filter, else the linked coin; the
// market and the order are sent (`click_order_row`).
struct FocusOrderRow {
  std::string coin;
  std::uint64_t time_ms = 0;
  std::uint64_t oid = 0;
  bool in_coin_view = false;
  friend bool operator==(const FocusOrderRow&, const FocusOrderRow&) = default;
};
// A row that only moves the linked market (an active or finished TWAP).
struct LinkMarketRow {
  std::string coin;
  friend bool operator==(const LinkMarketRow&, const LinkMarketRow&) = default;
};
// A round row: the round at this index of the snapshot's `rounds` (`click_round_row`).
struct FocusRoundRow {
  std::size_t round = 0;
  friend bool operator==(const FocusRoundRow&, const FocusRoundRow&) = default;
};
using RowAction = std::variant<std::monostate, ShowPositionCoin, FocusOrderRow, LinkMarketRow, FocusRoundRow>;

class FillTableKeeper;

// ---- the body record ----------------------------------------------------------------------------

// One table of a body: its header row, then either its rows in a virtual list or, without
// rows, the empty note.
struct BodyTable {
  // A title above the table (the assets tab's second table).
  std::optional<NoteLook> title;
  std::vector<Cell> header;
  // The list's name: its frame and scrollbar are "sm-virtual-list-frame-{name}" and
  // "sm-virtual-scrollbar-{name}". Empty: the rows are drawn in full, not virtualised.
  std::string_view list_name;
  std::string_view list_id;  // "sm-positions-list" and the like
  std::size_t row_count = 0;
  float row_height = kRowHeightPx;
  // Builds the row at an index below `row_count`; only rows in view are asked for.
  std::function<RowLook(std::size_t index)> row;
  // What a click on the row at an index asks; empty for tables whose rows are not clickable.
  std::function<RowAction(std::size_t index)> action;
  // Shown in place of the list when there are no rows; none: the empty list stays.
  std::optional<NoteLook> empty;
};

struct TabBody {
  SmartMoneyTab tab = SmartMoneyTab::Positions;
  float min_width = 0;
  // Exactly one of the three texts above the tables is set: a summary note (positions,
  // assets), a summary toolbar (open orders, TWAP) or the history toolbar's text (the four
  // history tabs).
  std::optional<NoteLook> summary_note;
  std::optional<SummaryToolbar> summary_toolbar;
  std::optional<std::string> history_summary;
  std::vector<BodyTable> tables;
};

// What every body reads. The snapshot is shared so row builders may outlive the call.
struct BodyInputs {
  std::shared_ptr<const SmartMoneySnapshot> snapshot;
  const PositionsPanelState* state = nullptr;
  std::uint64_t now_ms = 0;
  TimeBounds window;        // `history_window` of the state at `now_ms`
  std::string range_label;  // `time_range_label` of the state at `now_ms`
  std::string locale;       // the interface language ("zh-CN", "en", ...)
};
BodyInputs body_inputs(std::shared_ptr<const SmartMoneySnapshot> snapshot, const PositionsPanelState& state,
                       std::uint64_t now_ms, std::string locale);

TabBody positions_body(const BodyInputs& in);
TabBody open_orders_body(const BodyInputs& in);
TabBody twap_body(const BodyInputs& in);
TabBody order_history_body(const BodyInputs& in);
TabBody fills_body(const BodyInputs& in);
// The same with the table the keeper keeps from the body before (fill_table.hpp).
TabBody fills_body(const BodyInputs& in, FillTableKeeper& kept);
TabBody funding_body(const BodyInputs& in);
TabBody position_history_body(const BodyInputs& in);
TabBody assets_body(const BodyInputs& in);
// The body of the state's tab.
TabBody tab_body(const BodyInputs& in);

}  // namespace quillmarch::smart_money::positions
