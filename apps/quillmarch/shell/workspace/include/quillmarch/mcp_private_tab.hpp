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
[[nodiscard]] std::expected<std::uint64_t, vorn_mcp::modules::quillmarch_ui::QuillmarchUiProviderError>
create_private_tab(ui_tab_popout::AppState& state, std::string_view principal_id, std::string title,
                   focus_bus::FocusBus& focus_bus, const std::function<void(ui_tab_popout::WindowId)>& repaint);

}  // namespace quillmarch::workspace

namespace quillmarch::workspace {

// True when some window of the shell has a tab for the workspace id.
bool has_workspace_tab(const ui_tab_popout::AppState& state, std::uint64_t workspace_id);

// Finds the workspace's tab: unless its title already starts with "MCP · " it is retitled
// "MCP · Workspace" and rebuilt; it becomes the active tab of its window, which is repainted.
// False when no window has the tab.
bool reveal_private_workspace_tab(ui_tab_popout::AppState& state, std::uint64_t workspace_id,
                                  const std::function<void(ui_tab_popout::WindowId)>& repaint);

}  // namespace quillmarch::workspace
