#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <asio_beast/erased_stream.hpp>
#include <testkit/http_server.hpp>

#include "loop.hpp"

namespace testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Large enough for any payload a test sends; Beast's default of 1 MB is too small.
constexpr std::uint64_t body_limit = 1ull << 30;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A connection's stream, plain or TLS, behind one type whose reads and writes take their
// handlers type-erased: Beast's HTTP operations (and the server's coroutines over them) are
// compiled once for it rather than once for each kind of stream, which made this the slowest
// unit of the test kit. Everything runs on the server's one thread.
class ServerStream {
 public:
  using executor_type = asio::any_io_executor;

  explicit ServerStream(tcp::socket socket) : plain_(std::in_place, std::move(socket)) {}
  ServerStream(tcp::socket socket, asio::ssl::context& tls)
      : tls_(std::in_place, beast::tcp_stream(std::move(socket)), tls) {}

  executor_type get_executor() { return lowest().get_executor(); }
  tcp::socket& socket() { return lowest().socket(); }

  // The server's side of the TLS handshake (TLS streams only).
  asio::awaitable<boost::system::error_code> handshake() {
    auto [ec] = co_await tls_->async_handshake(asio::ssl::stream_base::server, use_tuple);
    co_return ec;
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio_beast::async_read_some_erased(buffers, std::forward<Token>(token),
                                              [this](asio::mutable_buffer b, asio_beast::IoHandler h) {
                                                on_stream([&](auto& s) { s.async_read_some(b, bound(std::move(h))); });
                                              });
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio_beast::async_write_some_erased(
        buffers, std::forward<Token>(token), [this](const asio_beast::WriteBuffers& b, asio_beast::IoHandler h) {
          on_stream([&](auto& s) { s.async_write_some(b, bound(std::move(h))); });
        });
  }

 private:
  beast::tcp_stream& lowest() { return tls_ ? beast::get_lowest_layer(*tls_) : *plain_; }
  // The operations complete on the connection's executor (an erased handler's own cannot be
  // posted to).
  auto bound(asio_beast::IoHandler h) { return asio::bind_executor(get_executor(), std::move(h)); }
  template <class Op>
  void on_stream(Op op) {
    if (tls_)
      op(*tls_);
    else
      op(*plain_);
  }

  std::optional<beast::tcp_stream> plain_;
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls_;
};

void drop_connection(ServerStream& stream) {
  boost::system::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.socket().close(ec);
}

}  // namespace

Certificate make_certificate(std::string_view common_name) {
  auto fail = [](const char* what) -> Certificate { detail::fatal("TLS certificate", what); };
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return fail("key");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x),
                   static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff));
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(std::string(common_name).c_str()), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  const std::pair<int, const char*> exts[] = {{NID_subject_alt_name, "IP:127.0.0.1"},
                                              {NID_basic_constraints, "critical,CA:TRUE"},
                                              {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                                              {NID_subject_key_identifier, "hash"}};
  for (const auto& [nid, value] : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return fail("extension");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(x, key, EVP_sha256()) == 0) return fail("sign");
  Certificate out;
  auto to_pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
  };
  out.cert_pem = to_pem([&](BIO* b) { PEM_write_bio_X509(b, x); });
  out.key_pem = to_pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

HttpReply HttpReply::text(std::string body, int status) {
  return HttpReply{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

HttpReply HttpReply::json(std::string body, int status) {
  return HttpReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

HttpReply HttpReply::streamed(std::vector<StreamStep> steps, std::string content_type, int status) {
  HttpReply r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.stream = std::move(steps);
  return r;
}

HttpReply HttpReply::dropped(std::chrono::milliseconds delay) {
  HttpReply r;
  r.delay = delay;
  r.drop = true;
  return r;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equal_ignoring_case(key, name)) return value;
  return std::nullopt;
}

struct HttpServer::Impl {
  detail::Loop loop;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::string, HttpReply> by_body;
  std::map<std::pair<std::string, std::string>, HttpReply> by_route;
  HttpReply default_reply = HttpReply::text("no canned reply", 404);
  Handler handler;
  std::vector<HttpRequest> requests;
  std::size_t total_requests = 0;
  std::size_t connections = 0;
  std::size_t client_closes = 0;

  void note_client_close() {
    {
      std::lock_guard lock(mu);
      ++client_closes;
    }
    cv.notify_all();
  }

  // Whether the peer has closed (or reset) the connection, without consuming anything.
  static bool peer_gone(ServerStream& stream) {
    auto& sock = stream.socket();
    boost::system::error_code ec;
    sock.non_blocking(true, ec);
    char b = 0;
    const std::size_t n = sock.receive(asio::buffer(&b, 1), tcp::socket::message_peek, ec);
    boost::system::error_code ignored;
    sock.non_blocking(false, ignored);
    if (ec == asio::error::would_block) return false;
    return ec || n == 0;
  }

  // Waits `ms` (or until the gate opens), polling for the client going away.
  asio::awaitable<bool> wait_watching(ServerStream& stream, std::chrono::milliseconds ms,
                                      const std::shared_ptr<StreamGate>& gate) {
    const auto until = std::chrono::steady_clock::now() + ms;
    asio::steady_timer timer(stream.get_executor());
    for (;;) {
      if (peer_gone(stream)) co_return false;
      if (gate ? gate->released() : std::chrono::steady_clock::now() >= until) co_return true;
      timer.expires_after(std::chrono::milliseconds{2});
      co_await timer.async_wait(use_tuple);
    }
  }

  // Sends a chunked reply step by step; false when the connection is done with.
  asio::awaitable<bool> send_streamed(ServerStream& stream, unsigned version, HttpReply& reply) {
    http::response<http::empty_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(reply.status));
    for (const auto& [key, value] : reply.headers) res.insert(key, value);
    res.chunked(true);
    http::response_serializer<http::empty_body> sr(res);
    // Each step goes out as it is written, not held back for the peer's acknowledgement.
    boost::system::error_code ignored;
    stream.socket().set_option(tcp::no_delay(true), ignored);
    auto [hec, hn] = co_await http::async_write_header(stream, sr, use_tuple);
    if (hec) {
      note_client_close();
      co_return false;
    }
    for (auto& step : *reply.stream) {
      switch (step.kind) {
        case StreamStep::Kind::Bytes: {
          if (step.bytes.empty()) break;
          auto [ec, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(step.bytes)), use_tuple);
          if (ec) {
            note_client_close();
            co_return false;
          }
          break;
        }
        case StreamStep::Kind::Pause:
        case StreamStep::Kind::Hold:
          if (!co_await wait_watching(stream, step.pause, step.gate)) {
            note_client_close();
            co_return false;
          }
          break;
        case StreamStep::Kind::Cut: co_return false;
        case StreamStep::Kind::End: {
          auto [ec, n] = co_await asio::async_write(stream, http::make_chunk_last(), use_tuple);
          co_return !ec;
        }
      }
    }
    auto [ec, n] = co_await asio::async_write(stream, http::make_chunk_last(), use_tuple);
    co_return !ec;
  }

  HttpReply choose_reply(const HttpRequest& req) {
    Handler h;
    {
      std::lock_guard lock(mu);
      h = handler;
    }
    if (h) {
      if (auto r = h(req)) return std::move(*r);
    }
    std::lock_guard lock(mu);
    if (auto it = by_body.find(req.body); it != by_body.end()) return it->second;
    if (auto it = by_route.find({req.method, req.target}); it != by_route.end()) return it->second;
    return default_reply;
  }

  void record(const HttpRequest& req) {
    {
      std::lock_guard lock(mu);
      requests.push_back(req);
      ++total_requests;
    }
    cv.notify_all();
  }

  std::optional<asio::ssl::context> tls;  // TLS mode only
  Certificate certificate;

  asio::awaitable<void> tls_session(tcp::socket socket, std::size_t conn) {
    ServerStream stream(std::move(socket), *tls);
    if (co_await stream.handshake()) {
      drop_connection(stream);
      co_return;
    }
    co_await serve(stream, conn);
  }

  asio::awaitable<void> plain_session(tcp::socket socket, std::size_t conn) {
    ServerStream stream(std::move(socket));
    co_await serve(stream, conn);
  }

  asio::awaitable<void> serve(ServerStream& stream, std::size_t conn) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(body_limit);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
      if (ec) break;
      auto& msg = parser.get();

      HttpRequest req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      for (const auto& field : msg)
        req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      req.body = std::move(msg.body());
      req.connection = conn;
      record(req);

      HttpReply reply = choose_reply(req);
      if (reply.delay.count() > 0) {
        asio::steady_timer timer(stream.get_executor(), reply.delay);
        co_await timer.async_wait(use_tuple);
      }
      if (reply.drop) break;
      if (reply.stream) {
        if (!co_await send_streamed(stream, msg.version(), reply) || !msg.keep_alive()) break;
        continue;
      }

      http::response<http::string_body> res;
      res.version(msg.version());
      res.result(static_cast<unsigned>(reply.status));
      res.keep_alive(msg.keep_alive());
      for (const auto& [key, value] : reply.headers) res.insert(key, value);
      res.body() = std::move(reply.body);
      res.prepare_payload();
      // A scripted "Connection: close" header wins over the client's wish.
      const bool keep_alive = res.keep_alive();
      auto [wec, wn] = co_await http::async_write(stream, res, use_tuple);
      if (wec || !keep_alive) break;
    }
    drop_connection(stream);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await loop.acceptor().async_accept(use_tuple);
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      std::size_t index;
      {
        std::lock_guard lock(mu);
        index = connections++;
      }
      if (tls)
        asio::co_spawn(loop.context(), tls_session(std::move(socket), index), asio::detached);
      else
        asio::co_spawn(loop.context(), plain_session(std::move(socket), index), asio::detached);
    }
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  asio::co_spawn(impl_->loop.context(), impl_->accept_loop(), asio::detached);
  impl_->loop.start("testkit-http");
}

HttpServer::HttpServer(Tls) : impl_(std::make_unique<Impl>()) {
  impl_->certificate = make_certificate();
  auto& ctx = impl_->tls.emplace(asio::ssl::context::tls_server);
  boost::system::error_code ec;
  ctx.use_certificate_chain(asio::buffer(impl_->certificate.cert_pem), ec);
  if (!ec) ctx.use_private_key(asio::buffer(impl_->certificate.key_pem), asio::ssl::context::pem, ec);
  if (ec) detail::fatal("TLS context", ec.message());
  asio::co_spawn(impl_->loop.context(), impl_->accept_loop(), asio::detached);
  impl_->loop.start("testkit-https");
}

std::string HttpServer::certificate_pem() const { return impl_->certificate.cert_pem; }

HttpServer::~HttpServer() {
  impl_->loop.stop();
  impl_->loop.destroy();
}

std::uint16_t HttpServer::port() const { return impl_->loop.port(); }

std::string HttpServer::url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}

void HttpServer::reply_to_body(std::string body, HttpReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->by_body.insert_or_assign(std::move(body), std::move(reply));
}

void HttpServer::reply_to(std::string method, std::string target, HttpReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->by_route.insert_or_assign({std::move(method), std::move(target)}, std::move(reply));
}

void HttpServer::set_default_reply(HttpReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->default_reply = std::move(reply);
}

void HttpServer::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->total_requests;
}

void HttpServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

bool HttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->total_requests >= n; });
}

std::size_t HttpServer::connection_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

std::size_t HttpServer::streams_closed_by_client() const {
  std::lock_guard lock(impl_->mu);
  return impl_->client_closes;
}

bool HttpServer::wait_for_client_close(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->client_closes >= n; });
}

}  // namespace testkit
