/*
 * A scripted WebSocket server for tests: connections carry out queued steps while everything the
 * client sends is recorded. The accept loop starts one session coroutine per socket; after the
 * handshake, a session runs a reader and a writer side by side on the server thread. Test threads
 * call the public methods, which exchange data with the coroutines under one mutex. Changes are
 * announced twice: the condition variable wakes waiting test threads, and cancelling a
 * connection's timer wakes its writer. The mutex is not held across a co_await, so a suspended
 * coroutine cannot block a test.
 */
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include <asio_beast/erased_stream.hpp>
#include <testkit/ws_server.hpp>

#include "loop.hpp"

namespace testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The builder methods append one step and return the script itself, so calls can be chained; the
// steps run in the order of the calls.
WsScript& WsScript::send_text(std::string text) {
  steps.emplace_back(ws::SendText{std::move(text)});
  return *this;
}
WsScript& WsScript::send_binary(std::string data) {
  steps.emplace_back(ws::SendBinary{std::move(data)});
  return *this;
}
WsScript& WsScript::ping(std::string payload) {
  steps.emplace_back(ws::Ping{std::move(payload)});
  return *this;
}
WsScript& WsScript::wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) {
  steps.emplace_back(ws::WaitMessages{count, timeout});
  return *this;
}
WsScript& WsScript::pause(std::chrono::milliseconds duration) {
  steps.emplace_back(ws::Pause{duration});
  return *this;
}
WsScript& WsScript::close(std::uint16_t code, std::string reason) {
  steps.emplace_back(ws::Close{code, std::move(reason)});
  return *this;
}
WsScript& WsScript::drop() {
  steps.emplace_back(ws::Drop{});
  return *this;
}

namespace {

// Makes each operation return its error code as a value. A client that disconnects is an ordinary
// event here, not an exception.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// 2^30 bytes, or 1 GiB, for one incoming message.
constexpr std::size_t message_limit = 1u << 30;

}  // namespace

namespace detail {

// One accepted WebSocket connection. The fields after `wake` are guarded by the
// server's mutex; the stream and the timer are used on the server thread only.
struct Conn {
  // The timer takes its executor from the stream, so the stream must be declared before it.
  explicit Conn(tcp::socket socket) : ws(std::move(socket)), wake(ws.get_executor()) {}

  // The TCP stream takes the WebSocket operations' handlers type-erased, so its operations
  // are compiled once rather than once for each of them. Everything runs on the server's one
  // thread.
  websocket::stream<asio_beast::ErasedStream<beast::tcp_stream>> ws;
  // Cancelled whenever the writer has something new to look at: a pushed step, a
  // received message, the end of reading.
  asio::steady_timer wake;

  // Position in the server's list of connections, and the number tests use to address this one.
  std::size_t index = 0;
  std::string target;
  // Steps not yet begun: filled from the script, extended by push(), emptied from the front by the
  // writer.
  std::deque<ws::Step> queue;
  std::vector<WsMessage> received;
  std::size_t pongs = 0;
  std::optional<std::uint16_t> client_close;
  // Set by the reader when it stops. From then on push() refuses steps and the writer leaves at
  // its next check.
  bool read_done = false;
  // Set last, after the socket is closed; wait_for_end() waits for it.
  bool ended = false;
};

}  // namespace detail

using detail::Conn;

struct WsServer::Impl {
  detail::Loop loop;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<std::shared_ptr<Conn>> conns;
  std::map<std::size_t, WsScript> scripts;
  WsScript default_script;

  // The caller must hold the mutex. An index not connected yet gives null.
  std::shared_ptr<Conn> find(std::size_t index) const { return index < conns.size() ? conns[index] : nullptr; }

  // Sleeps until the wake timer is cancelled or the deadline passes.
  static asio::awaitable<void> nap(Conn& c, asio::steady_timer::time_point deadline) {
    // No other handler can run between the caller's check and this wait, since both happen on the
    // one server thread without a suspension between them. A cancel can therefore not slip through
    // unnoticed.
    c.wake.expires_at(deadline);
    co_await c.wake.async_wait(use_tuple);
  }

  // Records messages until the read fails. A regular close ends in an error too, so this is the
  // single way out.
  asio::awaitable<void> reader(std::shared_ptr<Conn> c) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await c->ws.async_read(buffer, use_tuple);
      std::unique_lock lock(mu);
      if (ec) {
        // A connection that breaks off without a close handshake leaves the code empty.
        if (ec == websocket::error::closed) c->client_close = c->ws.reason().code;
        c->read_done = true;
        lock.unlock();
        cv.notify_all();
        c->wake.cancel();
        co_return;
      }
      // The text is copied out of the buffer before consume() empties it for the next message.
      c->received.push_back(WsMessage{c->ws.got_binary(), beast::buffers_to_string(buffer.data())});
      lock.unlock();
      buffer.consume(buffer.size());
      cv.notify_all();
      c->wake.cancel();
    }
  }

  // Carries out the connection's steps until reading has ended.
  asio::awaitable<void> writer(std::shared_ptr<Conn> c) {
    using clock = asio::steady_timer::clock_type;
    // Becomes false after a close, a drop or a failed write. The writer then takes no more steps
    // but stays until the reader has finished; the steps left over remain in the queue.
    bool can_write = true;
    for (;;) {
      std::optional<ws::Step> step;
      {
        std::lock_guard lock(mu);
        if (c->read_done) co_return;
        if (can_write && !c->queue.empty()) {
          // Moved out under the lock, so that the step can run without it.
          step = std::move(c->queue.front());
          c->queue.pop_front();
        }
      }
      if (!step) {
        // With nothing to do, sleep without a deadline; a push or the reader's cancel brings the
        // loop round again.
        co_await nap(*c, clock::time_point::max());
        continue;
      }
      boost::system::error_code ec;
      if (auto* s = std::get_if<ws::SendText>(&*step)) {
        // Sets the frame type for the next write.
        c->ws.text(true);
        std::tie(ec, std::ignore) = co_await c->ws.async_write(asio::buffer(s->text), use_tuple);
      } else if (auto* s = std::get_if<ws::SendBinary>(&*step)) {
        c->ws.binary(true);
        std::tie(ec, std::ignore) = co_await c->ws.async_write(asio::buffer(s->data), use_tuple);
      } else if (auto* s = std::get_if<ws::Ping>(&*step)) {
        // The protocol allows at most 125 bytes of payload in a control frame, so a 200-byte
        // payload is cut to its first 125.
        std::tie(ec) = co_await c->ws.async_ping(
            websocket::ping_data(s->payload.data(), std::min<std::size_t>(s->payload.size(), 125)), use_tuple);
      } else if (auto* s = std::get_if<ws::WaitMessages>(&*step)) {
        const auto deadline = clock::now() + s->timeout;
        for (;;) {
          {
            std::lock_guard lock(mu);
            // Counts messages since the connection began, not since this step. With a count of 2
            // and two messages already there, the step ends at once.
            if (c->received.size() >= s->count || c->read_done) break;
          }
          // Passing the deadline is not an error; the script goes on with its next step.
          if (clock::now() >= deadline) break;
          co_await nap(*c, deadline);
        }
      } else if (auto* s = std::get_if<ws::Pause>(&*step)) {
        const auto deadline = clock::now() + s->duration;
        // A pushed step or a received message also cancels the timer, so the pause sleeps again
        // until its own deadline is reached.
        while (clock::now() < deadline) {
          {
            std::lock_guard lock(mu);
            if (c->read_done) break;
          }
          co_await nap(*c, deadline);
        }
      } else if (auto* s = std::get_if<ws::Close>(&*step)) {
        websocket::close_reason reason(static_cast<websocket::close_code>(s->code), s->reason);
        std::tie(ec) = co_await c->ws.async_close(reason, use_tuple);
        // No data frame may follow a close frame.
        can_write = false;
      } else if (std::holds_alternative<ws::Drop>(*step)) {
        // Half-close: the client reads end of stream; the reader keeps going until
        // the client closes its side.
        boost::system::error_code ignored;
        beast::get_lowest_layer(c->ws).socket().shutdown(tcp::socket::shutdown_send, ignored);
        can_write = false;
      }
      if (ec) can_write = false;
    }
  }

  // Takes one connection from the HTTP request to its end. Sockets that fail before the handshake
  // completes are dropped without getting an index.
  asio::awaitable<void> session(tcp::socket socket) {
    auto c = std::make_shared<Conn>(std::move(socket));
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    // Read by hand rather than by the accept call, because the request's target is kept for the
    // tests.
    auto [ec, n] = co_await http::async_read(c->ws.next_layer(), buffer, req, use_tuple);
    if (ec || !websocket::is_upgrade(req)) co_return;

    c->ws.read_message_max(message_limit);
    // The callback is stored inside the connection's own stream. A shared pointer in it would keep
    // the connection alive forever.
    Conn* raw = c.get();
    // Beast calls this while a read is in progress, so pongs are counted as long as the reader
    // runs.
    c->ws.control_callback([this, raw](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lock(mu);
      ++raw->pongs;
    });
    auto [aec] = co_await c->ws.async_accept(req, use_tuple);
    if (aec) co_return;

    {
      std::lock_guard lock(mu);
      // Indices follow the order of completed handshakes and stay valid, because connections are
      // kept in the list after they end.
      c->index = conns.size();
      c->target = std::string(req.target());
      auto it = scripts.find(c->index);
      const auto& script = it != scripts.end() ? it->second : default_script;
      // The steps are copied, so one script can serve several connections, and changing it later
      // does not affect this one.
      c->queue.assign(script.steps.begin(), script.steps.end());
      conns.push_back(c);
    }
    cv.notify_all();

    // Beast permits one read and one write at the same time, hence exactly one reader beside the
    // writer. Both hold the connection by shared pointer.
    asio::co_spawn(loop.context(), reader(c), asio::detached);
    co_await writer(c);

    boost::system::error_code ignored;
    // The writer returns when reading has ended, so nothing more is expected from the client.
    beast::get_lowest_layer(c->ws).socket().close(ignored);
    {
      std::lock_guard lock(mu);
      // When we started the close handshake, the client's answer is consumed by
      // the close operation rather than by the reader.
      if (!c->client_close && c->ws.reason().code != websocket::close_code::none) c->client_close = c->ws.reason().code;
      c->ended = true;
    }
    cv.notify_all();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await loop.acceptor().async_accept(use_tuple);
      if (ec) {
        // The acceptor was closed or cancelled. Other errors, such as a client gone before it was
        // accepted, do not end the loop.
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      asio::co_spawn(loop.context(), session(std::move(socket)), asio::detached);
    }
  }

  // Blocks a test thread until the predicate holds or the time is up, and returns the predicate's
  // last result. The predicate runs with the mutex held, so it must not lock it again.
  template <class Pred>
  bool wait(std::chrono::milliseconds timeout, Pred pred) const {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout, pred);
  }
};

// The accept loop is queued first and begins to run when the thread starts.
WsServer::WsServer() : impl_(std::make_unique<Impl>()) {
  asio::co_spawn(impl_->loop.context(), impl_->accept_loop(), asio::detached);
  impl_->loop.start("testkit-ws");
}

WsServer::~WsServer() {
  // The thread must be gone before connections are released, since its handlers use them. The
  // context goes last, taking with it the suspended coroutines and the references they hold.
  impl_->loop.stop();
  {
    std::lock_guard lock(impl_->mu);
    impl_->conns.clear();  // their sockets belong to the context destroyed next
  }
  impl_->loop.destroy();
}

std::uint16_t WsServer::port() const { return impl_->loop.port(); }

std::string WsServer::url(std::string_view path) const {
  std::string p(path);
  // Turns "feed" into "/feed" and an empty path into "/".
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  return "ws://127.0.0.1:" + std::to_string(port()) + p;
}

// Takes effect if set before the connection finishes its handshake, when its steps are copied.
void WsServer::script(std::size_t conn_index, WsScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.insert_or_assign(conn_index, std::move(script));
}

void WsServer::set_default_script(WsScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->default_script = std::move(script);
}

// Queues a step behind those still waiting. True means queued, not sent: an earlier close or drop
// leaves it in the queue.
bool WsServer::push(std::size_t conn_index, ws::Step step) {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard lock(impl_->mu);
    c = impl_->find(conn_index);
    if (!c || c->read_done) return false;
    c->queue.push_back(std::move(step));
  }
  // The timer belongs to the server thread, so the cancel is posted there. The captured pointer
  // keeps the connection alive until it runs.
  asio::post(impl_->loop.context(), [c] { c->wake.cancel(); });
  return true;
}

bool WsServer::send_text(std::size_t conn_index, std::string text) {
  return push(conn_index, ws::SendText{std::move(text)});
}
bool WsServer::send_binary(std::size_t conn_index, std::string data) {
  return push(conn_index, ws::SendBinary{std::move(data)});
}
bool WsServer::ping(std::size_t conn_index, std::string payload) {
  return push(conn_index, ws::Ping{std::move(payload)});
}
bool WsServer::close(std::size_t conn_index, std::uint16_t code, std::string reason) {
  return push(conn_index, ws::Close{code, std::move(reason)});
}
bool WsServer::drop(std::size_t conn_index) { return push(conn_index, ws::Drop{}); }

std::size_t WsServer::connection_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->conns.size();
}

bool WsServer::wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->conns.size() >= n; });
}

std::vector<WsMessage> WsServer::received(std::size_t conn_index) const {
  std::lock_guard lock(impl_->mu);
  auto c = impl_->find(conn_index);
  // Returns a copy, which later messages do not change.
  return c ? c->received : std::vector<WsMessage>{};
}

std::vector<std::string> WsServer::texts(std::size_t conn_index) const {
  std::vector<std::string> out;
  // The loop owns that copy, so the texts can be moved out of it.
  for (auto& m : received(conn_index))
    if (!m.binary) out.push_back(std::move(m.data));
  return out;
}

bool WsServer::wait_for_messages(std::size_t conn_index, std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] {
    auto c = impl_->find(conn_index);
    // An index that does not exist yet counts as not ready, so a test may wait before the client
    // has connected.
    return c && c->received.size() >= n;
  });
}

std::string WsServer::target(std::size_t conn_index) const {
  std::lock_guard lock(impl_->mu);
  auto c = impl_->find(conn_index);
  return c ? c->target : std::string{};
}

std::size_t WsServer::pongs(std::size_t conn_index) const {
  std::lock_guard lock(impl_->mu);
  auto c = impl_->find(conn_index);
  return c ? c->pongs : 0;
}

std::size_t WsServer::steps_left(std::size_t conn_index) const {
  std::lock_guard lock(impl_->mu);
  auto c = impl_->find(conn_index);
  // A step in progress has already left the queue and is not counted.
  return c ? c->queue.size() : 0;
}

bool WsServer::ended(std::size_t conn_index) const {
  std::lock_guard lock(impl_->mu);
  auto c = impl_->find(conn_index);
  return c && c->ended;
}

bool WsServer::wait_for_end(std::size_t conn_index, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] {
    auto c = impl_->find(conn_index);
    return c && c->ended;
  });
}

std::optional<std::uint16_t> WsServer::client_close_code(std::size_t conn_index) const {
  std::lock_guard lock(impl_->mu);
  auto c = impl_->find(conn_index);
  // Empty both for an unknown connection and for one without a close code.
  return c ? c->client_close : std::nullopt;
}

}  // namespace testkit
