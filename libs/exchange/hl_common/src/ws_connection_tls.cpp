// Connections over TLS (wss://): the peer is always verified, with SNI and a host-name check.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "ws_stream.hpp"
#include "ws_tls_layer.hpp"

namespace hl_common::ws::detail {

namespace {

asio::ssl::context& tls_context() {
  static asio::ssl::context* ctx = [] {
    auto* c = new asio::ssl::context(asio::ssl::context::tls_client);
    c->set_default_verify_paths();
    c->set_verify_mode(asio::ssl::verify_peer);
    return c;
  }();
  return *ctx;
}

}  // namespace

using TlsWs = websocket::stream<TlsFrameLayer>;

template <>
struct StreamOps<TlsWs> {
  static std::unique_ptr<TlsWs> make(Strand s) {
    auto ws = std::make_unique<TlsWs>(s, tls_context());
    ws->next_layer().cut().start_with_head();
    return ws;
  }
  // The TLS stream inside the erased layer.
  static auto& tls(TlsWs& ws) { return ws.next_layer().next_layer().next_layer(); }
  static ReadAhead<StrandTcpStream>& read_ahead(TlsWs& ws) { return tls(ws).next_layer(); }
  static TlsFrameLayer& frame_layer(TlsWs& ws) { return ws.next_layer(); }

  static void prepare(TlsWs& ws, const WsUrl& u) {
    auto& ssl = tls(ws);
    // SNI, and the peer's certificate must name the host we asked for.
    if (!SSL_set_tlsext_host_name(ssl.native_handle(), u.host.c_str()))
      throw boost::system::system_error(
          beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
    ssl.set_verify_callback(asio::ssl::host_name_verification(u.host));
    // The TLS stream asks OpenSSL to free its record buffers whenever they fall empty, which
    // a feed sent one record a message does after every message: two trips into the
    // allocator (about 17 KB each) a record on the feed's thread. A connection keeps them
    // instead, some 34 KB while it is open.
    SSL_clear_mode(ssl.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  }

  static asio::awaitable<void> handshake(TlsWs& ws) {
    co_await tls(ws).async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  }
};

std::shared_ptr<Connection> make_tls_connection(const WsUrl& url, Strand strand, WsTiming timing) {
  return std::make_shared<Conn<TlsWs>>(url, strand, timing);
}

}  // namespace hl_common::ws::detail
