#pragma once
// The embedded MCP gateway of the desktop program: where it keeps its files, the process-wide
// status the top bar shows, the retry request the top bar makes, and the handle start-up
// holds (start, supervise, shut down). The supervisor's decisions are in
// <quillmarch/mcp_supervisor.hpp>.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn_mcp::provider {
class ToolProvider;
}
namespace vorn_mcp::auth {
class PrincipalLifecycleHook;
}
namespace vorn_mcp::modules::quillmarch {
class TradeProposalBroker;
}

namespace quillmarch::mcp_runtime {

struct McpPaths {
  std::filesystem::path runtime_directory;      // base/mcp
  std::filesystem::path runtime_file;           // the runtime descriptor "runtime.json"
  std::filesystem::path credential_store_file;  // "credentials.json"
  std::filesystem::path legacy_token_file;      // the compatibility bearer token "credential.token"
  std::filesystem::path workspaces_directory;   // "workspaces"

  // Computes the paths only; nothing is created on disk.
  static McpPaths under(const std::filesystem::path& base);
};

inline constexpr std::uint16_t kGatewayPort = 38471;

// ---- status ----------------------------------------------------------------------------

struct McpStarting {
  friend bool operator==(const McpStarting&, const McpStarting&) = default;
};
// This process serves the gateway; both copied from its runtime descriptor.
struct McpReady {
  std::string endpoint;
  std::string generation;
  friend bool operator==(const McpReady&, const McpReady&) = default;
};
// Another process's compatible gateway on the same port is in use.
struct McpExisting {
  std::string endpoint;
  friend bool operator==(const McpExisting&, const McpExisting&) = default;
};
// No gateway is available; the message is a bounded error text.
struct McpDegraded {
  std::string message;
  friend bool operator==(const McpDegraded&, const McpDegraded&) = default;
};
struct McpStopped {
  friend bool operator==(const McpStopped&, const McpStopped&) = default;
};

using McpRuntimeStatus = std::variant<McpStarting, McpReady, McpExisting, McpDegraded, McpStopped>;

// "mcp_starting", "mcp_ready", "mcp_existing", "mcp_degraded", "mcp_stopped".
std::string_view text_key(const McpRuntimeStatus& s) noexcept;

// A copy of the process-wide status (Stopped until the gateway is started).
McpRuntimeStatus status();
void set_status(McpRuntimeStatus s);

// The top bar's retry request: stored with release ordering; the supervisor swaps it back to
// false on every tick and acts on it only while it has no gateway of its own.
void request_retry() noexcept;
bool take_retry_request() noexcept;

// `context`, ": " and at most the first 240 characters (code points) of `display_text`.
std::string bounded_error(std::string_view context, std::string_view display_text);

// ---- catalogue -------------------------------------------------------------------------

// The terminal's tools every start must offer, in the order missing ones are reported.
inline constexpr std::array<std::string_view, 19> kCanonicalTools = {
    "quillmarch_get_market_snapshot",
    "quillmarch_get_klines",
    "quillmarch_get_orderbook",
    "quillmarch_get_positions",
    "quillmarch_get_workspace_context",
    "quillmarch_propose_order",
    "quillmarch_get_order_proposal",
    "quillmarch_cancel_order_proposal",
    "quillmarch_ui_get_state",
    "quillmarch_ui_ensure_workspace",
    "quillmarch_ui_open_panel",
    "quillmarch_ui_close_panel",
    "quillmarch_ui_update_panel",
    "quillmarch_ui_apply_layout",
    "quillmarch_ui_open_market",
    "quillmarch_ui_open_wallet_chart",
    "quillmarch_ui_open_account_dashboard",
    "quillmarch_ui_save_layout",
    "quillmarch_ui_wait",
};

// The refusal of the offered tool names (without its context), or none: first the missing
// canonical names in table order; only when none is missing, the sorted names that begin
// "smart_money_ui_".
std::optional<std::string> catalog_refusal(const std::vector<std::string>& offered);

// ---- the revoking hook -----------------------------------------------------------------

// The hook start installs in the gateway: a principal whose credential stops authorizing it
// loses every proposal still awaiting the trader ("credential invalidated: " + the reason).
std::shared_ptr<vorn_mcp::auth::PrincipalLifecycleHook> proposal_revoking_hook(
    std::shared_ptr<vorn_mcp::modules::quillmarch::TradeProposalBroker> broker);

// ---- reuse of another instance's gateway -----------------------------------------------

struct ReuseCheck {
  std::filesystem::path runtime_file;
  std::filesystem::path legacy_token_file;
  // The endpoint a reusable gateway must name is "http://127.0.0.1:<port>/mcp".
  std::uint16_t port = kGatewayPort;
};

// The endpoint of another process's gateway that is verified alive and compatible; none when
// there is nothing to reuse; an error text when the check itself failed. Blocks up to 2 s for
// the health probe; never call it on an "hl-io" thread.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> authenticated_existing(const ReuseCheck& check);

// ---- the handle ------------------------------------------------------------------------

struct EmbeddedOptions {
  // Where "mcp" lies; the configuration directory when empty.
  std::optional<std::filesystem::path> config_dir;
  // The loopback port; tests take a free one.
  std::uint16_t port = kGatewayPort;
};

class EmbeddedMcpRuntime {
 public:
  using Providers = std::vector<std::shared_ptr<const vorn_mcp::provider::ToolProvider>>;

  // Never fails: every failure is a Degraded status and a smaller handle. Blocks while the
  // first start attempt runs (with its health probe, up to 2 s beyond the gateway's start).
  static EmbeddedMcpRuntime start(Providers providers,
                                  std::shared_ptr<vorn_mcp::modules::quillmarch::TradeProposalBroker> broker,
                                  EmbeddedOptions options = {});

  EmbeddedMcpRuntime();
  EmbeddedMcpRuntime(EmbeddedMcpRuntime&&) noexcept;
  EmbeddedMcpRuntime& operator=(EmbeddedMcpRuntime&&) noexcept;
  ~EmbeddedMcpRuntime();  // runs shutdown_inner

  // Stops the supervisor (waiting up to 8 s), which stops its gateway, then the dedicated
  // runtime (up to 2 s more); sets Stopped. Safe to call again.
  void shutdown_inner();

  bool has_runtime() const noexcept;
  bool has_supervisor() const noexcept;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmarch::mcp_runtime
