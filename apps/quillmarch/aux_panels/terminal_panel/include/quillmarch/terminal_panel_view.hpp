#pragma once
// The terminal panel as a workspace panel (toolbar, the painted console in the tracked scroll
// container, the status strip) and its entry in the panel factory.
#include <chrono>
#include <cstdint>
#include <functional>

#include <quillmarch/panel.hpp>

namespace quillmarch::terminal_panel {

struct PanelOptions {
  std::chrono::milliseconds repaint{1000};
  // The local UTC offset the times are written at (none: the time zone's offset now).
  std::function<std::int64_t()> offset_secs;
};

workspace::Panel* make_panel(PanelOptions options = {});

// Puts the panel into the workspace's panel factory for the terminal kind.
void install();

}  // namespace quillmarch::terminal_panel
