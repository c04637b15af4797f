/*
 * Turns catalog entries into MCP tool records and carries out the steps behind them for four
 * groups: Info requests, the order book, WebSocket sampling and exchange actions. Arguments arrive
 * as JSON, helpers take out or validate single members, and a source object then sends the request
 * and hands an expected-style result to a completion callback. The order-book source goes through
 * the Info source, while a WebSocket call goes through the common admission step, which holds the
 * limiter, timeout and cancellation token. Building an action stays local and yields JSON without
 * touching a source; sending a signed envelope is a separate path through the exchange source.
 */
#include <cstdio>
#include <cstdlib>

#include <boost/json.hpp>

#include <hl_common/exchange.hpp>
#include <hl_common/info.hpp>
#include <json_io/parse.hpp>
#include <json_io/read.hpp>
#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/access.hpp>
#include <vorn_mcp/exchange_tools.hpp>

namespace vorn_mcp::modules {

namespace bj = boost::json;

namespace {

// Gives a Boost view of the same bytes without copying, so the text behind it must outlive the
// view. Passing the view to a Boost.JSON emplace copies the characters into the new value.
bj::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

// The tool builders below end here, so their tools share one generic output schema and take their
// hints from the access policy. The hints are looked up by name: a tool whose name the policy
// lacks is still built, but carries no annotations.
provider::McpTool make_tool(std::string_view name, std::string_view title, std::string description,
                            provider::Schema input) {
  provider::McpTool t;
  t.name = std::string(name);
  t.title = std::string(title);
  t.description = std::move(description);
  t.input_schema = std::move(input);
  t.output_schema = catalog::generic_output_schema();
  t.annotations = builtin_annotations(name, title);
  return t;
}

// Returns a reference into v, replacing a value that is not an object (null, array, string) with
// an empty object first. Callers can then look up members without a separate kind check, and such
// input behaves as if no member had been given. The reference is good only while v keeps that
// object.
bj::object& object_of(json_io::JsonValue& v) {
  if (!v.get().is_object()) v.get().emplace_object();
  return v.get().get_object();
}

}  // namespace

// Derives the hints from the policy entry so that the listing and the access rules cannot drift
// apart. Destructive is simply the opposite of read-only: a policy with read_only false yields
// destructive true, even for a tool that changes little.
std::optional<provider::ToolAnnotations> builtin_annotations(std::string_view tool_name, std::string_view title) {
  const auto policy = access::tool_policy(tool_name);
  if (!policy) return std::nullopt;
  provider::ToolAnnotations a;
  a.title = std::string(title);
  a.read_only_hint = policy->read_only;
  a.destructive_hint = !policy->read_only;
  a.idempotent_hint = policy->idempotent;
  // Only the offline action builders stay inside the gateway.
  a.open_world_hint = policy->access != access::ToolAccess::ExchangeBuild;
  return a;
}

// ---- information -------------------------------------------------------------------------------

namespace info {

common::UpstreamHandle LiveInfoSource::fetch(json_io::JsonValue body, hl_common::Network network,
                                             common::UpstreamDone done) const {
  // The request object reports one result, and the handler maps it to one call of done: the value
  // is moved out on success, the error on failure. done is moved into the handler because the
  // reply may come after fetch has returned.
  return hl_common::info::info_post<json_io::JsonValue>(network, body)
      .start([done = std::move(done)](hl_common::info::Request<json_io::JsonValue>::Result r) {
        if (r)
          done(std::move(*r));
        else
          done(std::unexpected(std::move(r.error())));
      });
}

// The request type is written into the description as well, so the client sees which Info call
// stands behind the tool. The wording about signing holds for the whole catalog of Info requests,
// so an entry added there inherits it.
provider::McpTool InfoModule::tool_for(const catalog::InfoSpec& entry) {
  return make_tool(entry.tool_name, entry.title,
                   std::string(entry.description) + " Public read-only Info HTTP API `" + std::string(entry.info_type) +
                       "`; never signs or trades.",
                   catalog::schema_with_network(entry.fields, false));
}

std::vector<provider::McpTool> InfoModule::tools() {
  std::vector<provider::McpTool> out;
  // The l2Book entry sits in the same catalog but is listed by L2BookModule, which adds a level
  // limit to its schema. Without this filter the same tool name would appear twice.
  for (const auto& s : catalog::INFO_SPECS)
    if (s.info_type != "l2Book") out.push_back(tool_for(s));
  return out;
}

}  // namespace info

// ---- order book ----------------------------------------------------------------------------------

namespace l2book {

// Writes the Info request by hand and lets LiveInfoSource send it, so both share one path for
// errors and completion. The network is not part of the body; it is passed beside it.
common::UpstreamHandle LiveL2BookSource::fetch(L2BookRequest request, common::UpstreamDone done) const {
  bj::object body;
  body.emplace("type", "l2Book");
  body.emplace("coin", request.coin);
  // The two precision members are left out when unset rather than sent as null. With n_sig_figs 5
  // and mantissa 2 the body gains nSigFigs 5 and mantissa 2; with neither it holds just type and
  // coin.
  if (request.n_sig_figs) body.emplace("nSigFigs", *request.n_sig_figs);
  if (request.mantissa) body.emplace("mantissa", *request.mantissa);
  return info::LiveInfoSource().fetch(json_io::JsonValue(bj::value(std::move(body))), request.network, std::move(done));
}

// Returns the text of the first broken rule, or nullopt when the input passes. These are the
// checks that reading the record cannot express, such as the tie between mantissa and n_sig_figs.
std::optional<std::string> GetL2BookInput::validate() const {
  const std::string_view c = unicode_text::trim(coin);
  // The length is counted in characters, not bytes: 64 two-byte characters take 128 bytes and
  // still pass.
  const std::size_t chars = unicode_text::char_count(c);
  if (chars < 1 || chars > 64) return "coin must contain between 1 and 64 characters";
  for (std::size_t i = 0; i < c.size();) {
    char32_t cp = 0;
    // A decode length of 0 means the bytes could not be read as a character. It has to be refused
    // before i is advanced, because adding 0 would keep the loop at the same place for ever.
    const std::size_t n = unicode_text::decode_utf8(c, i, cp);
    if (n == 0 || unicode_text::is_white_space(cp) || cp < 32 || (cp >= 127 && cp <= 159))
      return "coin must not contain whitespace or control characters";
    i += n;
  }
  if (max_levels_per_side < 1 || max_levels_per_side > 20) return "max_levels_per_side must be between 1 and 20";
  // An empty optional compares unequal to 5, so a mantissa without n_sig_figs is refused by the
  // same test as a mantissa with n_sig_figs 4.
  if (mantissa && n_sig_figs != 5u) return "mantissa is valid only when n_sig_figs is 5";
  return std::nullopt;
}

// coin is the one member a caller must give; the others fall back to the defaults of the struct.
JSON_IO_DEFINE_STRICT_RECORD(GetL2BookInput, "GetL2BookInput", JSON_IO_FIELD(GetL2BookInput, coin, Required),
                             JSON_IO_FIELD(GetL2BookInput, network, Default),
                             JSON_IO_FIELD(GetL2BookInput, n_sig_figs, Default),
                             JSON_IO_FIELD(GetL2BookInput, mantissa, Default),
                             JSON_IO_FIELD(GetL2BookInput, max_levels_per_side, Default))

L2BookModule L2BookModule::with_shared_policy(std::shared_ptr<const L2BookSource> source,
                                              std::shared_ptr<common::ConcurrencyLimiter> limiter,
                                              std::shared_ptr<policy::WeightGate> gate, Duration request_timeout) {
  // A zero or negative timeout is treated as a setup error and ends the process at once, with the
  // reason on stderr, instead of producing a module whose requests could not finish in time.
  if (request_timeout <= Duration::zero()) {
    std::fputs("request timeout must be positive\n", stderr);
    std::abort();
  }
  // The limiter and the gate come in as shared pointers, so other modules can hold the same ones
  // and draw on one common budget.
  return L2BookModule{std::move(source), std::move(limiter), std::move(gate), request_timeout};
}

provider::McpTool L2BookModule::tool() {
  // The result is dereferenced without a test, so the catalog must keep an entry of type l2Book.
  const catalog::InfoSpec& entry = *catalog::info_spec_by_type("l2Book");
  auto schema = catalog::schema_with_network(entry.fields, false);
  // The catalog hands out a shared, constant schema. The extra property therefore goes into a
  // copy, and props refers into that copy, which may be moved away only after the last change.
  json_io::JsonValue copy = *schema;
  auto& props = copy.get().at("properties").as_object();
  bj::object levels;
  levels.emplace("type", "integer");
  // These bounds repeat the ones in GetL2BookInput::validate and must change together with them.
  // The limit belongs to this tool alone: it is applied to the reply in normalize_book and is
  // never put into the request body.
  levels.emplace("minimum", 1);
  levels.emplace("maximum", 20);
  levels.emplace("default", 20);
  levels.emplace("description", "Maximum price levels returned per side.");
  props.emplace("max_levels_per_side", std::move(levels));
  return make_tool(entry.tool_name, entry.title,
                   std::string(entry.description) + " Public read-only Info HTTP API `l2Book`; never signs or trades.",
                   std::make_shared<const json_io::JsonValue>(std::move(copy)));
}

// Checks the shape of the raw reply and cuts it to the requested depth. Price levels are copied as
// they came, without looking inside them, and a failure here is reported as UPSTREAM_SCHEMA and
// marked as not retryable.
std::expected<json_io::JsonValue, common::ToolFailure> normalize_book(const GetL2BookInput& input,
                                                                      std::string_view network_name,
                                                                      const json_io::JsonValue& book) {
  auto schema_failure = [](std::string message) {
    return std::unexpected(common::ToolFailure{"UPSTREAM_SCHEMA", std::move(message), false, std::nullopt});
  };
  const bj::object* b = book.get().if_object();
  const bj::value* coin = b ? b->if_contains("coin") : nullptr;
  if (coin && coin->is_string() && coin->get_string() != bsv(input.coin))
    return schema_failure("Hyperliquid returned a book for a different coin");
  const bj::value* levels = b ? b->if_contains("levels") : nullptr;
  // The tests run from the outside in, each one making the next access valid: present, array, two
  // sides, then both sides arrays. The later lines index the sides with no further checks, and b
  // cannot be null past this point.
  if (!levels || !levels->is_array() || levels->get_array().size() != 2 || !levels->get_array()[0].is_array() ||
      !levels->get_array()[1].is_array())
    return schema_failure("Hyperliquid l2Book response must contain exactly bid and ask sides");
  bj::object data;
  data.emplace("network", bsv(network_name));
  data.emplace("coin", bsv(input.coin));
  // A reply without a time yields an explicit null, so the member is present either way.
  data.emplace("time", b->contains("time") ? b->at("time") : bj::value(nullptr));
  // Position decides the meaning: the first array becomes bids and the second asks. Levels are
  // taken from the front, so the order of the reply is kept.
  for (int side = 0; side < 2; ++side) {
    bj::array cut;
    const auto& all = levels->get_array()[side].get_array();
    for (std::size_t i = 0; i < all.size() && i < input.max_levels_per_side; ++i) cut.push_back(all[i]);
    data.emplace(side == 0 ? "bids" : "asks", std::move(cut));
  }
  // Compares the full side with the limit, not the cut one. With a limit of 20, a side of 25
  // levels gives 20 entries and true, while a side of exactly 20 gives false.
  data.emplace("bids_truncated", levels->get_array()[0].get_array().size() > input.max_levels_per_side);
  data.emplace("asks_truncated", levels->get_array()[1].get_array().size() > input.max_levels_per_side);
  return json_io::JsonValue(bj::value(std::move(data)));
}

}  // namespace l2book

// ---- WebSocket -----------------------------------------------------------------------------------

namespace websocket {

// The text serves twice in execute, as the operation name of the admission and as api_type in the
// answer, so changing it also changes what clients receive.
std::string WsRequest::operation() const {
  switch (kind) {
    case Kind::Subscription: return channel;
    case Kind::PostInfo: return "post/info";
    case Kind::PostAction: return "post/action";
    case Kind::Ping: return "ping/pong";
  }
  // Reached only if kind holds a value outside the cases above; it also gives the function a
  // result on that path.
  return channel;
}

common::UpstreamHandle UnavailableWebSocketSource::execute(WsRequest, hl_common::Network,
                                                           common::UpstreamDone done) const {
  // The callback runs before this function returns, so a caller must be ready for the result
  // before it holds the handle. The handle returned is empty because no work was started.
  done(std::unexpected(hl_common::error::Error(hl_common::error::WsError{"WebSocket sampling is not available"})));
  return {};
}

// The limits named in the text are a promise to the client; the collecting itself is done by the
// source, so the two have to agree.
provider::McpTool WebSocketModule::subscription_tool(const catalog::WsSubscriptionSpec& entry) {
  return make_tool(entry.tool_name, entry.title,
                   std::string(entry.description) +
                       " Opens one Hyperliquid data WebSocket, collects at most 10 messages inside a bounded window, "
                       "then closes it. No reconnect is attempted.",
                   catalog::schema_with_network(entry.fields, true));
}

provider::McpTool WebSocketModule::ping_tool() {
  return make_tool("hyperliquid_ws_ping", "Hyperliquid WebSocket Ping",
                   "Open one Hyperliquid WebSocket, send the official heartbeat ping, wait for pong, and close it. No "
                   "reconnect is attempted.",
                   catalog::schema_with_network({}, false));
}

provider::McpTool WebSocketModule::post_info_tool() {
  return make_tool("hyperliquid_ws_post_info", "Hyperliquid WebSocket Info Post",
                   "Send one typed Info API request through a Hyperliquid WebSocket post/info message and close the "
                   "socket. Public read-only; never signs or trades.",
                   catalog::ws_post_info_schema());
}

// Uses the same envelope schema as the HTTP submission tool, so a client can send one signed
// envelope by either route.
provider::McpTool WebSocketModule::post_action_tool() {
  return make_tool("hyperliquid_ws_submit_signed_action", "Hyperliquid WebSocket Signed Action",
                   "Submit an already-signed Hyperliquid envelope through WebSocket post/action. Private keys are "
                   "never accepted.",
                   catalog::signed_envelope_schema());
}

// One tool for each subscription entry comes first, followed by the three fixed ones, which have
// no subscription entry.
std::vector<provider::McpTool> WebSocketModule::tools() const {
  std::vector<provider::McpTool> out;
  for (const auto& s : catalog::WS_SUBSCRIPTION_SPECS) out.push_back(subscription_tool(s));
  out.push_back(post_info_tool());
  out.push_back(ping_tool());
  out.push_back(post_action_tool());
  return out;
}

// Packs the call into one admission record and returns; the outcome reaches the caller through
// done. The handlers hold copies of what they need and do not refer to this module or to the
// caller's views.
void WebSocketModule::execute(WsRequest request, hl_common::Network network, std::string_view network_name,
                              mcp::CancellationToken token, provider::ToolDone done) const {
  common::Admission a;
  a.limiter = limiter;
  a.timeout = request_timeout;
  a.token = std::move(token);
  // The name must be read before the request is moved into the upstream handler below. op is a
  // second copy, because the admission record itself is moved away at the end.
  a.operation = request.operation();
  const std::string op = a.operation;
  // The handler is mutable because it gives the request away when it runs, which makes it fit for
  // one run only.
  a.upstream = [source = source, request = std::move(request), network](common::UpstreamDone d) mutable {
    return source->execute(std::move(request), network, std::move(d));
  };
  // network_name is a view into the caller's text, so it is copied into a string that can wait for
  // the reply.
  a.on_response = [op, name = std::string(network_name)](json_io::JsonValue response) {
    bj::object payload;
    payload.emplace("schema_version", 1);
    payload.emplace("transport", "websocket");
    payload.emplace("network", name);
    payload.emplace("api_type", op);
    payload.emplace("response", std::move(response.get()));
    return common::success_result(json_io::JsonValue(bj::value(std::move(payload))));
  };
  a.done = std::move(done);
  common::admit_and_run(std::move(a));
}

// Takes a numeric option out of the arguments and returns it. An absent or null member gives
// default_value, which is returned as is and not compared with min and max, so callers must pass a
// fitting default.
std::expected<std::uint64_t, std::string> take_bounded_u64(json_io::JsonValue& arguments, std::string_view name,
                                                           std::uint64_t default_value, std::uint64_t min,
                                                           std::uint64_t max) {
  bj::object& args = object_of(arguments);
  auto it = args.find(bsv(name));
  if (it == args.end()) return default_value;
  bj::value v = std::move(it->value());
  // The member is removed even when its value is then refused, so later validation of the
  // remaining arguments does not meet a name it has no field for.
  args.erase(it);
  if (v.is_null()) return default_value;
  if (!v.is_number()) return std::unexpected(std::string(name) + " must be an integer");
  std::uint64_t n = 0;
  // Boost.JSON keeps a parsed integer as signed when it fits and as unsigned above that, so both
  // kinds are accepted. A fraction such as 2.5 or a negative number ends in the last branch; zero
  // passes here and is judged by min.
  if (v.is_uint64())
    n = v.get_uint64();
  else if (v.is_int64() && v.get_int64() >= 0)
    n = static_cast<std::uint64_t>(v.get_int64());
  else
    return std::unexpected(std::string(name) + " must be a positive integer");
  if (n < min || n > max)
    return std::unexpected(std::string(name) + " must be between " + std::to_string(min) + " and " +
                           std::to_string(max));
  return n;
}

// Applies the mantissa rule to subscription fields that have already been validated. Types other
// than l2Book pass untouched, as does an l2Book without a mantissa.
std::expected<void, std::string> validate_l2_precision(std::string_view type, const json_io::JsonValue& validated) {
  if (type != "l2Book") return {};
  const bj::object* m = validated.get().if_object();
  if (!m || !m->contains("mantissa")) return {};
  const bj::value* sig = m->if_contains("n_sig_figs");
  // The figure may be held as a signed integer, an unsigned integer or the text 5, so the three
  // forms are compared separately. A missing n_sig_figs leaves sig null and counts as not five.
  const bool five =
      sig && ((sig->is_int64() && sig->get_int64() == 5) || (sig->is_uint64() && sig->get_uint64() == 5) ||
              (sig->is_string() && sig->get_string() == "5"));
  if (!five) return std::unexpected(std::string("mantissa is only valid when n_sig_figs is 5"));
  return {};
}

}  // namespace websocket

// ---- exchange --------------------------------------------------------------------------------------

namespace exchange {

common::UpstreamHandle LiveExchangeSource::submit(json_io::JsonValue envelope, hl_common::Network network,
                                                  common::UpstreamDone done) const {
  // The envelope is written out as compact JSON and posted unchanged in content. There are three
  // outcomes, each ending in one call of done: a transport error, a body that is not JSON, or the
  // parsed reply.
  return hl_common::exchange::client().post_json(
      hl_common::exchange_url(network), envelope.to_compact(), [done = std::move(done)](hl_common::http::Result r) {
        if (!r) return done(std::unexpected(hl_common::error::Error(std::move(r.error()))));
        auto parsed = json_io::parse_value(r->body);
        // A parse error is wrapped as a read error with both position values set to zero, so
        // callers see the same error type as for other failed calls.
        if (!parsed) return done(std::unexpected(hl_common::error::Error(json_io::ReadError{parsed.error(), 0, 0})));
        done(json_io::JsonValue(std::move(*parsed)));
      });
}

// Uses the schema without a network member, since the built action is the same object for
// whichever network it is later sent to.
provider::McpTool ExchangeModule::action_tool(const catalog::ActionSpec& entry) {
  return make_tool(entry.tool_name, entry.title,
                   std::string(entry.description) +
                       " Returns an unsigned action object only. It never signs, accesses a wallet, or submits to "
                       "Hyperliquid.",
                   catalog::schema_without_network(entry.fields));
}

// Depends on the setting of this module, hence not static like action_tool. The tool stays in the
// list when submission is off, and its description tells the client which answer to expect.
provider::McpTool ExchangeModule::submit_tool() const {
  return make_tool("hyperliquid_exchange_submit_signed", "Hyperliquid Signed Exchange Submission",
                   std::string("Submit an already-signed envelope to Hyperliquid HTTP POST /exchange. Private keys are "
                               "never accepted. ") +
                       (allow_signed_submission ? "Enabled for this dedicated gateway process."
                                                : "Disabled by default; calls return WRITE_DISABLED."),
                   catalog::signed_envelope_schema());
}

std::vector<provider::McpTool> ExchangeModule::tools() const {
  std::vector<provider::McpTool> out;
  for (const auto& s : catalog::ACTION_SPECS) out.push_back(action_tool(s));
  out.push_back(submit_tool());
  return out;
}

// Validates the arguments against the entry's fields, renames them to wire form and adds the
// action type last. A validation error is returned as text before anything is built.
std::expected<json_io::JsonValue, std::string> build_action(const catalog::ActionSpec& entry,
                                                            json_io::JsonValue arguments) {
  auto validated = catalog::validate_fields(entry.fields, std::move(arguments));
  if (!validated) return std::unexpected(std::move(validated.error()));
  json_io::JsonValue wire = catalog::to_wire_object(entry.fields, *validated);
  // action refers into wire, so the edits below change the value that is returned.
  bj::object& action = object_of(wire);
  // "f" and "a" travel only when true.
  for (const char* flag : {"f", "a"}) {
    // Anything but a boolean true is dropped, so an explicit false gives the same action as
    // leaving the argument out.
    if (auto it = action.find(flag); it != action.end() && !(it->value().is_bool() && it->value().get_bool()))
      action.erase(it);
  }
  action.emplace("type", bsv(entry.action_type));
  return wire;
}

// The weight grows with the longest array directly inside the action: 39 entries give 1, 40 give 2
// and 80 give 3. Arrays nested deeper are not counted, several arrays are not added up, and an
// envelope without an action object weighs 1.
std::uint32_t exchange_weight(const json_io::JsonValue& envelope) {
  const bj::object* e = envelope.get().if_object();
  const bj::value* action = e ? e->if_contains("action") : nullptr;
  if (!action || !action->is_object()) return 1;
  std::size_t longest = 0;
  for (const auto& kv : action->get_object())
    if (kv.value().is_array()) longest = std::max(longest, kv.value().get_array().size());
  return static_cast<std::uint32_t>(1 + longest / 40);
}

// Moves the envelope out of the arguments and checks its shape, leaving the other arguments in
// place for the caller. It looks at structure only; whether the signature fits the action is not
// decided here.
std::expected<json_io::JsonValue, std::string> take_signed_envelope(json_io::JsonValue& arguments) {
  bj::object& args = object_of(arguments);
  auto it = args.find("signed_envelope");
  if (it == args.end()) return std::unexpected(std::string("signed_envelope is required"));
  bj::value env = std::move(it->value());
  args.erase(it);
  if (!env.is_object()) return std::unexpected(std::string("signed_envelope must be an object"));
  const bj::object& o = env.get_object();
  // Unknown members are refused by name. vaultAddress and expiresAfter may be present or absent,
  // while action, nonce and signature are required by the checks below.
  for (const auto& kv : o) {
    const std::string_view k(kv.key().data(), kv.key().size());
    if (k != "action" && k != "nonce" && k != "signature" && k != "vaultAddress" && k != "expiresAfter")
      return std::unexpected("signed_envelope has an unknown member `" + std::string(k) + "`");
  }
  const bj::value* action = o.if_contains("action");
  // The chain yields null at the first missing link, so one test covers a missing action, an
  // action that is not an object and a missing type.
  const bj::value* type = action && action->is_object() ? action->get_object().if_contains("type") : nullptr;
  if (!type || !type->is_string() || type->get_string().empty() || type->get_string().size() > 128)
    return std::unexpected(std::string("signed_envelope action must be an object with a non-empty type"));
  const bj::value* nonce = o.if_contains("nonce");
  // Both integer kinds are allowed, because a nonce small enough for a signed integer is stored as
  // one by the parser. Zero is accepted.
  if (!nonce || !(nonce->is_uint64() || (nonce->is_int64() && nonce->get_int64() >= 0)))
    return std::unexpected(std::string("signed_envelope nonce must be a non-negative integer"));
  const bj::value* sig = o.if_contains("signature");
  if (!sig || !sig->is_object() || !sig->get_object().contains("r") || !sig->get_object().contains("s") ||
      !sig->get_object().contains("v"))
    return std::unexpected(std::string("signed_envelope signature must hold r, s and v"));
  return json_io::JsonValue(std::move(env));
}

}  // namespace exchange

}  // namespace vorn_mcp::modules
