// The WebSocket tools: bounded samples of the subscription channels, the heartbeat, an
// information query and a signed action over the socket's post channel.
#include <cmath>

#include "tool_parts.hpp"

namespace vorn_mcp::modules::websocket {

namespace bj = boost::json;
using detail::bsv;

// The name serves twice in execute: as the admission's operation and as api_type in the answer. A
// subscription goes by its channel, the other kinds by a fixed label.
std::string WsRequest::operation() const {
  switch (kind) {
    case Kind::Subscription: return channel;
    case Kind::PostInfo: return "post/info";
    case Kind::PostAction: return "post/action";
    case Kind::Ping: return "ping/pong";
  }
  // The switch has no default, so this return covers a kind value outside the enumerators.
  return channel;
}

namespace {

std::string_view submission_state(bool allowed) {
  return allowed ? "Enabled for this dedicated gateway process." : "Disabled by default; calls return WRITE_DISABLED.";
}

}  // namespace

provider::McpTool WebSocketModule::subscription_tool(const catalog::WsSubscriptionSpec& entry) {
  // Read-only but not idempotent: repeating the call samples the feed at another moment.
  return detail::make_tool(entry.tool_name, entry.title,
                           std::string(entry.description) +
                               " Opens one Hyperliquid data WebSocket, collects at most 10 messages inside a bounded "
                               "window, then closes it. No reconnect is attempted.",
                           catalog::schema_with_network(entry.fields, true), {true, false, true});
}

provider::McpTool WebSocketModule::ping_tool() {
  return detail::make_tool("hyperliquid_ws_ping", "Hyperliquid WebSocket Ping",
                           "Open one Hyperliquid WebSocket, send the official heartbeat ping, wait for pong, and close "
                           "it. No reconnect is attempted.",
                           catalog::schema_with_network({}, false), {true, true, true});
}

provider::McpTool WebSocketModule::post_info_tool() {
  return detail::make_tool("hyperliquid_ws_post_info", "Hyperliquid WebSocket Info Query",
                           "Execute one typed, read-only Info query through Hyperliquid WebSocket post/info. The "
                           "request is selected from this server's Info catalog; arbitrary payload types are rejected.",
                           catalog::ws_post_info_schema(), {true, true, true});
}

// Not static, unlike the other definitions, because the description ends with the state of
// allow_signed_submission. The tool is listed in both states, and call enforces the switch.
provider::McpTool WebSocketModule::post_action_tool() const {
  return detail::make_tool("hyperliquid_ws_submit_signed_action", "Hyperliquid WebSocket Signed Action",
                           "Submit an already-signed Hyperliquid envelope through WebSocket post/action. Private keys "
                           "are never accepted. " +
                               std::string(submission_state(allow_signed_submission)),
                           catalog::signed_envelope_schema(), {false, false, true});
}

std::vector<provider::McpTool> WebSocketModule::tools() const {
  std::vector<provider::McpTool> out;
  // The 3 stands for the fixed tools pushed after the loop; adjust it when one is added or
  // removed.
  out.reserve(catalog::WS_SUBSCRIPTION_SPECS.size() + 3);
  for (const auto& s : catalog::WS_SUBSCRIPTION_SPECS) out.push_back(subscription_tool(s));
  out.push_back(post_info_tool());
  out.push_back(ping_tool());
  out.push_back(post_action_tool());
  return out;
}

// Hands a request that call has already checked to the shared admission step, with one closure to
// start the upstream work and one to wrap its answer. Refused calls end in call and do not get
// this far, so they do not touch the limiter.
void WebSocketModule::execute(WsRequest request, hl_common::Network network, std::string_view network_name,
                              mcp::CancellationToken token, provider::ToolDone done) const {
  common::Admission a;
  a.limiter = limiter;
  a.timeout = request_timeout;
  a.token = std::move(token);
  // Must be read before request is moved into the upstream closure below, since a subscription's
  // operation is its channel string.
  a.operation = request.operation();
  request.bound = std::chrono::duration_cast<std::chrono::milliseconds>(request_timeout);
  // The closure holds its own copies of source and network instead of this. It is mutable because
  // it moves the request out, so it can be run only once.
  a.upstream = [source = source, request = std::move(request), network](common::UpstreamDone d) mutable {
    return source->execute(std::move(request), network, std::move(d));
  };
  // network_name is a view into data owned by call, which may have returned when the response
  // arrives, so the name is copied into a string here.
  a.on_response = [op = a.operation, name = std::string(network_name)](json_io::JsonValue response) {
    return common::success_result(detail::transport_payload("websocket", name, op, std::move(response)));
  };
  a.done = std::move(done);
  common::admit_and_run(std::move(a));
}

// Looks the name up among the catalog's subscriptions first, then compares it with the three fixed
// tools. Each branch checks its arguments step by step and returns at the first failure, so done
// is either used for one refusal or moved into execute, not both.
void WebSocketModule::call(std::string_view name, std::optional<json_io::JsonValue> arguments,
                           mcp::CancellationToken token, provider::ToolDone done) const {
  using detail::refuse;
  if (const catalog::WsSubscriptionSpec* entry = catalog::ws_subscription_spec(name)) {
    json_io::JsonValue args = detail::arguments_object(std::move(arguments));
    auto network = catalog::take_network(args);
    if (!network) return refuse(done, std::move(network.error()));
    // Both limits are taken out of args before validate_fields runs, which therefore sees only the
    // network-free remainder that belongs to the subscription. Without them the call collects 1
    // message within 3000 ms.
    auto max_messages = take_bounded_u64(args, "max_messages", 1, 1, 10);
    if (!max_messages) return refuse(done, std::move(max_messages.error()));
    auto timeout_ms = take_bounded_u64(args, "timeout_ms", 3000, 100, 10000);
    if (!timeout_ms) return refuse(done, std::move(timeout_ms.error()));
    auto validated = catalog::validate_fields(entry->fields, std::move(args));
    if (!validated) return refuse(done, std::move(validated.error()));
    if (auto ok = validate_l2_precision(entry->subscription_type, *validated); !ok)
      return refuse(done, std::move(ok.error()));
    json_io::JsonValue subscription = catalog::to_wire_object(entry->fields, *validated);
    // The type comes from the catalog entry, not the caller. For an l2Book entry the message
    // becomes {"method":"subscribe","subscription":{…,"type":"l2Book"}}.
    subscription.get().get_object().emplace("type", bsv(entry->subscription_type));
    bj::object message;
    message.emplace("method", "subscribe");
    message.emplace("subscription", std::move(subscription.get()));
    WsRequest r;
    r.kind = WsRequest::Kind::Subscription;
    r.payload = json_io::JsonValue(bj::value(std::move(message)));
    // Kept apart from the subscription type: the source passes the channel to the subscribe call
    // and also uses it to choose the decoding.
    r.channel = std::string(entry->channel);
    r.max_messages = *max_messages;
    r.timeout_ms = *timeout_ms;
    return execute(std::move(r), network->network, network->name, std::move(token), std::move(done));
  }
  if (name == "hyperliquid_ws_ping") {
    json_io::JsonValue args = detail::arguments_object(std::move(arguments));
    auto network = catalog::take_network(args);
    if (!network) return refuse(done, std::move(network.error()));
    // The network is the one argument a ping accepts; whatever is left after take_network is
    // refused.
    if (!args.get().get_object().empty()) return refuse(done, "unknown argument for WebSocket ping");
    return execute(WsRequest{}, network->network, network->name, std::move(token), std::move(done));
  }
  if (name == "hyperliquid_ws_post_info") {
    json_io::JsonValue args = detail::arguments_object(std::move(arguments));
    auto network = catalog::take_network(args);
    if (!network) return refuse(done, std::move(network.error()));
    bj::object& top = args.get().get_object();
    // Starts as null, so a missing info_type fails the same string check as one of the wrong kind.
    bj::value info_type;
    if (auto it = top.find("info_type"); it != top.end()) {
      info_type = std::move(it->value());
      top.erase(it);
    }
    if (!info_type.is_string()) return refuse(done, "info_type must be a string from the Info catalog");
    const catalog::InfoSpec* entry =
        catalog::info_spec_by_type({info_type.get_string().data(), info_type.get_string().size()});
    if (!entry) return refuse(done, "unknown info_type");
    // Also null until found: leaving out "arguments" is refused, so a query without parameters
    // must still send {}.
    bj::value inner;
    if (auto it = top.find("arguments"); it != top.end()) {
      inner = std::move(it->value());
      top.erase(it);
    }
    if (!inner.is_object()) return refuse(done, "arguments must be an object");
    // Works only after info_type and arguments have been erased above; any other key still in the
    // object is then unknown.
    if (!top.empty()) return refuse(done, "unknown argument for WebSocket post/info");
    auto validated = catalog::validate_fields(entry->fields, json_io::JsonValue(std::move(inner)));
    if (!validated) return refuse(done, std::move(validated.error()));
    // The checks that relate or judge values run on the validated object, after the fields
    // themselves have passed.
    if (auto ok = validate_l2_precision(entry->info_type, *validated); !ok) return refuse(done, std::move(ok.error()));
    if (auto ok = catalog::validate_info_values(*entry, *validated); !ok) return refuse(done, std::move(ok.error()));
    WsRequest r;
    r.kind = WsRequest::Kind::PostInfo;
    r.payload = catalog::info_wire_payload(*entry, *validated);
    return execute(std::move(r), network->network, network->name, std::move(token), std::move(done));
  }
  if (name == "hyperliquid_ws_submit_signed_action") {
    // Switched off: refused before the arguments are looked at.
    if (!allow_signed_submission) return done(common::failure_result(common::ToolFailure::write_disabled()));
    json_io::JsonValue args = detail::arguments_object(std::move(arguments));
    auto network = catalog::take_network(args);
    if (!network) return refuse(done, std::move(network.error()));
    // The envelope is used as the payload as it comes back, without a catalog lookup or the wire
    // conversion that the info query gets.
    auto envelope = take_signed_envelope(args);
    if (!envelope) return refuse(done, std::move(envelope.error()));
    WsRequest r;
    r.kind = WsRequest::Kind::PostAction;
    r.payload = std::move(*envelope);
    return execute(std::move(r), network->network, network->name, std::move(token), std::move(done));
  }
  refuse(done, "unknown WebSocket API tool");
}

// Takes one optional integer out of the arguments and checks its range. A missing key and an
// explicit null both give the default, which must itself lie within min and max. With limits 1 to
// 10, 11 is read as an integer and then refused by the range check.
std::expected<std::uint64_t, std::string> take_bounded_u64(json_io::JsonValue& arguments, std::string_view name,
                                                           std::uint64_t default_value, std::uint64_t min,
                                                           std::uint64_t max) {
  if (!arguments.get().is_object()) arguments.get().emplace_object();
  bj::object& args = arguments.get().get_object();
  std::uint64_t n = default_value;
  if (auto it = args.find(bsv(name)); it != args.end()) {
    bj::value v = std::move(it->value());
    // Erased even if the value turns out to be bad, so that a later check for unknown arguments
    // does not meet this key.
    args.erase(it);
    if (v.is_uint64()) {
      n = v.get_uint64();
    } else if (v.is_int64()) {
      if (v.get_int64() < 0) return std::unexpected(std::string(name) + " must be a positive integer");
      n = static_cast<std::uint64_t>(v.get_int64());
    } else if (v.is_double()) {
      // 3.0 is an integer written with a fraction; 2.5 and -1.0 are not non-negative integers.
      const double d = v.get_double();
      // The comparison is written positively and negated so that NaN fails too. The upper limit is
      // the first double beyond the uint64 range; without it the cast below would be undefined for
      // a value such as 1e20.
      if (!(d >= 0 && d < 18446744073709551616.0 && d == std::floor(d)))
        return std::unexpected(std::string(name) + " must be a positive integer");
      n = static_cast<std::uint64_t>(d);
    } else if (!v.is_null()) {
      return std::unexpected(std::string(name) + " must be an integer");
    }
  }
  if (n < min || n > max)
    return std::unexpected(std::string(name) + " must be between " + std::to_string(min) + " and " +
                           std::to_string(max));
  return n;
}

// Applies to l2Book alone, and there only when mantissa is present. Mantissa 2 with n_sig_figs 5
// passes; with 4, or with n_sig_figs left out, it is refused.
std::expected<void, std::string> validate_l2_precision(std::string_view type, const json_io::JsonValue& validated) {
  if (type != "l2Book") return {};
  const bj::object* m = validated.get().if_object();
  // Tests for the key, not its value, so a mantissa held as null also requires n_sig_figs 5.
  if (!m || !m->contains("mantissa")) return {};
  const bj::value* sig = m->if_contains("n_sig_figs");
  // The catalog keeps one-of values in the form given; the advertised form is a number.
  const bool five =
      sig && ((sig->is_int64() && sig->get_int64() == 5) || (sig->is_uint64() && sig->get_uint64() == 5) ||
              (sig->is_string() && sig->get_string() == "5"));
  if (!five) return std::unexpected(std::string("mantissa is only valid when n_sig_figs is 5"));
  return {};
}

}  // namespace vorn_mcp::modules::websocket
