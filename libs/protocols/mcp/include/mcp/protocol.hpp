#pragma once
// MCP over JSON-RPC 2.0, server side, without a transport: `Server::handle` takes the text of
// one message with the context its transport gives (extensions such as the authenticated
// caller, a cancellation token, the revision named by a transport header) and answers with
// the text of the response, or nothing for a notification or a response.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <json_io/value.hpp>
#include <jsonrpc/jsonrpc.hpp>
#include <mcp/cancel.hpp>

namespace mcp {

// ---- revisions ---------------------------------------------------------------------------

// Every revision this library speaks, oldest first.
inline constexpr std::array<std::string_view, 5> kProtocolVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                      "2025-11-25", "2026-07-28"};
// The revision whose requests carry their own client context in `_meta` and need no
// initialize first.
inline constexpr std::string_view kStatelessRevision = "2026-07-28";

bool is_supported_version(std::string_view version) noexcept;

// Keys of the per-request client context in a request's `_meta`.
inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientInfo = "io.modelcontextprotocol/clientInfo";
inline constexpr std::string_view kMetaClientCapabilities = "io.modelcontextprotocol/clientCapabilities";

// ---- JSON-RPC errors -----------------------------------------------------------------------

namespace code {
inline constexpr int kParseError = jsonrpc::code::kParseError;
inline constexpr int kInvalidRequest = jsonrpc::code::kInvalidRequest;
inline constexpr int kMethodNotFound = jsonrpc::code::kMethodNotFound;
inline constexpr int kInvalidParams = jsonrpc::code::kInvalidParams;
inline constexpr int kInternalError = jsonrpc::code::kInternalError;
inline constexpr int kUnsupportedProtocolVersion = -32022;
inline constexpr int kMissingClientCapability = -32021;
}  // namespace code

using RpcError = jsonrpc::Error;

// ---- values --------------------------------------------------------------------------------

struct Implementation {
  std::string name;
  std::string version;
  std::optional<std::string> title;
  std::optional<std::string> description;
};

struct ServerInfo {
  Implementation implementation;
  // The revision answered to an initialize whose requested revision is not supported.
  std::string offered_version = "2025-11-25";
  std::optional<std::string> instructions;
  bool tools = true;  // the tools capability (without listChanged)
};

// Values a transport attaches to a request, one per type (the authenticated caller, the
// HTTP request's parts, ...).
class Extensions {
 public:
  template <class T>
  void insert(T value) {
    auto p = std::make_shared<const T>(std::move(value));
    for (auto& [type, v] : items_) {
      if (type == typeid(T)) {
        v = std::move(p);
        return;
      }
    }
    items_.emplace_back(typeid(T), std::move(p));
  }
  template <class T>
  const T* get() const noexcept {
    for (const auto& [type, v] : items_)
      if (type == typeid(T)) return static_cast<const T*>(v.get());
    return nullptr;
  }

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<const void>>> items_;
};

// What a handler sees of one request.
struct RequestContext {
  Extensions extensions;
  // The transport's token (fired on shutdown or when the peer goes away). While a handler
  // runs it is the request's own token, which a cancellation notice for the request fires too.
  CancellationToken cancellation;
  // The revision a transport header named for this request (MCP-Protocol-Version), if any.
  std::optional<std::string> transport_version;
  // The revision the request runs under: its `_meta` protocol version, else the transport's;
  // empty when neither names one (an initialize-based client).
  std::string revision;
  // The request's id as compact JSON text; empty for a notification.
  std::string request_id;
  // Whether the request carried a complete per-request client context in `_meta`, and the
  // capabilities it declared there.
  bool client_context = false;
  std::optional<json_io::JsonValue> client_capabilities;
};

struct ToolsPage {
  // Each tool as compact JSON text in its wire form, in listing order.
  std::vector<std::shared_ptr<const std::string>> tools;
  std::optional<std::string> next_cursor;
  std::optional<std::uint64_t> ttl_ms;
};

struct CallToolParams {
  std::string name;
  std::optional<json_io::JsonValue> arguments;  // an object when present
};

struct CallToolResult {
  std::vector<std::string> text_content;  // one text item each
  std::optional<json_io::JsonValue> structured_content;
  bool is_error = false;
};

using CallToolOutcome = std::expected<CallToolResult, RpcError>;
using CallToolDone = std::move_only_function<void(CallToolOutcome)>;

// A result object exactly as another server sent it, or the error to answer with.
using RelayedOutcome = std::expected<json_io::JsonValue, RpcError>;
using RelayedDone = std::move_only_function<void(RelayedOutcome)>;

// The kinds of result a tools/list or tools/call may carry, told apart by their members: a
// created task ("task" object), a request for more input ("resultType" "input_required" or
// "inputRequests"), a tool result ("content" array), a tool list ("tools" array).
enum class ResultKind { kCreateTask, kInputRequired, kCallTool, kListTools, kOther };
ResultKind result_kind(const json_io::JsonValue& result);

// The server's side of the protocol: what the dispatcher asks of the application.
class ServerHandler {
 public:
  virtual ~ServerHandler() = default;
  virtual const ServerInfo& server_info() const = 0;
  // Whose request this is, for matching cancellation notices: two callers may choose the
  // same request id, so a notice reaches only a request of the same owner.
  virtual std::string request_owner(const RequestContext&) const { return {}; }
  virtual ToolsPage list_tools(const RequestContext& ctx, std::optional<std::string> cursor) const = 0;
  // `done` runs exactly once, on any thread, possibly before this returns.
  virtual void call_tool(const RequestContext& ctx, CallToolParams params, CallToolDone done) const = 0;

  // A handler that stands in for another server (a relay) returns that server's whole
  // initialize result here. Then the dispatch answers differently, and only where the two
  // roles differ:
  // - initialize and server/discover come from this result (its protocolVersion replaced by
  //   the negotiated revision, which falls back to this result's own);
  // - tools/list and tools/call go to relay_list_tools / relay_call_tool, asynchronously,
  //   and their results are sent as received, except that a created task needs the client's
  //   tasks capability (-32021), input required needs revision 2026-07-28 (-32600), and a
  //   "resultType" of "complete" is dropped for a request under the initialize lifecycle;
  // - the client's revision and capabilities from initialize are kept for later requests (a
  //   session of one client, as on standard streams); ping answers only under the initialize
  //   lifecycle; tasks/* are refused, with -32021 when this result offers tasks and the client
  //   declared none.
  virtual const json_io::JsonValue* relayed_initialize_result() const { return nullptr; }
  // `params` are the request's own (absent, or an object). `done` runs exactly once.
  virtual void relay_list_tools(const RequestContext& ctx, std::optional<json_io::JsonValue> params,
                                RelayedDone done) const;
  virtual void relay_call_tool(const RequestContext& ctx, json_io::JsonValue params, RelayedDone done) const;
};

// The answer text, or none for a message that gets no answer.
using Reply = std::move_only_function<void(std::optional<std::string>)>;

class Server {
 public:
  explicit Server(std::shared_ptr<const ServerHandler> handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Handles one message; `reply` runs exactly once, on any thread, possibly before this
  // returns. A long call keeps running after this returns.
  void handle(std::string_view message, RequestContext ctx, Reply reply) const;

  // The same, waiting for the answer. Not for a thread the handler needs to finish.
  std::optional<std::string> handle_blocking(std::string_view message, RequestContext ctx) const;

  // Requests currently running (tools/call and subscriptions/listen).
  std::size_t in_flight() const;

  const ServerHandler& handler() const noexcept { return *handler_; }

  struct InFlight;

 private:
  std::shared_ptr<const ServerHandler> handler_;
  std::shared_ptr<InFlight> in_flight_;
};

// Compact JSON-RPC texts, for transports that answer on their own (a body that is not JSON).
using jsonrpc::error_response;

}  // namespace mcp
