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

// The layer the WebSocket stream of a wss:// connection reads through: a read-ahead layer over
// the TLS stream, which sees the plain text and so can cut its reads at the handshake answer's
// head and at each frame's end, as the plain connection's layer does (ws_frame_cut.hpp). Under
// the TLS stream the read-ahead layer sees records, which no cut can follow: every read the
// WebSocket stream made went through the TLS engine, whose reads served from text in hand
// complete through the runtime's queue, two or three a book. Measured on one core
// (bench/ws_pipeline_bench, wss://, unpaced, three runs interleaved with the layer left out):
// 4.7-6.1 µs of client time a book against 6.9-8.5, 140k-209k books a second against
// 116k-144k. The frames read are the frames sent either way (ws_read_ahead_test).
using TlsFrameLayer = ReadAhead<TlsLayer>;

}  // namespace hl_common::ws::detail
