#pragma once
// The Smart Money chart: the candlestick chart of the workspace as the "panel_smart_kline" kind
// (hourly bars, only the volume pane, unless a saved layout says otherwise). The Smart Money
// panels of its link group reach it through the chart panel's focus and overlay operations;
// it turns their values into the chart's own overlay records and frames the focused round or
// order, paging older candles in until its time is loaded.
#include <memory>

#include <quillmarch/kline_panel.hpp>
#include <quillmarch/kline_widget.hpp>

namespace quillmarch::smart_money::smart_kline {

class SmartKlinePanel final : public kline_widget::KlineChartPanel {
 public:
  SmartKlinePanel(std::unique_ptr<kline_panel::ChartFeeds> feeds, std::unique_ptr<kline_panel::ChartStores> stores,
                  kline_panel::IndicatorScripts& scripts = kline_panel::scripts_off(), QWidget* parent = nullptr);

  void set_smart_money_focus(const SmartMoneyRoundFocus& focus) override;
  void set_smart_money_order_focus(const SmartMoneyOrderFocus& focus) override;
  void set_smart_money_overlay(const SmartMoneyChartOverlay& overlay) override;
  void clear_smart_money_overlay() override;
};

// Registers the Smart Money chart in the panel factory, on the live feeds, running the custom
// indicator script through `scripts` (which outlives every chart).
void install(kline_panel::IndicatorScripts& scripts = kline_panel::scripts_off());

}  // namespace quillmarch::smart_money::smart_kline
