// The proxy a request goes through: a proxy URL read with its credentials, the proxy
// environment variables and NO_PROXY.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <openssl/evp.h>

#include "http_internal.hpp"

namespace hl_common::http::internal {

namespace {

// Decodes in one pass, so "%2541" becomes "%41" and not "A". An escape that is cut short or not
// hex, such as "%4" or "%zz", is kept as written rather than refused.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // Both digits were checked above, so std::stoi has a number to read and cannot throw.
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string base64(std::string_view in) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes: 5 bytes need 4 * 2 + 1 = 9. The resize below drops the NUL again.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::expected<ProxyHop, std::string> parse_proxy(std::string_view text) {
  std::string url(text);
  // A bare "host:3128" is read as an http proxy; the absolute-URI parser needs a scheme.
  if (url.find("://") == std::string::npos) url = "http://" + url;
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::unexpected("invalid proxy URL");
  ProxyHop hop;
  if (parsed->scheme_id() == boost::urls::scheme::https)
    hop.tls = true;
  else if (parsed->scheme_id() != boost::urls::scheme::http)
    return std::unexpected("proxy URL scheme is not http or https");
  std::string host(parsed->encoded_host());
  // An IPv6 host is stored without its URL brackets, "[::1]" as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::unexpected("proxy URL has no host");
  hop.host = std::move(host);
  hop.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port()) : (hop.tls ? "443" : "80");
  // User and password are decoded before they are joined, because Basic credentials carry the raw
  // bytes: "p%40ss" is sent as "p@ss". A user without a password gives "user:".
  if (parsed->has_userinfo()) {
    std::string pair = percent_decode(parsed->encoded_user()) + ":" + percent_decode(parsed->encoded_password());
    hop.auth = "Basic " + base64(pair);
    std::fill(pair.begin(), pair.end(), '\0');
  }
  return hop;
}

// The upper-case name wins. A variable set to the empty string counts as unset, so the lower-case
// one is still tried.
std::optional<std::string> env_value(const char* upper, const char* lower) {
  for (const char* name : {upper, lower})
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return std::string(v);
  return std::nullopt;
}

// Decided from the text alone, with no name lookup: a name that is not an IP literal makes
// make_address set ec, and the answer is false. IPv6 is expected without brackets, as parse_proxy
// leaves it.
bool is_loopback_host(const std::string& host) {
  const std::string h = lower_ascii(host);
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(h, ec);
  return !ec && addr.is_loopback();
}

// Ports in the list are ignored: "example.com:8080" matches the host on every port.
bool no_proxy_matches(std::string_view list, const std::string& host) {
  const std::string h = lower_ascii(host);
  std::size_t pos = 0;
  while (pos <= list.size()) {
    auto comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string item = lower_ascii(list.substr(pos, comma - pos));
    pos = comma + 1;
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.erase(0, 1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
    if (item.empty()) continue;
    if (item == "*") return true;
    // "[::1]:80" is cut to "::1". In the other branch a port is removed only when the item has a
    // single colon, so a bare "::1" stays whole.
    if (item.front() == '[') {
      const auto close = item.find(']');
      item = item.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (const auto colon = item.rfind(':'); colon != std::string::npos && item.find(':') == colon) {
      item.resize(colon);
    }
    if (!item.empty() && item.front() == '.') item.erase(0, 1);
    // A suffix counts only at a label boundary: "example.com" matches "api.example.com", where the
    // character before the suffix is a dot, but not "badexample.com".
    if (h == item || (h.size() > item.size() && h.ends_with(item) && h[h.size() - item.size() - 1] == '.')) return true;
  }
  return false;
}

}  // namespace hl_common::http::internal
