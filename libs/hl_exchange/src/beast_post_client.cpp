// The exchange's HTTP client over Beast. One connection per request (actions are sent one
// per user action); TLS always verifies the peer and its host name.
#include <hl_exchange/exchange.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>

#include <pthread.h>

#include <exception>
#include <optional>
#include <thread>

namespace hl_exchange {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Result = std::expected<HttpResponse, std::string>;

// Awaited with this token, an operation hands back its error code as the first tuple element
// instead of throwing, so each step below can put its own words in front of the message.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string failure(std::string_view what, const boost::system::error_code& ec) {
  return std::string(what) + ": " + ec.message();
}

// Sends one request and reads its reply on a stream that is already connected and, for TLS,
// already past its handshake. Being a template, it serves both stream kinds. The stream and the
// request are held by reference, so the caller has to keep them alive until this finishes, as post
// does by awaiting it directly.
template <class Stream>
asio::awaitable<Result> round_trip(Stream& stream, const http::request<http::string_body>& req) {
  auto [wec, wn] = co_await http::async_write(stream, req, use_tuple);
  if (wec) co_return std::unexpected(failure("error sending request", wec));
  // Reading the header may also pull in the first bytes of the body. They stay in this buffer, so
  // the body read has to reuse the same buffer and parser or those bytes would be lost.
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  auto [hec, hn] = co_await http::async_read_header(stream, buf, parser, use_tuple);
  if (hec) co_return std::unexpected(failure("error reading response", hec));
  HttpResponse out;
  out.status = parser.get().result_int();
  // A failure status ends the request here; its body is not read.
  if (out.status < 200 || out.status > 299) co_return out;
  auto [bec, bn] = co_await http::async_read(stream, buf, parser, use_tuple);
  if (bec) co_return std::unexpected(failure("error reading response body", bec));
  out.body = std::move(parser.get().body());
  co_return out;
}

// Takes its strings by value because the coroutine runs on after post_json has returned. The
// parsed URL is a view into url_text, which therefore must stay unchanged for the whole call. tls
// is borrowed and may be null, which rules out HTTPS only.
asio::awaitable<Result> post(asio::ssl::context* tls, std::string url_text, std::string body) {
  auto url = boost::urls::parse_absolute_uri(url_text);
  if (!url) co_return std::unexpected("builder error: invalid URL: " + url.error().message());
  const bool https = url->scheme_id() == boost::urls::scheme::https;
  if (!https && url->scheme_id() != boost::urls::scheme::http) {
    co_return std::unexpected("builder error: URL scheme is not http or https");
  }
  if (https && !tls) co_return std::unexpected("TLS is unavailable in this process");
  // For an IPv6 literal this form has no brackets, as the resolver expects, while the Host header
  // below keeps them.
  const std::string host = url->host_address();
  const std::string port = url->has_port() ? std::string(url->port()) : (https ? "443" : "80");
  std::string target = url->encoded_path().empty() ? "/" : std::string(url->encoded_path());
  if (url->has_query()) target += "?" + std::string(url->encoded_query());

  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, url->has_port() ? std::string(url->encoded_host_and_port())
                                             : std::string(url->encoded_host()));
  req.set(http::field::content_type, "application/json");
  req.body() = std::move(body);
  // Derives Content-Length from the body, so it has to come after the body is set.
  req.prepare_payload();

  auto exec = co_await asio::this_coro::executor;
  tcp::resolver resolver(exec);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, port, use_tuple);
  if (rec) co_return std::unexpected(failure("error resolving " + host, rec));

  if (!https) {
    beast::tcp_stream stream(exec);
    auto [cec, ep] = co_await stream.async_connect(endpoints, use_tuple);
    if (cec) co_return std::unexpected(failure("error connecting", cec));
    auto r = co_await round_trip(stream, req);
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return r;
  }

  beast::ssl_stream<beast::tcp_stream> stream(exec, *tls);
  // The name goes out in the first handshake message, so it must be set before async_handshake. A
  // server with several host names uses it to pick its certificate.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) {
    co_return std::unexpected("error setting the TLS server name");
  }
  // Adds the host name check to the chain check that the context's verify_peer mode asks for;
  // without it a valid certificate for another host would pass.
  stream.set_verify_callback(asio::ssl::host_name_verification(host));
  auto [cec, ep] = co_await beast::get_lowest_layer(stream).async_connect(endpoints, use_tuple);
  if (cec) co_return std::unexpected(failure("error connecting", cec));
  auto [tec] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (tec) co_return std::unexpected(failure("error in TLS handshake", tec));
  auto r = co_await round_trip(stream, req);
  // The result is already in r, so an error during shutdown cannot replace a reply that was
  // received.
  co_await stream.async_shutdown(use_tuple);  // a peer that just closes is fine
  co_return r;
}

// Owns one background thread that runs all requests as coroutines. Callers only queue work, and
// done is called on that thread, so a slow done holds up the other requests.
class BeastPostClient final : public HttpPostClient {
 public:
  BeastPostClient() : work_(asio::make_work_guard(io_)) {
    try {
      auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      ctx->set_default_verify_paths();
      ctx->set_verify_mode(asio::ssl::verify_peer);
      tls_ = std::move(ctx);
    } catch (const std::exception&) {
      tls_.reset();  // HTTPS requests then fail with an error; plain HTTP still works
    }
    // Started last, once tls_ has its final value. The work guard keeps run() from returning while
    // no request is pending.
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "hl-exchange");
      io_.run();
    });
  }

  // Stopping does not wait for requests in flight: they are abandoned and their done is not
  // called. Must not run from inside done, because the thread cannot join itself.
  ~BeastPostClient() override {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  void post_json(std::string url, std::string body, Done done) override {
    asio::co_spawn(io_, post(tls_.get(), std::move(url), std::move(body)),
                   [done = std::move(done)](std::exception_ptr ex, Result r) {
                     // An exception that escapes the coroutine is turned into an error string, so
                     // done sees the same kind of result whether a step failed or threw.
                     if (ex) {
                       try {
                         std::rethrow_exception(ex);
                       } catch (const std::exception& e) {
                         done(std::unexpected(std::string(e.what())));
                       } catch (...) {
                         done(std::unexpected(std::string("unknown error")));
                       }
                       return;
                     }
                     done(std::move(r));
                   });
  }

 private:
  // Declared before work_, which is built from it. The hint of 1 matches the single thread that
  // calls run().
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<asio::ssl::context> tls_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<HttpPostClient> make_beast_post_client() { return std::make_unique<BeastPostClient>(); }

}  // namespace hl_exchange
