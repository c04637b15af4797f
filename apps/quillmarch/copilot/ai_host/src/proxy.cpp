/*
 * Turns a typed proxy address into one standard URL and holds the text helpers used around
 * proxies. Normalizing splits the text by hand first, because raw characters in a password would
 * break a URL parser; it escapes the credentials, converts the host to ASCII, and then lets the
 * parser check the rebuilt URL. The other helpers mask credentials in messages, build a NO_PROXY
 * value, sort error texts into outcomes and pick an IP address out of a service's reply. They work
 * on their arguments alone and keep no state between calls.
 */
#include <algorithm>
#include <charconv>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <unicode/uidna.h>

#include <quillmarch/ai_host.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::ai_host {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts IPv4 and IPv6 literals; a host name fails, as no lookup is made.
bool is_ip(std::string_view text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(text), ec);
  return !ec;
}

// A host name to its ASCII form by UTS #46 (the URL standard's domain-to-ASCII: lower case,
// international names in Punycode); none when it is not a valid name.
std::optional<std::string> host_to_ascii(std::string_view host) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(256, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  // On overflow ICU returns the length it needs, so one retry with a buffer of that size is
  // enough. Status and info are reset first, because ICU functions do nothing when handed a failed
  // status.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(n), '\0');
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  uidna_close(idna);
  // Hyphen and label-length rules are relaxed, as the URL standard does.
  const uint32_t hard =
      info.errors & ~(UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4);
  // ICU reports an invalid name through `info.errors` while the status stays successful, so both
  // have to be checked. An empty result is refused too.
  if (U_FAILURE(status) || hard != 0 || n <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  // Characters a host may not hold.
  for (char c : out)
    if (c <= ' ' || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return std::nullopt;
  return out;
}

}  // namespace

// Escapes everything outside the unreserved set but leaves an existing %XX triplet as it is, so a
// second run changes nothing. "p@s%41%" becomes "p%40s%41%25": the "@" is escaped, "%41" is kept,
// and the lone "%" at the end is escaped.
std::string encode_userinfo(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.append(text.substr(i, 3));
      i += 2;
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('%');
    // The high four bits give the first digit and the low four the second: "@" is 0x40, hence
    // "40".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::expected<NormalizedProxy, ProxyUrlError> normalize_proxy_url(std::string_view typed) {
  const std::string_view text = unicode_text::trim(typed);
  if (text.empty()) return std::unexpected(ProxyUrlError::Empty);
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::unexpected(ProxyUrlError::BadUrl);
  const std::string scheme = unicode_text::ascii_lower(text.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::unexpected(ProxyUrlError::BadScheme);
  const std::string_view rest = text.substr(sep + 3);
  // The last "@" divides credentials from host, and the path is cut only after that, so a password
  // may contain a raw "@" or "/".
  const auto at = rest.rfind('@');
  std::string_view userinfo = at == std::string_view::npos ? std::string_view() : rest.substr(0, at);
  const std::string_view host_part = at == std::string_view::npos ? rest : rest.substr(at + 1);
  const std::string_view host_port = unicode_text::trim(host_part.substr(0, host_part.find('/')));
  if (host_port.empty()) return std::unexpected(ProxyUrlError::BadUrl);

  NormalizedProxy out;
  std::string credentials;
  if (!userinfo.empty()) {
    // The first colon ends the user name; any later one belongs to the password and is escaped to
    // %3A. Without a colon the whole text is the user name.
    const auto colon = userinfo.find(':');
    const std::string_view user = userinfo.substr(0, colon);
    const std::string enc_user = encode_userinfo(user);
    // `escaped` records whether the credentials had to be changed from what was typed.
    out.escaped = enc_user != user;
    credentials = enc_user;
    if (colon != std::string_view::npos) {
      const std::string_view pass = userinfo.substr(colon + 1);
      std::string enc_pass = encode_userinfo(pass);
      out.escaped = out.escaped || enc_pass != pass;
      credentials += ':';
      credentials += enc_pass;
    }
    credentials += '@';
  }

  // An international name goes to its ASCII form first: the URL parser takes ASCII only.
  std::string host_port_ascii(host_port);
  // The port is set aside before conversion because a colon is not allowed in a host name:
  // "bücher.example:8080" becomes "xn--bcher-kva.example" with ":8080" put back. A last colon
  // followed by something other than digits stays in the name, and the conversion then refuses it.
  if (std::any_of(host_port.begin(), host_port.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    std::string_view name = host_port, port_part;
    const auto colon = host_port.rfind(':');
    if (colon != std::string_view::npos &&
        std::all_of(host_port.begin() + colon + 1, host_port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      name = host_port.substr(0, colon);
      port_part = host_port.substr(colon);
    }
    auto ascii = host_to_ascii(name);
    if (!ascii) return std::unexpected(ProxyUrlError::BadUrl);
    host_port_ascii = *ascii + std::string(port_part);
  }
  // Host and port, checked by the URL parser, then in their standard form.
  const std::string candidate = scheme + "://" + credentials + host_port_ascii;
  auto parsed = boost::urls::parse_absolute_uri(candidate);
  if (!parsed) return std::unexpected(ProxyUrlError::BadUrl);
  std::string host(parsed->encoded_host());
  if (host.empty()) return std::unexpected(ProxyUrlError::BadUrl);
  std::string host_out;
  // Brackets mark an IPv6 literal. They are removed for the address check but kept in the result,
  // where they separate the address from the port.
  if (host.front() == '[') {
    if (host.back() != ']' || !is_ip(host.substr(1, host.size() - 2))) return std::unexpected(ProxyUrlError::BadUrl);
    host_out = unicode_text::ascii_lower(host);
  } else {
    // Percent-encoded host bytes are decoded before the name is converted.
    std::string decoded;
    for (std::size_t i = 0; i < host.size(); ++i) {
      // "%41" becomes "A"; a "%" without two hex digits after it is copied as it stands. The loop
      // adds one more step to the two skipped here.
      if (host[i] == '%' && i + 2 < host.size() && is_hex(host[i + 1]) && is_hex(host[i + 2])) {
        unsigned v = 0;
        std::from_chars(host.data() + i + 1, host.data() + i + 3, v, 16);
        decoded.push_back(static_cast<char>(v));
        i += 2;
      } else {
        decoded.push_back(host[i]);
      }
    }
    // Decoding can produce any byte, so the result must be valid UTF-8 before it reaches the name
    // conversion.
    if (!unicode_text::is_valid_utf8(decoded)) return std::unexpected(ProxyUrlError::BadUrl);
    auto ascii = host_to_ascii(decoded);
    if (!ascii || ascii->empty()) return std::unexpected(ProxyUrlError::BadUrl);
    host_out = std::move(*ascii);
  }
  std::string port;
  if (parsed->has_port() && !parsed->port().empty()) {
    const std::string_view p = parsed->port();
    unsigned value = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    // The whole port text must be digits and fit: 65535 passes, 65536 is refused, and a number too
    // large for `unsigned` is reported through `ec`.
    if (ec != std::errc() || end != p.data() + p.size() || value > 65535) return std::unexpected(ProxyUrlError::BadUrl);
    if (!((scheme == "http" && value == 80) || (scheme == "https" && value == 443))) port = std::to_string(value);
  }
  out.url = scheme + "://" + credentials + host_out;
  if (!port.empty()) out.url += ":" + port;
  while (out.url.ends_with('/')) out.url.pop_back();
  return out;
}

std::string redact_userinfo(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    const std::size_t start = sep + 3;
    std::size_t end = start;
    while (end < text.size()) {
      const char c = text[end];
      if (c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
        break;
      ++end;
    }
    out.append(text.substr(pos, start - pos));
    const std::string_view authority = text.substr(start, end - start);
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      out += "***";
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// The loopback names come first and the existing list follows, so " corp.example " is trimmed and
// appended after a comma. A missing or blank list gives the loopback names alone.
std::string loopback_no_proxy(const std::optional<std::string>& existing) {
  const std::string_view base = "127.0.0.1,localhost";
  if (!existing) return std::string(base);
  const std::string_view t = unicode_text::trim(*existing);
  if (t.empty()) return std::string(base);
  return std::string(base) + "," + std::string(t);
}

namespace {

// Whether the error text carries the status 407 itself: a "407" standing alone, not digits of a
// longer number and not inside a URL (the client's error names the request's URL, whose port or
// path may hold those digits).
bool names_status_407(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  for (auto at = text.find("407"); at != std::string_view::npos; at = text.find("407", at + 1)) {
    if (at > 0 && digit(text[at - 1])) continue;
    if (at + 3 < text.size() && digit(text[at + 3])) continue;
    std::size_t word = at;
    while (word > 0 && !space(text[word - 1])) --word;
    if (text.substr(word, at - word).find("://") != std::string_view::npos) continue;
    return true;
  }
  return false;
}

}  // namespace

ProxyTestOutcome classify_proxy_error(bool proxy_reached, std::string_view text) {
  // An unreached proxy decides the outcome before the text is looked at. After that, matching uses
  // a lower-case copy, while the reported message keeps its original case with credentials masked.
  if (!proxy_reached) return outcome::ProxyUnreachable{};
  const std::string lower = unicode_text::ascii_lower(text);
  if (names_status_407(lower) || lower.find("proxy auth") != std::string::npos ||
      lower.find("proxyauth") != std::string::npos)
    return outcome::AuthRejected{};
  return outcome::TargetFailed{redact_userinfo(text)};
}

// Understands two reply shapes: a bare address, or lines of key=value pairs in which the first
// "ip=" line with a valid address wins. None is returned for anything else, such as an HTML error
// page.
std::optional<std::string> parse_egress_ip(std::string_view answer) {
  const std::string_view whole = unicode_text::trim(answer);
  if (is_ip(whole)) return std::string(whole);
  std::size_t pos = 0;
  while (pos <= answer.size()) {
    auto nl = answer.find('\n', pos);
    // A last line without a line feed runs to the end of the text; `pos` then becomes size + 1,
    // which ends the loop.
    if (nl == std::string_view::npos) nl = answer.size();
    std::string_view line = answer.substr(pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = unicode_text::trim(line);
    if (line.starts_with("ip=") && is_ip(line.substr(3))) return std::string(line.substr(3));
    pos = nl + 1;
  }
  return std::nullopt;
}

// Joins a message and its causes from the outermost inwards: "a" with causes "b" and "c" gives "a
// <- b <- c".
std::string error_chain(std::string_view text, const std::vector<std::string>& causes) {
  std::string out(text);
  for (const auto& c : causes) out += " <- " + c;
  return out;
}

}  // namespace quillmarch::ai_host
