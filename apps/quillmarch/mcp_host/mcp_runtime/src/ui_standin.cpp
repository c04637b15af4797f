/*
 * Answers both provider calls from inside the call itself, before returning, with fixed replies.
 * It keeps no state and ignores the other arguments, so there is nothing for a cancellation token
 * to stop.
 */
#include <quillmarch/mcp_ui_standin.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>

namespace quillmarch::mcp_runtime {

namespace ui = vorn_mcp::modules::quillmarch_ui;

namespace {

class ClosedUiProvider final : public ui::QuillmarchUiProvider {
 public:
  void get_state(std::string, mcp::CancellationToken, ui::UiReply<ui::QuillmarchUiState> reply) override {
    reply(ui::QuillmarchUiState{});
  }
  void execute(std::string, std::optional<std::uint64_t>, ui::QuillmarchUiCommand, mcp::CancellationToken,
               ui::UiReply<ui::QuillmarchUiCommandResult> reply) override {
    reply(std::unexpected(ui::QuillmarchUiProviderError{"Quillmarch UI receiver is not installed", true,
                                                        ui::QuillmarchUiProviderErrorKind::WorkspaceUnavailable}));
  }
};

}  // namespace

// Each call makes a new object; as it holds no state, instances are interchangeable.
std::shared_ptr<ui::QuillmarchUiProvider> closed_ui_provider() { return std::make_shared<ClosedUiProvider>(); }

}  // namespace quillmarch::mcp_runtime
