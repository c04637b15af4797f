// The client's HTTP reads and writes over TLS inside a proxy's TLS session (https:// through an https proxy).
#include <boost/asio/bind_executor.hpp>

#include "http_stream_ops.hpp"

namespace hl_common::http::internal {

HL_COMMON_HTTP_STREAM_OPS(NestedStream)

// The proxy session's operations complete on the connection's strand, where the inner
// session's operations run too (the erased handler's own executor cannot be posted to here).
void ProxyLayer::read_some(asio::mutable_buffer b, IoHandler h) {
  s_->async_read_some(b, asio::bind_executor(s_->get_executor(), std::move(h)));
}

void ProxyLayer::write_some(asio::const_buffer b, IoHandler h) {
  s_->async_write_some(b, asio::bind_executor(s_->get_executor(), std::move(h)));
}

}  // namespace hl_common::http::internal
