/*
 * Keeps the focus, the live registrations and the ownership records in one state that copies of a
 * bus share. A private workspace is claimed before it is registered, because registering an id
 * without an owner record marks it as the user's and a later claim is then refused. A claim writes
 * the owner record and the principal's mapping together, and the two are looked up from opposite
 * ends. Focus is a bare id that is resolved against the registrations at the time of reading.
 */
#include <limits>

#include <quillmarch/focus_bus.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::focus_bus {

namespace {

// Compares the control blocks, not the pointers, so it still works once both handles have expired
// and lock() would give null for either.
bool same_object(const WorkspaceHandle& a, const WorkspaceHandle& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// Counts code points; false when one of them is a control character. A malformed byte
// counts as one character of its own value.
bool count_chars(std::string_view s, std::size_t& n) {
  n = 0;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = unicode_text::decode_utf8(s, i, cp);
    // A length of 0 marks a malformed sequence. Stepping one byte keeps the loop moving; a stray
    // 0x85 is then refused as a control character, while 0xff counts as one.
    if (len == 0) {
      cp = static_cast<unsigned char>(s[i]);
      len = 1;
    }
    if (cp < 32 || (cp >= 127 && cp <= 159)) return false;
    ++n;
    i += len;
  }
  return true;
}

std::expected<void, std::string> check_field(std::string_view name, std::string_view value, std::size_t max) {
  std::size_t n = 0;
  // The count is complete only when count_chars returns true, so that test comes first. Empty, too
  // long and control characters share one message.
  if (!count_chars(value, n) || n < 1 || n > max)
    return std::unexpected(std::string(name) + " must contain 1 to " + std::to_string(max) + " non-control characters");
  return {};
}

}  // namespace

std::expected<void, std::string> validate_client_identity(std::string_view principal_id, std::string_view client_name) {
  if (auto r = check_field("principal_id", principal_id, 128); !r) return r;
  return check_field("client_name", client_name, 80);
}

void FocusBus::register_workspace(std::uint64_t id, WorkspaceHandle handle) {
  auto& s = *state_;
  // try_emplace leaves an existing record alone, so an earlier claim survives registration.
  s.owners.try_emplace(id, std::nullopt);
  auto it = s.registrations.find(id);
  // A new handle replaces only the handle; the last snapshot and its revision carry on.
  if (it != s.registrations.end())
    it->second.handle = std::move(handle);
  else
    s.registrations.emplace(id, WorkspaceRegistration{std::move(handle), std::nullopt, 0});
}

// The id is not checked, so focus may be set ahead of the registration; get() gives none until
// then.
void FocusBus::set_focused(std::uint64_t id) { state_->focused = id; }

std::optional<WorkspaceHandle> FocusBus::get() const {
  if (!state_->focused) return std::nullopt;
  return workspace(*state_->focused);
}

std::optional<WorkspaceHandle> FocusBus::workspace(std::uint64_t id) const {
  auto it = state_->registrations.find(id);
  if (it == state_->registrations.end()) return std::nullopt;
  return it->second.handle;
}

// None stands for both a user workspace and an unknown id.
std::optional<McpOwner> FocusBus::owner(std::uint64_t id) const {
  auto it = state_->owners.find(id);
  if (it == state_->owners.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> FocusBus::claim_mcp_workspace(std::uint64_t id, std::string_view principal_id) {
  if (auto r = validate_client_identity(principal_id, kEmbeddedClientName); !r) return r;
  auto& s = *state_;
  const std::string principal(principal_id);
  // A mapping to this same id passes, which makes a repeated claim succeed.
  if (auto it = s.principal_workspaces.find(principal); it != s.principal_workspaces.end() && it->second != id)
    return std::unexpected(std::string("an MCP principal may own only one private workspace"));
  if (auto it = s.owners.find(id); it != s.owners.end()) {
    if (!it->second)
      return std::unexpected(std::string("cannot convert a user workspace into an MCP private workspace"));
    if (it->second->principal_id != principal)
      return std::unexpected(std::string("another MCP principal already owns this workspace"));
  }
  // Reached after the checks above, so a refused claim changes neither map.
  s.owners[id] = McpOwner{principal, std::string(kEmbeddedClientName)};
  s.principal_workspaces[principal] = id;
  return {};
}

std::optional<std::uint64_t> FocusBus::principal_workspace_id(std::string_view principal_id) const {
  auto it = state_->principal_workspaces.find(std::string(principal_id));
  if (it == state_->principal_workspaces.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, std::uint64_t>> FocusBus::principal_workspaces() const {
  // std::map<std::string> already orders keys byte by byte.
  return {state_->principal_workspaces.begin(), state_->principal_workspaces.end()};
}

void FocusBus::forget_principal_workspace(std::string_view principal_id, std::uint64_t id) {
  auto& s = *state_;
  const std::string principal(principal_id);
  if (auto it = s.principal_workspaces.find(principal); it != s.principal_workspaces.end() && it->second == id)
    s.principal_workspaces.erase(it);
  if (auto it = s.owners.find(id); it != s.owners.end() && it->second && it->second->principal_id == principal)
    s.owners.erase(it);
  // The registration goes whoever owns the id. Focus may still name it, and get() then gives none.
  s.registrations.erase(id);
}

std::uint64_t FocusBus::record_snapshot(std::uint64_t id, std::string_view snapshot) {
  auto it = state_->registrations.find(id);
  if (it == state_->registrations.end()) return 0;
  auto& reg = it->second;
  // The first snapshot counts as a change even when its text is empty, so a registered id returns
  // at least 1 here.
  if (!reg.last_snapshot || *reg.last_snapshot != snapshot) {
    // Stops at the maximum, since wrapping would give 0, the answer for an unknown id.
    if (reg.revision != std::numeric_limits<std::uint64_t>::max()) ++reg.revision;
    reg.last_snapshot = std::string(snapshot);
  }
  return reg.revision;
}

void FocusBus::workspace_dropped(std::uint64_t id, const WorkspaceHandle& self) {
  auto& s = *state_;
  // If the id was registered again with another workspace, the late drop of the old one must not
  // remove the new entry.
  if (auto it = s.registrations.find(id); it != s.registrations.end() && same_object(it->second.handle, self))
    s.registrations.erase(it);
  if (s.focused == id) s.focused.reset();
}

}  // namespace quillmarch::focus_bus
