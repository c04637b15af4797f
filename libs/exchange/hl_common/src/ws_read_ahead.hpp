#pragma once
// A read-ahead layer between the WebSocket stream and its TCP stream, and the one place that
// knows when reading is about to wait for the peer.
//
// Why it exists: the WebSocket stream reads through a buffer of 1,536 bytes, so a 2 KB book
// frame took two or three receive calls, each a trip through the reactor; and a connection
// task cannot tell on its own whether the next frame is already here. Measured on one core
// (bench/ws_pipeline_bench), receiving was about a fifth of the client's time per book. This
// layer receives up to kReadAhead bytes at once and serves the stream's small reads from
// them; before a read that would have to wait for the peer it calls the owner's wait hook,
// which hands over the items read so far in one batch. Whatever the stream reads, it reads the
// same bytes in the same order as straight from the socket: only the number of receive calls
// changes.
//
// A read served from bytes in hand completes at once, inside the caller, when the owner allowed
// it (allow_inline) and the caller's handler runs on this stream's own strand, which is running
// now: the frames a wake-up found are then read one after another without a trip through the
// runtime's queue for each (a deferred completion, the strand's queue, the scheduler's poll of
// the reactor between two handlers: about one such trip a frame). Measured on one core
// (bench/ws_pipeline_bench), this and the strand-typed stream below took about a quarter off
// the runtime threads' time a book. The nesting is bounded (kInlineDepth); the read after it is
// deferred as every read was before. Where the layer sees the WebSocket bytes themselves (under
// a plain WebSocket stream, and above the TLS stream of a wss:// one) the reads served are also
// cut at the end of the handshake answer's head and of every frame (ws_frame_cut.hpp), so that
// the stream's own reads come here rather than being served from its buffer through the queue.
// Where nothing is cut (under TLS), a read that finds nothing in hand and offers room of its
// own as large as a TLS record (the TLS stream's input buffer) is received straight into that
// room: the records then pass through one buffer fewer on their way to the TLS engine. The same
// receive call offers the layer's own room (kOverflowRoom) behind the caller's, and what lands
// there serves the next reads: a socket holding many records, as one sent a record a message
// does whenever the client falls behind, is emptied in one call instead of one call (and one
// acknowledgement from the kernel) per input buffer of about 17 KB. Measured on one core
// (bench/ws_pipeline_bench, wss://, message by message, ten runs interleaved with one input
// buffer a call): 6.8-9.4 µs of client time a book (median 6.9) against 7.0-13.3 (9.7),
// 106k-144k books a second (142k) against 74k-142k (104k): the slow runs (the client waiting
// every few records, each wake-up costing both sides) became rare.
//
// Over the TLS stream, a read that brought the text of one record goes on to take the text of
// the records already received, with the TLS stream's blocking read into the room left behind
// it (top_up): the socket under it never blocks, so the first receive that finds nothing ends
// it. A server that sends a record a message otherwise cost one TLS read operation a message
// (its type-erased handler, the engine's operation object, the strand, the completion), about a
// tenth of the client's time a book. Measured on one core (bench/ws_pipeline_bench, wss://,
// message by message, ten rounds interleaved with the layer before it, load 5-7), in the runs
// where the client always found records waiting (under 0.1 waits a book): 6.4-6.5 µs of client
// time a book against 7.0-7.9, 151k-155k books a second against 125k-140k. The runs where the
// client catches up and waits every few records are as slow as before (9-15 µs a book), and
// no rarer. Limiting the top-up to the records already taken from the socket (no receive call
// of its own) made the slow runs the rule (one run in eight fast, against six of eight).
#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <asio_beast/erased_stream.hpp>

#include "ws_frame_cut.hpp"

namespace hl_common::ws::detail {

// The TCP stream under every WebSocket connection: its executor is the connection's strand
// itself, not a type-erased one, so the stream's operations copy a strand (a reference count)
// rather than wrap one, and the layer above can tell that a handler runs on that strand.
using StrandTcpStream =
    boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::strand<boost::asio::io_context::executor_type>>;

namespace read_ahead_detail {
// Over a stream of layers: the socket of the TCP stream at its bottom.
template <class Next, class = void>
struct Lowest {
  using type = std::remove_reference_t<decltype(boost::beast::get_lowest_layer(std::declval<Next&>()).socket())>;
};
template <class Next>
struct Lowest<Next, std::void_t<typename Next::socket_type>> {
  using type = typename Next::socket_type;
};
}  // namespace read_ahead_detail

// Over the TCP stream (under the WebSocket stream, or under TLS), or over the TLS stream of a
// wss:// connection (`TlsFrameLayer`, ws_tls_layer.hpp), where it sees the plain text and cuts
// its reads at the frames' ends as it does over TCP.
template <class Next>
class ReadAhead {
  // Over the TCP stream: bytes the socket holds are taken without waiting, and the owner hears
  // of a read about to wait. Over TLS that is the job of the layer under the TLS stream.
  static constexpr bool kOverSocket = requires { typename Next::socket_type; };

 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;
  // The socket, which the TLS stream above asks for by this name.
  using lowest_layer_type = typename read_ahead_detail::Lowest<Next>::type;

  // Bytes taken from the socket per receive call at most.
  static constexpr std::size_t kReadAhead = std::size_t{32} << 10;
  // Room a read must offer to be received into directly when nothing is cut (see the top).
  static constexpr std::size_t kDirectRoom = std::size_t{16} << 10;
  // The layer's own room behind such a read: what one receive call takes beyond the caller's.
  static constexpr std::size_t kOverflowRoom = std::size_t{128} << 10;
  // Reads completed inside their caller, nested, before one is deferred again.
  static constexpr int kInlineDepth = 32;

  template <class... Args>
  explicit ReadAhead(Args&&... args)
      : next_(std::forward<Args>(args)...), own_(next_.get_executor()), buf_(new char[kReadAhead]) {}

  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }
  lowest_layer_type& lowest_layer() noexcept {
    if constexpr (kOverSocket)
      return next_.socket();
    else
      return boost::beast::get_lowest_layer(next_).socket();
  }
  const lowest_layer_type& lowest_layer() const noexcept requires kOverSocket { return next_.socket(); }
  executor_type get_executor() noexcept { return own_; }

  // Called (on the stream's executor) before a read that finds nothing received and not yet
  // served, that is before the read may wait for the peer.
  void set_wait_hook(void (*hook)(void*), void* ctx) noexcept {
    hook_ = hook;
    hook_ctx_ = ctx;
  }

  // Lets reads served from bytes in hand complete inside their caller (see the top). The owner
  // allows it once the connection is open; the reads of the handshakes stay deferred.
  void allow_inline(bool on) noexcept { inline_ok_ = on; }
  // How many reads have completed inside their caller so far.
  std::size_t served_inline() const noexcept { return served_inline_; }
  // How many reads were received straight into their caller's room so far.
  std::size_t received_direct() const noexcept { return received_direct_; }
  // How many of those brought more than the caller's room, kept in the layer's own.
  std::size_t overflowed() const noexcept { return overflowed_; }
  // Over the TLS stream: how many records' text was taken by a top-up (see top_up).
  std::size_t topped_up() const noexcept { return topped_up_; }
  // Where the reads served are cut (ws_frame_cut.hpp); cutting nothing until told.
  FrameCut& cut() noexcept { return cut_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) { start_read(std::move(handler), b); }, token, buffers);
  }

  // Writes (subscriptions, posts, pings, pongs, the close) are few: they reach the TCP stream
  // with the handler type-erased, so its write operations are compiled once rather than once
  // for each of the WebSocket stream's writes. They complete on the strand, as they would.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio_beast::async_write_some_erased(
        buffers, std::forward<Token>(token), [this](const asio_beast::WriteBuffers& b, asio_beast::IoHandler h) {
          if constexpr (kOverSocket) {
            // Counted for the layer above the TLS stream (see top_up); the count outlives the
            // layer should a write end after it.
            ++*writes_;
            next_.async_write_some(
                b, boost::asio::bind_executor(
                       own_, [w = writes_, h = std::move(h)](boost::system::error_code ec, std::size_t n) mutable {
                         --*w;
                         std::move(h)(ec, n);
                       }));
          } else {
            next_.async_write_some(b, boost::asio::bind_executor(own_, std::move(h)));
          }
        });
  }

  // Whether a write of this layer's is under way (over the TCP stream only).
  bool writing() const noexcept requires kOverSocket { return *writes_ != 0; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    if (begin_ == end_ && held_) {
      ec = std::exchange(held_, {});
      return 0;
    }
    if (direct(buffers)) {
      ++received_direct_;
      if constexpr (kScatter<Buffers>) {
        const std::size_t got = next_.read_some(with_own_room(buffers), ec);
        return ec ? 0 : keep_overflow(buffers, got);
      } else {
        return next_.read_some(buffers, ec);
      }
    }
    if (begin_ == end_ && boost::asio::buffer_size(buffers) > 0) {
      // Through the layer's own room, so that the cut sees every byte.
      const std::size_t got = next_.read_some(boost::asio::buffer(buf_.get(), kReadAhead), ec);
      if (ec) return 0;
      end_ = got;
    }
    return serve(buffers);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    const std::size_t n = next_.write_some(buffers, ec);
    // Once the socket does not block, the only blocking writes are what the TLS engine writes
    // inside a top-up (see top_up): a socket that cannot take it then ends the read with an
    // error, rather than the top-up taking it for "nothing more to read" with the bytes lost.
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again)
      ec = boost::asio::error::no_buffer_space;
    return n;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return next_.write_some(buffers);
  }

 private:
  // Whether a read is received straight into the caller's room (see the top).
  template <class Buffers>
  bool direct(const Buffers& buffers) const noexcept {
    return begin_ == end_ && cut_.off() && boost::asio::buffer_size(buffers) >= kDirectRoom;
  }

  // A read straight into one room of the caller's (the TLS stream's input buffer) offers the
  // layer's own room behind it as well (see the top).
  template <class Buffers>
  static constexpr bool kScatter = std::is_convertible_v<Buffers, boost::asio::mutable_buffer>;

  // Only called with nothing in hand, so the layer's room can be made larger here: a layer
  // under TLS has it at kOverflowRoom from its first such read on.
  template <class Buffers>
  std::array<boost::asio::mutable_buffer, 2> with_own_room(const Buffers& buffers) {
    if (room_ < kOverflowRoom) {
      buf_.reset(new char[kOverflowRoom]);
      room_ = kOverflowRoom;
    }
    return {boost::asio::mutable_buffer(buffers), boost::asio::buffer(buf_.get(), room_)};
  }

  // What a read straight into the caller's room and the layer's own room gave: the caller's
  // part is the read's result, the rest waits in the layer's room for the next reads.
  template <class Buffers>
  std::size_t keep_overflow(const Buffers& buffers, std::size_t got) noexcept {
    const std::size_t room = boost::asio::buffer_size(buffers);
    if (got <= room) return got;
    ++overflowed_;
    begin_ = 0;
    end_ = got - room;
    return room;
  }

  template <class Buffers>
  std::size_t serve(const Buffers& buffers) {
    const auto* at = reinterpret_cast<const unsigned char*>(buf_.get() + begin_);
    const std::size_t piece = begin_ == end_ ? 0 : cut_.within(at, end_ - begin_);
    const std::size_t n = boost::asio::buffer_copy(buffers, boost::asio::buffer(buf_.get() + begin_, piece));
    cut_.passed(at, n);
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
    return n;
  }

  // Whether a handler bound to `ex` may be called now, inside the read that completes it: it
  // runs on this stream's strand, which is running on this thread, and the nesting is shallow.
  template <class Ex>
  bool may_complete_inline(const Ex& ex) noexcept {
    if (!inline_ok_ || t_inline_depth >= kInlineDepth) return false;
    if constexpr (requires(const executor_type& e) { e.running_in_this_thread(); }) {
      if constexpr (std::is_same_v<Ex, executor_type>) {
        return ex == own_ && own_.running_in_this_thread();
      } else if constexpr (std::is_same_v<Ex, boost::asio::any_io_executor>) {
        const executor_type* target = ex.template target<executor_type>();
        return target != nullptr && *target == own_ && own_.running_in_this_thread();
      } else {
        return false;
      }
    } else {
      return false;
    }
  }

  // Completes a read: inside the caller when that is allowed, deferred otherwise. The handler
  // may end the connection and free this layer, so nothing of it is touched afterwards; the
  // nesting is counted per thread, which is also what bounds the stack.
  template <class Handler, class Ex>
  void complete(Handler& handler, const Ex& ex, boost::system::error_code ec, std::size_t n) {
    if (may_complete_inline(ex)) {
      ++served_inline_;
      struct Nested {
        Nested() noexcept { ++t_inline_depth; }
        ~Nested() { --t_inline_depth; }
      } nested;
      std::move(handler)(ec, n);
      return;
    }
    boost::asio::defer(ex, [h = std::move(handler), ec, n]() mutable { std::move(h)(ec, n); });
  }

  template <class Handler, class Buffers>
  void start_read(Handler handler, const Buffers& buffers) {
    namespace asio = boost::asio;
    using boost::system::error_code;
    auto ex = asio::get_associated_executor(handler, own_);
    if (begin_ == end_ && held_) {
      // What the last top-up ended with, after the text it brought.
      const error_code e = std::exchange(held_, {});
      complete(handler, ex, e, 0);
      return;
    }
    if (begin_ != end_) {
      // A locally closed socket serves nothing more, as the socket itself would not.
      if (!lowest_layer().is_open()) {
        begin_ = end_ = 0;
        complete(handler, ex, asio::error::bad_descriptor, 0);
        return;
      }
      const std::size_t n = serve(buffers);
      complete(handler, ex, error_code{}, n);
      return;
    }
    if (asio::buffer_size(buffers) == 0) {
      complete(handler, ex, error_code{}, 0);
      return;
    }
    const bool straight = direct(buffers);
    if (straight) ++received_direct_;
    if constexpr (kOverSocket) {
      // Whatever the socket holds now is taken without waiting; only when it holds nothing
      // does the owner hear that reading is about to wait.
      auto& sock = lowest_layer();
      error_code ec;
      if (!sock.non_blocking()) sock.non_blocking(true, ec);
      if (!ec) {
        std::size_t got = 0;
        if (!straight)
          got = sock.read_some(asio::buffer(buf_.get(), kReadAhead), ec);
        else if constexpr (kScatter<Buffers>)
          got = sock.read_some(with_own_room(buffers), ec);
        else
          got = sock.read_some(buffers, ec);
        if (!ec) {
          std::size_t n = got;
          if (straight) {
            if constexpr (kScatter<Buffers>) n = keep_overflow(buffers, got);
          } else {
            end_ = got;
            n = serve(buffers);
          }
          complete(handler, ex, error_code{}, n);
          return;
        }
        if (ec != asio::error::would_block && ec != asio::error::try_again) {
          complete(handler, ex, ec, 0);
          return;
        }
      }
      if (hook_) hook_(hook_ctx_);
    }
    // The completion keeps the handler's executor and cancellation slot.
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (straight) {
      if constexpr (kScatter<Buffers>) {
        auto got_direct = [this, h = std::move(handler), buffers](error_code e, std::size_t got) mutable {
          if (e) return std::move(h)(e, std::size_t{0});
          const std::size_t n = keep_overflow(buffers, got);
          std::move(h)(e, n);
        };
        next_.async_read_some(with_own_room(buffers),
                              asio::bind_cancellation_slot(slot, asio::bind_executor(ex, std::move(got_direct))));
      } else {
        next_.async_read_some(buffers, asio::bind_cancellation_slot(slot, asio::bind_executor(ex, std::move(handler))));
      }
      return;
    }
    auto done = [this, h = std::move(handler), buffers](error_code e, std::size_t got) mutable {
      if (e) return std::move(h)(e, std::size_t{0});
      end_ = got;
      top_up();
      const std::size_t n = serve(buffers);
      std::move(h)(e, n);
    };
    next_.async_read_some(asio::buffer(buf_.get(), kReadAhead),
                          asio::bind_cancellation_slot(slot, asio::bind_executor(ex, std::move(done))));
  }

  // Over the TLS stream: the text of the records already received, taken into the room behind
  // what a read brought, by the TLS stream's blocking read (see the top). It never waits: the
  // socket under it does not block, and a receive that finds nothing ends the top-up. It runs
  // only while no write is under way under the TLS stream, since reading a record may make the
  // engine write (the alert that ends a connection whose record fails), which must not cut into
  // another write.
  // An error it meets is held for the read after the text it brought, as the TLS stream would
  // have given it there.
  static constexpr bool kOverTls = requires(Next & n) {
    n.next_layer().native_handle();
    n.next_layer().next_layer().writing();
  };

  void top_up() {
    if constexpr (kOverTls) {
      if (!inline_ok_) return;
      auto& below = next_.next_layer().next_layer();
      if (below.writing() || !below.lowest_layer().non_blocking()) return;
      boost::system::error_code ec;
      while (end_ < kReadAhead && !ec) {
        const std::size_t got = next_.read_some(boost::asio::buffer(buf_.get() + end_, kReadAhead - end_), ec);
        end_ += got;
        if (got) ++topped_up_;
      }
      if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) held_ = ec;
    }
  }

  Next next_;
  // The stream's executor, kept: asking the stream for it makes a copy each time.
  executor_type own_;
  std::unique_ptr<char[]> buf_;
  std::size_t room_ = kReadAhead;  // buf_'s size
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  void (*hook_)(void*) = nullptr;
  void* hook_ctx_ = nullptr;
  bool inline_ok_ = false;
  std::size_t served_inline_ = 0;
  std::size_t received_direct_ = 0;
  std::size_t overflowed_ = 0;
  std::size_t topped_up_ = 0;
  boost::system::error_code held_;  // see top_up
  // Writes under way (over the TCP stream), shared with their completions.
  std::shared_ptr<std::size_t> writes_ = kOverSocket ? std::make_shared<std::size_t>(0) : nullptr;
  FrameCut cut_;
  // Reads completing inside their callers on this thread now.
  static inline thread_local int t_inline_depth = 0;
};

// Closing a WebSocket ends the TCP stream underneath; the bytes read ahead play no part.
template <class Next>
void teardown(boost::beast::role_type role, ReadAhead<Next>& s, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, s.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, ReadAhead<Next>& s, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

}  // namespace hl_common::ws::detail
