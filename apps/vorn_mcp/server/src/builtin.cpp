/*
 * Assembles the gateway's server from its settings, the upstream sources and the application's
 * providers. Each built-in module is paired with the policies of its tools and wrapped in a
 * BuiltinProvider, and the registry is then built over the built-in and application providers
 * together. The modules share one concurrency limiter, and three of them also share one weight
 * gate, so those limits span modules. Bad settings abort the process, while a missing policy or a
 * registry refusal travels back as an error.
 */
#include <cstdio>
#include <cstdlib>

#include <boost/json.hpp>

#include <json_io/read.hpp>
#include <vorn_mcp/builtin.hpp>
#include <vorn_mcp/common.hpp>

namespace vorn_mcp::access {

// All or nothing: tools registered before the failing one are discarded with the vector.
std::expected<std::vector<provider::RegisteredTool>, provider::ProviderRegistryError> register_builtin_tools(
    std::vector<provider::McpTool> tools) {
  std::vector<provider::RegisteredTool> out;
  out.reserve(tools.size());
  for (auto& t : tools) {
    auto policy = tool_policy(t.name);
    if (!policy)
      return std::unexpected(
          provider::ProviderRegistryError{provider::ProviderRegistryError::Kind::MissingPolicy, t.name, {}});
    // The policy was looked up by name before this move empties the tool, so the order of the two
    // steps matters.
    out.push_back(provider::RegisteredTool{std::move(t), *policy});
  }
  return out;
}

}  // namespace vorn_mcp::access

namespace vorn_mcp::server {

namespace bj = boost::json;
using modules::common::failure_result;
using modules::common::ToolFailure;

BuiltinSources BuiltinSources::live() {
  return {std::make_shared<modules::l2book::LiveL2BookSource>(), std::make_shared<modules::info::LiveInfoSource>(),
          std::make_shared<modules::websocket::LiveWebSocketSource>(),
          std::make_shared<modules::exchange::LiveExchangeSource>()};
}

namespace {

// Common tail of the four factories. The provider is only created once every tool has a policy, so
// a BuiltinProvider made here has no unpoliced tool.
BuiltinProvider::Made make(BuiltinProvider::Module module, std::vector<provider::McpTool> tools) {
  auto registered = access::register_builtin_tools(std::move(tools));
  if (!registered) return std::unexpected(std::move(registered.error()));
  return std::make_shared<BuiltinProvider>(std::move(module), std::move(*registered));
}

}  // namespace

BuiltinProvider::Made BuiltinProvider::l2book(modules::l2book::L2BookModule module) {
  return make(std::move(module), {modules::l2book::L2BookModule::tool()});
}
BuiltinProvider::Made BuiltinProvider::info(modules::info::InfoModule module) {
  return make(std::move(module), modules::info::InfoModule::tools());
}
BuiltinProvider::Made BuiltinProvider::websocket(modules::websocket::WebSocketModule module) {
  // The list comes from the instance, so it must be taken before the module is moved. In a single
  // call expression the argument order is unspecified and tools() could see a moved-from module.
  auto tools = module.tools();
  return make(std::move(module), std::move(tools));
}
BuiltinProvider::Made BuiltinProvider::exchange(modules::exchange::ExchangeModule module) {
  auto tools = module.tools();
  return make(std::move(module), std::move(tools));
}

void BuiltinProvider::call(std::string_view name, std::optional<json_io::JsonValue> arguments,
                           provider::ToolCallContext context, provider::ToolDone done) const {
  // Of the context only the cancellation token is passed on; the principal stops here, since
  // call_tool has already checked it.
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, modules::l2book::L2BookModule>) {
          // This module's call takes no tool name, so an unknown one has to be caught here. The
          // other modules receive the name and dispatch on it themselves.
          if (name != "hyperliquid_get_l2_book")
            return done(failure_result(ToolFailure::invalid_argument("unknown Info API tool")));
          m.call(std::move(arguments), std::move(context.cancellation), std::move(done));
        } else {
          m.call(name, std::move(arguments), std::move(context.cancellation), std::move(done));
        }
      },
      module_);
}

namespace {

// For settings that are a programming error: prints the reason and aborts, so there is no result
// for a caller to handle.
[[noreturn]] void stop(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

}  // namespace

std::expected<std::shared_ptr<VornMcpServer>, provider::ProviderRegistryError> VornMcpServer::embedded_with_providers(
    const EmbeddedServerConfig& config, std::vector<std::shared_ptr<const provider::ToolProvider>> app_providers) {
  // Inside the class the unqualified name finds the member overloads, so this reaches the
  // three-argument member and not the namespace function of the same name.
  return embedded_with_providers(config, std::move(app_providers), BuiltinSources::live());
}

std::expected<std::shared_ptr<VornMcpServer>, provider::ProviderRegistryError> embedded_with_providers(
    const EmbeddedServerConfig& config, std::vector<std::shared_ptr<const provider::ToolProvider>> app_providers,
    BuiltinSources sources) {
  return VornMcpServer::embedded_with_providers(config, std::move(app_providers), sources);
}

std::expected<std::shared_ptr<VornMcpServer>, provider::ProviderRegistryError> VornMcpServer::embedded_with_providers(
    const EmbeddedServerConfig& config, std::vector<std::shared_ptr<const provider::ToolProvider>> app_providers,
    const BuiltinSources& sources) {
  // The settings are checked before anything is built. A concurrency of 1 and a budget of 2 are
  // the lowest accepted values; a timeout of zero is refused along with negative ones.
  if (config.max_concurrency < 1) stop("max concurrency must be positive");
  if (config.weight_budget < 2) stop("weight budget must admit l2Book");
  if (config.request_timeout <= std::chrono::steady_clock::duration::zero()) stop("request timeout must be positive");
  // One limiter for all four modules: with the default of 8, book, info, WebSocket and exchange
  // calls draw on the same 8 places. A limiter per module would multiply the total.
  auto limiter = modules::common::ConcurrencyLimiter::create(config.max_concurrency);
  // Shared by the book, info and exchange modules; the WebSocket module is given no gate.
  auto gate = policy::WeightGate::create(std::chrono::seconds(60), config.weight_budget);

  std::vector<std::shared_ptr<const provider::ToolProvider>> providers;
  auto l2 = BuiltinProvider::l2book(
      modules::l2book::L2BookModule::with_shared_policy(sources.l2book, limiter, gate, config.request_timeout));
  if (!l2) return std::unexpected(std::move(l2.error()));
  providers.push_back(std::move(*l2));
  auto info = BuiltinProvider::info(modules::info::InfoModule{sources.info, limiter, gate, config.request_timeout});
  if (!info) return std::unexpected(std::move(info.error()));
  providers.push_back(std::move(*info));
  auto ws = BuiltinProvider::websocket(
      modules::websocket::WebSocketModule{sources.websocket, limiter, config.request_timeout, false});
  if (!ws) return std::unexpected(std::move(ws.error()));
  providers.push_back(std::move(*ws));
  auto ex = BuiltinProvider::exchange(
      modules::exchange::ExchangeModule{sources.exchange, limiter, gate, config.request_timeout, false});
  if (!ex) return std::unexpected(std::move(ex.error()));
  providers.push_back(std::move(*ex));
  // Application providers follow the four built-in ones, and the registry receives them in that
  // order.
  for (auto& p : app_providers) providers.push_back(std::move(p));

  auto registry = provider::ProviderRegistry::build(std::move(providers));
  if (!registry) return std::unexpected(std::move(registry.error()));
  // This principal stands in for requests that carry neither a credential nor a principal of their
  // own, so default_toolset decides what they may use.
  return std::make_shared<VornMcpServer>(std::move(*registry), access::ClientPrincipal::local(config.default_toolset));
}

}  // namespace vorn_mcp::server
