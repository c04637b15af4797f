/*
 * Turns the text of one JSON-RPC message into one reply: the text is parsed, its envelope and
 * `_meta` are checked, and one method table picks the answer. Two Answers classes fill in what
 * differs, one from the handler's own tools, the other from another server's stored initialize
 * result. Calls that may outlast handle() are entered in a shared table under owner and request
 * id, where a cancellation notice looks them up; their callbacks take the entry out before
 * replying. The checks come before the dispatch because the answers read the revision and request
 * id these leave in the context.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include <boost/json.hpp>

#include <json_io/parse.hpp>
#include <json_io/record_io.hpp>
#include <mcp/protocol.hpp>

namespace mcp {

namespace bj = boost::json;

bool is_supported_version(std::string_view version) noexcept {
  return std::find(kProtocolVersions.begin(), kProtocolVersions.end(), version) != kProtocolVersions.end();
}

namespace {

bool given(const std::optional<std::string>& v) { return v.has_value(); }

}  // namespace

// serverInfo: the name, title and version, then the description; the optional ones only when
// given.
JSON_IO_DEFINE_RECORD_WRITER(Implementation, JSON_IO_WRITE_FIELD(Implementation, name),
                             JSON_IO_WRITE_FIELD_IF(Implementation, title, given),
                             JSON_IO_WRITE_FIELD(Implementation, version),
                             JSON_IO_WRITE_FIELD_IF(Implementation, description, given))

namespace {

using jsonrpc::kNullId;

void write_capabilities(json_io::Writer& w, const ServerInfo& info) {
  w.begin_object();
  // The tools capability is an empty object, which announces tools without promising list change
  // notices. Without tools the whole capabilities object is written as {}.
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
  // The id is already JSON text and goes in unescaped: a string id brings its own quotes and a
  // number has none.
  out += id_json;
  out += R"(,"result":)";
  return out;
}

// An exact match. The revision is empty for a client that named none in `_meta` or a header, so
// such a request counts as not stateless.
bool stateless(const RequestContext& ctx) { return ctx.revision == kStatelessRevision; }

// A result object's members written by `body` (into an open object), then "resultType" for
// the stateless revision, whose results say they are complete.
template <class Body>
std::string result_response(const RequestContext& ctx, Body&& body) {
  // With id 7 and a body that writes nothing, the text is {"jsonrpc":"2.0","id":7,"result":{}},
  // and under the stateless revision the inner object becomes {"resultType":"complete"}. The body
  // must write whole key and value pairs and leave the object open, as it is closed here.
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

// Writes members only, into an object the caller has opened and will close. "content" and
// "isError" are written even for an empty result; "structuredContent" appears only when the
// handler gave one.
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
  // Stays null when there are no params or no `_meta`; the three lookups below then find nothing,
  // and whether that is an error depends on the method and the transport's header.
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

  // An unknown revision is reported before missing fields, with the supported list, so the client
  // can choose again. A version that is not a string passes this test and is rejected below as
  // malformed.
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
  // The header's revision is judged only when `_meta` names none, because a version in `_meta`
  // takes precedence when the revision is set at the end.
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
  // One context key is enough to require all three, so a context is either complete or an error.
  // server/discover needs it even when no key was sent.
  if (uses_context || method == "server/discover") {
    std::string missing;
    // Gathers every bad key before answering, so the client learns of them all at once: with only
    // the version sent, the message names the client info and the capabilities, separated by a
    // comma.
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
    // Reached only when all three fields passed, so client_context being true guarantees that
    // client_capabilities holds an object.
    ctx.client_context = true;
    ctx.client_capabilities = json_io::JsonValue(*capabilities);
  }
  // The version is a string here: its presence alone turns on the check above, which returns an
  // error for any other type. With neither source the revision stays empty.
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
  // Guards the request table and the two values settled by initialize. The count is atomic so that
  // it can be read without this lock.
  std::mutex mutex;
  // A multimap, because a client may reuse an id while an earlier request with it still runs.
  // Entries under one key are told apart by their token.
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
  // Takes out the one entry whose token shares the caller's flag, leaving a second request under
  // the same key alone. When no entry matches, nothing happens and the count stays right.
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
    // The tokens are copied out and fired after the lock is released, because a fired callback may
    // call remove(), as the one for subscriptions/listen does, and would block on this mutex.
    // Every request under the key is fired; an unknown key fires none.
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
  // A dry run through a fixed buffer: the serializer hands out the text piece by piece and only
  // the lengths are added up. It costs a second pass over the value but no large allocation.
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
  // The 2 covers the closing brace and a line feed. For id 7 the prefix is 33 bytes, so a 1000
  // byte result asks for 1035; the finished text takes 1034 and leaves one byte for the transport.
  out.reserve(out.size() + serialized_size(result) + 2);
  bj::serializer sr;
  sr.reset(&result);
  while (!sr.done()) {
    const std::size_t at = out.size();
    // Opens the whole spare capacity for the serializer to write into, then cuts the string back
    // to what was really written. The 16384 applies only when no spare room is left, so that each
    // pass has space to make progress.
    out.resize(out.capacity() > at ? out.capacity() : at + 16384);
    out.resize(at + sr.read(out.data() + at, out.size() - at).size());
  }
  out += '}';
  return out;
}

bool has_tasks(const std::optional<json_io::JsonValue>& capabilities) {
  // Only an object counts as a declaration: absent capabilities, or "tasks" given as true or null,
  // are treated as not declared.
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

// The request's own token, fired by the transport's token and by a cancellation notice that
// names the request, and the place the request is kept under while it runs.
struct Tracked {
  CancellationToken token;
  Server::InFlight::Key key;
};

// Call this before handing the request to the handler. The context's token is swapped for the
// child, so the handler watches the token a notice can fire, and the entry must already be there
// when a callback that runs at once removes it. The key and token returned are both needed for
// that removal.
Tracked track(const ServerHandler& handler, Server::InFlight& in_flight, RequestContext& ctx) {
  Tracked t{ctx.cancellation.child(), {}};
  ctx.cancellation = t.token;
  t.key = {handler.request_owner(ctx), ctx.request_id};
  in_flight.add(t.key, t.token);
  return t;
}

// What a server answers for itself, where a server that serves its own tools and one that
// stands in for another differ; the method table around it is one. A method returns the
// error to answer with, or takes `reply` and answers (perhaps later).
class Answers {
 public:
  virtual ~Answers() = default;
  // `requested` is the client's protocolVersion, never empty.
  virtual void initialize(const std::string& requested, const bj::object* params, RequestContext& ctx, Reply reply) = 0;
  // Takes the context because the answer depends on the revision the request runs under; false
  // makes the table answer "method not found".
  virtual bool answers_ping(const RequestContext& ctx) = 0;
  // server/discover's members after supportedVersions.
  virtual void write_discovery(json_io::Writer& w) = 0;
  virtual bool offers_tools() = 0;
  virtual void list_tools(bj::object* params, RequestContext& ctx, Reply reply) = 0;
  // `params` hold a string "name", and "arguments" only as an object or null.
  virtual void call_tool(bj::object& params, RequestContext& ctx, Reply reply) = 0;
  // The error for tasks/* when it is not "method not found".
  virtual std::optional<RpcError> task_refusal(const RequestContext&) { return std::nullopt; }
  // The reply is taken by reference because the caller still needs it to send a returned error. An
  // override may move it away only when it returns no error.
  virtual std::optional<RpcError> listen(RequestContext&, Reply&) { return method_not_found("subscriptions/listen"); }
};

// A server of its own tools: answers from the handler's server info and tool calls.
class OwnAnswers final : public Answers {
 public:
  OwnAnswers(const std::shared_ptr<const ServerHandler>& handler, const std::shared_ptr<Server::InFlight>& in_flight)
      : handler_(handler), in_flight_(in_flight), info_(handler->server_info()) {}

  void initialize(const std::string& requested, const bj::object*, RequestContext& ctx, Reply reply) override {
    // A client asking for a revision outside the supported list gets the offered one, "2025-11-25"
    // unless the application set another. The result goes into the context first because
    // result_response reads it to decide on "resultType".
    const std::string negotiated = is_supported_version(requested) ? requested : info_.offered_version;
    ctx.revision = negotiated;
    reply(result_response(ctx, [&](json_io::Writer& w) {
      w.key("protocolVersion");
      w.string(negotiated);
      write_discovery(w);
    }));
  }

  // The stateless revision gets "method not found" for ping; all other requests, including those
  // that named no revision, get an empty result.
  bool answers_ping(const RequestContext& ctx) override { return !stateless(ctx); }

  // Capabilities, server info and instructions: what initialize answers after the revision.
  void write_discovery(json_io::Writer& w) override {
    w.key("capabilities");
    write_capabilities(w, info_);
    w.key("serverInfo");
    write_json(w, info_.implementation);
    if (info_.instructions) {
      w.key("instructions");
      w.string(*info_.instructions);
    }
  }

  bool offers_tools() override { return info_.tools; }

  void list_tools(bj::object* params, RequestContext& ctx, Reply reply) override {
    std::optional<std::string> cursor;
    if (params) {
      // A cursor that is not a string is ignored, so the handler is asked for the first page as if
      // none had been sent.
      if (auto* c = params->if_contains("cursor"); c && c->is_string()) cursor = std::string(sv(c->get_string()));
    }
    ToolsPage page = handler_->list_tools(ctx, std::move(cursor));
    // An estimate for one allocation: 64 bytes for the wrapping members, and each tool's text plus
    // a comma. A long cursor may exceed it, and the string then simply grows.
    std::size_t size = 64;
    for (const auto& t : page.tools) size += t->size() + 1;
    std::string out = result_prefix(ctx.request_id);
    out.reserve(out.size() + size);
    out += R"({"tools":[)";
    for (std::size_t i = 0; i < page.tools.size(); ++i) {
      if (i) out += ',';
      // Each tool is already compact JSON in its wire form, so it is joined in as it is. The
      // cursor below is plain text and has to be escaped.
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
    // Closes the result object and then the message, both left open by the prefix and the text
    // above.
    out += "}}";
    reply(std::move(out));
  }

  void call_tool(bj::object& params, RequestContext& ctx, Reply reply) override {
    CallToolParams call;
    call.name = sv(params.at("name").get_string());
    // An explicit null is treated like absent arguments. Otherwise the value is moved out of the
    // parsed message, which must not be read for its arguments afterwards.
    if (auto* a = params.if_contains("arguments"); a && !a->is_null())
      call.arguments = json_io::JsonValue(std::move(*a));
    Tracked tracked = track(*handler_, *in_flight_, ctx);
    // Worked out now and copied into the callback, as is the id, because the outcome may arrive
    // after the context is gone.
    const bool is_stateless = stateless(ctx);
    handler_->call_tool(
        ctx, std::move(call),
        [reply = std::move(reply), in_flight = in_flight_, key = std::move(tracked.key), request_token = tracked.token,
         id_json = ctx.request_id, is_stateless](CallToolOutcome outcome) mutable {
          // The entry leaves the table before the reply is sent, so that whoever receives the
          // answer no longer sees the request counted, and a late cancellation notice finds
          // nothing to fire.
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
  }

  std::optional<RpcError> listen(RequestContext& ctx, Reply& reply) override {
    if (!stateless(ctx)) return method_not_found("subscriptions/listen");
    // Held open with nothing sent on it; completed, empty, once it is cancelled.
    Tracked tracked = track(*handler_, *in_flight_, ctx);
    struct Pending {
      Reply reply;
      std::string text;
      CancellationToken::Registration registration;
    };
    auto pending = std::make_shared<Pending>();
    pending->reply = std::move(reply);
    // The answer is written in advance, while the context and server info are at hand; the
    // callback that sends it may run long after this object is gone.
    pending->text = result_response(ctx, [&](json_io::Writer& w) {
      w.key("serverInfo");
      write_json(w, info_.implementation);
    });
    auto once = std::make_shared<std::atomic<bool>>(false);
    pending->registration = tracked.token.on_cancel(
        [pending, once, in_flight = in_flight_, key = tracked.key, request_token = tracked.token]() mutable {
          if (once->exchange(true)) return;
          in_flight->remove(key, request_token);
          auto p = std::move(pending);
          p->reply(std::move(p->text));
          p->registration = {};
        });
    return std::nullopt;
  }

 private:
  // References, not owners: this object lives only for one handle() call. A callback that may run
  // later copies the shared pointer to the table and must not capture `this`.
  const std::shared_ptr<const ServerHandler>& handler_;
  const std::shared_ptr<Server::InFlight>& in_flight_;
  const ServerInfo& info_;
};

// A handler that stands in for another server; see relayed_initialize_result.
class RelayedAnswers final : public Answers {
 public:
  RelayedAnswers(const std::shared_ptr<const ServerHandler>& handler,
                 const std::shared_ptr<Server::InFlight>& in_flight, const bj::object& stored)
      : handler_(handler), in_flight_(in_flight), stored_(stored) {}

  void initialize(const std::string& requested, const bj::object* params, RequestContext& ctx, Reply reply) override {
    std::string negotiated = requested;
    if (!is_supported_version(requested)) {
      const bj::value* own = stored_.if_contains("protocolVersion");
      // The other server's own revision is the fallback for an unsupported request. When its
      // stored result names none as a string, the negotiated revision is empty.
      negotiated = own && own->is_string() ? std::string(sv(own->get_string())) : std::string();
    }
    {
      std::lock_guard lock(in_flight_->mutex);
      in_flight_->negotiated = negotiated;
      // Cleared first, so a repeated initialize without capabilities does not leave those of the
      // previous one in force.
      in_flight_->client_capabilities.reset();
      if (params) {
        if (auto* c = params->if_contains("capabilities"); c && c->is_object())
          in_flight_->client_capabilities = json_io::JsonValue(*c);
      }
    }
    // Works on a copy, since the stored result belongs to the handler and serves later requests
    // too. Only protocolVersion is replaced; all other members go out as stored.
    bj::object result = stored_;
    result["protocolVersion"] = bj::string_view(negotiated.data(), negotiated.size());
    reply(with_result(ctx.request_id, result));
  }

  bool answers_ping(const RequestContext& ctx) override { return settled(ctx).initialize_lifecycle; }

  void write_discovery(json_io::Writer& w) override {
    // Just these three members are taken from the stored result, and one that it lacks is left
    // out. Its protocolVersion is not repeated, as the caller has listed the supported revisions.
    for (std::string_view key : {"capabilities", "serverInfo", "instructions"}) {
      if (const bj::value* v = stored_.if_contains(key)) {
        w.key(key);
        w.value(*v);
      }
    }
  }

  // Tool requests are passed on whatever the stored capabilities say, so the other server decides
  // how to answer.
  bool offers_tools() override { return true; }

  void list_tools(bj::object* params, RequestContext& ctx, Reply reply) override {
    std::optional<json_io::JsonValue> own;
    // The params are copied whole, cursor and `_meta` included. Absent params stay absent and are
    // not turned into an empty object.
    if (params) own = json_io::JsonValue(bj::value(*params));
    relay(true, std::move(own), ctx, std::move(reply));
  }

  void call_tool(bj::object& params, RequestContext& ctx, Reply reply) override {
    relay(false, json_io::JsonValue(bj::value(params)), ctx, std::move(reply));
  }

  std::optional<RpcError> task_refusal(const RequestContext& ctx) override {
    const bj::value* offered = stored_.if_contains("capabilities");
    // The offer counts as soon as the key "tasks" is present, whatever its value, while the
    // client's declaration must be an object. When no error is returned here, the method table
    // falls back to "method not found".
    const bool offers_tasks = offered && offered->is_object() && offered->get_object().contains("tasks");
    if (offers_tasks && !has_tasks(settled(ctx).capabilities)) return missing_tasks_capability();
    return std::nullopt;
  }

 private:
  // The revision a request runs under: its own, else the one its client's initialize
  // settled; and its capabilities: declared with it, else at initialize.
  struct Settled {
    std::string version;
    std::optional<json_io::JsonValue> capabilities;
    bool initialize_lifecycle = false;
  };

  const Settled& settled(const RequestContext& ctx) {
    // Worked out once per request and kept, so every decision about the request uses the same
    // values even if another initialize changes the shared ones meanwhile.
    if (!settled_) {
      Settled s{ctx.revision, ctx.client_capabilities};
      {
        std::lock_guard lock(in_flight_->mutex);
        if (s.version.empty()) s.version = in_flight_->negotiated;
        if (!s.capabilities) s.capabilities = in_flight_->client_capabilities;
      }
      // Revisions are dates written year first, so comparing text compares age: "2025-11-25" sorts
      // before "2026-07-28". An empty version sorts before both, so a client that has settled
      // nothing falls under the initialize lifecycle, unless it sent its own context.
      s.initialize_lifecycle = !ctx.client_context && s.version < kStatelessRevision;
      settled_ = std::move(s);
    }
    return *settled_;
  }

  void relay(bool list, std::optional<json_io::JsonValue> own, RequestContext& ctx, Reply reply) {
    // A copy, because parts of it are moved into the callback below while the kept value must stay
    // whole. The callback holds everything it needs by value, as it may run after this object is
    // gone.
    Settled s = settled(ctx);
    Tracked tracked = track(*handler_, *in_flight_, ctx);
    auto done = [reply = std::move(reply), in_flight = in_flight_, key = std::move(tracked.key),
                 request_token = tracked.token, id_json = ctx.request_id, initialize_lifecycle = s.initialize_lifecycle,
                 list, capabilities = std::move(s.capabilities),
                 version = std::move(s.version)](RelayedOutcome outcome) mutable {
      in_flight->remove(key, request_token);
      if (!outcome) return reply(error_response(id_json, outcome.error()));
      // The kind matters only for tools/call. A list result skips both refusals, and whatever the
      // other server put in it is passed on, apart from the "resultType" handled below.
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
      // Only the value "complete" is dropped, as it adds nothing for a client of the older
      // lifecycle. Any other "resultType" is kept, since it changes what the result means.
      if (initialize_lifecycle && result.is_object()) {
        if (auto* t = result.get_object().if_contains("resultType");
            t && t->is_string() && t->get_string() == "complete")
          result.get_object().erase("resultType");
      }
      reply(with_result(id_json, result));
    };
    if (list)
      handler_->relay_list_tools(ctx, std::move(own), std::move(done));
    else
      handler_->relay_call_tool(ctx, std::move(*own), std::move(done));
  }

  const std::shared_ptr<const ServerHandler>& handler_;
  const std::shared_ptr<Server::InFlight>& in_flight_;
  const bj::object& stored_;
  std::optional<Settled> settled_;
};

// The method table, one for both kinds of server.
void dispatch(Answers& answers, const std::string& method, bj::object* params, RequestContext& ctx, Reply reply) {
  // Uses `reply` by reference, so it may be called only while the reply has not been moved away.
  // Each branch below therefore either fails or hands the reply on, not both.
  auto fail = [&](RpcError e) { reply(error_response(ctx.request_id, e)); };

  if (method == "initialize") {
    std::string requested;
    if (params) {
      if (auto* v = params->if_contains("protocolVersion"); v && v->is_string()) requested = sv(v->get_string());
    }
    // An absent version, one that is not a string and an empty string all end here, which is how
    // initialize() can count on a non-empty revision.
    if (requested.empty()) return fail(invalid_params("Invalid params: protocolVersion is required"));
    return answers.initialize(requested, params, ctx, std::move(reply));
  }
  if (method == "ping") {
    if (!answers.answers_ping(ctx)) return fail(method_not_found(method));
    reply(result_response(ctx, [](json_io::Writer&) {}));
    return;
  }
  if (method == "server/discover") {
    reply(result_response(ctx, [&](json_io::Writer& w) {
      w.key("supportedVersions");
      w.begin_array();
      for (auto v : kProtocolVersions) w.string(v);
      w.end_array();
      answers.write_discovery(w);
    }));
    return;
  }
  if (method == "tools/list") {
    if (!answers.offers_tools()) return fail(method_not_found(method));
    return answers.list_tools(params, ctx, std::move(reply));
  }
  if (method == "tools/call") {
    if (!answers.offers_tools()) return fail(method_not_found(method));
    // These checks are what lets call_tool read "name" as a string without testing again. They
    // also prove that params is not null: without params there is no name, and the branch has
    // already returned.
    const bj::value* name = params ? params->if_contains("name") : nullptr;
    if (!name || !name->is_string()) return fail(invalid_params("Invalid params: name must be a string"));
    if (auto* a = params->if_contains("arguments"); a && !a->is_null() && !a->is_object())
      return fail(invalid_params("Invalid params: arguments must be an object"));
    return answers.call_tool(*params, ctx, std::move(reply));
  }
  if (method == "tasks/get" || method == "tasks/update" || method == "tasks/cancel")
    return fail(answers.task_refusal(ctx).value_or(method_not_found(method)));
  if (method == "subscriptions/listen") {
    // On an error the reply is still held here and carries it. Without one, the reply has been
    // taken over and is sent when the request is cancelled.
    if (auto e = answers.listen(ctx, reply)) return fail(std::move(*e));
    return;
  }
  // These lists are answered as empty for both kinds of server, without asking the handler, so a
  // client that probes for them gets a valid result and not an error.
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

// The default for a handler that does not relay: it answers at once, on the calling thread, which
// still meets the promise that `done` runs exactly once.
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
  // The first match wins, so the order matters: a result with both a "task" object and a "content"
  // array is a created task. A "task" that is not an object is passed over and the later tests
  // decide.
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

// A snapshot for reporting: it takes no lock and may be out of date as soon as it is read, so
// nothing should be ordered by it.
std::size_t Server::in_flight() const { return in_flight_->count.load(std::memory_order_relaxed); }

std::optional<std::string> Server::handle_blocking(std::string_view message, RequestContext ctx) const {
  std::promise<std::optional<std::string>> p;
  auto f = p.get_future();
  // The reply may run before handle() returns or later on another thread; get() works for both,
  // finding the value ready or waiting for it. A handler that never calls back would leave this
  // thread waiting for good.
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

  // Points into the message parsed above, which is destroyed when this call returns. Whatever a
  // later callback needs from it has to be copied or moved out first.
  bj::object* params = nullptr;
  if (auto* p = msg.if_contains("params")) {
    // Arrays and null are refused as well as plain values. A notification with such params is
    // dropped in silence, because JSON-RPC allows no answer to one, not even an error.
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
    // The id is serialized back to compact JSON to match the text running requests are kept under,
    // so the number 5 and the string "5" stay different keys. Ids of other types are ignored, and
    // a notice for a finished request finds nothing.
    if (method == "notifications/cancelled" && params) {
      if (auto* rid = params->if_contains("requestId");
          rid && (rid->is_string() || rid->is_int64() || rid->is_uint64()))
        in_flight_->cancel({handler_->request_owner(ctx), bj::serialize(*rid)});
    }
    // initialized, progress, roots/list_changed and unknown notifications need nothing here.
    reply(std::nullopt);
    return;
  }

  // Set before any further step, since the answers, the errors sent by the method table and the
  // key in the request table all take the id from the context.
  ctx.request_id = id_json;
  // initialize is exempt because it settles the revision itself: an unsupported one is met there
  // with a fallback, where check_meta would refuse it.
  if (method != "initialize") {
    if (auto err = check_meta(params, method, ctx)) {
      reply(error_response(id_json, *err));
      return;
    }
  }

  // Asked anew for each request. A stored result that is not an object is treated as if there were
  // none, and the handler's own tools answer.
  if (const json_io::JsonValue* relayed = handler_->relayed_initialize_result();
      relayed && relayed->get().is_object()) {
    RelayedAnswers answers(handler_, in_flight_, relayed->get().get_object());
    dispatch(answers, method, params, ctx, std::move(reply));
    return;
  }
  OwnAnswers answers(handler_, in_flight_);
  dispatch(answers, method, params, ctx, std::move(reply));
}

}  // namespace mcp
