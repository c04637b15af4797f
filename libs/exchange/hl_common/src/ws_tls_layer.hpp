#pragma once
// The TLS stream under a wss:// WebSocket connection, as the WebSocket stream sees it: its
// reads, writes and teardown take the WebSocket stream's handlers type-erased, so the TLS
// engine's operations (and the read-ahead layer's and TCP stream's under them) are compiled
// once instead of once for every WebSocket operation; that made ws_connection_tls.cpp the
// build's slowest unit (85-100 s, twice the plain connection's). Every operation of the
// connection runs on its strand, the stream's executor, so completing there changes nothing.
#include <boost/beast/ssl/ssl_stream.hpp>

#include <asio_beast/erased_stream.hpp>

#include "ws_read_ahead.hpp"

namespace hl_common::ws::detail {

using TlsLayer = asio_beast::ErasedStream<boost::beast::ssl_stream<ReadAhead<StrandTcpStream>>>;

}  // namespace hl_common::ws::detail
