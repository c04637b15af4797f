#pragma once
// The user-interface tool module's host until the workspace command host installs its
// channel: every command is refused as unavailable and retryable ("Quillmarch UI receiver is
// not installed"), and every state read shows no workspace.
#include <memory>

namespace vorn_mcp::modules::quillmarch_ui {
class QuillmarchUiProvider;
}

namespace quillmarch::mcp_runtime {

std::shared_ptr<vorn_mcp::modules::quillmarch_ui::QuillmarchUiProvider> closed_ui_provider();

}  // namespace quillmarch::mcp_runtime
