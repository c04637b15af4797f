#pragma once
// Smart Money's chart values in the candlestick chart's own records (kline_overlay): what the
// chart draws of a tracked wallet, and the round or order it frames.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <quillmarch/kline_overlay.hpp>
#include <quillmarch/smart_money.hpp>

namespace quillmarch::smart_money {

// Smart Money's orders and rounds are the chart's own records (records.hpp): an overlay's lists
// reach the chart as they are.
kline_overlay::RoundFocus chart_focus(const SmartMoneyRoundFocus& focus);
kline_overlay::OrderFocus chart_focus(const SmartMoneyOrderFocus& focus);
// The overlay in the chart's records, each list copied into arrays of its own.
kline_overlay::Overlay chart_overlay(const SmartMoneyChartOverlay& overlay);

// The overlay in the chart's records as `chart_overlay` gives it (an equal overlay), its lists
// the very arrays the overlay shares with the snapshot it was made of: the chart holds no
// record of its own.
//
// Why it exists: the chart held a converted copy of each order and round of a followed wallet
// (138 of the 738 bytes a followed fill cost over all holders, and the lists that changed made
// again on every live update).
class ChartOverlayConverter {
 public:
  kline_overlay::Overlay operator()(const SmartMoneyChartOverlay& overlay) const;
};

}  // namespace quillmarch::smart_money
