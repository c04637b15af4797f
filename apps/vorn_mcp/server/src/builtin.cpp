#include <cstdio>
#include <cstdlib>

#include <boost/json.hpp>

#include <json_io/read.hpp>
#include <vorn_mcp/builtin.hpp>
#include <vorn_mcp/common.hpp>

namespace vorn_mcp::access {

std::expected<std::vector<provider::RegisteredTool>, provider::ProviderRegistryError> register_builtin_tools(
    std::vector<provider::McpTool> tools) {
  std::vector<provider::RegisteredTool> out;
  out.reserve(tools.size());
  for (auto& t : tools) {
    auto policy = tool_policy(t.name);
    if (!policy)
      return std::unexpected(
          provider::ProviderRegistryError{provider::ProviderRegistryError::Kind::MissingPolicy, t.name, {}});
    out.push_back(provider::RegisteredTool{std::move(t), *policy});
  }
  return out;
}

}  // namespace vorn_mcp::access

namespace vorn_mcp::server {

namespace bj = boost::json;
using modules::common::failure_result;
using modules::common::success_result;
using modules::common::ToolFailure;

BuiltinSources BuiltinSources::live() {
  return {std::make_shared<modules::l2book::LiveL2BookSource>(), std::make_shared<modules::info::LiveInfoSource>(),
          std::make_shared<modules::websocket::UnavailableWebSocketSource>(),
          std::make_shared<modules::exchange::LiveExchangeSource>()};
}

namespace {

BuiltinProvider::Made make(BuiltinProvider::Module module, std::vector<provider::McpTool> tools) {
  auto registered = access::register_builtin_tools(std::move(tools));
  if (!registered) return std::unexpected(std::move(registered.error()));
  return std::make_shared<BuiltinProvider>(std::move(module), std::move(*registered));
}

bj::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

json_io::JsonValue payload(std::initializer_list<std::pair<bj::string_view, bj::value_ref>> members,
                           json_io::JsonValue response, bj::string_view last_key = "response") {
  bj::object o(members);
  o.emplace(last_key, std::move(response.get()));
  return json_io::JsonValue(bj::value(std::move(o)));
}

void invalid(provider::ToolDone& done, std::string message) {
  done(failure_result(ToolFailure::invalid_argument(std::move(message))));
}

// ---- routes ------------------------------------------------------------------------------------

void l2book_route(const modules::l2book::L2BookModule& m, json_io::JsonValue args, mcp::CancellationToken token,
                  provider::ToolDone done) {
  using namespace modules::l2book;
  auto input = json_io::from_value<GetL2BookInput>(args.get());
  if (!input) return invalid(done, "invalid arguments: " + input.error().message);
  hl_common::Network network = hl_common::Network::Mainnet;
  std::string network_name = "mainnet";
  if (input->network) {
    if (*input->network == "testnet") {
      network = hl_common::Network::Testnet;
      network_name = "testnet";
    } else if (*input->network != "mainnet") {
      return invalid(done, "network must be either `mainnet` or `testnet`");
    }
  }
  if (auto refusal = input->validate()) return invalid(done, std::move(*refusal));
  modules::common::Admission a;
  a.limiter = m.limiter;
  a.gate = m.gate;
  a.weight = 2;
  a.timeout = m.request_timeout;
  a.token = std::move(token);
  a.operation = "l2Book";
  L2BookRequest request{input->coin, input->n_sig_figs, input->mantissa, network};
  a.upstream = [source = m.source, request = std::move(request)](modules::common::UpstreamDone d) mutable {
    return source->fetch(std::move(request), std::move(d));
  };
  a.on_response = [input = std::move(*input), network_name](json_io::JsonValue book) {
    auto data = normalize_book(input, network_name, book);
    return data ? success_result(std::move(*data)) : failure_result(std::move(data.error()));
  };
  a.done = std::move(done);
  modules::common::admit_and_run(std::move(a));
}

void info_route(const modules::info::InfoModule& m, std::string_view name, json_io::JsonValue args,
                mcp::CancellationToken token, provider::ToolDone done) {
  const catalog::InfoSpec* entry = catalog::info_spec_by_tool(name);
  if (!entry || entry->info_type == "l2Book") return invalid(done, "unknown Info API tool");
  auto network = catalog::take_network(args);
  if (!network) return invalid(done, std::move(network.error()));
  auto validated = catalog::validate_fields(entry->fields, std::move(args));
  if (!validated) return invalid(done, std::move(validated.error()));
  if (auto ok = catalog::validate_info_values(*entry, *validated); !ok) return invalid(done, std::move(ok.error()));
  json_io::JsonValue body = catalog::info_wire_payload(*entry, *validated);
  modules::common::Admission a;
  a.limiter = m.limiter;
  a.gate = m.gate;
  a.weight = entry->request_weight;
  a.timeout = m.request_timeout;
  a.token = std::move(token);
  a.operation = std::string(entry->info_type);
  a.upstream = [source = m.source, body = std::move(body),
                net = network->network](modules::common::UpstreamDone d) mutable {
    return source->fetch(std::move(body), net, std::move(d));
  };
  a.on_response = [entry, net_name = network->name](json_io::JsonValue response) {
    return success_result(payload({{"schema_version", 1},
                                   {"transport", "info_http"},
                                   {"network", bsv(net_name)},
                                   {"api_type", bsv(entry->info_type)}},
                                  std::move(response)));
  };
  a.done = std::move(done);
  modules::common::admit_and_run(std::move(a));
}

void exchange_route(const modules::exchange::ExchangeModule& m, std::string_view name, json_io::JsonValue args,
                    mcp::CancellationToken token, provider::ToolDone done) {
  if (const catalog::ActionSpec* entry = catalog::action_spec_by_tool(name)) {
    // Offline: no permit, no weight, nobody contacted.
    auto action = modules::exchange::build_action(*entry, std::move(args));
    if (!action) return invalid(done, std::move(action.error()));
    return done(success_result(payload(
        {{"schema_version", 1}, {"transport", "offline"}, {"api_type", bsv(entry->action_type)}, {"unsigned", true}},
        std::move(*action), "action")));
  }
  if (name != "hyperliquid_exchange_submit_signed") return invalid(done, "unknown Exchange API tool");
  if (!m.allow_signed_submission) return done(failure_result(ToolFailure::write_disabled()));
  auto network = catalog::take_network(args);
  if (!network) return invalid(done, std::move(network.error()));
  auto envelope = modules::exchange::take_signed_envelope(args);
  if (!envelope) return invalid(done, std::move(envelope.error()));
  modules::common::Admission a;
  a.limiter = m.limiter;
  a.gate = m.gate;
  a.weight = modules::exchange::exchange_weight(*envelope);
  a.timeout = m.request_timeout;
  a.token = std::move(token);
  a.operation = "exchange";
  a.upstream = [source = m.source, env = std::move(*envelope),
                net = network->network](modules::common::UpstreamDone d) mutable {
    return source->submit(std::move(env), net, std::move(d));
  };
  a.on_response = [net_name = network->name](json_io::JsonValue response) {
    return success_result(payload(
        {{"schema_version", 1}, {"transport", "exchange_http"}, {"network", bsv(net_name)}, {"api_type", "exchange"}},
        std::move(response)));
  };
  a.done = std::move(done);
  modules::common::admit_and_run(std::move(a));
}

void websocket_route(const modules::websocket::WebSocketModule& m, std::string_view name, json_io::JsonValue args,
                     mcp::CancellationToken token, provider::ToolDone done) {
  using modules::websocket::WsRequest;
  if (const catalog::WsSubscriptionSpec* entry = catalog::ws_subscription_spec(name)) {
    auto network = catalog::take_network(args);
    if (!network) return invalid(done, std::move(network.error()));
    auto max_messages = modules::websocket::take_bounded_u64(args, "max_messages", 1, 1, 10);
    if (!max_messages) return invalid(done, std::move(max_messages.error()));
    auto timeout_ms = modules::websocket::take_bounded_u64(args, "timeout_ms", 3000, 100, 10000);
    if (!timeout_ms) return invalid(done, std::move(timeout_ms.error()));
    auto validated = catalog::validate_fields(entry->fields, std::move(args));
    if (!validated) return invalid(done, std::move(validated.error()));
    if (auto ok = modules::websocket::validate_l2_precision(entry->subscription_type, *validated); !ok)
      return invalid(done, std::move(ok.error()));
    json_io::JsonValue subscription = catalog::to_wire_object(entry->fields, *validated);
    subscription.get().get_object().emplace("type", bsv(entry->subscription_type));
    bj::object request;
    request.emplace("method", "subscribe");
    request.emplace("subscription", std::move(subscription.get()));
    WsRequest r{WsRequest::Kind::Subscription, json_io::JsonValue(bj::value(std::move(request))),
                std::string(entry->channel), *max_messages, *timeout_ms};
    return m.execute(std::move(r), network->network, network->name, std::move(token), std::move(done));
  }
  if (name == "hyperliquid_ws_post_info") {
    auto network = catalog::take_network(args);
    if (!network) return invalid(done, std::move(network.error()));
    bj::object& top = args.get().get_object();
    auto type_it = top.find("info_type");
    if (type_it == top.end() || !type_it->value().is_string())
      return invalid(done, "info_type must be a string from the Info catalog");
    const std::string info_type(type_it->value().get_string());
    top.erase(type_it);
    const catalog::InfoSpec* entry = catalog::info_spec_by_type(info_type);
    if (!entry) return invalid(done, "unknown info_type");
    auto args_it = top.find("arguments");
    if (args_it == top.end() || !args_it->value().is_object()) return invalid(done, "arguments must be an object");
    json_io::JsonValue inner(std::move(args_it->value()));
    top.erase(args_it);
    if (!top.empty()) return invalid(done, "unknown argument for WebSocket post/info");
    auto validated = catalog::validate_fields(entry->fields, std::move(inner));
    if (!validated) return invalid(done, std::move(validated.error()));
    if (auto ok = modules::websocket::validate_l2_precision(entry->info_type, *validated); !ok)
      return invalid(done, std::move(ok.error()));
    if (auto ok = catalog::validate_info_values(*entry, *validated); !ok) return invalid(done, std::move(ok.error()));
    WsRequest r{WsRequest::Kind::PostInfo, catalog::info_wire_payload(*entry, *validated), {}, 1, 3000};
    return m.execute(std::move(r), network->network, network->name, std::move(token), std::move(done));
  }
  if (name == "hyperliquid_ws_submit_signed_action") {
    if (!m.allow_signed_submission) return done(failure_result(ToolFailure::write_disabled()));
    auto network = catalog::take_network(args);
    if (!network) return invalid(done, std::move(network.error()));
    auto envelope = modules::exchange::take_signed_envelope(args);
    if (!envelope) return invalid(done, std::move(envelope.error()));
    WsRequest r{WsRequest::Kind::PostAction, std::move(*envelope), {}, 1, 3000};
    return m.execute(std::move(r), network->network, network->name, std::move(token), std::move(done));
  }
  if (name == "hyperliquid_ws_ping") {
    auto network = catalog::take_network(args);
    if (!network) return invalid(done, std::move(network.error()));
    if (!args.get().get_object().empty()) return invalid(done, "unknown argument for WebSocket ping");
    WsRequest r{WsRequest::Kind::Ping, json_io::JsonValue(), {}, 1, 3000};
    return m.execute(std::move(r), network->network, network->name, std::move(token), std::move(done));
  }
  invalid(done, "unknown WebSocket API tool");
}

}  // namespace

BuiltinProvider::Made BuiltinProvider::l2book(modules::l2book::L2BookModule module) {
  return make(std::move(module), {modules::l2book::L2BookModule::tool()});
}
BuiltinProvider::Made BuiltinProvider::info(modules::info::InfoModule module) {
  return make(std::move(module), modules::info::InfoModule::tools());
}
BuiltinProvider::Made BuiltinProvider::websocket(modules::websocket::WebSocketModule module) {
  auto tools = module.tools();
  return make(std::move(module), std::move(tools));
}
BuiltinProvider::Made BuiltinProvider::exchange(modules::exchange::ExchangeModule module) {
  auto tools = module.tools();
  return make(std::move(module), std::move(tools));
}

void BuiltinProvider::call(std::string_view name, std::optional<json_io::JsonValue> arguments,
                           provider::ToolCallContext context, provider::ToolDone done) const {
  // An absent argument object is an empty one on every route.
  json_io::JsonValue args = arguments ? std::move(*arguments) : json_io::JsonValue(bj::value(bj::object{}));
  if (!args.get().is_object()) args.get().emplace_object();
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, modules::l2book::L2BookModule>)
          l2book_route(m, std::move(args), std::move(context.cancellation), std::move(done));
        else if constexpr (std::is_same_v<M, modules::info::InfoModule>)
          info_route(m, name, std::move(args), std::move(context.cancellation), std::move(done));
        else if constexpr (std::is_same_v<M, modules::websocket::WebSocketModule>)
          websocket_route(m, name, std::move(args), std::move(context.cancellation), std::move(done));
        else
          exchange_route(m, name, std::move(args), std::move(context.cancellation), std::move(done));
      },
      module_);
}

namespace {

[[noreturn]] void stop(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

}  // namespace

std::expected<std::shared_ptr<VornMcpServer>, provider::ProviderRegistryError> VornMcpServer::embedded_with_providers(
    const EmbeddedServerConfig& config, std::vector<std::shared_ptr<const provider::ToolProvider>> app_providers) {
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
  if (config.max_concurrency < 1) stop("max concurrency must be positive");
  if (config.weight_budget < 2) stop("weight budget must admit l2Book");
  if (config.request_timeout <= std::chrono::steady_clock::duration::zero()) stop("request timeout must be positive");
  auto limiter = modules::common::ConcurrencyLimiter::create(config.max_concurrency);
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
  for (auto& p : app_providers) providers.push_back(std::move(p));

  auto registry = provider::ProviderRegistry::build(std::move(providers));
  if (!registry) return std::unexpected(std::move(registry.error()));
  return std::make_shared<VornMcpServer>(std::move(*registry), access::ClientPrincipal::local(config.default_toolset));
}

}  // namespace vorn_mcp::server
