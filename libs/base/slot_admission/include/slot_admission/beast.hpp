#pragma once
// The slot rules of slot_admission.hpp for a Beast HTTP server on Asio: a connection's stream
// with its place, its admission at acceptance, its head read with the progress reported, and
// its turn once the head is complete; and the framing rule such a server applies to a complete
// head. This header includes Asio and Beast: include it from .cpp files only.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/fields.hpp>

#include <slot_admission/slot_admission.hpp>

namespace slot_admission {

// A server's connection type derives from this; it lives in a shared_ptr.
struct Connection {
  explicit Connection(boost::asio::ip::tcp::socket socket);
  virtual ~Connection() = default;

  // Closes the socket and ends a wait for a slot.
  void close();

  boost::beast::tcp_stream stream;
  // What has been read and not yet parsed; a head's first bytes are read at its acceptance.
  boost::beast::flat_buffer buffer;
  std::unique_ptr<Ticket> ticket;
  // On the connection's executor: a complete head waits here for a slot.
  boost::asio::steady_timer slot_wait;
  bool slot_granted = false;
};

// Asks the kernel to hand over a connection only once its first bytes are in (one that sends
// nothing, after about a second). A connection's place is judged by what it has sent, and a
// client's head follows its connect by microseconds: accepted in between, it would count as
// having sent nothing and give way to any silent newcomer. Applied to a listening acceptor.
boost::system::error_code defer_until_first_bytes(boost::asio::ip::tcp::acceptor& acceptor);

// Reads what the newcomer has sent already (at most `limit` bytes, without waiting) and asks
// `table` for its place; the table's hooks close it or hand it a slot on its own executor.
// False when it was refused (it is closed then).
bool admit(Table& table, const std::shared_ptr<Connection>& c, std::size_t limit);

// Reads one request head into `parser` (header limit set by the caller), reporting to the
// table how much of it has come (what the parser has taken as well as what it still holds);
// reads at most `chunk` bytes at a time.
boost::asio::awaitable<boost::system::error_code> read_head(Connection& c,
                                                            boost::beast::http::basic_parser<true>& parser,
                                                            std::size_t chunk);

// For a complete request head: true when its body has no length a server can trust (RFC 9112
// section 6.3): Transfer-Encoding beside Content-Length (rule 3), or a last transfer coding
// other than chunked (rule 4). Such a request is answered 400 and its connection closed.
// The parser refuses some orders of the two fields itself and takes a coding it does not
// know for no body at all, so the head's fields are asked as well.
bool ambiguous_framing(const boost::beast::http::basic_parser<true>& parser, const boost::beast::http::fields& head);

// Once the head is complete: true when the connection may be served now, or after waiting
// (at most `limit`) for the slot it is handed; false when it was evicted, no slot came in
// time, or `stopping` holds once the wait is woken (the server stops).
boost::asio::awaitable<bool> take_turn(Connection& c, std::chrono::steady_clock::duration limit,
                                       std::function<bool()> stopping);

}  // namespace slot_admission
