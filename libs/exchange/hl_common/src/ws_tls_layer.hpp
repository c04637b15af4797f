#pragma once
// The TLS stream under a wss:// WebSocket connection, as the WebSocket stream sees it.
//
// Why it exists: every operation of the WebSocket stream (each read, write, ping, close and
// the handshake's HTTP read) handed its own handler type to the TLS stream, which compiled its
// whole engine loop and the layers under it once per handler type: ws_connection_tls.cpp was
// the build's slowest unit by far (85-100 s, twice the plain connection's). Here the TLS
// stream's reads, writes and teardown take the handler type-erased, so they are compiled once.
// The bytes, their order and where each operation completes are those of the TLS stream
// itself; what it costs is one small allocation from the thread's recycling cache a read or
// write, against the several microseconds a book's record and frame take.
#include <cstddef>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/container/static_vector.hpp>
#include <boost/system/error_code.hpp>

#include "ws_read_ahead.hpp"

namespace hl_common::ws::detail {

class TlsLayer {
 public:
  using next_layer_type = boost::beast::ssl_stream<ReadAhead<StrandTcpStream>>;
  using executor_type = next_layer_type::executor_type;
  using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
  // The buffers of one write, at most this many (a write of some bytes may take fewer than
  // it was given; the WebSocket stream writes a frame's header and payload, two or three).
  using OutBuffers = boost::container::static_vector<boost::asio::const_buffer, 16>;

  template <class Executor>
  TlsLayer(Executor&& ex, boost::asio::ssl::context& ctx) : tls_(std::forward<Executor>(ex), ctx) {}

  next_layer_type& next_layer() noexcept { return tls_; }
  const next_layer_type& next_layer() const noexcept { return tls_; }
  executor_type get_executor() noexcept { return tls_.get_executor(); }

  // Reads into the sequence's first non-empty buffer (the WebSocket stream reads into one).
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    boost::asio::mutable_buffer first;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it)
      if (boost::asio::mutable_buffer b(*it); b.size() != 0) {
        first = b;
        break;
      }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](IoHandler h, boost::asio::mutable_buffer b) { read_some(b, std::move(h)); }, token, first);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    OutBuffers out;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && out.size() < out.capacity(); ++it)
      if (boost::asio::const_buffer b(*it); b.size() != 0) out.push_back(b);
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](IoHandler h, const OutBuffers& b) { write_some(b, std::move(h)); }, token, out);
  }

  // The blocking forms, for a caller that drives the stream synchronously.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    return tls_.read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return tls_.read_some(buffers);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    return tls_.write_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return tls_.write_some(buffers);
  }

  // The WebSocket stream's teardown after its close: the TLS shutdown, then the TCP stream's.
  void teardown(boost::beast::role_type role, boost::system::error_code& ec);
  void async_teardown(boost::beast::role_type role, DoneHandler h);

 private:
  // Defined in ws_connection_tls.cpp, the one place that compiles the TLS operations.
  void read_some(boost::asio::mutable_buffer b, IoHandler h);
  void write_some(const OutBuffers& b, IoHandler h);

  next_layer_type tls_;
};

inline void teardown(boost::beast::role_type role, TlsLayer& s, boost::system::error_code& ec) {
  s.teardown(role, ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, TlsLayer& s, Handler&& handler) {
  s.async_teardown(role, TlsLayer::DoneHandler(std::forward<Handler>(handler)));
}

}  // namespace hl_common::ws::detail
