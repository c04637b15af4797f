#pragma once
// The alerts panel as a workspace panel (two form rows of real inputs and toggles, the painted
// list of alerts, the status strip), its entry in the panel factory, and the chart's way to the
// alert book.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <quillmarch/panel.hpp>

namespace quillmarch::kline_widget {
class ChartAlerts;
}
namespace quillmarch::alerts_data {
class AlertStore;
}

namespace quillmarch::alerts_panel {

struct PanelOptions {
  // The refresh: a fresh copy of the book this often, whether or not it changed.
  std::chrono::milliseconds refresh{2000};
  // The wall clock (ms since the Unix epoch) whose local UTC offset the trigger times use.
  std::function<std::int64_t()> now_ms;
  // The book shown and changed; the program's when none. It outlives the panel.
  alerts_data::AlertStore* store = nullptr;
};

workspace::Panel* make_panel(PanelOptions options = {});

// Puts the panel into the workspace's panel factory for the price-alerts kind.
void install();

// The alert book as the chart sees it: a chart's alert is an alert of the book (no metric
// means Price; an unknown metric name or a price that is not finite is not kept). The
// program's book, and any other (`store` outlives the result).
kline_widget::ChartAlerts& chart_alerts();
std::unique_ptr<kline_widget::ChartAlerts> chart_alerts_of(alerts_data::AlertStore& store);

}  // namespace quillmarch::alerts_panel
