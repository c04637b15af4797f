/*
 * Judges a health answer in two steps: the status first, then the body, which is bounded, parsed
 * and compared with the descriptor.
 */
#include <boost/beast/http/status.hpp>

#include <quillmarch_mcp_stdio/health.hpp>

namespace quillmarch_mcp_stdio {

using vorn_mcp::error::Error;

std::expected<void, Error> check_health_status(unsigned status) {
  if (status >= 200 && status <= 299) return {};
  namespace http = boost::beast::http;
  // The reason text comes from Beast's table for the number, not from the gateway, so 401 reads
  // "HTTP 401 Unauthorized".
  const auto reason = http::obsolete_reason(http::int_to_status(status));
  return std::unexpected(Error("Quillmarch MCP health rejected the credential with HTTP " + std::to_string(status) +
                               " " + std::string(reason.data(), reason.size())));
}

std::expected<void, Error> check_health_body(const RelayRuntimeDescriptor& d, std::string_view body) {
  // Bounded before parsing; exactly 16384 bytes passes.
  if (body.size() > kMaxHealthBytes) return std::unexpected(Error("Quillmarch MCP health response exceeds 16 KiB"));
  auto h = vorn_mcp::runtime::parse_health_snapshot(body);
  if (!h) return std::unexpected(Error("parse Quillmarch MCP health response"));
  return vorn_mcp::runtime::validate_health(d, *h);
}

}  // namespace quillmarch_mcp_stdio
