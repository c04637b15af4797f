// Request URLs taken apart, and the header checks of a streamed request.
#include <algorithm>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include "http_internal.hpp"

namespace hl_common::http::internal {

// Takes an absolute URI, a form that has no fragment, so a URL with "#" is refused as invalid.
std::expected<Target, std::string> split_url(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::unexpected("invalid URL: " + parsed.error().message());
  const auto& u = *parsed;
  Target t;
  if (u.scheme_id() == boost::urls::scheme::https)
    t.tls = true;
  else if (u.scheme_id() != boost::urls::scheme::http)
    return std::unexpected("URL scheme is not http or https");
  std::string host(u.encoded_host());
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::unexpected("URL has no host");
  boost::system::error_code ec;
  // Called only for its error code, which tells an IP address from a name. The brackets must be
  // gone by now, since "[::1]" would not parse as an address.
  asio::ip::make_address(host, ec);
  t.ip_literal = !ec;
  t.host = std::move(host);
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (t.tls ? "443" : "80");
  // Taken from the URL as written, so IPv6 brackets and an explicit port are kept here, unlike in
  // t.host.
  t.host_header = std::string(u.encoded_host_and_port());
  t.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  // has_query is also true for an empty query, so "/a?" keeps its question mark.
  if (u.has_query()) t.target += "?" + std::string(u.encoded_query());
  t.key = std::string(t.tls ? "https://" : "http://") + t.host + ":" + t.port;
  return t;
}

namespace {

bool is_token_char(unsigned char ch) {
  if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(ch)) != std::string_view::npos;
}

}  // namespace

// Returns the reason for a refusal, or nullopt when the header is usable. Only tab and printable
// ASCII pass in a value, so a CR or LF cannot end the line early and start another header.
std::optional<std::string> header_fault(const std::string& name, const std::string& value) {
  if (name.empty() || !std::ranges::all_of(name, [](char ch) { return is_token_char(static_cast<unsigned char>(ch)); }))
    return "invalid header name";
  for (char ch : value) {
    const auto u = static_cast<unsigned char>(ch);
    if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return "invalid value for header " + name;
  }
  return std::nullopt;
}

}  // namespace hl_common::http::internal
