// The WebSocket endpoint address, taken apart with Boost.URL.
#include <boost/url/parse.hpp>

#include "ws_connection.hpp"

namespace hl_common::ws::detail {

namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Why an address that starts with ws:// or wss:// does not parse as a URL: the texts name
// the usual mistakes in the authority, and fall back to the URL parser's own message.
std::string grammar_reason(std::string_view authority, std::string_view parser_message) {
  if (authority.find('@') != std::string_view::npos) return "user information is not allowed";
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return "unclosed IPv6 address";
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return "unexpected text after the host";
    if (!after.empty()) port = after.substr(1);
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    port = authority.substr(colon + 1);
  }
  if (!all_digits(port)) return "invalid port";
  return "invalid URL: " + std::string(parser_message);
}

}  // namespace

std::expected<WsUrl, Error> parse_ws_url(std::string_view url) {
  auto bad = [&](std::string_view why) {
    return std::unexpected(ws_error("invalid WebSocket URL " + std::string(url) + ": " + std::string(why)));
  };
  // The scheme is compared as written: the endpoint table spells it in lower case.
  WsUrl u;
  if (url.starts_with("wss://"))
    u.tls = true;
  else if (!url.starts_with("ws://"))
    return bad("scheme must be ws or wss");
  auto parsed = boost::urls::parse_uri(url);
  // Boost.URL 1.81 also accepts a path that does not start with "/" right after the
  // authority ("ws://host:8x/ws" gives port 8 and path "x/ws"); such text is a bad authority.
  const bool stray_path = parsed && !parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/');
  if (!parsed || stray_path) {
    std::string_view rest = url.substr(u.tls ? 6 : 5);
    return bad(grammar_reason(rest.substr(0, rest.find_first_of("/?#")),
                              parsed ? "invalid authority" : parsed.error().message()));
  }
  const auto& p = *parsed;
  if (p.has_userinfo()) return bad("user information is not allowed");
  std::string host(p.encoded_host());
  if (p.host_type() == boost::urls::host_type::ipv6 || p.host_type() == boost::urls::host_type::ipvfuture)
    host = host.substr(1, host.size() - 2);
  if (host.empty()) return bad("missing host");
  u.host = std::move(host);
  u.port = p.has_port() && !p.port().empty() ? std::string(p.port()) : (u.tls ? "443" : "80");
  u.host_header = std::string(p.encoded_host_and_port());
  u.target = p.encoded_path().empty() ? "/" : std::string(p.encoded_path());
  if (p.has_query()) u.target += "?" + std::string(p.encoded_query());
  return u;
}

}  // namespace hl_common::ws::detail
