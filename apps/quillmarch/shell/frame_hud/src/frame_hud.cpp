#include <quillmarch/frame_hud.hpp>

namespace quillmarch::frame_hud {

std::atomic<bool> ENABLED{false};
std::atomic<bool> VIEW_CACHE_DISABLED{false};

}  // namespace quillmarch::frame_hud
