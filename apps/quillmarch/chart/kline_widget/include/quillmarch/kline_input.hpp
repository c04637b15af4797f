#pragma once
// The chart's pointer input and context menu as rules over the chart model, free of any UI
// toolkit: the widget translates its events into these calls and repaints when one says so,
// and turns the menu's item list into its popup.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <quillmarch/kline_panel.hpp>

namespace quillmarch::kline_widget {

// Input state the widget keeps beside the model.
struct InputState {
  bool panning = false;
  bool divider_hover = false;
  std::optional<std::size_t> divider_drag;
  // The price under the last right-button press; none off the main pane or before a paint.
  std::optional<double> menu_price;
  // Where a pan began and the price offset then (the panel keeps the scroll position).
  kline_panel::Point drag_origin;
  double drag_price_offset = 0;
};

// ---- plain event records the widget fills from its toolkit's events ---------------------------

struct PressEvent {
  kline_panel::Point pos;  // window pixels
  int clicks = 1;          // 2 for a double click
  // The open text editor's current value, committed when the press lands on the plot.
  std::string editor_text;
};

// A trackpad gesture's phase; wheels without phases (mouse wheels) report None.
enum class WheelPhase { None, Begin, Update, End };
struct WheelEvent {
  kline_panel::Point pos;
  float dx = 0;
  float dy = 0;
  bool lines = false;  // deltas in lines (one notch is one line), else pixels
  WheelPhase phase = WheelPhase::None;
};
// Pixels per wheel line, and the smallest delta that moves the chart.
inline constexpr float kLinePixels = 48;
inline constexpr float kMinWheelDelta = 0.05f;

enum class Key { Escape, Backspace, Delete, Other };

// Pinch factors are clamped to this range.
inline constexpr float kPinchMin = 0.2f;
inline constexpr float kPinchMax = 5.0f;

// Each returns whether the chart needs a repaint.
// The pointer left the chart: no crosshair, no hovered bar, the wheel's axis lock released.
bool pointer_left(kline_panel::KlinePanel& panel, InputState& st);
// A pinch at `pos` (window pixels) by `delta` (positive spreads the fingers: fewer bars).
bool pinch(kline_panel::KlinePanel& panel, kline_panel::Point pos, float delta);
// A right-button press: captures the price under the pointer for the menu.
bool right_press(kline_panel::KlinePanel& panel, InputState& st, kline_panel::Point pos);
// The left button released over the chart (`outside` false) or anywhere else.
bool left_release(kline_panel::KlinePanel& panel, InputState& st, bool outside);

// The left-button press: sub-pane header toggles, double-click reset, divider drag, the
// drawing tools, selection, and otherwise the start of a pan.
bool left_press(kline_panel::KlinePanel& panel, InputState& st, const PressEvent& ev);
// The pointer moved: divider drag and hover, drawing drags and drafts, the hovered bar and the
// pan in time and price.
bool pointer_move(kline_panel::KlinePanel& panel, InputState& st, kline_panel::Point pos);
// A wheel or trackpad step, handed to the panel's coalescing scroll frame; the gesture's first
// dominant axis holds until it ends. The panel repaints on the next frame itself.
void wheel(kline_panel::KlinePanel& panel, const WheelEvent& ev);
// The keys of the chart (the open text editor handles its own, except Escape).
bool key_press(kline_panel::KlinePanel& panel, Key key);
// A press on moving-average legend entry `slot` shows or hides that line.
bool toggle_ma(kline_panel::KlinePanel& panel, std::size_t slot);

// ---- context menu ----------------------------------------------------------------------------

enum class MenuAction {
  Separator,
  EnterReplay,  // from `bar`
  ExitReplay,
  ResetView,
  AutoFit,
  FitPanes,
  Alert,  // at `price`
  Copy,   // `price_text` to the clipboard
  ClearDrawings,
  Settings,  // the view-settings submenu
};

struct MenuItem {
  MenuAction action = MenuAction::Separator;
  std::string label;  // empty for a separator
  std::size_t bar = 0;
  double price = 0;
  std::string price_text;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// ---- alerts from the chart -------------------------------------------------------------------

enum class AlertOp { Above, Below };
// Where price alerts are kept. Without one the chart offers no alert at all.
class ChartAlerts {
 public:
  virtual ~ChartAlerts() = default;
  // Adds an alert (the book assigns its id and saves it). When it was not kept: the text that
  // tells the user why (the chart's status line shows it), empty for a refusal the chart does
  // not report.
  [[nodiscard]] virtual std::expected<void, std::string> add_full(std::string coin, AlertOp op, double price,
                                                                  std::optional<std::string> metric,
                                                                  std::optional<std::uint64_t> cooldown_s,
                                                                  std::optional<std::string> webhook_url,
                                                                  std::optional<std::string> webhook_body) = 0;
};

// An alert at `price` rounded to the display decimals: above the newest close (or with no
// bars) it fires crossing up, below it crossing down. The status line reports it when the
// alert was kept, and the refusal's text when the book refused it with one.
void create_alert_at(kline_panel::KlinePanel& panel, ChartAlerts& alerts, double price);
// Where the charts made from now on keep their price alerts, unless one is given its own with
// `KlineChartPanel::set_alerts` (none, the default: no alert is offered). The alerts outlive
// every chart; the program sets them once at start-up.
void set_default_alerts(ChartAlerts* alerts);
ChartAlerts* default_alerts();
// The status notice after the menu copied a price.
void copied_notice(kline_panel::KlinePanel& panel, const std::string& price_text);

// The view-settings submenu: seven switches in order, each with its label and state.
enum class ViewSwitch { Grid, Legend, DrawRail, Crosshair, Countdown, Rays, Privacy };
struct ViewItem {
  ViewSwitch which;
  std::string label;
  bool checked = false;
  friend bool operator==(const ViewItem&, const ViewItem&) = default;
};
std::vector<ViewItem> view_menu(const kline_panel::KlinePanel& panel);
// Inverts one switch (privacy also rebuilds the rays).
void toggle_view(kline_panel::KlinePanel& panel, ViewSwitch which);

// The decimals of the menu's price text: from the hovered bar's close (else the newest), or
// the market's limit when there are no bars.
std::uint32_t menu_price_decimals(const kline_panel::KlinePanel& panel);
// The items in order. `alerts` says whether anything keeps alerts: without it no alert item is
// offered, so the chart never reports an alert nobody stores.
std::vector<MenuItem> context_menu(const kline_panel::KlinePanel& panel, const InputState& st, bool alerts);

}  // namespace quillmarch::kline_widget
