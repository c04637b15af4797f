/*
 * Holds one coroutine template for each Beast read or write, and a macro that wraps the four as
 * ordinary overloads for one named stream type. A source expands the macro once inside
 * hl_common::http::internal, and each overload forwards to its template in stream_ops. Errors come
 * back inside the result tuple.
 */
#pragma once
// The bodies of http_stream_io.hpp's functions, for the three sources that instantiate them
// (one stream type each). Include nowhere else: that would compile the operations again.
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "http_stream_io.hpp"

namespace hl_common::http::internal::stream_ops {

// The coroutine keeps only references, so the stream and the request must stay alive and unchanged
// until the await finishes. The same holds for the buffer and parser of the reads below.
template <class Stream>
asio::awaitable<IoResult> write_request(Stream& s, OutRequest& req) {
  co_return co_await bhttp::async_write(s, req, kUseTuple);
}

// One read may bring in bytes beyond the head. They stay in buf, so the reads that follow must be
// given the same buffer and parser or the start of the body is lost.
template <class Stream>
asio::awaitable<IoResult> read_head(Stream& s, beast::flat_buffer& buf, ReplyHeadParser& p) {
  co_return co_await bhttp::async_read_header(s, buf, p, kUseTuple);
}

// Runs until the parser has the complete message, so a caller that wants the body as it arrives
// uses read_body_part instead.
template <class Stream>
asio::awaitable<IoResult> read_rest(Stream& s, beast::flat_buffer& buf, ReplyHeadParser& p) {
  co_return co_await bhttp::async_read(s, buf, p, kUseTuple);
}

template <class Stream>
asio::awaitable<IoResult> read_body_part(Stream& s, beast::flat_buffer& buf, ReplyHeadParser& p) {
  co_return co_await bhttp::async_read_some(s, buf, p, kUseTuple);
}

}  // namespace hl_common::http::internal::stream_ops

// The four functions of http_stream_io.hpp for one stream type.
#define HL_COMMON_HTTP_STREAM_OPS(Stream)                                                                           \
  asio::awaitable<IoResult> write_request(Stream& s, OutRequest& req) { return stream_ops::write_request(s, req); } \
  asio::awaitable<IoResult> read_head(Stream& s, beast::flat_buffer& buf, ReplyHeadParser& p) {                     \
    return stream_ops::read_head(s, buf, p);                                                                        \
  }                                                                                                                 \
  asio::awaitable<IoResult> read_rest(Stream& s, beast::flat_buffer& buf, ReplyHeadParser& p) {                     \
    return stream_ops::read_rest(s, buf, p);                                                                        \
  }                                                                                                                 \
  asio::awaitable<IoResult> read_body_part(Stream& s, beast::flat_buffer& buf, ReplyHeadParser& p) {                \
    return stream_ops::read_body_part(s, buf, p);                                                                   \
  }
