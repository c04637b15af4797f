#pragma once
// The credential store: credentials.json lists every bearer credential with its principal,
// toolset, scopes, epochs and times but only the SHA-256 digest of its token; each token
// lives in its own owner-only file credentials/<id>.token beside it. Every operation takes
// the advisory lock beside the manifest (shared to read, exclusive to write) and re-reads the
// manifest from disk, so changes by other processes are seen at once; `ManifestCache`, for a
// reader of every request, re-reads it whenever the file is not exactly the one it read.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fs_private/fs_private.hpp>
#include <vorn_mcp/access.hpp>
#include <vorn_mcp/error.hpp>
#include <vorn_mcp/secret_token.hpp>

struct stat;

namespace vorn_mcp::credentials {

// Compares two byte strings in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;
// Lower-case hexadecimal SHA-256 of a token's text.
std::string token_digest_hex(std::string_view token);
// 32 bytes of the operating system's secure random source as 64 lower-case hex digits.
[[nodiscard]] error::Result<SecretToken> generate_token();

struct StoredCredential {
  std::string credential_id;
  std::string principal_id;
  std::string label;
  std::string toolset;
  std::vector<std::string> scopes;
  std::string token_sha256;
  std::uint64_t credential_epoch = 0;
  std::uint64_t scope_revision = 0;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  std::optional<std::uint64_t> expires_at_ms;
  std::optional<std::uint64_t> revoked_at_ms;
};

struct CredentialManifest {
  std::uint32_t version = 1;
  std::vector<StoredCredential> credentials;
};

struct NewCredential {
  std::string label;
  access::Toolset toolset = access::Toolset::MarketRead;
  std::vector<std::string> scopes;  // in addition to the toolset's defaults
  std::optional<std::uint64_t> expires_at_ms;
};

struct CredentialSummary {
  std::string credential_id;
  std::string principal_id;
  std::string label;
  std::string toolset;
  std::vector<std::string> scopes;
  std::uint64_t credential_epoch = 0;
  std::uint64_t scope_revision = 0;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  std::optional<std::uint64_t> expires_at_ms;
  std::optional<std::uint64_t> revoked_at_ms;
  std::filesystem::path token_file;
};

// The only value through which a token leaves the store.
struct IssuedCredential {
  CredentialSummary summary;
  SecretToken token;
};

// The wall clock the store judges expiry by; tests replace it.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Milliseconds since the Unix epoch; a time before the epoch (or beyond the range) reads as
// the largest value, so that every expiry counts as passed.
std::uint64_t to_ms(std::chrono::system_clock::time_point t) noexcept;

// The store's advisory lock, held while the object lives.
class StoreLock {
 public:
  explicit StoreLock(fs_private::File file) : file_(std::move(file)) {}
  bool held() const noexcept { return file_.is_open(); }

 private:
  fs_private::File file_;
};

class CredentialStore {
 public:
  // Makes the path absolute, prepares its directory (owner-only when `private_parent`) and
  // the token directory (always owner-only), and writes an empty manifest when none exists;
  // an existing one must validate.
  [[nodiscard]] static error::Result<CredentialStore> open_or_create_with_parent_policy(
      const std::filesystem::path& path, bool private_parent, WallClock clock = {});

  const std::filesystem::path& path() const noexcept { return path_; }
  const std::filesystem::path& token_dir() const noexcept { return token_dir_; }
  const std::filesystem::path& lock_path() const noexcept { return lock_path_; }

  [[nodiscard]] error::Result<std::vector<CredentialSummary>> list() const;
  [[nodiscard]] error::Result<IssuedCredential> create(const NewCredential& request) const;
  [[nodiscard]] error::Result<IssuedCredential> rotate(std::string_view credential_id) const;

  [[nodiscard]] error::Result<CredentialSummary> summary(const StoredCredential& record) const;
  [[nodiscard]] error::Result<std::filesystem::path> token_file(std::string_view credential_id) const;

  // The caller holds the lock (shared to read, exclusive to write).
  [[nodiscard]] error::Result<CredentialManifest> load_manifest() const;
  [[nodiscard]] error::Result<> write_manifest(const CredentialManifest& manifest) const;
  // Takes the lock, waiting at most 500 ms for another holder.
  [[nodiscard]] error::Result<StoreLock> open_lock(bool exclusive) const;
  // One attempt at the lock: none when another holder has it, so a caller that must not wait
  // can hand the work to a thread that may.
  [[nodiscard]] error::Result<std::optional<StoreLock>> try_open_lock(bool exclusive) const;

  std::uint64_t now_ms() const;

 private:
  friend class ManifestCache;
  CredentialStore(std::filesystem::path path, std::filesystem::path token_dir, std::filesystem::path lock_path,
                  WallClock clock);
  // The lock file, opened and checked but not yet locked.
  [[nodiscard]] error::Result<fs_private::File> open_lock_file() const;
  // `load_manifest`, also giving the file it read (still open) and, when asked, that file's
  // status taken before its content was read.
  [[nodiscard]] error::Result<std::pair<fs_private::File, CredentialManifest>> load_manifest_file(
      struct stat* before_read) const;
  std::filesystem::path path_;
  std::filesystem::path token_dir_;
  std::filesystem::path lock_path_;
  WallClock clock_;
};

// Reads the manifest for a caller that needs it on every request (the gateway resolves each
// one against it) without opening, checking and parsing a file that has not changed. It keeps
// the lock file open, and the last manifest it loaded together with the file it came from,
// also held open so that no new file can take over that inode number. A read takes the
// shared lock as every reader does, then one lstat of the manifest's path must show that very
// file with the same size, mode, owner, modification and change times; anything else (a
// replacement, an edit, a change of mode) loads it again with every check of
// `load_manifest`. A manifest whose change time lies less than a second before it was read
// (by the store's wall clock) is loaded again on the next read too: an edit within the file
// system's time granularity could leave every time as it was.
class ManifestCache {
 public:
  explicit ManifestCache(CredentialStore store);
  ~ManifestCache();
  ManifestCache(const ManifestCache&) = delete;
  ManifestCache& operator=(const ManifestCache&) = delete;

  struct State;
  // A manifest as read. The shared lock stays held, and other reads of this cache wait, until
  // it is dropped.
  class Read {
   public:
    Read(Read&&) noexcept;
    Read& operator=(Read&&) = delete;
    ~Read();
    const CredentialManifest& manifest() const noexcept { return *manifest_; }
    // Whether the manifest came from the kept copy rather than the file.
    bool reused() const noexcept { return reused_; }

   private:
    friend class ManifestCache;
    Read(State& state, const CredentialManifest& manifest, bool reused) noexcept;
    State* state_;
    const CredentialManifest* manifest_;
    bool reused_;
  };

  // One attempt at the shared lock (none when another holder has it: this never waits),
  // then the manifest; the errors are those of `try_open_lock` and `load_manifest`.
  [[nodiscard]] error::Result<std::optional<Read>> try_read() const;

 private:
  std::unique_ptr<State> state_;
};

// The principal a credential authenticates, or the toolset's parse error.
[[nodiscard]] error::Result<access::ClientPrincipal> stored_principal(const StoredCredential& record);

// The checks every manifest passes after a load and before a write.
[[nodiscard]] error::Result<> validate_manifest(const CredentialManifest& manifest);
[[nodiscard]] error::Result<> validate_label(std::string_view label);
[[nodiscard]] error::Result<> validate_scopes(const std::vector<std::string>& scopes);
// 64 hex digits of either case to 32 bytes.
[[nodiscard]] error::Result<std::string> decode_digest(std::string_view text);
// The manifest's bytes as written: pretty, two-space indent, one final line end.
std::string serialize_manifest(const CredentialManifest& manifest);
[[nodiscard]] error::Result<CredentialManifest> parse_manifest(std::string_view text);

// Refuses a symbolic link at `path`; nothing there passes.
[[nodiscard]] error::Result<> reject_symlink_if_present(const std::filesystem::path& path,
                                                        std::string_view description);
// The loading checks on an opened private file: a regular file at the path, the very file
// opened, and owner-only.
[[nodiscard]] error::Result<> verify_private_regular_file(const std::filesystem::path& path,
                                                          const fs_private::File& file, std::string_view description);

}  // namespace vorn_mcp::credentials
