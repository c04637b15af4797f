#pragma once
// How a chart canvas is split vertically into the main price pane, the stack of sub-panes
// and the 24-pixel time-axis strip. The layout is never stored: every caller recomputes it
// from the panel's sub-pane list and the canvas height.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillmarch::kline_layout {

enum class SubPaneKind : std::uint8_t { Volume, Macd, Rsi, Cvd, Oi, Pulse, Depth };

// The settings-file name: "volume", "macd", "rsi", "cvd", "oi", "pulse", "depth".
std::string_view name(SubPaneKind kind);
// The kind of an exact, case-sensitive name; none for any other text.
std::optional<SubPaneKind> parse_str(std::string_view text);
// The share a pane gets when all panes are fitted: 0.22 volume, 0.12 RSI, 0.15 the others.
double default_ratio(SubPaneKind kind);

// One entry of the panel's sub-pane list, top to bottom.
struct PaneCfg {
  SubPaneKind kind = SubPaneKind::Volume;
  double ratio = 0;  // share of the pane budget while expanded
  bool expanded = true;
  friend bool operator==(const PaneCfg&, const PaneCfg&) = default;
};

struct PaneRect {
  double top = 0;  // just below the pane's separator
  double height = 0;
  double plot_top = 0;     // top + 16: the 14-pixel header strip and a 2-pixel gap
  double plot_bottom = 0;  // top + height - 2
  SubPaneKind kind = SubPaneKind::Volume;
  bool expanded = true;
  friend bool operator==(const PaneRect&, const PaneRect&) = default;
};

// Pixels from the top of the canvas.
struct PaneLayout {
  std::vector<PaneRect> panes;     // one per entry, in entry order
  std::vector<double> separators;  // the 1-pixel line above each sub-pane
  double price_top = 6;
  double main_height = 0;
  double price_height = 0;
  double usable_height = 0;  // where the time-axis line lies
  double pane_budget = 0;    // shared by the main pane and the expanded sub-panes
};

// Pixel sizes of the fixed parts.
inline constexpr double kTimeAxisHeight = 24;
inline constexpr double kHeaderHeight = 14;
inline constexpr double kMinMainHeight = 40;
inline constexpr double kGrabDistance = 4;

PaneLayout compute(std::span<const PaneCfg> panes, double height);

// The ratio a resize drag gives a pane: the distance from the pointer's y to the next
// separator (or to usable_height for the last pane), at least 20 pixels, over the pane
// budget, clamped to 0.05 ... 0.5.
double resize_ratio(double next, double pointer_y, double pane_budget);

}  // namespace quillmarch::kline_layout
