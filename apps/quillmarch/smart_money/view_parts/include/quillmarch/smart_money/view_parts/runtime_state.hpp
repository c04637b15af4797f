#pragma once
// A panel model's runtime record, in the MCP control layer's form, as the workspace's MCP
// snapshot takes it (the two phase enumerations share their values).
#include <cstdint>

#include <vorn_mcp/quillmarch_ui.hpp>
#include <vorn_mcp/ui_control.hpp>

namespace quillmarch::smart_money::view_parts {

inline vorn_mcp::modules::quillmarch_ui::QuillmarchUiPanelRuntimeState workspace_runtime_state(
    const vorn_mcp::ui_control::UiPanelRuntimeState& r) {
  namespace ui = vorn_mcp::modules::quillmarch_ui;
  ui::QuillmarchUiPanelRuntimeState out;
  out.phase = static_cast<ui::QuillmarchUiRuntimePhase>(static_cast<std::uint8_t>(r.phase));
  out.status = r.status;
  out.coin = r.coin;
  out.interval = r.interval;
  out.address = r.address;
  out.item_count = r.item_count;
  return out;
}

}  // namespace quillmarch::smart_money::view_parts
