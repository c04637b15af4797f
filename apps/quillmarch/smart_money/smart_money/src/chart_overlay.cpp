/*
 * Copies a smart-money overlay into the chart's own overlay type, field by field, with the focus
 * set only when the source has one. The free function rebuilds rounds and orders as plain vectors,
 * while the converter assigns both as they stand and so needs types that assign directly.
 */
#include <quillmarch/smart_money/chart_overlay.hpp>

namespace quillmarch::smart_money {

kline_overlay::RoundFocus chart_focus(const SmartMoneyRoundFocus& focus) {
  // Values are matched by position, not by name, so this order must follow RoundFocus.
  return {focus.span_start_ms, focus.span_end_ms, focus.wallet, focus.note, focus.coin, focus.order_ids};
}

kline_overlay::OrderFocus chart_focus(const SmartMoneyOrderFocus& focus) {
  return {focus.wallet, focus.note, focus.coin, focus.time_ms, focus.oid};
}

kline_overlay::Overlay chart_overlay(const SmartMoneyChartOverlay& overlay) {
  kline_overlay::Overlay out;
  out.wallet = overlay.wallet;
  out.note = overlay.note;
  out.rounds = std::vector<kline_overlay::Round>(overlay.rounds.begin(), overlay.rounds.end());
  for (const auto& [coin, orders] : overlay.orders_by_coin) out.orders_by_coin.emplace(coin, orders.to_vector());
  if (overlay.focus) out.focus = chart_focus(*overlay.focus);
  return out;
}

kline_overlay::Overlay ChartOverlayConverter::operator()(const SmartMoneyChartOverlay& overlay) const {
  kline_overlay::Overlay out;
  out.wallet = overlay.wallet;
  out.note = overlay.note;
  out.rounds = overlay.rounds;
  out.orders_by_coin = overlay.orders_by_coin;
  if (overlay.focus) out.focus = chart_focus(*overlay.focus);
  return out;
}

}  // namespace quillmarch::smart_money
