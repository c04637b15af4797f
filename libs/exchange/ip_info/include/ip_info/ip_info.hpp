#pragma once
// The machine's public address as outside echo services see it. Every reader returns an
// address in canonical text (dotted decimal, or compressed lower-case IPv6) or nothing.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hl_common::http {
class Client;
}

namespace ip_info {

// A reply body is read up to this many bytes; a longer one counts as no answer, so an echo
// service cannot fill memory.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{64} << 10;
inline constexpr std::chrono::seconds kTimeout{5};

// The origins of the four sources, asked in this order (the paths are fixed): a plain-text
// echo at "/", a trace at "/cdn-cgi/trace", a second plain-text echo at "/ip" (sent with
// User-Agent "Mozilla/5.0"), and a Chinese-text echo at "/".
struct Sources {
  std::string echo = "https://api.ipify.org";
  std::string trace = "https://www.cloudflare.com";
  std::string echo_ip = "https://ifconfig.me";
  std::string ipip = "https://myip.ipip.net";
};

// The probe's shared client: 5 s to connect, 5 s in all, replies capped at kMaxReplyBytes.
hl_common::http::Client& client();

// White space trimmed, then an IPv4 or IPv6 address in canonical form.
std::optional<std::string> valid_ip(std::string_view text);
// The first line beginning "ip=" decides.
std::optional<std::string> parse_cloudflare_trace(std::string_view text);
// The digits, "." and ":" right after the first "当前 IP：".
std::optional<std::string> parse_ipip(std::string_view text);

using Done = std::function<void(std::optional<std::string>)>;
// The fourth source alone. `done` runs once, on a runtime thread.
void fetch_ipip(const Sources& sources, Done done);
// The sources in order; the first address found ends the pass. A failed request, a status
// outside 200..299 (redirects are not followed), a body that cannot be read or is too long,
// and a reply without an address all move on to the next source.
void fetch_public_ip(const Sources& sources, Done done);

}  // namespace ip_info
