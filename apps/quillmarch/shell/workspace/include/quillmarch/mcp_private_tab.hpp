#pragma once
// Opening the private workspace tab of an MCP principal that has none yet, as one update of the
// window shell's tab state.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <quillmarch/focus_bus.hpp>
#include <ui_tab_popout/state.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>

namespace quillmarch::workspace {

// Picks the window (the one holding the focused workspace's tab, else the first), opens a new
// tab there and claims it for the principal; a refused claim closes the tab again. On success
// the tab takes `title`, is rebuilt and made active, and its id (the new workspace's id) is
// returned. `repaint` redraws a window whose tabs changed.
std::expected<std::uint64_t, vorn_mcp::modules::quillmarch_ui::QuillmarchUiProviderError> create_private_tab(
    ui_tab_popout::AppState& state, std::string_view principal_id, std::string title, focus_bus::FocusBus& focus_bus,
    const std::function<void(ui_tab_popout::WindowId)>& repaint);

}  // namespace quillmarch::workspace
