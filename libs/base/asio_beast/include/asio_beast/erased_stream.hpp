#pragma once
// Stream layers whose reads and writes reach the stream under them with the handler
// type-erased.
//
// Why they exist: every composed operation above a stream (each HTTP or WebSocket read,
// write, ping and close, each with its own handler type) hands the stream under it a handler
// of its own type, and the stream's operations (the TLS engine's loop, the TCP stream's
// timed transfers and the socket's send and receive operations under them) were compiled once
// per handler and buffer type. Those copies were the bulk of the slowest units of the build.
// Under one of these layers they are compiled once per unit: one read with a single buffer,
// one write with at most sixteen.
//
// What it costs: a read or write takes one small allocation from the thread's recycling cache
// for the erased handler. What it changes: nothing in the bytes or their order, and nothing in
// where operations complete as long as the callers' handlers run on the stream's own executor,
// which is where the layer completes them (an erased handler's own executor cannot be posted
// to in this Asio version). Use a layer only where that holds: a strand or a one-thread context
// that runs every operation of the stream.
#include <cstddef>
#include <type_traits>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/container/static_vector.hpp>
#include <boost/system/error_code.hpp>

namespace asio_beast {

using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
// The buffers of one write, at most this many: a write of some bytes may move fewer bytes
// than it was given, and the callers (Asio's and Beast's writes) write the rest after.
using WriteBuffers = boost::container::static_vector<boost::asio::const_buffer, 16>;

// An asynchronous read of some bytes into the sequence's first non-empty buffer (the callers
// read into one), whose handler reaches start(boost::asio::mutable_buffer, IoHandler)
// type-erased.
template <class Buffers, class Token, class Start>
auto async_read_some_erased(const Buffers& buffers, Token&& token, Start start) {
  boost::asio::mutable_buffer first;
  for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it)
    if (boost::asio::mutable_buffer b(*it); b.size() != 0) {
      first = b;
      break;
    }
  return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
      [start](IoHandler h, boost::asio::mutable_buffer b) { start(b, std::move(h)); }, token, first);
}

// An asynchronous write of some bytes from the sequence's first sixteen non-empty buffers,
// whose handler reaches start(const WriteBuffers&, IoHandler) type-erased.
template <class Buffers, class Token, class Start>
auto async_write_some_erased(const Buffers& buffers, Token&& token, Start start) {
  WriteBuffers out;
  for (auto it = boost::asio::buffer_sequence_begin(buffers);
       it != boost::asio::buffer_sequence_end(buffers) && out.size() < out.capacity(); ++it)
    if (boost::asio::const_buffer b(*it); b.size() != 0) out.push_back(b);
  return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
      [start](IoHandler h, const WriteBuffers& b) { start(b, std::move(h)); }, token, out);
}

namespace detail {
template <class Next, class = void>
struct LowestLayerOf {};
template <class Next>
struct LowestLayerOf<Next, std::void_t<typename Next::lowest_layer_type>> {
  using lowest_layer_type = typename Next::lowest_layer_type;
};
}  // namespace detail

// A stream Next, owned, whose asynchronous reads and writes take their handlers type-erased;
// the blocking reads and writes, the lowest layer (which Asio's TLS stream asks of the stream
// under it) and the WebSocket teardown are passed on to it.
template <class Next>
class ErasedStream : public detail::LowestLayerOf<Next> {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit ErasedStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }
  decltype(auto) lowest_layer() noexcept requires requires(Next& n) { n.lowest_layer(); }
  { return next_.lowest_layer(); }

  // The blocking forms, with or without an error code to set, are Next's own.
  template <class Buffers, class... Ec>
  std::size_t read_some(const Buffers& buffers, Ec&... ec) {
    return next_.read_some(buffers, ec...);
  }
  template <class Buffers, class... Ec>
  std::size_t write_some(const Buffers& buffers, Ec&... ec) {
    return next_.write_some(buffers, ec...);
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return async_read_some_erased(buffers, std::forward<Token>(token),
                                  [this](boost::asio::mutable_buffer b, IoHandler h) {
                                    next_.async_read_some(b, boost::asio::bind_executor(get_executor(), std::move(h)));
                                  });
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return async_write_some_erased(buffers, std::forward<Token>(token), [this](const WriteBuffers& b, IoHandler h) {
      next_.async_write_some(b, boost::asio::bind_executor(get_executor(), std::move(h)));
    });
  }

  // The WebSocket stream's teardown after its close: the next stream's own, found by its type.
  void start_teardown(boost::beast::role_type role, DoneHandler h) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, next_, boost::asio::bind_executor(get_executor(), std::move(h)));
  }

 private:
  Next next_;
};

template <class Next>
void teardown(boost::beast::role_type role, ErasedStream<Next>& s, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, s.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, ErasedStream<Next>& s, Handler&& handler) {
  s.start_teardown(role, DoneHandler(std::forward<Handler>(handler)));
}

}  // namespace asio_beast
