#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace testkit {

// Steps a WebSocket server connection carries out, in order. When the steps run out
// the connection stays open (and keeps recording) until the client goes away.
namespace ws {
struct SendText {
  std::string text;
};
struct SendBinary {
  std::string data;
};
struct Ping {
  std::string payload;
};
// Wait until this connection has received at least `count` messages in total; on
// time-out the script carries on.
struct WaitMessages {
  std::size_t count = 1;
  std::chrono::milliseconds timeout = std::chrono::seconds{10};
};
struct Pause {
  std::chrono::milliseconds duration{0};
};
// Close handshake: send a close frame with this code and reason (code 0: a close frame
// without a status code).
struct Close {
  std::uint16_t code = 1000;
  std::string reason;
};
// End the TCP stream without a close frame: the server shuts down its sending side, so
// the client reads end of stream; the connection has ended once the client closes too.
struct Drop {};
using Step = std::variant<SendText, SendBinary, Ping, WaitMessages, Pause, Close, Drop>;
}  // namespace ws

class WsScript {
 public:
  WsScript& send_text(std::string text);
  WsScript& send_binary(std::string data);
  WsScript& ping(std::string payload = {});
  WsScript& wait_for_messages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds{10});
  WsScript& pause(std::chrono::milliseconds duration);
  WsScript& close(std::uint16_t code = 1000, std::string reason = {});
  WsScript& drop();
  // Nothing further: the connection stays open. Ends the script for readability only.
  WsScript& keep_open() { return *this; }

  std::vector<ws::Step> steps;
};

struct WsMessage {
  bool binary = false;
  std::string data;
};

// WebSocket server over plain TCP on 127.0.0.1 with an ephemeral port; any path is
// accepted. It runs on its own thread from construction until destruction. Every
// method may be called from any thread. Connections are numbered 0, 1, 2... in the
// order they are accepted. Pings from clients are answered automatically.
class WsServer {
 public:
  WsServer();
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  std::uint16_t port() const;
  std::string url(std::string_view path = "/ws") const;  // "ws://127.0.0.1:PORT/ws"

  // Script for the connection with this index (set before it connects), and the
  // script for every connection without one of its own (empty: keep open).
  void script(std::size_t conn_index, WsScript script);
  void set_default_script(WsScript script);

  // Steps appended to a live connection's queue; false when there is no such
  // connection or it has ended.
  bool push(std::size_t conn_index, ws::Step step);
  bool send_text(std::size_t conn_index, std::string text);
  bool send_binary(std::size_t conn_index, std::string data);
  bool ping(std::size_t conn_index, std::string payload = {});
  bool close(std::size_t conn_index, std::uint16_t code = 1000, std::string reason = {});
  bool drop(std::size_t conn_index);

  std::size_t connection_count() const;
  bool wait_for_connections(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds{10}) const;

  // What the connection received: every data message, and the text ones alone.
  std::vector<WsMessage> received(std::size_t conn_index) const;
  std::vector<std::string> texts(std::size_t conn_index) const;
  bool wait_for_messages(std::size_t conn_index, std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds{10}) const;

  std::string target(std::size_t conn_index) const;  // request target of the handshake
  std::size_t pongs(std::size_t conn_index) const;   // pongs received from the client
  // Script steps not yet started: a send the client does not read holds the rest back.
  std::size_t steps_left(std::size_t conn_index) const;
  bool ended(std::size_t conn_index) const;  // reading ended, socket closed
  bool wait_for_end(std::size_t conn_index, std::chrono::milliseconds timeout = std::chrono::seconds{10}) const;
  // Code of the client's close frame (its own or its answer to ours), if it sent one.
  std::optional<std::uint16_t> client_close_code(std::size_t conn_index) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
