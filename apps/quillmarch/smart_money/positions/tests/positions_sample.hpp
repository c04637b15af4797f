/*
 * Gives the body tests common input and a way to compare output. rich_snapshot extends the fake
 * host's basic snapshot until the lists have something to show, with times counted back from the
 * now passed in. describe walks a built body, calls its row and action callbacks for each index,
 * and flattens the result into one string, so that two bodies can be compared with a plain string
 * comparison.
 */
#pragma once
// A small snapshot with a row of every kind the positions panel's eight bodies list, and a
// text of everything a body record draws (for comparing two bodies).
#include <cstdint>
#include <memory>
#include <string>

#include <quillmarch/smart_money/positions/body.hpp>

#include "positions_fake_host.hpp"

namespace positions_testing {

namespace data = quillmarch::smart_money::data;

// A fixed time keeps ages and dates in the drawn rows the same from run to run. Any other now must
// be at least three days (259,200,000 ms), or the unsigned subtractions below wrap.
inline constexpr std::uint64_t kSampleNow = 1'700'000'000'000;

// One of every kind of row the eight bodies list.
inline std::shared_ptr<const SmartMoneySnapshot> rich_snapshot(const std::string& address = kW2,
                                                               std::uint64_t now = kSampleNow) {
  auto s = std::make_shared<SmartMoneySnapshot>(snapshot_for(address, 2));
  // Mark price and rate are set together because the funding estimate needs both.
  s->positions["C0"].mark_px = 2;
  s->positions["C0"].funding_rate = 0.0001;
  s->positions["C0"].leverage_value = 20;
  data::SmartOpenOrder o;
  o.coin = "C0";
  o.side_label = "买入";
  o.type_label = "限价";
  o.time_ms = now - 60'000;
  o.oid = 11;
  o.limit_px = 1.5;
  o.size = 2;
  s->open_orders = {o};
  data::ActiveTwap t;
  t.twap_id = 5;
  t.state.coin = "C1";
  t.state.side = "B";
  // The amounts are strings here. The order is part done in size and in time: 4 of 10 executed,
  // and 10 of 30 minutes gone.
  t.state.sz = "10";
  t.state.executedSz = "4";
  t.state.executedNtl = "8";
  t.state.minutes = 30;
  t.state.timestamp = now - 600'000;
  t.from_live_state = true;
  s->active_twaps[5] = t;
  data::SmartHistoricalOrder h;
  h.coin = "C0";
  h.side_label = "卖出";
  h.type_label = "Market";
  h.status_label = "完全成交";
  h.order_time_ms = h.time_ms = now - 3'600'000;
  h.oid = 12;
  h.size = 1;
  h.price = 1.5;
  s->historical_orders = {h};
  // Makes fills three, two and one days old: C0 opening, C1 closing, C1 opening, with order ids 20
  // to 22. The subtraction 3 - i stays at 1 or more, so it cannot wrap.
  for (std::uint64_t i = 0; i < 3; ++i) {
    data::CompactFill f;
    f.coin = i ? "C1" : "C0";
    f.side = i % 2 ? "A" : "B";
    f.dir = i % 2 ? "Close Long" : "Open Long";
    f.time_ms = now - (3 - i) * 86'400'000;
    f.px = 2;
    f.sz = 1;
    f.oid = 20 + i;
    f.tid = 30 + i;
    s->fills.insert_or_assign(f.tid, f);
  }
  data::FundingLedgerRow l;
  l.amount = -0.5;
  l.kind_label = "资金费";
  l.coin = "C0";
  l.hash = "0xabc";
  l.time_ms = now - 7'200'000;
  s->ledger_rows = {l};
  data::RoundTrip closed;
  closed.coin = "C0";
  closed.opened_at_ms = now - 3 * 86'400'000;
  closed.closed_at_ms = now - 2 * 86'400'000;
  closed.size = 1;
  closed.entry_px = 2;
  closed.pnl = 1;
  closed.fees = 0.1;
  // Ids 20 and 21 belong to the first two fills, but the second is on C1, so a focus on this C0
  // round finds only the first.
  closed.order_ids = {20, 21};
  data::RoundTrip open = closed;
  open.coin = "C1";
  // The close time and the open flag are separate fields, so the copy needs both changed. It keeps
  // the order ids and the opening time.
  open.closed_at_ms.reset();
  open.is_open = true;
  s->rounds = {closed, open};
  s->asset_summaries = {{"保证金风险率", "", 0.5}, {"账户价值", "", 100}};
  s->spot_assets = {{"USDC", 10, 8, 2, 10}};
  return s;
}

// What a drawn body shows: its texts, and per table the header, list, count and every row's
// cells, flags and click.
inline std::string describe(const pos::TabBody& b) {
  std::string out = std::to_string(static_cast<int>(b.tab)) + "|" + std::to_string(b.min_width) + "|";
  // Each optional part writes its tag only when present, so a missing note and an empty one give
  // different texts.
  if (b.summary_note) out += "note:" + b.summary_note->text;
  if (b.summary_toolbar) out += "toolbar:" + b.summary_toolbar->id + ":" + b.summary_toolbar->text.text;
  if (b.history_summary) out += "history:" + *b.history_summary;
  for (const auto& t : b.tables) {
    out += "\n[" + std::string(t.list_name) + "/" + std::string(t.list_id) + " " + std::to_string(t.row_count) + "]";
    if (t.title) out += " title:" + t.title->text;
    if (t.empty) out += " empty:" + t.empty->text;
    for (const auto& c : t.header) out += " h:" + c.text;
    for (std::size_t i = 0; i < t.row_count; ++i) {
      const pos::RowLook r = t.row(i);
      out += "\n  " + std::string(r.name) + (r.clickable ? " c" : "") + (r.selected ? " s" : "");
      for (const auto& c : r.cells) out += " " + c.text + "/" + c.badge;
      // Writes which kind of click the row has, not what it carries: FocusRoundRow{0} and
      // FocusRoundRow{2} read the same here, so a test of the target must compare the action
      // itself.
      if (t.action) out += " a" + std::to_string(t.action(i).index());
    }
  }
  return out;
}

}  // namespace positions_testing
