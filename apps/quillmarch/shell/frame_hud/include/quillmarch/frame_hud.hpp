#pragma once
// Process-wide switches of the frame-time overlay. ENABLED turns the overlay on (painters
// read it on the main thread); VIEW_CACHE_DISABLED is read when a workspace creates its
// canvas.
#include <atomic>

namespace quillmarch::frame_hud {

extern std::atomic<bool> ENABLED;
extern std::atomic<bool> VIEW_CACHE_DISABLED;

}  // namespace quillmarch::frame_hud
