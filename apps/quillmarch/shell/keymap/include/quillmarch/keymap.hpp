#pragma once
// Ten keyboard actions of the application: Tf1 to Tf9 (alt-1 to alt-9) set the candle
// interval of the focused workspace's charts; ToggleFrameHud (alt-0) switches the frame-time
// overlay. The bindings work in every window of the application.
#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

#include <quillmarch/focus_bus.hpp>

namespace quillmarch::keymap {

struct Action {
  std::string_view name;      // "quillmarch::Tf1" ...
  std::string_view key;       // "alt-1" ...
  std::string_view interval;  // empty for ToggleFrameHud
  int digit;                  // the key's digit
};

// In registration order: Tf1 to Tf9, then ToggleFrameHud.
const std::array<Action, 10>& actions();

// An interval action (digit 1 to 9) on the focused workspace. Returns how many charts it set.
std::size_t run_interval_action(int digit, const focus_bus::FocusBus& bus);
// Inverts the overlay switch, records it in the event log and redraws every window through
// `redraw_all` (the shell's one redraw of every window).
void toggle_frame_hud(const std::function<void()>& redraw_all);

// Registers the ten handlers and their key bindings, application-wide; a second call does
// nothing. `redraw_all` is what the overlay toggle redraws the windows with.
void install(focus_bus::FocusBus bus, std::function<void()> redraw_all);

}  // namespace quillmarch::keymap
