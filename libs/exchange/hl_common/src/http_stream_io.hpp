#pragma once
// Beast's HTTP reads and writes over the client's three kinds of stream, each compiled once.
// Every source that used them instantiated Beast's composed operations (and, for TLS, the
// SSL engine's operations under them) for every stream type it touched: the buffered and the
// streamed request, and the proxy tunnel, each paid for the same code again, and those units
// were the slowest of the build. Here they are plain functions, defined one stream type to a
// source (http_stream_plain.cpp, http_stream_tls.cpp, http_stream_nested.cpp), which only
// await the Beast operation and hand back its result.
#include <cstddef>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include "http_internal.hpp"

namespace hl_common::http::internal {

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// What a read or write gives: its error (none on success) and the bytes it moved.
using IoResult = std::tuple<boost::system::error_code, std::size_t>;
using ReplyHeadParser = bhttp::basic_parser<false>;
using OutRequest = bhttp::request<bhttp::string_body>;

// bhttp::async_write of the whole request.
asio::awaitable<IoResult> write_request(PlainStream& s, OutRequest& req);
asio::awaitable<IoResult> write_request(TlsStream& s, OutRequest& req);
asio::awaitable<IoResult> write_request(NestedStream& s, OutRequest& req);

// bhttp::async_read_header: up to the end of the reply's head.
asio::awaitable<IoResult> read_head(PlainStream& s, beast::flat_buffer& buf, ReplyHeadParser& p);
asio::awaitable<IoResult> read_head(TlsStream& s, beast::flat_buffer& buf, ReplyHeadParser& p);
asio::awaitable<IoResult> read_head(NestedStream& s, beast::flat_buffer& buf, ReplyHeadParser& p);

// bhttp::async_read: the rest of the reply.
asio::awaitable<IoResult> read_rest(PlainStream& s, beast::flat_buffer& buf, ReplyHeadParser& p);
asio::awaitable<IoResult> read_rest(TlsStream& s, beast::flat_buffer& buf, ReplyHeadParser& p);
asio::awaitable<IoResult> read_rest(NestedStream& s, beast::flat_buffer& buf, ReplyHeadParser& p);

// bhttp::async_read_some: what one read of the stream gives the parser.
asio::awaitable<IoResult> read_body_part(PlainStream& s, beast::flat_buffer& buf, ReplyHeadParser& p);
asio::awaitable<IoResult> read_body_part(TlsStream& s, beast::flat_buffer& buf, ReplyHeadParser& p);
asio::awaitable<IoResult> read_body_part(NestedStream& s, beast::flat_buffer& buf, ReplyHeadParser& p);

}  // namespace hl_common::http::internal
