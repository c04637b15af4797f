#include <boost/beast/http/status.hpp>

#include <quillmarch_mcp_stdio/health.hpp>

namespace quillmarch_mcp_stdio {

using vorn_mcp::error::Error;

std::expected<std::string, Error> health_url(std::string_view endpoint) {
  if (!endpoint.ends_with("/mcp")) return std::unexpected(Error("runtime endpoint has no /mcp suffix"));
  endpoint.remove_suffix(4);
  return std::string(endpoint) + "/health";
}

std::expected<void, Error> check_health_status(unsigned status) {
  if (status >= 200 && status <= 299) return {};
  namespace http = boost::beast::http;
  const auto reason = http::obsolete_reason(http::int_to_status(status));
  return std::unexpected(Error("Quillmarch MCP health rejected the credential with HTTP " + std::to_string(status) +
                               " " + std::string(reason.data(), reason.size())));
}

std::expected<void, Error> check_health_body(const RelayRuntimeDescriptor& d, std::string_view body) {
  if (body.size() > kMaxHealthBytes) return std::unexpected(Error("Quillmarch MCP health response exceeds 16 KiB"));
  auto h = vorn_mcp::runtime::parse_health_snapshot(body);
  if (!h) return std::unexpected(Error("parse Quillmarch MCP health response"));
  return validate_health(d, *h);
}

std::expected<void, Error> validate_health(const RelayRuntimeDescriptor& d,
                                           const vorn_mcp::runtime::HealthSnapshot& h) {
  if (h.status != "ok" || h.pid != d.pid || h.generation != d.generation || h.protocol != d.protocol)
    return std::unexpected(Error("Quillmarch MCP health identity does not match the runtime descriptor"));
  if (h.catalog_revision != d.catalog_revision)
    return std::unexpected(Error("Quillmarch MCP health catalog revision does not match the runtime descriptor"));
  return {};
}

}  // namespace quillmarch_mcp_stdio
