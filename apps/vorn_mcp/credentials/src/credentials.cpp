/*
 * Keeps bearer credentials in a JSON manifest that holds token digests, with the token text in
 * separate files named after the credential id. Work on the store is serialised by a lock file
 * beside the manifest: shared for reading, exclusive for creating and rotating. A change loads the
 * manifest, edits the copy in memory, and publishes it through a temporary file and a rename.
 * Loading and writing the manifest take no lock themselves, so the caller must already hold one.
 * ManifestCache keeps the lock file open and the last parsed manifest in memory, and reuses that
 * manifest while the file's stamp is unchanged.
 */
#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <file_lock/file_lock.hpp>
#include <json_io/record_io.hpp>
#include <json_io/write.hpp>
#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/credentials.hpp>

namespace vorn_mcp::credentials {

namespace fs = std::filesystem;
using error::Error;
using error::Result;

// The manifest is read and written from these tables, in this key order (an absent expiry or
// revocation is written as null).
JSON_IO_DEFINE_STRICT_RECORD_IO(StoredCredential, "StoredCredential",
                                JSON_IO_IO_FIELD(StoredCredential, credential_id, Required),
                                JSON_IO_IO_FIELD(StoredCredential, principal_id, Required),
                                JSON_IO_IO_FIELD(StoredCredential, label, Required),
                                JSON_IO_IO_FIELD(StoredCredential, toolset, Required),
                                JSON_IO_IO_FIELD(StoredCredential, scopes, Required),
                                JSON_IO_IO_FIELD(StoredCredential, token_sha256, Required),
                                JSON_IO_IO_FIELD(StoredCredential, credential_epoch, Required),
                                JSON_IO_IO_FIELD(StoredCredential, scope_revision, Required),
                                JSON_IO_IO_FIELD(StoredCredential, created_at_ms, Required),
                                JSON_IO_IO_FIELD(StoredCredential, updated_at_ms, Required),
                                JSON_IO_IO_FIELD(StoredCredential, expires_at_ms, Optional),
                                JSON_IO_IO_FIELD(StoredCredential, revoked_at_ms, Optional))

JSON_IO_DEFINE_STRICT_RECORD_IO(CredentialManifest, "CredentialManifest",
                                JSON_IO_IO_FIELD(CredentialManifest, version, Required),
                                JSON_IO_IO_FIELD(CredentialManifest, credentials, Required))

namespace {

// open_lock repeats this limit as literal text in its timeout message, so the two must change
// together.
constexpr auto kLockLimit = std::chrono::milliseconds(500);
constexpr auto kLockPoll = std::chrono::milliseconds(5);

std::string show(const fs::path& p) { return fs_private::display(p); }

std::string quote_text(std::string_view s) { return json_io::debug_quoted(s); }

Error io_error(const fs_private::IoError& e) { return Error::io(e); }

// Writes two lowercase digits per byte, high half first: 0xAF becomes "af".
std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

// Returns 2 * n characters. errno may still be zero when the entropy call fails, so EIO stands in
// and the error doesn't carry a success code.
Result<std::string> random_hex(std::size_t n, std::string_view context) {
  std::vector<std::uint8_t> bytes(n);
  if (!access::os_entropy(bytes)) return std::unexpected(Error::os(errno ? errno : EIO).context(std::string(context)));
  std::string out = hex(bytes);
  // The raw bytes may be token material, so they are wiped before the vector frees its memory; a
  // plain memset here could be optimised away.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Both letter cases are accepted, although hex() writes lowercase.
bool is_64_hex(std::string_view s) { return s.size() == 64 && std::all_of(s.begin(), s.end(), is_hex_digit); }

// Credential ids become file names in the token directory. Leaving out '/' and '.' keeps an id
// such as "../x" from naming a path elsewhere, so widening this alphabet affects token_file,
// create and rotate too.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

constexpr std::string_view kBadCredentialId = "credential id must use 1..=80 ASCII letters, digits, '_' or '-'";

// A rename is only sure to survive a crash once the directory holding the entry has been synced as
// well as the file.
Result<> sync_dir(const fs::path& dir) {
  if (auto r = fs_private::sync_directory(dir); !r) {
    return std::unexpected(io_error(r.error()).context("sync directory " + show(dir)));
  }
  return {};
}

// Creates the directory (and missing parents) when absent; a link or a non-directory there
// is refused; owner-only when `private_dir`.
Result<> ensure_directory(const fs::path& dir, std::string_view description, bool private_dir) {
  struct stat st {};
  std::string what = std::string(description) + " " + show(dir);
  // lstat looks at the entry itself, so a link to a valid directory is still seen as a link and
  // refused.
  if (::lstat(dir.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return std::unexpected(Error(what + " must not be a symbolic link"));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(Error(what + " must be a directory"));
  } else if (errno == ENOENT) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(Error::os(ec.value()).context("create " + what));
  } else {
    return std::unexpected(Error::os(errno).context("inspect " + what));
  }
  // This runs for a directory that already existed as well as for a new one, so permissions that
  // were loosened are tightened again at the next open.
  if (private_dir) {
    if (auto r = fs_private::set_private_dir_permissions(dir); !r) {
      return std::unexpected(io_error(r.error()).context("restrict private directory " + show(dir)));
    }
  }
  return {};
}

// The content is synced before returning, so a caller that renames the file into place doesn't
// publish a name whose data has yet to reach the disk. The final check compares the path with the
// handle that was written.
Result<> write_new_private_file(const fs::path& path, std::string_view bytes, std::string_view description) {
  if (auto r = reject_symlink_if_present(path, description); !r) return r;
  std::string what = std::string(description) + " " + show(path);
  auto file = fs_private::create_new_private_file(path);
  if (!file) return std::unexpected(io_error(file.error()).context("create " + what));
  if (auto w = file->write_all(bytes); !w) return std::unexpected(io_error(w.error()).context("write " + what));
  if (auto s = file->sync(); !s) return std::unexpected(io_error(s.error()).context("write " + what));
  return verify_private_regular_file(path, *file, description);
}

// Eight random bytes give 16 digits, so "a.token" becomes ".a.token.", 16 hex digits and ".tmp".
// Separate attempts therefore don't collide on a leftover temporary file.
Result<std::string> temp_name_for(const fs::path& target) {
  std::string name = target.filename().string();
  if (!unicode_text::is_valid_utf8(name)) return std::unexpected(Error("private file name must be valid UTF-8"));
  auto nonce = random_hex(8, "generate credential store nonce");
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  return "." + name + "." + *nonce + ".tmp";
}

Result<> atomic_replace_private_file(const fs::path& path, std::string_view bytes, std::string_view description) {
  if (auto r = reject_symlink_if_present(path, description); !r) return r;
  fs::path parent = path.parent_path();
  if (parent.empty()) return std::unexpected(Error("private file must have a parent"));
  auto temp_name = temp_name_for(path);
  if (!temp_name) return std::unexpected(std::move(temp_name.error()));
  // The temporary file sits in the target's own directory because rename can't cross file systems.
  fs::path temp = parent / *temp_name;
  if (auto w = write_new_private_file(temp, bytes, description); !w) {
    ::unlink(temp.c_str());
    return w;
  }
  // The rename swaps the entry in one step: someone opening the path gets either the whole old
  // file or the whole new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // The error is built before the unlink, which could overwrite errno.
    Error e = Error::os(errno).context("publish " + std::string(description) + " " + show(path));
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  }
  return sync_dir(parent);
}

CredentialSummary summary_of(const StoredCredential& r, fs::path token_file) {
  return CredentialSummary{r.credential_id, r.principal_id,     r.label,          r.toolset,
                           r.scopes,        r.credential_epoch, r.scope_revision, r.created_at_ms,
                           r.updated_at_ms, r.expires_at_ms,    r.revoked_at_ms,  std::move(token_file)};
}

}  // namespace

// ---- secrets -----------------------------------------------------------------------------

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  // CRYPTO_memcmp reads the same number of bytes from both inputs, so lengths must match first.
  // Its running time doesn't depend on where the contents differ; the early return tells a caller
  // about length alone.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The 32 digest bytes become 64 lowercase digits, the form validate_manifest requires in
// token_sha256.
std::string token_digest_hex(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  return hex(digest);
}

// 32 random bytes give a 64-digit token, which is also the shape rotate insists on when it reads
// an existing token file back.
Result<SecretToken> generate_token() {
  auto text = random_hex(32, "generate MCP bearer token with OS CSPRNG");
  if (!text) return std::unexpected(std::move(text.error()));
  return SecretToken(std::move(*text));
}

// A time before 1970 maps to the maximum value instead of wrapping. Since that is at or past any
// stored expiry, comparisons such as now >= expiry treat a broken clock as expired. Fractions of a
// millisecond are cut off towards zero.
std::uint64_t to_ms(std::chrono::system_clock::time_point t) noexcept {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  if (ms < 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// ---- validation and serialization ----------------------------------------------------------

Result<> validate_label(std::string_view label) {
  // The trimmed text is what gets counted, so a label of blanks alone fails as empty. Surrounding
  // whitespace is reported separately below, and the label isn't silently shortened.
  std::string_view trimmed = unicode_text::trim(label);
  bool ok = unicode_text::is_valid_utf8(trimmed);
  std::size_t count = 0;
  // Counts code points and not bytes: 80 two-byte letters occupy 160 bytes and still pass.
  for (std::size_t i = 0; ok && i < trimmed.size();) {
    char32_t cp = 0;
    std::size_t len = unicode_text::decode_utf8(trimmed, i, cp);
    if (len == 0 || unicode_text::is_control(cp)) ok = false;
    i += len == 0 ? 1 : len;
    ++count;
  }
  if (!ok || count == 0 || count > 80) {
    return std::unexpected(Error("credential label must be 1..=80 non-control characters"));
  }
  if (trimmed.size() != label.size()) {
    return std::unexpected(Error("credential label must not have leading or trailing whitespace"));
  }
  return {};
}

Result<> validate_scopes(const std::vector<std::string>& scopes) {
  // The set holds views into the caller's strings, which stay in place for the whole loop.
  std::set<std::string_view> seen;
  for (const std::string& s : scopes) {
    bool ok =
        !s.empty() && s.size() <= 96 && s.find(':') != std::string::npos && std::all_of(s.begin(), s.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
        });
    if (!ok) {
      return std::unexpected(
          Error("scope " + quote_text(s) + " must be a lowercase namespace:name value of at most 96 bytes"));
    }
    if (!seen.insert(s).second) return std::unexpected(Error("duplicate credential scope " + quote_text(s)));
  }
  return {};
}

// Turns 64 digits into 32 raw bytes. validate_manifest throws the bytes away and uses the call
// purely as a format check.
Result<std::string> decode_digest(std::string_view text) {
  if (!is_64_hex(text)) {
    return std::unexpected(Error("credential token digest must contain exactly 64 hexadecimal characters"));
  }
  std::string out(32, '\0');
  // Setting bit 0x20 folds 'F' to 'f', giving 15, so "4F" decodes to 4 * 16 + 15 = 79. The
  // function relies on is_64_hex having already ruled out other characters.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<char>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
  return out;
}

// Runs after a manifest is parsed and again before one is written, so a rule added here also makes
// existing files that break it unreadable. It stops at the first problem found.
Result<> validate_manifest(const CredentialManifest& manifest) {
  if (manifest.version != 1) {
    return std::unexpected(
        Error("unsupported credential store version " + std::to_string(manifest.version) + "; expected 1"));
  }
  // Ids, principals, labels and digests must each be unique across the manifest, revoked and
  // expired records included. A label therefore stays taken after its credential is revoked.
  std::set<std::string_view> ids, principals, labels, digests;
  for (const StoredCredential& r : manifest.credentials) {
    if (!valid_id(r.credential_id)) return std::unexpected(Error(std::string(kBadCredentialId)));
    if (!valid_id(r.principal_id)) {
      return std::unexpected(Error("principal id must use 1..=80 ASCII letters, digits, '_' or '-'"));
    }
    if (auto v = validate_label(r.label); !v) return v;
    if (auto t = access::toolset_from_str(r.toolset); !t) return std::unexpected(Error(t.error()));
    if (auto v = validate_scopes(r.scopes); !v) return v;
    if (auto d = decode_digest(r.token_sha256); !d) return std::unexpected(std::move(d.error()));
    // New records start both counters at 1, so a zero can't come from create.
    if (r.credential_epoch == 0 || r.scope_revision == 0) {
      return std::unexpected(Error("credential epoch and scope revision must be positive"));
    }
    if (!ids.insert(r.credential_id).second) {
      return std::unexpected(Error("duplicate credential id " + quote_text(r.credential_id)));
    }
    if (!principals.insert(r.principal_id).second) {
      return std::unexpected(Error("duplicate principal id " + quote_text(r.principal_id)));
    }
    if (!labels.insert(r.label).second)
      return std::unexpected(Error("duplicate credential label " + quote_text(r.label)));
    if (!digests.insert(r.token_sha256).second) {
      return std::unexpected(Error("credential store contains duplicate token digests"));
    }
  }
  return {};
}

std::string serialize_manifest(const CredentialManifest& manifest) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  write_json(w, manifest);
  out += '\n';
  return out;
}

Result<CredentialManifest> parse_manifest(std::string_view text) {
  auto m = json_io::from_text<CredentialManifest>(text);
  if (!m) return std::unexpected(Error(m.error().to_string()));
  return std::move(*m);
}

// ---- file checks ---------------------------------------------------------------------------

Result<> reject_symlink_if_present(const fs::path& path, std::string_view description) {
  // A missing entry is accepted, which lets callers use this before creating a file. A link whose
  // target is missing still has an entry of its own, so lstat finds it and it is refused.
  struct stat st {};
  std::string what = std::string(description) + " " + show(path);
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(Error::os(errno).context("inspect " + what));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(Error(what + " must not be a symbolic link"));
  return {};
}

// Inspects both the path and the open handle, then requires them to be the same file. Without that
// last step, a path replaced after the open could pass the checks while the handle refers to
// something else.
Result<> verify_private_regular_file(const fs::path& path, const fs_private::File& file, std::string_view description) {
  std::string what = std::string(description) + " " + show(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(Error::os(errno).context("inspect " + what));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error(what + " must be a regular non-symlink file"));
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(Error::os(errno).context("inspect open " + what));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error(what + " must be a regular file"));
  if (auto r = fs_private::verify_same_file(path, file); !r) {
    return std::unexpected(io_error(r.error()).context(what + " changed while it was being opened"));
  }
  if (auto r = fs_private::verify_private_permissions(path, file); !r) {
    return std::unexpected(io_error(r.error()).context(what + " must not be accessible by users other than its owner"));
  }
  return {};
}

// Revoked and expired records are converted too: revocation becomes a flag and the expiry is
// passed along, so refusing them is left to whoever uses the principal.
error::Result<access::ClientPrincipal> stored_principal(const StoredCredential& r) {
  auto toolset = access::toolset_from_str(r.toolset);
  if (!toolset) return std::unexpected(Error(toolset.error()));
  return access::ClientPrincipal(r.principal_id, r.credential_id, "loopback-bearer", r.label, *toolset,
                                 access::ScopeSet(r.scopes), r.credential_epoch, r.scope_revision, r.expires_at_ms,
                                 r.revoked_at_ms.has_value());
}

// ---- the store -----------------------------------------------------------------------------

CredentialStore::CredentialStore(fs::path path, fs::path token_dir, fs::path lock_path, WallClock clock)
    : path_(std::move(path)),
      token_dir_(std::move(token_dir)),
      lock_path_(std::move(lock_path)),
      clock_(std::move(clock)) {
  // An empty std::function would throw when called, so the system clock replaces it and now_ms can
  // call clock_ without a test.
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

std::uint64_t CredentialStore::now_ms() const { return to_ms(clock_()); }

Result<CredentialStore> CredentialStore::open_or_create_with_parent_policy(const fs::path& path, bool private_parent,
                                                                           WallClock clock) {
  // A relative path is fixed against the current directory now, so a later change of directory
  // doesn't move the store. With "store.json" opened in /srv, the tokens go in /srv/credentials
  // and the lock is /srv/.store.json.lock.
  fs::path absolute = path;
  if (!absolute.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected(Error::os(ec.value()).context("read current directory"));
    absolute = cwd / path;
  }
  fs::path parent = absolute.parent_path();
  if (parent.empty() || !absolute.has_filename()) {
    return std::unexpected(Error("credential store file must have a parent directory"));
  }
  if (auto r = ensure_directory(parent, "credential store parent", private_parent); !r) {
    return std::unexpected(std::move(r.error()));
  }
  fs::path token_dir = parent / "credentials";
  if (auto r = ensure_directory(token_dir, "credential token directory", true); !r) {
    return std::unexpected(std::move(r.error()));
  }
  std::string name = absolute.filename().string();
  if (!unicode_text::is_valid_utf8(name)) {
    return std::unexpected(Error("credential store file name must be valid UTF-8"));
  }
  CredentialStore store(absolute, token_dir, parent / ("." + name + ".lock"), std::move(clock));
  // The exclusive lock covers both the existence test and the first write, so two processes
  // opening a new store can't both decide to create it.
  auto lock = store.open_lock(true);
  if (!lock) return std::unexpected(std::move(lock.error()));
  struct stat st {};
  // Only a missing entry leads to an empty manifest. Other lstat failures go on to load_manifest,
  // which reports them, and an existing manifest is loaded just to prove it is readable and valid.
  if (::lstat(absolute.c_str(), &st) != 0 && errno == ENOENT) {
    if (auto w = store.write_manifest(CredentialManifest{}); !w) return std::unexpected(std::move(w.error()));
  } else if (auto m = store.load_manifest(); !m) {
    return std::unexpected(std::move(m.error()));
  }
  return store;
}

Result<fs_private::File> CredentialStore::open_lock_file() const {
  if (auto r = reject_symlink_if_present(lock_path_, "credential store lock"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // O_NOFOLLOW closes the gap between the link check above and this open, and O_NONBLOCK avoids
  // waiting if the path turns out to be a special file. There is no O_EXCL because the same lock
  // file is meant to be reused: processes exclude one another only while they lock the same inode.
  fs_private::File file(::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file.is_open())
    return std::unexpected(Error::os(errno).context("open credential store lock " + show(lock_path_)));
  // The lock is opened for every request the gateway admits: a chmod each time would dirty the
  // inode and start a journal transaction per request (a wait whenever the journal commits),
  // so the mode is set only when it is not already the private one.
  struct stat opened {};
  // The mask keeps the permission, set-id and sticky bits and drops the file type. A failed fstat
  // also leads to setting the mode.
  if (::fstat(file.fd(), &opened) != 0 || (opened.st_mode & 07777) != fs_private::kPrivateFileMode) {
    if (auto r = fs_private::set_private_file_permissions(lock_path_); !r) {
      return std::unexpected(io_error(r.error()).context("restrict credential store lock " + show(lock_path_)));
    }
  }
  if (auto r = verify_private_regular_file(lock_path_, file, "credential store lock"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return file;
}

// Waits for a busy lock up to the limit, then reports a timeout; failures other than contention
// keep their system error. The file moves into the returned StoreLock, so the lock lasts as long
// as that object keeps it open.
Result<StoreLock> CredentialStore::open_lock(bool exclusive) const {
  auto file = open_lock_file();
  if (!file) return std::unexpected(std::move(file.error()));
  auto locked = file_lock::lock_polling(*file, exclusive, kLockLimit, kLockPoll);
  if (!locked) {
    if (file_lock::is_lock_contention(locked.error().code)) {
      return std::unexpected(Error("timed out after 500 ms locking credential store " + show(path_)));
    }
    return std::unexpected(io_error(locked.error()).context("lock credential store " + show(path_)));
  }
  return StoreLock(std::move(*file));
}

// Makes a single attempt and has three outcomes: an error, an empty optional when someone else
// holds a conflicting lock, or the lock itself. Callers must test both layers.
Result<std::optional<StoreLock>> CredentialStore::try_open_lock(bool exclusive) const {
  auto file = open_lock_file();
  if (!file) return std::unexpected(std::move(file.error()));
  auto locked = file_lock::try_lock(*file, exclusive);
  if (!locked) {
    if (file_lock::is_lock_contention(locked.error().code)) return std::optional<StoreLock>();
    return std::unexpected(io_error(locked.error()).context("lock credential store " + show(path_)));
  }
  return std::optional<StoreLock>(StoreLock(std::move(*file)));
}

// Passing null skips the stamp, and the file handle closes when this returns.
Result<CredentialManifest> CredentialStore::load_manifest() const {
  auto loaded = load_manifest_file(nullptr);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return std::move(loaded->second);
}

Result<std::pair<fs_private::File, CredentialManifest>> CredentialStore::load_manifest_file(
    struct stat* before_read) const {
  if (auto r = reject_symlink_if_present(path_, "credential store"); !r) return std::unexpected(std::move(r.error()));
  auto file = fs_private::open_read_no_follow(path_);
  if (!file) return std::unexpected(io_error(file.error()).context("open credential store " + show(path_)));
  if (auto r = verify_private_regular_file(path_, *file, "credential store"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // Taken from the open handle, so it describes the file whose text is read next even if the path
  // is replaced meanwhile.
  if (before_read && ::fstat(file->fd(), before_read) != 0) {
    return std::unexpected(Error::os(errno).context("inspect open credential store " + show(path_)));
  }
  auto text = file->read_all();
  if (!text) return std::unexpected(io_error(text.error()).context("read credential store " + show(path_)));
  auto manifest = parse_manifest(*text);
  if (!manifest) return std::unexpected(std::move(manifest.error()).context("parse credential store " + show(path_)));
  if (auto v = validate_manifest(*manifest); !v) return std::unexpected(std::move(v.error()));
  // The open file is returned along with the content so that ManifestCache can hold on to it.
  return std::pair<fs_private::File, CredentialManifest>(std::move(*file), std::move(*manifest));
}

// ---- the cached reader ---------------------------------------------------------------------

namespace {

// What a change to a file's content, identity, mode or owner changes.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  static FileStamp of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_size, st.st_mtim, st.st_ctim};
  }
  // timespec has no equality operator of its own, so seconds and nanoseconds are compared by hand.
  bool operator==(const FileStamp& o) const {
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return dev == o.dev && ino == o.ino && mode == o.mode && uid == o.uid && size == o.size && same(mtime, o.mtime) &&
           same(ctime, o.ctime);
  }
};

// A file changed less than this long before it was read may change again without its change
// time moving (the granularity of file times is coarse on some file systems). Every write of
// content, mode or owner sets the change time, and nothing can set it back.
constexpr auto kRacyWindow = std::chrono::seconds(1);

// With a change at 10.2 s, a read at 11.0 s is too early and one at 11.2 s is settled. A change
// time ahead of the clock also counts as unsettled, which costs another load but doesn't reuse
// stale content.
bool settled_before(const timespec& t, std::chrono::system_clock::time_point read_at) {
  const auto changed =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
  return changed + kRacyWindow <= read_at;
}

}  // namespace

// The mutex guards every other member here. The lock file stays open between reads, so a cache hit
// needs neither a fresh open nor the full set of checks in open_lock_file.
struct ManifestCache::State {
  explicit State(CredentialStore s) : store(std::move(s)) {}
  CredentialStore store;
  std::mutex mutex;  // held from `try_read` until its Read is dropped
  fs_private::File lock_file;
  FileStamp lock_stamp;
  // Kept open on purpose: while a descriptor refers to it, the file system can't give its inode
  // number to a new file, so a matching inode in the stamp really means the same file.
  fs_private::File manifest_file;  // the file `manifest` came from
  FileStamp manifest_stamp;
  // False when the file had changed too recently at load time. The next try_read then loads it
  // again even if the stamps match.
  bool reusable = false;
  std::optional<CredentialManifest> manifest;

  // Clears the three together so that reusable isn't left true without a manifest. The stamp may
  // stay, since it is consulted only when a manifest is present.
  void forget_manifest() {
    manifest.reset();
    manifest_file = fs_private::File();
    reusable = false;
  }
  // The descriptor remains open for the next read, so the lock has to be dropped explicitly and
  // not by closing the file.
  void unlock_store() { ::flock(lock_file.fd(), LOCK_UN); }
};

ManifestCache::ManifestCache(CredentialStore store) : state_(std::make_unique<State>(std::move(store))) {}
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
ManifestCache::~ManifestCache() = default;

// Takes over a mutex and a store lock that try_read has already acquired. It stores plain pointers
// into the State, so a Read must not outlive its cache.
ManifestCache::Read::Read(State& state, const CredentialManifest& manifest, bool reused) noexcept
    : state_(&state), manifest_(&manifest), reused_(reused) {}

// Clearing the source's state pointer leaves exactly one of the two objects to release the locks.
ManifestCache::Read::Read(Read&& o) noexcept
    : state_(std::exchange(o.state_, nullptr)), manifest_(o.manifest_), reused_(o.reused_) {}

ManifestCache::Read::~Read() {
  if (!state_) return;
  // The store lock goes first because all threads share one lock descriptor. If the mutex were
  // released first, another thread could lock that descriptor and then lose its lock to this call.
  state_->unlock_store();
  // A std::mutex must be unlocked by the thread that locked it, so a Read has to be destroyed on
  // the thread that called try_read.
  state_->mutex.unlock();
}

Result<std::optional<ManifestCache::Read>> ManifestCache::try_read() const {
  State& st = *state_;
  // Only the file lock is tried without waiting; this mutex blocks while another thread holds a
  // Read. A thread must drop its own Read before calling again, or it would lock the mutex twice.
  std::unique_lock guard(st.mutex);
  const CredentialStore& store = st.store;
  struct stat now {};
  // The kept lock file must still be the one at the lock path, regular and owner-only;
  // otherwise it is opened (and checked) again.
  if (st.lock_file.is_open()) {
    // Size and times are left out of this comparison: the identity, owner and mode decide whether
    // other processes would lock the same file.
    if (::lstat(store.lock_path_.c_str(), &now) != 0 || !S_ISREG(now.st_mode) ||
        (now.st_mode & 07777) != fs_private::kPrivateFileMode || now.st_dev != st.lock_stamp.dev ||
        now.st_ino != st.lock_stamp.ino || now.st_uid != st.lock_stamp.uid) {
      st.lock_file = fs_private::File();
    }
  }
  if (!st.lock_file.is_open()) {
    auto file = store.open_lock_file();
    if (!file) return std::unexpected(std::move(file.error()));
    if (::fstat(file->fd(), &now) != 0) {
      return std::unexpected(Error::os(errno).context("inspect open credential store lock " + show(store.lock_path_)));
    }
    st.lock_file = std::move(*file);
    st.lock_stamp = FileStamp::of(now);
  }
  // On contention or error the guard releases the mutex, and the lock file stays open for the next
  // call.
  auto locked = file_lock::try_lock(st.lock_file, false);
  if (!locked) {
    if (file_lock::is_lock_contention(locked.error().code)) return std::optional<Read>();
    return std::unexpected(io_error(locked.error()).context("lock credential store " + show(store.path_)));
  }
  // The path is examined afresh under the shared lock. A manifest published by rename is a
  // different inode, so its stamp differs and the kept copy is passed over.
  if (st.manifest && st.reusable && ::lstat(store.path_.c_str(), &now) == 0 &&
      FileStamp::of(now) == st.manifest_stamp) {
    // release() gives up the guard without unlocking; the Read's destructor unlocks the mutex
    // instead.
    guard.release();
    return std::optional<Read>(Read(st, *st.manifest, true));
  }
  // Dropped before loading, so a failed load leaves nothing old behind for a later call to reuse.
  st.forget_manifest();
  // The stamp is taken before the content is read, so that a change made meanwhile differs.
  auto loaded = store.load_manifest_file(&now);
  const auto read_at = store.clock_();
  if (!loaded) {
    // No Read exists on this path to drop the store lock, so it is done by hand. The guard still
    // unlocks the mutex.
    st.unlock_store();
    return std::unexpected(std::move(loaded.error()));
  }
  st.manifest_stamp = FileStamp::of(now);
  st.reusable = settled_before(now.st_ctim, read_at);
  st.manifest_file = std::move(loaded->first);
  st.manifest = std::move(loaded->second);
  guard.release();
  return std::optional<Read>(Read(st, *st.manifest, false));
}

// The caller must hold the exclusive lock from before it loaded the manifest until this returns;
// otherwise a change made in between would be overwritten. Validation comes first, so an invalid
// manifest leaves the disk untouched.
Result<> CredentialStore::write_manifest(const CredentialManifest& manifest) const {
  if (auto v = validate_manifest(manifest); !v) return v;
  if (auto r = reject_symlink_if_present(path_, "credential store"); !r) return r;
  fs::path parent = path_.parent_path();
  if (parent.empty()) return std::unexpected(Error("credential store must have a parent"));
  std::string name = path_.filename().string();
  if (!unicode_text::is_valid_utf8(name)) {
    return std::unexpected(Error("credential store file name must be valid UTF-8"));
  }
  auto nonce = random_hex(8, "generate credential store nonce");
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  fs::path temp = parent / ("." + name + "." + *nonce + ".tmp");
  std::string bytes = serialize_manifest(manifest);
  if (auto w = write_new_private_file(temp, bytes, "credential store temporary file"); !w) {
    ::unlink(temp.c_str());
    return w;
  }
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    Error e = Error::os(errno).context("publish credential store " + show(path_));
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  }
  return sync_dir(parent);
}

// Builds the path without looking at the disk, so a returned path doesn't prove that the token
// file exists.
Result<fs::path> CredentialStore::token_file(std::string_view credential_id) const {
  if (!valid_id(credential_id)) return std::unexpected(Error(std::string(kBadCredentialId)));
  return token_dir_ / (std::string(credential_id) + ".token");
}

Result<CredentialSummary> CredentialStore::summary(const StoredCredential& record) const {
  auto file = token_file(record.credential_id);
  if (!file) return std::unexpected(std::move(file.error()));
  return summary_of(record, std::move(*file));
}

Result<std::vector<CredentialSummary>> CredentialStore::list() const {
  // Revoked and expired records are listed as well; their timestamps in the summary tell them
  // apart.
  auto lock = open_lock(false);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto manifest = load_manifest();
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  std::vector<CredentialSummary> out;
  out.reserve(manifest->credentials.size());
  for (const StoredCredential& r : manifest->credentials) {
    auto s = summary(r);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

Result<IssuedCredential> CredentialStore::create(const NewCredential& request) const {
  if (auto v = validate_label(request.label); !v) return std::unexpected(std::move(v.error()));
  const std::uint64_t now = now_ms();
  // An expiry equal to now is already past. The maximum value means the clock reads before 1970,
  // so no expiry can be judged against it.
  if (request.expires_at_ms && (now == std::numeric_limits<std::uint64_t>::max() || *request.expires_at_ms <= now)) {
    return std::unexpected(Error("credential expiry must be in the future"));
  }
  // The set merges the toolset's default scopes with the requested ones, sorted and without
  // repeats, so asking for a default scope again isn't an error. Requested scopes add to the
  // defaults and can't remove them.
  std::set<std::string> scope_set;
  const access::ScopeSet defaults = access::default_scopes(request.toolset);
  for (const std::string& s : defaults.members()) scope_set.insert(s);
  for (const std::string& s : request.scopes) scope_set.insert(s);
  std::vector<std::string> scopes(scope_set.begin(), scope_set.end());
  if (auto v = validate_scopes(scopes); !v) return std::unexpected(std::move(v.error()));

  auto lock = open_lock(true);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto manifest = load_manifest();
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // validate_manifest would catch a repeated label too, but only after the token file had been
  // written.
  for (const StoredCredential& r : manifest->credentials) {
    if (r.label == request.label) {
      return std::unexpected(Error("credential label " + quote_text(request.label) + " already exists"));
    }
  }
  std::string credential_id;
  // The id is "cred_" plus 32 digits, 37 characters in all, well within the limit of 80. A clash
  // with an existing record just draws another.
  for (;;) {
    auto id = random_hex(16, "generate MCP bearer token with OS CSPRNG");
    if (!id) return std::unexpected(std::move(id.error()));
    credential_id = "cred_" + *id;
    bool taken = std::any_of(manifest->credentials.begin(), manifest->credentials.end(),
                             [&](const StoredCredential& r) { return r.credential_id == credential_id; });
    if (!taken) break;
  }
  // No loop is needed for a clash here: write_manifest refuses a duplicate principal id, and the
  // new token file is then removed.
  auto principal = random_hex(16, "generate MCP bearer token with OS CSPRNG");
  if (!principal) return std::unexpected(std::move(principal.error()));
  auto token = generate_token();
  if (!token) return std::unexpected(std::move(token.error()));
  fs::path token_path = token_dir_ / (credential_id + ".token");
  // The token file comes before the manifest, so a published record already has its token on disk.
  // If the manifest can't be written, the file is unlinked below.
  if (auto w = write_new_private_file(token_path, token->view(), "credential token"); !w) {
    return std::unexpected(std::move(w.error()));
  }
  // The fields are filled by position. The two ones are credential_epoch and scope_revision, and
  // both timestamps start at the same now.
  StoredCredential record{credential_id,
                          "host_" + *principal,
                          request.label,
                          std::string(access::to_string(request.toolset)),
                          scopes,
                          token_digest_hex(token->view()),
                          1,
                          1,
                          now,
                          now,
                          request.expires_at_ms,
                          std::nullopt};
  manifest->credentials.push_back(record);
  // Ordering by id makes the file's layout independent of the order of creation. The local record
  // is a separate copy, so sorting doesn't affect the summary returned below.
  std::sort(manifest->credentials.begin(), manifest->credentials.end(),
            [](const StoredCredential& a, const StoredCredential& b) { return a.credential_id < b.credential_id; });
  if (auto w = write_manifest(*manifest); !w) {
    ::unlink(token_path.c_str());
    return std::unexpected(std::move(w.error()));
  }
  return IssuedCredential{summary_of(record, token_path), std::move(*token)};
}

Result<IssuedCredential> CredentialStore::rotate(std::string_view credential_id) const {
  if (!valid_id(credential_id)) return std::unexpected(Error(std::string(kBadCredentialId)));
  auto lock = open_lock(true);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto manifest = load_manifest();
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto it = std::find_if(manifest->credentials.begin(), manifest->credentials.end(),
                         [&](const StoredCredential& r) { return r.credential_id == credential_id; });
  const std::string shown = quote_text(credential_id);
  if (it == manifest->credentials.end()) return std::unexpected(Error("credential " + shown + " does not exist"));
  if (it->revoked_at_ms) return std::unexpected(Error("credential " + shown + " is revoked and cannot be rotated"));
  const std::uint64_t now = now_ms();
  if (it->expires_at_ms && *it->expires_at_ms <= now) {
    return std::unexpected(Error("credential " + shown + " is expired and cannot be rotated"));
  }
  fs::path token_path = token_dir_ / (std::string(credential_id) + ".token");
  if (auto r = reject_symlink_if_present(token_path, "credential token"); !r)
    return std::unexpected(std::move(r.error()));

  // Holds the old token so it can be put back if the manifest can't be written. A missing token
  // file is accepted: previous stays empty and the rotation supplies a new file.
  std::optional<SecretToken> previous;
  if (auto file = fs_private::open_read_no_follow(token_path); file) {
    if (auto r = verify_private_regular_file(token_path, *file, "credential token"); !r) {
      return std::unexpected(std::move(r.error()));
    }
    auto text = file->read_all();
    if (!text) return std::unexpected(io_error(text.error()).context("read credential token " + show(token_path)));
    // Whitespace around the token is tolerated, such as a final newline; only the trimmed digits
    // are kept for putting back.
    SecretToken held(std::move(*text));
    std::string_view trimmed = unicode_text::trim(held.view());
    if (!is_64_hex(trimmed)) {
      return std::unexpected(Error("credential token file must contain exactly 64 hexadecimal characters"));
    }
    previous.emplace(std::string(trimmed));
  } else if (file.error().code != ENOENT) {
    return std::unexpected(io_error(file.error()).context("open credential token " + show(token_path)));
  }

  auto token = generate_token();
  if (!token) return std::unexpected(std::move(token.error()));
  // Checked before either file is touched. Adding 1 to the maximum would wrap to 0, which
  // validate_manifest refuses.
  if (it->credential_epoch == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(Error("credential epoch overflow"));
  }
  if (auto w = atomic_replace_private_file(token_path, token->view(), "credential token"); !w) {
    return std::unexpected(std::move(w.error()));
  }
  // The epoch rises with the digest, so claims carrying the old epoch fail in
  // verify_trade_propose. The scope revision stays as it was, because the scopes haven't changed.
  it->token_sha256 = token_digest_hex(token->view());
  it->credential_epoch += 1;
  it->updated_at_ms = now;
  StoredCredential record = *it;
  if (auto w = write_manifest(*manifest); !w) {
    // The result of the rollback is ignored so that the caller sees the manifest error, which is
    // the original cause.
    if (previous) (void)atomic_replace_private_file(token_path, previous->view(), "credential token rollback");
    return std::unexpected(std::move(w.error()));
  }
  return IssuedCredential{summary_of(record, token_path), std::move(*token)};
}

}  // namespace vorn_mcp::credentials
