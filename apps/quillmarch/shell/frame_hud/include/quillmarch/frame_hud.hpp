#pragma once
// Process-wide switches of the frame-time overlay. `enabled` turns the overlay on (painters
// read it on the main thread); `view_cache_disabled` is read when a workspace creates its
// canvas. The state lives in the module's source file; any thread may read or set it.

namespace quillmarch::frame_hud {

bool enabled();
void set_enabled(bool on);

bool view_cache_disabled();
void set_view_cache_disabled(bool disabled);

}  // namespace quillmarch::frame_hud
