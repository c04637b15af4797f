// The read-ahead layer under the WebSocket stream, plain and under TLS: the frames read through
// it are the frames sent, whatever receive calls split them, with reads completing inside their
// callers or deferred; the wait hook runs before a read that has nothing to serve; a close ends
// the stream as it would without the layer. Reads received straight into their caller's room
// (nothing cut, room for a record) give the bytes sent as the reads through the layer's own
// buffer do, and so do the bytes one receive call took beyond the caller's room and the text
// the layer above the TLS stream took of the records in hand.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include <testkit/http_server.hpp>

#include "../src/ws_read_ahead.hpp"
#include "../src/ws_tls_layer.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using hl_common::ws::detail::ReadAhead;
using hl_common::ws::detail::StrandTcpStream;
using hl_common::ws::detail::TlsFrameLayer;
using hl_common::ws::detail::TlsLayer;
using Layer = ReadAhead<StrandTcpStream>;

// Texts of sizes on both sides of the read-ahead block and of the stream's own buffer.
std::vector<std::string> burst_texts() {
  std::vector<std::string> out;
  for (int i = 0; i < 40; ++i) {
    const std::size_t size = i % 5 == 1 ? 40'000 : i % 5 == 3 ? 1'536 + static_cast<std::size_t>(i) : 10u + i * 37u;
    out.push_back(std::to_string(i) + ":" + std::string(size, static_cast<char>('a' + i % 26)));
  }
  return out;
}

// One connection: the texts in two bursts, a pause between them that the reader waits out,
// then a normal close.
template <class Ws>
void serve_burst(Ws& ws, const std::vector<std::string>& frames) {
  ws.accept();
  beast::flat_buffer buf;
  ws.read(buf);  // the client's hello
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i == frames.size() / 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ws.write(asio::buffer(frames[i]));
  }
  ws.close(websocket::close_code::normal);
  beast::error_code ec;
  while (!ec) ws.read(buf, ec);
}

struct ReadOutcome {
  std::vector<std::string> frames;
  beast::error_code end;
  int waits = 0;
};

template <class Ws>
asio::awaitable<void> read_through(Ws& ws, Layer& layer, ReadOutcome& out) {
  layer.set_wait_hook([](void* ctx) { ++static_cast<ReadOutcome*>(ctx)->waits; }, &out);
  co_await ws.async_write(asio::buffer(std::string_view("hello")), asio::use_awaitable);
  beast::flat_buffer buf;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buf, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      out.end = ec;
      co_return;
    }
    out.frames.push_back(beast::buffers_to_string(buf.data()));
    buf.consume(buf.size());
  }
}

// Reads served from bytes in hand complete inside their callers only when allowed, and then
// some do; either way the frames and the end are the same.
void expect_read_as_sent(const ReadOutcome& out, const Layer& layer, bool inline_reads,
                         const std::vector<std::string>& frames) {
  EXPECT_EQ(out.frames, frames);
  EXPECT_EQ(out.end, websocket::error::closed);
  EXPECT_GE(out.waits, 1);
  if (inline_reads)
    EXPECT_GT(layer.served_inline(), 0u);
  else
    EXPECT_EQ(layer.served_inline(), 0u);
}

// A server's and a client's TLS context over one testkit certificate, the client checking it.
struct TlsContexts {
  TlsContexts() {
    const auto cert = testkit::make_certificate();
    server.use_certificate_chain(asio::buffer(cert.cert_pem));
    server.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
    client.add_certificate_authority(asio::buffer(cert.cert_pem));
    client.set_verify_mode(asio::ssl::verify_peer);
  }
  asio::ssl::context server{asio::ssl::context::tls_server};
  asio::ssl::context client{asio::ssl::context::tls_client};
};

// Opens a wss:// client as the connection does: the layer above TLS cuts its reads from the
// handshake's head on.
void open_through_tls(websocket::stream<TlsFrameLayer>& ws, unsigned short port) {
  auto& above = ws.next_layer();
  above.cut().start_with_head();
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  above.next_layer().next_layer().handshake(asio::ssl::stream_base::client);
  ws.handshake("127.0.0.1", "/ws");
}

TEST(WsReadAhead, PlainFramesArriveWholeAndInOrderAndTheCloseEndsTheRead) {
  const auto frames = burst_texts();
  // Deferred, inline, and inline with the reads cut at the handshake's head and each frame.
  for (int way = 0; way < 3; ++way) {
    const bool inline_reads = way > 0;
    SCOPED_TRACE(way == 0 ? "deferred" : way == 1 ? "inline" : "inline, cut");
    asio::io_context server_ctx;
    tcp::acceptor acceptor(server_ctx, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::thread server([&] {
      websocket::stream<tcp::socket> ws(acceptor.accept());
      serve_burst(ws, frames);
    });

    asio::io_context ctx;
    websocket::stream<Layer> ws(asio::make_strand(ctx));
    if (way == 2) ws.next_layer().cut().start_with_head();
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.handshake("127.0.0.1", "/ws");
    ws.next_layer().allow_inline(inline_reads);
    ReadOutcome out;
    asio::co_spawn(ws.get_executor(), read_through(ws, ws.next_layer(), out), asio::detached);
    ctx.run();
    server.join();
    expect_read_as_sent(out, ws.next_layer(), inline_reads, frames);
  }
}

TEST(WsReadAhead, TlsFramesArriveWholeAndInOrderAndTheCloseEndsTheRead) {
  const auto frames = burst_texts();
  TlsContexts tls;
  auto& server_tls = tls.server;
  auto& client_tls = tls.client;
  for (bool inline_reads : {false, true}) {
    SCOPED_TRACE(inline_reads ? "inline" : "deferred");
    asio::io_context server_ctx;
    tcp::acceptor acceptor(server_ctx, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::thread server([&] {
      websocket::stream<asio::ssl::stream<tcp::socket>> ws(acceptor.accept(), server_tls);
      ws.next_layer().handshake(asio::ssl::stream_base::server);
      serve_burst(ws, frames);
    });

    asio::io_context ctx;
    // The connection's own TLS layer, with the read-ahead layer under its TLS stream.
    websocket::stream<TlsLayer> ws(asio::make_strand(ctx), client_tls);
    auto& read_ahead = ws.next_layer().next_layer().next_layer();
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.next_layer().next_layer().handshake(asio::ssl::stream_base::client);
    ws.handshake("127.0.0.1", "/ws");
    read_ahead.allow_inline(inline_reads);
    ReadOutcome out;
    asio::co_spawn(ws.get_executor(), read_through(ws, read_ahead, out), asio::detached);
    ctx.run();
    server.join();
    expect_read_as_sent(out, read_ahead, inline_reads, frames);
  }

  // As the connection reads wss://: through a read-ahead layer above TLS as well, its reads
  // cut at the handshake's head and at each frame, both layers serving reads inline.
  SCOPED_TRACE("above TLS, inline, cut");
  asio::io_context server_ctx;
  tcp::acceptor acceptor(server_ctx, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::thread server([&] {
    websocket::stream<asio::ssl::stream<tcp::socket>> ws(acceptor.accept(), server_tls);
    ws.next_layer().handshake(asio::ssl::stream_base::server);
    serve_burst(ws, frames);
  });
  asio::io_context ctx;
  websocket::stream<TlsFrameLayer> ws(asio::make_strand(ctx), client_tls);
  auto& above = ws.next_layer();
  auto& read_ahead = above.next_layer().next_layer().next_layer();
  open_through_tls(ws, port);
  read_ahead.allow_inline(true);
  above.allow_inline(true);
  ReadOutcome out;
  asio::co_spawn(ws.get_executor(), read_through(ws, read_ahead, out), asio::detached);
  ctx.run();
  server.join();
  expect_read_as_sent(out, read_ahead, true, frames);
  EXPECT_GT(above.served_inline(), frames.size()) << "frames are read from the text in hand";
  EXPECT_GT(read_ahead.received_direct(), 0u) << "records are received into the TLS stream's own room";
  EXPECT_EQ(above.received_direct(), 0u) << "the cut layer serves every read from its own room";
}

// A server that sends one TLS record a message, read as the connection reads wss://, with the
// records already waiting when reading starts: one receive call then takes far more than the
// TLS stream's input buffer, the rest waits in the layer under it, the TLS stream's reads are
// cut off at every point of a record as the leading message's size moves the records, and the
// layer above takes the text of the records in hand without another read operation. Halfway
// the server asks for new keys; it ends with a close, by cutting the connection without a TLS
// close, or with a record that does not decrypt. The frames read and the end are those of the
// same reads without the layer's shortcuts, each way, and the server reads the client's close.
TEST(WsReadAhead, RecordsWaitingInTheSocketAreReadAsSentWhateverTheReceiveCallsTook) {
  std::vector<std::string> frames;
  // Some 30 KB with the leading message below 17 KB: the socket buffers hold it all unread.
  for (int i = 0; i < 100; ++i)
    frames.push_back(std::to_string(i) + ":" + std::string(static_cast<std::size_t>(i * 131 % 600), 'a' + i % 26));
  TlsContexts tls;
  auto& server_tls = tls.server;
  auto& client_tls = tls.client;
  struct Run {
    ReadOutcome out;
    std::size_t overflowed = 0;
    std::size_t topped_up = 0;
    beast::error_code server_end;  // of its close
  };
  // How the server ends: a WebSocket close, a cut without a TLS close, a record that does not
  // decrypt.
  enum class End { Close, Cut, BadRecord };
  const auto run = [&](const std::vector<std::string>& sent, End end, bool shortcuts) {
    asio::io_context server_ctx;
    tcp::acceptor acceptor(server_ctx, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::atomic<bool> all_sent{false};
    beast::error_code server_end;
    std::thread server([&] {
      websocket::stream<asio::ssl::stream<tcp::socket>> ws(acceptor.accept(), server_tls);
      ws.next_layer().handshake(asio::ssl::stream_base::server);
      ws.accept();
      beast::flat_buffer buf;
      ws.read(buf);  // the client's hello
      for (std::size_t i = 0; i < sent.size(); ++i) {
        // Halfway, the server asks for new keys: the client answers with its next write (its
        // close), which the server reads with the keys it then expects.
        if (i == sent.size() / 2) SSL_key_update(ws.next_layer().native_handle(), SSL_KEY_UPDATE_REQUESTED);
        ws.write(asio::buffer(sent[i]));  // a record a message
      }
      all_sent = true;
      beast::error_code ec;
      if (end != End::Close) {
        auto& sock = ws.next_layer().next_layer();
        if (end == End::BadRecord) {
          std::string record = {'\x17', '\x03', '\x03', '\x00', '\x20'};  // application data, 32 bytes
          record.append(32, '\x5a');
          asio::write(sock, asio::buffer(record), ec);
        }
        sock.shutdown(tcp::socket::shutdown_send, ec);
        char byte = 0;
        while (!ec) sock.read_some(asio::buffer(&byte, 1), ec);
        return;
      }
      ws.close(websocket::close_code::normal, ec);  // reads up to the client's close
      server_end = ec;
    });

    asio::io_context ctx;
    websocket::stream<TlsFrameLayer> ws(asio::make_strand(ctx), client_tls);
    auto& above = ws.next_layer();
    auto& read_ahead = above.next_layer().next_layer().next_layer();
    open_through_tls(ws, port);
    read_ahead.allow_inline(shortcuts);
    above.allow_inline(shortcuts);
    ws.write(asio::buffer(std::string_view("hello")));
    for (int waited = 0; !all_sent && waited < 5'000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the records reach the socket
    Run r;
    asio::co_spawn(
        ws.get_executor(),
        [&]() -> asio::awaitable<void> {
          beast::flat_buffer buf;
          for (;;) {
            auto [ec, n] = co_await ws.async_read(buf, asio::as_tuple(asio::use_awaitable));
            if (ec) {
              r.out.end = ec;
              co_return;
            }
            r.out.frames.push_back(beast::buffers_to_string(buf.data()));
            buf.consume(buf.size());
          }
        },
        asio::detached);
    ctx.run();
    beast::get_lowest_layer(ws).close();
    server.join();
    r.overflowed = read_ahead.overflowed();
    r.topped_up = above.topped_up();
    r.server_end = server_end;
    return r;
  };
  for (const End end : {End::Close, End::Cut, End::BadRecord}) {
    for (const std::size_t lead : {std::size_t{1}, std::size_t{777}, std::size_t{9'000}, std::size_t{16'500}}) {
      SCOPED_TRACE("end " + std::to_string(static_cast<int>(end)) + ", leading message of " + std::to_string(lead) +
                   " bytes");
      auto sent = frames;
      sent.insert(sent.begin(), std::string(lead, '#'));
      const Run plain = run(sent, end, false);
      const Run fast = run(sent, end, true);
      EXPECT_EQ(plain.out.frames, sent);
      EXPECT_EQ(fast.out.frames, sent);
      EXPECT_EQ(fast.out.end, plain.out.end) << fast.out.end.message() << " / " << plain.out.end.message();
      if (end == End::Close) {
        EXPECT_EQ(fast.out.end, websocket::error::closed);
        // A lost or misplaced answer to the key update fails the server's read of the close.
        EXPECT_FALSE(plain.server_end) << plain.server_end.message();
        EXPECT_FALSE(fast.server_end) << fast.server_end.message();
      }
      EXPECT_GT(fast.overflowed, 0u) << "one receive call took more than the TLS stream's room";
      EXPECT_GT(fast.topped_up, 0u) << "the text of records in hand was taken without another read";
      EXPECT_EQ(plain.topped_up, 0u);
    }
  }
}

// Raw bytes through a layer that cuts nothing: rooms of every size, below and above the size
// received straight into, read with the synchronous and the asynchronous read, in and out of
// a wait for the peer. Every way gives the bytes sent, in order.
TEST(WsReadAhead, BytesReadStraightIntoTheRoomOrThroughTheLayerAreTheBytesSent) {
  std::string sent;
  for (int i = 0; i < 300'000; ++i) sent += static_cast<char>('a' + (i * 7 + i / 1000) % 26);
  const std::size_t rooms[] = {1, 700, Layer::kDirectRoom - 1, Layer::kDirectRoom, 40'000, 5};
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "synchronous reads" : "asynchronous reads");
    asio::io_context server_ctx;
    tcp::acceptor acceptor(server_ctx, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::thread server([&] {
      tcp::socket sock = acceptor.accept();
      // In pieces with pauses, so that some reads find bytes in hand and some wait.
      for (std::size_t at = 0; at < sent.size(); at += 50'000) {
        asio::write(sock, asio::buffer(sent.data() + at, std::min<std::size_t>(50'000, sent.size() - at)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });

    asio::io_context ctx;
    Layer layer(asio::make_strand(ctx));
    layer.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    layer.allow_inline(true);
    std::string got;
    beast::error_code end;
    if (sync) {
      std::vector<char> room(40'000);
      for (std::size_t i = 0; !end; ++i) {
        const std::size_t n = layer.read_some(asio::buffer(room.data(), rooms[i % std::size(rooms)]), end);
        got.append(room.data(), n);
      }
    } else {
      asio::co_spawn(
          layer.get_executor(),
          [&]() -> asio::awaitable<void> {
            std::vector<char> room(40'000);
            for (std::size_t i = 0;; ++i) {
              auto [ec, n] = co_await layer.async_read_some(asio::buffer(room.data(), rooms[i % std::size(rooms)]),
                                                            asio::as_tuple(asio::use_awaitable));
              got.append(room.data(), n);
              if (ec) {
                end = ec;
                co_return;
              }
            }
          },
          asio::detached);
      ctx.run();
    }
    server.join();
    EXPECT_EQ(end, asio::error::eof);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the bytes differ";
    EXPECT_GT(layer.received_direct(), 0u);
  }
}

}  // namespace
