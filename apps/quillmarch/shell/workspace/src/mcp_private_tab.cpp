/*
 * Gives an MCP principal a tab of its own, and lets other code look such a tab up and bring it
 * out. Creation runs in a fixed order: pick a window, add a tab, claim its id on the focus bus,
 * then rebuild and activate it. Failures come back as provider errors, and callers may pass an
 * empty repaint function.
 */
#include <quillmarch/mcp_private_tab.hpp>
#include <quillmarch/workspace.hpp>

namespace quillmarch::workspace {

namespace {

using Error = vorn_mcp::modules::quillmarch_ui::QuillmarchUiProviderError;
using Kind = vorn_mcp::modules::quillmarch_ui::QuillmarchUiProviderErrorKind;

Error unavailable(std::string message) { return Error{std::move(message), true, Kind::WorkspaceUnavailable}; }

}  // namespace

std::expected<std::uint64_t, Error> create_private_tab(ui_tab_popout::AppState& state, std::string_view principal_id,
                                                       std::string title, focus_bus::FocusBus& focus_bus,
                                                       const std::function<void(ui_tab_popout::WindowId)>& repaint) {
  // The window: the one showing the focused workspace's tab, else the first.
  ui_tab_popout::WinState* window = nullptr;
  if (auto focused = focus_bus.get())
    if (auto ws = focused->lock()) window = state.window_of(ws->id());
  if (!window && !state.windows.empty()) window = &state.windows.front();
  if (!window) return std::unexpected(unavailable("Quillmarch has no window for a private MCP workspace"));
  // The id is copied out so that the steps below, which change the state, do not depend on the
  // window pointer.
  const ui_tab_popout::WindowId window_id = window->id;

  const auto [added, tab] = state.new_tab(window_id);
  if (!added) return std::unexpected(unavailable("Quillmarch could not create a private MCP tab"));

  if (auto claimed = focus_bus.claim_mcp_workspace(tab, principal_id); !claimed) {
    // The tab already exists when the claim is refused, so it is closed again and the window
    // repainted; the caller gets the claim's own message.
    state.close_tab(window_id, tab);
    if (repaint) repaint(window_id);
    return std::unexpected(Error{std::move(claimed.error()), false, Kind::WorkspaceAccessDenied});
  }

  // The rebuilt view is made after the claim, so the workspace it builds starts empty and
  // private.
  state.rename_tab_and_rebuild(window_id, tab, std::move(title));
  // Activation comes last, when the tab already has its title and rebuilt view.
  state.set_active(window_id, tab);
  if (repaint) repaint(window_id);
  return tab;
}

}  // namespace quillmarch::workspace

namespace quillmarch::workspace {

bool has_workspace_tab(const ui_tab_popout::AppState& state, std::uint64_t workspace_id) {
  for (const auto& w : state.windows)
    if (w.index_of(workspace_id)) return true;
  return false;
}

bool reveal_private_workspace_tab(ui_tab_popout::AppState& state, std::uint64_t workspace_id,
                                  const std::function<void(ui_tab_popout::WindowId)>& repaint) {
  ui_tab_popout::WinState* window = state.window_of(workspace_id);
  // False means either that no window holds the workspace or that the private tab could not be
  // claimed; no repaint is asked for in either case.
  if (window == nullptr) return false;
  const ui_tab_popout::WindowId window_id = window->id;
  if (!state.claim_private_tab(workspace_id)) return false;
  if (repaint) repaint(window_id);
  return true;
}

}  // namespace quillmarch::workspace
