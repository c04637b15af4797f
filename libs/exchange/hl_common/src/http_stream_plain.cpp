// The client's HTTP reads and writes over plain TCP (http://, and an http proxy).
#include "http_stream_ops.hpp"

namespace hl_common::http::internal {

HL_COMMON_HTTP_STREAM_OPS(PlainStream)

}  // namespace hl_common::http::internal
