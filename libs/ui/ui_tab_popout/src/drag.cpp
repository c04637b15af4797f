/*
 * Runs one tab drag from press to release by polling the pointer. begin_drag stores the press in
 * AppState, then poll_drag has to be called repeatedly: it turns the drag active past the
 * threshold, keeps the drop hint current, and on release hands over to finalize_drop. That changes
 * the tabs and tells the caller which native windows to open, raise or close.
 */
#include <cmath>

#include <ui_tab_popout/drag.hpp>

namespace ui_tab_popout {

void begin_drag(AppState& state, TabId tab, WindowId window, Point press_global) {
  state.drag = TabDrag{tab, window, press_global, false};
}

// Where strips overlap, the last window in the list wins. The result points into state.windows, so
// it must not be kept once that list changes.
WinState* strip_target(AppState& state, Point pointer) {
  WinState* found = nullptr;
  for (auto& w : state.windows)
    if (w.strip_bounds.contains(pointer)) found = &w;
  return found;
}

namespace {
bool update_hint(AppState& state, Point pointer) {
  if (WinState* w = strip_target(state, pointer)) {
    DropHint h{w->id, w->count_left_of(pointer.x)};
    if (state.drop_hint == h) return false;
    state.drop_hint = h;
    return true;
  }
  if (state.drop_hint) {
    state.drop_hint.reset();
    return true;
  }
  return false;
}
}  // namespace

// With the pointer on a display, the origin is relative to that display's corner and its id is
// set; otherwise the origin stays global.
Bounds window_bounds_on_display(const std::vector<Display>& displays, Point pointer, Point desired, Size size) {
  std::vector<Rect> rects;
  rects.reserve(displays.size());
  for (const auto& d : displays) rects.push_back(d.bounds);
  Placement p = place_on_display(rects, true, pointer, desired, size);
  Bounds b{p.origin, size, std::nullopt};
  if (p.display) b.display = displays[*p.display].id;
  return b;
}

DropOutcome finalize_drop(AppState& state, const TabDrag& drag, Point pointer, Size popout_size,
                          const std::vector<Display>& displays) {
  state.drop_hint.reset();
  state.drag.reset();
  DropOutcome out;
  if (!drag.active) return out;
  WinState* target = strip_target(state, pointer);
  if (target != nullptr && target->id == drag.window) {
    out.kind = DropOutcome::Kind::Reorder;
    state.reorder_within_window(drag.window, drag.tab, pointer.x);
    return out;
  }
  if (target != nullptr) {
    out.kind = DropOutcome::Kind::Move;
    // The id is copied now because remove_empty_windows can shift the list that target points
    // into.
    const WindowId to = target->id;
    state.move_tab(drag.tab, drag.window, to, target->count_left_of(pointer.x));
    out.close = state.remove_empty_windows();
    out.target = to;
    return out;
  }
  out.kind = DropOutcome::Kind::NewWindow;
  out.new_window = state.pop_out(drag.tab, drag.window);
  if (out.new_window) out.new_window_bounds = window_bounds_on_display(displays, pointer, pointer, popout_size);
  out.close = state.remove_empty_windows();
  return out;
}

PollResult poll_drag(AppState& state, PointerSource& pointer, DisplaySource& displays, Size popout_size,
                     std::optional<DropOutcome>& drop) {
  if (!state.drag) return {PollStep::Ended, false};
  // A copy, because finalize_drop clears state.drag before it reads its argument.
  const TabDrag d = *state.drag;
  const Point p = pointer.position();
  if (pointer.left_button_down()) {
    if (d.active) return {PollStep::Continue, update_hint(state, p)};
    // The distances along both axes are added: 3 across and 4 down count as 7.
    const double dist =
        std::fabs(static_cast<double>(p.x) - d.origin.x) + std::fabs(static_cast<double>(p.y) - d.origin.y);
    if (dist > kDragThreshold) {
      state.drag->active = true;
      return {PollStep::Continue, true};
    }
    return {PollStep::Continue, false};
  }
  drop = finalize_drop(state, d, p, popout_size, displays.displays());
  return {PollStep::Dropped, true};
}

}  // namespace ui_tab_popout
