/*
 * Builds the bodies of the fills and funding tabs: a summary line, a header and row builders that
 * are called by index later. The row builders share ownership of the snapshot and the selected
 * rows, so they stay valid after the inputs are gone.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/positions/fill_table.hpp>
#include <quillmarch/smart_money/positions/history_texts.hpp>

namespace quillmarch::smart_money::positions {

namespace {

// A body asked for before any snapshot is shown reads an empty wallet.
std::shared_ptr<const SmartMoneySnapshot> snapshot_or_empty(const BodyInputs& in) {
  if (in.snapshot) return in.snapshot;
  // Built once and shared by later calls, so the bodies need no null check.
  static const auto empty = std::make_shared<const SmartMoneySnapshot>();
  return empty;
}

std::string fills_summary(const BodyInputs& in, const FillTableTotals& t) {
  const PositionsPanelState& st = *in.state;
  const std::string n = std::to_string(t.fill_count);
  const std::string m = std::to_string(t.order_count);
  // A focused round replaces the coin filter and the time window in choosing fills, so its summary
  // names neither the range nor the filter and ends after the counts.
  if (st.round_focus) return market_display_name(st.round_focus->coin) + " 回合 · " + n + "笔成交 · " + m + "张订单";
  std::string s = st.coin_filter ? market_display_name(*st.coin_filter) : std::string("全部");
  s += " · " + in.range_label + " · " + n + "笔成交 · " + m + "张订单";
  s += " · 成交价值 " + fmt_usd_prec(t.traded_value);
  s += " · 手续费 " + fmt_usd_prec(t.fees);
  s += " · 已实现 " + fmt_usd(t.realized);
  return s;
}

}  // namespace

TabBody fills_body(const BodyInputs& in) {
  // The keeper lives for this call only, so nothing is reused; the body's builders keep the table
  // itself alive.
  FillTableKeeper once;
  return fills_body(in, once);
}

TabBody fills_body(const BodyInputs& in, FillTableKeeper& kept) {
  const PositionsPanelState& st = *in.state;
  auto snapshot = snapshot_or_empty(in);
  // The focus, filter and window all go in; the table decides which of them apply, and its totals
  // feed the summary below.
  auto table = kept.table(snapshot, st.round_focus, st.coin_filter, in.window, st.group_fills_by_order);

  TabBody body{SmartMoneyTab::Fills};
  body.min_width = 1032;
  body.history_summary = history_summary_text(fills_summary(in, *table), *snapshot, in.window.start_ms);

  BodyTable list;
  list.header = fill_header(st.group_fills_by_order);
  list.list_name = "fills";
  list.list_id = "sm-fills-list";
  list.row_count = table->size();
  // The rows view the snapshot's fills (a kept table's older rows view the fills this snapshot
  // shares with the one before): the builders hold the snapshot with the table.
  list.row = [snapshot, table, coin_filter = st.coin_filter, locale = in.locale](std::size_t i) {
    const FillTableRow row = table->row(i);
    // Marks rows of the filtered coin; without a filter no row is marked.
    return fill_order_row(row, coin_filter && *coin_filter == row.coin, locale);
  };
  list.action = [snapshot, table](std::size_t i) -> RowAction {
    const FillTableRow row = table->row(i);
    // The coin is copied into a string of its own, so the action does not depend on the table's
    // life.
    return FocusOrderRow{std::string(row.coin), row.time, row.oid, false};
  };
  list.empty = empty_note(in.range_label + " 暂无成交记录");
  body.tables.push_back(std::move(list));
  return body;
}

TabBody funding_body(const BodyInputs& in) {
  auto snapshot = snapshot_or_empty(in);
  FundingTable t = funding_table(*snapshot, in.window);
  // One flag drives the width, the header and the rows, which must agree on whether the hash
  // column exists.
  const bool has_hash = t.has_hash;
  // Moves only the row list out; the total is still read from the table below. Sharing the list
  // lets copies of the row builder use one vector.
  const auto rows = std::make_shared<const std::vector<std::size_t>>(std::move(t.rows));

  TabBody body{SmartMoneyTab::Funding};
  // The hash column accounts for the difference: 890 − 798 = 92.
  body.min_width = has_hash ? 890 : 798;
  body.history_summary = in.range_label + " · " + std::to_string(rows->size()) + "笔 · 金额 " + fmt_usd_prec(t.total);

  BodyTable list;
  list.header = funding_header(has_hash);
  list.list_name = "funding";
  list.list_id = "sm-funding-list";
  list.row_count = rows->size();
  list.row = [snapshot, rows, has_hash](std::size_t i) {
    // The list holds indices into the ledger, not rows: with rows {4, 7}, i = 1 paints ledger row
    // 7. They fit only the snapshot they were made from, hence its capture here.
    return funding_row(snapshot->ledger_rows[(*rows)[i]], has_hash);
  };
  list.empty = empty_note(in.range_label + " 暂无资金流水");
  body.tables.push_back(std::move(list));
  return body;
}

}  // namespace quillmarch::smart_money::positions
