#pragma once
// The chart's pointer input and context menu as rules over the chart model, free of any UI
// toolkit: the widget translates its events into these calls and repaints when one says so,
// and turns the menu's item list into its popup.
#include <cstddef>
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
};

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

// The decimals of the menu's price text: from the hovered bar's close (else the newest), or
// the market's limit when there are no bars.
std::uint32_t menu_price_decimals(const kline_panel::KlinePanel& panel);
// The items in order. `alerts` says whether anything keeps alerts: without it no alert item is
// offered, so the chart never reports an alert nobody stores.
std::vector<MenuItem> context_menu(const kline_panel::KlinePanel& panel, const InputState& st, bool alerts);

}  // namespace quillmarch::kline_widget
