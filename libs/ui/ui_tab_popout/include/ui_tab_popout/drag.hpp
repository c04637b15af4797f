#pragma once
// Dragging a tab out of its strip: the poll steps, the drop decision and the placement of a
// window opened for a tab dropped on the desktop. The system-wide pointer and the display
// list come through small interfaces, so tests drive a drag without a window system.
#include <cstdint>
#include <optional>
#include <vector>

#include <ui_tab_popout/state.hpp>

namespace ui_tab_popout {

inline constexpr float kDragThreshold = 6.0f;

struct Display {
  std::uint32_t id = 0;
  Rect bounds;
};

// Global pointer position and primary button, read at every poll.
class PointerSource {
 public:
  virtual ~PointerSource() = default;
  virtual Point position() = 0;
  virtual bool left_button_down() = 0;
};

class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  virtual std::vector<Display> displays() = 0;
};

// Start of a possible tab drag (no notification needed).
void begin_drag(AppState& state, TabId tab, WindowId window, Point press_global);

// The window whose tab strip holds the pointer; the latest in the list wins.
WinState* strip_target(AppState& state, Point pointer);

enum class PollStep { Ended, Continue, Dropped };

struct PollResult {
  PollStep step = PollStep::Ended;
  bool changed = false;  // observers should be notified
};

struct Bounds {
  Point origin;  // relative to the named display, or global when none is named
  Size size;
  std::optional<std::uint32_t> display;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// What a drop did, for the window layer to carry out on native windows.
struct DropOutcome {
  enum class Kind { Click, Reorder, Move, NewWindow } kind = Kind::Click;
  std::optional<WindowId> target;      // Move: the window to bring to the front
  std::optional<WindowId> new_window;  // NewWindow: the window state to open
  std::optional<Bounds> new_window_bounds;
  std::vector<NativeHandle> close;  // native windows left without tabs
};

// Placement of a new window at `desired` on the display under the pointer.
Bounds window_bounds_on_display(const std::vector<Display>& displays, Point pointer, Point desired, Size size);

DropOutcome finalize_drop(AppState& state, const TabDrag& drag, Point pointer, Size popout_size,
                          const std::vector<Display>& displays);

// One poll of the drag: reads the pointer, activates the drag past the threshold, keeps the
// drop hint current and, when the button is up, performs the drop (returned in `drop`).
PollResult poll_drag(AppState& state, PointerSource& pointer, DisplaySource& displays, Size popout_size,
                     std::optional<DropOutcome>& drop);

}  // namespace ui_tab_popout
