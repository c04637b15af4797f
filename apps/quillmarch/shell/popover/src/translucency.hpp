#pragma once
// Whether the window system shows the see-through parts of a window as see-through. An X
// server without a compositing manager shows them black, so a popup's shadow band would be a
// black frame there: such a popup casts no shadow.

namespace quillmarch::popover {

// True off X11 (Wayland and Qt's own platforms compose windows), and on X11 while a
// compositing manager owns its screen's "_NET_WM_CM_S<n>" selection.
bool translucent_windows_shown();

}  // namespace quillmarch::popover
