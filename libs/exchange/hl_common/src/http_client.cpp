// The HTTP client: buffered requests from the pool's connection to the whole reply, streamed
// ones started, cancellation and the blocking forms.
#include <condition_variable>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/string_body.hpp>

#include <hl_common/http.hpp>
#include <hl_common/runtime.hpp>

#include "call_state.hpp"
#include "http_internal.hpp"
#include "http_stream_io.hpp"
#include "task_failure.hpp"

namespace hl_common::http {

namespace {

// Carries one buffered request from the caller to its callback. start() takes an idle connection
// from the pool or makes a new one and spawns run() on its strand; run() sets the deadlines,
// exchange() opens the connection if needed, and talk() writes the request and reads the reply.
// The Op is shared with the cancel handler, which works on the same strand. open() starts a
// streamed request likewise but hands it to run_stream(), and the blocking forms wait on start().
template <class Stream>
asio::awaitable<Result> talk(Op& op, Conn& c, Stream& s) {
  bhttp::request<bhttp::string_body> req{op.get ? bhttp::verb::get : bhttp::verb::post, request_target(op, c), 11};
  req.set(bhttp::field::host, op.target.host_header);
  if (!c.proxy_auth.empty()) req.set(bhttp::field::proxy_authorization, c.proxy_auth);
  if (!op.get) {
    req.set(bhttp::field::content_type, "application/json");
    req.body() = std::move(op.body);
  }
  req.prepare_payload();

  auto& low = c.lowest();
  set_deadline(low, op.total_deadline);
  // From here on the server may see the request.
  auto [wec, wn] = co_await write_request(s, req);
  if (wec) co_return std::unexpected(after_send(op, wec));

  std::optional<ReplyParser<bhttp::string_body>> parser_slot;
  // A parser takes one message, so each head gets a fresh one, while c.buf keeps bytes already
  // read past it. With the limit of 16, sixteen 1xx heads and then a 200 pass; a seventeenth 1xx
  // fails on the next turn.
  for (int interim = 0;; ++interim) {
    if (interim > kMaxInterimReplies) co_return std::unexpected(too_many_interim(op));
    parser_slot.emplace();
    parser_slot->body_limit(op.impl->opt.max_body);
    auto [hec, hn] = co_await read_head(s, c.buf, *parser_slot);
    // A Content-Length above max_body already fails here, before the status is looked at, so this
    // error carries status 0.
    if (hec == bhttp::error::body_limit)
      co_return std::unexpected(make_error(Kind::Body, "reply body for url (" + op.url + ") exceeds " +
                                                           std::to_string(op.impl->opt.max_body) + " bytes"));
    if (hec) co_return std::unexpected(after_send(op, hec));
    if (!is_interim(parser_slot->get().result_int())) break;
  }
  auto& parser = *parser_slot;

  const unsigned status = parser.get().result_int();
  // The body is left unread and reusable stays false, so run() closes the connection. A 503 is a
  // server error, a 404 a client error and a 302 an unexpected status, as redirects are not
  // followed.
  if (status < 200 || status > 299) {
    const char* cls = status >= 500 ? "server error" : status >= 400 ? "client error" : "unexpected status";
    co_return std::unexpected(make_error(
        Kind::Status, "HTTP status " + std::string(cls) + " (" + status_text(status) + ") for url (" + op.url + ")",
        false, static_cast<std::uint16_t>(status)));
  }

  auto [bec, bn] = co_await read_rest(s, c.buf, parser);
  if (bec == bhttp::error::body_limit)
    co_return std::unexpected(make_error(
        Kind::Body, "reply body for url (" + op.url + ") exceeds " + std::to_string(op.impl->opt.max_body) + " bytes",
        false, static_cast<std::uint16_t>(status)));
  if (bec) {
    auto e = after_send(op, bec);
    e.status = static_cast<std::uint16_t>(status);
    co_return std::unexpected(std::move(e));
  }
  // Reached once the whole body is in; keep_alive() is false when the server asked to close or the
  // body ended with the connection.
  op.reusable = parser.keep_alive();
  Response out{static_cast<std::uint16_t>(status), std::move(parser.get().body()), std::nullopt};
  if (const auto it = parser.get().find(bhttp::field::content_type); it != parser.get().end())
    out.content_type = std::string(it->value());
  co_return out;
}

asio::awaitable<Result> exchange(Op& op, Conn& c) {
  if (op.cancelled) co_return std::unexpected(not_sent(op, "cancelled", false));
  if (!c.connected) {
    if (auto err = co_await open(op, c)) co_return std::unexpected(std::move(*err));
  }
  // nested is tested first, because secure is then set too and holds the proxy's session, not the
  // target's.
  if (c.nested) co_return co_await talk(op, c, *c.nested);
  if (c.secure) co_return co_await talk(op, c, *c.secure);
  co_return co_await talk(op, c, *c.plain);
}

asio::awaitable<void> run(std::shared_ptr<Op> op, std::unique_ptr<Conn> conn) {
  op->conn = conn.get();
  const auto start = Clock::now();
  const auto& o = op->impl->opt;
  if (o.total_timeout.count() > 0) op->total_deadline = start + o.total_timeout;
  if (o.connect_timeout.count() > 0) op->connect_deadline = start + o.connect_timeout;
  // The connect phase cannot outlast the whole request: a connect limit of 10 s with a total of 5
  // s gives 5 s for both.
  if (op->total_deadline && (!op->connect_deadline || *op->total_deadline < *op->connect_deadline))
    op->connect_deadline = op->total_deadline;

  Result r = std::unexpected(make_error(Kind::Other, "request failed"));
  try {
    r = co_await exchange(*op, *conn);
  } catch (const std::exception& e) {
    // open() sets connected as its last step, so an exception before that means the request was
    // not written; on an open connection the server may have seen it.
    r = std::unexpected(make_error(conn->connected ? Kind::OutcomeUnknown : Kind::NotSent,
                                   "request for url (" + op->url + ") failed: " + e.what()));
    op->reusable = false;
  }
  // Cleared before the connection goes to the pool, or a late cancel would close a socket that
  // another request may be using.
  op->conn = nullptr;
  // The connection goes back before the callback runs, so a request started from the callback can
  // take it.
  if (r && op->reusable && !op->cancelled) op->impl->give_back(op->target.key, std::move(conn));
  conn.reset();
  if (op->state->try_finish()) op->done(std::move(r));
}

}  // namespace

Client::Client(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

Client::~Client() = default;

const Options& Client::options() const noexcept { return impl_->opt; }

std::size_t Client::idle_connections() const {
  std::lock_guard lock(impl_->pool_mu);
  std::size_t n = 0;
  for (const auto& [k, v] : impl_->idle) n += v.size();
  return n;
}

CallHandle Client::post_json(std::string url, std::string body, std::function<void(Result)> done) {
  return start(std::move(url), std::move(body), false, std::move(done));
}

CallHandle Client::get(std::string url, std::function<void(Result)> done) {
  return start(std::move(url), {}, true, std::move(done));
}

CallHandle Client::start(std::string url, std::string body, bool get, std::function<void(Result)> done) {
  auto state = std::make_shared<detail::CallState>();
  auto op = std::make_shared<Op>();
  op->impl = impl_;
  op->url = url;
  op->body = std::move(body);
  op->get = get;
  op->done = std::move(done);
  op->state = state;

  auto& io = runtime::io();
  auto target = split_url(url);
  if (!target) {
    auto err = make_error(Kind::NotSent, "error sending request for url (" + url + "): " + target.error());
    // Posted, so the callback does not run inside this call, even for a bad URL.
    asio::post(io, [op, err = std::move(err)]() mutable {
      if (op->state->try_finish()) op->done(std::unexpected(std::move(err)));
    });
    return CallHandle(state);
  }
  op->target = std::move(*target);

  auto conn = impl_->take(op->target.key);
  if (!conn) conn = std::make_unique<Conn>(asio::make_strand(io));
  // Copied before conn is moved into the coroutine; a pooled connection brings the strand it was
  // made with.
  Strand strand = conn->strand;

  // Posted to the strand, because the coroutine uses the same fields there. The flag tells it why
  // its wait failed; the wait itself is broken by cancelling the DNS lookup or closing the socket.
  state->set_on_cancel([op, strand] {
    asio::post(strand, [op] {
      op->cancelled = true;
      if (op->resolver) op->resolver->cancel();
      if (op->conn) op->conn->lowest().close();
    });
  });
  asio::co_spawn(strand, run(op, std::move(conn)), runtime::detail::LogFailure{"hl_common::http", "HTTP request"});
  return CallHandle(state);
}

CallHandle Client::open(Request request, std::function<void(StreamResult)> done) {
  auto state = std::make_shared<detail::CallState>();
  auto op = std::make_shared<Op>();
  op->impl = impl_;
  op->url = request.url;
  op->stream_done = std::move(done);
  op->state = state;

  auto& io = runtime::io();
  auto fail_now = [&](std::string cause) {
    auto err = make_error(Kind::NotSent, "error sending request for url (" + op->url + "): " + cause);
    asio::post(io, [op, err = std::move(err)]() mutable {
      if (op->state->try_finish()) op->stream_done(std::unexpected(std::move(err)));
    });
    return CallHandle(state);
  };
  auto target = split_url(request.url);
  if (!target) return fail_now(target.error());
  // Headers are checked before the pool is asked, so a refused request does not use up an idle
  // connection.
  for (const auto& [name, value] : request.headers)
    if (auto fault = header_fault(name, value)) return fail_now(*fault);
  op->target = std::move(*target);
  op->stream_request = std::move(request);

  auto conn = impl_->take(op->target.key);
  if (!conn) conn = std::make_unique<Conn>(asio::make_strand(io));
  Strand strand = conn->strand;

  state->set_on_cancel([op, strand] {
    asio::post(strand, [op] {
      op->cancelled = true;
      if (op->resolver) op->resolver->cancel();
      if (op->conn) op->conn->lowest().close();
    });
  });
  asio::co_spawn(strand, run_stream(op, std::move(conn)),
                 runtime::detail::LogFailure{"hl_common::http", "HTTP streamed request"});
  return CallHandle(state);
}

Result Client::post_json_blocking(std::string url, std::string body) {
  return start_blocking(std::move(url), std::move(body), false);
}

Result Client::get_blocking(std::string url) { return start_blocking(std::move(url), {}, true); }

Result Client::start_blocking(std::string url, std::string body, bool get) {
  // The callback that ends the wait needs a runtime thread, so blocking one of them could leave
  // nothing to run it.
  if (runtime::on_runtime_thread())
    return std::unexpected(make_error(Kind::NotSent, "error sending request for url (" + url +
                                                         "): a blocking request cannot wait on an I/O runtime thread"));
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result> out;
  // The callback refers to locals of this function, so the function must not return before it has
  // run. Notifying under the lock keeps cv alive until notify_one() has returned.
  auto handle = start(std::move(url), std::move(body), get, [&](Result r) {
    std::lock_guard lock(mu);
    out = std::move(r);
    cv.notify_one();
  });
  std::unique_lock lock(mu);
  // has_value() asks whether the callback has run, not whether the request succeeded; a result
  // stored before the wait began is seen at once.
  cv.wait(lock, [&] { return out.has_value(); });
  handle.detach();
  return std::move(*out);
}

}  // namespace hl_common::http
