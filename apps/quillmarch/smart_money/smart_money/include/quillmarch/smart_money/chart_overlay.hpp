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

kline_overlay::Round chart_round(const data::RoundTrip& round);
kline_overlay::Order chart_order(const data::SmartOrder& order);
kline_overlay::RoundFocus chart_focus(const SmartMoneyRoundFocus& focus);
kline_overlay::OrderFocus chart_focus(const SmartMoneyOrderFocus& focus);
kline_overlay::Overlay chart_overlay(const SmartMoneyChartOverlay& overlay);

// Converts overlay after overlay as `chart_overlay` does (an equal overlay), making again only
// the lists that changed: a coin's orders equal to the chart list made last time give that list
// again, and the rounds are cut into chunks counted from the oldest (a live fill changes the
// newest rounds), each equal chunk given again. Equality is checked field by field, so a
// snapshot changed in place is never missed. It holds the lists it made only weakly: they go
// with the charts that hold them.
//
// Why it exists: the plain way made a wallet's every chart record again on each live update,
// about a third of an update's time on a 20,000-fill wallet.
class ChartOverlayConverter {
 public:
  static constexpr std::size_t kRoundChunk = 256;

  kline_overlay::Overlay operator()(const SmartMoneyChartOverlay& overlay);

 private:
  // From the oldest chunk on.
  std::vector<std::weak_ptr<const std::vector<kline_overlay::Round>>> rounds_;
  std::map<std::string, std::weak_ptr<const std::vector<kline_overlay::Order>>, std::less<>> orders_;
};

}  // namespace quillmarch::smart_money
