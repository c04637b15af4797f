// The https rule of a curated snapshot's source URL, read with Boost.URL.
//
// Boost.URL follows RFC 3986, which is stricter than the WHATWG reading in a few places; every
// difference below only refuses more:
// - no authority ("https:/host/x", "https:host"): no host here, where WHATWG would find one;
// - characters WHATWG would percent-encode or map (non-ASCII, "\\", "|", "{", ...): not a URL;
// - a host with a percent sign ("hyper%64ash.info", "x%2f.hyperdash.info"): refused, where
//   WHATWG would decode it and then accept or refuse the result;
// - a host with a label in ASCII-compatible form ("xn--..."): refused, where WHATWG would check
//   it as punycode and accept the valid ones;
// - an internationalised host: not a URL (WHATWG would turn it into its ASCII form).
// The scheme is compared without regard to case and the host is lower-cased, as WHATWG does.
// An empty port ("host:/x") counts as absent, a port above 65535 is not a URL, and Boost.URL's
// lenient port reading ("host:8x/y" read as port 8 and the path "x/y") is refused.
#include <string_view>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <unicode_text/unicode_text.hpp>

#include "text_rules.hpp"

namespace quillmarch::smart_money_search::catalog::detail {

namespace {

// The port's digits as a number; -1 when they are not one (or exceed 65535).
long port_value(std::string_view digits) {
  long v = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
    if (v > 65535) return -1;
  }
  return v;
}

}  // namespace

SourceUrlCheck check_source_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return SourceUrlCheck::NotAUrl;
  const boost::urls::url_view& u = *parsed;
  const std::string_view port = u.port();
  if (u.has_authority()) {
    // The authority must end where the path begins.
    const std::string_view path = u.encoded_path();
    if (!path.empty() && path.front() != '/') return SourceUrlCheck::NotAUrl;
    if (u.has_port() && !port.empty() && port_value(port) < 0) return SourceUrlCheck::NotAUrl;
  }
  if (!u.has_authority() || u.encoded_host().empty()) return SourceUrlCheck::NoHost;
  const std::string host = unicode_text::ascii_lower(u.encoded_host());
  if (host.find('%') != std::string::npos || host.starts_with("xn--") || host.find(".xn--") != std::string::npos)
    return SourceUrlCheck::NotAllowed;
  const std::string_view domain = schema::kHyperdashWebDomain;
  const bool on_domain = host == domain || (host.size() > domain.size() && std::string_view(host).ends_with(domain) &&
                                            host[host.size() - domain.size() - 1] == '.');
  const bool port_ok = !u.has_port() || port.empty() || port_value(port) == 443;
  if (u.scheme_id() != boost::urls::scheme::https || !u.encoded_user().empty() || !u.encoded_password().empty() ||
      !port_ok || !on_domain)
    return SourceUrlCheck::NotAllowed;
  return SourceUrlCheck::Ok;
}

}  // namespace quillmarch::smart_money_search::catalog::detail
