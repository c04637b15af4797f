#pragma once
// Whether the credential an MCP client was admitted under still authorises trade proposals:
// not rotated, revoked, expired or re-scoped since, and granted by its toolset and scopes.
// The answer is a lease that keeps the store's shared lock, so the credential cannot be
// rotated while the trade it authorised is carried out.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <vorn_mcp/access.hpp>
#include <vorn_mcp/credentials.hpp>

namespace vorn_mcp::credentials {

struct CredentialAuthorityClaim {
  std::string credential_id;
  std::string principal_id;
  std::uint64_t credential_epoch = 0;
  std::uint64_t scope_revision = 0;

  static CredentialAuthorityClaim from(const access::ClientPrincipal& principal);
};

struct CredentialAuthorityError {
  enum class Kind : std::uint8_t {
    NotFound,
    PrincipalMismatch,
    EpochChanged,
    ScopeRevisionChanged,
    Revoked,
    Expired,
    NotAuthorized,
    RegistryUnavailable,
  };
  Kind kind = Kind::RegistryUnavailable;
  std::string chain;  // the full error chain, for RegistryUnavailable
};

class CredentialAuthorityLease {
 public:
  CredentialAuthorityLease(std::string credential_id, std::optional<std::uint64_t> expires_at_ms, StoreLock lock,
                           WallClock clock);
  const std::string& credential_id() const noexcept { return credential_id_; }
  std::optional<std::uint64_t> expires_at_ms() const noexcept { return expires_at_ms_; }
  bool is_active_now() const;

 private:
  std::string credential_id_;
  std::optional<std::uint64_t> expires_at_ms_;
  StoreLock lock_;
  WallClock clock_;
};

class CredentialAuthority {
 public:
  virtual ~CredentialAuthority() = default;
  [[nodiscard]] virtual std::expected<CredentialAuthorityLease, CredentialAuthorityError> verify_trade_propose(
      const CredentialAuthorityClaim& claim) const = 0;
};

// The store's own authority, judged from its manifest under the shared lock.
class StoreCredentialAuthority : public CredentialAuthority {
 public:
  StoreCredentialAuthority(CredentialStore store, WallClock clock = {});
  [[nodiscard]] std::expected<CredentialAuthorityLease, CredentialAuthorityError> verify_trade_propose(
      const CredentialAuthorityClaim& claim) const override;

 private:
  CredentialStore store_;
  WallClock clock_;
};

}  // namespace vorn_mcp::credentials
