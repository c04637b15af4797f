/*
 * Builds the position history tab. position_history_rows yields the indexes of the rounds to list,
 * round_totals sums them for the summary line, and the table's callbacks turn a row number into a
 * look or an action when asked. The summary, the row count and the callbacks share one index list,
 * so the figures describe exactly the listed rows.
 */
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/positions/body.hpp>
#include <quillmarch/smart_money/positions/round_rows.hpp>

namespace quillmarch::smart_money::positions {

namespace {

constexpr float kPositionHistoryMinWidthPx = 1180;

struct RoundTotals {
  // Negative zero is the exact identity of floating addition.
  double closed_pnl = -0.0;
  double fees = -0.0;
};

RoundTotals round_totals(const data::ChunkedRows<RoundTrip>& rounds, const std::vector<std::size_t>& rows) {
  RoundTotals t;
  for (const std::size_t i : rows) {
    const RoundTrip& r = rounds[i];
    // A fragment's figures miss the part of the round before the loaded history, and an open
    // round's PnL is not yet realised: neither counts.
    if (r.partial) continue;
    // An open round still adds its fees. A closed round with PnL 50 and fee -2 plus an open one
    // with PnL 30 and fee -1 give closed_pnl 50 and fees 3.
    if (r.pnl && !r.is_open) t.closed_pnl += *r.pnl;
    if (r.fees) t.fees += *r.fees;
  }
  // The sign is dropped after summing, so amounts of opposite sign offset each other: -5 and +2
  // show as 3.
  t.fees = std::fabs(t.fees);
  return t;
}

}  // namespace

TabBody position_history_body(const BodyInputs& in) {
  static const auto no_snapshot = std::make_shared<const SmartMoneySnapshot>();
  const std::shared_ptr<const SmartMoneySnapshot> snapshot = in.snapshot ? in.snapshot : no_snapshot;
  const PositionsPanelState& state = *in.state;

  auto rows = std::make_shared<const std::vector<std::size_t>>(position_history_rows(*snapshot, state, in.now_ms));
  const RoundTotals totals = round_totals(snapshot->rounds, *rows);

  // The coin filter is shown as typed, not as its market's display name.
  std::string summary = state.coin_filter ? *state.coin_filter : std::string("全部");
  summary += " · ";
  summary += in.range_label;
  summary += " · ";
  summary += std::to_string(rows->size());
  summary += "条 · 已平仓盈亏 ";
  summary += fmt_usd(totals.closed_pnl);
  summary += " · 手续费 ";
  summary += fmt_usd_prec(totals.fees);

  TabBody body;
  body.tab = SmartMoneyTab::PositionHistory;
  body.min_width = kPositionHistoryMinWidthPx;
  body.history_summary = history_summary_text(summary, *snapshot, in.window.start_ms);

  BodyTable table;
  table.header = round_header();
  table.list_name = "position-history";
  table.list_id = "sm-position-history-list";
  table.row_count = rows->size();
  table.row_height = kRowHeightPx;
  // The callback owns the snapshot and the index list, and keeps the focus and the time of the
  // build, so rows drawn later agree with each other.
  table.row = [snapshot, rows, focus = state.round_focus, now = in.now_ms](std::size_t i) {
    if (i >= rows->size()) return RowLook{kRoundRowName};
    const RoundTrip& round = snapshot->rounds[(*rows)[i]];
    return round_row(round, round_row_focused(round, focus), now);
  };
  table.action = [rows](std::size_t i) -> RowAction {
    if (i >= rows->size()) return std::monostate{};
    // The action carries the index into the snapshot's rounds, not the row number: with rows {7,
    // 4}, row 1 yields 4.
    return FocusRoundRow{(*rows)[i]};
  };
  table.empty = empty_note(in.range_label + " 暂无仓位历史记录");
  body.tables.push_back(std::move(table));
  return body;
}

}  // namespace quillmarch::smart_money::positions
