#pragma once
// The guard in front of every HTTP request of the loopback gateway: it refuses foreign Host
// names (DNS rebinding) and anything a browser sends, authenticates the bearer token on
// "/health" and "/mcp", insists on JSON for MCP posts and limits each principal's request
// rate. It judges the request head only, never the body.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <vorn_mcp/auth.hpp>
#include <vorn_mcp/credential_resolver.hpp>
#include <vorn_mcp/policy.hpp>

namespace vorn_mcp::auth {

// The parts of a request head the guard looks at (a header that is absent is none).
struct GuardHead {
  std::string_view method;
  std::string_view path;  // the target without its query
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> sec_fetch_site;
  std::optional<std::string_view> authorization;
  std::optional<std::string_view> content_type;
};

// A refusal: status, the whole body as plain text, extra headers.
struct GuardAnswer {
  unsigned status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A plain-text answer ("text/plain; charset=utf-8" is the content type).
GuardAnswer static_response(unsigned status, std::string_view text);

bool has_json_content_type(std::optional<std::string_view> content_type);

class PrincipalRequestGates {
 public:
  using Clock = policy::WeightGate::Clock;
  PrincipalRequestGates(std::uint32_t limit, Clock clock = &std::chrono::steady_clock::now);
  // The principal's gate; entries unused for a whole window are dropped first.
  std::shared_ptr<policy::WeightGate> for_principal(const std::string& principal_id);
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<policy::WeightGate> gate;
    std::chrono::steady_clock::time_point last_used;
  };
  const std::chrono::seconds window_{60};
  const std::uint32_t limit_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

class HttpSecurity {
 public:
  // `limit` must be positive (the configuration's validation sees to it).
  static HttpSecurity with_resolver(std::shared_ptr<const CredentialResolver> resolver, std::uint16_t port,
                                    std::uint32_t limit, PrincipalRequestGates::Clock clock = {});

  bool host_is_allowed(std::optional<std::string_view> host) const;
  static std::optional<std::string_view> bearer_candidate(std::optional<std::string_view> authorization);
  const std::vector<std::string>& allowed_hosts() const noexcept { return *hosts_; }
  const CredentialResolver& resolver() const noexcept { return *resolver_; }

  // The checks before resolution: an answer, nothing (an unprotected path, passed on without
  // a credential), or the token candidate to resolve (on a blocking worker).
  struct Resolve {
    std::string_view candidate;
  };
  std::variant<GuardAnswer, std::monostate, Resolve> before_resolve(const GuardHead& head) const;
  // The checks after resolution: the credential to attach, or an answer.
  [[nodiscard]] std::expected<ResolvedCredential, GuardAnswer> after_resolve(
      const GuardHead& head, error::Result<std::optional<ResolvedCredential>> resolved) const;
  // Both, resolving on the calling thread. Nothing (and no answer) for an unprotected path.
  [[nodiscard]] std::expected<std::optional<ResolvedCredential>, GuardAnswer> check(const GuardHead& head) const;

  static bool is_mcp_path(std::string_view path) noexcept;
  static bool is_protected_path(std::string_view path) noexcept;

 private:
  std::shared_ptr<const CredentialResolver> resolver_;
  std::shared_ptr<const std::vector<std::string>> hosts_;
  std::shared_ptr<PrincipalRequestGates> gates_;
};

}  // namespace vorn_mcp::auth
