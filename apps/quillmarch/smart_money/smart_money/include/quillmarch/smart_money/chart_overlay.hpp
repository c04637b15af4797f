#pragma once
// Smart Money's chart values in the candlestick chart's own records (kline_overlay): what the
// chart draws of a tracked wallet, and the round or order it frames.
#include <quillmarch/kline_overlay.hpp>
#include <quillmarch/smart_money.hpp>

namespace quillmarch::smart_money {

kline_overlay::Round chart_round(const data::RoundTrip& round);
kline_overlay::Order chart_order(const data::SmartOrder& order);
kline_overlay::RoundFocus chart_focus(const SmartMoneyRoundFocus& focus);
kline_overlay::OrderFocus chart_focus(const SmartMoneyOrderFocus& focus);
kline_overlay::Overlay chart_overlay(const SmartMoneyChartOverlay& overlay);

}  // namespace quillmarch::smart_money
