#pragma once
// The stateless streamable-HTTP service of MCP: every POST carries one JSON-RPC message (or a
// batch) and is answered with "application/json" (a request) or 202 without a body (only
// notifications or responses). No session identifier is issued and none is needed; GET and
// DELETE are answered 405 with Allow: POST.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mcp_http {

// A header's value mismatching the body it came with.
inline constexpr int kHeaderMismatch = -32020;

struct Response {
  unsigned status = 200;
  std::string content_type;  // empty: no body
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The MCP headers of a POST (absent ones are none).
struct PostHeaders {
  std::optional<std::string_view> protocol_version;  // MCP-Protocol-Version
  std::optional<std::string_view> method;            // Mcp-Method
  std::optional<std::string_view> name;              // Mcp-Name
};

// What the dispatch needs of a POST that passed the header checks.
struct PostInfo {
  std::optional<std::string> transport_version;  // the MCP-Protocol-Version header
  std::string method;                            // the single message's method; empty for a batch
};

// The header checks of a POST: an unsupported MCP-Protocol-Version is 400; a version header
// naming another revision than the body's `_meta` is 400 (-32020), and under "2026-07-28" the
// Mcp-Method and Mcp-Name headers must agree with the body too.
[[nodiscard]] std::expected<PostInfo, Response> inspect_post(std::string_view body, const PostHeaders& headers);

// The answer to a method other than POST.
Response method_not_allowed();

// The answer to a dispatched POST: the reply as JSON, or 202 with no body.
Response from_reply(std::optional<std::string> reply);

}  // namespace mcp_http
