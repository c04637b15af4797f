#include <atomic>

#include <quillmarch/frame_hud.hpp>

namespace quillmarch::frame_hud {
namespace {

std::atomic<bool> g_enabled{false};
std::atomic<bool> g_view_cache_disabled{false};

}  // namespace

bool enabled() { return g_enabled.load(); }
void set_enabled(bool on) { g_enabled.store(on); }

bool view_cache_disabled() { return g_view_cache_disabled.load(); }
void set_view_cache_disabled(bool disabled) { g_view_cache_disabled.store(disabled); }

}  // namespace quillmarch::frame_hud
