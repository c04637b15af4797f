// The migration itself: the target's state, the discovery of legacy sources, the search
// configuration candidates, staging with its checks and the installation.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <file_io/file_io.hpp>
#include <fs_private/fs_private.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/layout_prefs.hpp>

#include "common.hpp"
#include "marker_text.hpp"

namespace quillmarch::smart_money::migration {

using detail::fail;
using detail::os_error;
using detail::shown;
using smart_money_search::config::AppConfig;

namespace {

// Brings legacy data into one target folder and lets later starts finish early by reading the
// marker left there. The marker decides first: a finished one answers at once, an unfinished one
// narrows the run to search data, and none means a full run. Sources are then gathered from
// ordered folders and from the paths named in search configurations, where the first find for a
// name wins. They are copied into a sibling staging folder, checked and recorded before they reach
// the target. A missing target receives the whole folder by one rename; an existing one is filled
// in file by file, with its marker written last.
std::atomic<std::uint64_t> MIGRATION_STAGE_SEQUENCE{0};

// migrate() builds staging names from this prefix and remove_older_failed_staging() takes them
// apart again, so both must change together.
constexpr std::string_view kStagingPrefix = ".smart_money.staging-";
constexpr std::string_view kStateFile = "data/state.json";
constexpr std::string_view kRankingFile = "data/rankings.json";
constexpr std::string_view kHyperdashFile = "data/hyperdash-curated-snapshot.json";
constexpr std::string_view kArchiveFile = "data/candidate_fill_history.sqlite3";
constexpr std::string_view kFillCacheFile = "smart_money.sqlite3";
constexpr std::string_view kCatalogDir = "smart_money_catalog";
// The closing slash limits the match to files below the catalog folder; a record such as
// "smart_money_catalog_x" does not count as part of it.
constexpr std::string_view kCatalogRecordPrefix = "smart_money_catalog/";

// These names are still looked for when an earlier marker leaves only the search part open, and
// finding one of them calls for a search configuration.
bool is_search_data_name(std::string_view name) {
  return name == kStateFile || name == kRankingFile || name == kHyperdashFile;
}

// A root inside the shared temporary folder may have been made by another local user.
bool inside(const fs::path& dir, const fs::path& path) {
  // An empty folder would be a prefix of every path, so it is ruled out first. The comparison goes
  // name by name and needs at least one more name: /tmp/quill is inside /tmp, while /tmpdata and
  // /tmp itself are not.
  if (dir.empty()) return false;
  const auto d = path_components(dir);
  const auto p = path_components(path);
  return p.size() > d.size() && std::equal(d.begin(), d.end(), p.begin());
}

SourceRoot legacy_root(const MigrationInputs& in, const fs::path& path) {
  return SourceRoot(path, inside(in.shared_temp_dir, path));
}

bool listed(const std::vector<SourceRoot>& roots, const fs::path& path) {
  return std::ranges::any_of(roots, [&](const SourceRoot& r) { return same_path(r.path, path); });
}

// Moves the error out of a failed result so that a function with another value type can return it.
// Call it only after the result has tested as failed.
template <class T>
std::unexpected<std::string> pass(std::expected<T, std::string>& r) {
  return std::unexpected(std::move(r.error()));
}

bool marker_lists(const MigrationMarker& m, std::string_view relative) {
  return std::ranges::any_of(m.artifacts, [&](const ArtifactRecord& a) { return a.relative_path == relative; });
}

// The returned marker is what the disk holds, not what was passed in. Reading also runs the
// marker's checks, which writing does not, so contents that break a rule are reported here and not
// at the next start.
Result<MigrationMarker> write_and_read_back(const fs::path& path, const MigrationMarker& marker) {
  if (auto ok = write_marker(path, marker); !ok) return std::unexpected(std::move(ok.error()));
  return read_marker(path);
}

// After a failed run has left its staging folder, the ones that earlier failed runs left are
// removed: otherwise every start would add one more full copy of the legacy data. Only real
// folders of this user with the staging name, made before this run by a process that is no
// longer running, are touched; the newest stays for the error text that names it.
void remove_older_failed_staging(const fs::path& parent, const fs::path& current, std::uint64_t current_ms) {
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    // After a successful fdopendir the stream owns the descriptor and closedir closes it; only
    // when fdopendir fails must it be closed by hand.
    if (fd >= 0) ::close(fd);
    return;
  }
  // Names are collected first and removed after the stream is closed, so the folder does not
  // change while it is being listed.
  std::vector<fs::path> doomed;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(kStagingPrefix) || parent / name == current) continue;
    // ".smart_money.staging-{pid}-{ms}-{sequence}"
    std::string_view rest = name.substr(kStagingPrefix.size());
    // For ".smart_money.staging-4211-1700000000000-0" the three passes give 4211, 1700000000000
    // and 0. A missing dash, a number that does not fit or text after the last number leaves the
    // folder alone.
    std::uint64_t fields[3] = {};
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), fields[i]);
      ok = ec == std::errc() && end != rest.data();
      rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
      if (ok && i < 2) {
        ok = !rest.empty() && rest.front() == '-';
        if (ok) rest.remove_prefix(1);
      }
    }
    if (!ok || !rest.empty() || fields[1] > current_ms) continue;
    const auto pid = static_cast<pid_t>(fields[0]);
    // Converting back catches numbers that do not fit a pid. 4294967295 would become -1, which
    // kill() takes as every process it may signal; it comes back as a different value and is
    // skipped.
    if (static_cast<std::uint64_t>(pid) != fields[0]) continue;
    // Signal 0 only asks whether the process exists. ESRCH alone proves that it is gone; EPERM,
    // for example, means that it runs under another user, so the folder stays.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    const fs::path path = parent / name;
    // lstat looks at the entry itself, so a link carrying a staging name is not taken for a
    // folder.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    doomed.push_back(path);
  }
  ::closedir(dir);
  for (const fs::path& p : doomed) {
    std::error_code ec;
    fs::remove_all(p, ec);
  }
}

// Renames a folder only where nothing stands yet: a target that another process installed
// after the check above, even an empty folder, is never replaced. The error is an errno value.
int rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL and ENOSYS say that the flag or the call is not supported here. Other errors, such as
  // EEXIST for a target that has appeared, go back to the caller without a second try.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: the check right before stands alone.
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Makes what was written below the staging folder durable before it is switched in.
void sync_filesystem_of(const fs::path& dir) {
  // One syncfs covers the whole staged tree without opening each file again. A folder that cannot
  // be opened is passed over, and the migration goes on.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

}  // namespace

// The visitor has one overload per outcome, so a new outcome without one does not compile. A
// recovery with 3 records and 1 kept file reads "RecoveredExistingTarget { artifacts: 3,
// preserved: 1 }".
std::string debug_form(const MigrationOutcome& outcome) {
  struct Visitor {
    std::string operator()(const outcome::NoLegacyData&) const { return "NoLegacyData"; }
    std::string operator()(const outcome::AlreadyMigrated& v) const {
      return "AlreadyMigrated { artifacts: " + std::to_string(v.artifacts) + " }";
    }
    std::string operator()(const outcome::AdoptedExistingTarget&) const { return "AdoptedExistingTarget"; }
    std::string operator()(const outcome::RecoveredExistingTarget& v) const {
      return "RecoveredExistingTarget { artifacts: " + std::to_string(v.artifacts) +
             ", preserved: " + std::to_string(v.preserved) + " }";
    }
    std::string operator()(const outcome::Migrated& v) const {
      return "Migrated { artifacts: " + std::to_string(v.artifacts) + " }";
    }
  };
  return std::visit(Visitor{}, outcome);
}

// The first path given for a name stays, so the order of calls is the order of preference.
// migrate() offers the files in the legacy folders before those a search configuration points to.
// An absent path is ignored, which lets callers pass a search result straight in.
void MigrationSources::add_json_if_missing(std::string name, const std::optional<fs::path>& path) {
  if (!path) return;
  if (std::ranges::any_of(json, [&](const auto& e) { return e.first == name; })) return;
  json.emplace_back(std::move(name), *path);
}

bool MigrationSources::empty() const {
  return json.empty() && !candidate_history && !fill_cache && !catalog && !search_config;
}

// The order is the order of preference, with the current configuration folder first. A legacy
// folder equal to the target is left out so that the target does not serve as its own source, and
// one already in the list is not added twice.
std::vector<SourceRoot> configuration_roots(const MigrationInputs& in) {
  std::vector<SourceRoot> roots{SourceRoot(in.config_dir)};
  if (in.legacy_config_dir && !same_path(*in.legacy_config_dir, in.config_dir) &&
      !same_path(*in.legacy_config_dir, in.target_dir))
    roots.push_back(legacy_root(in, *in.legacy_config_dir));
  if (in.legacy_fallback_config_dir && !same_path(*in.legacy_fallback_config_dir, in.target_dir) &&
      !listed(roots, *in.legacy_fallback_config_dir))
    roots.push_back(legacy_root(in, *in.legacy_fallback_config_dir));
  return roots;
}

// Follows the same rules as configuration_roots(), but for the one file that lived in the cache
// folder.
std::vector<SourceRoot> cache_roots(const MigrationInputs& in) {
  std::vector<SourceRoot> roots{SourceRoot(in.config_dir)};
  if (!same_path(in.legacy_cache_dir, in.config_dir) && !same_path(in.legacy_cache_dir, in.target_dir))
    roots.push_back(legacy_root(in, in.legacy_cache_dir));
  return roots;
}

// Expects an existing, empty staging folder, because the copies refuse to overwrite. Each source
// is copied, checked and recorded, and the first error ends the run with the files made so far
// left in place.
Result<std::vector<ArtifactRecord>> stage_and_validate(const fs::path& staging, const MigrationSources& sources) {
  std::vector<ArtifactRecord> records;
  const auto add = [&](Result<ArtifactRecord> r) -> Result<> {
    if (!r) return std::unexpected(std::move(r.error()));
    records.push_back(std::move(*r));
    return {};
  };
  if (sources.search_config) {
    const fs::path dest = staging / "config.json";
    if (auto ok = file_io::atomic_write(dest, sources.search_config->second); !ok)
      return fail("写入规范化 Search 配置失败：{}", ok.error());
    if (auto ok = validate_json_artifact("config.json", dest); !ok) return pass(ok);
    // The source is passed as text because it need not be a path: a generated default
    // configuration carries a fixed label there.
    if (auto ok = add(record_file_with_source("config.json", sources.search_config->first, dest)); !ok) return pass(ok);
  }
  for (const auto& [name, source] : sources.json) {
    const fs::path dest = staging / name;
    if (auto ok = copy_regular_file(source, dest); !ok) return pass(ok);
    // The check runs on the copy, so what passes is what will be installed, even if the source
    // changes in the meantime.
    if (auto ok = validate_json_artifact(name, dest); !ok) return pass(ok);
    if (auto ok = add(record_file(name, source, dest)); !ok) return pass(ok);
  }
  // Pointers to the optionals avoid copying the paths. No separate check follows in the loop
  // because snapshot_sqlite() validates its own result.
  const std::pair<const std::optional<fs::path>*, std::string_view> databases[] = {
      {&sources.candidate_history, kArchiveFile}, {&sources.fill_cache, kFillCacheFile}};
  for (const auto& [source, name] : databases) {
    if (!*source) continue;
    const fs::path dest = staging / name;
    if (auto ok = snapshot_sqlite(**source, dest); !ok) return pass(ok);
    if (auto ok = add(record_file(std::string(name), **source, dest)); !ok) return pass(ok);
  }
  if (sources.catalog) {
    const fs::path dest = staging / kCatalogDir;
    // copy_tree() adds a record for each file itself; the catalog is then checked as a whole,
    // which is possible only once all its files are there.
    if (auto ok = copy_tree(*sources.catalog, dest, std::string(kCatalogDir), records); !ok) return pass(ok);
    if (auto ok = validate_catalog(dest); !ok) return pass(ok);
  }
  // The file sources above each add a record or return an error, so only a catalog without files
  // can end here. A marker with the migrated status and no records would be rejected on reading.
  if (records.empty()) return std::unexpected(std::string("检测到迁移来源，但没有可复制的受支持数据"));
  std::ranges::sort(records, {}, &ArtifactRecord::relative_path);
  return records;
}

// With no sources, a missing target gives NoLegacyData and an unmarked one is adopted. With
// sources, a missing target gives Migrated, and an existing one is completed without replacing its
// files.
Result<MigrationOutcome> migrate(const MigrationInputs& in) {
  const fs::path& target = in.target_dir;
  const fs::path marker_path = target / kMarkerName;

  // The target's state.
  auto target_exists = path_exists_without_following(target);
  if (!target_exists) return pass(target_exists);
  std::optional<MigrationMarker> marker;
  if (*target_exists) {
    if (!target.has_parent_path()) return fail("Smart Money 目标目录没有父目录：{}", shown(target));
    if (auto ok = ensure_real_directory(target.parent_path()); !ok) return pass(ok);
    if (auto ok = ensure_real_directory(target); !ok) return pass(ok);
    auto has_marker = path_exists_without_following(marker_path);
    if (!has_marker) return pass(has_marker);
    if (*has_marker) {
      // A later start: the finished marker, read the quick way when it is in the written layout.
      if (auto records = detail::finished_marker_records(marker_path)) return outcome::AlreadyMigrated{*records};
      auto read = read_marker(marker_path);
      if (!read) return pass(read);
      marker = std::move(*read);
    }
  }
  // Reached when the quick reading declined a marker that is finished all the same, for instance
  // one in another layout.
  if (marker && marker->search_migration_complete) return outcome::AlreadyMigrated{marker->artifacts.size()};
  // The search configuration is already installed, so the marker lacks only its flag. It is
  // completed in place and no sources are looked for.
  if (marker && marker_lists(*marker, "config.json")) {
    MigrationMarker upgraded = *marker;
    upgraded.search_migration_complete = true;
    auto now = now_ms();
    if (!now) return pass(now);
    upgraded.completed_at_ms = *now;
    auto back = write_and_read_back(marker_path, upgraded);
    if (!back) return pass(back);
    return outcome::AlreadyMigrated{back->artifacts.size()};
  }
  // From here on a marker means that the general data is done and the search part is still open.
  const bool search_only = marker.has_value();

  // Legacy sources.
  const std::vector<SourceRoot> config_roots = configuration_roots(in);
  MigrationSources sources;
  static constexpr std::string_view kFullJson[] = {"smart_money_addresses.json",
                                                   "smart_money_context.json",
                                                   "smart_money_local_alerts.json",
                                                   "smart_money_rankings.json",
                                                   kStateFile,
                                                   kRankingFile,
                                                   kHyperdashFile};
  for (std::string_view name : kFullJson) {
    // With such a marker the first four names are skipped and the three below data/ remain.
    if (search_only && !is_search_data_name(name)) continue;
    auto found = first_source(config_roots, name, false);
    if (!found) return pass(found);
    sources.add_json_if_missing(std::string(name), *found);
  }
  {
    auto found = first_source(config_roots, kArchiveFile, false);
    if (!found) return pass(found);
    sources.candidate_history = std::move(*found);
  }
  if (!search_only) {
    auto found = first_source(cache_roots(in), kFillCacheFile, false);
    if (!found) return pass(found);
    sources.fill_cache = std::move(*found);
  }
  {
    auto found = first_source(config_roots, kCatalogDir, true);
    if (!found) return pass(found);
    sources.catalog = std::move(*found);
  }

  // Search configuration candidates.
  const fs::path target_config = target / "config.json";
  // Order is preference again: the configuration already in the target, then the override, then
  // the one in the sibling folder.
  std::vector<fs::path> candidates;
  if (*target_exists) {
    auto exists = path_exists_without_following(target_config);
    if (!exists) return pass(exists);
    if (*exists) candidates.push_back(target_config);
  }
  if (in.search_config_override) candidates.push_back(*in.search_config_override);
  if (in.legacy_search_sibling_dir) candidates.push_back(*in.legacy_search_sibling_dir / "config.json");
  // The override may name the same file as another candidate; loading it once is enough.
  std::vector<fs::path> unique;
  for (const fs::path& c : candidates)
    if (std::ranges::none_of(unique, [&](const fs::path& u) { return same_path(u, c); })) unique.push_back(c);

  for (const fs::path& c : unique) {
    const fs::path d = detail::directory_of(c);
    auto c_exists = path_exists_without_following(c);
    if (!c_exists) return pass(c_exists);
    if (*c_exists) {
      if (auto ok = ensure_regular_file(c); !ok) return pass(ok);
      if (auto ok = ensure_real_directory(d); !ok) return pass(ok);
    } else {
      auto d_exists = path_exists_without_following(d);
      if (!d_exists) return pass(d_exists);
      // Only a candidate whose folder is missing too is dropped. A folder without config.json goes
      // on, since data files may still lie in it.
      if (!*d_exists) continue;
    }
    if (auto ok = ensure_real_directory(d); !ok) return pass(ok);
    auto loaded = AppConfig::load(c);
    if (!loaded) return fail("读取旧 Search 配置 {} 失败：{}", shown(c), loaded.error().display());
    // The configured files may have any name and place, but are stored under the fixed names: a
    // state file at /srv/old/s.json is staged as data/state.json.
    for (const auto& [name, path] :
         {std::pair{kStateFile, &loaded->paths.state_file}, std::pair{kRankingFile, &loaded->paths.ranking_file}}) {
      auto found = configured_regular_file(*path);
      if (!found) return pass(found);
      sources.add_json_if_missing(std::string(name), *found);
    }
    if (!sources.candidate_history) {
      auto found = configured_regular_file(loaded->paths.history_archive_file);
      if (!found) return pass(found);
      sources.candidate_history = std::move(*found);
    }
    {
      auto found = first_source({SourceRoot(d)}, kHyperdashFile, false);
      if (!found) return pass(found);
      sources.add_json_if_missing(std::string(kHyperdashFile), *found);
    }
    // Beside the target's own configuration lies the target's own catalog, which must not be
    // staged as a legacy source.
    if (!sources.catalog && !same_path(c, target_config)) {
      for (std::string_view rel : {kCatalogDir, std::string_view("data/smart_money_catalog")}) {
        auto found = first_source({SourceRoot(d)}, rel, true);
        if (!found) return pass(found);
        if (*found) {
          sources.catalog = std::move(*found);
          break;
        }
      }
    }
    // Settings that did not come from a file are not taken over; the default step below covers
    // that case. The configuration is moved out here, so this has to stay the last use of it in
    // the loop.
    if (!sources.search_config && loaded->loaded_from_file) {
      auto normalized = normalized_search_config(std::move(loaded->config), shown(c));
      if (!normalized) return pass(normalized);
      sources.search_config = std::move(*normalized);
    }
  }

  // A default configuration for search data found without one.
  const bool search_data =
      std::ranges::any_of(sources.json, [](const auto& e) { return is_search_data_name(e.first); }) ||
      sources.candidate_history || sources.catalog;
  if (!sources.search_config && search_data) {
    auto normalized = normalized_search_config(AppConfig::defaults(), std::string(kGeneratedDefaultSource));
    if (!normalized) return pass(normalized);
    sources.search_config = std::move(*normalized);
  }

  // An earlier migration leaves only the search data it did not install.
  if (search_only) {
    std::erase_if(sources.json,
                  [&](const auto& e) { return !is_search_data_name(e.first) || marker_lists(*marker, e.first); });
    if (marker_lists(*marker, kArchiveFile)) sources.candidate_history.reset();
    sources.fill_cache.reset();
    // One recorded catalog file is enough to drop the source, because a catalog is taken over as a
    // whole.
    if (std::ranges::any_of(marker->artifacts,
                            [](const ArtifactRecord& a) { return a.relative_path.starts_with(kCatalogRecordPrefix); }))
      sources.catalog.reset();
    if (marker_lists(*marker, "config.json")) sources.search_config.reset();
  }

  if (sources.empty()) {
    if (search_only) {
      MigrationMarker done = *marker;
      done.search_migration_complete = true;
      auto now = now_ms();
      if (!now) return pass(now);
      done.completed_at_ms = *now;
      auto back = write_and_read_back(marker_path, done);
      if (!back) return pass(back);
      return outcome::AlreadyMigrated{back->artifacts.size()};
    }
    if (*target_exists) {
      auto now = now_ms();
      if (!now) return pass(now);
      // An adopted marker must have no records. With the flag set, the next start returns
      // AlreadyMigrated with 0 artifacts and does not search again.
      MigrationMarker adopted{1, MigrationStatus::AdoptedExistingTarget, *now, true, {}, {}};
      if (auto ok = write_marker(marker_path, adopted); !ok) return pass(ok);
      return outcome::AdoptedExistingTarget{};
    }
    return outcome::NoLegacyData{};
  }

  // Staging.
  if (!target.has_parent_path()) return fail("Smart Money 目标目录没有父目录：{}", shown(target));
  // Staging beside the target is meant to keep both on one file system, which the rename and the
  // hard links need.
  const fs::path parent = target.parent_path();
  {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("创建迁移父目录 {} 失败：{}", shown(parent), ec.message());
  }
  if (auto ok = ensure_real_directory(parent); !ok) return pass(ok);
  auto stage_ms = now_ms();
  if (!stage_ms) return pass(stage_ms);
  // Process, time and sequence give a name such as ".smart_money.staging-4211-1700000000000-0";
  // the sequence separates two runs of one process within the same millisecond.
  const fs::path staging =
      parent / (std::string(kStagingPrefix) + std::to_string(::getpid()) + "-" + std::to_string(*stage_ms) + "-" +
                std::to_string(MIGRATION_STAGE_SEQUENCE.fetch_add(1, std::memory_order_relaxed)));
  auto staging_exists = path_exists_without_following(staging);
  if (!staging_exists) return pass(staging_exists);
  if (*staging_exists) return fail("迁移 staging 已存在，拒绝覆盖：{}", shown(staging));
  // mkdir fails if the name has been taken since the check, so the folder used below is one that
  // this call made.
  if (::mkdir(staging.c_str(), 0777) != 0) return fail("创建迁移 staging {} 失败：{}", shown(staging), os_error(errno));

  // Kept as a lambda so that each early return inside it passes through the one cleanup step after
  // the call.
  const auto install = [&]() -> Result<MigrationOutcome> {
    auto records = stage_and_validate(staging, sources);
    if (!records)
      return fail("Smart Money 旧数据迁移校验失败；旧文件未修改，staging 保留在 {}：{}", shown(staging),
                  records.error());
    auto now = now_ms();
    if (!now) return pass(now);
    MigrationMarker staged{1, MigrationStatus::Migrated, *now, true, *records, {}};
    // The marker is staged with the data, so the rename makes both visible together and no start
    // sees the data without it.
    if (auto back = write_and_read_back(staging / kMarkerName, staged); !back) return pass(back);
    if (auto ok = validate_staged_artifacts(staging, *records); !ok) return pass(ok);
    sync_filesystem_of(staging);

    if (!*target_exists) {
      auto appeared = path_exists_without_following(target);
      if (!appeared) return pass(appeared);
      if (*appeared)
        return fail("Smart Money 目标目录在 staging 期间出现，拒绝覆盖：{}；staging 保留在 {}", shown(target),
                    shown(staging));
      if (const int err = rename_without_replacing(staging, target); err != 0) {
        // EEXIST comes from the rename that refuses to replace, ENOTEMPTY from the plain one
        // meeting a filled folder.
        if (err == EEXIST || err == ENOTEMPTY)
          return fail("Smart Money 目标目录在 staging 期间出现，拒绝覆盖：{}；staging 保留在 {}", shown(target),
                      shown(staging));
        return fail("原子切换 Smart Money 数据目录 {} -> {} 失败；旧文件未修改：{}", shown(staging), shown(target),
                    os_error(err));
      }
      if (auto ok = fs_private::sync_directory(parent); !ok) {
        // The switch is done; a folder that cannot be synced is no reason to report failure.
      }
      return outcome::Migrated{records->size()};
    }

    auto preserved = recover_existing_target(staging, target, *records);
    if (!preserved)
      return fail("恢复或升级 Smart Money 目录失败；新数据未覆盖，staging 保留在 {}：{}", shown(staging),
                  preserved.error());
    auto [merged_records, merged_preserved] = merge_marker_contents(marker, *records, *preserved);
    auto done_ms = now_ms();
    if (!done_ms) return pass(done_ms);
    MigrationMarker recovered{1,
                              MigrationStatus::RecoveredExistingTarget,
                              *done_ms,
                              true,
                              std::move(merged_records),
                              std::move(merged_preserved)};
    // Written after the files are in place. If the run stops earlier, the next start still sees
    // the work as open and treats the files already linked as existing ones.
    auto back = write_and_read_back(marker_path, recovered);
    if (!back) return pass(back);
    std::error_code ec;
    // The target's files are hard links, so removing the staging names does not remove their data.
    // An error here is ignored because the recovery is already recorded.
    fs::remove_all(staging, ec);
    return outcome::RecoveredExistingTarget{back->artifacts.size(), back->preserved_paths.size()};
  };
  auto result = install();
  if (!result) {
    std::error_code ec;
    // The staging folder of this run stays for inspection, and only older ones are cleared. The
    // link status is used so that a link in its place is not followed.
    if (fs::exists(fs::symlink_status(staging, ec))) remove_older_failed_staging(parent, staging, *stage_ms);
  }
  return result;
}

MigrationInputs gather_inputs() {
  MigrationInputs in;
  in.config_dir = config::config_dir();
  in.legacy_cache_dir = layout_prefs::legacy_cache_dir();
  in.target_dir = in.config_dir / "smart_money";
  in.legacy_config_dir = layout_prefs::legacy_config_dir();
  in.legacy_fallback_config_dir = layout_prefs::legacy_fallback_config_dir();
  if (const char* v = std::getenv("SMART_MONEY_SEARCH_CONFIG")) in.search_config_override = fs::path(v);
  // The standalone search tool's folder beside the sources is not part of this build: there
  // is no such folder to look in.
  in.legacy_search_sibling_dir = std::nullopt;
  std::error_code ec;
  in.shared_temp_dir = fs::temp_directory_path(ec);
  // Without a folder here inside() would answer no for every path, and no legacy root would be
  // marked as shared.
  if (ec) in.shared_temp_dir = "/tmp";
  return in;
}

Result<MigrationOutcome> ensure_legacy_data_migrated() { return migrate(gather_inputs()); }

}  // namespace quillmarch::smart_money::migration
