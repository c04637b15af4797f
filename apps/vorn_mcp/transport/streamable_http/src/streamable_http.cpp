#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <callback_await/callback_await.hpp>
#include <mcp/protocol.hpp>
#include <mcp_http/mcp_http.hpp>
#include <slot_admission/beast.hpp>
#include <vorn_mcp/credential_resolver.hpp>
#include <vorn_mcp/credentials.hpp>
#include <vorn_mcp/request_guard.hpp>
#include <vorn_mcp/streamable_http.hpp>

namespace vorn_mcp::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using error::Error;
using error::Result;

namespace {

using Response = http::response<http::string_body>;

// Runs `f` on the pool and resumes the coroutine on its own executor with the result.
// (Not a coroutine itself: it hands back the operation's awaitable.)
template <class F>
awaitable<std::invoke_result_t<F>> on_pool(asio::thread_pool& pool, F f) {
  using R = std::invoke_result_t<F>;
  return callback_await::await_callback<R>([&pool, f = std::move(f)](auto deliver) mutable {
    asio::post(pool, [f = std::move(f), deliver]() mutable { deliver(f()); });
  });
}

std::optional<std::string_view> header(const http::fields& fields, std::string_view name) {
  auto it = fields.find(beast::string_view(name.data(), name.size()));
  if (it == fields.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

Response make_response(unsigned status, unsigned version, std::string_view content_type, std::string body,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  Response res{static_cast<http::status>(status), version};
  if (!content_type.empty()) res.set(http::field::content_type, content_type);
  for (const auto& [k, v] : headers) res.set(k, v);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// The thread every gateway's listener and connections live on. A request is read, resolved,
// dispatched and answered on the thread that saw its socket become readable, never handed to
// another: on a busy core, threads that share one queue hold each other's requests for whole
// time slices (a request taken by a thread that is then preempted waits for the other's
// slice). Answers that come later from elsewhere are posted back to it. Created on first use
// and never destroyed, like the process's other runtime: work still queued at exit must not
// meet a destroyed context.
asio::io_context& http_context() {
  static asio::io_context* context = [] {
    auto* c = new asio::io_context(1);
    std::thread([c] {
      pthread_setname_np(pthread_self(), "mcp-http");
      auto work = asio::make_work_guard(*c);
      // Every task catches at its own edge; should something slip through, report it and go
      // on serving the other connections.
      for (;;) {
        try {
          c->run();
          return;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "Vorn MCP HTTP task failed: %s\n", e.what());
        } catch (...) {
          std::fputs("Vorn MCP HTTP task failed\n", stderr);
        }
      }
    }).detach();
    return c;
  }();
  return *context;
}

// One task's end, waited for by `shutdown` with a deadline.
struct TaskState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  Result<> result;

  void finish(Result<> r) {
    std::lock_guard lock(mutex);
    if (done) return;
    result = std::move(r);
    done = true;
    cv.notify_all();
  }
  bool wait_for(std::chrono::nanoseconds d) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, d, [&] { return done; });
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
  }
  bool is_done() {
    std::lock_guard lock(mutex);
    return done;
  }
};

}  // namespace

// Every connection of the gateway lives on its one thread.
struct Session : slot_admission::Connection {
  using Connection::Connection;
  bool idle = true;  // waiting for a request with nothing of it received
};

// A head's size limit, and the most read of it at once (the first read at its acceptance).
constexpr std::size_t kHeadLimit = 16 * 1024;

// The plain-text answers to heads that cannot be served.
constexpr std::string_view kBadRequest = "malformed request";
constexpr std::string_view kHeadTooLarge = "request header fields too large";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Headers whose meaning a second copy would make ambiguous (the guard, the MCP header checks
// and the dispatch might each read a different one).
constexpr std::array<std::string_view, 7> kSingleHeaders = {
    "Host", "Origin", "Authorization", "Content-Type", "MCP-Protocol-Version", "Mcp-Method", "Mcp-Name"};

std::optional<std::string_view> repeated_header(const http::fields& fields) {
  for (std::string_view name : kSingleHeaders) {
    if (fields.count(beast::string_view(name.data(), name.size())) > 1) return name;
  }
  return std::nullopt;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A head the parser refused for what it says (not for the connection ending or timing out).
bool is_malformed_head(const boost::system::error_code& ec) {
  if (ec.category() != beast::http::make_error_code(http::error::bad_method).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::need_more &&
         ec != http::error::stale_parser;
}

struct HttpGateway::Impl : std::enable_shared_from_this<HttpGateway::Impl> {
  // Every connection is accepted at once; while all slots are taken a connection still
  // waiting for its head gives way to the newcomer (see slot_admission), so a flood of local
  // heads that never finish cannot keep a prompt request from being served. As many again as
  // the slots may wait for one.
  Impl(asio::io_context& io, std::size_t threads, std::size_t max_connections)
      : io(io),
        pool(threads),
        http(http_context().get_executor()),
        acceptor(http),
        slots({max_connections, max_connections}) {}

  asio::io_context& io;  // the embedding runtime: the credential watcher
  asio::thread_pool pool;
  // The listener, the accept loop and every connection (one thread: no strands needed).
  asio::io_context::executor_type http;
  tcp::acceptor acceptor;
  slot_admission::Table slots;
  config::HttpServerConfig config;
  TransportOptions options;
  std::uint16_t bound_port = 0;

  mcp::CancellationToken gateway_token;
  mcp::CancellationToken mcp_token = gateway_token.child();
  mcp::CancellationToken watcher_token = gateway_token.child();
  std::vector<mcp::CancellationToken::Registration> registrations;

  runtime::GatewayState state{nullptr};
  std::shared_ptr<mcp::Server> server;
  std::shared_ptr<auth::MultiCredentialResolver> resolver;
  std::optional<auth::HttpSecurity> security;
  std::string health_body;
  std::optional<runtime::RuntimeFileGuard> guard;

  std::mutex sessions_mutex;
  std::list<std::weak_ptr<Session>> sessions;
  std::size_t open_sessions = 0;
  bool accepting_done = false;
  std::atomic<std::size_t> open_listens{0};

  TaskState http_task;
  TaskState watcher_task;

  std::size_t listen_cap() const { return std::max<std::size_t>(1, config.max_connections / 4); }

  void session_ended(std::list<std::weak_ptr<Session>>::iterator it) {
    bool finished = false;
    {
      std::lock_guard lock(sessions_mutex);
      sessions.erase(it);
      --open_sessions;
      finished = accepting_done && open_sessions == 0;
    }
    if (finished) http_task.finish({});
  }

  void accepting_ended(Result<> result) {
    bool finished = false;
    {
      std::lock_guard lock(sessions_mutex);
      accepting_done = true;
      finished = open_sessions == 0;
    }
    if (!result) {
      http_task.finish(std::move(result));
    } else if (finished) {
      http_task.finish({});
    }
  }

  // Closes connections: the idle ones only, or every one when `all`.
  void close_sessions(bool all) {
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(sessions_mutex);
      for (auto& w : sessions)
        if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) {
      asio::post(s->stream.get_executor(), [s, all] {
        if (all || s->idle) {
          s->close();
        } else {
          s->slot_wait.cancel();  // a head still waiting for a slot is not served any more
        }
      });
    }
  }

  void on_gateway_cancelled() {
    asio::post(http, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor.close(ignored);
    });
    close_sessions(false);
  }

  awaitable<void> accept_loop() {
    auto self = shared_from_this();
    for (;;) {
      if (gateway_token.is_cancelled()) break;
      auto [ec, socket] = co_await acceptor.async_accept(http, asio::as_tuple(use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open() || gateway_token.is_cancelled()) break;
        if (ec != asio::error::connection_aborted && ec != asio::error::connection_reset) {
          asio::steady_timer pause(http, std::chrono::seconds(1));
          co_await pause.async_wait(asio::as_tuple(use_awaitable));
        }
        continue;
      }
      auto session = std::make_shared<Session>(std::move(socket));
      if (!slot_admission::admit(slots, session, kHeadLimit)) continue;
      std::list<std::weak_ptr<Session>>::iterator it;
      {
        std::lock_guard lock(sessions_mutex);
        it = sessions.insert(sessions.end(), session);
        ++open_sessions;
      }
      auto executor = session->stream.get_executor();
      asio::co_spawn(executor, serve(session), [self, it](std::exception_ptr) { self->session_ended(it); });
    }
    co_return;
  }

  // The answer of one dispatched message: given by the server on any thread, during `handle`
  // (most calls) or later.
  struct PendingReply {
    std::mutex mutex;
    bool done = false;
    std::optional<std::string> value;
    std::move_only_function<void(std::optional<std::string>)> resume;  // set once awaited
  };

  // Starts the message; the pending answer, already done when the server answered at once.
  std::shared_ptr<PendingReply> start_dispatch(std::string_view body, mcp::RequestContext ctx) {
    auto pending = std::make_shared<PendingReply>();
    server->handle(body, std::move(ctx), [pending](std::optional<std::string> reply) {
      std::unique_lock lock(pending->mutex);
      if (pending->resume) {
        auto resume = std::move(pending->resume);
        lock.unlock();
        resume(std::move(reply));
        return;
      }
      pending->done = true;
      pending->value = std::move(reply);
    });
    return pending;
  }

  // Waits for an answer that did not come at once, resuming on the caller's executor.
  static awaitable<std::optional<std::string>> await_reply(std::shared_ptr<PendingReply> pending) {
    return callback_await::await_callback<std::optional<std::string>>([pending](auto resume) {
      std::unique_lock lock(pending->mutex);
      if (pending->done) {
        lock.unlock();
        resume(std::move(pending->value));
        return;
      }
      pending->resume = std::move(resume);
    });
  }

  // Fires `token` when the peer closes the connection while its request is being served.
  awaitable<void> watch_peer(std::shared_ptr<Session> s, mcp::CancellationToken token) {
    auto [ec] = co_await s->stream.socket().async_wait(tcp::socket::wait_read, asio::as_tuple(use_awaitable));
    if (ec) co_return;
    char byte;
    ssize_t n = ::recv(s->stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) token.cancel();
  }

  awaitable<Response> route(const std::shared_ptr<Session>& s, http::request_parser<http::string_body>& parser,
                            std::string_view path, std::optional<auth::ResolvedCredential> credential) {
    auto& req = parser.get();
    const unsigned version = req.version();
    if (path == "/health") {
      if (req.method() != http::verb::get && req.method() != http::verb::head) {
        co_return make_response(405, version, "", "", {{"Allow", "GET,HEAD"}});
      }
      co_return make_response(200, version, "application/json", health_body, {});
    }
    if (!auth::HttpSecurity::is_mcp_path(path)) co_return make_response(404, version, "", "", {});
    if (req.method() != http::verb::post) {
      auto r = mcp_http::method_not_allowed();
      co_return make_response(r.status, version, r.content_type, std::move(r.body), r.headers);
    }
    mcp_http::PostHeaders headers{header(req, "MCP-Protocol-Version"), header(req, "Mcp-Method"),
                                  header(req, "Mcp-Name")};
    auto info = mcp_http::inspect_post(req.body(), headers);
    if (!info)
      co_return make_response(info.error().status, version, info.error().content_type, std::move(info.error().body),
                              info.error().headers);
    mcp::RequestContext ctx;
    if (credential) ctx.extensions.insert(*credential);
    mcp::CancellationToken request_token = mcp_token.child();
    ctx.cancellation = request_token;
    ctx.transport_version = info->transport_version;
    bool counted_listen = false;
    if (info->method == "subscriptions/listen") {
      // A held-open listen ties up a connection; past a quarter of them, one ends at once.
      if (open_listens.fetch_add(1) >= listen_cap()) {
        open_listens.fetch_sub(1);
        request_token.cancel();
      } else {
        counted_listen = true;
      }
    }
    // Most calls are answered while the server handles them: those go straight back, with no
    // hop between threads and no watch on the peer. A call still running is cancelled if the
    // peer goes away meanwhile.
    auto pending = start_dispatch(req.body(), std::move(ctx));
    std::optional<std::string> reply;
    bool answered = false;
    {
      std::lock_guard lock(pending->mutex);
      if (pending->done) {
        answered = true;
        reply = std::move(pending->value);
      }
    }
    if (!answered) {
      asio::co_spawn(s->stream.get_executor(), watch_peer(s, request_token), asio::detached);
      auto waiting = await_reply(pending);
      reply = co_await std::move(waiting);
      boost::system::error_code ignored;
      s->stream.socket().cancel(ignored);  // ends the peer watch
    }
    if (counted_listen) open_listens.fetch_sub(1);
    auto r = mcp_http::from_reply(std::move(reply));
    co_return make_response(r.status, version, r.content_type, std::move(r.body), r.headers);
  }

  // Sends `res`. An answer fits the socket's send buffer almost always: it is written at once,
  // without arming the write timer or a completion handed between threads; only what is left
  // goes out asynchronously, within the request time.
  awaitable<bool> send_response(const std::shared_ptr<Session>& s, Response& res) {
    std::string wire;
    wire.reserve(256 + res.body().size());
    {
      http::response_serializer<http::string_body> serializer{res};
      boost::system::error_code ec;
      while (!ec && !serializer.is_done()) {
        serializer.next(ec, [&](boost::system::error_code&, const auto& buffers) {
          std::size_t n = 0;
          for (auto b : beast::buffers_range_ref(buffers)) {
            wire.append(static_cast<const char*>(b.data()), b.size());
            n += b.size();
          }
          serializer.consume(n);
        });
      }
      if (ec) co_return false;
    }
    std::size_t done = 0;
    const ssize_t n = ::send(s->stream.socket().native_handle(), wire.data(), wire.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) done = static_cast<std::size_t>(n);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) co_return false;
    if (done == wire.size()) co_return true;
    s->stream.expires_after(options.request_timeout);
    auto [write_error, w] = co_await asio::async_write(s->stream, asio::buffer(wire.data() + done, wire.size() - done),
                                                       asio::as_tuple(use_awaitable));
    co_return !write_error;
  }

  // Answers `status` with a short text and no keep-alive (the caller then closes).
  awaitable<void> answer_and_close(const std::shared_ptr<Session>& s, unsigned status, std::string_view text) {
    Response res = make_response(status, 11, "text/plain; charset=utf-8", std::string(text), {});
    res.keep_alive(false);
    s->stream.expires_after(options.request_timeout);
    co_await http::async_write(s->stream, res, asio::as_tuple(use_awaitable));
  }

  awaitable<void> serve(std::shared_ptr<Session> s) {
    auto self = shared_from_this();
    auto& buffer = s->buffer;
    const auto head_limit = std::min(options.head_timeout, options.request_timeout);
    bool first = true;
    while (!gateway_token.is_cancelled()) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeadLimit);
      // The limit is applied once the guard has judged the head (a declared length over it is
      // answered 413 then); here it must not fail the head itself.
      parser.body_limit(boost::none);
      if (!first && buffer.size() == 0) {
        // Kept alive: the next request's head is timed from its first byte.
        s->idle = true;
        s->stream.expires_after(options.idle_timeout);
        auto [wait_error, got] =
            co_await s->stream.async_read_some(buffer.prepare(kHeadLimit), asio::as_tuple(use_awaitable));
        if (wait_error) break;
        buffer.commit(got);
      }
      s->idle = buffer.size() == 0;
      first = false;
      s->stream.expires_after(head_limit);
      auto reading = slot_admission::read_head(*s, parser, kHeadLimit);
      auto read_error = co_await std::move(reading);
      s->idle = false;
      if (!read_error && slot_admission::ambiguous_framing(parser, parser.get()))
        read_error = http::error::bad_transfer_encoding;
      if (!read_error) {
        auto turn =
            slot_admission::take_turn(*s, options.request_timeout, [this] { return gateway_token.is_cancelled(); });
        const bool served = co_await std::move(turn);
        if (!served) break;
      }
      if (read_error) {
        // A head that cannot be read is answered (and the connection closed), so that the
        // client learns why; a connection that ended or timed out just closes.
        if (is_malformed_head(read_error)) {
          const bool too_large = read_error == http::error::header_limit;
          const unsigned status = too_large ? 431 : 400;
          const std::string_view text = too_large ? kHeadTooLarge : kBadRequest;
          auto answering = answer_and_close(s, status, text);
          co_await std::move(answering);
        }
        break;
      }
      auto& req = parser.get();
      if (auto name = repeated_header(req)) {
        const std::string text = "repeated request header: " + std::string(*name);
        auto answering = answer_and_close(s, 400, text);
        co_await std::move(answering);
        break;
      }
      std::string_view target(req.target().data(), req.target().size());
      std::string_view path = target.substr(0, target.find('?'));
      auth::GuardHead head{std::string_view(req.method_string().data(), req.method_string().size()),
                           path,
                           header(req, "Host"),
                           header(req, "Origin"),
                           header(req, "Sec-Fetch-Site"),
                           header(req, "Authorization"),
                           header(req, "Content-Type")};
      std::optional<auth::ResolvedCredential> credential;
      std::optional<auth::GuardAnswer> refusal;
      auto before = security->before_resolve(head);
      if (auto* answer = std::get_if<auth::GuardAnswer>(&before)) {
        refusal = std::move(*answer);
      } else if (auto* resolve = std::get_if<auth::HttpSecurity::Resolve>(&before)) {
        // Most requests find the store lock free and are answered here at once: a hop to the
        // blocking pool and back costs more than the resolution itself. Only a held lock (up to
        // 500 ms of waiting) or a lease replacement (the lifecycle hook) goes to the pool.
        auto now = resolver->try_resolve_now(resolve->candidate);
        std::optional<auth::Resolution> resolved;
        if (now) {
          resolved.emplace(std::move(*now));
        } else {
          auto job = [resolver = resolver, candidate = std::string(resolve->candidate)]() mutable {
            auto r = resolver->resolve(candidate);
            credentials::wipe(candidate);
            return r;
          };
          resolved.emplace(co_await on_pool(pool, std::move(job)));
        }
        auto admitted = security->after_resolve(head, std::move(*resolved));
        if (admitted) {
          credential = std::move(*admitted);
        } else {
          refusal = std::move(admitted.error());
        }
      }
      Response res;
      bool keep_alive = req.keep_alive();
      if (refusal) {
        // The body of a refused request is never read, so the connection cannot go on.
        res = make_response(refusal->status, req.version(), "text/plain; charset=utf-8", std::move(refusal->body),
                            refusal->headers);
        keep_alive = false;
      } else if (parser.content_length() && *parser.content_length() > config.max_request_body_bytes) {
        res = make_response(413, req.version(), "text/plain; charset=utf-8", "length limit exceeded", {});
        keep_alive = false;
      } else {
        parser.body_limit(config.max_request_body_bytes);
        s->stream.expires_after(options.request_timeout);
        // A client that asked to be told before sending its body is told now that the head has
        // passed (a refusal above is the final answer it gets instead).
        if (req.version() == 11 && !parser.is_done()) {
          if (auto expect = header(req, "Expect"); expect && iequals(*expect, "100-continue")) {
            auto [continue_error, c] = co_await asio::async_write(
                s->stream, asio::buffer(kContinue.data(), kContinue.size()), asio::as_tuple(use_awaitable));
            if (continue_error) break;
          }
        }
        auto [body_error, m] = co_await http::async_read(s->stream, buffer, parser, asio::as_tuple(use_awaitable));
        if (body_error == http::error::body_limit) {
          res = make_response(413, req.version(), "text/plain; charset=utf-8", "length limit exceeded", {});
          keep_alive = false;
        } else if (body_error) {
          break;
        } else {
          s->stream.expires_never();
          res = co_await route(s, parser, path, std::move(credential));
        }
      }
      if (gateway_token.is_cancelled()) keep_alive = false;
      res.keep_alive(keep_alive);
      auto sending = send_response(s, res);
      const bool sent = co_await std::move(sending);
      if (!sent || !keep_alive) break;
      // A complete head waiting for a slot takes this one rather than the wait for a next request.
      if (!s->ticket->answered(buffer.size())) break;
    }
    boost::system::error_code ignored;
    s->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    s->stream.socket().close(ignored);
    s->ticket.reset();  // the place frees with the connection, not with the last handle to it
  }

  awaitable<void> watch_credentials() {
    auto self = shared_from_this();
    // Shared with the cancellation callback, which may run after this frame is gone.
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    auto registration =
        watcher_token.on_cancel([timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
    Result<> result;
    auto next = std::chrono::steady_clock::now();
    while (!watcher_token.is_cancelled()) {
      timer->expires_at(next);
      co_await timer->async_wait(asio::as_tuple(use_awaitable));
      if (watcher_token.is_cancelled()) break;
      auto now = std::chrono::steady_clock::now();
      next += options.watcher_period;
      if (next <= now) next = now + options.watcher_period;  // missed ticks are skipped
      auto job = [self] {
        if (self->watcher_token.is_cancelled()) return Result<>();
        return self->resolver->reconcile();
      };
      auto reconciled = co_await on_pool(pool, std::move(job));
      if (!reconciled) {
        result =
            std::unexpected(std::move(reconciled.error()).context("reconcile Vorn MCP credential lifecycle registry"));
        break;
      }
    }
    registration.reset();
    // Whatever ends the watcher ends the gateway: never serve with unchecked credentials.
    // The cancellation queues the listener's close on the HTTP thread; the watcher is
    // reported finished behind it, so a finished gateway no longer accepts.
    gateway_token.cancel();
    asio::post(http, [self, result = std::move(result)]() mutable { self->watcher_task.finish(std::move(result)); });
  }
};

HttpGateway::HttpGateway(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpGateway::HttpGateway(HttpGateway&&) noexcept = default;

HttpGateway::~HttpGateway() {
  if (!impl_) return;
  impl_->gateway_token.cancel();
  impl_->close_sessions(true);
  impl_->http_task.wait();
  impl_->watcher_task.wait();
  impl_->guard.reset();
  impl_->registrations.clear();
}

bool HttpGateway::is_finished() const { return impl_->http_task.is_done() || impl_->watcher_task.is_done(); }

const runtime::RuntimeDescriptor& HttpGateway::runtime_descriptor() const {
  if (!impl_ || !impl_->guard) {
    std::fputs("running gateway owns a runtime descriptor\n", stderr);
    std::abort();
  }
  return impl_->guard->descriptor();
}

std::uint16_t HttpGateway::port() const { return impl_->bound_port; }

Result<> HttpGateway::shutdown() && {
  auto impl = std::move(impl_);
  const auto grace = impl->config.shutdown_grace_timeout;
  impl->gateway_token.cancel();
  std::optional<Error> first;
  auto join = [&](TaskState& task, std::string_view exceeded, auto on_abort) {
    if (!task.wait_for(grace)) {
      on_abort();
      task.wait();
      if (!first) first = Error(std::string(exceeded) + compact_duration(grace));
      return;
    }
    std::lock_guard lock(task.mutex);
    if (!task.result && !first) first = task.result.error();
  };
  join(impl->http_task, "VornCLI MCP HTTP shutdown exceeded ", [&] { impl->close_sessions(true); });
  join(impl->watcher_task, "VornCLI MCP credential watcher shutdown exceeded ", [] {});
  if (impl->guard) {
    auto cleaned = impl->guard->cleanup();
    if (!cleaned && !first) first = std::move(cleaned.error());
  }
  impl->guard.reset();
  impl->registrations.clear();
  impl->pool.join();
  if (first) return std::unexpected(std::move(*first));
  return {};
}

Result<HttpGateway> HttpGateway::start(asio::io_context& io, runtime::GatewayState state,
                                       config::HttpServerConfig config, TransportOptions options) {
  auto normalized = std::move(config).normalized();
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  config = std::move(*normalized);
  const std::filesystem::path store_path = config.credential_store_file();
  auto prepared = config.private_directories ? runtime::prepare_private_runtime_directories_with_store(
                                                   config.runtime_file, config.legacy_token_file, store_path)
                                             : runtime::prepare_runtime_directories_with_store(
                                                   config.runtime_file, config.legacy_token_file, store_path);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto claim = runtime::RuntimeClaim::acquire(config.runtime_file);
  if (!claim) return std::unexpected(std::move(claim.error()));
  auto legacy = auth::BearerToken::load_or_create(config.legacy_token_file);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  auto store = credentials::CredentialStore::open_or_create_with_parent_policy(store_path, false);
  if (!store) return std::unexpected(std::move(store.error()));

  auto impl = std::make_shared<Impl>(io, std::max<std::size_t>(1, options.blocking_threads), config.max_connections);
  impl->options = options;
  impl->config = config;
  const std::string address = "127.0.0.1:" + std::to_string(config.port);
  {
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), config.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    // Address reuse lets a restart bind over connections in TIME_WAIT; port sharing
    // (SO_REUSEPORT) is never asked for.
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    // A deep queue, so that a flood's connects wait in it rather than a client's connect
    // waiting for a repeated handshake; each connection is handed over with its first bytes.
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) ec = slot_admission::defer_until_first_bytes(impl->acceptor);
    if (ec) return std::unexpected(Error::os(ec.value()).context("bind VornCLI MCP HTTP listener at " + address));
    auto local = impl->acceptor.local_endpoint(ec);
    if (ec) return std::unexpected(Error::os(ec.value()).context("read MCP listener address"));
    if (!local.address().is_v4() || local.address().to_v4() != asio::ip::address_v4::loopback()) {
      return std::unexpected(Error("refusing non-loopback MCP listener address " + local.address().to_string() + ":" +
                                   std::to_string(local.port())));
    }
    impl->bound_port = local.port();
  }
  auto identity = runtime::RuntimeIdentity::generate();
  if (!identity) return std::unexpected(std::move(identity.error()));

  impl->state = state;
  auto prototype = state.handler();
  impl->server = std::make_shared<mcp::Server>(prototype);
  impl->resolver = auth::MultiCredentialResolver::with_lifecycle_hook(
      std::move(*legacy), prototype->default_principal().toolset(), std::move(*store), state.lifecycle_hook());
  impl->security = auth::HttpSecurity::with_resolver(impl->resolver, impl->bound_port, config.max_requests_per_minute);
  const std::string revision = prototype->revision();
  impl->health_body = runtime::to_health_json(identity->health_snapshot(revision));

  std::weak_ptr<Impl> weak = impl;
  impl->registrations.push_back(impl->gateway_token.on_cancel([weak] {
    if (auto i = weak.lock()) i->on_gateway_cancelled();
  }));
  asio::co_spawn(asio::make_strand(io), impl->watch_credentials(), [weak](std::exception_ptr e) {
    if (!e) return;
    if (auto i = weak.lock()) {
      i->watcher_task.finish(std::unexpected(Error("Vorn MCP credential lifecycle blocking task failed")));
      i->gateway_token.cancel();
    }
  });
  asio::co_spawn(impl->http, impl->accept_loop(), [weak](std::exception_ptr e) {
    if (auto i = weak.lock()) {
      i->accepting_ended(
          e ? Result<>(std::unexpected(Error("accept loop failed").context("serve VornCLI MCP HTTP gateway")))
            : Result<>());
    }
  });

  const std::string endpoint = "http://127.0.0.1:" + std::to_string(impl->bound_port) + "/mcp";
  auto guard = runtime::publish_runtime_descriptor(config.runtime_file, identity->descriptor(endpoint, revision),
                                                   std::move(*claim));
  if (!guard) {
    HttpGateway stopping(impl);  // its destructor cancels and waits for both tasks
    return std::unexpected(std::move(guard.error()));
  }
  impl->guard.emplace(std::move(*guard));
  return HttpGateway(std::move(impl));
}

std::string compact_duration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  auto trim = [](std::int64_t whole, std::int64_t frac, int digits, std::string_view unit) {
    std::string out = std::to_string(whole);
    if (frac != 0) {
      std::string f = std::to_string(frac);
      f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
      while (!f.empty() && f.back() == '0') f.pop_back();
      out += "." + f;
    }
    return out + std::string(unit);
  };
  const std::int64_t ns = d.count();
  if (ns >= 1'000'000'000) return trim(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return trim(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return trim(ns / 1'000, ns % 1'000, 3, "us");
  return std::to_string(ns) + "ns";
}

}  // namespace vorn_mcp::transport
