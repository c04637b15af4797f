/*
 * Converts Smart Money focus and overlay values into the chart's own records and hands them to the
 * chart model; install() makes the panel factory build such charts on live feeds and file-backed
 * stores. The panel keeps no state of its own.
 */
#include <quillmarch/smart_money/smart_kline.hpp>

#include <QApplication>

#include <quillmarch/chart_feeds.hpp>
#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/chart_overlay.hpp>

namespace quillmarch::smart_money::smart_kline {

SmartKlinePanel::SmartKlinePanel(std::unique_ptr<kline_panel::ChartFeeds> feeds,
                                 std::unique_ptr<kline_panel::ChartStores> stores,
                                 kline_panel::IndicatorScripts& scripts, QWidget* parent)
    : KlineChartPanel(panels::PanelKind::SmartKline, std::move(feeds), std::move(stores), scripts, parent) {}

// Each setter repaints through the chart's host; the regions follow on the next turn.
void SmartKlinePanel::set_smart_money_focus(const SmartMoneyRoundFocus& focus) {
  model().set_smart_money_focus(chart_focus(focus));
}

void SmartKlinePanel::set_smart_money_order_focus(const SmartMoneyOrderFocus& focus) {
  model().set_smart_money_order_focus(chart_focus(focus));
}

void SmartKlinePanel::set_smart_money_overlay(const SmartMoneyChartOverlay& overlay) {
  model().set_smart_money_overlay(chart_overlay(overlay));
}

void SmartKlinePanel::clear_smart_money_overlay() { model().clear_smart_money_overlay(); }

void install(kline_panel::IndicatorScripts& scripts) {
  // The factory keeps this lambda after install returns; the capture refers to the caller's
  // scripts object, not to the parameter, so that object must outlive the registration.
  workspace::set_panel_constructor(panels::PanelKind::SmartKline, [&scripts] {
    // Queued delivery runs fn later in the application object's thread, even when posted from that
    // same thread, so feed callbacks never run inside the posting call.
    auto post = [](std::function<void()> fn) { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); };
    // Each call builds separate feeds and stores; the panel starts without a parent, so the caller
    // must take ownership.
    return new SmartKlinePanel(std::make_unique<chart_feeds::LiveChartFeeds>(post),
                               std::make_unique<chart_feeds::FileChartStores>(), scripts);
  });
}

}  // namespace quillmarch::smart_money::smart_kline
