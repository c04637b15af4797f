#pragma once
// The focus bus: which workspace is focused, which live workspace has a given id (the tab
// id of the window shell), and who owns each workspace (the user, or one MCP principal for
// which it is a private workspace). A principal owns at most one private workspace, and a
// user workspace never becomes a private one. Main thread only; registrations hold weak
// handles and never keep a workspace alive.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmarch::workspace {
class TradingWorkspace;
}  // namespace quillmarch::workspace

namespace quillmarch::focus_bus {

using WorkspaceHandle = std::weak_ptr<workspace::TradingWorkspace>;

struct McpOwner {
  std::string principal_id;
  std::string client_name;
  friend bool operator==(const McpOwner&, const McpOwner&) = default;
};

struct WorkspaceRegistration {
  WorkspaceHandle handle;
  std::optional<std::string> last_snapshot;
  std::uint64_t revision = 0;
};

struct FocusState {
  std::optional<std::uint64_t> focused;
  std::map<std::uint64_t, WorkspaceRegistration> registrations;
  // Absent: no record; none: the user; a value: an MCP principal.
  std::map<std::uint64_t, std::optional<McpOwner>> owners;
  std::map<std::string, std::uint64_t> principal_workspaces;
};

// The client name recorded for a principal that claims a private workspace.
inline constexpr std::string_view kEmbeddedClientName = "embedded-mcp";

class FocusBus {
 public:
  FocusBus() : state_(std::make_shared<FocusState>()) {}

  // Registers (or re-registers with a new handle) a live workspace; an id without an owner
  // record becomes a user workspace.
  void register_workspace(std::uint64_t id, WorkspaceHandle handle);
  void set_focused(std::uint64_t id);
  // The focused workspace, if it is still registered.
  std::optional<WorkspaceHandle> get() const;
  std::optional<WorkspaceHandle> workspace(std::uint64_t id) const;
  std::optional<McpOwner> owner(std::uint64_t id) const;
  [[nodiscard]] std::expected<void, std::string> claim_mcp_workspace(std::uint64_t id, std::string_view principal_id);
  std::optional<std::uint64_t> principal_workspace_id(std::string_view principal_id) const;
  // Sorted by principal id, byte by byte.
  std::vector<std::pair<std::string, std::uint64_t>> principal_workspaces() const;
  void forget_principal_workspace(std::string_view principal_id, std::uint64_t id);
  // Raises the revision when the text differs from the last one; 0 for an unknown id.
  std::uint64_t record_snapshot(std::uint64_t id, std::string_view snapshot);
  // A dropped workspace removes its registration if it still holds this very workspace,
  // and clears the focus if it named it; owner records stay.
  void workspace_dropped(std::uint64_t id, const WorkspaceHandle& self);

 private:
  std::shared_ptr<FocusState> state_;
};

// Identity check of an MCP client: 1 to 128 characters of principal id, 1 to 80 of client
// name, no control characters. The error names the field.
[[nodiscard]] std::expected<void, std::string> validate_client_identity(std::string_view principal_id,
                                                                        std::string_view client_name);

}  // namespace quillmarch::focus_bus
