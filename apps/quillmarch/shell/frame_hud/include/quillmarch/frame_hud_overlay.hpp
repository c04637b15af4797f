#pragma once
// The frame-time overlay's view: one mouse-transparent child laid over a whole window. While
// the switch is on it records the interval between the window's paints (every paint of the
// window reaches it, as it lies over everything), forces a repaint every 16 ms unless in
// no-pin mode, and draws its line in a small box 8 px from the bottom-right corner. On its
// first paint after the switch goes off it writes the scene report and hides. Main thread.
#include <filesystem>
#include <future>
#include <optional>

#include <quillmarch/frame_hud.hpp>

class QWidget;

namespace quillmarch::frame_hud {

// Makes the overlay of `window` (parented to it). `now` replaces the steady clock in tests.
QWidget* overlay(QWidget* window, std::function<Clock::time_point()> now = {});

// Brings every window's overlay in line with the switch: shown and pacing frames while on;
// while off, one more paint (which writes the report) is asked for. The shell's redraw of
// every window runs it.
void sync_overlays();

// For tests: the overlay's state, and the report it wrote last (an invalid future when
// none); none of either for a widget that is not an overlay.
const FrameHud* overlay_state(const QWidget* overlay);
std::shared_future<std::optional<std::filesystem::path>> last_report(const QWidget* overlay);

}  // namespace quillmarch::frame_hud
