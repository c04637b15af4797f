#pragma once
// MCP's standard-stream transport, client side: a server program started as a child process
// in a process group of its own, one JSON-RPC message per line on its standard input and
// output. Its output is read on a thread of its own through the shared line reader; what the
// client sends leaves through one ordered queue drained by a writer thread, so no caller ever
// blocks on a server that stopped reading. Every call is asynchronous: `done` runs exactly
// once, on the reader thread or the caller's, and must not block.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <json_io/value.hpp>
#include <mcp/line_reader.hpp>
#include <mcp/protocol.hpp>

namespace mcp {

// What to start: a program looked up like any program name and its argument vector (never a
// shell), with variables added to (or replacing) the inherited environment.
struct ChildCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

struct ClientError {
  enum class Kind {
    kSpawn,      // the program could not be started
    kClosed,     // the connection is closed (the server exited, broke its pipes, or we closed it)
    kRpc,        // the server answered with a JSON-RPC error (`rpc`)
    kProtocol,   // an answer that breaks the protocol
    kCancelled,  // the request was given up (`cancel`)
  };
  Kind kind = Kind::kClosed;
  std::string message;
  std::optional<RpcError> rpc;
};

using ClientResult = std::expected<json_io::JsonValue, ClientError>;
using ClientDone = std::move_only_function<void(ClientResult)>;

// The peer as the handshake left it.
struct PeerInfo {
  std::string protocol_version;
  json_io::JsonValue result;  // the whole initialize result
};

class StdioClient {
 public:
  struct Options {
    std::size_t max_line = kMaxStdioLineBytes;
    // How long an ended connection waits for its process group to leave after SIGTERM
    // before it is killed.
    std::chrono::milliseconds kill_grace{500};
  };

  // Starts the program. Fails with the operating system's text when it cannot be started.
  [[nodiscard]] static std::expected<std::shared_ptr<StdioClient>, std::string> spawn(const ChildCommand& command,
                                                                                      Options options);
  [[nodiscard]] static std::expected<std::shared_ptr<StdioClient>, std::string> spawn(const ChildCommand& command);

  ~StdioClient();  // closes as close() does
  StdioClient(const StdioClient&) = delete;
  StdioClient& operator=(const StdioClient&) = delete;

  // Sends a request; `done` gets its result object or the error. Returns the request's id.
  std::int64_t request(std::string_view method, std::optional<std::string> params_json, ClientDone done);
  // Sends a notification; false once the connection is closed.
  bool notify(std::string_view method, std::string_view params_json);
  // Gives up on a request still open: `done` gets kCancelled with `message` and the server
  // gets notifications/cancelled with `reason`. False when the request was answered already.
  bool cancel(std::int64_t id, std::string_view reason, std::string message);

  // The handshake: initialize (this library's newest stable revision, no capabilities,
  // `client` as clientInfo), a check of the revision the server chose, then
  // notifications/initialized.
  void initialize(Implementation client, std::move_only_function<void(std::expected<PeerInfo, ClientError>)> done);
  // tools/list, following "nextCursor" to the last page: every tool object in listing order.
  void list_tools(std::move_only_function<void(std::expected<std::vector<json_io::JsonValue>, ClientError>)> done);
  // tools/call with the arguments object when given; the id as `request` returns it.
  std::int64_t call_tool(std::string_view name, const std::optional<json_io::JsonValue>& arguments, ClientDone done);

  // Ends the connection: open requests fail with kClosed, the server's input is closed and
  // its process group gets SIGTERM, then SIGKILL after the grace. Idempotent.
  void close();
  bool closed() const;

  pid_t pid() const noexcept;

  // Children started by any client whose process group has not been ended yet.
  static std::size_t live_children();
  // Waits until live_children() is 0 or the time is up; true when it is 0.
  static bool wait_children_ended(std::chrono::milliseconds limit);

  struct State;

 private:
  explicit StdioClient(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace mcp
