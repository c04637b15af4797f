#pragma once
// Who an MCP request is served for (`ClientPrincipal`: toolset and scope set), what a tool
// needs (`ToolPolicy`: access class and hints) and the one decision that combines them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_mcp::access {

// An immutable, sorted set of scope strings without duplicates; copies share it.
class ScopeSet {
 public:
  ScopeSet();  // empty
  explicit ScopeSet(std::vector<std::string> scopes);
  // The union of `set` and `explicit_scopes`; `set` itself (and its other holders) unchanged.
  static ScopeSet with_explicit(ScopeSet set, std::vector<std::string> explicit_scopes);

  bool contains(std::string_view scope) const noexcept;
  const std::vector<std::string>& members() const noexcept { return *members_; }
  std::size_t size() const noexcept { return members_->size(); }

 private:
  std::shared_ptr<const std::vector<std::string>> members_;
};

enum class Toolset : std::uint8_t { MarketRead, Research, SmartMoneyPrivate, ExchangeBuild, FullSafe };

// Trims Unicode white space, then one of the five text forms exactly.
[[nodiscard]] std::expected<Toolset, std::string> toolset_from_str(std::string_view text);
std::string_view to_string(Toolset toolset) noexcept;
ScopeSet default_scopes(Toolset toolset);

enum class ToolAccess : std::uint8_t { MarketRead, AccountRead, ExchangeBuild, UiRead, UiWrite, TradePropose, Never };

std::string_view canonical_name(ToolAccess access) noexcept;

struct ToolPolicy {
  bool read_only = true;
  bool idempotent = true;
  ToolAccess access = ToolAccess::Never;
  friend bool operator==(const ToolPolicy&, const ToolPolicy&) = default;
};

// Draws random bytes from the operating system; false when it cannot.
using EntropySource = bool (*)(std::span<std::uint8_t> out);
bool os_entropy(std::span<std::uint8_t> out) noexcept;

// One authenticated MCP client. Immutable; copies share its texts and scope set.
class ClientPrincipal {
 public:
  ClientPrincipal(std::string principal_id, std::string credential_id, std::string credential_class, std::string label,
                  Toolset toolset, ScopeSet scopes, std::uint64_t credential_epoch, std::uint64_t scope_revision,
                  std::optional<std::uint64_t> expires_at_ms, bool revoked);

  // The in-process principal: "local-<32 hex digits>" (or "local-<pid>-fallback" when the
  // entropy source fails), class and label "local-stdio", the toolset's default scopes.
  static ClientPrincipal local(Toolset toolset, EntropySource entropy = &os_entropy);
  // The principal of the single legacy bearer token.
  static ClientPrincipal bearer(std::string credential_id, Toolset toolset);

  const std::string& principal_id() const noexcept { return d_->principal_id; }
  const std::string& credential_id() const noexcept { return d_->credential_id; }
  const std::string& credential_class() const noexcept { return d_->credential_class; }
  const std::string& label() const noexcept { return d_->label; }
  Toolset toolset() const noexcept { return d_->toolset; }
  const ScopeSet& scopes() const noexcept { return d_->scopes; }
  std::uint64_t credential_epoch() const noexcept { return d_->credential_epoch; }
  std::uint64_t scope_revision() const noexcept { return d_->scope_revision; }
  std::optional<std::uint64_t> expires_at_ms() const noexcept { return d_->expires_at_ms; }
  bool revoked() const noexcept { return d_->revoked; }

  // Whether the principal may list and call a tool with this policy, by the wall clock now.
  bool can_access(const ToolPolicy& policy) const noexcept;
  bool can_access_at(const ToolPolicy& policy, std::chrono::system_clock::time_point now) const noexcept;

 private:
  struct Data {
    std::string principal_id;
    std::string credential_id;
    std::string credential_class;
    std::string label;
    Toolset toolset;
    ScopeSet scopes;
    std::uint64_t credential_epoch;
    std::uint64_t scope_revision;
    std::optional<std::uint64_t> expires_at_ms;
    bool revoked;
  };
  std::shared_ptr<const Data> d_;
};

// The policy of a built-in tool by its name; none for a name without one.
std::optional<ToolPolicy> tool_policy(std::string_view tool_name) noexcept;

}  // namespace vorn_mcp::access
