/*
 * Manages the files by which one running gateway makes itself known: its directories, a lock file
 * and the runtime descriptor. A caller acquires a RuntimeClaim and hands it to
 * publish_runtime_descriptor, which writes the descriptor and returns a guard holding the claim.
 * The guard's destructor removes the descriptor if it still carries the guard's generation, and
 * afterwards lets go of the lock. Writer, reader and cleanup are tied together by that generation
 * string. Failures come back as results with a context that names the step and, in most cases, the
 * path.
 */
#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <file_lock/file_lock.hpp>
#include <json_io/read.hpp>
#include <json_io/write.hpp>
#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/config.hpp>
#include <vorn_mcp/runtime.hpp>

namespace vorn_mcp::runtime {

namespace fs = std::filesystem;
using error::Error;
using error::Result;

namespace {

std::string show(const fs::path& p) { return fs_private::display(p); }

// A directory that already exists is not an error. The context string must end in a space, as the
// path is appended directly.
Result<> create_directories(const fs::path& dir, std::string_view context) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(Error::os(ec.value()).context(std::string(context) + show(dir)));
  return {};
}

}  // namespace

Result<RuntimeIdentity> RuntimeIdentity::generate() {
  unsigned char bytes[16];
  // getentropy fills the whole buffer or fails, so there is no partial read to handle; 16 bytes is
  // well under its limit of 256.
  if (::getentropy(bytes, sizeof bytes) != 0) {
    return std::unexpected(Error::os(errno).context("generate gateway runtime identity"));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  RuntimeIdentity id;
  for (unsigned char b : bytes) {
    // Two digits a byte, high half first, so 0x0f gives "0f" and the result is always 32
    // characters long.
    id.generation += kDigits[b >> 4];
    id.generation += kDigits[b & 0xf];
  }
  id.pid = static_cast<std::uint32_t>(::getpid());
  return id;
}

// This and the health snapshot carry the same pid and generation, so the two records of one start
// can be matched with each other.
RuntimeDescriptor RuntimeIdentity::descriptor(std::string endpoint, std::string catalog_revision) const {
  return {std::move(endpoint), pid, generation, std::string(kProtocol), std::move(catalog_revision)};
}

HealthSnapshot RuntimeIdentity::health_snapshot(std::string catalog_revision) const {
  return {"ok", pid, generation, std::string(kProtocol), std::move(catalog_revision)};
}

// lstat looks at the link itself, where stat would report its target. A missing path passes, which
// lets callers use this before they create the file; other lstat failures are returned.
Result<> reject_symlink_if_present(const fs::path& path, std::string_view label) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(Error::os(errno).context("inspect " + std::string(label) + " " + show(path)));
  }
  if (S_ISLNK(st.st_mode)) {
    return std::unexpected(Error(std::string(label) + " " + show(path) + " must not be a symbolic link"));
  }
  return {};
}

// Syncing a file does not make its directory entry durable; a rename needs the directory itself
// synced to survive a crash.
Result<> sync_parent_directory(const fs::path& dir) {
  if (auto r = fs_private::sync_directory(dir); !r) {
    return std::unexpected(Error::io(r.error()).context("sync runtime directory " + show(dir)));
  }
  return {};
}

// Writes a temp file, syncs it and renames it over the target, so a reader finds either the old
// content or the complete new one. Steps that fail between creating the temp file and renaming it
// remove it again.
Result<> atomic_write_descriptor(const fs::path& path, const RuntimeDescriptor& descriptor) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return std::unexpected(Error("runtime file must have a parent directory"));
  if (auto r = create_directories(parent, "create runtime directory "); !r) return r;
  if (auto r = reject_symlink_if_present(path, "runtime file"); !r) return r;
  std::string name = path.filename().string();
  if (name.empty() || name == ".." || !unicode_text::is_valid_utf8(name)) {
    return std::unexpected(Error("runtime file name must be valid UTF-8"));
  }
  // In the same directory because rename cannot cross file systems. For runtime.json and a
  // generation starting 4f2a the name is .runtime.json.4f2a….tmp, so two starts do not share a
  // temp file.
  fs::path temp = parent / ("." + name + "." + descriptor.generation + ".tmp");
  auto file = fs_private::create_new_private_file(temp);
  if (!file) return std::unexpected(Error::io(file.error()).context("create runtime temp file " + show(temp)));
  const std::string bytes = to_runtime_json(descriptor);
  auto written = file->write_all(bytes);
  // Synced before the rename, so that after a crash the final name does not point at content that
  // never reached the disk.
  if (written) written = file->sync();
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(Error::io(written.error()).context("publish runtime file " + show(path)));
  }
  *file = fs_private::File();  // closed before the rename
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // The error is built first because unlink may overwrite errno.
    Error e = Error::os(errno).context("publish runtime file " + show(path));
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  }
  // The descriptor already stands under its final name here, so an error from this step is about
  // durability, not about missing content.
  return sync_parent_directory(parent);
}

// The path is checked, then the open descriptor, then that both are the same file; only after that
// are permissions, size and content looked at. Keep that order, since the later checks mean little
// if the path and the open file differ.
Result<std::optional<RuntimeDescriptor>> read_runtime_descriptor(const fs::path& path) {
  if (auto r = reject_symlink_if_present(path, "runtime file"); !r) return std::unexpected(std::move(r.error()));
  const std::string shown = show(path);
  auto file = fs_private::open_read_no_follow(path);
  if (!file) {
    // The link check lets a missing file pass, so absence is recognised here. That also covers a
    // file removed between the two steps, for instance by a gateway shutting down.
    if (file.error().code == ENOENT) return std::optional<RuntimeDescriptor>();
    return std::unexpected(Error::io(file.error()).context("open runtime file " + shown));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected(Error::os(errno).context("inspect runtime file " + shown));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(Error("runtime file " + shown + " must be a regular non-symlink file"));
  // Refills st from the open file. The size check below relies on these values, not on those of
  // the earlier lstat.
  if (::fstat(file->fd(), &st) != 0) {
    return std::unexpected(Error::os(errno).context("inspect open runtime file " + shown));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error("runtime file " + shown + " must be a regular file"));
  if (auto r = fs_private::verify_same_file(path, *file); !r) {
    return std::unexpected(
        Error::io(r.error()).context("runtime file " + shown + " changed while it was being opened"));
  }
  if (auto r = fs_private::verify_private_permissions(path, *file); !r) {
    return std::unexpected(Error::io(r.error()).context("runtime file " + shown +
                                                        " must not be accessible by users other than its owner"));
  }
  // Checked before reading, so an oversized file is not loaded into memory. A file of exactly the
  // limit is accepted.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxRuntimeFileBytes) {
    return std::unexpected(Error("runtime file " + shown + " exceeds 64 KiB"));
  }
  auto text = file->read_all();
  if (!text) return std::unexpected(Error::io(text.error()).context("read runtime file " + shown));
  return parse_runtime_descriptor(*text);
}

// Gives .runtime.json.lock beside runtime.json. The lock needs a file of its own because each
// publish replaces the runtime file by rename, and a lock stays with the old file, not with the
// name.
Result<fs::path> runtime_lock_path(const fs::path& runtime_file) {
  fs::path parent = runtime_file.parent_path();
  if (parent.empty()) return std::unexpected(Error("runtime file must have a parent directory"));
  std::string name = runtime_file.filename().string();
  if (name.empty() || name == ".." || name == "." || !unicode_text::is_valid_utf8(name)) {
    return std::unexpected(Error("runtime file name must be valid UTF-8"));
  }
  return parent / ("." + name + ".lock");
}

bool is_lock_contention(int os_code) noexcept { return file_lock::is_lock_contention(os_code); }

// The lock is the claim, not the presence of the file: nothing here deletes the lock file, and one
// left by an earlier run is opened and reused.
Result<RuntimeClaim> RuntimeClaim::acquire(const fs::path& runtime_file) {
  fs::path parent = runtime_file.parent_path();
  if (parent.empty()) return std::unexpected(Error("runtime file must have a parent directory"));
  if (auto r = create_directories(parent, "create runtime directory "); !r)
    return std::unexpected(std::move(r.error()));
  auto lock_path = runtime_lock_path(runtime_file);
  if (!lock_path) return std::unexpected(std::move(lock_path.error()));
  const std::string shown = show(*lock_path);
  if (auto r = reject_symlink_if_present(*lock_path, "runtime lock"); !r) return std::unexpected(std::move(r.error()));
  // O_NOFOLLOW refuses a link put there after the check above, O_NONBLOCK keeps the open from
  // waiting on a special file before the regular-file test, and O_CLOEXEC keeps the descriptor out
  // of programs started by exec. The mode is narrowed a few steps further down.
  fs_private::File file(::open(lock_path->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!file.is_open()) return std::unexpected(Error::os(errno).context("open runtime lock " + shown));
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) {
    return std::unexpected(Error::os(errno).context("read runtime lock metadata " + shown));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error("runtime lock " + shown + " must be a regular file"));
  if (auto r = fs_private::set_private_file_permissions(*lock_path); !r) {
    return std::unexpected(Error::io(r.error()).context("restrict runtime lock " + shown));
  }
  // Tries once instead of waiting, so a second gateway fails at once. Contention gets its own
  // message to set it apart from a real locking error.
  if (auto r = file_lock::try_lock(file, true); !r) {
    if (is_lock_contention(r.error().code)) {
      return std::unexpected(
          Error::io(r.error()).context("another VornCLI MCP gateway startup owns runtime lock " + shown));
    }
    return std::unexpected(Error::io(r.error()).context("lock runtime claim " + shown));
  }
  // The open file moves into the claim; closing it would give up the lock.
  return RuntimeClaim(std::move(*lock_path), std::move(file));
}

// generation_ is copied before descriptor is moved from. Members are initialised in the order the
// class declares them, so generation_ must stay declared ahead of descriptor_.
RuntimeFileGuard::RuntimeFileGuard(fs::path path, RuntimeDescriptor descriptor, RuntimeClaim claim)
    : path_(std::move(path)),
      generation_(descriptor.generation),
      descriptor_(std::move(descriptor)),
      claim_(std::move(claim)) {}

RuntimeFileGuard::RuntimeFileGuard(RuntimeFileGuard&& o) noexcept
    : path_(std::move(o.path_)),
      generation_(std::move(o.generation_)),
      descriptor_(std::move(o.descriptor_)),
      claim_(std::move(o.claim_)),
      armed_(o.armed_) {
  // Without this the destructor of the moved-from guard would remove the file the new guard now
  // owns.
  o.armed_ = false;
  // Moving from an optional leaves it engaged, so it is emptied explicitly.
  o.claim_.reset();
}

// The order matters: with the lock still held, no other claimant can publish between the
// generation check and the unlink. A destructor cannot return the cleanup error, so a caller who
// needs it must call cleanup() first.
RuntimeFileGuard::~RuntimeFileGuard() {
  (void)cleanup();
  claim_.reset();
}

// Once it has succeeded, further calls do nothing. After an error the guard stays armed, so a
// later call or the destructor tries again.
Result<> RuntimeFileGuard::cleanup() {
  if (!armed_) return {};
  auto current = read_runtime_descriptor(path_);
  if (!current) return std::unexpected(std::move(current.error()));
  // A file with another generation belongs to another start and is left in place. A missing or
  // unparsable one is not touched either; in all these cases the guard counts its work as done.
  if (*current && (*current)->generation == generation_) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(Error::os(errno).context("remove runtime file " + show(path_)));
    }
  }
  armed_ = false;
  return {};
}

// Takes the claim by value, so if the write fails the claim goes away with the parameter and no
// guard is created.
Result<RuntimeFileGuard> publish_runtime_descriptor(const fs::path& path, const RuntimeDescriptor& descriptor,
                                                    RuntimeClaim claim) {
  if (auto r = atomic_write_descriptor(path, descriptor); !r) return std::unexpected(std::move(r.error()));
  return RuntimeFileGuard(path, descriptor, std::move(claim));
}

// Works in two passes: the first collects the distinct parents and creates nothing, so a path
// without a parent fails before the disk is touched. An error in the second pass leaves
// directories handled earlier as they are.
Result<> prepare_gateway_directories(const fs::path& runtime_file, const fs::path& legacy_token_file,
                                     const fs::path& credential_store, bool private_dirs) {
  const fs::path default_dir = config::default_gateway_directory();
  std::vector<fs::path> parents;
  for (const fs::path* p : {&runtime_file, &legacy_token_file, &credential_store}) {
    fs::path parent = p->parent_path();
    if (parent.empty()) return std::unexpected(Error("gateway storage file must have a parent directory"));
    bool seen = false;
    // Compares component by component, so /a//b and /a/b count as one. Three files in the same
    // directory give a single entry.
    for (const fs::path& q : parents) seen = seen || std::equal(q.begin(), q.end(), parent.begin(), parent.end());
    if (!seen) parents.push_back(std::move(parent));
  }
  for (const fs::path& dir : parents) {
    const std::string shown = show(dir);
    // Both sides are normalised, so another spelling of the default directory still gets the
    // stricter treatment.
    const bool is_default = config::lexical_normalize(dir) == config::lexical_normalize(default_dir);
    struct stat st {};
    bool is_new = false;
    // Whether the directory is new has to be recorded before it is created below; afterwards the
    // two cases look the same.
    if (::lstat(dir.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::unexpected(Error::os(errno).context("inspect gateway directory " + shown));
      is_new = true;
    } else if (S_ISLNK(st.st_mode)) {
      return std::unexpected(Error("gateway storage directory " + shown + " must not be a symbolic link"));
    } else if (!S_ISDIR(st.st_mode)) {
      return std::unexpected(Error("gateway storage directory " + shown + " must be a directory"));
    } else if (is_default && st.st_uid != ::geteuid()) {
      // The default directory sits in a place other users can write to: one they made
      // first must not be used.
      return std::unexpected(Error("gateway storage directory " + shown + " must be owned by the current user"));
    }
    if (auto r = create_directories(dir, "create gateway directory "); !r) return r;
    // An existing directory that is not the default keeps its mode unless private_dirs is set,
    // since the user may share it with other files. Parents created along the way are not
    // restricted, just dir itself.
    if (is_new || private_dirs || is_default) {
      if (auto r = fs_private::set_private_dir_permissions(dir); !r) {
        return std::unexpected(Error::io(r.error()).context("restrict gateway directory " + shown));
      }
    }
  }
  return {};
}

Result<> prepare_runtime_directories_with_store(const fs::path& runtime_file, const fs::path& legacy_token_file,
                                                const fs::path& credential_store) {
  return prepare_gateway_directories(runtime_file, legacy_token_file, credential_store, false);
}

Result<> prepare_private_runtime_directories_with_store(const fs::path& runtime_file, const fs::path& legacy_token_file,
                                                        const fs::path& credential_store) {
  return prepare_gateway_directories(runtime_file, legacy_token_file, credential_store, true);
}

// Returns a changed copy and leaves this state as it was; both go on sharing the same prototype
// server. A null hook clears the one set before.
GatewayState GatewayState::with_principal_lifecycle_hook(std::shared_ptr<auth::PrincipalLifecycleHook> hook) const {
  GatewayState copy = *this;
  copy.hook_ = std::move(hook);
  return copy;
}

}  // namespace vorn_mcp::runtime
