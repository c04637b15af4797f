#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <hl_common/http.hpp>
#include <hl_common/runtime.hpp>

#include "call_state.hpp"
#include "task_failure.hpp"

namespace hl_common::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error::HttpError;
using Kind = HttpError::Kind;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
using Strand = asio::strand<asio::io_context::executor_type>;

HttpError make_error(Kind kind, std::string message, bool timed_out = false, std::uint16_t status = 0) {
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

std::expected<Target, std::string> split_url(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::unexpected("invalid URL: " + parsed.error().message());
  const auto& u = *parsed;
  Target t;
  if (u.scheme_id() == boost::urls::scheme::https)
    t.tls = true;
  else if (u.scheme_id() != boost::urls::scheme::http)
    return std::unexpected("URL scheme is not http or https");
  std::string host(u.encoded_host());
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::unexpected("URL has no host");
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  t.ip_literal = !ec;
  t.host = std::move(host);
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (t.tls ? "443" : "80");
  t.host_header = std::string(u.encoded_host_and_port());
  t.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) t.target += "?" + std::string(u.encoded_query());
  t.key = std::string(t.tls ? "https://" : "http://") + t.host + ":" + t.port;
  return t;
}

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
bool is_interim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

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
  std::optional<beast::ssl_stream<ProxyLayer>> nested;
  beast::flat_buffer buf{kMaxReadBuffer};
  Clock::time_point idle_since{};
  bool connected = false;
  // A plain-http request through a proxy: the request line names the whole URL, and the
  // proxy's credentials go with every request.
  bool absolute_form = false;
  std::string proxy_auth;

  beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
};

void set_deadline(beast::tcp_stream& s, const std::optional<Clock::time_point>& at) {
  if (at)
    s.expires_at(*at);
  else
    s.expires_never();
}

// True when an idle connection is still usable: open, nothing unread, no end-of-stream.
bool still_open(Conn& c) {
  if (c.buf.size() != 0) return false;
  auto& sock = c.lowest().socket();
  if (!sock.is_open()) return false;
  boost::system::error_code ec;
  sock.non_blocking(true, ec);
  if (ec) return false;
  char b = 0;
  sock.receive(asio::buffer(&b, 1), tcp::socket::message_peek, ec);
  boost::system::error_code ignored;
  sock.non_blocking(false, ignored);
  return ec == asio::error::would_block;
}

std::string status_text(unsigned status) {
  const auto reason = bhttp::obsolete_reason(bhttp::int_to_status(status));
  std::string s = std::to_string(status);
  if (!reason.empty() && reason != "<unknown-status>") s += " " + std::string(reason);
  return s;
}


// One proxy to go through.
struct ProxyHop {
  bool tls = false;
  std::string host;  // no brackets
  std::string port;
  std::string auth;  // "Basic ..." or empty
};

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::expected<ProxyHop, std::string> parse_proxy(std::string_view text) {
  std::string url(text);
  if (url.find("://") == std::string::npos) url = "http://" + url;
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::unexpected("invalid proxy URL");
  ProxyHop hop;
  if (parsed->scheme_id() == boost::urls::scheme::https)
    hop.tls = true;
  else if (parsed->scheme_id() != boost::urls::scheme::http)
    return std::unexpected("proxy URL scheme is not http or https");
  std::string host(parsed->encoded_host());
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::unexpected("proxy URL has no host");
  hop.host = std::move(host);
  hop.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port()) : (hop.tls ? "443" : "80");
  if (parsed->has_userinfo()) {
    std::string pair = percent_decode(parsed->encoded_user()) + ":" + percent_decode(parsed->encoded_password());
    hop.auth = "Basic " + base64(pair);
    std::fill(pair.begin(), pair.end(), '\0');
  }
  return hop;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> env_value(const char* upper, const char* lower) {
  for (const char* name : {upper, lower})
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return std::string(v);
  return std::nullopt;
}

bool is_loopback_host(const std::string& host) {
  const std::string h = lower_ascii(host);
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(h, ec);
  return !ec && addr.is_loopback();
}

// NO_PROXY: comma-separated names; "*" is every host; a name matches itself and its
// sub-domains (a leading "." is ignored); a ":port" suffix is ignored.
bool no_proxy_matches(std::string_view list, const std::string& host) {
  const std::string h = lower_ascii(host);
  std::size_t pos = 0;
  while (pos <= list.size()) {
    auto comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string item = lower_ascii(list.substr(pos, comma - pos));
    pos = comma + 1;
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.erase(0, 1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
    if (item.empty()) continue;
    if (item == "*") return true;
    if (item.front() == '[') {
      const auto close = item.find(']');
      item = item.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (const auto colon = item.rfind(':'); colon != std::string::npos && item.find(':') == colon) {
      item.resize(colon);
    }
    if (!item.empty() && item.front() == '.') item.erase(0, 1);
    if (h == item || (h.size() > item.size() && h.ends_with(item) && h[h.size() - item.size() - 1] == '.')) return true;
  }
  return false;
}

}  // namespace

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
  std::expected<ssl::context*, std::string> tls_context() {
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

namespace {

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

HttpError not_sent(const Op& op, const std::string& cause, bool timed_out) {
  return make_error(Kind::NotSent, "error sending request for url (" + op.url + "): " + cause, timed_out);
}

HttpError after_send(const Op& op, const boost::system::error_code& ec) {
  const bool timed_out = ec == beast::error::timeout;
  const bool over_limit = ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow;
  const std::string what = timed_out    ? "timed out"
                           : over_limit ? "refused: the reply went over a size limit (" + ec.message() + ")"
                                        : "connection lost (" + ec.message() + ")";
  return make_error(Kind::OutcomeUnknown,
                    "request for url (" + op.url + ") " + what + " after it was sent; the server may have acted on it",
                    timed_out);
}

HttpError too_many_interim(const Op& op) {
  return make_error(Kind::OutcomeUnknown, "request for url (" + op.url + ") got more than " +
                                              std::to_string(kMaxInterimReplies) +
                                              " interim replies after it was sent; the server may have acted on it");
}

// The TLS handshake with `host` on `s`: the peer's certificate must chain to a trusted root
// and name `host` (an IP literal is matched as an address). The deadline already set on the
// lowest layer bounds it.
template <class Stream>
asio::awaitable<std::optional<HttpError>> tls_handshake(Op& op, Stream& s, const std::string& host,
                                                        const char* failure, const std::string& via) {
  boost::system::error_code ip_ec;
  asio::ip::make_address(host, ip_ec);
  SSL* ssl_handle = s.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
  if (!ip_ec) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_handle, host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  s.set_verify_mode(ssl::verify_peer);
  auto [hec] = co_await s.async_handshake(ssl::stream_base::client, kUseTuple);
  if (op.cancelled) co_return not_sent(op, "cancelled", false);
  if (hec == beast::error::timeout) co_return not_sent(op, "connect timed out" + via, true);
  if (hec) co_return not_sent(op, failure + hec.message(), false);
  co_return std::nullopt;
}

// Asks the proxy on `s` for a tunnel to the target; a 407 keeps its status so callers can
// tell rejected credentials from other refusals.
template <class Stream>
asio::awaitable<std::optional<HttpError>> open_tunnel(Op& op, Stream& s, const ProxyHop& proxy,
                                                      const std::string& via) {
  const auto& t = op.target;
  const bool v6 = t.host.find(':') != std::string::npos;
  const std::string authority = (v6 ? "[" + t.host + "]" : t.host) + ":" + t.port;
  std::string connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!proxy.auth.empty()) connect += "Proxy-Authorization: " + proxy.auth + "\r\n";
  connect += "\r\n";
  auto [wec, wn] = co_await asio::async_write(s, asio::buffer(connect), kUseTuple);
  std::fill(connect.begin(), connect.end(), '\0');
  if (op.cancelled) co_return not_sent(op, "cancelled", false);
  if (wec == beast::error::timeout) co_return not_sent(op, "connect timed out" + via, true);
  if (wec) co_return not_sent(op, "proxy connection lost (" + wec.message() + ")" + via, false);
  bhttp::response_parser<bhttp::empty_body> reply;
  reply.header_limit(kMaxHeadBytes);
  reply.skip(true);  // a CONNECT reply has no body
  beast::flat_buffer head_buf{kMaxReadBuffer};
  auto [hec, hn] = co_await bhttp::async_read_header(s, head_buf, reply, kUseTuple);
  if (op.cancelled) co_return not_sent(op, "cancelled", false);
  if (hec == beast::error::timeout) co_return not_sent(op, "connect timed out" + via, true);
  if (hec) co_return not_sent(op, "proxy connection lost (" + hec.message() + ")" + via, false);
  const unsigned status = reply.get().result_int();
  if (status == 407) {
    auto e = not_sent(op, "proxy authentication required (" + status_text(status) + ")" + via, false);
    e.status = 407;
    co_return e;
  }
  if (status < 200 || status > 299) {
    auto e = not_sent(op, "proxy refused the tunnel (" + status_text(status) + ")" + via, false);
    e.status = static_cast<std::uint16_t>(status);
    co_return e;
  }
  if (head_buf.size() != 0) co_return not_sent(op, "proxy sent data before the tunnel was set up" + via, false);
  co_return std::nullopt;
}

// Resolve, connect and (for https) the TLS handshake, all within the connect deadline.
asio::awaitable<std::optional<HttpError>> open(Op& op, Conn& c) {
  const auto& t = op.target;
  if (!op.impl->proxy_error.empty()) co_return not_sent(op, op.impl->proxy_error, false);
  const std::optional<ProxyHop> proxy = op.impl->proxy_for(t);
  // https goes through a CONNECT tunnel; plain http is sent to the proxy itself. An https
  // proxy is reached over TLS first, and a tunnel then runs inside that session.
  const bool tunnel = proxy && t.tls;
  const bool proxy_tls = proxy && proxy->tls;
  const std::string& dial_host = proxy ? proxy->host : t.host;
  const std::string& dial_port = proxy ? proxy->port : t.port;
  ssl::context* tls_ctx = nullptr;
  if (t.tls || proxy_tls) {
    auto ctx = op.impl->tls_context();
    if (!ctx) co_return make_error(Kind::NotSent, ctx.error());
    tls_ctx = *ctx;
    c.secure.emplace(c.strand, *tls_ctx);
  } else {
    c.plain.emplace(c.strand);
  }

  struct Resolve {
    explicit Resolve(Strand s) : resolver(std::make_shared<tcp::resolver>(s)), timer(s) {}
    std::shared_ptr<tcp::resolver> resolver;
    asio::steady_timer timer;
    bool timed_out = false;
  };
  auto rs = std::make_shared<Resolve>(c.strand);
  op.resolver = rs->resolver;
  if (op.connect_deadline) {
    rs->timer.expires_at(*op.connect_deadline);
    rs->timer.async_wait([rs](boost::system::error_code ec) {
      if (ec) return;
      rs->timed_out = true;
      rs->resolver->cancel();
    });
  }
  const std::string via = proxy ? " (proxy " + dial_host + ":" + dial_port + ")" : std::string();
  auto [rec, results] = co_await rs->resolver->async_resolve(dial_host, dial_port, kUseTuple);
  rs->timer.cancel();
  op.resolver.reset();
  if (op.cancelled) co_return not_sent(op, "cancelled", false);
  if (rs->timed_out) co_return not_sent(op, "connect timed out" + via, true);
  if (rec) co_return not_sent(op, "dns error: " + rec.message() + via, false);

  auto& low = c.lowest();
  set_deadline(low, op.connect_deadline);
  auto [cec, ep] = co_await low.async_connect(results, kUseTuple);
  if (op.cancelled) co_return not_sent(op, "cancelled", false);
  if (cec == beast::error::timeout) co_return not_sent(op, "connect timed out" + via, true);
  if (cec) co_return not_sent(op, "connect error: " + cec.message() + via, false);
  boost::system::error_code ignored;
  low.socket().set_option(tcp::no_delay(true), ignored);

  if (proxy_tls) {
    if (auto err = co_await tls_handshake(op, *c.secure, proxy->host, "proxy TLS error: ", via)) co_return err;
  }
  if (tunnel) {
    std::optional<HttpError> err;
    if (proxy_tls)
      err = co_await open_tunnel(op, *c.secure, *proxy, via);
    else
      err = co_await open_tunnel(op, low, *proxy, via);
    if (err) co_return err;
  }
  if (t.tls) {
    if (proxy_tls) {
      c.nested.emplace(ProxyLayer(*c.secure), *tls_ctx);
      if (auto err = co_await tls_handshake(op, *c.nested, t.host, "TLS error: ", via)) co_return err;
    } else {
      if (auto err = co_await tls_handshake(op, *c.secure, t.host, "TLS error: ", via)) co_return err;
    }
  }
  if (proxy && !t.tls) {
    c.absolute_form = true;
    c.proxy_auth = proxy->auth;
  }
  c.connected = true;
  co_return std::nullopt;
}

// The request line's target: the path, or the whole URL when talking to a proxy.
std::string request_target(const Op& op, const Conn& c) {
  if (!c.absolute_form) return op.target.target;
  return "http://" + op.target.host_header + op.target.target;
}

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
  auto [wec, wn] = co_await bhttp::async_write(s, req, kUseTuple);
  if (wec) co_return std::unexpected(after_send(op, wec));

  std::optional<ReplyParser<bhttp::string_body>> parser_slot;
  for (int interim = 0;; ++interim) {
    if (interim > kMaxInterimReplies) co_return std::unexpected(too_many_interim(op));
    parser_slot.emplace();
    parser_slot->body_limit(op.impl->opt.max_body);
    auto [hec, hn] = co_await bhttp::async_read_header(s, c.buf, *parser_slot, kUseTuple);
    if (hec == bhttp::error::body_limit)
      co_return std::unexpected(make_error(Kind::Body, "reply body for url (" + op.url + ") exceeds " +
                                                           std::to_string(op.impl->opt.max_body) + " bytes"));
    if (hec) co_return std::unexpected(after_send(op, hec));
    if (!is_interim(parser_slot->get().result_int())) break;
  }
  auto& parser = *parser_slot;

  const unsigned status = parser.get().result_int();
  if (status < 200 || status > 299) {
    const char* cls = status >= 500 ? "server error" : status >= 400 ? "client error" : "unexpected status";
    co_return std::unexpected(make_error(
        Kind::Status, "HTTP status " + std::string(cls) + " (" + status_text(status) + ") for url (" + op.url + ")",
        false, static_cast<std::uint16_t>(status)));
  }

  auto [bec, bn] = co_await bhttp::async_read(s, c.buf, parser, kUseTuple);
  if (bec == bhttp::error::body_limit)
    co_return std::unexpected(make_error(
        Kind::Body, "reply body for url (" + op.url + ") exceeds " + std::to_string(op.impl->opt.max_body) + " bytes",
        false, static_cast<std::uint16_t>(status)));
  if (bec) {
    auto e = after_send(op, bec);
    e.status = static_cast<std::uint16_t>(status);
    co_return std::unexpected(std::move(e));
  }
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
  if (op->total_deadline && (!op->connect_deadline || *op->total_deadline < *op->connect_deadline))
    op->connect_deadline = op->total_deadline;

  Result r = std::unexpected(make_error(Kind::Other, "request failed"));
  try {
    r = co_await exchange(*op, *conn);
  } catch (const std::exception& e) {
    r = std::unexpected(make_error(conn->connected ? Kind::OutcomeUnknown : Kind::NotSent,
                                   "request for url (" + op->url + ") failed: " + e.what()));
    op->reusable = false;
  }
  op->conn = nullptr;
  if (r && op->reusable && !op->cancelled) op->impl->give_back(op->target.key, std::move(conn));
  conn.reset();
  if (op->state->try_finish()) op->done(std::move(r));
}

// ---- streamed replies -----------------------------------------------------------------

bool is_token_char(unsigned char ch) {
  if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(ch)) != std::string_view::npos;
}

// Why a header cannot be sent as given, or nothing. The value is not quoted: it may be a
// credential.
std::optional<std::string> header_fault(const std::string& name, const std::string& value) {
  if (name.empty() || !std::ranges::all_of(name, [](char ch) { return is_token_char(static_cast<unsigned char>(ch)); }))
    return "invalid header name";
  for (char ch : value) {
    const auto u = static_cast<unsigned char>(ch);
    if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return "invalid value for header " + name;
  }
  return std::nullopt;
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::optional<Clock::time_point> after(std::chrono::milliseconds wait) {
  if (wait.count() <= 0) return std::nullopt;
  return Clock::now() + wait;
}

}  // namespace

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
  bool ended = false;
  bool closed = false;
  bool reading = false;
};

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

template <class Stream>
asio::awaitable<Piece> read_piece(BodyReader::State& st, Stream& s) {
  std::string piece(kPieceSize, '\0');
  for (;;) {
    if (st.parser->is_done()) {
      st.ended = true;
      if (st.parser->keep_alive()) st.impl->give_back(st.key, std::move(st.conn));
      st.conn.reset();
      co_return std::string();
    }
    auto& body = st.parser->get().body();
    body.data = piece.data();
    body.size = piece.size();
    set_deadline(st.conn->lowest(), earliest(after(st.idle), st.total_deadline));
    auto [ec, n] = co_await bhttp::async_read_some(s, st.conn->buf, *st.parser, kUseTuple);
    const std::size_t got = piece.size() - st.parser->get().body().size;
    if (ec == bhttp::error::need_buffer) ec = {};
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
  if (!rq.body.empty() || verb == bhttp::verb::post || verb == bhttp::verb::put || verb == bhttp::verb::patch)
    req.prepare_payload();

  auto& low = c.lowest();
  set_deadline(low, earliest(after(rq.waits.head), op.total_deadline));
  auto [wec, wn] = co_await bhttp::async_write(s, req, kUseTuple);
  if (wec) co_return std::unexpected(after_send(op, wec));

  auto st = std::make_shared<BodyReader::State>();
  for (int interim = 0;; ++interim) {
    if (interim > kMaxInterimReplies) co_return std::unexpected(too_many_interim(op));
    st->parser.emplace();
    st->parser->body_limit(boost::none);
    auto [hec, hn] = co_await bhttp::async_read_header(s, c.buf, *st->parser, kUseTuple);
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

asio::awaitable<void> run_stream(std::shared_ptr<Op> op, std::unique_ptr<Conn> conn) {
  op->conn = conn.get();
  const auto& w = op->stream_request->waits;
  op->total_deadline = after(w.total);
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
  op->conn = nullptr;
  conn.reset();  // still here only when the exchange failed: never reused
  if (op->state->try_finish()) op->stream_done(std::move(r));
}

}  // namespace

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

void BodyReader::read(std::function<void(std::expected<std::string, error::HttpError>)> done) {
  auto st = state_;
  const Strand strand = *st->strand;
  asio::post(strand, [st, strand, done = std::move(done)]() mutable {
    st->reading = true;
    asio::co_spawn(strand, run_read(st, std::move(done)),
                   runtime::detail::LogFailure{"hl_common::http", "HTTP body read"});
  });
}

void BodyReader::close() {
  auto st = state_;
  if (!st) return;
  asio::post(*st->strand, [st] {
    if (st->ended || !st->conn) return;
    st->closed = true;
    boost::system::error_code ignored;
    st->conn->lowest().socket().close(ignored);
    if (!st->reading) st->conn.reset();
  });
}

namespace {}  // namespace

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
    asio::post(io, [op, err = std::move(err)]() mutable {
      if (op->state->try_finish()) op->done(std::unexpected(std::move(err)));
    });
    return CallHandle(state);
  }
  op->target = std::move(*target);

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
  if (runtime::on_runtime_thread())
    return std::unexpected(make_error(Kind::NotSent, "error sending request for url (" + url +
                                                         "): a blocking request cannot wait on an I/O runtime thread"));
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result> out;
  auto handle = start(std::move(url), std::move(body), get, [&](Result r) {
    std::lock_guard lock(mu);
    out = std::move(r);
    cv.notify_one();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return out.has_value(); });
  handle.detach();
  return std::move(*out);
}

}  // namespace hl_common::http
