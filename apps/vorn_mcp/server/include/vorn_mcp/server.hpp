#pragma once
// `VornMcpServer`: the MCP handler of the gateway. It lists the tools the request's principal
// may use and dispatches tool calls to the providers' registry, with cancellation by the
// client, by shutdown and by a withdrawn credential.
//
// Transports plug in through the MCP library: one `mcp::Server` over a shared VornMcpServer,
// fed one message text at a time with an `mcp::RequestContext` whose extensions carry the
// request's `auth::ResolvedCredential` (or a bare `access::ClientPrincipal`) and whose token
// fires when the transport shuts down or the peer goes away.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mcp/protocol.hpp>
#include <vorn_mcp/access.hpp>
#include <vorn_mcp/auth.hpp>
#include <vorn_mcp/provider.hpp>

namespace vorn_mcp::server {

struct EmbeddedServerConfig;  // <vorn_mcp/builtin.hpp>
struct BuiltinSources;

inline constexpr std::string_view kToolNotAvailable = "tool is not available to this MCP principal";
inline constexpr std::uint64_t kToolListTtlMs = 300000;

class VornMcpServer : public mcp::ServerHandler {
 public:
  VornMcpServer(std::shared_ptr<const provider::ProviderRegistry> registry, access::ClientPrincipal default_principal);

  // The gateway's one server with the built-in providers ahead of the application's
  // (<vorn_mcp/builtin.hpp>); the second form replaces the live upstream sources.
  [[nodiscard]] static std::expected<std::shared_ptr<VornMcpServer>, provider::ProviderRegistryError>
  embedded_with_providers(const EmbeddedServerConfig& config,
                          std::vector<std::shared_ptr<const provider::ToolProvider>> app_providers);
  [[nodiscard]] static std::expected<std::shared_ptr<VornMcpServer>, provider::ProviderRegistryError>
  embedded_with_providers(const EmbeddedServerConfig& config,
                          std::vector<std::shared_ptr<const provider::ToolProvider>> app_providers,
                          const BuiltinSources& sources);

  const access::ClientPrincipal& default_principal() const noexcept { return default_principal_; }
  const provider::ProviderRegistry& registry() const noexcept { return *registry_; }
  // The catalog revision.
  const std::string& revision() const noexcept { return registry_->revision(); }

  const mcp::ServerInfo& server_info() const override;
  std::string request_owner(const mcp::RequestContext& ctx) const override;
  mcp::ToolsPage list_tools(const mcp::RequestContext& ctx, std::optional<std::string> cursor) const override;
  void call_tool(const mcp::RequestContext& ctx, mcp::CallToolParams params, mcp::CallToolDone done) const override;

 private:
  std::shared_ptr<const provider::ProviderRegistry> registry_;
  access::ClientPrincipal default_principal_;
};

// The gateway's identity as announced to clients.
const mcp::ServerInfo& vorn_server_info();

std::optional<auth::ResolvedCredential> resolved_credential_from_context(const mcp::RequestContext& ctx);
access::ClientPrincipal principal_from_context(const mcp::RequestContext& ctx,
                                               const access::ClientPrincipal& default_principal);
bool principal_can_call(const access::ClientPrincipal& principal, const provider::RegistryEntry& entry);

}  // namespace vorn_mcp::server
