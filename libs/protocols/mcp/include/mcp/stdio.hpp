#pragma once
// MCP's standard-stream transport, server side: one JSON-RPC message per line in each
// direction. Standard input is read on a thread of its own through the shared line reader;
// every message after the handshake is handled in a task of its own (the caller's runtime
// runs it), so requests of one session run side by side and answer in any order. Each answer
// leaves as one whole line, written under a lock so lines never interleave. Notifications are
// taken on the reading thread in order, once every earlier request has reached its handler,
// so a cancellation notice finds the request it names.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <mcp/cancel.hpp>
#include <mcp/line_reader.hpp>
#include <mcp/protocol.hpp>

namespace mcp {

class StdioServer {
 public:
  // Runs a task on the caller's runtime (any thread).
  using Spawn = std::function<void(std::move_only_function<void()>)>;

  struct Options {
    int input_fd = 0;
    int output_fd = 1;
    std::size_t max_line = kMaxStdioLineBytes;
  };

  // `session` is handed to every request's context: it fires when the session ends (the input
  // ended or failed, or the output failed), and firing it cancels every running request.
  StdioServer(std::shared_ptr<const Server> server, Spawn spawn, CancellationToken session, Options options);
  StdioServer(std::shared_ptr<const Server> server, Spawn spawn, CancellationToken session);
  ~StdioServer();  // waits as wait() does
  StdioServer(const StdioServer&) = delete;
  StdioServer& operator=(const StdioServer&) = delete;

  // Starts reading and runs the handshake: pings are answered and notifications taken until
  // the client's initialize request, which is answered before this returns. Fails (and the
  // session ends) when the input ends or fails first, or a first request is something else.
  [[nodiscard]] std::expected<void, std::string> start();

  // Waits until the session has ended and every request's answer has been written (or
  // dropped, when the output has failed).
  void wait();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mcp
