#pragma once
// Window-system-free rules of the shell windows: chip sizing, the drop marker, keeping the
// active tab in view, tab activation by action, pop-out placement, sidebar and full-screen
// control rules, rename decisions, the shell's own texts and the main window's default size.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <ui_tab_popout/state.hpp>

namespace ui_tab_popout {

inline constexpr float kChipMin = 150;
inline constexpr float kChipMax = 220;
inline constexpr float kScrollStep = 462;
inline constexpr float kWheelLine = 40;

struct ChipLayout {
  float width = kChipMax;
  bool overflow = false;
  friend bool operator==(const ChipLayout&, const ChipLayout&) = default;
};

// Chip width and overflow for a window `window_width` wide with `n` tabs; a frozen width
// replaces the width but not the overflow decision.
ChipLayout chip_layout(float window_width, std::size_t n, std::optional<float> frozen = std::nullopt);

// Width of the scrolling tab container while overflowing.
inline float scroll_container_width(float window_width) { return std::max(window_width, 0.0f) - 154; }

// The insertion bar of a drop hint in screen coordinates (2 px wide), or none.
std::optional<Rect> drop_marker(const WinState& w, std::size_t index);

// New horizontal offset that brings a chip fully into the viewport (screen x ranges).
float scroll_into_view(float offset, float view_left, float view_right, float chip_left, float chip_right);

// Horizontal offset change for a wheel event, or none when it is left to the scroll
// container (mostly horizontal movement).
std::optional<float> wheel_to_horizontal(float dx, float dy, bool in_lines);

// Active index after the window actions; none means nothing happens.
std::optional<std::size_t> next_tab_index(std::size_t active, std::size_t n);
std::optional<std::size_t> previous_tab_index(std::size_t active, std::size_t n);
// k = 1..9; 9 means the last tab.
std::optional<std::size_t> numbered_tab_index(int k, std::size_t active, std::size_t n);

// Desired origin of a popped-out window when `windows` entries exist after the move.
Point popout_origin(Point window_origin, std::size_t windows);

inline float clamp_sidebar_width(float x) { return x < 160 ? 160 : (x > 480 ? 480 : x); }

// Full-screen window controls: whether they are shown after a pointer move.
bool fullscreen_controls_after(bool shown, bool fullscreen, Point pointer);

// The title a rename commits, or none when the title stays (empty after trimming, equal to
// the old title, or already used by another tab of any window).
std::optional<std::string> rename_result(const AppState& state, WindowId window, TabId tab, std::string_view text);

// The shell's own five texts. Without a label resolver the fallback is used; otherwise the
// locale, its parents, then "en", else the key itself.
std::string chrome_in(std::string_view locale, std::string_view key, std::string_view fallback, bool has_resolver);

// Default size of the main window for an optional configured size and main display size.
Size resolve_default_window_size(std::optional<Size> configured, std::optional<Size> main_display);

}  // namespace ui_tab_popout
