// WebSocket client of the exchange: connections, the connection task of a subscription, and
// the one-shot exchanges (post request, ping). Every connection lives on a strand of the
// process-wide runtime, so its state needs no lock; the queue to the consumer is the only
// state shared with other threads.
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>
#include <openssl/ssl.h>

#include <hl_common/runtime.hpp>
#include <hl_common/ws_subscription.hpp>
#include <json_io/parse.hpp>

#include "ws_feed.hpp"

namespace hl_common::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::io_context::executor_type>;
using detail::Feed;

// Shared by all threads of the process. fetch_add returns the value before the addition, so the
// first post gets id 1.
std::atomic<std::uint64_t> NEXT_WS_POST_ID{1};

// ---- close mapping and timing ------------------------------------------------------------

Error close_error(const std::optional<CloseFrame>& frame) {
  // A stream that ended without a close frame has no code to report and gives the plain closed
  // error. With a frame of code 1001 and reason "bye" the text ends in "(code 1001, reason: bye)".
  if (!frame) return Error::closed();
  return Error::protocol("WebSocket closed by server (code " + std::to_string(frame->code) +
                         ", reason: " + frame->reason + ")");
}

namespace {

// Guards g_timing, which callers on different threads may read and replace.
std::mutex g_timing_mu;
WsTiming g_timing;

}  // namespace

// Returns a copy. A connection keeps the copy it was created with, so a later set_ws_timing
// affects only requests made after it.
WsTiming ws_timing() {
  std::lock_guard lock(g_timing_mu);
  return g_timing;
}

void set_ws_timing(WsTiming timing) {
  std::lock_guard lock(g_timing_mu);
  g_timing = timing;
}

void reset_ws_timing() { set_ws_timing(WsTiming{}); }

namespace {

// Sent by the keep-alive loop and by ws_ping. The literal lives as long as the program, so an
// asynchronous write may point at it across a suspension.
constexpr std::string_view kPingText = "{\"method\":\"ping\"}";

Error ws_error(std::string text) { return Error(error::WsError{std::move(text)}); }
Error json_error(std::string text) { return Error(json_io::ReadError{std::move(text), 0, 0}); }

// ---- endpoint address --------------------------------------------------------------------

struct WsUrl {
  // Chooses the TLS stream over the plain one, and 443 over 80 as the default port.
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  // The authority as written, brackets and port included, because the Host header needs them; host
  // is what the resolver and the certificate check get.
  std::string host_header;
  std::string target;
};

std::expected<WsUrl, Error> parse_ws_url(std::string_view url) {
  WsUrl u;
  auto bad = [&](std::string_view why) {
    return std::unexpected(ws_error("invalid WebSocket URL " + std::string(url) + ": " + std::string(why)));
  };
  if (url.starts_with("wss://")) {
    u.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return bad("scheme must be ws or wss");
  }
  // The authority ends at the first of the three characters, so a query may follow the host
  // without a slash. Without any of them the whole remainder is the authority.
  auto slash = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
  if (authority.find('@') != std::string_view::npos) return bad("user information is not allowed");
  std::string_view host = authority, port;
  // Brackets are handled before the search for a colon, since an IPv6 address has colons of its
  // own that do not start a port.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("unclosed IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return bad("unexpected text after the host");
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return bad("missing host");
  // An empty port passes this loop, so "host:" ends up with the default port of its scheme.
  for (char c : port)
    if (c < '0' || c > '9') return bad("invalid port");
  u.host = std::string(host);
  u.port = port.empty() ? (u.tls ? "443" : "80") : std::string(port);
  u.host_header = std::string(authority);
  // A fragment has no place in an HTTP request, so it is cut off before the target is built.
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  // The request target must start with a slash: an empty rest becomes "/" and "?a=1" becomes
  // "/?a=1".
  u.target = rest.empty() ? "/" : (rest[0] == '?' ? "/" + std::string(rest) : std::string(rest));
  return u;
}

// Built on the first TLS connection and shared by all later ones. It is never deleted, so a
// connection that is still open while the program exits does not lose its context. If the setup
// throws, the static stays unset and the next call tries again.
asio::ssl::context& tls_context() {
  static asio::ssl::context* ctx = [] {
    auto* c = new asio::ssl::context(asio::ssl::context::tls_client);
    c->set_default_verify_paths();
    c->set_verify_mode(asio::ssl::verify_peer);
    return c;
  }();
  return *ctx;
}

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The unnamed pointer carries no value; its type alone selects the overload for the stream that
// the template wants.
std::unique_ptr<PlainWs> make_ws(Strand s, PlainWs*) { return std::make_unique<PlainWs>(s); }
std::unique_ptr<TlsWs> make_ws(Strand s, TlsWs*) { return std::make_unique<TlsWs>(s, tls_context()); }

// The plain overloads do nothing, which lets connect run the same steps for both stream types.
void prepare_tls(PlainWs&, const WsUrl&) {}
void prepare_tls(TlsWs& ws, const WsUrl& u) {
  auto& ssl = ws.next_layer();
  // SNI, and the peer's certificate must name the host we asked for.
  if (!SSL_set_tlsext_host_name(ssl.native_handle(), u.host.c_str()))
    throw boost::system::system_error(
        beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  // Has to be in place before the handshake, which is when the certificate is checked.
  ssl.set_verify_callback(asio::ssl::host_name_verification(u.host));
}

asio::awaitable<void> tls_handshake(PlainWs&) { co_return; }
asio::awaitable<void> tls_handshake(TlsWs& ws) {
  co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
}

// A receive error that is really the end of the stream (no close frame).
bool is_end_of_stream(const beast::error_code& ec) {
  // stream_truncated means that the peer dropped the connection without the TLS closing message.
  // Callers report both codes as a plain closed connection rather than as an error text.
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// The view points into the buffer and is valid only until the buffer is consumed, so callers parse
// the frame first and consume afterwards.
std::string_view buffer_text(const beast::flat_buffer& buf) {
  auto d = buf.data();
  return {static_cast<const char*>(d.data()), d.size()};
}

// ---- one connection ----------------------------------------------------------------------

template <class Ws>
struct Conn : std::enable_shared_from_this<Conn<Ws>> {
  // The resolver, the stream and both timers get the same strand, so the read, ping and deadline
  // coroutines never run at the same moment and can share the flags below.
  Conn(Strand s, WsTiming t)
      : strand(s),
        resolver(s),
        ws(make_ws(s, static_cast<Ws*>(nullptr))),
        ping_timer(s),
        deadline_timer(s),
        timing(t) {}

  // The coroutines hold the connection by shared_ptr, so this runs only once the last of them has
  // ended.
  ~Conn() {
    // The socket goes first; only then does the consumer see the end and a shutdown return.
    ws.reset();
    // There is no feed for a one-shot exchange or for a subscription that failed to open.
    if (feed) {
      feed->close_sender();
      feed->set_done();
    }
  }

  // Makes pending network operations complete with an error, which wakes the coroutines waiting on
  // them. The reason is not passed on here: callers record it in a flag, which the reader checks
  // before its error code.
  void close_socket() {
    beast::error_code ec;
    resolver.cancel();
    if (ws) beast::get_lowest_layer(*ws).socket().close(ec);
  }

  // Everything stops at its next waiting point; runs on the strand.
  void stop() {
    // Coroutines woken by the cancellations below look at this flag to tell a stop from a failure.
    // Calling stop twice does no harm.
    stopping = true;
    ping_timer.cancel();
    deadline_timer.cancel();
    close_socket();
  }

  // Runs name lookup, TCP connect, TLS handshake and WebSocket upgrade in that order and throws
  // system_error when one fails. The URL is held by reference, so the calling coroutine must keep
  // it alive until this one ends.
  asio::awaitable<void> connect(const WsUrl& u) {
    // A deadline or a cancellation that falls between two steps finds no operation to abort,
    // so each step checks for it.
    auto check = [this] {
      if (stopping || timed_out) throw boost::system::system_error(asio::error::operation_aborted);
    };
    auto results = co_await resolver.async_resolve(u.host, u.port, asio::use_awaitable);
    check();
    co_await beast::get_lowest_layer(*ws).async_connect(results, asio::use_awaitable);
    check();
    // Small frames (subscribe messages, pings, posts) go out at once rather than waiting for
    // the acknowledgement of the previous one.
    beast::error_code nodelay_ec;
    // A failure is ignored on purpose: without the option the connection is slower but still
    // works.
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true), nodelay_ec);
    prepare_tls(*ws, u);
    co_await tls_handshake(*ws);
    check();
    co_await ws->async_handshake(u.host_header, u.target, asio::use_awaitable);
    check();
    ws->text(true);
    // Any control frame (a pong answering our ping included) shows the peer is alive.
    ws->control_callback([this](websocket::frame_type, beast::string_view) { last_rx = Clock::now(); });
    // The idle time counts from here; otherwise a slow opening would already use up part of the
    // limit.
    last_rx = Clock::now();
  }

  // Returns the error as a value instead of throwing. The text must stay alive until the write is
  // done. The stream allows one write at a time, which holds because the keep-alive loop starts
  // only after the opening messages have been sent and is the only writer from then on.
  asio::awaitable<beast::error_code> send_text(std::string_view text) {
    auto [ec, n] =
        co_await ws->async_write(asio::buffer(text.data(), text.size()), asio::as_tuple(asio::use_awaitable));
    co_return ec;
  }

  // Sends the keep-alive ping on every tick. A subscription whose queue is full neither reads
  // nor pings; once nothing has arrived for the idle limit, the connection is ended.
  static asio::awaitable<void> ping_loop(std::shared_ptr<Conn> self) {
    for (;;) {
      self->ping_timer.expires_after(self->timing.ping_interval);
      co_await self->ping_timer.async_wait(asio::as_tuple(asio::use_awaitable));
      // The result of the wait is not needed: a stop cancels the timer after setting the flag, so
      // the flag decides.
      if (self->stopping) co_return;
      if (self->blocked) continue;
      auto limit = self->timing.idle_limit;
      // A limit of 0 turns the check off. It runs only on a tick, so the end can come later than
      // the limit: with an interval of 10 s, a limit of 25 s and the last frame at 0 s, the ticks
      // at 10 and 20 pass and the one at 30 closes the connection.
      if (limit.count() > 0 && Clock::now() - self->last_rx >= limit) {
        self->idle_expired = true;
        self->close_socket();
        co_return;
      }
      beast::error_code ec = co_await self->send_text(kPingText);
      // The write was a suspension point, so a stop may have come meanwhile; its aborted write
      // must not be recorded as a failed ping.
      if (self->stopping) co_return;
      if (ec) {
        // A subscription then ends without an error item, while a one-shot exchange returns
        // ping_error.
        self->ping_failed = true;
        self->ping_error = ec.message();
        self->close_socket();
        co_return;
      }
    }
  }

  // Closes the socket when the deadline passes. The caller sets the expiry time before it spawns
  // this coroutine.
  static asio::awaitable<void> deadline_wait(std::shared_ptr<Conn> self) {
    auto [ec] = co_await self->deadline_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // An error means that the timer was cancelled. Checking opened covers a timer that had already
    // fired when the cancellation came. A one-shot exchange never sets opened, so its deadline
    // covers the reply as well.
    if (ec || self->stopping || self->opened) co_return;
    self->timed_out = true;
    self->close_socket();
  }

  std::string idle_text() const {
    return "no message received for " + std::to_string(timing.idle_limit.count()) + " ms; connection presumed dead";
  }

  // ---- subscription task ----

  // Queues one item, waiting while the queue is full. False when the consumer has gone.
  asio::awaitable<bool> deliver(EnvelopeItem item) {
    // Tries again with the same item after each wait, so it relies on try_push leaving the item
    // intact when it reports Full.
    for (;;) {
      switch (feed->try_push(item)) {
        case Feed::Push::Queued: co_return true;
        case Feed::Push::Released: co_return false;
        case Feed::Push::Full: break;
      }
      // Tells the ping loop that the silence is caused by our own full queue, not by the peer.
      blocked = true;
      bool ok = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
          [this](auto handler) {
            using H = decltype(handler);
            auto ex = asio::get_associated_executor(handler, strand);
            // The handler can only be moved, while wake has to be copyable, so the copies share
            // one handler.
            auto h = std::make_shared<H>(std::move(handler));
            // Posting brings the coroutine back on its own executor, whichever thread calls wake.
            auto wake = [h, ex](bool ok) { asio::post(ex, [h, ok] { std::move (*h)(ok); }); };
            // When wait_room returns false, the coroutine is woken at once and the loop tries the
            // push again.
            if (!feed->wait_room(wake)) wake(true);
          },
          asio::use_awaitable);
      blocked = false;
      // The time spent waiting for room does not count as idle; otherwise the next tick could
      // close a connection that works.
      last_rx = Clock::now();
      if (!ok || stopping) co_return false;
    }
  }

  // Parses one frame with the project's nesting limit. Each message gets a bump allocator of
  // its own, shared by the data value handed to the consumer: one allocation or two per
  // message instead of one per JSON node, and no allocator traffic between threads.
  std::expected<json::value, std::string> parse(std::string_view text) {
    // The first block is sized from the frame: 1000 bytes of text give 3512 bytes of storage.
    auto storage = json::make_shared_resource<json::monotonic_resource>(text.size() * 3 + 512);
    // The parser object is reused, so it is reset for every message, also after one that failed.
    parser.reset(std::move(storage));
    beast::error_code ec;
    parser.write(text.data(), text.size(), ec);
    // This write expects one complete JSON text, so a truncated frame or extra text after the
    // value ends here and never reaches release.
    if (ec) return std::unexpected(ec.message());
    return parser.release();
  }

  // Turns one text frame into a queue item, or nothing when it is not for this consumer.
  std::optional<EnvelopeItem> item_of(std::string_view text) {
    auto parsed = parse(text);
    // A malformed frame becomes an error item in the queue, and the subscription goes on reading
    // after it.
    if (!parsed) return EnvelopeItem(std::unexpect, json_error(std::move(parsed.error())));
    auto* obj = parsed->if_object();
    if (!obj) return std::nullopt;
    auto ch = obj->find("channel");
    if (ch == obj->end() || !ch->value().is_string()) return std::nullopt;
    std::string_view name = ch->value().get_string();
    // An envelope consumer gets every named channel except acknowledgements and pongs. Any other
    // consumer gets only the channel it asked for, so {"channel":"trades","data":[1]} reaches a
    // "trades" subscription as [1].
    if (envelopes) {
      if (name.empty() || name == "subscriptionResponse" || name == "pong") return std::nullopt;
    } else if (name != channel) {
      return std::nullopt;
    }
    auto data = obj->find("data");
    if (data == obj->end()) return std::nullopt;
    WsEnvelope env;
    // Left empty for a single channel, because to_data passes on only the data.
    if (envelopes) env.channel = std::string(name);
    env.data = json_io::JsonValue(std::move(data->value()));
    return EnvelopeItem(std::move(env));
  }

  // Reads until the stream ends while a second coroutine sends the pings. The stop at the end
  // wakes that coroutine so that it drops its reference; without it the connection would stay
  // alive until the next tick, and so would anyone waiting for its end.
  static asio::awaitable<void> run_subscription(std::shared_ptr<Conn> self) {
    asio::co_spawn(self->strand, ping_loop(self), asio::detached);
    co_await self->read_loop();
    self->stop();
  }

  asio::awaitable<void> read_loop() {
    beast::flat_buffer buf;
    for (;;) {
      // async_read appends to the buffer, so each message is consumed before the next read.
      auto [ec, n] = co_await ws->async_read(buf, asio::as_tuple(asio::use_awaitable));
      if (stopping || ping_failed) co_return;  // cancelled, or the keep-alive could not be sent
      if (ec) {
        // Temporaries inside a co_await expression are avoided on purpose: GCC 12 may destroy
        // them twice.
        EnvelopeItem last(std::unexpect, Error::closed());
        // Stays as it is when the stream ended without a close frame; the branches below replace
        // it when more is known.
        if (idle_expired) {
          last = std::unexpected(ws_error(idle_text()));
        } else if (ec == websocket::error::closed) {
          CloseFrame frame{static_cast<std::uint16_t>(ws->reason().code), std::string(ws->reason().reason.c_str())};
          last = std::unexpected(close_error(frame));
        } else if (!is_end_of_stream(ec)) {
          last = std::unexpected(ws_error(ec.message()));
        }
        // The reason for the end goes through the queue like any item, after the data received
        // before it, and waits for room if it has to.
        co_await deliver(std::move(last));
        co_return;
      }
      // Binary frames count as a sign of life too, although their content is dropped.
      last_rx = Clock::now();
      if (ws->got_text()) {
        auto item = item_of(buffer_text(buf));
        buf.consume(buf.size());
        if (item) {
          bool queued = co_await deliver(std::move(*item));
          // The consumer has gone or a stop was requested, so nobody would take further items.
          if (!queued) co_return;
        }
      } else {
        buf.consume(buf.size());
      }
    }
  }

  // ---- one-shot exchange (post request, ping) ----

  // `match` looks at one parsed text frame: nothing to keep reading, or the outcome.
  template <class R, class Match>
  asio::awaitable<std::expected<R, Error>> exchange(Match& match, const std::string& timeout_text) {
    beast::flat_buffer buf;
    for (;;) {
      auto [ec, n] = co_await ws->async_read(buf, asio::as_tuple(asio::use_awaitable));
      // Checked before the error code: the deadline works by closing the socket, so the code would
      // only say that the read was aborted. The same holds for a failed ping.
      if (timed_out) co_return std::unexpected(ws_error(timeout_text));
      if (ping_failed) co_return std::unexpected(ws_error(ping_error));
      if (ec) {
        if (ec == websocket::error::closed || is_end_of_stream(ec)) co_return std::unexpected(Error::closed());
        co_return std::unexpected(ws_error(ec.message()));
      }
      if (!ws->got_text()) {
        buf.consume(buf.size());
        continue;
      }
      auto parsed = json_io::parse_value(buffer_text(buf));
      buf.consume(buf.size());
      // Unlike in a subscription, a frame that is not valid JSON ends the exchange.
      if (!parsed) co_return std::unexpected(json_error(std::move(parsed.error())));
      std::optional<std::expected<R, Error>> out = match(*parsed);
      if (out) co_return std::move(*out);
    }
  }

  Strand strand;
  tcp::resolver resolver;
  // Held by pointer so that the destructor can destroy the socket before it signals the end to the
  // feed.
  std::unique_ptr<Ws> ws;
  asio::steady_timer ping_timer;
  asio::steady_timer deadline_timer;
  WsTiming timing;
  // Time of the last sign of life from the peer, compared with the idle limit on each tick.
  Clock::time_point last_rx = Clock::now();
  bool stopping = false;
  bool blocked = false;
  bool idle_expired = false;
  bool ping_failed = false;
  bool timed_out = false;
  bool opened = false;  // the subscription is open: the opening deadline no longer applies
  std::string ping_error;

  // Set only after a subscription has opened.
  std::shared_ptr<Feed> feed;
  std::string channel;
  bool envelopes = false;
  json::parser parser{json::storage_ptr(), parse_options()};

  // Applies the nesting limit of json_io, since this parser is used directly and not through that
  // library.
  static json::parse_options parse_options() {
    json::parse_options opt;
    opt.max_depth = json_io::max_depth;
    return opt;
  }
};

// Owns everything that opening needs, so the coroutine can go on after the caller of an
// asynchronous open has returned.
struct SubRequest {
  WsUrl url;
  std::vector<std::string> texts;
  std::string channel;
  bool envelopes = false;
  WsTiming timing;
};

// Connects, sends the subscribe messages and only then creates the feed and starts the reading
// task. Until that point a failure just stops the connection and comes back as an error.
template <class Ws>
asio::awaitable<std::expected<std::shared_ptr<Feed>, Error>> open_subscription_on(SubRequest req, Strand strand) {
  auto conn = std::make_shared<Conn<Ws>>(strand, req.timing);
  // Opening is bounded by the idle limit too: a peer that accepts the connection and then
  // stays silent must not hold the caller for ever.
  const auto limit = req.timing.idle_limit;
  if (limit.count() > 0) {
    conn->deadline_timer.expires_after(limit);
    asio::co_spawn(strand, Conn<Ws>::deadline_wait(conn), asio::detached);
  }
  std::optional<std::string> failure;
  try {
    co_await conn->connect(req.url);
    // Nothing is read before every subscribe message has gone out; early replies wait in
    // the connection's buffers.
    for (const auto& text : req.texts) {
      beast::error_code ec = co_await conn->send_text(text);
      if (ec) {
        failure = ec.message();
        break;
      }
    }
  } catch (const boost::system::system_error& e) {
    failure = e.code().message();
  }
  // The flag is tested without a failure too, since the deadline may pass just as the last message
  // goes out. Its text replaces the error of the aborted operation.
  if (failure || conn->timed_out) {
    if (conn->timed_out)
      failure = "WebSocket connection not established within " + std::to_string(limit.count()) + " ms";
    // Cancels the deadline timer as well, so that its coroutine lets go of the connection.
    conn->stop();
    co_return std::unexpected(ws_error(std::move(*failure)));
  }
  // Set before the cancellation, so that a deadline already on its way finds the subscription open
  // and leaves the socket alone.
  conn->opened = true;
  conn->deadline_timer.cancel();
  auto feed = std::make_shared<Feed>();
  conn->feed = feed;
  conn->channel = std::move(req.channel);
  conn->envelopes = req.envelopes;
  // The connection owns the feed and the feed owns this callback. A strong pointer here would
  // close the circle, and the destructor that signals the end would never run.
  std::weak_ptr<Conn<Ws>> weak = conn;
  feed->set_cancel([weak, strand] {
    // A cancellation may come from the consumer's thread, so the stop is moved to the strand.
    asio::post(strand, [weak] {
      if (auto c = weak.lock()) c->stop();
    });
  });
  asio::co_spawn(strand, Conn<Ws>::run_subscription(conn), asio::detached);
  co_return feed;
}

// Chooses the stream type and turns exceptions raised outside the inner try block, such as a
// failing TLS context, into an error value.
asio::awaitable<std::expected<std::shared_ptr<Feed>, Error>> open_subscription(SubRequest req, Strand strand) {
  try {
    if (req.url.tls) co_return co_await open_subscription_on<TlsWs>(std::move(req), strand);
    co_return co_await open_subscription_on<PlainWs>(std::move(req), strand);
  } catch (const std::exception& e) {
    co_return std::unexpected(ws_error(e.what()));
  }
}

// Checks the input and builds the request before any connection exists. The current timing is
// copied into it here.
std::expected<SubRequest, Error> make_request(Network network, std::span<const json_io::JsonValue> messages,
                                              std::string channel, bool envelopes) {
  if (messages.empty()) return std::unexpected(Error::protocol("WebSocket subscription list must not be empty"));
  auto url = parse_ws_url(endpoints(network).ws_url);
  if (!url) return std::unexpected(std::move(url.error()));
  SubRequest req{std::move(*url), {}, std::move(channel), envelopes, ws_timing()};
  req.texts.reserve(messages.size());
  for (const auto& m : messages) req.texts.push_back(m.to_compact());
  return req;
}

// Gives each connection a strand of its own. The call to io starts the runtime if it is not
// running yet.
Strand new_strand() { return asio::make_strand(runtime::io()); }

// Waits on the calling thread until the subscription is open or has failed. Do not call it from a
// task of the runtime: it would hold one of the two workers that have to finish the opening.
std::expected<std::shared_ptr<Feed>, Error> open_blocking(std::expected<SubRequest, Error> req) {
  if (!req) return std::unexpected(std::move(req.error()));
  auto strand = new_strand();
  return asio::co_spawn(strand, open_subscription(std::move(*req), strand), asio::use_future).get();
}

template <class Handle, class Done>
void open_async(std::expected<SubRequest, Error> req, Done done) {
  // runtime::post takes a std::function, which must be copyable; the shared holder makes that
  // possible for a callback that can only be moved.
  auto holder = std::make_shared<Done>(std::move(done));
  if (!req) {
    // Even a request that was refused at once is reported through the runtime, so the callback
    // never runs inside this call.
    runtime::post([holder, e = std::move(req.error())]() mutable {
      (*holder)(std::expected<Handle, Error>(std::unexpect, std::move(e)));
    });
    return;
  }
  auto strand = new_strand();
  asio::co_spawn(strand, open_subscription(std::move(*req), strand),
                 [holder](std::exception_ptr ep, std::expected<std::shared_ptr<Feed>, Error> r) {
                   // When the coroutine throws, r is only default-constructed and would look like
                   // a success with a null feed, so it is replaced by an error.
                   if (ep) r = std::unexpected(ws_error("WebSocket task failed"));
                   if (!r) {
                     (*holder)(std::expected<Handle, Error>(std::unexpect, std::move(r.error())));
                     return;
                   }
                   (*holder)(std::expected<Handle, Error>(Handle(std::move(*r))));
                 });
}

// ---- one-shot exchanges ------------------------------------------------------------------

template <class R, class Match>
asio::awaitable<std::expected<R, Error>> one_shot_on_t(auto tag, WsUrl url, std::string text, Match match,
                                                       bool keepalive, Deadline deadline, std::string timeout_text,
                                                       WsTiming timing, Strand strand) {
  using Ws = std::remove_pointer_t<decltype(tag)>;
  auto conn = std::make_shared<Conn<Ws>>(strand, timing);
  if (deadline) {
    // Covers the whole exchange, from name lookup to the reply.
    conn->deadline_timer.expires_after(*deadline);
    asio::co_spawn(strand, Conn<Ws>::deadline_wait(conn), asio::detached);
  }
  std::expected<R, Error> out(std::unexpect, Error::closed());
  try {
    co_await conn->connect(url);
    beast::error_code ec = co_await conn->send_text(text);
    if (ec) {
      out = std::unexpected(ws_error(conn->timed_out ? timeout_text : ec.message()));
    } else {
      // Started only after the request has been written, because two writes must not overlap.
      if (keepalive) asio::co_spawn(strand, Conn<Ws>::ping_loop(conn), asio::detached);
      out = co_await conn->template exchange<R>(match, timeout_text);
    }
  } catch (const boost::system::system_error& e) {
    out = std::unexpected(ws_error(conn->timed_out ? timeout_text : e.code().message()));
  }
  // Ends the ping and deadline coroutines too, which would otherwise keep the connection alive
  // after the result is known.
  conn->stop();
  co_return out;
}

template <class R, class Match>
std::expected<R, Error> one_shot(Network network, std::string text, Match match, bool keepalive, Deadline deadline,
                                 std::string timeout_text) {
  auto url = parse_ws_url(endpoints(network).ws_url);
  if (!url) return std::unexpected(std::move(url.error()));
  auto strand = new_strand();
  auto timing = ws_timing();
  // The post has no idle limit of its own: the caller's deadline bounds it.
  timing.idle_limit = std::chrono::milliseconds(0);
  // The coroutine uses the locals by reference. That holds only because get below blocks this
  // function until the coroutine has finished.
  auto run = [&]() -> asio::awaitable<std::expected<R, Error>> {
    try {
      if (url->tls)
        co_return co_await one_shot_on_t<R>(static_cast<TlsWs*>(nullptr), std::move(*url), std::move(text),
                                            std::move(match), keepalive, deadline, timeout_text, timing, strand);
      co_return co_await one_shot_on_t<R>(static_cast<PlainWs*>(nullptr), std::move(*url), std::move(text),
                                          std::move(match), keepalive, deadline, timeout_text, timing, strand);
    } catch (const std::exception& e) {
      co_return std::unexpected(ws_error(e.what()));
    }
  };
  return asio::co_spawn(strand, run(), asio::use_future).get();
}

}  // namespace

// ---- handles -----------------------------------------------------------------------------

namespace {

// Lets go without waiting. The receiver is released before the cancellation, so a reader blocked
// on a full queue has no consumer left to wait for. An empty or moved-from handle is ignored.
void release(std::shared_ptr<Feed>& feed) {
  if (!feed) return;
  feed->release_receiver();
  feed->request_cancel();
  feed.reset();
}

// Returns only after the connection's destructor has closed the socket and signalled the end.
// Moving the feed out first leaves the handle empty, so its own destructor has nothing left to do.
void shutdown_blocking(std::shared_ptr<Feed>& feed) {
  if (!feed) return;
  auto f = std::move(feed);
  f->release_receiver();
  f->request_cancel();
  f->wait_done();
}

// Same steps without blocking. An empty handle also gets its callback, through the runtime rather
// than inside this call.
void shutdown_async(std::shared_ptr<Feed>& feed, std::move_only_function<void()> done) {
  if (!feed) {
    auto holder = std::make_shared<std::move_only_function<void()>>(std::move(done));
    runtime::post([holder] { (*holder)(); });
    return;
  }
  auto f = std::move(feed);
  f->release_receiver();
  f->request_cancel();
  f->on_done(std::move(done));
}

// Drops the channel name and keeps the other two cases: no item stays no item, and an error stays
// an error.
std::optional<DataItem> to_data(std::optional<EnvelopeItem> item) {
  if (!item) return std::nullopt;
  if (!*item) return DataItem(std::unexpect, std::move(item->error()));
  return DataItem(std::move((*item)->data));
}

}  // namespace

WsSubscription::WsSubscription(std::shared_ptr<detail::Feed> feed) noexcept : feed_(std::move(feed)) {}
WsSubscription::WsSubscription(WsSubscription&&) noexcept = default;
// Ends the subscription held so far before taking over the other. Without the self check,
// assigning a handle to itself would cancel its own subscription.
WsSubscription& WsSubscription::operator=(WsSubscription&& other) noexcept {
  if (this != &other) {
    release(feed_);
    feed_ = std::move(other.feed_);
  }
  return *this;
}
WsSubscription::~WsSubscription() { release(feed_); }

// Blocks until an item arrives; an empty result means that the stream has ended. An error is an
// item of its own.
std::optional<DataItem> WsSubscription::next_data() {
  if (!feed_) return std::nullopt;
  return to_data(feed_->pop());
}

std::optional<std::optional<DataItem>> WsSubscription::next_data_for(std::chrono::milliseconds limit) {
  if (!feed_) return std::optional<std::optional<DataItem>>(std::nullopt);
  // The outer optional is empty when the limit passes first; the inner one is empty when the
  // stream has ended.
  auto r = feed_->pop_for(limit);
  if (!r) return std::nullopt;
  return std::optional<std::optional<DataItem>>(to_data(std::move(*r)));
}

void WsSubscription::async_next_data(std::move_only_function<void(std::optional<DataItem>)> done) {
  if (!feed_) {
    auto holder = std::make_shared<decltype(done)>(std::move(done));
    runtime::post([holder] { (*holder)(std::nullopt); });
    return;
  }
  // Wraps the callback so that the shared feed, which carries envelopes, can serve a consumer of
  // plain data.
  feed_->pop_async([d = std::move(done)](std::optional<EnvelopeItem> item) mutable { d(to_data(std::move(item))); });
}

void WsSubscription::async_next_data_for(std::chrono::milliseconds limit,
                                         std::move_only_function<void(std::optional<std::optional<DataItem>>)> done) {
  if (!feed_) {
    auto holder = std::make_shared<decltype(done)>(std::move(done));
    // in_place builds a present outer value with an empty inner one, which stands for an ended
    // stream and not for a limit that passed.
    runtime::post([holder] { (*holder)(std::optional<std::optional<DataItem>>(std::in_place)); });
    return;
  }
  feed_->pop_async_for(limit, [d = std::move(done)](std::optional<std::optional<EnvelopeItem>> r) mutable {
    if (!r) return d(std::nullopt);
    d(std::optional<std::optional<DataItem>>(to_data(std::move(*r))));
  });
}

// Callable only on an rvalue, as in std::move(sub).shutdown(), since the handle is empty
// afterwards.
void WsSubscription::shutdown() && { shutdown_blocking(feed_); }
void WsSubscription::async_shutdown(std::move_only_function<void()> done) && { shutdown_async(feed_, std::move(done)); }

WsEnvelopeSubscription::WsEnvelopeSubscription(std::shared_ptr<detail::Feed> feed) noexcept : feed_(std::move(feed)) {}
WsEnvelopeSubscription::WsEnvelopeSubscription(WsEnvelopeSubscription&&) noexcept = default;
WsEnvelopeSubscription& WsEnvelopeSubscription::operator=(WsEnvelopeSubscription&& other) noexcept {
  if (this != &other) {
    release(feed_);
    feed_ = std::move(other.feed_);
  }
  return *this;
}
WsEnvelopeSubscription::~WsEnvelopeSubscription() { release(feed_); }

std::optional<EnvelopeItem> WsEnvelopeSubscription::next() {
  if (!feed_) return std::nullopt;
  return feed_->pop();
}

std::optional<std::optional<EnvelopeItem>> WsEnvelopeSubscription::next_for(std::chrono::milliseconds limit) {
  if (!feed_) return std::optional<std::optional<EnvelopeItem>>(std::nullopt);
  return feed_->pop_for(limit);
}

void WsEnvelopeSubscription::async_next(std::move_only_function<void(std::optional<EnvelopeItem>)> done) {
  if (!feed_) {
    auto holder = std::make_shared<decltype(done)>(std::move(done));
    runtime::post([holder] { (*holder)(std::nullopt); });
    return;
  }
  feed_->pop_async(std::move(done));
}

void WsEnvelopeSubscription::async_next_for(
    std::chrono::milliseconds limit, std::move_only_function<void(std::optional<std::optional<EnvelopeItem>>)> done) {
  if (!feed_) {
    auto holder = std::make_shared<decltype(done)>(std::move(done));
    runtime::post([holder] { (*holder)(std::optional<std::optional<EnvelopeItem>>(std::in_place)); });
    return;
  }
  feed_->pop_async_for(limit, std::move(done));
}

void WsEnvelopeSubscription::shutdown() && { shutdown_blocking(feed_); }
void WsEnvelopeSubscription::async_shutdown(std::move_only_function<void()> done) && {
  shutdown_async(feed_, std::move(done));
}

// ---- opening -----------------------------------------------------------------------------

std::expected<WsSubscription, Error> ws_subscribe_many(Network network, std::span<const json_io::JsonValue> messages,
                                                       std::string_view channel) {
  // The flag false selects delivery by exact channel name; the messages are sent in the order of
  // the span.
  auto feed = open_blocking(make_request(network, messages, std::string(channel), false));
  if (!feed) return std::unexpected(std::move(feed.error()));
  return WsSubscription(std::move(*feed));
}

std::expected<WsSubscription, Error> ws_subscribe(Network network, const json_io::JsonValue& message,
                                                  std::string_view channel) {
  // The span borrows the single message, which is fine because the call blocks until the opening
  // is over.
  return ws_subscribe_many(network, std::span<const json_io::JsonValue>(&message, 1), channel);
}

std::expected<WsEnvelopeSubscription, Error> ws_subscribe_envelopes(Network network,
                                                                    std::span<const json_io::JsonValue> messages) {
  auto feed = open_blocking(make_request(network, messages, {}, true));
  if (!feed) return std::unexpected(std::move(feed.error()));
  return WsEnvelopeSubscription(std::move(*feed));
}

void async_ws_subscribe_many(Network network, std::vector<json_io::JsonValue> messages, std::string channel,
                             std::move_only_function<void(std::expected<WsSubscription, Error>)> done) {
  // The messages are turned into text before this returns; only that text travels with the
  // coroutine.
  open_async<WsSubscription>(make_request(network, messages, std::move(channel), false), std::move(done));
}

void async_ws_subscribe_envelopes(Network network, std::vector<json_io::JsonValue> messages,
                                  std::move_only_function<void(std::expected<WsEnvelopeSubscription, Error>)> done) {
  open_async<WsEnvelopeSubscription>(make_request(network, messages, {}, true), std::move(done));
}

// ---- requests over the socket ------------------------------------------------------------

std::expected<WsPostResponse, Error> ws_post_request(Network network, const json_io::JsonValue& message,
                                                     std::uint64_t id, Deadline deadline) {
  // Looks for the reply to one id. The channel is tested before the full record is read, so
  // messages of another shape are skipped instead of being reported as malformed.
  auto match = [id](const json::value& v) -> std::optional<std::expected<WsPostResponse, Error>> {
    auto* obj = v.if_object();
    if (!obj) return std::nullopt;
    auto ch = obj->find("channel");
    if (ch == obj->end() || !ch->value().is_string() || ch->value().get_string() != "post") return std::nullopt;
    auto env = json_io::from_value<WsPostEnvelope>(v);
    if (!env) return std::expected<WsPostResponse, Error>(std::unexpect, Error(std::move(env.error())));
    // A reply with another id is not ours, so reading continues.
    if (env->channel != "post" || env->data.id != id) return std::nullopt;
    return std::expected<WsPostResponse, Error>(std::move(env->data.response));
  };
  // Stays empty without a deadline, and then no timeout can occur that would use it.
  std::string timeout_text;
  if (deadline)
    timeout_text = "WebSocket post request " + std::to_string(id) + " timed out after " +
                   std::to_string(deadline->count()) + " ms";
  return one_shot<WsPostResponse>(network, message.to_compact(), match, true, deadline, timeout_text);
}

namespace {

std::expected<json_io::JsonValue, Error> post_payload(Network network, const json_io::JsonValue& payload,
                                                      std::string_view kind, Deadline deadline) {
  // Relaxed order is enough: the ids only have to differ, and no other data is published through
  // the counter.
  std::uint64_t id = NEXT_WS_POST_ID.fetch_add(1, std::memory_order_relaxed);
  // With kind "info" and id 7 the message becomes
  // {"method":"post","id":7,"request":{"type":"info","payload":...}}.
  json::object request;
  request["type"] = kind;
  request["payload"] = payload.get();
  json::object msg;
  msg["method"] = "post";
  msg["id"] = id;
  msg["request"] = std::move(request);
  auto resp = ws_post_request(network, json_io::JsonValue(json::value(std::move(msg))), id, deadline);
  if (!resp) return std::unexpected(std::move(resp.error()));
  // A successful reply repeats the kind that was sent; "error" carries the server's message, and
  // any other type is a protocol error.
  if (resp->type == kind) return std::move(resp->payload);
  if (resp->type == "error") {
    const json::value& p = resp->payload.get();
    // A string payload is used without its JSON quotes, anything else as compact JSON.
    std::string text = p.is_string() ? std::string(p.get_string()) : resp->payload.to_compact();
    return std::unexpected(
        Error::protocol("WebSocket post " + std::string(kind) + " request " + std::to_string(id) + " failed: " + text));
  }
  return std::unexpected(Error::protocol("WebSocket post request " + std::to_string(id) + " returned response type \"" +
                                         resp->type + "\", expected \"" + std::string(kind) + "\""));
}

}  // namespace

std::expected<json_io::JsonValue, Error> ws_post_info_payload(Network network, const json_io::JsonValue& payload,
                                                              Deadline deadline) {
  return post_payload(network, payload, "info", deadline);
}

std::expected<json_io::JsonValue, Error> ws_post_action_payload(Network network, const json_io::JsonValue& payload,
                                                                Deadline deadline) {
  return post_payload(network, payload, "action", deadline);
}

// Opens a connection of its own, sends one ping and returns the whole pong message. It does not
// test existing subscriptions.
std::expected<json_io::JsonValue, Error> ws_ping(Network network, Deadline deadline) {
  auto match = [](const json::value& v) -> std::optional<std::expected<json_io::JsonValue, Error>> {
    auto* obj = v.if_object();
    if (!obj) return std::nullopt;
    auto ch = obj->find("channel");
    if (ch == obj->end() || !ch->value().is_string() || ch->value().get_string() != "pong") return std::nullopt;
    return std::expected<json_io::JsonValue, Error>(json_io::JsonValue(v));
  };
  std::string timeout_text;
  if (deadline) timeout_text = "WebSocket ping timed out after " + std::to_string(deadline->count()) + " ms";
  // Keep-alive is off, since it would send this very message a second time.
  return one_shot<json_io::JsonValue>(network, std::string(kPingText), match, false, deadline, timeout_text);
}

}  // namespace hl_common::ws
