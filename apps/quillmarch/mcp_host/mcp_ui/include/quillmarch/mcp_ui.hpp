#pragma once
// The desktop side of the private-workspace UI tools. Each MCP principal works in one private
// workspace tab of its own. `execute` resolves a command's market, queues the command on a
// bounded channel and waits for the main thread's reply; a receiver task on the main thread
// (the only code that touches workspaces, tabs and windows) claims the principal's tab,
// restores its saved layout once per run, checks the expected revision, applies the command
// and publishes the workspace snapshot that `get_state` reads without waiting.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <channel/channel.hpp>
#include <hl_common/network.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/mcp_host.hpp>
#include <ui_tab_popout/state.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>

namespace ui_tab_popout {
class Shell;
}

namespace quillmarch::mcp_ui {

namespace ui = vorn_mcp::modules::quillmarch_ui;
using UiError = ui::QuillmarchUiProviderError;
using ErrorKind = ui::QuillmarchUiProviderErrorKind;
using mcp_host::PrincipalWorkspaceContextStore;

// ---- shared rules --------------------------------------------------------------------------

// 1 to 256 bytes, nothing below U+0020 and nothing from U+007F to U+009F.
bool valid_principal_id(std::string_view principal_id);

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_ms();

// The clocks of the host: monotonic for the waits of pending requests, wall for the
// completion stamps and temporary file names. Tests drive a fake.
class UiClock {
 public:
  virtual ~UiClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual std::uint64_t wall_ms() = 0;
};
std::shared_ptr<UiClock> system_ui_clock();

// "MCP · " and the title (trimmed, at most 58 characters; "Workspace" when none or empty).
std::string private_tab_title(std::optional<std::string_view> title);
// The panel kind's name text.
std::string canonical_panel_name(ui::QuillmarchPanelKind kind);
// A workspace refusal as a provider error: "group" or "private workspace" is access denied,
// "no matching panel" is panel not found, anything else an invalid argument. Not retryable.
[[nodiscard]] UiError classify_workspace_error(std::string message);
// The workspace context the read tools see for a principal's snapshot.
vorn_mcp::modules::quillmarch::WorkspaceContext workspace_context(const ui::QuillmarchUiWorkspaceSnapshot& snapshot);

// ---- market resolution ----------------------------------------------------------------------

// The row a market text names: the one exact raw key, else the one raw key or display name
// equal without ASCII case; the texts of the host for none or several.
[[nodiscard]] std::expected<market_data::MarketRow, UiError> choose_market(const market_data::MarketRows& rows,
                                                                           std::string_view text);

// ---- snapshots ------------------------------------------------------------------------------

// Per-principal UI state behind a readers-writer lock: the main thread writes, `get_state`
// reads. Copies share the map.
class PrincipalUiSnapshots {
 public:
  PrincipalUiSnapshots();
  [[nodiscard]] std::expected<void, UiError> publish(std::string_view principal_id,
                                                     std::optional<ui::QuillmarchUiWorkspaceSnapshot> snapshot) const;
  // The principal's state; schema version 1 without a workspace when it never published.
  ui::QuillmarchUiState get(std::string_view principal_id) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---- private layouts ----------------------------------------------------------------------

struct PrivateWorkspaceLayout {
  std::uint64_t version = 1;
  std::vector<ui::QuillmarchUiLayoutPanel> panels;
};

inline constexpr std::uint64_t kMaxLayoutBytes = 1'048'576;

namespace store {
// "<64 lowercase hex digits of SHA-256(principal id)>.json" under the root.
[[nodiscard]] std::expected<std::filesystem::path, UiError> path_for(const std::filesystem::path& root,
                                                                     std::string_view principal_id);
[[nodiscard]] UiError storage_error(std::string_view label, std::string_view error_text);
// Creates a missing directory (and missing parents) owner-only, refuses anything that is not
// a real directory, and restricts an existing one to its owner.
[[nodiscard]] std::expected<void, UiError> ensure_private_directory(const std::filesystem::path& dir);
[[nodiscard]] std::expected<void, UiError> reject_symlink_if_present(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, UiError> validate_saved_layout(const PrivateWorkspaceLayout& layout);
// The file's text: pretty JSON with two-space indent and one final line feed.
std::string layout_text(const PrivateWorkspaceLayout& layout);
// The saved panels (empty when no file exists). `root` is ".../mcp/workspaces". `opened`, when
// set, runs once the file is open and before the open file is checked against its path (tests
// replace the file there).
[[nodiscard]] std::expected<std::vector<ui::QuillmarchUiLayoutPanel>, UiError> load(
    const std::filesystem::path& root, std::string_view principal_id, const std::function<void()>& opened = {});
[[nodiscard]] std::expected<void, UiError> save(const std::filesystem::path& root, std::string_view principal_id,
                                                std::span<const ui::QuillmarchUiPanelSnapshot> panels,
                                                std::uint64_t wall_ms);
}  // namespace store

// ---- requests and the provider --------------------------------------------------------------

using CommandReply = std::expected<ui::QuillmarchUiCommandResult, UiError>;

struct UiRequest {
  std::optional<std::uint64_t> expected_revision;
  std::string principal_id;
  std::optional<market_data::MarketSel> market;
  ui::QuillmarchUiCommand command;
  std::chrono::steady_clock::time_point created_at;
  std::optional<std::chrono::steady_clock::time_point> ready_deadline;
  mcp::CancellationToken token;
  channel::OneshotSender<CommandReply> reply;
};

inline constexpr std::size_t kRequestCapacity = 64;
inline constexpr std::chrono::milliseconds kReceiverPoll{25};
inline constexpr std::chrono::seconds kReadyAge{30};
inline constexpr std::chrono::milliseconds kReadyGrace{500};

// The perpetual market universe, asked once per market-bearing command.
using UniverseSource = std::function<channel::Receiver<market_data::RowsResult>()>;

struct HostOptions {
  std::shared_ptr<UiClock> clock;  // the system clocks when empty
  UniverseSource universe;         // fetch_perps of mainnet when empty
};

class QuillmarchUiHostProvider final : public ui::QuillmarchUiProvider {
 public:
  QuillmarchUiHostProvider(channel::Sender<UiRequest> sender, PrincipalUiSnapshots snapshots, HostOptions options);
  void get_state(std::string principal_id, mcp::CancellationToken token,
                 ui::UiReply<ui::QuillmarchUiState> reply) override;
  void execute(std::string principal_id, std::optional<std::uint64_t> expected_revision,
               ui::QuillmarchUiCommand command, mcp::CancellationToken token,
               ui::UiReply<ui::QuillmarchUiCommandResult> reply) override;

 private:
  channel::Sender<UiRequest> sender_;
  PrincipalUiSnapshots snapshots_;
  HostOptions options_;
};

// The receiving side, consumed once by `install` (or by a test's ReceiverTask).
struct QuillmarchUiReceiver {
  channel::Receiver<UiRequest> requests;
  PrincipalUiSnapshots snapshots;
  PrincipalWorkspaceContextStore contexts;
  std::shared_ptr<UiClock> clock;
};

// Makes the request channel (64 requests) and empty snapshots; the provider goes to the UI
// tool module, the receiver to `install`.
std::pair<std::shared_ptr<QuillmarchUiHostProvider>, QuillmarchUiReceiver> channel(
    PrincipalWorkspaceContextStore contexts, HostOptions options = {});

// ---- the main-thread side -----------------------------------------------------------------

// What the host needs of the tabbed window shell.
class TabShell {
 public:
  virtual ~TabShell() = default;
  virtual ui_tab_popout::AppState* state() = 0;
  // Makes the tab active in its window, bringing the window to the front when `raise`.
  virtual void activate_tab(ui_tab_popout::TabId tab, bool raise) = 0;
  // Redraws the window after its tabs changed.
  virtual void repaint(ui_tab_popout::WindowId window) = 0;
};

// Whether a command brings its private tab's window to the front.
bool raises_window(const ui::QuillmarchUiCommand& command);

// The receiver task's state and one pass of it. Main thread only.
class ReceiverTask {
 public:
  ReceiverTask(QuillmarchUiReceiver receiver, focus_bus::FocusBus bus, std::shared_ptr<TabShell> shell,
               std::filesystem::path store_root);
  ~ReceiverTask();
  ReceiverTask(const ReceiverTask&) = delete;
  ReceiverTask& operator=(const ReceiverTask&) = delete;

  // Takes the queued requests, handles every pending one once and publishes the snapshots.
  // False once the channel has no sender and nothing is pending: the task ends then.
  bool pass();
  std::size_t pending() const { return queue_.size(); }
  bool restored(std::string_view principal_id) const;

 private:
  std::optional<UiRequest> process_request(UiRequest request);
  void publish_private_snapshots();
  void reply(UiRequest& request, CommandReply result);

  QuillmarchUiReceiver rx_;
  focus_bus::FocusBus bus_;
  std::shared_ptr<TabShell> shell_;
  std::filesystem::path root_;
  std::vector<UiRequest> queue_;
  std::set<std::string, std::less<>> restored_;
};

// Joins "mcp" and "workspaces" to the configuration directory as the store root and runs the
// receiver task on the main thread every 25 ms (first pass at once) until it ends. Call once
// inside the window system's loop, before the main window opens.
void install(QuillmarchUiReceiver receiver, focus_bus::FocusBus bus, ui_tab_popout::Shell& shell,
             const std::filesystem::path& config_dir);
// The same over any tab shell (tests).
void install(QuillmarchUiReceiver receiver, focus_bus::FocusBus bus, std::shared_ptr<TabShell> shell,
             const std::filesystem::path& config_dir);

}  // namespace quillmarch::mcp_ui
