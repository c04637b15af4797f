// The client's HTTP reads and writes over TLS over TCP (https://, and an https proxy).
#include "http_stream_ops.hpp"

namespace hl_common::http::internal {

HL_COMMON_HTTP_STREAM_OPS(TlsStream)

}  // namespace hl_common::http::internal
