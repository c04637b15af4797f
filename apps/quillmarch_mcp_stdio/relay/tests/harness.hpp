/*
 * Lets the relay's core and handler be tested against a gateway whose every answer the test
 * decides. The constructor writes the descriptor and credential files that `arguments()` points
 * to, and the HTTP server passes each request to `answer()`, which keeps the relay's own session
 * traffic apart from the calls it forwards. Changing the generation through `restart()` alters
 * both the file and "/health", so the two agree again once it returns. The blocking wrappers turn
 * the core's callbacks into return values for the test thread.
 */
#pragma once
// What the relay's tests share: the two private files in a temporary directory, a scripted
// gateway on testkit's HTTP server, and waiting on the core's callbacks.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <boost/json.hpp>

#include <hl_common/http.hpp>
#include <json_io/parse.hpp>
#include <quillmarch_mcp_stdio/upstream.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/runtime_record.hpp>

namespace relay_test {

namespace bj = boost::json;
using namespace quillmarch_mcp_stdio;
using namespace std::chrono_literals;

// The mode is set explicitly after each write, so it does not depend on the umask of whoever runs
// the tests.
inline void write_private(const std::filesystem::path& p, std::string_view text) {
  testkit::write_file(p, text);
  ::chmod(p.c_str(), 0600);
}

inline json_io::JsonValue json(std::string_view text) { return json_io::JsonValue(json_io::parse_value(text).value()); }

// Blocks until the callback has run, with no time limit, so a core that never calls back hangs the
// test. The callback must run once only: a second `set_value` throws. It shares ownership of the
// promise because this function may return and drop its own pointer while `set_value` is still
// finishing on another thread.
template <class T>
RelayResult<T> wait_for(const std::function<void(RelayCore::Done<T>)>& start) {
  auto p = std::make_shared<std::promise<RelayResult<T>>>();
  auto f = p->get_future();
  start([p](RelayResult<T> r) { p->set_value(std::move(r)); });
  return f.get();
}

inline RelayResult<SnapshotPtr> peer(RelayCore& core, mcp::CancellationToken ct = {}) {
  return wait_for<SnapshotPtr>(
      [&](RelayCore::Done<SnapshotPtr> d) { core.peer_for_current_runtime(ct, std::move(d)); });
}
inline RelayResult<json_io::JsonValue> call(RelayCore& core, SnapshotPtr s, std::string_view params,
                                            mcp::CancellationToken ct = {}) {
  return wait_for<json_io::JsonValue>(
      [&](RelayCore::Done<json_io::JsonValue> d) { core.call_once(s, json(params), ct, std::move(d)); });
}
inline RelayResult<json_io::JsonValue> list(RelayCore& core, SnapshotPtr s, std::optional<std::string> params,
                                            mcp::CancellationToken ct = {}) {
  return wait_for<json_io::JsonValue>([&](RelayCore::Done<json_io::JsonValue> d) {
    // Absent params are passed on as absent, which is a different request from one with an empty
    // object.
    core.list_once(s, params ? std::optional(json(*params)) : std::nullopt, ct, std::move(d));
  });
}

// Flattens the error variant into one string that a test can compare: a transport failure at stage
// "http-send" becomes "Transport http-send", an MCP error of code -32602 becomes "Mcp -32602". The
// last return takes whatever the checks above did not match.
inline std::string stage_of(const RelayRequestError& e) {
  if (auto* t = std::get_if<RelayRequestError::Transport>(&e.kind)) return "Transport " + t->stage;
  if (auto* u = std::get_if<RelayRequestError::Unavailable>(&e.kind)) return "Unavailable " + u->error.text();
  if (auto* m = std::get_if<RelayRequestError::Mcp>(&e.kind)) return "Mcp " + std::to_string(m->error.code);
  if (std::holds_alternative<RelayRequestError::Cancelled>(e.kind)) return "Cancelled";
  return "UnexpectedResult";
}

// The reply a test scripts for its next forwarded request. The test replaces it between calls
// while the server's thread may still be reading the one before (a call the relay gave up on
// waiting for is still being answered), so the two meet under a lock.
class ReplyScript {
 public:
  using Fn = std::function<testkit::HttpReply(const std::string& id)>;
  void set(Fn fn) {
    std::lock_guard lock(mutex_);
    fn_ = std::move(fn);
  }
  testkit::HttpReply operator()(const std::string& id) const {
    // The function is copied under the lock and run outside it. A slow reply therefore does not
    // hold up `set()`, and a function replaced meanwhile stays alive until its call ends. `set()`
    // must come before the first request, as calling an empty `std::function` throws.
    Fn fn;
    {
      std::lock_guard lock(mutex_);
      fn = fn_;
    }
    return fn(id);
  }

 private:
  mutable std::mutex mutex_;
  Fn fn_;
};

inline constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ABCDEF";

// A gateway played by testkit's HTTP server: "/health" names the descriptor's run, the
// handshake and the session's listing answer from `tools`, and every forwarded POST goes to
// `forward` (which sees the request, its id and its method).
struct ScriptedGateway {
  // Declared first because the two paths below are built from it.
  testkit::TempDir dir{"qm-relay"};
  testkit::HttpServer server;
  std::filesystem::path descriptor_path = dir / "runtime.json";
  std::filesystem::path credential_path = dir / "relay.token";

  // Taken for the descriptor by the test thread and by the server's thread in `answer()`, which
  // also reads `tools` under it. It is not recursive.
  std::mutex mutex;
  vorn_mcp::runtime::RuntimeDescriptor descriptor;
  // "read" carries both hints and "place" only readOnlyHint, which gives one tool whose call may
  // be repeated and one whose call may not.
  std::string tools = R"([{"name":"read","inputSchema":{"type":"object","properties":{"coin":{"type":"string",)"
                      R"("x-mcp-header":"Coin"}}},"annotations":{"readOnlyHint":true,"idempotentHint":true}},)"
                      R"({"name":"place","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true}}])";
  std::string initialize_result = R"({"protocolVersion":"2025-11-25","capabilities":{"tools":{}},)"
                                  R"("serverInfo":{"name":"scripted","version":"1"},"instructions":"hi"})";
  // Sees each session request first; returning nothing falls through to the scripted answer, so a
  // hook can spoil a single step and leave the rest alone.
  std::function<std::optional<testkit::HttpReply>(const testkit::HttpRequest&)> session_hook;
  std::function<testkit::HttpReply(const testkit::HttpRequest&, const std::string& id, const std::string& method)>
      forward;
  std::atomic<int> health_status{200};

  ScriptedGateway() {
    descriptor = {server.url() + "/mcp", 4242, "gen-1", "mcp-streamable-http", "rev-1"};
    write_descriptor();
    write_private(credential_path, std::string(kToken) + "\n");
    // Installed last, so that no request is answered before the descriptor and the files are in
    // place.
    server.set_handler([this](const testkit::HttpRequest& r) { return answer(r); });
  }

  void write_descriptor() {
    std::lock_guard lock(mutex);
    write_private(descriptor_path, vorn_mcp::runtime::to_runtime_json(descriptor));
  }
  // A new run of the gateway on the same port.
  void restart(std::string generation) {
    {
      // The lock ends with this block, because `write_descriptor()` takes the same mutex and would
      // deadlock if it were still held.
      std::lock_guard lock(mutex);
      descriptor.generation = std::move(generation);
    }
    write_descriptor();
  }
  Arguments arguments() const { return Arguments{descriptor_path.string(), credential_path.string()}; }

  // The id is serialised as a JSON string, with quotes and escapes, while the result text is
  // pasted in as it is and must be valid JSON. Id "7" with {"tools":[]} gives
  // {"jsonrpc":"2.0","id":"7","result":{"tools":[]}}.
  static std::string result(const std::string& id, std::string_view result) {
    return R"({"jsonrpc":"2.0","id":)" + bj::serialize(bj::value(id)) + R"(,"result":)" + std::string(result) + "}";
  }

  std::optional<testkit::HttpReply> answer(const testkit::HttpRequest& r) {
    if (r.method == "GET" && r.target == "/health") {
      // Built from the same descriptor that is written to the file, so health and file name the
      // same run; only the HTTP status can be set apart.
      std::lock_guard lock(mutex);
      auto h = vorn_mcp::runtime::HealthSnapshot{"ok", descriptor.pid, descriptor.generation, descriptor.protocol,
                                                 descriptor.catalog_revision};
      return testkit::HttpReply::json(vorn_mcp::runtime::to_health_json(h), health_status.load());
    }
    auto msg = json_io::parse_value(r.body);
    if (!msg || !msg->is_object()) return testkit::HttpReply::text("bad", 400);
    const bj::object& o = msg->get_object();
    const std::string method = o.contains("method") ? std::string(o.at("method").as_string().c_str()) : "";
    const std::string id = o.contains("id") && o.at("id").is_string() ? o.at("id").as_string().c_str() : "";
    // Session traffic is told apart by the id prefix "relay-session". The initialized notification
    // has no id and is recognised by its method instead. This test comes before `forward`, so a
    // scripted failure there cannot break the handshake.
    if (id.rfind("relay-session", 0) == 0 || method == "notifications/initialized") {
      if (session_hook)
        if (auto reply = session_hook(r)) return reply;
      if (method == "notifications/initialized") return testkit::HttpReply::text("", 202);
      if (method == "initialize") return testkit::HttpReply::json(result(id, initialize_result));
      std::lock_guard lock(mutex);
      return testkit::HttpReply::json(result(id, R"({"tools":)" + tools + "}"));
    }
    if (forward) return forward(r, id, method);
    if (method == "tools/list") {
      std::lock_guard lock(mutex);
      return testkit::HttpReply::json(result(id, R"({"tools":)" + tools + R"(,"resultType":"complete"})"));
    }
    return testkit::HttpReply::json(result(id, R"({"content":[{"type":"text","text":"ok"}],"isError":false})"));
  }

  // The forwarded requests received so far (the handshake and listing left out).
  std::vector<testkit::HttpRequest> forwarded() const {
    // Filters by the raw body text, with the same two marks that `answer()` uses; health checks
    // fall out as GETs. Requests whose connection was dropped are counted too, which is how tests
    // count attempts.
    std::vector<testkit::HttpRequest> out;
    for (auto& r : server.requests())
      if (r.method == "POST" && r.body.find("\"relay-session") == std::string::npos &&
          r.body.find("notifications/initialized") == std::string::npos)
        out.push_back(r);
    return out;
  }
};

inline std::shared_ptr<hl_common::http::Client> loopback_client() {
  hl_common::http::Options o;
  o.total_timeout = std::chrono::milliseconds{0};
  return std::make_shared<hl_common::http::Client>(o);
}

}  // namespace relay_test
