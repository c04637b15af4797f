#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include <boost/json.hpp>

#include <json_io/parse.hpp>
#include <json_io/write.hpp>
#include <mcp/protocol.hpp>

namespace mcp {

namespace bj = boost::json;

bool is_supported_version(std::string_view version) noexcept {
  return std::find(kProtocolVersions.begin(), kProtocolVersions.end(), version) != kProtocolVersions.end();
}

namespace {

using jsonrpc::kNullId;

void write_implementation(json_io::Writer& w, const Implementation& impl) {
  w.begin_object();
  w.key("name");
  w.string(impl.name);
  if (impl.title) {
    w.key("title");
    w.string(*impl.title);
  }
  w.key("version");
  w.string(impl.version);
  if (impl.description) {
    w.key("description");
    w.string(*impl.description);
  }
  w.end_object();
}

void write_capabilities(json_io::Writer& w, const ServerInfo& info) {
  w.begin_object();
  if (info.tools) {
    w.key("tools");
    w.begin_object();
    w.end_object();
  }
  w.end_object();
}

// `{"jsonrpc":"2.0","id":<id>,"result":` — the caller appends the result object and "}".
std::string result_prefix(std::string_view id_json) {
  std::string out;
  out.reserve(64);
  out += R"({"jsonrpc":"2.0","id":)";
  out += id_json;
  out += R"(,"result":)";
  return out;
}

bool stateless(const RequestContext& ctx) { return ctx.revision == kStatelessRevision; }

// A result object's members written by `body` (into an open object), then "resultType" for
// the stateless revision, whose results say they are complete.
template <class Body>
std::string result_response(const RequestContext& ctx, Body&& body) {
  std::string out = result_prefix(ctx.request_id);
  json_io::Writer w(out);
  w.begin_object();
  body(w);
  if (stateless(ctx)) {
    w.key("resultType");
    w.string("complete");
  }
  w.end_object();
  out += '}';
  return out;
}

std::string empty_list_response(const RequestContext& ctx, std::string_view key) {
  return result_response(ctx, [&](json_io::Writer& w) {
    w.key(key);
    w.begin_array();
    w.end_array();
  });
}

RpcError method_not_found(std::string_view method) { return {code::kMethodNotFound, std::string(method), {}}; }
RpcError invalid_params(std::string message) { return {code::kInvalidParams, std::move(message), {}}; }

std::string_view sv(const bj::string& s) { return {s.data(), s.size()}; }

void write_call_result(json_io::Writer& w, const CallToolResult& r) {
  w.key("content");
  w.begin_array();
  for (const auto& text : r.text_content) {
    w.begin_object();
    w.key("type");
    w.string("text");
    w.key("text");
    w.string(text);
    w.end_object();
  }
  w.end_array();
  if (r.structured_content) {
    w.key("structuredContent");
    w.value(*r.structured_content);
  }
  w.key("isError");
  w.boolean(r.is_error);
}

// Checks the per-request client context of `_meta`; sets the request's revision.
std::optional<RpcError> check_meta(const bj::object* params, std::string_view method, RequestContext& ctx) {
  const bj::object* meta = nullptr;
  if (params) {
    if (auto it = params->find("_meta"); it != params->end()) {
      if (!it->value().is_object()) return invalid_params("request _meta must be an object");
      meta = &it->value().get_object();
    }
  }
  const bj::value* version = meta ? meta->if_contains(kMetaProtocolVersion) : nullptr;
  const bj::value* client_info = meta ? meta->if_contains(kMetaClientInfo) : nullptr;
  const bj::value* capabilities = meta ? meta->if_contains(kMetaClientCapabilities) : nullptr;

  if (version && version->is_string() && !is_supported_version(sv(version->get_string()))) {
    RpcError e{code::kUnsupportedProtocolVersion, "Unsupported protocol version", {}};
    bj::object data;
    bj::array supported;
    for (auto v : kProtocolVersions) supported.emplace_back(bj::string_view(v.data(), v.size()));
    data["supported"] = std::move(supported);
    data["requested"] = *version;
    e.data = json_io::JsonValue(bj::value(std::move(data)));
    return e;
  }
  if (!version && ctx.transport_version && !is_supported_version(*ctx.transport_version)) {
    RpcError e{code::kUnsupportedProtocolVersion, "Unsupported protocol version", {}};
    bj::object data;
    bj::array supported;
    for (auto v : kProtocolVersions) supported.emplace_back(bj::string_view(v.data(), v.size()));
    data["supported"] = std::move(supported);
    data["requested"] = bj::string_view(ctx.transport_version->data(), ctx.transport_version->size());
    e.data = json_io::JsonValue(bj::value(std::move(data)));
    return e;
  }

  // A request of the stateless revision carries its client context whether the revision is
  // named in `_meta` or only by the transport's header: without `_meta` it is as malformed as
  // with a broken one.
  const bool uses_context = version || client_info || capabilities || ctx.transport_version == kStatelessRevision;
  if (uses_context || method == "server/discover") {
    std::string missing;
    auto need = [&](bool ok, std::string_view key) {
      if (ok) return;
      if (!missing.empty()) missing += ", ";
      missing += key;
    };
    need(version && version->is_string(), kMetaProtocolVersion);
    bool info_ok = client_info && client_info->is_object();
    if (info_ok) {
      const auto& o = client_info->get_object();
      const auto* name = o.if_contains("name");
      const auto* ver = o.if_contains("version");
      info_ok = name && name->is_string() && ver && ver->is_string();
    }
    need(info_ok, kMetaClientInfo);
    need(capabilities && capabilities->is_object(), kMetaClientCapabilities);
    if (!missing.empty())
      return invalid_params("request _meta is missing or has malformed required fields: " + missing);
    ctx.client_context = true;
    ctx.client_capabilities = json_io::JsonValue(*capabilities);
  }
  if (version)
    ctx.revision = std::string(sv(version->get_string()));
  else if (ctx.transport_version)
    ctx.revision = *ctx.transport_version;
  return std::nullopt;
}

}  // namespace


// Requests that run past `handle`, by owner and request id, so that a cancellation notice
// finds the request it names (and only one of the same owner).
struct Server::InFlight {
  std::mutex mutex;
  std::multimap<std::pair<std::string, std::string>, CancellationToken> requests;
  std::atomic<std::size_t> count{0};
  // For a relaying handler: what the client's initialize settled (revision, capabilities).
  std::string negotiated;
  std::optional<json_io::JsonValue> client_capabilities;

  using Key = std::pair<std::string, std::string>;
  void add(const Key& key, const CancellationToken& token) {
    std::lock_guard lock(mutex);
    requests.emplace(key, token);
    count.fetch_add(1, std::memory_order_relaxed);
  }
  void remove(const Key& key, const CancellationToken& token) {
    std::lock_guard lock(mutex);
    auto [b, e] = requests.equal_range(key);
    for (auto it = b; it != e; ++it) {
      if (it->second.same_as(token)) {
        requests.erase(it);
        count.fetch_sub(1, std::memory_order_relaxed);
        return;
      }
    }
  }
  void cancel(const Key& key) {
    std::vector<CancellationToken> fire;
    {
      std::lock_guard lock(mutex);
      auto [b, e] = requests.equal_range(key);
      for (auto it = b; it != e; ++it) fire.push_back(it->second);
    }
    for (auto& t : fire) t.cancel();
  }
};

namespace {

// The bytes `v` serializes to, counted without keeping them.
std::size_t serialized_size(const bj::value& v) {
  bj::serializer sr;
  sr.reset(&v);
  char buf[16384];
  std::size_t n = 0;
  while (!sr.done()) n += sr.read(buf, sizeof buf).size();
  return n;
}

// A result passed on may be megabytes: written once into a buffer of its final size, with
// room for the transport's line feed.
std::string with_result(std::string_view id_json, const bj::value& result) {
  std::string out = result_prefix(id_json);
  out.reserve(out.size() + serialized_size(result) + 2);
  bj::serializer sr;
  sr.reset(&result);
  while (!sr.done()) {
    const std::size_t at = out.size();
    out.resize(out.capacity() > at ? out.capacity() : at + 16384);
    out.resize(at + sr.read(out.data() + at, out.size() - at).size());
  }
  out += '}';
  return out;
}

bool has_tasks(const std::optional<json_io::JsonValue>& capabilities) {
  if (!capabilities || !capabilities->get().is_object()) return false;
  const bj::value* t = capabilities->get().get_object().if_contains("tasks");
  return t && t->is_object();
}

RpcError missing_tasks_capability() {
  RpcError e{code::kMissingClientCapability, "Missing required client capability", {}};
  bj::object data;
  data["requiredCapabilities"] = bj::object{{"tasks", bj::object{}}};
  e.data = json_io::JsonValue(bj::value(std::move(data)));
  return e;
}

// The answers of a handler that stands in for another server; see relayed_initialize_result.
void handle_relayed(const std::shared_ptr<const ServerHandler>& handler,
                    const std::shared_ptr<Server::InFlight>& in_flight, const bj::object& stored,
                    const std::string& method, bj::object* params, RequestContext ctx, const std::string& id_json,
                    Reply reply) {
  auto fail = [&](RpcError e) { reply(error_response(id_json, e)); };

  if (method == "initialize") {
    std::string requested;
    if (params) {
      if (auto* v = params->if_contains("protocolVersion"); v && v->is_string()) requested = sv(v->get_string());
    }
    if (requested.empty()) return fail(invalid_params("Invalid params: protocolVersion is required"));
    std::string negotiated = requested;
    if (!is_supported_version(requested)) {
      const bj::value* own = stored.if_contains("protocolVersion");
      negotiated = own && own->is_string() ? std::string(sv(own->get_string())) : std::string();
    }
    {
      std::lock_guard lock(in_flight->mutex);
      in_flight->negotiated = negotiated;
      in_flight->client_capabilities.reset();
      if (params) {
        if (auto* c = params->if_contains("capabilities"); c && c->is_object())
          in_flight->client_capabilities = json_io::JsonValue(*c);
      }
    }
    bj::object result = stored;
    result["protocolVersion"] = bj::string_view(negotiated.data(), negotiated.size());
    reply(with_result(id_json, result));
    return;
  }

  // The revision the request runs under: its own, else the one its client's initialize
  // settled; and its capabilities: declared with it, else at initialize.
  std::string version = ctx.revision;
  std::optional<json_io::JsonValue> capabilities = ctx.client_capabilities;
  {
    std::lock_guard lock(in_flight->mutex);
    if (version.empty()) version = in_flight->negotiated;
    if (!capabilities) capabilities = in_flight->client_capabilities;
  }
  const bool initialize_lifecycle = !ctx.client_context && version < kStatelessRevision;

  if (method == "ping") {
    if (!initialize_lifecycle) return fail(method_not_found(method));
    reply(result_response(ctx, [](json_io::Writer&) {}));
    return;
  }
  if (method == "server/discover") {
    reply(result_response(ctx, [&](json_io::Writer& w) {
      w.key("supportedVersions");
      w.begin_array();
      for (auto v : kProtocolVersions) w.string(v);
      w.end_array();
      for (std::string_view key : {"capabilities", "serverInfo", "instructions"}) {
        if (const bj::value* v = stored.if_contains(key)) {
          w.key(key);
          w.value(*v);
        }
      }
    }));
    return;
  }
  if (method == "tasks/get" || method == "tasks/update" || method == "tasks/cancel") {
    const bj::value* offered = stored.if_contains("capabilities");
    const bool offers_tasks = offered && offered->is_object() && offered->get_object().contains("tasks");
    if (offers_tasks && !has_tasks(capabilities)) return fail(missing_tasks_capability());
    return fail(method_not_found(method));
  }
  const bool list = method == "tools/list";
  if (list || method == "tools/call") {
    std::optional<json_io::JsonValue> own;
    if (params) own = json_io::JsonValue(bj::value(*params));
    if (!list) {
      const bj::value* name = params ? params->if_contains("name") : nullptr;
      if (!name || !name->is_string()) return fail(invalid_params("Invalid params: name must be a string"));
      if (auto* a = params->if_contains("arguments"); a && !a->is_null() && !a->is_object())
        return fail(invalid_params("Invalid params: arguments must be an object"));
    }
    // The request's own token: fired by the transport's token and by a cancellation notice.
    CancellationToken request_token = ctx.cancellation.child();
    ctx.cancellation = request_token;
    Server::InFlight::Key key{handler->request_owner(ctx), id_json};
    in_flight->add(key, request_token);
    auto done = [reply = std::move(reply), in_flight, key, request_token, id_json, initialize_lifecycle, list,
                 capabilities = std::move(capabilities), version](RelayedOutcome outcome) mutable {
      in_flight->remove(key, request_token);
      if (!outcome) return reply(error_response(id_json, outcome.error()));
      if (!list) {
        const ResultKind kind = result_kind(*outcome);
        if (kind == ResultKind::kCreateTask && !has_tasks(capabilities))
          return reply(error_response(id_json, missing_tasks_capability()));
        if (kind == ResultKind::kInputRequired && version < kStatelessRevision) {
          return reply(
              error_response(id_json, {code::kInvalidRequest,
                                       "InputRequiredResult requires negotiated protocol version 2026-07-28 or newer",
                                       {}}));
        }
      }
      bj::value& result = outcome->get();
      if (initialize_lifecycle && result.is_object()) {
        if (auto* t = result.get_object().if_contains("resultType");
            t && t->is_string() && t->get_string() == "complete")
          result.get_object().erase("resultType");
      }
      reply(with_result(id_json, result));
    };
    if (list)
      handler->relay_list_tools(ctx, std::move(own), std::move(done));
    else
      handler->relay_call_tool(ctx, std::move(*own), std::move(done));
    return;
  }
  if (method == "prompts/list") return reply(empty_list_response(ctx, "prompts"));
  if (method == "resources/list") return reply(empty_list_response(ctx, "resources"));
  if (method == "resources/templates/list") return reply(empty_list_response(ctx, "resourceTemplates"));
  if (method == "completion/complete") {
    reply(result_response(ctx, [](json_io::Writer& w) {
      w.key("completion");
      w.begin_object();
      w.key("values");
      w.begin_array();
      w.end_array();
      w.end_object();
    }));
    return;
  }
  fail(method_not_found(method));
}

}  // namespace

void ServerHandler::relay_list_tools(const RequestContext&, std::optional<json_io::JsonValue>, RelayedDone done) const {
  done(std::unexpected(method_not_found("tools/list")));
}

void ServerHandler::relay_call_tool(const RequestContext&, json_io::JsonValue, RelayedDone done) const {
  done(std::unexpected(method_not_found("tools/call")));
}

ResultKind result_kind(const json_io::JsonValue& result) {
  const bj::value& v = result.get();
  if (!v.is_object()) return ResultKind::kOther;
  const bj::object& o = v.get_object();
  if (const auto* t = o.if_contains("task"); t && t->is_object()) return ResultKind::kCreateTask;
  if (const auto* r = o.if_contains("resultType");
      (r && r->is_string() && r->get_string() == "input_required") || o.contains("inputRequests"))
    return ResultKind::kInputRequired;
  if (const auto* c = o.if_contains("content"); c && c->is_array()) return ResultKind::kCallTool;
  if (const auto* t = o.if_contains("tools"); t && t->is_array()) return ResultKind::kListTools;
  return ResultKind::kOther;
}

Server::Server(std::shared_ptr<const ServerHandler> handler)
    : handler_(std::move(handler)), in_flight_(std::make_shared<InFlight>()) {}

Server::~Server() = default;

std::size_t Server::in_flight() const { return in_flight_->count.load(std::memory_order_relaxed); }

std::optional<std::string> Server::handle_blocking(std::string_view message, RequestContext ctx) const {
  std::promise<std::optional<std::string>> p;
  auto f = p.get_future();
  handle(message, std::move(ctx), [&p](std::optional<std::string> r) { p.set_value(std::move(r)); });
  return f.get();
}

void Server::handle(std::string_view message, RequestContext ctx, Reply reply) const {
  // A key given twice (at any depth) makes the message ambiguous: one reader may act on the
  // first value and another on the last, so such a message is not one JSON-RPC message at all.
  auto parsed = json_io::parse_value_unique_keys(message);
  if (!parsed) {
    reply(error_response(kNullId, {code::kParseError, "Parse error", {}}));
    return;
  }
  bj::value& root = *parsed;
  if (!root.is_object()) {
    // Batches were dropped from the protocol after 2025-03-26; this server takes one
    // message per call.
    reply(error_response(kNullId, {code::kInvalidRequest, "Invalid Request", {}}));
    return;
  }
  bj::object& msg = root.get_object();
  const jsonrpc::Envelope env = jsonrpc::read_envelope(msg);
  // A response from the peer (result or error, no method) needs no answer.
  if (env.kind == jsonrpc::Kind::kResponse) {
    reply(std::nullopt);
    return;
  }
  const std::string& id_json = env.id_json;
  if (env.kind == jsonrpc::Kind::kInvalid) {
    // The id is echoed only when it is one a client may use.
    reply(error_response(id_json, {code::kInvalidRequest, "Invalid Request", {}}));
    return;
  }
  const std::string& method = env.method;
  const bool notification = env.kind == jsonrpc::Kind::kNotification;

  bj::object* params = nullptr;
  if (auto* p = msg.if_contains("params")) {
    if (!p->is_object()) {
      if (notification)
        reply(std::nullopt);
      else
        reply(error_response(id_json, invalid_params("Invalid params: params must be an object")));
      return;
    }
    params = &p->get_object();
  }

  if (notification) {
    if (method == "notifications/cancelled" && params) {
      if (auto* rid = params->if_contains("requestId");
          rid && (rid->is_string() || rid->is_int64() || rid->is_uint64()))
        in_flight_->cancel({handler_->request_owner(ctx), bj::serialize(*rid)});
    }
    // initialized, progress, roots/list_changed and unknown notifications need nothing here.
    reply(std::nullopt);
    return;
  }

  ctx.request_id = id_json;
  if (method != "initialize") {
    if (auto err = check_meta(params, method, ctx)) {
      reply(error_response(id_json, *err));
      return;
    }
  }

  if (const json_io::JsonValue* relayed = handler_->relayed_initialize_result();
      relayed && relayed->get().is_object()) {
    handle_relayed(handler_, in_flight_, relayed->get().get_object(), method, params, std::move(ctx), id_json,
                   std::move(reply));
    return;
  }

  const ServerInfo& info = handler_->server_info();
  auto fail = [&](RpcError e) { reply(error_response(id_json, e)); };

  if (method == "initialize") {
    std::string requested;
    if (params) {
      if (auto* v = params->if_contains("protocolVersion"); v && v->is_string()) requested = sv(v->get_string());
    }
    if (requested.empty()) return fail(invalid_params("Invalid params: protocolVersion is required"));
    const std::string negotiated = is_supported_version(requested) ? requested : info.offered_version;
    ctx.revision = negotiated;
    reply(result_response(ctx, [&](json_io::Writer& w) {
      w.key("protocolVersion");
      w.string(negotiated);
      w.key("capabilities");
      write_capabilities(w, info);
      w.key("serverInfo");
      write_implementation(w, info.implementation);
      if (info.instructions) {
        w.key("instructions");
        w.string(*info.instructions);
      }
    }));
    return;
  }
  if (method == "ping") {
    if (stateless(ctx)) return fail(method_not_found(method));
    reply(result_response(ctx, [](json_io::Writer&) {}));
    return;
  }
  if (method == "server/discover") {
    reply(result_response(ctx, [&](json_io::Writer& w) {
      w.key("supportedVersions");
      w.begin_array();
      for (auto v : kProtocolVersions) w.string(v);
      w.end_array();
      w.key("capabilities");
      write_capabilities(w, info);
      w.key("serverInfo");
      write_implementation(w, info.implementation);
      if (info.instructions) {
        w.key("instructions");
        w.string(*info.instructions);
      }
    }));
    return;
  }
  if (method == "tools/list") {
    if (!info.tools) return fail(method_not_found(method));
    std::optional<std::string> cursor;
    if (params) {
      if (auto* c = params->if_contains("cursor"); c && c->is_string()) cursor = std::string(sv(c->get_string()));
    }
    ToolsPage page = handler_->list_tools(ctx, std::move(cursor));
    std::size_t size = 64;
    for (const auto& t : page.tools) size += t->size() + 1;
    std::string out = result_prefix(id_json);
    out.reserve(out.size() + size);
    out += R"({"tools":[)";
    for (std::size_t i = 0; i < page.tools.size(); ++i) {
      if (i) out += ',';
      out += *page.tools[i];
    }
    out += ']';
    if (page.next_cursor) {
      out += R"(,"nextCursor":)";
      json_io::append_escaped(out, *page.next_cursor);
    }
    if (page.ttl_ms) {
      out += R"(,"ttlMs":)";
      json_io::append_uint(out, *page.ttl_ms);
    }
    // The stateless revision requires a cacheable result to say who may share it; the list
    // is filtered per principal, so no one else may.
    if (stateless(ctx)) out += R"(,"cacheScope":"private","resultType":"complete")";
    out += "}}";
    reply(std::move(out));
    return;
  }
  if (method == "tools/call") {
    if (!info.tools) return fail(method_not_found(method));
    CallToolParams call;
    const bj::value* name = params ? params->if_contains("name") : nullptr;
    if (!name || !name->is_string()) return fail(invalid_params("Invalid params: name must be a string"));
    call.name = sv(name->get_string());
    if (auto* a = params->if_contains("arguments"); a && !a->is_null()) {
      if (!a->is_object()) return fail(invalid_params("Invalid params: arguments must be an object"));
      call.arguments = json_io::JsonValue(std::move(*a));
    }
    // The request's own token: fired by the transport's token and by a cancellation notice.
    CancellationToken request_token = ctx.cancellation.child();
    ctx.cancellation = request_token;
    InFlight::Key key{handler_->request_owner(ctx), id_json};
    in_flight_->add(key, request_token);
    const bool is_stateless = stateless(ctx);
    handler_->call_tool(ctx, std::move(call),
                        [reply = std::move(reply), in_flight = in_flight_, key = std::move(key), request_token, id_json,
                         is_stateless](CallToolOutcome outcome) mutable {
                          in_flight->remove(key, request_token);
                          if (!outcome) {
                            reply(error_response(id_json, outcome.error()));
                            return;
                          }
                          std::string out = result_prefix(id_json);
                          json_io::Writer w(out);
                          w.begin_object();
                          write_call_result(w, *outcome);
                          if (is_stateless) {
                            w.key("resultType");
                            w.string("complete");
                          }
                          w.end_object();
                          out += '}';
                          reply(std::move(out));
                        });
    return;
  }
  if (method == "subscriptions/listen") {
    if (!stateless(ctx)) return fail(method_not_found(method));
    // Held open with nothing sent on it; completed, empty, once it is cancelled.
    CancellationToken request_token = ctx.cancellation.child();
    InFlight::Key key{handler_->request_owner(ctx), id_json};
    in_flight_->add(key, request_token);
    struct Pending {
      Reply reply;
      std::string text;
      CancellationToken::Registration registration;
    };
    auto pending = std::make_shared<Pending>();
    pending->reply = std::move(reply);
    pending->text = result_response(ctx, [&](json_io::Writer& w) {
      w.key("serverInfo");
      write_implementation(w, info.implementation);
    });
    auto once = std::make_shared<std::atomic<bool>>(false);
    pending->registration =
        request_token.on_cancel([pending, once, in_flight = in_flight_, key, request_token]() mutable {
          if (once->exchange(true)) return;
          in_flight->remove(key, request_token);
          auto p = std::move(pending);
          p->reply(std::move(p->text));
          p->registration = {};
        });
    return;
  }
  if (method == "prompts/list") return reply(empty_list_response(ctx, "prompts"));
  if (method == "resources/list") return reply(empty_list_response(ctx, "resources"));
  if (method == "resources/templates/list") return reply(empty_list_response(ctx, "resourceTemplates"));
  if (method == "completion/complete") {
    reply(result_response(ctx, [](json_io::Writer& w) {
      w.key("completion");
      w.begin_object();
      w.key("values");
      w.begin_array();
      w.end_array();
      w.end_object();
    }));
    return;
  }
  fail(method_not_found(method));
}

}  // namespace mcp
