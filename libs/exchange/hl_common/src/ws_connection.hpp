#pragma once
// What the WebSocket client's files share: the endpoint address taken apart, the error
// helpers, and one connection (plain or TLS, hidden behind an interface so that only the two
// ws_connection_*.cpp files instantiate the WebSocket stream templates). Every connection lives on
// a strand of the process-wide runtime, so its state needs no lock; the queue to the consumer
// is the only state shared with other threads.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <hl_common/ws_subscription.hpp>

namespace boost::json {
class value;
}

namespace hl_common::ws::detail {

class Feed;

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

// A fresh strand of the runtime for one connection.
Strand new_strand();

inline constexpr std::string_view kPingText = "{\"method\":\"ping\"}";

Error ws_error(std::string text);
Error json_error(std::string text);

// ---- items of data frames (ws_frame_item.cpp) --------------------------------------------

// The item a data subscription to `channel` makes of one text frame, the frame checked whole
// (syntax, a key given twice anywhere): the data as text, or the frame's error; none when the
// frame is not for `channel`. The data's text goes into a buffer from `feed` when given.
std::optional<EnvelopeItem> data_frame_item(std::string_view frame, std::string_view channel, Feed* feed);
// The same by the whole check alone: data_frame_item drops a frame that is plainly another
// channel's (ws_other_frame.hpp) without it.
std::optional<EnvelopeItem> checked_frame_item(std::string_view frame, std::string_view channel, Feed* feed);

// Whether a frame has the usual form of `channel`'s frames, {"channel":"<channel>","data":…},
// byte for byte up to the data and a "}" as its last byte: such a frame may be queued whole
// for a reader of records.
bool usual_frame(std::string_view frame, std::string_view channel) noexcept;

// The refusal of a blocking call made on a runtime thread, where waiting could starve the
// runtime (or deadlock it once both workers wait): nothing has been sent.
Error blocking_refusal();

// ---- endpoint address (ws_url.cpp) -------------------------------------------------------

struct WsUrl {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string target;
};

// A ws:// or wss:// URL taken apart; errors are Ws "invalid WebSocket URL <url>: <reason>".
[[nodiscard]] std::expected<WsUrl, Error> parse_ws_url(std::string_view url);

// ---- one connection (ws_stream.hpp) ------------------------------------------------------

class Connection {
 public:
  // `match` looks at one parsed text frame of a one-shot exchange: true once it has what it
  // waited for (it keeps the outcome itself).
  using Match = std::function<bool(const boost::json::value&)>;

  // Plain or TLS as the URL says. `timing` gives the keep-alive interval and the idle limit.
  static std::shared_ptr<Connection> create(const WsUrl& url, Strand strand, WsTiming timing);
  virtual ~Connection() = default;

  // Bounds what follows (connecting, and a one-shot exchange) by `limit`: when it passes the
  // socket is closed and timed_out() turns true.
  virtual void arm_deadline(std::chrono::milliseconds limit) = 0;
  virtual bool timed_out() const = 0;

  // Resolve, TCP, TLS and the WebSocket handshake. Throws boost::system::system_error.
  virtual boost::asio::awaitable<void> connect() = 0;
  // Sends one text frame.
  virtual boost::asio::awaitable<boost::system::error_code> send_text(std::string_view text) = 0;
  // Everything stops at its next waiting point; runs on the strand.
  virtual void stop() = 0;

  // Hands the open connection to its subscription task, which delivers into `feed` (the
  // frames of `channel`, or every data channel when `envelopes`) until it ends.
  virtual void start_subscription(std::shared_ptr<Feed> feed, std::string channel, bool envelopes) = 0;

  // One-shot exchange: keep-alive pings (for a post), then frames until `match` is content.
  // None when it is; otherwise the error that ended the exchange.
  virtual void start_keepalive() = 0;
  virtual boost::asio::awaitable<std::optional<Error>> exchange(Match& match, const std::string& timeout_text) = 0;

  // ---- text-frame connection (ws_text.cpp) ----

  // What a text read gives: a text frame; none once the peer closed or the stream ended.
  using TextRead = std::expected<std::optional<std::string>, Error>;

  // Frames (messages) above `bytes` end the read with an error. Before connect().
  virtual void set_frame_limit(std::size_t bytes) = 0;
  // The connection is open for text use: the opening deadline no longer applies, and the
  // idle watch (timing.idle_limit, control frames included) starts.
  virtual void start_text() = 0;
  // The next text frame; binary frames are skipped. One read at a time.
  virtual boost::asio::awaitable<TextRead> read_text() = 0;
  virtual boost::asio::awaitable<boost::system::error_code> send_ping_frame() = 0;
  // Close handshake bounded by `limit`, then the socket is closed.
  virtual boost::asio::awaitable<void> close_text(std::chrono::milliseconds limit) = 0;
};

// The two kinds behind Connection::create (ws_connection_plain.cpp, ws_connection_tls.cpp).
std::shared_ptr<Connection> make_plain_connection(const WsUrl& url, Strand strand, WsTiming timing);
std::shared_ptr<Connection> make_tls_connection(const WsUrl& url, Strand strand, WsTiming timing);

}  // namespace hl_common::ws::detail
