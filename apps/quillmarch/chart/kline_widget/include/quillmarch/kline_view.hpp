#pragma once
// The panel's regions as plain data, free of any UI toolkit: the status line, the price
// decimals, the moving-average legend with the compare and large-trade labels, the toolbar's
// buttons and clicks, the drawing rail and the replay bar's texts. The widget lays them out,
// maps the colour roles to the skin and updates its widgets in place.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/kline_panel.hpp>

namespace quillmarch::kline_widget {

// Colour roles of the regions.
enum class Role { Text, Muted, Gold, Accent, Up, Down, Vwap, Compare, Series1, Series2, Series3, SoftText };

// The status strip: a text and its kind (1 connecting, 2 live, 3 failed); none for no text.
struct StatusLine {
  std::string text;
  std::uint8_t kind = 1;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};
std::optional<StatusLine> status_line(const kline_panel::KlinePanel& panel);

// The price decimals of the readout and legend: from the hovered (else newest) bar's close, or
// the market's limit with no bars.
std::uint32_t view_decimals(const kline_panel::KlinePanel& panel);

struct LegendEntry {
  std::string text;
  Role role = Role::Text;
  bool dim = false;  // a hidden slot: its colour at 40 % of its alpha
  friend bool operator==(const LegendEntry&, const LegendEntry&) = default;
};
// The four moving-average entries at the hovered bar (else the newest).
std::vector<LegendEntry> ma_legend(const kline_panel::KlinePanel& panel, const kline_indicators::IndicatorSet& set,
                                   std::uint32_t decimals);
// "vs ETH  +3.46%" against the compare coin; empty without one.
std::string compare_label(const kline_panel::KlinePanel& panel);
// The large-trade threshold label; none while bubbles are off. `offset_s` is the local UTC offset.
std::optional<std::string> large_trade_label(const kline_panel::KlinePanel& panel, std::int64_t offset_s);

// ---- toolbar ---------------------------------------------------------------------------------

inline constexpr std::string_view kIntervals[] = {"1m", "3m", "5m",  "15m", "30m", "1h", "2h",
                                                  "4h", "8h", "12h", "1d",  "3d",  "1w", "1M"};

struct ToolbarButton {
  std::string id;  // object name: "kline-interval-3", "kline-style", "kline-td-toggle", ...
  std::string label;
  bool active = false;
  Role role = Role::Text;  // the active colour
  bool enabled = true;     // the VWAP switch on daily and longer intervals is not
  bool visible = true;     // the privacy switch without rays keeps its place but is not drawn
  friend bool operator==(const ToolbarButton&, const ToolbarButton&) = default;
};
std::vector<ToolbarButton> toolbar(const kline_panel::KlinePanel& panel);
// A click on the button of that id; whether the chart needs a repaint.
bool toolbar_click(kline_panel::KlinePanel& panel, std::string_view id);

// ---- drawing rail and replay bar -------------------------------------------------------------

// The rail's button id of a tool ("kline-tool-draw_tool_trend").
std::string rail_id(kline_draw::Tool tool);

// "0.5×", "1×", "2×", "4×", "10×".
std::string_view speed_name(std::uint8_t speed);
// The newest replayed bar's time in UTC+8 ("2025/03/01 08:30"), the caught-up text at the
// newest live bar, empty with no bars.
std::string replay_position(const kline_panel::KlinePanel& panel);
// The filled share of the replay strip.
double replay_fill(const kline_panel::KlinePanel& panel);
// Whether the newest live bar is already shown (play does nothing there).
bool replay_at_end(const kline_panel::KlinePanel& panel);

}  // namespace quillmarch::kline_widget
