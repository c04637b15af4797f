#pragma once
// One WebSocket connection over a stream of type Ws (plain or TLS): connecting, the
// connection task of a subscription with its keep-alive and idle limit, and the reading loop
// of a one-shot exchange. Included only by ws_connection_plain.cpp and ws_connection_tls.cpp,
// each of which instantiates it for one stream: the WebSocket templates are the heaviest code
// of the library to compile, and one instantiation a file keeps each file's cost down and
// lets the two build in parallel.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json.hpp>

#include <callback_await/callback_await.hpp>
#include <json_io/parse.hpp>

#include "task_failure.hpp"
#include "ws_connection.hpp"
#include "ws_feed.hpp"
#include "ws_read_ahead.hpp"

namespace hl_common::ws::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// What differs between the plain and the TLS stream; each file that instantiates Conn<Ws>
// defines it first:
//   static std::unique_ptr<Ws> make(Strand);
//   static ReadAhead<StrandTcpStream>& read_ahead(Ws&);   the layer above the TCP stream
//   static void prepare(Ws&, const WsUrl&);               before the TLS handshake
//   static asio::awaitable<void> handshake(Ws&);          the TLS handshake, if any
//   static ReadAhead<...>& frame_layer(Ws&);              optional: a read-ahead layer above
//                                                         TLS, allowed inline reads as well
template <class Ws>
struct StreamOps;

// A task's completion: what it threw (it should throw nothing) goes to the log.
inline runtime::detail::LogFailure log_failure(std::string_view task) { return {"hl_common::ws", task}; }

// A receive error that is really the end of the stream (no close frame).
inline bool is_end_of_stream(const beast::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

inline std::string_view buffer_text(const beast::flat_buffer& buf) {
  auto d = buf.data();
  return {static_cast<const char*>(d.data()), d.size()};
}

// ---- one connection ----------------------------------------------------------------------

template <class Ws>
struct Conn final : Connection, std::enable_shared_from_this<Conn<Ws>> {
  Conn(WsUrl u, Strand s, WsTiming t)
      : url(std::move(u)),
        strand(s),
        resolver(s),
        ws(StreamOps<Ws>::make(s)),
        ping_timer(s),
        deadline_timer(s),
        timing(t) {}

  ~Conn() override {
    // The socket goes first; only then does the consumer see the end and a shutdown return.
    ws.reset();
    if (feed) {
      feed->close_sender();
      feed->set_done();
    }
  }

  void close_socket() {
    beast::error_code ec;
    resolver.cancel();
    if (ws) beast::get_lowest_layer(*ws).socket().close(ec);
  }

  void stop() override {
    stopping = true;
    ping_timer.cancel();
    deadline_timer.cancel();
    close_socket();
  }

  asio::awaitable<void> connect() override {
    const WsUrl& u = url;
    // A deadline or a cancellation that falls between two steps finds no operation to abort,
    // so each step checks for it.
    auto check = [this] {
      if (stopping || deadline_passed) throw boost::system::system_error(asio::error::operation_aborted);
    };
    auto results = co_await resolver.async_resolve(u.host, u.port, asio::use_awaitable);
    check();
    co_await beast::get_lowest_layer(*ws).async_connect(results, asio::use_awaitable);
    check();
    // Small frames (subscribe messages, pings, posts) go out at once rather than waiting for
    // the acknowledgement of the previous one.
    beast::error_code nodelay_ec;
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true), nodelay_ec);
    StreamOps<Ws>::prepare(*ws, u);
    co_await StreamOps<Ws>::handshake(*ws);
    check();
    co_await ws->async_handshake(u.host_header, u.target, asio::use_awaitable);
    check();
    ws->text(true);
    // From here on the frames a wake-up found are read one after another (ws_read_ahead.hpp).
    StreamOps<Ws>::read_ahead(*ws).allow_inline(true);
    if constexpr (requires(Ws & w) { StreamOps<Ws>::frame_layer(w); })
      StreamOps<Ws>::frame_layer(*ws).allow_inline(true);
    // Any control frame (a pong answering our ping included) shows the peer is alive. A close
    // frame ends the connection at once: the stream would answer it and then wait for the
    // peer to end the TCP connection, which a peer that keeps the socket open never does. The
    // socket is closed once the current read step has run, so the answer usually goes out
    // first; the read then ends and reports the frame the stream kept.
    ws->control_callback([this](websocket::frame_type kind, beast::string_view) {
      last_rx = Clock::now();
      if (kind != websocket::frame_type::close || close_received) return;
      close_received = true;
      asio::post(strand, [weak = std::weak_ptr<Conn>(this->shared_from_this())] {
        if (auto self = weak.lock()) self->close_socket();
      });
    });
    last_rx = Clock::now();
  }

  asio::awaitable<beast::error_code> send_text(std::string_view text) override {
    auto [ec, n] =
        co_await ws->async_write(asio::buffer(text.data(), text.size()), asio::as_tuple(asio::use_awaitable));
    co_return ec;
  }

  // Sends the keep-alive ping on every tick. A subscription whose queue is full neither reads
  // nor pings; once nothing has arrived for the idle limit, the connection is ended. The ping
  // goes out on its own, so a send that cannot finish (a peer that reads nothing, or the
  // stream's close handshake after an oversized frame holding the writer while it waits for a
  // silent peer) never holds up the idle check, which thus bounds that handshake too; while
  // one ping is still on its way no other is started. (The stream's own handshake time-out
  // would bound it as well, but re-arms a timer on every read and halves the feed's speed.)
  static asio::awaitable<void> ping_loop(std::shared_ptr<Conn> self) {
    for (;;) {
      self->ping_timer.expires_after(self->timing.ping_interval);
      co_await self->ping_timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (self->stopping || self->ping_failed) co_return;
      if (self->blocked) continue;
      auto limit = self->timing.idle_limit;
      if (limit.count() > 0 && Clock::now() - self->last_rx >= limit) {
        self->idle_expired = true;
        self->close_socket();
        co_return;
      }
      if (self->ping_in_flight) continue;
      self->ping_in_flight = true;
      asio::co_spawn(self->strand, send_ping(self), log_failure("WebSocket keep-alive"));
    }
  }

  static asio::awaitable<void> send_ping(std::shared_ptr<Conn> self) {
    beast::error_code ec = co_await self->send_text(kPingText);
    self->ping_in_flight = false;
    if (self->stopping || !ec) co_return;
    self->ping_failed = true;
    self->ping_error = ec.message();
    self->close_socket();
  }

  static asio::awaitable<void> deadline_wait(std::shared_ptr<Conn> self) {
    auto [ec] = co_await self->deadline_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec || self->stopping || self->opened) co_return;
    self->deadline_passed = true;
    self->close_socket();
  }

  std::string idle_text() const {
    return "no message received for " + std::to_string(timing.idle_limit.count()) + " ms; connection presumed dead";
  }

  // ---- subscription task ----

  // Queues one item of `bytes` frame bytes, waiting while the queue is full. False when the
  // consumer has gone. A held item is handed over with the rest of its batch: before the
  // next read waits for the peer (wait_hook), or before waiting here for room.
  asio::awaitable<bool, Strand> deliver(EnvelopeItem item, std::size_t bytes = 0, bool hold = false) {
    for (;;) {
      switch (feed->try_push(item, bytes, hold)) {
        case Feed::Push::Queued: co_return true;
        case Feed::Push::Released: co_return false;
        case Feed::Push::Full: break;
      }
      feed->flush();
      blocked = true;
      auto room =
          callback_await::await_callback<bool, callback_await::Work::Untracked, Strand>([this, bytes](auto wake) {
            if (!feed->wait_room(bytes, wake)) wake(true);
          });
      bool ok = co_await std::move(room);
      blocked = false;
      last_rx = Clock::now();
      if (!ok || stopping) co_return false;
    }
  }

  // Turns one text frame into a queue item, or nothing when it is not for this consumer. A data
  // subscription checks the frame whole (data_frame_item), unless its reader of records checks
  // it in its own pass: a frame in the usual form is then queued whole. Envelope frames are
  // parsed by the records' own reader rules into an arena of their own, which the data handed
  // over adopts: one allocation or two per message instead of one per JSON node, and nothing
  // shared with any other message (copies of the data live in the default storage). Its
  // records are read from the tree, which cannot show a key given twice: such a frame is
  // refused here.
  //
  // A frame queued whole is the message's own text, moved into the item rather than copied:
  // `frame` is then a buffer handed back by the consumer (or a new one), to read the next
  // message into.
  std::optional<EnvelopeItem> item_of(std::string& frame) {
    const std::string_view text = frame;
    if (!envelopes) {
      if (feed->whole_frames() && usual_frame(text, channel)) {
        WsEnvelope env;
        env.channel = channel;
        env.whole_frame = true;
        env.data_text = std::move(frame);
        frame = feed->take_text_buffer();
        return EnvelopeItem(std::move(env));
      }
      return data_frame_item(text, channel, feed.get());
    }
    auto arena = json::make_shared_resource<json::monotonic_resource>(text.size() * 3 + 512);
    auto parsed = json_io::parse_value_unique_keys(text, std::move(arena));
    if (!parsed) return EnvelopeItem(std::unexpect, json_error(std::move(parsed.error())));
    auto* obj = parsed->if_object();
    if (!obj) return std::nullopt;
    auto ch = obj->find("channel");
    if (ch == obj->end() || !ch->value().is_string()) return std::nullopt;
    std::string_view name = ch->value().get_string();
    if (name.empty() || name == "subscriptionResponse" || name == "pong") return std::nullopt;
    auto data = obj->find("data");
    if (data == obj->end()) return std::nullopt;
    WsEnvelope env;
    env.channel = std::string(name);
    env.data = json_io::JsonValue(std::move(data->value()), json_io::JsonValue::AdoptStorage{});
    return EnvelopeItem(std::move(env));
  }

  void arm_deadline(std::chrono::milliseconds limit) override {
    deadline_timer.expires_after(limit);
    asio::co_spawn(strand, deadline_wait(this->shared_from_this()), log_failure("WebSocket deadline"));
  }

  bool timed_out() const override { return deadline_passed; }

  void start_subscription(std::shared_ptr<Feed> f, std::string ch, bool env) override {
    opened = true;
    deadline_timer.cancel();
    feed = std::move(f);
    channel = std::move(ch);
    envelopes = env;
    StreamOps<Ws>::read_ahead(*ws).set_wait_hook(&Conn::before_wait, this);
    std::weak_ptr<Conn> weak = this->shared_from_this();
    feed->set_cancel([weak, s = strand] {
      asio::post(s, [weak] {
        if (auto c = weak.lock()) c->stop();
      });
    });
    asio::co_spawn(strand, run_subscription(this->shared_from_this()), log_failure("WebSocket subscription"));
  }

  // The read is about to wait for the peer: what has been read goes to the consumer now.
  static void before_wait(void* ctx) {
    auto* self = static_cast<Conn*>(ctx);
    if (self->feed) self->feed->flush();
  }

  // The subscription's coroutines run on the strand's own type rather than a type-erased
  // executor: each read of a frame then copies no wrapped executor.
  static asio::awaitable<void, Strand> run_subscription(std::shared_ptr<Conn> self) {
    asio::co_spawn(self->strand, ping_loop(self), log_failure("WebSocket keep-alive"));
    co_await self->read_loop();
    self->stop();
  }

  // One message appended to `text`, read frame part by frame part as the stream's own
  // whole-message read does (the same checks, which the stream makes per part): that read
  // wraps every part's operation in one of its own, about a tenth of the runtime's time a
  // book. Each part gets room for kReadRoom bytes at least, or the text's spare capacity when
  // larger (the stream's own read offers 1,536 for a message's first part): a frame's payload
  // that fits is then read into it in one operation. Reading into a string rather than the
  // stream's usual buffer lets a frame queued whole keep the bytes the stream read, uncopied
  // (item_of). The room is left unfilled: the read writes it, and what it did not write is
  // cut off again before anyone looks.
  //
  // Only a message's first part gets the kReadRoom floor; a later part gets the rest of its
  // frame (the stream's hint) or the room the text has left. With the floor on every part, a
  // book whose bytes came in two reads (cut at the end of the 32 KB of text the layer below
  // holds) grew its text to twice the room, such texts filled the handed-back texts' byte limit,
  // and the reader's thread made a fresh text for about one book in four (bench/ws_pipeline_bench,
  // wss://, message by message: 2.1 allocations a book on the runtime's threads, then 1.8).
  asio::awaitable<beast::error_code, Strand> read_message(std::string& text) {
    for (;;) {
      const std::size_t have = text.size();
      const std::size_t floor = have == 0 ? kReadRoom : 0;
      const std::size_t room = std::max({ws->read_size_hint(kReadRoom), floor, text.capacity() - have});
      text.resize_and_overwrite(have + room, [](char*, std::size_t n) { return n; });
      auto part =
          ws->async_read_some(asio::buffer(text.data() + have, room), asio::as_tuple(asio::use_awaitable_t<Strand>{}));
      auto [ec, n] = co_await std::move(part);
      text.resize(have + n);
      if (ec || ws->is_message_done()) co_return ec;
    }
  }

  asio::awaitable<void, Strand> read_loop() {
    std::string text = feed->take_text_buffer();
    for (;;) {
      beast::error_code ec = co_await read_message(text);
      if (stopping || ping_failed) co_return;  // cancelled, or the keep-alive could not be sent
      if (ec) {
        // Temporaries inside a co_await expression are avoided on purpose: GCC 12 may destroy
        // them twice.
        EnvelopeItem last(std::unexpect, Error::closed());
        if (idle_expired) {
          last = std::unexpected(ws_error(idle_text()));
        } else if (close_received || ec == websocket::error::closed) {
          // A close frame without a status code, or a normal close, carries nothing to report:
          // Closed, which the feeds take as the plain end of the connection.
          std::optional<CloseFrame> frame;
          const auto code = ws->reason().code;
          if (code != websocket::close_code::none && code != websocket::close_code::normal)
            frame = CloseFrame{static_cast<std::uint16_t>(code), std::string(ws->reason().reason.c_str())};
          last = std::unexpected(close_error(frame));
        } else if (!is_end_of_stream(ec)) {
          last = std::unexpected(ws_error(ec.message()));
        }
        co_await deliver(std::move(last));
        co_return;
      }
      last_rx = Clock::now();
      const std::size_t frame_bytes = text.size();
      std::optional<EnvelopeItem> item;
      if (ws->got_text()) item = item_of(text);
      text.clear();
      // The buffer keeps the room of the largest frame read; a large one is not kept for
      // the frames after it.
      if (text.capacity() > kKeptReadBuffer) std::string().swap(text);
      if (item) {
        // Queued at once while there is room; only a full queue needs the waiting coroutine
        // (whose frame and resumption a book otherwise paid for).
        switch (feed->try_push(*item, frame_bytes, true)) {
          case Feed::Push::Queued: continue;
          case Feed::Push::Released: co_return;
          case Feed::Push::Full: break;
        }
        bool queued = co_await deliver(std::move(*item), frame_bytes, true);
        if (!queued) co_return;
      }
    }
  }

  // ---- one-shot exchange (post request, ping) ----

  void start_keepalive() override {
    asio::co_spawn(strand, ping_loop(this->shared_from_this()), log_failure("WebSocket keep-alive"));
  }

  asio::awaitable<std::optional<Error>> exchange(Match& match, const std::string& timeout_text) override {
    beast::flat_buffer buf;
    for (;;) {
      auto [ec, n] = co_await ws->async_read(buf, asio::as_tuple(asio::use_awaitable));
      if (deadline_passed) co_return ws_error(timeout_text);
      if (ping_failed) co_return ws_error(ping_error);
      if (ec) {
        if (close_received || ec == websocket::error::closed || is_end_of_stream(ec)) co_return Error::closed();
        co_return ws_error(ec.message());
      }
      if (!ws->got_text()) {
        buf.consume(buf.size());
        continue;
      }
      auto parsed = json_io::parse_value_unique_keys(buffer_text(buf));
      buf.consume(buf.size());
      if (!parsed) co_return json_error(std::move(parsed.error()));
      if (match(*parsed)) co_return std::nullopt;
    }
  }

  // ---- text-frame connection ----

  void set_frame_limit(std::size_t bytes) override { ws->read_message_max(bytes); }

  void start_text() override {
    opened = true;
    deadline_timer.cancel();
    last_rx = Clock::now();
    if (timing.idle_limit.count() > 0)
      asio::co_spawn(strand, idle_watch(this->shared_from_this()), log_failure("WebSocket idle watch"));
  }

  // Ends the connection once nothing (not even a control frame) arrived for the idle limit.
  static asio::awaitable<void> idle_watch(std::shared_ptr<Conn> self) {
    const auto limit = self->timing.idle_limit;
    for (;;) {
      self->ping_timer.expires_at(self->last_rx + limit);
      co_await self->ping_timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (self->stopping) co_return;
      if (Clock::now() - self->last_rx >= limit) {
        self->idle_expired = true;
        self->close_socket();
        co_return;
      }
    }
  }

  asio::awaitable<TextRead> read_text() override {
    for (;;) {
      auto [ec, n] = co_await ws->async_read(text_buf, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        text_buf.consume(text_buf.size());
        if (idle_expired) co_return std::unexpected(ws_error(idle_text()));
        if (stopping) co_return std::unexpected(ws_error("connection closed locally"));
        if (close_received || ec == websocket::error::closed || is_end_of_stream(ec)) co_return std::nullopt;
        co_return std::unexpected(ws_error(ec.message()));
      }
      last_rx = Clock::now();
      const bool text = ws->got_text();
      std::optional<std::string> out;
      if (text) out.emplace(buffer_text(text_buf));
      text_buf.consume(text_buf.size());
      if (text_buf.capacity() > kKeptReadBuffer) text_buf.shrink_to_fit();
      if (text) co_return out;
    }
  }

  asio::awaitable<beast::error_code> send_ping_frame() override {
    auto [ec] = co_await ws->async_ping({}, asio::as_tuple(asio::use_awaitable));
    co_return ec;
  }

  static asio::awaitable<void> close_guard(std::shared_ptr<Conn> self) {
    auto [ec] = co_await self->deadline_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!ec) self->close_socket();
  }

  asio::awaitable<void> close_text(std::chrono::milliseconds limit) override {
    // One close handshake at a time: a second close ends the connection at once.
    if (!stopping && !close_received && !closing) {
      closing = true;
      deadline_timer.expires_after(limit);
      asio::co_spawn(strand, close_guard(this->shared_from_this()), log_failure("WebSocket close"));
      // Whatever the handshake's outcome, the socket is closed next.
      auto closed = co_await ws->async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
      (void)closed;
    }
    stop();
  }

  beast::flat_buffer text_buf;
  bool closing = false;

  WsUrl url;
  Strand strand;
  tcp::resolver resolver;
  std::unique_ptr<Ws> ws;
  asio::steady_timer ping_timer;
  asio::steady_timer deadline_timer;
  WsTiming timing;
  Clock::time_point last_rx = Clock::now();
  bool stopping = false;
  bool blocked = false;
  bool idle_expired = false;
  bool ping_failed = false;
  bool deadline_passed = false;
  bool ping_in_flight = false;
  bool opened = false;  // the subscription is open: the opening deadline no longer applies
  bool close_received = false;
  std::string ping_error;

  std::shared_ptr<Feed> feed;
  std::string channel;
  bool envelopes = false;

  // Read-buffer room kept between frames.
  static constexpr std::size_t kKeptReadBuffer = 1 << 20;
  // Room offered to each read of a message's part at least: a book's frame (about 2 KB) in
  // one read. The frames queued whole keep their room, kept small so that a full queue does
  // not hold much more than its frames.
  static constexpr std::size_t kReadRoom = 4 << 10;
};

}  // namespace hl_common::ws::detail
