// The text-frame connection over the feeds' WebSocket connection (ws_connection.hpp).
#include <deque>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <hl_common/runtime.hpp>
#include <hl_common/ws_text.hpp>

#include "task_failure.hpp"
#include "ws_connection.hpp"

namespace hl_common::ws {

namespace asio = boost::asio;
using detail::Connection;
using detail::Strand;
using detail::ws_error;

// State shared by the handle and the coroutines working for it. Each coroutine holds a shared_ptr
// to it, so an operation under way keeps the connection alive after the TextConnection is gone.
// The queue and both flags have no lock: the strand is what keeps accesses apart.
struct TextConnection::Impl {
  Strand strand;
  std::shared_ptr<Connection> conn;
  // Sends waiting for the writer, in order; only touched on the strand.
  std::deque<std::pair<std::string, std::function<void(TextSendResult)>>> sends;
  // True from the spawning of drain_sends until it finds the queue empty, which allows one writer
  // at a time.
  bool writing = false;
  bool reading = false;

  Impl(Strand s, std::shared_ptr<Connection> c) : strand(std::move(s)), conn(std::move(c)) {}
};

namespace {

runtime::detail::LogFailure log_failure(std::string_view task) { return {"hl_common::ws", task}; }

using OpenResult = TextConnection::OpenResult;

// Opens without subscribing. The connect time-out bounds this step alone, while idle_limit goes
// into the connection's timing; a connect_timeout of zero or less arms no deadline.
asio::awaitable<OpenResult> open_text(detail::WsUrl url, TextOptions options, Strand strand) {
  try {
    WsTiming timing;
    timing.idle_limit = options.idle_limit;
    auto conn = Connection::create(url, strand, timing);
    conn->set_frame_limit(options.max_frame_bytes);
    const auto limit = options.connect_timeout;
    if (limit.count() > 0) conn->arm_deadline(limit);
    std::optional<std::string> failure;
    try {
      co_await conn->connect();
    } catch (const boost::system::system_error& e) {
      failure = e.code().message();
    }
    if (failure || conn->timed_out()) {
      // The time-out text replaces the error of the interrupted connect, which would not name the
      // limit.
      if (conn->timed_out())
        failure = "WebSocket connection not established within " + std::to_string(limit.count()) + " ms";
      conn->stop();
      co_return std::unexpected(ws_error(std::move(*failure)));
    }
    conn->start_text();
    co_return std::make_unique<TextConnection>(std::make_shared<TextConnection::Impl>(strand, std::move(conn)));
  } catch (const std::exception& e) {
    co_return std::unexpected(ws_error(e.what()));
  }
}

// The single writer. A failed send does not end the loop: each queued text is still tried and its
// callback gets its own result.
asio::awaitable<void> drain_sends(std::shared_ptr<TextConnection::Impl> impl) {
  while (!impl->sends.empty()) {
    auto [text, done] = std::move(impl->sends.front());
    // The entry is moved out and removed before the suspension below, during which send() may
    // append others.
    impl->sends.pop_front();
    boost::system::error_code ec = co_await impl->conn->send_text(text);
    TextSendResult r;
    if (ec) r = ws_error(ec.message());
    if (done) done(std::move(r));
  }
  // Nothing suspends between the last empty check and this line, so no send can queue a text in
  // the gap and find `writing` still set with no writer left to take it.
  impl->writing = false;
}

asio::awaitable<void> read_one(std::shared_ptr<TextConnection::Impl> impl, std::function<void(TextReceive)> done) {
  auto r = co_await impl->conn->read_text();
  // Cleared before the callback, so the slot is free again even if `done` throws.
  impl->reading = false;
  done(std::move(r));
}

asio::awaitable<void> ping_once(std::shared_ptr<TextConnection::Impl> impl, std::function<void(TextSendResult)> done) {
  boost::system::error_code ec = co_await impl->conn->send_ping_frame();
  TextSendResult r;
  if (ec) r = ws_error(ec.message());
  done(std::move(r));
}

// `done` may be empty here, as it may for a send; receive and ping call theirs untested and need a
// real one.
asio::awaitable<void> close_once(std::shared_ptr<TextConnection::Impl> impl, std::chrono::milliseconds limit,
                                 std::function<void()> done) {
  co_await impl->conn->close_text(limit);
  if (done) done();
}

}  // namespace

void TextConnection::open(std::string url, TextOptions options, std::function<void(OpenResult)> done) {
  auto parsed = detail::parse_ws_url(url);
  if (!parsed) {
    // Parsing happens on the caller's thread, but its error is delivered through the runtime like
    // any other result.
    runtime::post([done = std::move(done), e = std::move(parsed.error())]() mutable {
      done(OpenResult(std::unexpect, std::move(e)));
    });
    return;
  }
  auto strand = detail::new_strand();
  asio::co_spawn(strand, open_text(std::move(*parsed), options, strand),
                 [done = std::move(done)](std::exception_ptr ep, OpenResult r) mutable {
                   // An exception comes with a default-constructed result, which would look like a
                   // success holding a null connection, so it is replaced by an error.
                   if (ep) {
                     runtime::detail::log_task_failure("hl_common::ws", "WebSocket opening", ep);
                     r = std::unexpected(ws_error("WebSocket task failed"));
                   }
                   done(std::move(r));
                 });
}

TextConnection::TextConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TextConnection::~TextConnection() {
  if (!impl_) return;
  // The handle may be dropped on any thread, so the stop is posted to the strand. The lambda owns
  // `conn` and does not use `this`, which is gone by the time it runs.
  asio::post(impl_->strand, [conn = impl_->conn] { conn->stop(); });
}

void TextConnection::send(std::string text, std::function<void(TextSendResult)> done) {
  asio::post(impl_->strand, [impl = impl_, text = std::move(text), done = std::move(done)]() mutable {
    impl->sends.emplace_back(std::move(text), std::move(done));
    // The running writer will reach the new entry, as it takes from the front until the queue is
    // empty.
    if (impl->writing) return;
    impl->writing = true;
    asio::co_spawn(impl->strand, drain_sends(impl), log_failure("WebSocket text send"));
  });
}

void TextConnection::receive(std::function<void(TextReceive)> done) {
  asio::post(impl_->strand, [impl = impl_, done = std::move(done)]() mutable {
    // A second receive is refused at once, not queued; the first one stays outstanding and is
    // unaffected.
    if (impl->reading) {
      done(TextReceive(std::unexpect, ws_error("a receive is already outstanding")));
      return;
    }
    impl->reading = true;
    asio::co_spawn(impl->strand, read_one(impl, std::move(done)), log_failure("WebSocket text receive"));
  });
}

// Does not join the send queue, so a ping is not held back behind texts still waiting there.
void TextConnection::ping(std::function<void(TextSendResult)> done) {
  asio::post(impl_->strand, [impl = impl_, done = std::move(done)]() mutable {
    asio::co_spawn(impl->strand, ping_once(impl, std::move(done)), log_failure("WebSocket ping"));
  });
}

void TextConnection::close(std::chrono::milliseconds limit, std::function<void()> done) {
  asio::post(impl_->strand, [impl = impl_, limit, done = std::move(done)]() mutable {
    asio::co_spawn(impl->strand, close_once(impl, limit, std::move(done)), log_failure("WebSocket close"));
  });
}

}  // namespace hl_common::ws
