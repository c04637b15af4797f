// Streamed requests: the request sent and the head read, then the body handed to the
// reader piece by piece on the connection's strand, the connection pooled again once a body
// is read to its end.
#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/string_body.hpp>

#include <hl_common/runtime.hpp>

#include "http_internal.hpp"
#include "http_stream_io.hpp"
#include "task_failure.hpp"

namespace hl_common::http {

// The reply body in flight. Touched only on the connection's strand.
struct BodyReader::State {
  std::shared_ptr<Client::Impl> impl;
  std::string key;
  std::string url;
  std::unique_ptr<Conn> conn;
  std::optional<Strand> strand;                           // the connection's, kept after the connection has gone
  std::optional<ReplyParser<bhttp::buffer_body>> parser;  // the final reply's
  std::optional<Clock::time_point> total_deadline;
  std::chrono::milliseconds idle{0};
  std::uint16_t status = 0;
  // Set once the body has been parsed to its end; later reads then succeed with an empty string.
  bool ended = false;
  // Set before the socket is closed, so that a read in flight can tell a close from a network
  // error.
  bool closed = false;
  // While true, a read is using conn, and close() must leave it in place.
  bool reading = false;
};

namespace internal {
namespace {

using Piece = std::expected<std::string, HttpError>;
constexpr std::size_t kPieceSize = 64 * 1024;

HttpError read_failure(const BodyReader::State& st, const boost::system::error_code& ec) {
  const bool timed_out = ec == beast::error::timeout;
  auto e =
      make_error(Kind::Body, "reading the reply body failed: " + (timed_out ? std::string("timed out") : ec.message()),
                 timed_out, st.status);
  return e;
}

// Gives the next piece of at most 64 KiB, or an empty string at the end of the body. It loops
// because a read may consume framing, such as a chunk header, without yielding body bytes;
// returning then would look like the end.
template <class Stream>
asio::awaitable<Piece> read_piece(BodyReader::State& st, Stream& s) {
  std::string piece(kPieceSize, '\0');
  for (;;) {
    if (st.parser->is_done()) {
      st.ended = true;
      // Only a body read to its end leaves the connection at a message boundary, fit for another
      // request. Without keep-alive the reset below drops it.
      if (st.parser->keep_alive()) st.impl->give_back(st.key, std::move(st.conn));
      st.conn.reset();
      co_return std::string();
    }
    auto& body = st.parser->get().body();
    // The parser writes straight into piece and advances data and size as it goes, so both are set
    // again before each read.
    body.data = piece.data();
    body.size = piece.size();
    // The idle limit starts afresh with each read while the total deadline stays fixed; the
    // earlier one applies.
    set_deadline(st.conn->lowest(), earliest(after(st.idle), st.total_deadline));
    auto [ec, n] = co_await read_body_part(s, st.conn->buf, *st.parser);
    // size now holds the room left: of 65536 bytes offered, 60000 left means 5536 arrived.
    const std::size_t got = piece.size() - st.parser->get().body().size;
    // need_buffer only says that piece is full; the rest of the body comes with later reads.
    if (ec == bhttp::error::need_buffer) ec = {};
    // Tested before ec, since close() makes the pending read fail and that socket error would hide
    // the real reason.
    if (st.closed)
      co_return std::unexpected(make_error(Kind::Body, "reply body closed by the reader", false, st.status));
    if (ec) co_return std::unexpected(read_failure(st, ec));
    if (got > 0) {
      piece.resize(got);
      co_return piece;
    }
  }
}

asio::awaitable<void> run_read(std::shared_ptr<BodyReader::State> st,
                               std::function<void(std::expected<std::string, HttpError>)> done) {
  Piece r = std::string();
  try {
    // Tested first: after a complete body conn is null too, and the next test would report a
    // close.
    if (st->ended) {
      r = std::string();
    } else if (st->closed || !st->conn) {
      r = std::unexpected(make_error(Kind::Body, "reply body closed by the reader", false, st->status));
    } else if (st->conn->nested) {
      r = co_await read_piece(*st, *st->conn->nested);
    } else if (st->conn->secure) {
      r = co_await read_piece(*st, *st->conn->secure);
    } else {
      r = co_await read_piece(*st, *st->conn->plain);
    }
  } catch (const std::exception& e) {
    r = std::unexpected(
        make_error(Kind::Body, std::string("reading the reply body failed: ") + e.what(), false, st->status));
  }
  if (!r && st->conn) {
    // A body cut short is never reused.
    boost::system::error_code ignored;
    st->conn->lowest().socket().close(ignored);
    st->conn.reset();
  }
  st->reading = false;
  done(std::move(r));
}

// Sends the request and reads the head of the final reply. On success the connection moves into
// the BodyReader's state; on failure it stays in connp for run_stream to drop.
template <class Stream>
asio::awaitable<StreamResult> talk_stream(Op& op, std::unique_ptr<Conn>& connp, Stream& s) {
  auto& c = *connp;
  const Request& rq = *op.stream_request;
  const auto verb = bhttp::string_to_verb(rq.method);
  if (verb == bhttp::verb::unknown) co_return std::unexpected(not_sent(op, "unknown method " + rq.method, false));
  bhttp::request<bhttp::string_body> req{verb, request_target(op, c), 11};
  req.set(bhttp::field::host, op.target.host_header);
  if (!c.proxy_auth.empty()) req.set(bhttp::field::proxy_authorization, c.proxy_auth);
  for (const auto& [name, value] : rq.headers) req.insert(name, value);
  req.body() = rq.body;
  // A POST, PUT or PATCH states its length even when empty; a GET without a body gets no length
  // header.
  if (!rq.body.empty() || verb == bhttp::verb::post || verb == bhttp::verb::put || verb == bhttp::verb::patch)
    req.prepare_payload();

  auto& low = c.lowest();
  set_deadline(low, earliest(after(rq.waits.head), op.total_deadline));
  auto [wec, wn] = co_await write_request(s, req);
  if (wec) co_return std::unexpected(after_send(op, wec));

  auto st = std::make_shared<BodyReader::State>();
  for (int interim = 0;; ++interim) {
    // A Beast parser reads one message, so each interim reply needs a new one. c.buf is kept, as
    // it may already hold the start of the next reply.
    if (interim > kMaxInterimReplies) co_return std::unexpected(too_many_interim(op));
    st->parser.emplace();
    // Beast's default body limit would cut off a long stream.
    st->parser->body_limit(boost::none);
    auto [hec, hn] = co_await read_head(s, c.buf, *st->parser);
    if (hec) co_return std::unexpected(after_send(op, hec));
    if (!is_interim(st->parser->get().result_int())) break;
  }

  const auto& msg = st->parser->get();
  Head head;
  head.status = static_cast<std::uint16_t>(msg.result_int());
  head.reason = std::string(msg.reason());
  for (const auto& field : msg) head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  st->impl = op.impl;
  st->key = op.target.key;
  st->url = op.url;
  st->total_deadline = op.total_deadline;
  st->idle = rq.waits.idle;
  st->status = head.status;
  st->strand = c.strand;
  st->conn = std::move(connp);
  co_return StreamReply{std::move(head), std::make_unique<BodyReader>(std::move(st))};
}

}  // namespace

// Runs one streamed call: opens the connection unless it is already connected, exchanges request
// and head, then reports through stream_done. Exceptions become errors, so the caller still gets
// an answer.
asio::awaitable<void> run_stream(std::shared_ptr<Op> op, std::unique_ptr<Conn> conn) {
  op->conn = conn.get();
  const auto& w = op->stream_request->waits;
  op->total_deadline = after(w.total);
  // Connecting cannot outlast the whole call: with 10 s to connect and 5 s in total, it ends after
  // 5 s.
  op->connect_deadline = earliest(after(w.connect), op->total_deadline);

  StreamResult r = std::unexpected(make_error(Kind::Other, "request failed"));
  try {
    // No co_await inside a condition: GCC 12 mishandles the temporaries of such expressions.
    std::optional<HttpError> failed;
    if (op->cancelled) {
      failed = not_sent(*op, "cancelled", false);
    } else if (!conn->connected) {
      failed = co_await open(*op, *conn);
    }
    if (failed) {
      r = std::unexpected(std::move(*failed));
    } else if (conn->nested) {
      r = co_await talk_stream(*op, conn, *conn->nested);
    } else if (conn->secure) {
      r = co_await talk_stream(*op, conn, *conn->secure);
    } else {
      r = co_await talk_stream(*op, conn, *conn->plain);
    }
  } catch (const std::exception& e) {
    r = std::unexpected(make_error(conn && conn->connected ? Kind::OutcomeUnknown : Kind::NotSent,
                                   "request for url (" + op->url + ") failed: " + e.what()));
  }
  // Cleared before the connection can be destroyed or used further by the reader, so that op keeps
  // no stale pointer.
  op->conn = nullptr;
  conn.reset();  // still here only when the exchange failed: never reused
  // If the call was cancelled first, r is dropped here; a BodyReader inside it closes its
  // connection as it is destroyed.
  if (op->state->try_finish()) op->stream_done(std::move(r));
}

}  // namespace internal

// Returns the first header whose name matches, ignoring the case of ASCII letters. The view points
// into this Head and must not outlive it.
std::optional<std::string_view> Head::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && std::ranges::equal(key, name, [](char a, char b) {
          auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch; };
          return lower(a) == lower(b);
        }))
      return std::string_view(value);
  return std::nullopt;
}

BodyReader::BodyReader(std::shared_ptr<State> state) : state_(std::move(state)) {}

BodyReader::~BodyReader() { close(); }

// Starts one read on the strand, where the state may be touched. The coroutine holds the state
// itself, so the BodyReader may go before done runs. Wait for done before reading again, as reads
// share one parser and connection.
void BodyReader::read(std::function<void(std::expected<std::string, error::HttpError>)> done) {
  auto st = state_;
  const Strand strand = *st->strand;
  asio::post(strand, [st, strand, done = std::move(done)]() mutable {
    st->reading = true;
    asio::co_spawn(strand, run_read(st, std::move(done)),
                   runtime::detail::LogFailure{"hl_common::http", "HTTP body read"});
  });
}

// Posts the work to the strand and returns without waiting. After a complete body, or once the
// connection is gone, it changes nothing, so repeated calls are harmless.
void BodyReader::close() {
  auto st = state_;
  if (!st) return;
  asio::post(*st->strand, [st] {
    if (st->ended || !st->conn) return;
    st->closed = true;
    boost::system::error_code ignored;
    st->conn->lowest().socket().close(ignored);
    // With a read in flight, closing the socket makes it fail, and run_read then releases conn.
    if (!st->reading) st->conn.reset();
  });
}

}  // namespace hl_common::http
