// Connections over plain TCP (ws://).
#include "ws_stream.hpp"

namespace hl_common::ws::detail {

using PlainWs = websocket::stream<ReadAhead<StrandTcpStream>>;

template <>
struct StreamOps<PlainWs> {
  static std::unique_ptr<PlainWs> make(Strand s) { return std::make_unique<PlainWs>(s); }
  static ReadAhead<StrandTcpStream>& read_ahead(PlainWs& ws) { return ws.next_layer(); }
  static void prepare(PlainWs&, const WsUrl&) {}
  static asio::awaitable<void> handshake(PlainWs&) { co_return; }
};

std::shared_ptr<Connection> make_plain_connection(const WsUrl& url, Strand strand, WsTiming timing) {
  return std::make_shared<Conn<PlainWs>>(url, strand, timing);
}

}  // namespace hl_common::ws::detail
