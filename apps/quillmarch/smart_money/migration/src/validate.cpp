// The content checks of migrated files, in the staging folder and in an existing target, and
// the rewriting of search configurations to the canonical data paths.
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <file_io/file_io.hpp>
#include <fs_private/fs_private.hpp>
#include <json_io/read.hpp>
#include <json_io/value.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/context.hpp>
#include <quillmarch/smart_money/discovery_cache.hpp>
#include <quillmarch/smart_money/subscription_prefs.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/state.hpp>
#include <sqlite/sqlite.hpp>

#include "common.hpp"
#include "hashing.hpp"

namespace quillmarch::smart_money::migration {

using detail::fail;
using detail::os_error;
using detail::shown;
using smart_money_search::config::AppConfig;

namespace {

// Canonical places of the search data, relative to the folder of the configuration. The same
// strings are written into a rewritten configuration, demanded by its check, and used as artifact
// names in the dispatch below, so changing one changes all three.
constexpr std::string_view kSearchStateFile = "data/state.json";
constexpr std::string_view kSearchRankingFile = "data/rankings.json";
constexpr std::string_view kSearchArchiveFile = "data/candidate_fill_history.sqlite3";

// Passes only if the configuration came from a real file, its three path settings equal the
// canonical strings exactly, and the loader resolves them beside the configuration itself.
Result<> validate_search_config(const fs::path& path) {
  auto loaded = AppConfig::load(path);
  if (!loaded) return fail("校验规范化 Search 配置 {} 失败：{}", shown(path), loaded.error().display());
  const fs::path dir = detail::directory_of(path);
  const AppConfig& c = loaded->config;
  // The string comparison is stricter than the path comparison: "./data/state.json" resolves to
  // the same file but is refused. loaded_from_file matters because loading a missing path can
  // succeed without a file behind it.
  const bool canonical = loaded->loaded_from_file && c.state_file == kSearchStateFile &&
                         c.ranking_file == kSearchRankingFile && c.history_archive_file == kSearchArchiveFile &&
                         same_path(loaded->paths.state_file, dir / kSearchStateFile) &&
                         same_path(loaded->paths.ranking_file, dir / kSearchRankingFile) &&
                         same_path(loaded->paths.history_archive_file, dir / kSearchArchiveFile);
  if (!canonical) return fail("规范化 Search 配置仍包含非 canonical 数据路径：{}", shown(path));
  return {};
}

// A missing book is not a read error but an empty optional, so it is tested separately before the
// content is unwrapped and checked.
Result<> validate_address_book(const fs::path& path) {
  auto read = address_prefs::read_address_file(path);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return fail("迁移地址簿不存在：{}", shown(path));
  return address_prefs::validate_address_file(path, **read);
}

// Parses the capture into its typed record first, so a structural error is reported as damage and
// a well-formed file of another schema gets the version message.
Result<> validate_hyperdash_snapshot(const fs::path& path) {
  auto text = detail::read_no_follow(path);
  if (!text) return fail("读取迁移 Hyperdash 快照 {} 失败：{}", shown(path), text.error());
  auto snapshot = json_io::from_text<smart_money_search::catalog::schema::HyperdashCuratedSnapshot>(*text);
  if (!snapshot) return fail("迁移 Hyperdash 快照 {} 损坏：{}", shown(path), snapshot.error().to_string());
  if (snapshot->schema_version != 1)
    return fail("迁移 Hyperdash 快照 {} schema_version={} 不受支持", shown(path),
                std::to_string(snapshot->schema_version));
  return {};
}

// Fallback for names without a check of their own: any well-formed JSON value passes, whatever its
// shape.
Result<> validate_any_json(const fs::path& path) {
  auto text = detail::read_no_follow(path);
  if (!text) return fail("读取迁移 JSON {} 失败：{}", shown(path), text.error());
  if (auto v = json_io::from_text<json_io::JsonValue>(*text); !v)
    return fail("迁移 JSON {} 损坏：{}", shown(path), v.error().to_string());
  return {};
}

}  // namespace

// Picks the check from the artifact's relative name and applies it to the path, which may lie in
// staging or in the target. The two need not match: "data/rankings.json" can be checked at any
// location.
Result<> validate_json_artifact(std::string_view name, const fs::path& path) {
  if (name == "config.json") return validate_search_config(path);
  if (name == kSearchStateFile) {
    if (auto state = smart_money_search::model::PersistentState::load(path); !state)
      return fail("迁移搜索状态 {} 无效：{}", shown(path), state.error().display());
    return {};
  }
  // The search tool's report and the desktop one share a format, so both names go to the same
  // check.
  if (name == kSearchRankingFile || name == "smart_money_rankings.json")
    return discovery::validate_migration_candidate(path);
  if (name == "smart_money_context.json") {
    if (auto doc = context::load_context_at(path); !doc) return std::unexpected(std::move(doc.error()));
    return {};
  }
  if (name == "smart_money_addresses.json") return validate_address_book(path);
  if (name == "smart_money_local_alerts.json") {
    if (auto prefs = subscription_prefs::load_from(path); !prefs) return std::unexpected(std::move(prefs.error()));
    return {};
  }
  if (name == "data/hyperdash-curated-snapshot.json") return validate_hyperdash_snapshot(path);
  return validate_any_json(path);
}

// Opens the database read-only and without following a link, with the path taken literally and not
// as a URI, then requires the integrity check to answer "ok".
Result<> validate_sqlite(const fs::path& path) {
  sqlite::OpenOptions options;
  options.read_only = true;
  options.uri = false;
  options.no_follow = true;
  auto db = sqlite::Connection::open(path, options);
  if (!db) return fail("打开迁移 SQLite {} 失败：{}", shown(path), db.error().text());
  // quick_check returns one row "ok" for a sound database and otherwise a row per problem. Only
  // the first row is read, so an error names the first problem alone.
  auto stmt = db->prepare("PRAGMA quick_check");
  if (!stmt) return fail("校验迁移 SQLite {} 失败：{}", shown(path), stmt.error().text());
  auto row = stmt->step();
  if (!row) return fail("校验迁移 SQLite {} 失败：{}", shown(path), row.error().text());
  if (!*row) return fail("校验迁移 SQLite {} 失败：{}", shown(path), "quick_check 没有返回结果");
  const std::string text(stmt->column_text(0));
  if (text != "ok") return fail("迁移 SQLite {} quick_check={}", shown(path), text);
  return {};
}

// Walks the whole tree first and refuses everything but folders and regular files, then asks the
// catalog's own loader for a usable snapshot. The walk comes first so that the loader is not run
// on a tree holding links or special files.
Result<> validate_catalog(const fs::path& root) {
  if (auto ok = ensure_real_directory(root); !ok) return ok;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    // O_NOFOLLOW makes the open fail if a folder was replaced by a link after it was put on the
    // stack.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (d == nullptr) {
      // errno is saved before close, which may overwrite it. After a successful fdopendir the
      // descriptor belongs to the stream, and closedir releases both.
      const int err = errno;
      if (fd >= 0) ::close(fd);
      return fail("读取迁移目录 {} 失败：{}", shown(dir), os_error(err));
    }
    for (;;) {
      // readdir returns null both at the end and on failure; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      const dirent* e = ::readdir(d);
      if (e == nullptr) {
        const int err = errno;
        ::closedir(d);
        if (err != 0) return fail("枚举迁移目录 {} 失败：{}", shown(dir), os_error(err));
        break;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      const fs::path entry = dir / name;
      struct stat st {};
      // lstat describes the entry itself, so a link shows up as a link and not as the file it
      // points to.
      if (::lstat(entry.c_str(), &st) != 0) {
        const int err = errno;
        ::closedir(d);
        return fail("读取迁移项类型 {} 失败：{}", shown(entry), os_error(err));
      }
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(entry);
      } else if (!S_ISREG(st.st_mode)) {
        ::closedir(d);
        return fail("迁移目录包含不支持的符号链接或特殊文件：{}", shown(entry));
      }
    }
  }
  namespace publish = smart_money_search::catalog::publish;
  // A loadable current snapshot is enough. Otherwise the last good one may stand in; if there is
  // none, the message carries the error of the current one, which explains the fallback.
  auto current = publish::load_current_snapshot(root);
  if (current) return {};
  auto last = publish::load_last_good_snapshot(root);
  if (!last) return fail("校验迁移 catalog 失败：{}", last.error().display());
  if (!*last) return fail("迁移 catalog 没有可验证快照：{}；current={}", shown(root), current.error().display());
  return {};
}

// Compares the staged files with the sizes and digests recorded when they were staged, and stops
// at the first difference. It reads every listed file again in full.
Result<> validate_staged_artifacts(const fs::path& staging, const std::vector<ArtifactRecord>& records) {
  for (const ArtifactRecord& r : records) {
    const fs::path path = staging / r.relative_path;
    if (auto ok = ensure_regular_file(path); !ok) return ok;
    auto digest = detail::digest_file(path);
    if (!digest) return fail("复核 staging 文件 {} 失败：{}", shown(path), digest.error());
    if (digest->bytes != r.bytes || digest->sha256 != r.sha256)
      return fail("staging 文件在原子切换前发生变化：{}", shown(path));
  }
  return {};
}

// Databases go to the SQLite check and the rest to the JSON checks. Catalog files pass here
// unopened, because they only have meaning together and need validate_catalog on their root.
Result<> validate_installed_artifact(std::string_view name, const fs::path& path) {
  if (name == kSearchArchiveFile || name == "smart_money.sqlite3") return validate_sqlite(path);
  if (name.starts_with("smart_money_catalog/")) return {};
  return validate_json_artifact(name, path);
}

// Takes the configuration by value, replaces its three data paths and returns the label,
// untouched, with the JSON text. Validation runs after the replacement, so it judges the
// configuration as it will be written.
Result<std::pair<std::string, std::string>> normalized_search_config(AppConfig config, std::string source_label) {
  config.state_file = kSearchStateFile;
  config.ranking_file = kSearchRankingFile;
  config.history_archive_file = kSearchArchiveFile;
  if (auto ok = config.validate(); !ok) return fail("规范化旧 Search 配置失败：{}", ok.error().display());
  std::string bytes = smart_money_search::config::to_json(config, json_io::Style::Pretty);
  bytes += '\n';
  return std::pair{std::move(source_label), std::move(bytes)};
}

// Loads, rewrites and saves in place; other settings are carried over from the loaded
// configuration.
Result<> normalize_existing_search_config(const fs::path& path) {
  auto loaded = AppConfig::load(path);
  if (!loaded) return fail("读取已有 Search 配置 {} 失败：{}", shown(path), loaded.error().display());
  // The load succeeds for a missing file too. Without this test a vanished configuration would be
  // recreated from whatever the loader supplied in its place.
  if (!loaded->loaded_from_file) return fail("已有 Search 配置意外消失：{}", shown(path));
  auto normalized = normalized_search_config(std::move(loaded->config), shown(path));
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  if (auto ok = file_io::atomic_write(path, normalized->second); !ok)
    return fail("规范化已有 Search 配置 {} 失败：{}", shown(path), ok.error());
  return {};
}

}  // namespace quillmarch::smart_money::migration
