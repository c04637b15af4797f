// The building blocks of the migration: the marker file, the record of every migrated file,
// the copies into the staging folder, the completion of an existing target by hard links, the
// merging of marker contents and the millisecond clock.
#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <limits>
#include <memory>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <file_io/file_io.hpp>
#include <file_io/read.hpp>
#include <fs_private/fs_private.hpp>
#include <json_io/record_io.hpp>
#include <quillmarch/smart_money_search/model.hpp>
#include <sqlite/sqlite.hpp>
#include <unicode_text/unicode_text.hpp>

#include "common.hpp"
#include "hashing.hpp"
#include "marker_text.hpp"

namespace quillmarch::smart_money::migration {

using detail::ArtifactView;
using detail::fail;
using detail::MarkerView;
using detail::os_error;
using detail::shown;

// ---- marker -------------------------------------------------------------------------------

namespace {

// Makes the staged copies, describes each in a record and keeps the marker that lists them. A
// marker is read through views when its text has the written layout and through the JSON parser
// otherwise; both routes end in the same checks, which writing does not run. Copies go to new
// names only, and a record takes its size and digest from the staged file. For an existing target,
// staged files are linked in where none stands, and the names of those kept are merged with the
// earlier marker. Errors return as text and nothing is rolled back, so the caller decides what
// happens to the staging folder.
struct StatusName {
  MigrationStatus status;
  std::string_view text;
};
// Used in both directions. The texts stand in markers on disk, so changing one makes those markers
// unreadable, and a status without a row would be written as "migrated".
constexpr std::array<StatusName, 3> kStatusNames{{
    {MigrationStatus::Migrated, "migrated"},
    {MigrationStatus::AdoptedExistingTarget, "adopted_existing_target"},
    {MigrationStatus::RecoveredExistingTarget, "recovered_existing_target"},
}};

// Filled at compile time. Digits of both cases are accepted.
constexpr std::array<bool, 256> kHexDigit = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("0123456789abcdefABCDEF")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// Every digit looked up, no early exit: a marker's 2,000 digests are read at every start.
bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  bool all = true;
  // Without the cast a byte above 127 could be a negative index where char is signed.
  for (char c : s) all &= kHexDigit[static_cast<unsigned char>(c)];
  return all;
}

// For each text, whether an earlier one in the list equals it. A marker holds thousands of
// paths, written sorted: that case is one pass, and nothing is allocated per path.
std::vector<bool> repeats_of_earlier(const std::vector<std::string_view>& texts) {
  std::vector<bool> out(texts.size(), false);
  // In sorted text equal entries are neighbours, so comparing with the previous one is enough: a,
  // b, b gives false, false, true.
  if (std::ranges::is_sorted(texts)) {
    for (std::size_t i = 1; i < texts.size(); ++i) out[i] = texts[i] == texts[i - 1];
    return out;
  }
  // Otherwise positions are sorted and the texts stay where they are. The stable sort keeps equal
  // texts in list order, so the first one stays unmarked: b, a, b gives the order 1, 0, 2 and
  // marks only position 2.
  std::vector<std::size_t> order(texts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return texts[i]; });
  for (std::size_t k = 1; k < order.size(); ++k) out[order[k]] = texts[order[k]] == texts[order[k - 1]];
  return out;
}

}  // namespace

std::string_view status_text(MigrationStatus status) {
  for (const auto& n : kStatusNames)
    if (n.status == status) return n.text;
  return "migrated";
}

// The text must match a table entry exactly, case included. On an unknown one the reader fails and
// v keeps its value.
bool read_json(json_io::Reader& r, MigrationStatus& v) {
  std::string text;
  if (!r.read_string(text, "variant identifier")) return false;
  for (const auto& n : kStatusNames) {
    if (n.text == text) {
      v = n.status;
      return true;
    }
  }
  return r.fail("unknown variant `" + text +
                "`, expected one of `migrated`, `adopted_existing_target`, `recovered_existing_target`");
}

void write_json(json_io::Writer& w, MigrationStatus v) { w.string(status_text(v)); }

// The marker is read and written from these tables, in this key order; the flag is written only
// when true and the preserved paths only when there are some.
JSON_IO_RECORD_IO(ArtifactRecord);
JSON_IO_DEFINE_STRICT_RECORD_IO(ArtifactRecord, "ArtifactRecord",
                                JSON_IO_IO_FIELD(ArtifactRecord, relative_path, Required),
                                JSON_IO_IO_FIELD(ArtifactRecord, source, Required),
                                JSON_IO_IO_FIELD(ArtifactRecord, bytes, Required),
                                JSON_IO_IO_FIELD(ArtifactRecord, sha256, Required))

JSON_IO_RECORD_IO(MigrationMarker);
// A marker without the flag reads as not finished, which is what makes migrate() take up the
// search part again.
JSON_IO_DEFINE_STRICT_RECORD_IO(MigrationMarker, "MigrationMarker",
                                JSON_IO_IO_FIELD(MigrationMarker, schema_version, Required),
                                JSON_IO_IO_FIELD(MigrationMarker, status, Required),
                                JSON_IO_IO_FIELD(MigrationMarker, completed_at_ms, Required),
                                JSON_IO_IO_FIELD_OMIT_EMPTY(MigrationMarker, search_migration_complete, Default),
                                JSON_IO_IO_FIELD(MigrationMarker, artifacts, Required),
                                JSON_IO_IO_FIELD_OMIT_EMPTY(MigrationMarker, preserved_paths, Default))

std::string serialize_marker(const MigrationMarker& m) {
  std::string out;
  // The quick reading recognises only the layout produced here. Another style would still be read,
  // but through the general parser at each start.
  json_io::Writer w(out, json_io::Style::Pretty);
  write_json(w, m);
  return out;
}

// Ends at the first broken rule and names the path concerned, so the order of the checks decides
// which message a marker with several faults gets.
Result<> detail::check_marker(const MarkerView& m, const std::string& p) {
  if (m.schema_version != 1)
    return fail("迁移 marker {} schema_version={}，当前仅支持 {}", p, std::to_string(m.schema_version), "1");
  // Adopting a target copies nothing, so records would contradict the status. The other two
  // statuses need at least one.
  if (m.status == MigrationStatus::AdoptedExistingTarget) {
    if (!m.artifacts.empty() || !m.preserved_paths.empty())
      return fail("迁移 marker {} 的 adopted 状态不能包含 artifact 或 preserved 记录", p);
  } else if (m.artifacts.empty()) {
    return fail("迁移 marker {} 缺少 artifact 记录", p);
  }
  std::vector<std::string_view> paths;
  paths.reserve(m.artifacts.size());
  for (const ArtifactView& a : m.artifacts) paths.push_back(a.relative_path);
  // Worked out while the paths are still in the order of the artifacts, because the loop below
  // uses the same index for both. The sort has to come after that loop.
  const std::vector<bool> path_repeats = repeats_of_earlier(paths);
  for (std::size_t i = 0; i < m.artifacts.size(); ++i) {
    const ArtifactView& a = m.artifacts[i];
    if (!is_plain_relative_text(a.relative_path))
      return fail("迁移 marker {} 包含不安全 artifact 路径：{}", p, a.relative_path);
    if (path_repeats[i]) return fail("迁移 marker {} 包含重复 artifact：{}", p, a.relative_path);
    if (a.source.empty() || !is_hex64(a.sha256))
      return fail("迁移 marker {} 的 artifact 元数据无效：{}", p, a.relative_path);
  }
  // The binary search below gives correct answers only on sorted paths.
  if (!std::ranges::is_sorted(paths)) std::ranges::sort(paths);  // written sorted
  const std::vector<std::string_view>& kept = m.preserved_paths;
  const std::vector<bool> kept_repeats = repeats_of_earlier(kept);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // A kept file must also have a record: with config.json as the only artifact, a preserved
    // data/state.json is rejected.
    if (!is_plain_relative_text(kept[i]) || !std::ranges::binary_search(paths, kept[i]) || kept_repeats[i])
      return fail("迁移 marker {} 包含无效 preserved 路径：{}", p, kept[i]);
  }
  return {};
}

Result<MigrationMarker> read_marker(const fs::path& path) {
  if (auto ok = ensure_regular_file(path); !ok) return std::unexpected(std::move(ok.error()));
  auto text = detail::read_no_follow(path);
  if (!text) return fail("读取迁移 marker {} 失败：{}", shown(path), text.error());
  // The views point into the text, so it must stay alive until marker_of() has built the marker
  // that is returned.
  if (auto view = detail::view_marker_in_written_layout(*text)) {
    if (auto ok = detail::check_marker(*view, shown(path)); !ok) return std::unexpected(std::move(ok.error()));
    return detail::marker_of(*view);
  }
  // Text in any other layout, such as a marker reformatted by hand, is parsed as ordinary JSON.
  // Only here does a syntax error get its message.
  auto parsed = json_io::from_text<MigrationMarker>(*text);
  if (!parsed) return fail("迁移 marker {} 损坏：{}", shown(path), parsed.error().to_string());
  if (auto ok = detail::check_marker(detail::view_of(*parsed), shown(path)); !ok)
    return std::unexpected(std::move(ok.error()));
  return std::move(*parsed);
}

// The contents are not checked here. Callers that need that read the marker back.
Result<> write_marker(const fs::path& path, const MigrationMarker& marker) {
  const std::string bytes = serialize_marker(marker);
  if (auto ok = file_io::atomic_write(path, bytes); !ok)
    return fail("写入迁移 marker {} 失败：{}", shown(path), ok.error());
  return {};
}

// ---- records ------------------------------------------------------------------------------

namespace detail {

namespace {

// The file at the path, checked on the descriptor: a FIFO or device put in its place after an
// earlier check would block the reads that follow.
std::expected<fs_private::File, std::string> open_regular(const fs::path& path) {
  auto fd = file_io::open_regular(path, {.follow_links = false});
  if (!fd) return std::unexpected(fd.error().message());
  return fs_private::File(*fd);
}

}  // namespace

std::expected<std::string, std::string> read_no_follow(const fs::path& path) {
  auto text = file_io::read_file(path, kMigratedTextMaxBytes, {.follow_links = false});
  if (!text) return std::unexpected(text.error().message());
  return std::move(*text);
}

// Size and digest come from the same reads, so they describe the same bytes even if the file
// changes during the run. An empty file gives 0 bytes and the digest of empty input.
std::expected<FileDigest, std::string> digest_file(const fs::path& path) {
  auto file = open_regular(path);
  if (!file) return std::unexpected(std::move(file.error()));
  smart_money_search::model::Sha256 hasher;
  // One buffer for the thread, never cleared: a catalog is thousands of small files.
  constexpr std::size_t kChunk = 1 << 18;
  static thread_local const std::unique_ptr<char[]> buffer(new char[kChunk]);
  FileDigest out;
  for (;;) {
    const ssize_t n = ::read(file->fd(), buffer.get(), kChunk);
    if (n < 0) {
      // A read interrupted by a signal has failed without taking any data, so it is simply
      // repeated.
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    hasher.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    out.bytes += static_cast<std::uint64_t>(n);
  }
  out.sha256 = hasher.finish_hex();
  return out;
}

}  // namespace detail

Result<ArtifactRecord> record_file(std::string relative_path, const fs::path& source, const fs::path& staged) {
  return record_file_with_source(std::move(relative_path), shown(source), staged);
}

// The digest is that of the staged file, while the source is only text for the marker. The two
// files may differ in their bytes, as with a database snapshot or a rewritten configuration.
Result<ArtifactRecord> record_file_with_source(std::string relative_path, std::string source, const fs::path& staged) {
  auto digest = detail::digest_file(staged);
  if (!digest) return fail("读取 staging 文件 {} 失败：{}", shown(staged), digest.error());
  return ArtifactRecord{std::move(relative_path), std::move(source), digest->bytes, std::move(digest->sha256)};
}

// ---- copies -------------------------------------------------------------------------------

namespace {

// The pattern needs two places, one for the folder and one for the reason. A folder that already
// exists is not an error.
Result<> create_directories(const fs::path& dir, std::string_view pattern) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(pattern, shown(dir), ec.message());
  return {};
}

// Copies every byte from one descriptor to another: in the kernel when it can, else through
// a buffer. The error is an errno value.
int copy_descriptor(int from, int to) {
  bool kernel = true;
  std::string buffer;
  for (;;) {
    if (kernel) {
      // With null offsets both descriptors move their own positions forward. If the kernel gives
      // up midway, the buffered loop therefore continues at the right byte. One call copies at
      // most 1 GiB, and the loop runs until 0 is returned.
      const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      // These four errors mean that the kernel cannot copy between this pair of files, so the
      // buffer takes over. Others, such as a full disk, would fail there as well and are returned.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
      kernel = false;
      // The 1 MiB buffer is allocated only when it is needed.
      buffer.assign(1 << 20, '\0');
    }
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    // A write may take less than it was given: if the first of 1,048,576 bytes takes 400,000, the
    // next starts there with 648,576 left.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

}  // namespace

Result<> copy_regular_file(const fs::path& source, const fs::path& destination) {
  if (auto ok = ensure_regular_file(source); !ok) return ok;
  if (auto ok = create_directories(destination.parent_path(), "创建迁移目录 {} 失败：{}"); !ok) return ok;
  const auto copy_failed = [&](const std::string& why) {
    return fail("复制迁移文件 {} -> {} 失败：{}", shown(source), shown(destination), why);
  };
  // Opened without following a link and without blocking, and checked on the descriptor: a
  // FIFO or a link put in the file's place after the check above can neither hang start-up
  // nor lead the copy elsewhere.
  auto opened = file_io::open_regular(source, {.follow_links = false});
  if (!opened) {
    if (opened.error().kind == file_io::ReadError::Kind::NotRegularFile)
      return fail("迁移来源不是普通文件：{}", shown(source));
    return copy_failed(opened.error().message());
  }
  const fs_private::File in(*opened);
  // O_EXCL makes an existing destination an error, so no staged file is overwritten. The mode is
  // cut down by the umask, and the source's permissions are not carried over. If the copy fails,
  // the partial file stays in staging.
  fs_private::File out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.is_open()) return copy_failed(os_error(errno));
  if (const int err = copy_descriptor(in.fd(), out.fd()); err != 0) return copy_failed(os_error(err));
  return {};
}

// Goes down the tree depth first and adds a record per file; below the prefix smart_money_catalog,
// the file b.json in folder a becomes smart_money_catalog/a/b.json. After an error the list may
// hold the records made so far.
Result<> copy_tree(const fs::path& source, const fs::path& destination, const std::string& prefix,
                   std::vector<ArtifactRecord>& records) {
  if (auto ok = ensure_real_directory(source); !ok) return ok;
  if (auto ok = create_directories(destination, "创建迁移目录 {} 失败：{}"); !ok) return ok;
  // The names are read completely and the folder is closed before going deeper, so nested folders
  // do not each hold a descriptor open.
  std::vector<std::string> names;
  {
    const int fd = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
      // Saved before close(), which may change errno.
      const int err = errno;
      if (fd >= 0) ::close(fd);
      return fail("读取迁移目录 {} 失败：{}", shown(source), os_error(err));
    }
    for (;;) {
      // readdir returns null both at the end and on an error; only an errno cleared beforehand
      // tells the two apart.
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (e == nullptr) {
        const int err = errno;
        if (err != 0) {
          ::closedir(dir);
          return fail("枚举迁移目录 {} 失败：{}", shown(source), os_error(err));
        }
        break;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    ::closedir(dir);
  }
  // Sorting makes the copy order, and with it the first error reported, independent of the order
  // the file system lists names in.
  std::ranges::sort(names);
  for (const std::string& name : names) {
    const fs::path entry = source / name;
    const std::string relative = prefix + "/" + unicode_text::to_valid_utf8(name);
    struct stat st {};
    // lstat describes a link and not what it points to, so links end in the error below and are
    // not followed out of the tree.
    if (::lstat(entry.c_str(), &st) != 0) return fail("读取迁移项类型 {} 失败：{}", shown(entry), os_error(errno));
    if (S_ISREG(st.st_mode)) {
      if (auto ok = copy_regular_file(entry, destination / name); !ok) return ok;
      auto record = record_file(relative, entry, destination / name);
      if (!record) return std::unexpected(std::move(record.error()));
      records.push_back(std::move(*record));
    } else if (S_ISDIR(st.st_mode)) {
      // An empty subfolder is created in the copy but leaves no record.
      if (auto ok = copy_tree(entry, destination / name, relative, records); !ok) return ok;
    } else {
      return fail("迁移目录包含不支持的符号链接或特殊文件：{}", shown(entry));
    }
  }
  return {};
}

Result<> snapshot_sqlite(const fs::path& source, const fs::path& destination) {
  if (auto ok = ensure_regular_file(source); !ok) return ok;
  // SQLite opens these files by name next to the database, and the write-ahead log can hold
  // committed data. A missing one is normal; a link or special file ends the migration before the
  // database is opened.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path sidecar = source;
    // Adds to the file name without a separator: smart_money.sqlite3 becomes
    // smart_money.sqlite3-wal.
    sidecar += suffix;
    struct stat st {};
    if (::lstat(sidecar.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return fail("读取 SQLite sidecar {} 失败：{}", shown(sidecar), os_error(errno));
    }
    if (!S_ISREG(st.st_mode)) return fail("SQLite sidecar 不是普通文件或是符号链接：{}", shown(sidecar));
  }
  if (auto ok = create_directories(destination.parent_path(), "创建 SQLite staging {} 失败：{}"); !ok) return ok;
  // The snapshot is written where the path's bytes say; a path that does not read as UTF-8
  // would have its bytes replaced and the copy land elsewhere.
  if (!unicode_text::is_valid_utf8(destination.native()))
    return fail("生成 SQLite 一致性快照 {} -> {} 失败：{}", shown(source), shown(destination),
                "目标路径不是有效的 UTF-8");
  {
    sqlite::OpenOptions options;
    options.read_only = true;
    // Keeps the path literal, so a name that begins with "file:" is not read as a URI.
    options.uri = false;
    options.no_follow = true;
    auto db = sqlite::Connection::open(source, options);
    if (!db) return fail("只读打开旧 SQLite {} 失败：{}", shown(source), db.error().text());
    // Writes one complete database that includes committed changes still in the log, so the side
    // files need not be copied. The destination must not already hold data.
    auto stmt = db->prepare("VACUUM INTO ?1");
    const auto snapshot_failed = [&](const sqlite::Error& e) {
      return fail("生成 SQLite 一致性快照 {} -> {} 失败：{}", shown(source), shown(destination), e.text());
    };
    if (!stmt) return snapshot_failed(stmt.error());
    // As a bound value the path needs no quoting, whatever characters it contains.
    if (auto b = stmt->bind(1, std::string_view(destination.native())); !b) return snapshot_failed(b.error());
    if (auto r = stmt->run(); !r) return snapshot_failed(r.error());
  }
  // The block above has closed the statement and the connection by now, so the copy is checked
  // after its writer is gone.
  return validate_sqlite(destination);
}

// ---- recovery of an existing target ---------------------------------------------------------

namespace {

constexpr std::string_view kCatalogPrefix = "smart_money_catalog/";

bool is_catalog_record(std::string_view relative) { return relative.starts_with(kCatalogPrefix); }

// A file already in the target is kept: checked, the search configuration first rewritten to
// the canonical data paths, and listed as preserved.
Result<> keep_existing(const std::string& relative, const fs::path& dest, std::vector<std::string>& preserved) {
  // Comes before the rewrite below, so that a link standing at this name is refused and not
  // written to.
  if (auto ok = ensure_regular_file(dest); !ok) return ok;
  if (relative == "config.json")
    if (auto ok = normalize_existing_search_config(dest); !ok) return ok;
  // An existing file that fails its check ends the recovery; the staged copy does not take its
  // place.
  if (auto ok = validate_installed_artifact(relative, dest); !ok) return ok;
  preserved.push_back(relative);
  return {};
}

// The folders of the record's parent inside the target, made one name at a time.
Result<> make_parents_inside(const fs::path& target, const std::string& relative) {
  // All names are checked before the first folder is made, so a refused path leaves nothing
  // behind.
  const std::vector<std::string> parts = path_components(relative);
  if (fs::path(relative).has_root_path() || parts.empty()) return fail("恢复迁移包含不安全目标路径：{}", relative);
  for (const std::string& part : parts)
    if (part == "." || part == "..") return fail("恢复迁移包含不安全目标路径：{}", relative);
  fs::path dir = target;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    dir /= parts[i];
    struct stat st {};
    // A link in place of a folder would lead the file out of the target, so only real folders are
    // passed through.
    if (::lstat(dir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail("恢复迁移目标目录不能是符号链接或特殊文件：{}", shown(dir));
      continue;
    }
    if (errno != ENOENT) return fail("检查恢复迁移目录 {} 失败：{}", shown(dir), os_error(errno));
    if (::mkdir(dir.c_str(), 0777) != 0) {
      const int err = errno;
      // Made by someone else meanwhile: usable only when it is a real folder.
      if (err == EEXIST && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return fail("创建恢复迁移目录 {} 失败：{}", shown(dir), os_error(err));
    }
  }
  return {};
}

}  // namespace

// Returns the names of files that were kept, sorted and without repeats. Links made before an
// error stay in the target, and a later run finds them as existing files.
Result<std::vector<std::string>> recover_existing_target(const fs::path& staging, const fs::path& target,
                                                         const std::vector<ArtifactRecord>& records) {
  if (auto ok = ensure_real_directory(target); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<std::string> preserved;
  const fs::path catalog = target / "smart_money_catalog";
  bool keep_catalog = false;
  bool install_catalog = false;
  // Decided before any file is linked, because afterwards the target's own catalog could not be
  // told from the staged one.
  if (std::ranges::any_of(records, [](const ArtifactRecord& r) { return is_catalog_record(r.relative_path); })) {
    auto exists = path_exists_without_following(catalog);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) {
      if (auto ok = ensure_real_directory(catalog); !ok) return std::unexpected(std::move(ok.error()));
      // A failed check is not an error here. It only means that missing catalog files are filled
      // in and the whole is checked again at the end.
      keep_catalog = validate_catalog(catalog).has_value();
    }
    install_catalog = !keep_catalog;
  }

  // The configuration goes last, so an error on another file leaves the target's config.json
  // neither added nor rewritten. Records for config.json and data/state.json are handled as
  // data/state.json, then config.json.
  std::vector<const ArtifactRecord*> order;
  order.reserve(records.size());
  for (const ArtifactRecord& r : records)
    if (r.relative_path != "config.json") order.push_back(&r);
  for (const ArtifactRecord& r : records)
    if (r.relative_path == "config.json") order.push_back(&r);

  for (const ArtifactRecord* record : order) {
    const std::string& rel = record->relative_path;
    // A valid catalog is kept as a unit; linking single files into it would mix two catalogs.
    if (keep_catalog && is_catalog_record(rel)) {
      preserved.push_back(rel);
      continue;
    }
    const fs::path staged = staging / rel;
    const fs::path dest = target / rel;
    if (auto ok = ensure_regular_file(staged); !ok) return std::unexpected(std::move(ok.error()));
    auto exists = path_exists_without_following(dest);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) {
      if (auto ok = keep_existing(rel, dest, preserved); !ok) return std::unexpected(std::move(ok.error()));
      continue;
    }
    if (auto ok = make_parents_inside(target, rel); !ok) return std::unexpected(std::move(ok.error()));
    // Unlike a rename, link() fails when the name is taken, so nothing is replaced. The file
    // appears with its full contents at once, but both folders must be on one file system.
    if (::link(staged.c_str(), dest.c_str()) != 0) {
      const int err = errno;
      if (err != EEXIST) return fail("补齐迁移文件 {} -> {} 失败：{}", shown(staged), shown(dest), os_error(err));
      // The file appeared after the check above and is treated like one that was there from the
      // start.
      if (auto ok = keep_existing(rel, dest, preserved); !ok) return std::unexpected(std::move(ok.error()));
      continue;
    }
    if (auto ok = validate_installed_artifact(rel, dest); !ok) return std::unexpected(std::move(ok.error()));
  }
  // Needed although each file was checked on its own: the result may combine staged files with
  // some that were already there.
  if (install_catalog)
    if (auto ok = validate_catalog(catalog); !ok) return std::unexpected(std::move(ok.error()));
  std::ranges::sort(preserved);
  preserved.erase(std::unique(preserved.begin(), preserved.end()), preserved.end());
  return preserved;
}

// For a path in both lists the earlier record stays. With data/state.json in the old marker and
// config.json and data/state.json in the new records, the result has two records, and the one for
// data/state.json keeps its old digest.
std::pair<std::vector<ArtifactRecord>, std::vector<std::string>> merge_marker_contents(
    const std::optional<MigrationMarker>& existing, const std::vector<ArtifactRecord>& records,
    const std::vector<std::string>& preserved) {
  std::vector<ArtifactRecord> out_records;
  std::vector<std::string> out_preserved;
  if (existing) {
    out_records = existing->artifacts;
    out_preserved = existing->preserved_paths;
  }
  std::set<std::string> listed;
  for (const ArtifactRecord& r : out_records) listed.insert(r.relative_path);
  for (const ArtifactRecord& r : records)
    if (listed.insert(r.relative_path).second) out_records.push_back(r);
  // Sorted paths let the marker's checks take their single-pass route at later starts.
  std::ranges::sort(out_records, {}, &ArtifactRecord::relative_path);
  // Kept names passed in by migrate() come from the records merged above, so the rule that a
  // preserved path has a record still holds.
  out_preserved.insert(out_preserved.end(), preserved.begin(), preserved.end());
  std::ranges::sort(out_preserved);
  out_preserved.erase(std::unique(out_preserved.begin(), out_preserved.end()), out_preserved.end());
  return {std::move(out_records), std::move(out_preserved)};
}

Result<std::uint64_t> now_ms() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return fail("系统时间早于 Unix epoch：{}", os_error(errno));
  // A negative value would turn into a huge one in the cast below.
  if (ts.tv_sec < 0) return fail("系统时间早于 Unix epoch：{}", "clock is before 1970-01-01");
  std::uint64_t ms = 0;
  // 1,700,000,000 seconds and 123,456,789 nanoseconds give 1,700,000,000,123, the rest of the
  // millisecond being cut off. Both steps are checked, so a time that does not fit is an error and
  // does not wrap round.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(ts.tv_sec), std::uint64_t{1000}, &ms) ||
      __builtin_add_overflow(ms, static_cast<std::uint64_t>(ts.tv_nsec / 1'000'000), &ms))
    return std::unexpected(std::string("当前时间超出 u64 毫秒范围"));
  return ms;
}

}  // namespace quillmarch::smart_money::migration
