// The client's HTTP reads and writes over TLS inside a proxy's TLS session (https:// through an https proxy).
#include "http_stream_ops.hpp"

namespace hl_common::http::internal {

HL_COMMON_HTTP_STREAM_OPS(NestedStream)

}  // namespace hl_common::http::internal
