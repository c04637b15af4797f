// The open orders, running TWAP and order history tabs. Each body selects and orders its rows
// once per build and hands the rows in view to the row builders, which hold the snapshot and
// the derived list themselves, so a row drawn later shows the same data as the summary.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/positions/history_texts.hpp>
#include <quillmarch/smart_money/positions/order_rows.hpp>
#include <quillmarch/smart_money/twap.hpp>

namespace quillmarch::smart_money::positions {

namespace {

using SnapshotPtr = std::shared_ptr<const SmartMoneySnapshot>;

constexpr float kOpenOrdersMinWidthPx = 816;
constexpr float kOrderTablesMinWidthPx = 1180;

// Bodies are drawn only with a snapshot; without one they are built over an empty wallet.
SnapshotPtr snapshot_of(const BodyInputs& in) {
  if (in.snapshot) return in.snapshot;
  static const SnapshotPtr empty = std::make_shared<const SmartMoneySnapshot>();
  return empty;
}

bool coin_passes(const std::optional<std::string>& filter, const std::string& coin) {
  return !filter || coin == *filter;
}

// One entry of the order history: an order of the snapshot or a finished TWAP, by place.
struct HistoryRef {
  std::uint64_t time_key = 0;
  std::uint64_t id_key = 0;
  std::size_t index = 0;
  bool twap = false;
};

// What the order history's row builders hold: the snapshot, the finished TWAPs and the rows.
struct HistoryRows {
  SnapshotPtr snapshot;
  std::vector<SmartTwapHistoricalOrder> twaps;
  std::vector<HistoryRef> rows;

  HistoricalOrderTableRow at(std::size_t i) const {
    const HistoryRef& r = rows[i];
    if (r.twap) return HistoricalOrderTableRow{twaps[r.index]};
    return HistoricalOrderTableRow{snapshot->historical_orders[r.index]};
  }
};

// The finished TWAPs of the history, newest first, that pass the coin filter and either the
// focused round's span or the history window.
std::vector<SmartTwapHistoricalOrder> finished_twaps(const SmartMoneySnapshot& s, const PositionsPanelState& state,
                                                     const TimeBounds& window) {
  std::vector<SmartTwapHistoricalOrder> out;
  for (const auto& [id, row] : data::latest_twap_history_rows(s.twap_history))
    if (auto t = data::twap_historical_order(row)) out.push_back(std::move(*t));
  std::stable_sort(out.begin(), out.end(), [](const SmartTwapHistoricalOrder& a, const SmartTwapHistoricalOrder& b) {
    if (a.started_ms != b.started_ms) return a.started_ms > b.started_ms;
    if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
    return a.twap_id > b.twap_id;
  });
  const SmartMoneyRoundFocus* focus = state.round_filter && state.round_focus ? &*state.round_focus : nullptr;
  std::erase_if(out, [&](const SmartTwapHistoricalOrder& t) {
    if (!coin_passes(state.coin_filter, t.coin)) return true;
    if (!focus) return !window.contains(t.started_ms);
    if (t.coin != focus->coin) return true;
    // A TWAP belongs to the round when it ran into the round's span: started before its end
    // and ended after its start.
    if (focus->span_end_ms && t.started_ms > *focus->span_end_ms) return true;
    return focus->span_start_ms && t.time_ms < *focus->span_start_ms;
  });
  return out;
}

}  // namespace

TabBody open_orders_body(const BodyInputs& in) {
  const SnapshotPtr snap = snapshot_of(in);
  const std::optional<std::string>& filter = in.state->coin_filter;
  auto rows = std::make_shared<std::vector<std::size_t>>();
  for (std::size_t i = 0; i < snap->open_orders.size(); ++i)
    if (coin_passes(filter, snap->open_orders[i].coin)) rows->push_back(i);
  const std::string market = filter ? market_display_name(*filter) : std::string("全部合约");

  TabBody body{SmartMoneyTab::OpenOrders, kOpenOrdersMinWidthPx};
  body.summary_toolbar = summary_toolbar(1, market + " · " + std::to_string(rows->size()) + "笔");
  BodyTable table;
  table.header = open_order_header();
  table.list_name = "open-orders";
  table.list_id = "sm-open-orders-list";
  table.row_count = rows->size();
  table.row_height = kRowHeightPx;
  table.row = [snap, rows, filter](std::size_t i) {
    if (i >= rows->size()) return RowLook{};
    const SmartOpenOrder& o = snap->open_orders[(*rows)[i]];
    return open_order_row(o, filter && *filter == o.coin);
  };
  table.action = [snap, rows](std::size_t i) -> RowAction {
    if (i >= rows->size()) return {};
    return open_order_action(snap->open_orders[(*rows)[i]]);
  };
  if (rows->empty()) table.empty = empty_note(market + " 暂无当前委托");
  body.tables.push_back(std::move(table));
  return body;
}

TabBody twap_body(const BodyInputs& in) {
  const SnapshotPtr snap = snapshot_of(in);
  const std::optional<std::string>& filter = in.state->coin_filter;
  // Elapsed times follow the clock, so the rows are made at every build.
  auto rows = std::make_shared<std::vector<ActiveTwapRow>>();
  for (const auto& [id, twap] : snap->active_twaps)
    if (coin_passes(filter, twap.state.coin)) rows->push_back(active_twap_row_of(twap, in.now_ms));
  std::stable_sort(rows->begin(), rows->end(),
                   [](const ActiveTwapRow& a, const ActiveTwapRow& b) { return a.started_ms > b.started_ms; });
  const std::string market = filter ? market_display_name(*filter) : std::string("全部资产");

  TabBody body{SmartMoneyTab::Twap, kOrderTablesMinWidthPx};
  body.summary_toolbar =
      summary_toolbar(2, market + " · " + std::to_string(rows->size()) + "个运行中计划 · 进度按实际已执行数量计算");
  BodyTable table;
  table.header = active_twap_header();
  table.list_name = "active-twap";
  table.list_id = "sm-active-twap-list";
  table.row_count = rows->size();
  table.row_height = kTwapRowHeightPx;
  table.row = [rows](std::size_t i) { return i < rows->size() ? active_twap_row((*rows)[i]) : RowLook{}; };
  table.action = [rows](std::size_t i) -> RowAction {
    if (i >= rows->size()) return {};
    return active_twap_action((*rows)[i]);
  };
  if (rows->empty()) table.empty = empty_note(market + " 暂无运行中的 TWAP");
  body.tables.push_back(std::move(table));
  return body;
}

TabBody order_history_body(const BodyInputs& in) {
  const SnapshotPtr snap = snapshot_of(in);
  const PositionsPanelState& state = *in.state;
  const SmartMoneyRoundFocus* focus = state.round_filter && state.round_focus ? &*state.round_focus : nullptr;

  auto list = std::make_shared<HistoryRows>();
  list->snapshot = snap;
  list->twaps = finished_twaps(*snap, state, in.window);
  const std::vector<std::size_t> orders = order_history_rows(*snap, state, in.now_ms);
  list->rows.reserve(orders.size() + list->twaps.size());
  double value = 0;
  for (std::size_t i : orders) {
    const SmartHistoricalOrder& o = snap->historical_orders[i];
    list->rows.push_back({o.order_time_ms, o.oid, i, false});
    value += order_value(o);
  }
  for (std::size_t i = 0; i < list->twaps.size(); ++i) {
    const SmartTwapHistoricalOrder& t = list->twaps[i];
    list->rows.push_back({t.started_ms, t.twap_id, i, true});
    value += order_value(t);
  }
  // Orders come first, so on equal keys an order stays before a TWAP.
  std::stable_sort(list->rows.begin(), list->rows.end(), [](const HistoryRef& a, const HistoryRef& b) {
    if (a.time_key != b.time_key) return a.time_key > b.time_key;
    return a.id_key > b.id_key;
  });

  const std::string market = state.coin_filter ? market_display_name(*state.coin_filter) : std::string("全部");
  const std::string range =
      focus ? "当前回合 " + bounds_label(focus->span_start_ms, focus->span_end_ms) : in.range_label;
  const std::string summary = market + " · " + range + " · " + std::to_string(list->rows.size()) + "笔 · 委托价值 " +
                              fmt_usd_prec(value) + "（TWAP按已执行）";

  TabBody body{SmartMoneyTab::OrderHistory, kOrderTablesMinWidthPx};
  body.history_summary = history_summary_text(summary, *snap, focus ? focus->span_start_ms : in.window.start_ms);
  BodyTable table;
  table.header = historical_order_header();
  table.list_name = "historical-orders";
  table.list_id = "sm-historical-orders-list";
  table.row_count = list->rows.size();
  table.row_height = kRowHeightPx;
  table.row = [list](std::size_t i) { return i < list->rows.size() ? historical_order_row(list->at(i)) : RowLook{}; };
  table.action = [list](std::size_t i) -> RowAction {
    if (i >= list->rows.size()) return {};
    return historical_order_action(list->at(i));
  };
  if (list->rows.empty()) table.empty = empty_note(in.range_label + " 暂无历史委托明细");
  body.tables.push_back(std::move(table));
  return body;
}

}  // namespace quillmarch::smart_money::positions
