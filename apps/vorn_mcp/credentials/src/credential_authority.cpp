/*
 * Confirms a caller's claim against the stored credential record before a trade proposal goes
 * ahead. A claim copies four identity fields from the principal. The check takes the store's
 * shared lock, loads the manifest, and compares the matching record with the claim. On success it
 * moves that lock into a lease whose holder can ask again later whether the expiry has passed.
 */
#include <algorithm>
#include <limits>

#include <vorn_mcp/credential_authority.hpp>

namespace vorn_mcp::credentials {

namespace {

WallClock or_system(WallClock clock) {
  if (clock) return clock;
  return [] { return std::chrono::system_clock::now(); };
}

std::unexpected<CredentialAuthorityError> refuse(CredentialAuthorityError::Kind kind, std::string chain = {}) {
  return std::unexpected(CredentialAuthorityError{kind, std::move(chain)});
}

}  // namespace

CredentialAuthorityClaim CredentialAuthorityClaim::from(const access::ClientPrincipal& p) {
  return {p.credential_id(), p.principal_id(), p.credential_epoch(), p.scope_revision()};
}

CredentialAuthorityLease::CredentialAuthorityLease(std::string credential_id,
                                                   std::optional<std::uint64_t> expires_at_ms, StoreLock lock,
                                                   WallClock clock)
    : credential_id_(std::move(credential_id)),
      expires_at_ms_(expires_at_ms),
      lock_(std::move(lock)),
      clock_(or_system(std::move(clock))) {}

// Expiry is exclusive: with an expiry of 1000 the lease is active at 999 and inactive at 1000. A
// clock before 1970 comes back from to_ms as the maximum value and counts as inactive.
bool CredentialAuthorityLease::is_active_now() const {
  if (!expires_at_ms_) return true;
  std::uint64_t now = to_ms(clock_());
  return now != std::numeric_limits<std::uint64_t>::max() && now < *expires_at_ms_;
}

StoreCredentialAuthority::StoreCredentialAuthority(CredentialStore store, WallClock clock)
    : store_(std::move(store)), clock_(or_system(std::move(clock))) {}

std::expected<CredentialAuthorityLease, CredentialAuthorityError> StoreCredentialAuthority::verify_trade_propose(
    const CredentialAuthorityClaim& claim) const {
  using Kind = CredentialAuthorityError::Kind;
  // Shared mode still excludes create and rotate, which lock exclusively, so the record can't be
  // changed by them between this load and the end of the lease.
  auto lock = store_.open_lock(false);
  if (!lock) return refuse(Kind::RegistryUnavailable, lock.error().text());
  auto manifest = store_.load_manifest();
  if (!manifest) return refuse(Kind::RegistryUnavailable, manifest.error().text());
  auto it = std::find_if(manifest->credentials.begin(), manifest->credentials.end(),
                         [&](const StoredCredential& r) { return r.credential_id == claim.credential_id; });
  if (it == manifest->credentials.end()) return refuse(Kind::NotFound);
  if (it->principal_id != claim.principal_id) return refuse(Kind::PrincipalMismatch);
  if (it->revoked_at_ms) return refuse(Kind::Revoked);
  if (it->expires_at_ms && to_ms(clock_()) >= *it->expires_at_ms) return refuse(Kind::Expired);
  // Rotation raises the epoch, so a claim made at epoch 1 is refused once the record is at 2.
  if (it->credential_epoch != claim.credential_epoch) return refuse(Kind::EpochChanged);
  if (it->scope_revision != claim.scope_revision) return refuse(Kind::ScopeRevisionChanged);
  auto toolset = access::toolset_from_str(it->toolset);
  if (!toolset) return refuse(Kind::RegistryUnavailable, toolset.error());
  bool trading_toolset = *toolset == access::Toolset::SmartMoneyPrivate || *toolset == access::Toolset::ExchangeBuild ||
                         *toolset == access::Toolset::FullSafe;
  bool has_scope = std::find(it->scopes.begin(), it->scopes.end(), "trade:propose") != it->scopes.end();
  if (!trading_toolset || !has_scope) return refuse(Kind::NotAuthorized);
  // The lease gets the same clock, so its later expiry checks agree with the one above.
  return CredentialAuthorityLease(it->credential_id, it->expires_at_ms, std::move(*lock), clock_);
}

}  // namespace vorn_mcp::credentials
