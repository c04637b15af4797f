/*
 * Takes a Beast connection from acceptance to its turn: admit asks the table for a Ticket,
 * read_head reports the head's growth through it, and take_turn asks it for a slot. The last two
 * dereference the ticket, so admit must have succeeded first. Table hooks may run on another
 * connection's thread, so they only post to this connection's executor, where the socket is closed
 * or slot_granted set and slot_wait cancelled.
 */
#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

#include <slot_admission/beast.hpp>

namespace slot_admission {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

Connection::Connection(tcp::socket socket) : stream(std::move(socket)), slot_wait(stream.get_executor()) {}

void Connection::close() {
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
  slot_wait.cancel();
}

boost::system::error_code defer_until_first_bytes(tcp::acceptor& acceptor) {
  const int seconds = 1;
  if (::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) != 0)
    return {errno, boost::system::system_category()};
  return {};
}

bool admit(Table& table, const std::shared_ptr<Connection>& c, std::size_t limit) {
  const ssize_t got = ::recv(c->stream.socket().native_handle(), c->buffer.prepare(limit).data(), limit, MSG_DONTWAIT);
  // A result of 0 or -1 (peer closed, or nothing there yet) adds nothing to the size the newcomer
  // is judged by.
  if (got > 0) c->buffer.commit(static_cast<std::size_t>(got));
  // The table keeps the hooks while the connection owns its ticket; a shared_ptr captured here
  // would keep the connection alive through its own entry.
  std::weak_ptr<Connection> weak = c;
  auto ex = c->stream.get_executor();
  Hooks hooks;
  hooks.evict = [weak, ex] {
    asio::post(ex, [weak] {
      if (auto v = weak.lock()) v->close();
    });
  };
  hooks.slotted = [weak, ex] {
    asio::post(ex, [weak] {
      if (auto v = weak.lock()) {
        v->slot_granted = true;
        v->slot_wait.cancel();
      }
    });
  };
  c->ticket = table.arrive(c->buffer.size(), std::move(hooks));
  if (c->ticket) return true;
  c->close();
  return false;
}

asio::awaitable<boost::system::error_code> read_head(Connection& c, http::basic_parser<true>& parser,
                                                     std::size_t chunk) {
  // The parser takes a complete start line before the rest of the head has come: what it has
  // taken still counts as sent.
  std::size_t taken = 0;
  for (;;) {
    if (c.buffer.size() != 0) {
      boost::system::error_code ec;
      const std::size_t used = parser.put(c.buffer.data(), ec);
      c.buffer.consume(used);
      taken += used;
      if (!ec && parser.is_header_done()) co_return ec;
      if (ec && ec != http::error::need_more) co_return ec;
      // With 20 bytes parsed and 30 still buffered, 50 are reported.
      c.ticket->received(taken + c.buffer.size());
    }
    auto [ec, n] = co_await c.stream.async_read_some(c.buffer.prepare(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return ec;
    c.buffer.commit(n);
  }
}

bool ambiguous_framing(const http::basic_parser<true>& parser, const http::fields& head) {
  if (head.count(http::field::transfer_encoding) == 0) return false;
  // A lone "gzip" coding leaves chunked() false and is caught by the first test.
  return !parser.chunked() || head.count(http::field::content_length) != 0;
}

asio::awaitable<bool> take_turn(Connection& c, std::chrono::steady_clock::duration limit,
                                std::function<bool()> stopping) {
  switch (c.ticket->head_complete()) {
    case Turn::Serve: co_return true;
    case Turn::Evicted: co_return false;
    case Turn::Wait: break;
  }
  c.slot_wait.expires_after(limit);
  while (!c.slot_granted && !stopping()) {
    auto [ec] = co_await c.slot_wait.async_wait(asio::as_tuple(asio::use_awaitable));
    // No error means the limit ran out. A cancelled wait goes round again to check slot_granted
    // and stopping, unless close() has shut the socket.
    if (!ec || !c.stream.socket().is_open()) break;
  }
  co_return c.slot_granted;
}

}  // namespace slot_admission
