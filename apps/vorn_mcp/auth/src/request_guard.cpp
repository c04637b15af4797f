/*
 * Decides from a request's head whether it may go on and which credential it carries. check() runs
 * before_resolve() for the tests that need no credential lookup, hands the token it yields to the
 * resolver, and lets after_resolve() turn the outcome into a credential or a refusal. The order
 * settles which refusal wins: Host, browser headers, token, resolver failure, managed credential,
 * content type, then rate limit. Refusals travel as GuardAnswer values, while a successful result
 * holding an empty optional means the request passes without a credential.
 */
#include <cstdio>
#include <stdexcept>

#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/request_guard.hpp>

namespace vorn_mcp::auth {

namespace {

// Accepts tab and 0x20 to 0x7e. An empty value passes, so callers have to deal with emptiness
// themselves.
bool visible_ascii(std::string_view v) {
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7f))) return false;
  }
  return true;
}

GuardAnswer bearer_required() {
  GuardAnswer a = static_response(401, "bearer token required");
  a.headers.emplace_back("WWW-Authenticate", "Bearer");
  return a;
}

}  // namespace

GuardAnswer static_response(unsigned status, std::string_view text) {
  return GuardAnswer{status, std::string(text), {}};
}

bool has_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type || !visible_ascii(*content_type)) return false;
  // Without a ';', find() gives npos and substr() keeps the whole value. "application/json;
  // charset=utf-8" is cut to "application/json".
  std::string_view essence = content_type->substr(0, content_type->find(';'));
  return unicode_text::equal_ascii_nocase(unicode_text::trim(essence), "application/json");
}

PrincipalRequestGates::PrincipalRequestGates(std::uint32_t limit, Clock clock)
    : limit_(limit), clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {}

std::shared_ptr<policy::WeightGate> PrincipalRequestGates::for_principal(const std::string& principal_id) {
  // Read before the lock is taken, so another thread may store a later last_used first. The
  // difference is then negative and the entry stays.
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  // Pruning comes before the lookup: a principal idle for exactly one window or longer gets a new
  // gate, and the map keeps just principals seen within the window.
  std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.last_used >= window_; });
  if (auto it = entries_.find(principal_id); it != entries_.end()) {
    it->second.last_used = now;
    return it->second.gate;
  }
  auto gate = policy::WeightGate::create(window_, limit_, clock_);
  entries_.emplace(principal_id, Entry{gate, now});
  return gate;
}

std::size_t PrincipalRequestGates::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

HttpSecurity HttpSecurity::with_resolver(std::shared_ptr<const CredentialResolver> resolver, std::uint16_t port,
                                         std::uint32_t limit, PrincipalRequestGates::Clock clock) {
  if (limit == 0) throw std::logic_error("request limit must be positive");
  HttpSecurity s;
  s.resolver_ = std::move(resolver);
  // The port is part of each name, so with port 38471 a Host of plain "localhost" matches neither
  // entry.
  s.hosts_ = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)});
  s.gates_ = std::make_shared<PrincipalRequestGates>(limit, std::move(clock));
  return s;
}

bool HttpSecurity::host_is_allowed(std::optional<std::string_view> host) const {
  if (!host || !visible_ascii(*host)) return false;
  for (const std::string& allowed : *hosts_) {
    if (unicode_text::equal_ascii_nocase(*host, allowed)) return true;
  }
  return false;
}

std::optional<std::string_view> HttpSecurity::bearer_candidate(std::optional<std::string_view> authorization) {
  if (!authorization || !visible_ascii(*authorization)) return std::nullopt;
  std::string_view v = *authorization;
  // The first space must sit at index 6, which also makes substr(7) valid: "Bearer " yields an
  // empty candidate. Further spaces stay in the token, so "bearer  abc" gives " abc".
  if (v.find(' ') != 6 || !unicode_text::equal_ascii_nocase(v.substr(0, 6), "bearer")) return std::nullopt;
  std::string_view candidate = v.substr(7);
  if (candidate.empty()) return std::nullopt;
  return candidate;
}

bool HttpSecurity::is_mcp_path(std::string_view path) noexcept { return path == "/mcp" || path.starts_with("/mcp/"); }

bool HttpSecurity::is_protected_path(std::string_view path) noexcept {
  if (path.empty()) path = "/";
  return is_mcp_path(path) || path == "/health";
}

// GuardAnswer refuses, monostate lets the request pass without a credential, and Resolve carries a
// token to look up. That token is a view into the head's Authorization value.
std::variant<GuardAnswer, std::monostate, HttpSecurity::Resolve> HttpSecurity::before_resolve(
    const GuardHead& head) const {
  if (!host_is_allowed(head.host)) return static_response(403, "request Host is not allowed");
  // Presence alone refuses, so an empty Sec-Fetch-Site or an Origin of "null" counts too.
  if (head.origin || head.sec_fetch_site) return static_response(403, "browser-originated requests are not allowed");
  if (!is_protected_path(head.path)) return std::monostate{};
  // Health probes send no token, so none reaches whatever listens on the port; a token that
  // is sent is still checked.
  if (head.path == "/health" && !head.authorization) return std::monostate{};
  auto candidate = bearer_candidate(head.authorization);
  if (!candidate) return bearer_required();
  return Resolve{*candidate};
}

std::expected<ResolvedCredential, GuardAnswer> HttpSecurity::after_resolve(
    const GuardHead& head, error::Result<std::optional<ResolvedCredential>> resolved) const {
  // The error's detail goes to stderr; the client gets a fixed text.
  if (!resolved) {
    std::string line = "Vorn MCP credential resolver failed closed: " + resolved.error().text() + "\n";
    std::fputs(line.c_str(), stderr);
    return std::unexpected(static_response(503, "credential resolver unavailable"));
  }
  if (!*resolved) return std::unexpected(bearer_required());
  ResolvedCredential credential = std::move(**resolved);
  // Returning here lets an unmanaged credential through for health and skips the content type and
  // rate checks.
  if (!is_mcp_path(head.path)) return credential;  // "/health"
  if (!credential.managed) return std::unexpected(bearer_required());
  if (head.method == "POST" && !has_json_content_type(head.content_type)) {
    return std::unexpected(static_response(415, "POST /mcp requires application/json"));
  }
  auto gate = gates_->for_principal(credential.principal.principal_id());
  if (auto admitted = gate->try_acquire(1); !admitted) {
    // Milliseconds are rounded up to whole seconds, at least 1: 0 gives 1, 1500 gives 2, 2000
    // gives 2.
    std::uint64_t seconds = std::max<std::uint64_t>(1, (admitted.error() + 999) / 1000);
    GuardAnswer a = static_response(429, "MCP request rate limit exceeded");
    a.headers.emplace_back("Retry-After", std::to_string(seconds));
    return std::unexpected(std::move(a));
  }
  return credential;
}

std::expected<std::optional<ResolvedCredential>, GuardAnswer> HttpSecurity::check(const GuardHead& head) const {
  auto before = before_resolve(head);
  if (auto* answer = std::get_if<GuardAnswer>(&before)) return std::unexpected(std::move(*answer));
  if (std::holds_alternative<std::monostate>(before)) return std::optional<ResolvedCredential>();
  auto after = after_resolve(head, resolver_->resolve(std::get<Resolve>(before).candidate));
  if (!after) return std::unexpected(std::move(after.error()));
  return std::optional<ResolvedCredential>(std::move(*after));
}

}  // namespace vorn_mcp::auth
