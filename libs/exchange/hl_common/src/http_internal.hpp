#pragma once
// What the HTTP client's parts share: the request's target, the proxy hop, one connection and
// one request in flight, the client's connection pool and TLS set-up, and the reply limits.
// Only the client's own sources include it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <openssl/ssl.h>

#include <asio_beast/erased_stream.hpp>
#include <hl_common/http.hpp>

#include "call_state.hpp"

namespace hl_common::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error::HttpError;
using Kind = HttpError::Kind;

namespace internal {

inline constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
using Strand = asio::strand<asio::io_context::executor_type>;

inline HttpError make_error(Kind kind, std::string message, bool timed_out = false, std::uint16_t status = 0) {
  HttpError e;
  e.message = std::move(message);
  e.kind = kind;
  e.timed_out = timed_out;
  e.status = status;
  return e;
}

// Where a request goes, taken apart once.
struct Target {
  bool tls = false;
  bool ip_literal = false;
  std::string host;         // for resolving, SNI and the certificate check (no brackets)
  std::string port;         // digits
  std::string host_header;  // as written in the URL, port included
  std::string target;       // path and query
  std::string key;          // connections are shared by requests with the same key
};

// The URL taken apart, or why it cannot be requested (http_url.cpp).
[[nodiscard]] std::expected<Target, std::string> split_url(std::string_view url);
// Why a header cannot be sent as given, or nothing. The value is not quoted: it may be a
// credential.
std::optional<std::string> header_fault(const std::string& name, const std::string& value);

// What one reply may take before it is refused: the bytes of its head, its header and
// trailer fields together, and the interim (1xx) replies before it. The connection's read
// buffer is bounded too; a head, a chunk's size line with its extensions, and the trailer
// part must each fit in it whole, so a server that sends any of them without end fails the
// request instead of growing the buffer.
constexpr std::uint32_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxFields = 128;
constexpr std::size_t kMaxReadBuffer = 128 * 1024;
constexpr int kMaxInterimReplies = 16;

// A reply parser holding the limits above.
template <class Body>
class ReplyParser final : public bhttp::response_parser<Body> {
 public:
  ReplyParser() { this->header_limit(kMaxHeadBytes); }

 private:
  void on_field_impl(bhttp::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override {
    if (++fields_ > kMaxFields) {
      ec = bhttp::error::header_limit;
      return;
    }
    this->get().insert(name, name_string, value);
  }

  std::size_t fields_ = 0;
};

// An interim reply, read and passed over while waiting for the final one. A switch of
// protocols is never asked for, so it is final (and not a success).
inline bool is_interim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

// The proxy's TLS session seen as a byte stream, for the target's TLS session to run over.
class ProxyLayer {
 public:
  using next_layer_type = beast::ssl_stream<beast::tcp_stream>;
  using executor_type = next_layer_type::executor_type;
  using lowest_layer_type = beast::tcp_stream::socket_type;

  explicit ProxyLayer(next_layer_type& s) : s_(&s) {}
  executor_type get_executor() noexcept { return s_->get_executor(); }
  lowest_layer_type& lowest_layer() noexcept { return beast::get_lowest_layer(*s_).socket(); }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& b, Token&& token) {
    return s_->async_read_some(b, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& b, Token&& token) {
    return s_->async_write_some(b, std::forward<Token>(token));
  }

 private:
  next_layer_type* s_;
};

// A TLS session inside a proxy's TLS session. The proxy session takes the inner session's
// handlers type-erased, so its TLS operations are compiled once rather than once for every
// operation of the inner session.
using NestedStream = beast::ssl_stream<asio_beast::ErasedStream<ProxyLayer>>;

// What a connection's read buffer holds from the start. Beast reads at most what the
// buffer's free capacity takes (no less than 512 bytes), and a body parsed into its own
// storage leaves the buffer as small as the head made it: a reply of half a megabyte then
// came in hundreds of small reads, each a system call and a timer armed and cancelled. With
// room for 64 KiB, each read takes what beast allows at most.
constexpr std::size_t kReadBufferReserve = 64 * 1024;

// One connection, plain or TLS, bound to a strand of its own for its whole life.
struct Conn {
  explicit Conn(Strand s) : strand(std::move(s)) { buf.reserve(kReadBufferReserve); }
  Strand strand;
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  // An https request through an https proxy: the target's TLS session runs inside the
  // proxy's (`secure`), which carries the CONNECT tunnel. Declared after `secure` so it
  // goes first.
  std::optional<NestedStream> nested;
  beast::flat_buffer buf{kMaxReadBuffer};
  Clock::time_point idle_since{};
  bool connected = false;
  // A plain-http request through a proxy: the request line names the whole URL, and the
  // proxy's credentials go with every request.
  bool absolute_form = false;
  std::string proxy_auth;

  beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
};

inline void set_deadline(beast::tcp_stream& s, const std::optional<Clock::time_point>& at) {
  if (at)
    s.expires_at(*at);
  else
    s.expires_never();
}

// True when an idle connection is still usable: open, nothing unread, no end-of-stream.
bool still_open(Conn& c);

// "<code> <reason>" for a status line.
std::string status_text(unsigned status);

// One proxy to go through.
struct ProxyHop {
  bool tls = false;
  std::string host;  // no brackets
  std::string port;
  std::string auth;  // "Basic ..." or empty
};

// The proxy a text names, with its credentials as a header value (http_proxy.cpp).
[[nodiscard]] std::expected<ProxyHop, std::string> parse_proxy(std::string_view text);
// A proxy variable's value, the upper-case name first; an empty one counts as absent.
std::optional<std::string> env_value(const char* upper, const char* lower);
bool is_loopback_host(const std::string& host);
// NO_PROXY: comma-separated names; "*" is every host; a name matches itself and its
// sub-domains (a leading "." is ignored); a ":port" suffix is ignored.
bool no_proxy_matches(std::string_view list, const std::string& host);

}  // namespace internal

using namespace internal;

struct Client::Impl {
  explicit Impl(Options o) : opt(std::move(o)) {
    using Mode = Proxy::Mode;
    if (opt.proxy.mode == Mode::Given) {
      auto hop = parse_proxy(opt.proxy.url);
      if (hop)
        given = std::move(*hop);
      else
        proxy_error = hop.error();
    } else if (opt.proxy.mode == Mode::Environment) {
      // An unusable variable is treated as absent: the request then goes direct.
      if (auto v = env_value("HTTPS_PROXY", "https_proxy"))
        if (auto hop = parse_proxy(*v)) env_https = std::move(*hop);
      if (auto v = env_value("HTTP_PROXY", "http_proxy"))
        if (auto hop = parse_proxy(*v)) env_http = std::move(*hop);
      no_proxy = env_value("NO_PROXY", "no_proxy").value_or("");
    }
  }

  // The proxy a request to `t` goes through, if any.
  std::optional<ProxyHop> proxy_for(const Target& t) const {
    if (given) return given;
    if (opt.proxy.mode != Proxy::Mode::Environment) return std::nullopt;
    const auto& hop = t.tls ? env_https : env_http;
    if (!hop || is_loopback_host(t.host) || no_proxy_matches(no_proxy, t.host)) return std::nullopt;
    return hop;
  }

  Options opt;
  std::optional<ProxyHop> given;
  std::string proxy_error;
  std::optional<ProxyHop> env_https, env_http;
  std::string no_proxy;

  mutable std::mutex pool_mu;
  std::map<std::string, std::vector<std::unique_ptr<Conn>>> idle;

  std::mutex tls_mu;
  std::unique_ptr<ssl::context> tls_ctx;

  // The TLS set-up, built on first use; a failed build is tried again by the next request.
  [[nodiscard]] std::expected<ssl::context*, std::string> tls_context() {
    std::lock_guard lock(tls_mu);
    if (tls_ctx) return tls_ctx.get();
    try {
      auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
      boost::system::error_code ec;
      ctx->set_default_verify_paths(ec);
      if (ec) return std::unexpected(opt.build_failure_text + ": " + ec.message());
      ctx->set_verify_mode(ssl::verify_peer, ec);
      if (ec) return std::unexpected(opt.build_failure_text + ": " + ec.message());
      SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
      tls_ctx = std::move(ctx);
      return tls_ctx.get();
    } catch (const std::exception& e) {
      return std::unexpected(opt.build_failure_text + ": " + e.what());
    }
  }

  std::unique_ptr<Conn> take(const std::string& key) {
    std::vector<std::unique_ptr<Conn>> stale;
    std::unique_ptr<Conn> found;
    {
      std::lock_guard lock(pool_mu);
      auto it = idle.find(key);
      if (it == idle.end()) return nullptr;
      auto& list = it->second;
      const auto now = Clock::now();
      while (!list.empty() && !found) {
        auto c = std::move(list.back());
        list.pop_back();
        if (now - c->idle_since < opt.idle_timeout && still_open(*c))
          found = std::move(c);
        else
          stale.push_back(std::move(c));
      }
      if (list.empty()) idle.erase(it);
    }
    return found;  // stale connections close as `stale` goes
  }

  void give_back(const std::string& key, std::unique_ptr<Conn> c) {
    c->idle_since = Clock::now();
    c->lowest().expires_never();
    std::unique_ptr<Conn> dropped;
    std::lock_guard lock(pool_mu);
    auto& list = idle[key];
    if (list.size() >= opt.max_idle_per_host) {
      dropped = std::move(list.front());
      list.erase(list.begin());
    }
    list.push_back(std::move(c));
  }
};

namespace internal {

// One request in flight. Fields below `state` are touched only on the connection's strand.
struct Op {
  std::shared_ptr<Client::Impl> impl;
  Target target;
  std::string url;
  std::string body;
  bool get = false;
  std::function<void(Result)> done;
  std::shared_ptr<detail::CallState> state;

  Conn* conn = nullptr;
  std::shared_ptr<tcp::resolver> resolver;
  bool cancelled = false;
  std::optional<Clock::time_point> connect_deadline;
  std::optional<Clock::time_point> total_deadline;
  bool reusable = false;

  // Set for a streamed request (Client::open).
  std::optional<Request> stream_request;
  std::function<void(StreamResult)> stream_done;
};

HttpError not_sent(const Op& op, const std::string& cause, bool timed_out);
HttpError after_send(const Op& op, const boost::system::error_code& ec);
HttpError too_many_interim(const Op& op);

// Resolve, connect, any proxy tunnel and (for https) the TLS handshake, all within the
// connect deadline (http_connection.cpp).
asio::awaitable<std::optional<HttpError>> open(Op& op, Conn& c);

// The request line's target: the path, or the whole URL when talking to a proxy.
std::string request_target(const Op& op, const Conn& c);

inline std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                                 std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

inline std::optional<Clock::time_point> after(std::chrono::milliseconds wait) {
  if (wait.count() <= 0) return std::nullopt;
  return Clock::now() + wait;
}

// A streamed request (Client::open) from the connection to its head (http_body_reader.cpp).
asio::awaitable<void> run_stream(std::shared_ptr<Op> op, std::unique_ptr<Conn> conn);

}  // namespace internal

}  // namespace hl_common::http
