// One connection opened: resolved and connected within the connect deadline, through a
// proxy's CONNECT tunnel where one applies (inside the proxy's own TLS session for an https
// proxy), with the TLS handshake that checks the peer; and the texts of a request that failed.
#include <algorithm>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/status.hpp>
#include <openssl/x509v3.h>

#include "http_internal.hpp"
#include "http_stream_io.hpp"

namespace hl_common::http::internal {

// Brings one connection from nothing to ready for a request. open() picks the proxy, creates the
// stream, resolves and connects, then adds the proxy's TLS, the CONNECT tunnel and the target's
// TLS as the case needs; tls_handshake() and open_tunnel() give back an error or nothing, and the
// first error ends the attempt. Failures on this path are of kind NotSent, while after_send() and
// too_many_interim() word those that come once the server may have acted. still_open() decides
// whether the pool may hand out an idle connection.
bool still_open(Conn& c) {
  // Bytes left over from the last reply would be read as the start of the next one.
  if (c.buf.size() != 0) return false;
  auto& sock = c.lowest().socket();
  if (!sock.is_open()) return false;
  boost::system::error_code ec;
  sock.non_blocking(true, ec);
  if (ec) return false;
  char b = 0;
  // Peeks without waiting: would_block means open and silent. A waiting byte, even an encrypted
  // one such as part of a TLS close alert, clears ec, and a closed peer gives another error, so
  // both count as unusable.
  sock.receive(asio::buffer(&b, 1), tcp::socket::message_peek, ec);
  boost::system::error_code ignored;
  sock.non_blocking(false, ignored);
  return ec == asio::error::would_block;
}

// A 404 gives "404 Not Found"; a code beast has no name for, such as 599, gives the number alone.
std::string status_text(unsigned status) {
  const auto reason = bhttp::obsolete_reason(bhttp::int_to_status(status));
  std::string s = std::to_string(status);
  if (!reason.empty() && reason != "<unknown-status>") s += " " + std::string(reason);
  return s;
}

HttpError not_sent(const Op& op, const std::string& cause, bool timed_out) {
  return make_error(Kind::NotSent, "error sending request for url (" + op.url + "): " + cause, timed_out);
}

HttpError after_send(const Op& op, const boost::system::error_code& ec) {
  const bool timed_out = ec == beast::error::timeout;
  // header_limit also stands for too many fields in ReplyParser, and buffer_overflow for a read
  // buffer at its cap.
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

namespace {

// The TLS handshake with `host` on `s`: the peer's certificate must chain to a trusted root
// and name `host` (an IP literal is matched as an address). The deadline already set on the
// lowest layer bounds it.
template <class Stream>
asio::awaitable<std::optional<HttpError>> tls_handshake(Op& op, Stream& s, const std::string& host, const char* failure,
                                                        const std::string& via) {
  boost::system::error_code ip_ec;
  asio::ip::make_address(host, ip_ec);
  SSL* ssl_handle = s.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
  if (!ip_ec) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    // Set before the handshake, which sends the name and checks the certificate against it. TLS
    // server names cannot be IP literals, so the other branch sends none.
    SSL_set_tlsext_host_name(ssl_handle, host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  s.set_verify_mode(ssl::verify_peer);
  auto [hec] = co_await s.async_handshake(ssl::stream_base::client, kUseTuple);
  // A cancel closes the socket, which also shows up as a handshake error, so the flag is looked at
  // first.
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
  // Has to come after the write has ended, since asio::buffer refers to this string without
  // copying it.
  std::fill(connect.begin(), connect.end(), '\0');
  if (op.cancelled) co_return not_sent(op, "cancelled", false);
  if (wec == beast::error::timeout) co_return not_sent(op, "connect timed out" + via, true);
  if (wec) co_return not_sent(op, "proxy connection lost (" + wec.message() + ")" + via, false);
  bhttp::response_parser<bhttp::empty_body> reply;
  reply.header_limit(kMaxHeadBytes);
  reply.skip(true);  // a CONNECT reply has no body
  beast::flat_buffer head_buf{kMaxReadBuffer};
  auto [hec, hn] = co_await read_head(s, head_buf, reply);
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
  // The target speaks only after the client's TLS hello, so bytes here cannot belong to its
  // handshake; they would also be lost with head_buf.
  if (head_buf.size() != 0) co_return not_sent(op, "proxy sent data before the tunnel was set up" + via, false);
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<HttpError>> open(Op& op, Conn& c) {
  const auto& t = op.target;
  // A proxy given in the options that could not be parsed fails the request instead of letting it
  // go direct.
  if (!op.impl->proxy_error.empty()) co_return not_sent(op, op.impl->proxy_error, false);
  const std::optional<ProxyHop> proxy = op.impl->proxy_for(t);
  // https goes through a CONNECT tunnel; plain http is sent to the proxy itself. An https
  // proxy is reached over TLS first, and a tunnel then runs inside that session.
  const bool tunnel = proxy && t.tls;
  const bool proxy_tls = proxy && proxy->tls;
  const std::string& dial_host = proxy ? proxy->host : t.host;
  const std::string& dial_port = proxy ? proxy->port : t.port;
  ssl::context* tls_ctx = nullptr;
  // The stream is made before the first wait, because a cancel calls lowest(), which needs secure
  // or plain to exist. secure holds the session nearest the socket: the proxy's for an https
  // proxy, otherwise the target's.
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
  // Shared with the timer's handler, which may still be queued when open() has returned.
  auto rs = std::make_shared<Resolve>(c.strand);
  op.resolver = rs->resolver;
  // The resolver has no deadline of its own, so a timer cancels it; timed_out then tells this
  // apart from a DNS error.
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
  // An absolute time that also bounds the tunnel and handshakes below: with a 10 s limit and 3 s
  // spent on DNS, 7 s remain for the rest. async_connect tries the resolved addresses in turn
  // within it.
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
  // For a proxy without TLS the CONNECT goes over low, the bare socket under secure, whose
  // handshake with the target then runs through the tunnel.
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
      // ProxyLayer keeps a pointer to *c.secure, so secure must stay in place while nested lives.
      c.nested.emplace(ProxyLayer(*c.secure), *tls_ctx);
      if (auto err = co_await tls_handshake(op, *c.nested, t.host, "TLS error: ", via)) co_return err;
    } else {
      if (auto err = co_await tls_handshake(op, *c.secure, t.host, "TLS error: ", via)) co_return err;
    }
  }
  // With a tunnel the credentials went in the CONNECT; setting them here as well would pass them
  // to the target.
  if (proxy && !t.tls) {
    c.absolute_form = true;
    c.proxy_auth = proxy->auth;
  }
  // Set last: run() takes it to mean the request may have been sent, and exchange() skips open()
  // when it is set.
  c.connected = true;
  co_return std::nullopt;
}

std::string request_target(const Op& op, const Conn& c) {
  // For a proxy, "/info" grows to the scheme, the host header and "/info"; directly or through a
  // tunnel it stays "/info".
  if (!c.absolute_form) return op.target.target;
  return "http://" + op.target.host_header + op.target.target;
}

}  // namespace hl_common::http::internal
