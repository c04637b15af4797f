// Bundle paths, archive unpacking with path checks, the swap and the start-up installation.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <fs_private/fs_private.hpp>
#include <hl_updater/bundle.hpp>
#include <json_io/read.hpp>

#include "private.hpp"

namespace hl_updater {

// Installs a staged update by unpacking its archive beside the running bundle and exchanging the
// two folders. apply_staged drives the sequence: staged record, digest and signature, unpacking
// into a per-process folder, identity check of the result, swap, then removal of the staged files.
// The steps up to the swap leave the running bundle untouched, so a failure there costs only the
// update. Archive entries pass through one path parser, and writes go through descriptors opened
// folder by folder, which keeps them below the destination. The next start calls
// cleanup_after_start to drop the previous bundle and leftovers.
JSON_IO_RECORD(BundleInfo);
JSON_IO_DEFINE_RECORD(BundleInfo, "struct BundleInfo", JSON_IO_FIELD(BundleInfo, app, Required),
                      JSON_IO_FIELD(BundleInfo, version, Required), JSON_IO_FIELD(BundleInfo, platform, Required))

namespace fs = std::filesystem;

namespace {

// Bounds what is read into memory for bundle.json, on disk and inside an archive; exactly 65536
// bytes still passes.
constexpr std::size_t kBundleJsonMax = 64 * 1024;

// Looks at the path itself, so a symbolic link to a regular file answers false. A missing file or
// a failed lookup also answers false, because the status then has another type.
bool is_regular_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

std::expected<BundleInfo, std::string> read_bundle_json_text(std::string_view text) {
  auto info = json_io::from_text<BundleInfo>(text);
  if (!info) return std::unexpected(info.error().to_string());
  return std::move(*info);
}

// Every failure, from a missing file to bad JSON, collapses into nothing. Type and size are taken
// from the open descriptor rather than the path, so they describe the very file that is then read.
std::optional<BundleInfo> read_bundle_json(const fs::path& bundle) {
  auto f = fs_private::open_read_no_follow(bundle / "bundle.json");
  if (!f) return std::nullopt;
  struct stat st {};
  if (::fstat(f->fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kBundleJsonMax))
    return std::nullopt;
  auto text = f->read_all();
  if (!text) return std::nullopt;
  auto info = read_bundle_json_text(*text);
  if (!info) return std::nullopt;
  return std::move(*info);
}

std::expected<void, UpdateError> identity_matches(const BundleInfo& info, std::string_view offered,
                                                  std::string_view running) {
  auto refuse = [](std::string why) { return std::unexpected(UpdateError::io("新包 bundle.json 不符: " + why)); };
  if (info.app != kAppName) return refuse("app " + info.app);
  if (info.platform != platform_key()) return refuse("platform " + info.platform);
  if (info.version != offered) return refuse("version " + info.version + " ≠ " + std::string(offered));
  if (!is_newer(running, info.version))
    return refuse("version " + info.version + " 不比 " + std::string(running) + " 新");
  return {};
}

std::string name_text(const fs::path& p) { return fs_private::display(p); }

// Path components of an archive entry, "." and empty ones left out; nothing when refused.
std::optional<std::vector<std::string>> entry_components(const char* raw) {
  // An empty list and no value mean different things to callers: "./" gives an empty list and is
  // skipped, while "/a" or "a/../b" gives no value and ends the whole operation. "top//bin/./x"
  // becomes top, bin, x.
  if (!raw) return std::nullopt;
  std::string_view s(raw);
  if (s.empty() || s.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound includes s.size() so that a trailing slash, as in "top/", gives one last empty part
  // that is dropped instead of a substr past the end.
  while (start <= s.size()) {
    auto slash = s.find('/', start);
    auto part = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Owns the libarchive handle, but neither the memory nor the descriptor it reads from; both must
// outlive it. Test ok before reading entries, since a failed open is reported only there. Copying
// is deleted because two owners would free the handle twice.
struct ArchiveReader {
  archive* a = archive_read_new();
  explicit ArchiveReader(std::string_view zip) {
    archive_read_support_format_zip(a);
    archive_read_support_filter_none(a);
    ok = archive_read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK;
  }
  explicit ArchiveReader(int fd) {
    archive_read_support_format_zip(a);
    archive_read_support_filter_none(a);
    ok = archive_read_open_fd(a, fd, 1 << 20) == ARCHIVE_OK;
  }
  ~ArchiveReader() { archive_read_free(a); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  std::string error() const {
    const char* e = archive_error_string(a);
    return e ? e : "无法读取归档";
  }
  bool ok = false;
};

// A symbolic link at `comps` (top-level folder first) may point at `target` when the target
// is relative, its ".." steps come first and do not climb above the bundle folder. With no
// path written through a link, every link then resolves inside the bundle.
bool link_target_ok(const std::vector<std::string>& comps, std::string_view target) {
  if (comps.size() < 2 || target.empty() || target.front() == '/') return false;
  // The number of folders between the bundle folder and the link, which is how many ".." steps it
  // may take. For top/lib/x the depth is 1: "../share/y" stays inside, "../../y" does not. For
  // top/x it is 0, so no ".." is allowed.
  const std::size_t depth = comps.size() - 2;
  std::size_t ups = 0;
  bool named = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    auto slash = target.find('/', start);
    auto part = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      // A ".." after a name is refused because that name may itself be a link, and the step up
      // would then start from wherever it leads. Counting steps is reliable only while they all
      // come first.
      if (named) return false;
      ++ups;
    } else if (!part.empty() && part != ".") {
      named = true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return ups <= depth;
}

// Opens (creating when missing) the folder comps[0..n) below `root`; a link or a file on the
// way is refused.
std::expected<fs_private::File, std::string> open_dirs(int root, const std::vector<std::string>& comps, std::size_t n,
                                                       bool create) {
  // Works on a duplicate so that closing the result does not close the caller's root. With n equal
  // to 0 the result is the root folder itself, which is what a top-level entry needs as its
  // parent.
  fs_private::File cur(::dup(root));
  for (std::size_t i = 0; i < n; ++i) {
    // An existing name is accepted here; the open below decides whether it is a real folder. Mode
    // 0700 keeps the folder writable for its content until the final modes are set.
    if (create && ::mkdirat(cur.fd(), comps[i].c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(comps[i] + ": " + detail::errno_text(errno));
    // One component is opened at a time because O_NOFOLLOW guards only the last component of a
    // path. Opening "a/b/c" in one call would follow a link at a or b.
    fs_private::File next(::openat(cur.fd(), comps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd() < 0) return std::unexpected(comps[i] + ": 路径经过链接或非目录");
    cur = std::move(next);
  }
  return cur;
}

std::string joined(const std::vector<std::string>& comps) {
  std::string out;
  for (const auto& c : comps) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

}  // namespace

// Decides from the path shape first and reads the disk only when it fits.
// /opt/quillmarch/bin/quillmarch gives root /opt/quillmarch and name quillmarch, provided
// bundle.json agrees.
std::optional<BundleRoot> app_bundle_root(const fs::path& exe) {
  if (!exe.has_filename() || !exe.has_parent_path()) return std::nullopt;
  const fs::path bin = exe.parent_path();
  if (bin.filename() != "bin" || !bin.has_parent_path()) return std::nullopt;
  const fs::path root = bin.parent_path();
  // Rejects /bin/x, whose root would be "/": a bundle needs a name and a parent folder for its
  // siblings.
  if (root.empty() || !root.has_filename() || root == root.root_path()) return std::nullopt;
  if (!is_regular_no_follow(root / "bundle.json")) return std::nullopt;
  auto info = read_bundle_json(root);
  if (!info || info->app != kAppName) return std::nullopt;
  return BundleRoot{root, exe.filename().string()};
}

fs::path old_app_path(const fs::path& bundle) { return bundle.parent_path() / (bundle.filename().string() + ".old"); }

std::string unpack_prefix(const fs::path& bundle) { return "." + name_text(bundle.filename()) + ".staging."; }

// For /opt/quillmarch and process 4242 this is /opt/.quillmarch.staging.4242. Being a sibling of
// the bundle matters because the swap works by renaming, which cannot cross file systems.
fs::path unpack_dir(const fs::path& bundle, long pid) {
  return bundle.parent_path() / (unpack_prefix(bundle) + std::to_string(pid));
}

// Reads the archive to its end without writing anything, since a second top-level folder may turn
// up in the last entry.
std::expected<void, UpdateError> check_archive_identity(std::string_view zip, std::string_view offered,
                                                        std::string_view running) {
  ArchiveReader r(zip);
  auto refuse = [](std::string why) { return std::unexpected(UpdateError::io("新包 bundle.json 不符: " + why)); };
  if (!r.ok) return refuse(r.error());
  std::optional<std::string> top;
  std::optional<BundleInfo> info;
  archive_entry* e = nullptr;
  for (;;) {
    // Moving to the next header skips whatever content of the previous entry was not read, so only
    // bundle.json is unpacked into memory. A libarchive warning counts as a refusal too, because
    // only ARCHIVE_OK is accepted.
    int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return refuse(r.error());
    auto comps = entry_components(archive_entry_pathname(e));
    if (!comps) return refuse("条目路径无效");
    if (comps->empty()) continue;
    if (top && *top != (*comps)[0]) return refuse("归档应只有一个顶层目录");
    top = (*comps)[0];
    // Exactly two components, so a bundle.json deeper in the tree, such as top/share/bundle.json,
    // is not taken for the bundle's own.
    if (comps->size() == 2 && (*comps)[1] == "bundle.json" && archive_entry_filetype(e) == AE_IFREG) {
      if (archive_entry_size(e) > static_cast<la_int64_t>(kBundleJsonMax)) return refuse("bundle.json 过大");
      std::string text(static_cast<std::size_t>(archive_entry_size(e)), '\0');
      // A short read is refused as well as an error, since the text was sized from the announced
      // length and would otherwise end in zero bytes.
      if (archive_read_data(r.a, text.data(), text.size()) != static_cast<la_ssize_t>(text.size()))
        return refuse(r.error());
      auto parsed = read_bundle_json_text(text);
      if (!parsed) return refuse(parsed.error());
      info = std::move(*parsed);
    }
  }
  if (!info) return refuse("缺少 bundle.json");
  return identity_matches(*info, offered, running);
}

std::expected<void, UpdateError> check_bundle_identity(const fs::path& bundle, std::string_view offered,
                                                       std::string_view running) {
  auto info = read_bundle_json(bundle);
  if (!info) return std::unexpected(UpdateError::io("新包 bundle.json 不符: 缺少或无法读取"));
  return identity_matches(*info, offered, running);
}

std::expected<void, std::string> unpack_archive(int zip_fd, const fs::path& dest, ArchiveLimits limits) {
  // The destination is opened once and everything is created relative to this descriptor, so
  // replacing the path by a link afterwards cannot redirect the writes.
  fs_private::File root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd() < 0) return std::unexpected(detail::errno_text(errno));
  // The reader starts at the descriptor's current position, so it has to be rewound in case the
  // caller has read from it.
  if (::lseek(zip_fd, 0, SEEK_SET) != 0) return std::unexpected(detail::errno_text(errno));
  ArchiveReader r(zip_fd);
  if (!r.ok) return std::unexpected(r.error());
  struct DirMode {
    std::vector<std::string> comps;
    mode_t mode;
  };
  // Folder modes are collected here and applied at the end. A parent that had no entry of its own
  // is not listed and keeps the mode it was created with.
  std::vector<DirMode> dir_modes;
  std::uint64_t entries = 0, total = 0;
  std::vector<char> buf(256 * 1024);
  archive_entry* e = nullptr;
  for (;;) {
    int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return std::unexpected(r.error());
    if (++entries > limits.max_entries)
      return std::unexpected("条目超过 " + std::to_string(limits.max_entries) + " 个");
    const char* raw = archive_entry_pathname(e);
    auto comps = entry_components(raw);
    if (!comps) return std::unexpected(std::string("拒绝条目路径 ") + (raw ? raw : "?"));
    if (comps->empty()) continue;
    const std::string shown = joined(*comps);
    if (archive_entry_hardlink(e)) return std::unexpected("拒绝硬链接 " + shown);
    const auto type = archive_entry_filetype(e);
    const mode_t perm = archive_entry_perm(e) & 0777;  // set-id and sticky bits dropped
    const std::string& name = comps->back();
    if (type == AE_IFDIR) {
      auto dir = open_dirs(root.fd(), *comps, comps->size(), true);
      if (!dir) return std::unexpected(dir.error());
      dir_modes.push_back({*comps, perm});
      continue;
    }
    // Archives need not list a folder before its files, so missing parents are created here.
    auto parent = open_dirs(root.fd(), *comps, comps->size() - 1, true);
    if (!parent) return std::unexpected(parent.error());
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(e);
      if (!target || !link_target_ok(*comps, target))
        return std::unexpected("拒绝指向包外的符号链接 " + shown + " -> " + (target ? target : ""));
      if (::symlinkat(target, parent->fd(), name.c_str()) != 0)
        return std::unexpected(shown + ": " + detail::errno_text(errno));
      continue;
    }
    if (type != AE_IFREG) return std::unexpected("拒绝特殊文件 " + shown);
    // total never exceeds the limit at this point, so the subtraction cannot wrap. With a limit of
    // 100 and 70 already unpacked, an entry announcing 40 is refused before its file is created.
    if (archive_entry_size_is_set(e) && static_cast<std::uint64_t>(archive_entry_size(e)) > limits.max_bytes - total)
      return std::unexpected("解压内容超过上限");
    // O_EXCL makes a repeated entry fail instead of overwriting the first, and it also refuses a
    // link already standing at that name.
    fs_private::File out(
        ::openat(parent->fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd() < 0) return std::unexpected(shown + ": " + detail::errno_text(errno));
    for (;;) {
      la_ssize_t n = archive_read_data(r.a, buf.data(), buf.size());
      if (n < 0) return std::unexpected(r.error());
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      // Counts the real bytes, because the announced size may be absent or too small. The test
      // comes before the write, so no more than the limit reaches the disk.
      if (total > limits.max_bytes) return std::unexpected("解压内容超过上限");
      // write may take only part of the buffer; off advances by what was accepted until the whole
      // piece is stored.
      for (la_ssize_t off = 0; off < n;) {
        ssize_t w = ::write(out.fd(), buf.data() + off, static_cast<std::size_t>(n - off));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected(shown + ": " + detail::errno_text(errno));
        off += w;
      }
    }
    // fchmod sets the archive's permissions exactly, whereas the mode given at creation is reduced
    // by the umask.
    if (::fchmod(out.fd(), perm) != 0) return std::unexpected(shown + ": " + detail::errno_text(errno));
  }
  // Folder modes last, deepest first, so that a read-only folder did not stop its own content.
  std::sort(dir_modes.begin(), dir_modes.end(),
            [](const DirMode& a, const DirMode& b) { return a.comps.size() > b.comps.size(); });
  // Each folder is reached again through its parents, which must still be searchable. Setting top
  // to 0600 before top/lib would make top/lib unreachable for an ordinary user, hence the order by
  // depth.
  for (const auto& d : dir_modes) {
    auto dir = open_dirs(root.fd(), d.comps, d.comps.size(), false);
    if (!dir || ::fchmod(dir->fd(), d.mode) != 0) return std::unexpected(joined(d.comps) + ": 无法设置权限");
  }
  return {};
}

// Both folders must be on one file system. On success the new bundle stands at current; after a
// refusal before the first move, both are where they were.
std::expected<void, UpdateError> swap_app_dirs(const fs::path& current, const fs::path& fresh, bool allow_exchange) {
  const fs::path old = old_app_path(current);
  std::error_code ec;
  if (fs::symlink_status(old, ec).type() != fs::file_type::not_found && !ec) {
    // A folder cannot be renamed onto a non-empty one, so an earlier previous bundle has to go
    // first. If something stands there and cannot be removed, the swap stops before touching
    // current.
    fs::remove_all(old, ec);
    if (ec) return std::unexpected(UpdateError::io("清上代 .old.app 失败: " + ec.message()));
  }
  if (allow_exchange) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, current.c_str(), RENAME_EXCHANGE) == 0) {
      // The previous bundle now sits where the new one was; keep it beside B until the next
      // start. Should this rename fail, the unpack folder's removal takes it away.
      fs::rename(fresh, old, ec);
      return {};
    }
    // These three codes mean that the kernel or file system lacks the exchange, so the two renames
    // below take over. Others, such as a permission error, are reported at once with nothing
    // moved.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return std::unexpected(UpdateError::io("让位失败: " + detail::errno_text(errno)));
  }
  fs::rename(current, old, ec);
  if (ec) return std::unexpected(UpdateError::io("让位失败: " + ec.message()));
  // Between the two renames no bundle stands at current. If this one fails, the previous bundle is
  // moved back before the error is returned.
  fs::rename(fresh, current, ec);
  if (ec) {
    std::error_code ignored;
    fs::rename(old, current, ignored);
    return std::unexpected(UpdateError::io("staged .app 入位失败: " + ec.message()));
  }
  return {};
}

namespace {

// The SHA-256 of the whole open file, read in pieces: the archive is never held in memory.
std::expected<std::array<unsigned char, 32>, std::string> digest_of(int fd) {
  std::array<unsigned char, 32> out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    // EVP_MD_CTX_free accepts null, so this one branch serves both a failed allocation and a
    // failed start.
    EVP_MD_CTX_free(ctx);
    return std::unexpected(std::string("SHA-256 不可用"));
  }
  std::vector<char> buf(1 << 20);
  off_t at = 0;
  for (;;) {
    // pread carries its own offset and leaves the descriptor's position alone. An interrupted call
    // is repeated at the same offset, so no bytes are skipped or hashed twice.
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      EVP_MD_CTX_free(ctx);
      return std::unexpected(detail::errno_text(e));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n));
    at += n;
  }
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

std::expected<std::optional<fs::path>, UpdateError> apply_staged(const fs::path& exe, const fs::path& staging_dir,
                                                                 std::string_view running,
                                                                 const ApplyOptions& options) {
  using Result = std::expected<std::optional<fs::path>, UpdateError>;
  auto staged = read_staged(staging_dir);
  if (!staged) return Result{std::nullopt};
  // Covers a record left behind after its version was installed: with 1.5.0 running and 1.5.0
  // staged, the files are removed and the start goes on normally.
  if (!is_newer(running, staged->version)) {
    clear_staged(staging_dir);
    return Result{std::nullopt};
  }
  // Asked only once a newer update is waiting, so a program run from a build tree without one gets
  // no error.
  auto bundle = app_bundle_root(exe);
  if (!bundle) return std::unexpected(UpdateError::io("当前进程不在 .app 包内，拒绝换体"));

  auto file = fs_private::open_read_no_follow(staging_dir / "staged.zip");
  if (!file) return std::unexpected(UpdateError::io(file.error().text()));
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return std::unexpected(UpdateError::io(detail::errno_text(errno)));

  // The archive is checked again before anything of it is used: it lay on disk since the
  // check that staged it. The digest and the unpacking read the same open file. A staged
  // update that fails stays where it is, as every failure before a successful swap leaves it:
  // it is refused again at the next start before anything of it is unpacked or used, and the
  // next check that stages replaces it.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxArtifactBytes)
    return std::unexpected(UpdateError::too_large());
  // The digest is computed from the open file and used twice: compared as text with the staged
  // record, then passed in raw form to the signature check. The signature therefore covers the
  // bytes actually read, not the value written in staged.json.
  auto digest = digest_of(file->fd());
  if (!digest) return std::unexpected(UpdateError::io(digest.error()));
  const std::string actual = detail::hex(digest->data(), digest->size());
  if (!detail::digest_matches(staged->sha256, actual))
    return std::unexpected(UpdateError::sha256_mismatch(staged->sha256, actual));
  if (!detail::ed25519_verify(*digest, staged->sig, options.public_key_hex))
    return std::unexpected(UpdateError::signature());

  const fs::path& b = bundle->root;
  const fs::path u = unpack_dir(b, options.pid != 0 ? options.pid : static_cast<long>(::getpid()));
  // Process ids are reused, so a folder from an earlier run may carry this name. mkdir fails if
  // anything still stands there, which guarantees that unpacking starts in an empty folder owned
  // by this process.
  remove_quietly(u);
  if (::mkdir(u.c_str(), 0700) != 0) return std::unexpected(UpdateError::io(detail::errno_text(errno)));
  if (auto un = unpack_archive(file->fd(), u, options.limits); !un)
    return std::unexpected(UpdateError::io("解压失败: " + un.error()));

  // Only real folders are counted. The folder's name is free, because the swap moves it to the
  // running bundle's path.
  std::vector<fs::path> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(u, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() == fs::file_type::directory) candidates.push_back(it->path());
    // Leaves before increment can overwrite ec, so a failed status lookup is still seen after the
    // loop.
    if (ec) break;
  }
  if (ec) {
    remove_quietly(u);
    return std::unexpected(UpdateError::io(ec.message()));
  }
  if (candidates.size() != 1) {
    remove_quietly(u);
    return std::unexpected(
        UpdateError::io("解压目录应有且仅有 1 个顶层 .app，实际 " + std::to_string(candidates.size()) + " 个"));
  }
  const fs::path& a = candidates.front();
  // The path returned at the end reuses the running executable's name, so the new bundle must hold
  // a regular file there. Finding out after the swap would leave nothing to start.
  if (!is_regular_no_follow(a / "bin" / bundle->exe_name)) {
    remove_quietly(u);
    return std::unexpected(UpdateError::io("新包缺二进制 bin/" + bundle->exe_name));
  }
  // The signature covers the archive's digest, not the version in staged.json. Comparing that
  // version with the one inside the signed archive keeps an edited record from presenting an older
  // build as newer.
  if (auto id = check_bundle_identity(a, staged->version, running); !id) {
    remove_quietly(u);
    return std::unexpected(id.error());
  }
  if (auto sw = swap_app_dirs(b, a, options.allow_exchange); !sw) {
    remove_quietly(u);
    return std::unexpected(sw.error());
  }
  // Cleared only now that the new bundle is in place; clearing earlier would lose the update if
  // the swap failed.
  clear_staged(staging_dir);
  remove_quietly(u);
  // The path is the one this process was started from, but it now leads to the new bundle's
  // executable.
  return Result{b / "bin" / bundle->exe_name};
}

// Meant for a bundle that has started, since it deletes the previous one that a swap kept. Outside
// a bundle it does nothing, and removal errors are dropped.
void cleanup_after_start(const fs::path& exe) {
  auto bundle = app_bundle_root(exe);
  if (!bundle) return;
  remove_quietly(old_app_path(bundle->root));
  const fs::path parent = bundle->root.parent_path();
  // A relative root such as "quillmarch" has an empty parent path, which cannot be listed.
  if (parent.empty() || !bundle->root.has_filename()) return;
  const std::string prefix = unpack_prefix(bundle->root);
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    // Matches the prefix without the process id, so folders left by other processes go too:
    // .quillmarch.staging.4242 is removed, quillmarch itself is not. Both sides pass through
    // name_text and so compare in the same form.
    if (name_text(it->path().filename()).starts_with(prefix)) remove_quietly(it->path());
  }
}

}  // namespace hl_updater
