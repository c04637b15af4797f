#pragma once
// The built-in providers (one per exchange tool module) and the assembly of the gateway's one
// server: shared limits, the four built-in providers ahead of the application's own, the
// registry and the default principal.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <variant>
#include <vector>

#include <vorn_mcp/access.hpp>
#include <vorn_mcp/exchange_tools.hpp>
#include <vorn_mcp/provider.hpp>
#include <vorn_mcp/server.hpp>

namespace vorn_mcp::access {

// Pairs each built-in tool with its policy; the first tool without one fails the lot.
[[nodiscard]] std::expected<std::vector<provider::RegisteredTool>, provider::ProviderRegistryError>
register_builtin_tools(std::vector<provider::McpTool> tools);

}  // namespace vorn_mcp::access

namespace vorn_mcp::server {

struct EmbeddedServerConfig {
  std::chrono::steady_clock::duration request_timeout = std::chrono::seconds(12);
  std::size_t max_concurrency = 8;
  std::uint32_t weight_budget = 600;
  access::Toolset default_toolset = access::Toolset::FullSafe;
};

// The upstream sources of the built-in modules; the live ones unless a test replaces them.
struct BuiltinSources {
  std::shared_ptr<const modules::l2book::L2BookSource> l2book;
  std::shared_ptr<const modules::info::InfoSource> info;
  std::shared_ptr<const modules::websocket::WebSocketSource> websocket;
  std::shared_ptr<const modules::exchange::ExchangeSource> exchange;
  static BuiltinSources live();
};

class BuiltinProvider : public provider::ToolProvider {
 public:
  using Module = std::variant<modules::l2book::L2BookModule, modules::info::InfoModule,
                              modules::websocket::WebSocketModule, modules::exchange::ExchangeModule>;
  using Made = std::expected<std::shared_ptr<BuiltinProvider>, provider::ProviderRegistryError>;

  [[nodiscard]] static Made l2book(modules::l2book::L2BookModule module);
  [[nodiscard]] static Made info(modules::info::InfoModule module);
  [[nodiscard]] static Made websocket(modules::websocket::WebSocketModule module);
  [[nodiscard]] static Made exchange(modules::exchange::ExchangeModule module);

  BuiltinProvider(Module module, std::vector<provider::RegisteredTool> tools)
      : module_(std::move(module)), tools_(std::move(tools)) {}

  std::span<const provider::RegisteredTool> tools() const override { return tools_; }
  void call(std::string_view name, std::optional<json_io::JsonValue> arguments, provider::ToolCallContext context,
            provider::ToolDone done) const override;

 private:
  Module module_;
  std::vector<provider::RegisteredTool> tools_;
};

// The gateway's server. A setting outside its range stops the process (the application only
// passes its constants); a provider or registry refusal is returned.
[[nodiscard]] std::expected<std::shared_ptr<VornMcpServer>, provider::ProviderRegistryError> embedded_with_providers(
    const EmbeddedServerConfig& config, std::vector<std::shared_ptr<const provider::ToolProvider>> app_providers,
    BuiltinSources sources = BuiltinSources::live());

}  // namespace vorn_mcp::server
