#include <quillmarch/smart_money/chart_overlay.hpp>

namespace quillmarch::smart_money {

kline_overlay::Round chart_round(const data::RoundTrip& round) {
  kline_overlay::Round r;
  r.coin = round.coin;
  r.opened_at_ms = round.opened_at_ms;
  r.closed_at_ms = round.closed_at_ms;
  r.entry_px = round.entry_px;
  r.exit_px = round.exit_px;
  r.pnl = round.pnl;
  r.order_ids = round.order_ids;
  r.is_open = round.is_open;
  r.partial = round.partial;
  r.twap_summary = round.twap_summary;
  r.is_long = round.is_long;
  return r;
}

kline_overlay::Order chart_order(const data::SmartOrder& order) {
  kline_overlay::Order o;
  o.time = order.time;
  o.coin = order.coin;
  o.oid = order.oid;
  o.side = order.side;
  o.direction = order.direction;
  o.px = order.px;
  o.sz = order.sz;
  o.start_position = order.start_position;
  return o;
}

kline_overlay::RoundFocus chart_focus(const SmartMoneyRoundFocus& focus) {
  return {focus.span_start_ms, focus.span_end_ms, focus.wallet, focus.note, focus.coin, focus.order_ids};
}

kline_overlay::OrderFocus chart_focus(const SmartMoneyOrderFocus& focus) {
  return {focus.wallet, focus.note, focus.coin, focus.time_ms, focus.oid};
}

kline_overlay::Overlay chart_overlay(const SmartMoneyChartOverlay& overlay) {
  kline_overlay::Overlay out;
  out.wallet = overlay.wallet;
  out.note = overlay.note;
  if (overlay.rounds) {
    out.rounds.reserve(overlay.rounds->size());
    for (const auto& r : *overlay.rounds) out.rounds.push_back(chart_round(r));
  }
  for (const auto& [coin, orders] : overlay.orders_by_coin) {
    auto& into = out.orders_by_coin[coin];
    if (!orders) continue;
    into.reserve(orders->size());
    for (const auto& o : *orders) into.push_back(chart_order(o));
  }
  if (overlay.focus) out.focus = chart_focus(*overlay.focus);
  return out;
}

}  // namespace quillmarch::smart_money
