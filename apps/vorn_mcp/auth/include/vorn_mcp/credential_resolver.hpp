#pragma once
// Turns a presented bearer token into an authenticated principal, and keeps what was admitted
// honest afterwards: when a managed credential is rotated, revoked, expires, changes its
// authorization, disappears, or the store cannot be read, the cancellation token shared by
// every request admitted under it fires and the lifecycle hook hears why.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <vorn_mcp/access.hpp>
#include <vorn_mcp/auth.hpp>
#include <vorn_mcp/credentials.hpp>
#include <vorn_mcp/error.hpp>

namespace vorn_mcp::auth {

// The legacy single token: 64 hex digits from an owner-only file. Copies share the text,
// which is zeroed when the last copy goes.
class BearerToken {
 public:
  explicit BearerToken(credentials::SecretToken token);
  // Reads the file, or creates it with a fresh token when absent (another process winning
  // the creation race hands its token over).
  [[nodiscard]] static error::Result<BearerToken> load_or_create(const std::filesystem::path& path);
  std::string_view view() const noexcept { return token_->view(); }
  // The first 12 bytes of the SHA-256 of the token's text, in lower-case hex.
  std::string fingerprint() const;

 private:
  std::shared_ptr<const credentials::SecretToken> token_;
};

// The token of an owner-only token file; none when the file does not exist.
[[nodiscard]] error::Result<std::optional<credentials::SecretToken>> read_private_token_file(
    const std::filesystem::path& path);

enum class PrincipalLifecycleReason : std::uint8_t {
  CredentialRotated,
  CredentialRevoked,
  CredentialExpired,
  CredentialAuthorizationChanged,
  CredentialRemoved,
  CredentialRegistryUnavailable,
};
std::string_view to_string(PrincipalLifecycleReason reason) noexcept;

struct PrincipalLifecycleEvent {
  std::string principal_id;
  std::string credential_id;
  PrincipalLifecycleReason reason;
  friend bool operator==(const PrincipalLifecycleEvent&, const PrincipalLifecycleEvent&) = default;
};

class PrincipalLifecycleHook {
 public:
  virtual ~PrincipalLifecycleHook() = default;
  virtual void principal_invalidated(PrincipalLifecycleEvent event) = 0;
};

// Any function of an event as a hook.
std::shared_ptr<PrincipalLifecycleHook> hook_from(std::function<void(PrincipalLifecycleEvent)> fn);

// What resolving a token gives: a credential, none (no usable credential), or an error (the
// resolver cannot decide and the caller fails closed).
using Resolution = error::Result<std::optional<ResolvedCredential>>;

class CredentialResolver {
 public:
  virtual ~CredentialResolver() = default;
  // A credential; none when the token matches no usable credential; an error when the
  // resolver cannot decide (the caller fails closed).
  [[nodiscard]] virtual error::Result<std::optional<ResolvedCredential>> resolve(std::string_view token) const = 0;
  // The same answer as `resolve` when it can be had without waiting (no lock held by another,
  // no lifecycle hook to run); none when the caller must run `resolve` on a blocking worker.
  virtual std::optional<Resolution> try_resolve_now(std::string_view /*token*/) const { return std::nullopt; }
};

class LegacyCredentialResolver {
 public:
  LegacyCredentialResolver(BearerToken token, access::Toolset toolset);
  // The legacy credential when `token` is the legacy token (compared in constant time).
  std::optional<ResolvedCredential> match(std::string_view token) const;

 private:
  BearerToken token_;
  ResolvedCredential resolved_;
};

class MultiCredentialResolver : public CredentialResolver {
 public:
  static std::shared_ptr<MultiCredentialResolver> with_lifecycle_hook(BearerToken legacy, access::Toolset toolset,
                                                                      credentials::CredentialStore store,
                                                                      std::shared_ptr<PrincipalLifecycleHook> hook);

  [[nodiscard]] error::Result<std::optional<ResolvedCredential>> resolve(std::string_view token) const override;
  std::optional<Resolution> try_resolve_now(std::string_view token) const override;
  // Compares every admitted credential with the store and invalidates what changed; after a
  // failed listing every lease is invalidated and the listing error returned.
  [[nodiscard]] error::Result<> reconcile() const;
  // How many managed credentials are admitted now.
  std::size_t lease_count() const;

  MultiCredentialResolver(BearerToken legacy, access::Toolset toolset, credentials::CredentialStore store,
                          std::shared_ptr<PrincipalLifecycleHook> hook);

 private:
  struct Lease {
    std::string principal_id;
    mcp::CancellationToken cancellation;
    std::uint64_t credential_epoch;
    std::uint64_t scope_revision;
  };
  void notify(const PrincipalLifecycleEvent& event) const;
  // Resolves `token`; without `may_wait` it neither waits for the store lock nor replaces a
  // lease (whose hook may be slow), answering none instead, and it reads the manifest through
  // the cache.
  std::optional<Resolution> attempt(std::string_view token, bool may_wait) const;

  LegacyCredentialResolver legacy_;
  credentials::CredentialStore store_;
  // What answers without waiting reads the manifest through: an unchanged file is not read
  // again for every request.
  credentials::ManifestCache cache_;
  std::shared_ptr<PrincipalLifecycleHook> hook_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Lease, std::less<>> leases_;
};

}  // namespace vorn_mcp::auth
