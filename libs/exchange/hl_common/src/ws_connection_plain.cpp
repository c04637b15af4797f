// Connections over plain TCP (ws://).
#include "ws_stream.hpp"

namespace hl_common::ws::detail {

using PlainWs = websocket::stream<ReadAhead<StrandTcpStream>>;

template <>
struct StreamOps<PlainWs> {
  // Under the WebSocket stream itself the layer sees the handshake answer and the frames as
  // they stand, so it can cut its reads at their ends (ws_frame_cut.hpp).
  static std::unique_ptr<PlainWs> make(Strand s) {
    auto ws = std::make_unique<PlainWs>(s);
    ws->next_layer().cut().start_with_head();
    return ws;
  }
  static ReadAhead<StrandTcpStream>& read_ahead(PlainWs& ws) { return ws.next_layer(); }
  static void prepare(PlainWs&, const WsUrl&) {}
  static asio::awaitable<void> handshake(PlainWs&) { co_return; }
};

std::shared_ptr<Connection> make_plain_connection(const WsUrl& url, Strand strand, WsTiming timing) {
  return std::make_shared<Conn<PlainWs>>(url, strand, timing);
}

}  // namespace hl_common::ws::detail
