#pragma once
// The candlestick chart panel of the workspace: one chart model, its Qt host (queued calls,
// timers it owns, one coalesced next-frame call) and the chart canvas in the panel's body.
#include <memory>
#include <string>

#include <quillmarch/kline_panel.hpp>
#include <quillmarch/panel.hpp>

namespace quillmarch::kline_widget {

// A burst of settings changes is reported once, this long after its first change.
inline constexpr int kSettingsNotifyMs = 400;

class KlineChartPanel final : public workspace::ChartPanel {
 public:
  // The feeds and stores live as long as the panel; the model ends before them.
  KlineChartPanel(std::unique_ptr<kline_panel::ChartFeeds> feeds, std::unique_ptr<kline_panel::ChartStores> stores,
                  QWidget* parent = nullptr);
  ~KlineChartPanel() override;

  void apply_settings(const layout::KlineSettings& settings) override;
  layout::KlineSettings settings_snapshot() const override;
  std::string coin() const override;
  std::string market_provider() const override;
  std::uint32_t market_sz_decimals() const override;
  bool market_is_spot() const override;
  void set_interval(const std::string& interval) override;
  void refresh() override;

  kline_panel::KlinePanel& model();
  // A user change of the chart's settings: settings_changed fires once per burst.
  void note_settings_changed();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// Registers the chart as the workspace's candlestick panel, on the live feeds.
void install();

}  // namespace quillmarch::kline_widget
