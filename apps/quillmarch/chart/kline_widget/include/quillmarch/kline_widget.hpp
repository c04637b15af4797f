#pragma once
// The candlestick chart panel of the workspace: one chart model, its Qt host (queued calls,
// timers it owns, one coalesced next-frame call), the chart canvas and the regions around it
// (readout, legend, toolbar, replay bar, drawing rail), all updated in place on a repaint.
// The canvas's Qt events are translated into the Qt-free input rules of kline_input.
#include <memory>
#include <string>

#include <quillmarch/kline_overlay.hpp>
#include <quillmarch/kline_panel.hpp>
#include <quillmarch/panel.hpp>
#include <quillmarch/workspace.hpp>

class QMenu;

namespace quillmarch::kline_widget {

class ChartAlerts;

// A burst of settings changes is reported once, this long after its first change.
inline constexpr int kSettingsNotifyMs = 400;

class KlineChartPanel final : public workspace::ChartPanel,
                              public kline_overlay::OverlaySink,
                              public workspace::McpRuntimeSource {
 public:
  // The feeds and stores live as long as the panel; the model ends before them.
  KlineChartPanel(std::unique_ptr<kline_panel::ChartFeeds> feeds, std::unique_ptr<kline_panel::ChartStores> stores,
                  QWidget* parent = nullptr);
  // The same with the custom indicator script run through `scripts`, which outlives the panel.
  KlineChartPanel(std::unique_ptr<kline_panel::ChartFeeds> feeds, std::unique_ptr<kline_panel::ChartStores> stores,
                  kline_panel::IndicatorScripts& scripts, QWidget* parent = nullptr);
  // A chart of the other chart kind ("panel_smart_kline"): the same chart with that kind's
  // default settings, which a restored layout's settings replace.
  KlineChartPanel(panels::PanelKind kind, std::unique_ptr<kline_panel::ChartFeeds> feeds,
                  std::unique_ptr<kline_panel::ChartStores> stores, kline_panel::IndicatorScripts& scripts,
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
  void deliver_market(const workspace::MarketSel& sel) override;
  void redraw_texts() override;
  // A tracked wallet's overlay and focus, handed to the model (which repaints).
  void set_wallet_round_focus(const kline_overlay::RoundFocus& focus) override;
  void set_wallet_order_focus(const kline_overlay::OrderFocus& focus) override;
  void set_wallet_overlay(kline_overlay::Overlay overlay) override;
  void clear_wallet_overlay() override;
  // The chart model's runtime record, as the workspace's MCP snapshot reports it.
  workspace::mcp_ui::QuillmarchUiPanelRuntimeState mcp_ui_runtime_state() const override;

  kline_panel::KlinePanel& model();
  // A user change of the chart's settings: settings_changed fires once per burst.
  void note_settings_changed();
  // Where the chart's price alerts go; without one (the default) no alert is offered. The
  // alerts outlive the panel.
  void set_alerts(ChartAlerts* alerts);
  // The context menu opened last, while it is open.
  QMenu* open_menu() const;
  // Brings the regions up to date with the model now (a repaint does it on the next turn).
  void sync_now();

  // The widget's own state, opaque here (public so its event translation can reach it).
  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
};

// Registers the chart as the workspace's panel of both chart kinds ("panel_kline" and
// "panel_smart_kline"), on the live feeds, running the custom indicator script through
// `scripts` (which outlives every chart).
void install(kline_panel::IndicatorScripts& scripts = kline_panel::scripts_off());

}  // namespace quillmarch::kline_widget
