#pragma once
// A WebSocket connection for text frames to any ws:// or wss:// address, for services other
// than the exchange. It is the exchange feeds' own connection (same address checks, TLS that
// always verifies the peer with SNI and a host-name check), without their subscription queue
// or their keep-alive message: the caller sends and receives text frames itself.
//
// Every operation completes through a callback that runs on a runtime thread; coroutines on
// the runtime await them with callback_await::await_callback. Sends are kept
// in order and go out one at a time, so several tasks may send on one connection; one receive
// may be outstanding at a time. Dropping the connection closes its socket at once.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <hl_common/error.hpp>

namespace hl_common::ws {

struct TextOptions {
  // A frame (message) above this ends the receive with an error and the connection.
  std::size_t max_frame_bytes = std::size_t{1} << 20;
  // Resolving, connecting, the TLS and the WebSocket handshakes; zero: no limit of its own.
  std::chrono::milliseconds connect_timeout{0};
  // Once open: nothing received for this long (control frames count) ends the connection,
  // and the receive fails with "no message received for N ms; connection presumed dead".
  // Zero: no limit.
  std::chrono::milliseconds idle_limit{0};
};

// A text frame; none once the peer sent a close frame or the stream ended; otherwise the
// error (Ws) that ended the connection.
using TextReceive = std::expected<std::optional<std::string>, error::Error>;
// None when sent.
using TextSendResult = std::optional<error::Error>;

class TextConnection {
 public:
  struct Impl;
  using OpenResult = std::expected<std::unique_ptr<TextConnection>, error::Error>;

  // Opens `url`. An address that is not ws:// or wss:// with a host fails with Ws
  // "invalid WebSocket URL <url>: <reason>"; a failed connection with Ws and the reason.
  static void open(std::string url, TextOptions options, std::function<void(OpenResult)> done);

  explicit TextConnection(std::shared_ptr<Impl> impl);
  ~TextConnection();
  TextConnection(const TextConnection&) = delete;
  TextConnection& operator=(const TextConnection&) = delete;

  // Sends one text frame, after every send asked for before it.
  void send(std::string text, std::function<void(TextSendResult)> done);
  // The next text frame (binary frames are skipped). A second receive while one is
  // outstanding fails at once.
  void receive(std::function<void(TextReceive)> done);
  // Sends a ping frame.
  void ping(std::function<void(TextSendResult)> done);
  // Close handshake (at most `limit`), then the socket closes; an outstanding receive ends.
  void close(std::chrono::milliseconds limit, std::function<void()> done);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace hl_common::ws
