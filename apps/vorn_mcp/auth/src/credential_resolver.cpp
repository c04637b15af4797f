/*
 * Loads or creates the legacy token file and turns presented bearer tokens into principals, using
 * that token and the credential store. Resolving reads the manifest, looks for a single usable
 * record with the token's digest, and then reuses or creates a lease whose cancellation token goes
 * to the caller. Reconciling compares the leases with a new listing and drops those that no longer
 * agree. The lease map is guarded by mutex_; a lease is cancelled while it is held, and the
 * lifecycle hook is told only after it is released.
 */
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/credential_resolver.hpp>

namespace vorn_mcp::auth {

namespace fs = std::filesystem;
using error::Error;
using error::Result;

namespace {

std::string show(const fs::path& p) { return fs_private::display(p); }

// Both letter cases pass, and the caller keeps the text as written instead of folding it to one
// case.
bool is_64_hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The loading checks of an opened token file, in this file's own words.
Result<> verify_open_token_file(const fs::path& path, const fs_private::File& file) {
  const std::string shown = show(path);
  struct stat st {};
  // lstat examines the name itself, so a symbolic link is seen as a link; the fstat below examines
  // what was actually opened. Both must be regular files.
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(Error::os(errno).context("read token path metadata " + shown));
  }
  if (!S_ISREG(st.st_mode))
    return std::unexpected(Error("token file " + shown + " must be a regular non-symlink file"));
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(Error::os(errno).context("read token metadata " + shown));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error("token file " + shown + " must be a regular file"));
  // Ties the two views together: if the path was replaced after the open, the checks on the name
  // would say nothing about the descriptor that is read.
  if (auto r = fs_private::verify_same_file(path, file); !r) {
    return std::unexpected(Error::io(r.error()).context("token file " + shown + " changed while it was being opened"));
  }
  if (auto r = fs_private::verify_private_permissions(path, file); !r) {
    return std::unexpected(
        Error::io(r.error()).context("token file " + shown + " must not be accessible by users other than its owner"));
  }
  return {};
}

Result<credentials::SecretToken> read_token_from(const fs::path& path, const fs_private::File& file) {
  // Type, identity and permissions are checked before any content is read.
  if (auto v = verify_open_token_file(path, file); !v) return std::unexpected(std::move(v.error()));
  auto text = file.read_all();
  if (!text) return std::unexpected(Error::io(text.error()).context("read token file " + show(path)));
  credentials::SecretToken held(std::move(*text));
  if (!unicode_text::is_valid_utf8(held.view())) {
    return std::unexpected(Error::os(EILSEQ).context("read token file " + show(path)));
  }
  // Whitespace around the token is tolerated, so 64 digits and a newline pass while 65 digits do
  // not. The trimmed view points into held, which must outlive it.
  std::string_view trimmed = unicode_text::trim(held.view());
  if (!is_64_hex(trimmed)) return std::unexpected(Error("token file must contain exactly 64 hexadecimal characters"));
  return credentials::SecretToken(std::string(trimmed));
}

// Wraps a callable as a hook. An empty std::function throws when called, and notify catches that
// like any other exception from a hook.
class FunctionHook : public PrincipalLifecycleHook {
 public:
  explicit FunctionHook(std::function<void(PrincipalLifecycleEvent)> fn) : fn_(std::move(fn)) {}
  void principal_invalidated(PrincipalLifecycleEvent event) override { fn_(std::move(event)); }

 private:
  std::function<void(PrincipalLifecycleEvent)> fn_;
};

}  // namespace

std::shared_ptr<PrincipalLifecycleHook> hook_from(std::function<void(PrincipalLifecycleEvent)> fn) {
  return std::make_shared<FunctionHook>(std::move(fn));
}

std::string_view to_string(PrincipalLifecycleReason reason) noexcept {
  // Without a default branch, compilers can warn about an enumerator that has no case. The empty
  // result after the switch is reached only by a value outside the enumeration.
  switch (reason) {
    case PrincipalLifecycleReason::CredentialRotated: return "CredentialRotated";
    case PrincipalLifecycleReason::CredentialRevoked: return "CredentialRevoked";
    case PrincipalLifecycleReason::CredentialExpired: return "CredentialExpired";
    case PrincipalLifecycleReason::CredentialAuthorizationChanged: return "CredentialAuthorizationChanged";
    case PrincipalLifecycleReason::CredentialRemoved: return "CredentialRemoved";
    case PrincipalLifecycleReason::CredentialRegistryUnavailable: return "CredentialRegistryUnavailable";
  }
  return "";
}

// ---- the legacy token ----------------------------------------------------------------------

Result<std::optional<credentials::SecretToken>> read_private_token_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing file is not settled here: the open below decides, so a file that appears in
    // between is still read.
    if (errno != ENOENT) return std::unexpected(Error::os(errno).context("inspect token file " + show(path)));
  } else if (S_ISLNK(st.st_mode)) {
    return std::unexpected(Error("token file " + show(path) + " must not be a symbolic link"));
  }
  // Refuses to follow a link as well, which covers one put in place after the lstat above.
  auto file = fs_private::open_read_no_follow(path);
  if (!file) {
    // Absence is an empty result and not an error, because load_or_create takes it as the signal
    // to create the file.
    if (file.error().code == ENOENT) return std::optional<credentials::SecretToken>();
    return std::unexpected(Error::io(file.error()).context("open token file " + show(path)));
  }
  auto token = read_token_from(path, *file);
  if (!token) return std::unexpected(std::move(token.error()));
  return std::optional<credentials::SecretToken>(std::move(*token));
}

BearerToken::BearerToken(credentials::SecretToken token)
    : token_(std::make_shared<const credentials::SecretToken>(std::move(token))) {}

std::string BearerToken::fingerprint() const { return credentials::token_digest_hex(view()).substr(0, 24); }

Result<BearerToken> BearerToken::load_or_create(const fs::path& path) {
  auto existing = read_private_token_file(path);
  // Only an absent file leads to creation. A malformed, unreadable or too widely accessible one is
  // an error and is never overwritten.
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (*existing) return BearerToken(std::move(**existing));
  fs::path parent = path.parent_path();
  // A bare file name such as "token" has an empty parent path and is refused here.
  if (parent.empty()) return std::unexpected(Error("token file must have a parent directory"));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(Error::os(ec.value()).context("create token directory " + show(parent)));
  auto token = credentials::generate_token();
  if (!token) return std::unexpected(std::move(token.error()));
  // The token is written to a private side file and published with link(), which fails when
  // the name is taken: another process racing to create the file finds either no file or a
  // complete one, never an empty one it would refuse.
  auto suffix = credentials::generate_token();
  if (!suffix) return std::unexpected(std::move(suffix.error()));
  // The name uses 16 characters of a second random token, so it shows nothing of the secret and
  // racing processes get different side files. It stays in the target's directory because a hard
  // link cannot cross file systems.
  fs::path side = path;
  side += "." + std::string(suffix->view().substr(0, 16)) + ".tmp";
  auto file = fs_private::create_new_private_file(side);
  if (!file) return std::unexpected(Error::io(file.error()).context("create token file " + show(side)));
  // Removes the side name on every return from here on, success included. Once link() has
  // succeeded the content remains under the final name, since unlink drops only one of the two
  // names. The struct holds a reference, so side must be declared before it.
  struct RemoveSide {
    const fs::path& p;
    ~RemoveSide() { ::unlink(p.c_str()); }
  } remove_side{side};
  if (auto w = file->write_all(token->view()); !w) {
    return std::unexpected(Error::io(w.error()).context("write token file " + show(side)));
  }
  // Flushed before publishing, so the final name is not given to content that has yet to be
  // written out.
  if (auto s = file->sync(); !s) return std::unexpected(Error::io(s.error()).context("sync token file " + show(side)));
  if (::link(side.c_str(), path.c_str()) != 0) {
    // Another process published first. Its token is adopted and the one generated here is dropped,
    // so both processes end up with the same token.
    if (errno == EEXIST) {
      auto raced = read_private_token_file(path);
      if (!raced) return std::unexpected(std::move(raced.error()));
      if (!*raced) return std::unexpected(Error("token file " + show(path) + " appeared but cannot be read"));
      return BearerToken(std::move(**raced));
    }
    return std::unexpected(Error::os(errno).context("create token file " + show(path)));
  }
  // The descriptor still refers to the side file, and link() gave that same file its final name,
  // so the identity check passes unless the path has been replaced since.
  if (auto v = verify_open_token_file(path, *file); !v) return std::unexpected(std::move(v.error()));
  return BearerToken(std::move(*token));
}

// The fingerprint is taken from token_, not from the parameter that has been moved from, so token_
// must stay declared before resolved_. The principal and its cancellation token are made once and
// reused for each match; reconcile goes through leases only and does not touch them.
LegacyCredentialResolver::LegacyCredentialResolver(BearerToken token, access::Toolset toolset)
    : token_(std::move(token)),
      resolved_{access::ClientPrincipal::bearer(token_.fingerprint(), toolset), mcp::CancellationToken(), false} {}

std::optional<ResolvedCredential> LegacyCredentialResolver::match(std::string_view token) const {
  if (!credentials::constant_time_equal(token, token_.view())) return std::nullopt;
  return resolved_;
}

// ---- managed credentials -------------------------------------------------------------------

std::shared_ptr<MultiCredentialResolver> MultiCredentialResolver::with_lifecycle_hook(
    BearerToken legacy, access::Toolset toolset, credentials::CredentialStore store,
    std::shared_ptr<PrincipalLifecycleHook> hook) {
  return std::make_shared<MultiCredentialResolver>(std::move(legacy), toolset, std::move(store), std::move(hook));
}

// cache_ is built from the member store_, as the parameter has been moved from by then, so store_
// must stay declared before cache_.
MultiCredentialResolver::MultiCredentialResolver(BearerToken legacy, access::Toolset toolset,
                                                 credentials::CredentialStore store,
                                                 std::shared_ptr<PrincipalLifecycleHook> hook)
    : legacy_(std::move(legacy), toolset), store_(std::move(store)), cache_(store_), hook_(std::move(hook)) {}

// A null hook is allowed. An exception from the hook is reported on stderr and swallowed, so it
// neither stops the remaining events of a reconcile nor turns a settled resolve into a failure.
void MultiCredentialResolver::notify(const PrincipalLifecycleEvent& event) const {
  if (!hook_) return;
  try {
    hook_->principal_invalidated(event);
  } catch (...) {
    std::fputs("Vorn MCP principal lifecycle hook panicked after lease cancellation\n", stderr);
  }
}

std::size_t MultiCredentialResolver::lease_count() const {
  std::lock_guard lock(mutex_);
  return leases_.size();
}

Result<std::optional<ResolvedCredential>> MultiCredentialResolver::resolve(std::string_view token) const {
  // Dereferencing is valid because attempt returns an empty outer optional only when may_wait is
  // false.
  return *attempt(token, true);
}

std::optional<Resolution> MultiCredentialResolver::try_resolve_now(std::string_view token) const {
  // An empty outer optional means "ask resolve instead"; an answer that holds no credential means
  // that the token matched nothing usable.
  return attempt(token, false);
}

std::optional<Resolution> MultiCredentialResolver::attempt(std::string_view token, bool may_wait) const {
  // A legacy match is not returned at once. The store is still consulted, so a store that cannot
  // be read fails the legacy token too, and a token that also belongs to a managed record is
  // noticed.
  std::optional<ResolvedCredential> legacy = legacy_.match(token);
  // The store's shared lock is held until the lease is settled (by `store_lock` or `cached`).
  std::optional<credentials::StoreLock> store_lock;
  // These own the manifest that the pointers manifest and found refer to, so neither pointer may
  // be used after cached is reset below.
  std::optional<credentials::CredentialManifest> loaded;
  std::optional<credentials::ManifestCache::Read> cached;
  const credentials::CredentialManifest* manifest = nullptr;
  if (may_wait) {
    auto locked = store_.open_lock(false);
    if (!locked) return Resolution(std::unexpected(std::move(locked.error())));
    store_lock.emplace(std::move(*locked));
    auto read = store_.load_manifest();
    if (!read) return Resolution(std::unexpected(std::move(read.error())));
    manifest = &loaded.emplace(std::move(*read));
  } else {
    // Three outcomes: an error is an answer, an empty read means the caller has to wait, and
    // otherwise the cached manifest is used.
    auto read = cache_.try_read();
    if (!read) return Resolution(std::unexpected(std::move(read.error())));
    if (!*read) return std::nullopt;
    cached.emplace(std::move(**read));
    manifest = &cached->manifest();
  }

  std::string presented_digest;
  if (auto d = credentials::decode_digest(credentials::token_digest_hex(token)); d) presented_digest = std::move(*d);
  const credentials::StoredCredential* found = nullptr;
  // The scan goes on after a match in order to detect a second record with the same digest. One
  // undecodable digest anywhere in the store fails the whole lookup.
  for (const credentials::StoredCredential& r : manifest->credentials) {
    auto stored = credentials::decode_digest(r.token_sha256);
    if (!stored) return Resolution(std::unexpected(std::move(stored.error())));
    if (credentials::constant_time_equal(*stored, presented_digest)) {
      if (found) return Resolution(std::unexpected(Error("credential store contains duplicate token digests")));
      found = &r;
    }
  }
  // Expiry is inclusive: a record with expires_at_ms 1000 is usable at 999 and no longer at 1000.
  const std::uint64_t now = store_.now_ms();
  // Revoked or expired (a clock before the epoch reads as the largest time) counts as no match.
  if (found && (found->revoked_at_ms || (found->expires_at_ms && *found->expires_at_ms <= now))) found = nullptr;
  // With no usable record the legacy result is the answer, and it may itself be empty.
  if (!found) return Resolution(std::move(legacy));
  // Built before the lease map is touched, so a record that cannot become a principal leaves no
  // lease behind.
  auto principal = credentials::stored_principal(*found);
  if (!principal) return Resolution(std::unexpected(std::move(principal.error())));
  // A token valid both as the legacy token and as a managed credential is ambiguous and is
  // refused, not settled in favour of either.
  if (legacy) return Resolution(std::unexpected(Error("bearer token matches multiple credential records")));

  std::optional<PrincipalLifecycleEvent> replaced;
  mcp::CancellationToken cancellation;
  {
    std::lock_guard lock(mutex_);
    auto it = leases_.find(found->credential_id);
    // A lease is reused only while principal, epoch and scope revision all match and it has not
    // been cancelled. If the lease was made at epoch 3 and the record is now at 4, the old token
    // is cancelled and this caller gets a new one.
    if (it != leases_.end() && it->second.principal_id == found->principal_id &&
        it->second.credential_epoch == found->credential_epoch && it->second.scope_revision == found->scope_revision &&
        !it->second.cancellation.is_cancelled()) {
      cancellation = it->second.cancellation;
    } else {
      // Replacing a lease runs the lifecycle hook: that is left to a thread that may wait.
      if (it != leases_.end() && !may_wait) return std::nullopt;
      // Each mismatch is reported as rotated here, even if only the scope revision changed;
      // reconcile tells these cases apart.
      if (it != leases_.end()) {
        it->second.cancellation.cancel();
        replaced = PrincipalLifecycleEvent{it->second.principal_id, found->credential_id,
                                           PrincipalLifecycleReason::CredentialRotated};
        // The old entry must go first, since emplace on a map leaves an existing key as it is. The
        // event has already copied the principal id.
        leases_.erase(it);
      }
      leases_.emplace(found->credential_id,
                      Lease{found->principal_id, cancellation, found->credential_epoch, found->scope_revision});
    }
  }
  store_lock.reset();  // the hook runs with no lock held
  cached.reset();
  if (replaced) notify(*replaced);
  return Resolution(ResolvedCredential{std::move(*principal), cancellation, true});
}

Result<> MultiCredentialResolver::reconcile() const {
  // Listed before mutex_ is taken, so reading the store does not hold up threads that need the
  // lease map.
  auto listed = store_.list();
  std::vector<PrincipalLifecycleEvent> events;
  if (!listed) {
    {
      std::lock_guard lock(mutex_);
      // Without a listing nothing confirms that a lease is still valid, so all of them are
      // cancelled.
      for (auto& [id, lease] : leases_) {
        lease.cancellation.cancel();
        events.push_back({lease.principal_id, id, PrincipalLifecycleReason::CredentialRegistryUnavailable});
      }
      leases_.clear();
    }
    for (const auto& e : events) notify(e);
    return std::unexpected(std::move(listed.error()));
  }
  const std::uint64_t now = store_.now_ms();
  // Keys and pointers refer into the listing, which must stay unchanged while this map is in use.
  std::map<std::string_view, const credentials::CredentialSummary*> by_id;
  for (const auto& s : *listed) by_id.emplace(s.credential_id, &s);
  {
    std::lock_guard lock(mutex_);
    for (auto it = leases_.begin(); it != leases_.end();) {
      const Lease& lease = it->second;
      std::optional<PrincipalLifecycleReason> reason;
      auto s = by_id.find(it->first);
      // The first reason that applies wins: a credential both revoked and expired is reported as
      // revoked, and one whose epoch and scope revision both changed as rotated.
      if (s == by_id.end()) {
        reason = PrincipalLifecycleReason::CredentialRemoved;
      } else if (s->second->revoked_at_ms) {
        reason = PrincipalLifecycleReason::CredentialRevoked;
      } else if (s->second->expires_at_ms && *s->second->expires_at_ms <= now) {
        reason = PrincipalLifecycleReason::CredentialExpired;
      } else if (s->second->principal_id != lease.principal_id ||
                 s->second->credential_epoch != lease.credential_epoch) {
        reason = PrincipalLifecycleReason::CredentialRotated;
      } else if (s->second->scope_revision != lease.scope_revision) {
        reason = PrincipalLifecycleReason::CredentialAuthorizationChanged;
      }
      if (!reason) {
        ++it;
        continue;
      }
      lease.cancellation.cancel();
      // The event copies both ids before the erase below, which destroys the lease and the key
      // they come from.
      events.push_back({lease.principal_id, it->first, *reason});
      it = leases_.erase(it);
    }
  }
  // With mutex_ released, a hook may call back into this resolver, for example lease_count,
  // without deadlocking on it.
  for (const auto& e : events) notify(e);
  return {};
}

}  // namespace vorn_mcp::auth
