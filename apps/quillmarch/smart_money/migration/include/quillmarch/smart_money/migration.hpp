#pragma once
// The one-time move of older Smart Money data into the configuration directory's
// "smart_money" folder (the target). Legacy files are only ever read: everything is copied
// into a fresh staging folder beside the target, checked there, and then installed, either by
// renaming the staging folder into place or by hard-linking the missing files into an
// existing target. The marker ".migration-v1.json" in the target records what was installed,
// and a later start that finds a finished marker reads nothing else.
//
// Every operation returns success or one error text (the texts shown to the user); the
// migration stops at the first one. Paths are examined without following symbolic links.
// Runs on the main thread during start-up, before anything else opens the Smart Money files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <quillmarch/smart_money_search/config.hpp>

namespace quillmarch::smart_money::migration {

namespace fs = std::filesystem;

template <class T = void>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view kMarkerName = ".migration-v1.json";
inline constexpr std::string_view kGeneratedDefaultSource = "generated:quillmarch-default";

// ---- inputs and outcome -------------------------------------------------------------------

struct MigrationInputs {
  fs::path config_dir;
  fs::path legacy_cache_dir;
  fs::path target_dir;
  std::optional<fs::path> legacy_config_dir;
  std::optional<fs::path> legacy_fallback_config_dir;
  std::optional<fs::path> search_config_override;
  std::optional<fs::path> legacy_search_sibling_dir;
  // The shared temporary folder: a legacy root inside it counts only when this user owns it
  // (another local user could have made it first). Empty: no such check.
  fs::path shared_temp_dir;
};

namespace outcome {
struct NoLegacyData {
  friend bool operator==(const NoLegacyData&, const NoLegacyData&) = default;
};
struct AlreadyMigrated {
  std::uint64_t artifacts = 0;
  friend bool operator==(const AlreadyMigrated&, const AlreadyMigrated&) = default;
};
struct AdoptedExistingTarget {
  friend bool operator==(const AdoptedExistingTarget&, const AdoptedExistingTarget&) = default;
};
struct RecoveredExistingTarget {
  std::uint64_t artifacts = 0;
  std::uint64_t preserved = 0;
  friend bool operator==(const RecoveredExistingTarget&, const RecoveredExistingTarget&) = default;
};
struct Migrated {
  std::uint64_t artifacts = 0;
  friend bool operator==(const Migrated&, const Migrated&) = default;
};
}  // namespace outcome

using MigrationOutcome = std::variant<outcome::NoLegacyData, outcome::AlreadyMigrated, outcome::AdoptedExistingTarget,
                                      outcome::RecoveredExistingTarget, outcome::Migrated>;

// The debug form the start-up log shows: "NoLegacyData", "AlreadyMigrated { artifacts: 2 }",
// "RecoveredExistingTarget { artifacts: 3, preserved: 1 }", ...
std::string debug_form(const MigrationOutcome& outcome);

// ---- marker -------------------------------------------------------------------------------

enum class MigrationStatus { Migrated, AdoptedExistingTarget, RecoveredExistingTarget };
std::string_view status_text(MigrationStatus status);

struct ArtifactRecord {
  std::string relative_path;
  std::string source;
  std::uint64_t bytes = 0;
  std::string sha256;
  friend bool operator==(const ArtifactRecord&, const ArtifactRecord&) = default;
};

struct MigrationMarker {
  std::uint32_t schema_version = 1;
  MigrationStatus status = MigrationStatus::Migrated;
  std::uint64_t completed_at_ms = 0;
  bool search_migration_complete = false;
  std::vector<ArtifactRecord> artifacts;
  std::vector<std::string> preserved_paths;
  friend bool operator==(const MigrationMarker&, const MigrationMarker&) = default;
};

// The file's bytes: two-space pretty form, no final line end; the flag only when true and the
// preserved paths only when there are some.
std::string serialize_marker(const MigrationMarker& marker);
// The marker read from text in the layout `serialize_marker` writes (any JSON white space
// between tokens, strings of printable ASCII without escapes), or none for any other text,
// which the general strict reader then reads. Where it gives a marker, the general reader
// gives the same one.
std::optional<MigrationMarker> read_marker_in_written_layout(std::string_view text);
[[nodiscard]] Result<MigrationMarker> read_marker(const fs::path& path);
[[nodiscard]] Result<> write_marker(const fs::path& path, const MigrationMarker& marker);

// ---- guards and lookups -------------------------------------------------------------------

// Components of a path read the usual way: doubled and trailing separators and an interior "."
// are skipped, a leading "." counts.
std::vector<std::string> path_components(const fs::path& path);
bool same_path(const fs::path& a, const fs::path& b);
// At least one component, all of them names: no root, no leading ".", no "..".
bool is_plain_relative(const fs::path& path);
bool is_plain_relative_text(std::string_view text);

[[nodiscard]] Result<bool> path_exists_without_following(const fs::path& path);
[[nodiscard]] Result<> ensure_regular_file(const fs::path& path);
[[nodiscard]] Result<> ensure_real_directory(const fs::path& path);

// One root of a lookup. An owner-only root that exists but belongs to another user is passed
// over as if it did not exist.
struct SourceRoot {
  fs::path path;
  bool owner_only = false;
  SourceRoot(fs::path p, bool owned = false) : path(std::move(p)), owner_only(owned) {}  // NOLINT
};

[[nodiscard]] Result<std::optional<fs::path>> first_source(const std::vector<SourceRoot>& roots,
                                                           const fs::path& relative, bool want_directory);
[[nodiscard]] Result<std::optional<fs::path>> configured_regular_file(const fs::path& path);

// ---- content checks -----------------------------------------------------------------------

[[nodiscard]] Result<> validate_json_artifact(std::string_view name, const fs::path& path);
[[nodiscard]] Result<> validate_sqlite(const fs::path& path);
[[nodiscard]] Result<> validate_catalog(const fs::path& root);
[[nodiscard]] Result<> validate_staged_artifacts(const fs::path& staging, const std::vector<ArtifactRecord>& records);
[[nodiscard]] Result<> validate_installed_artifact(std::string_view name, const fs::path& path);

// (source label, bytes): the configuration with the canonical data paths, two-space pretty
// JSON and one line feed.
[[nodiscard]] Result<std::pair<std::string, std::string>> normalized_search_config(
    smart_money_search::config::AppConfig config, std::string source_label);
[[nodiscard]] Result<> normalize_existing_search_config(const fs::path& path);

// ---- primitives ---------------------------------------------------------------------------

[[nodiscard]] Result<ArtifactRecord> record_file(std::string relative_path, const fs::path& source,
                                                 const fs::path& staged);
[[nodiscard]] Result<ArtifactRecord> record_file_with_source(std::string relative_path, std::string source,
                                                             const fs::path& staged);
[[nodiscard]] Result<> copy_regular_file(const fs::path& source, const fs::path& destination);
[[nodiscard]] Result<> copy_tree(const fs::path& source, const fs::path& destination, const std::string& prefix,
                                 std::vector<ArtifactRecord>& records);
[[nodiscard]] Result<> snapshot_sqlite(const fs::path& source, const fs::path& destination);
// The sorted preserved relative paths.
[[nodiscard]] Result<std::vector<std::string>> recover_existing_target(const fs::path& staging, const fs::path& target,
                                                                       const std::vector<ArtifactRecord>& records);
std::pair<std::vector<ArtifactRecord>, std::vector<std::string>> merge_marker_contents(
    const std::optional<MigrationMarker>& existing, const std::vector<ArtifactRecord>& records,
    const std::vector<std::string>& preserved);
[[nodiscard]] Result<std::uint64_t> now_ms();

// ---- the migration ------------------------------------------------------------------------

struct MigrationSources {
  std::vector<std::pair<std::string, fs::path>> json;
  std::optional<fs::path> candidate_history;
  std::optional<fs::path> fill_cache;
  std::optional<fs::path> catalog;
  std::optional<std::pair<std::string, std::string>> search_config;  // (source label, bytes)

  // Ignores an absent path and a name already listed.
  void add_json_if_missing(std::string name, const std::optional<fs::path>& path);
  bool empty() const;
};

// The configuration roots and the cache roots, in their order.
std::vector<SourceRoot> configuration_roots(const MigrationInputs& inputs);
std::vector<SourceRoot> cache_roots(const MigrationInputs& inputs);

[[nodiscard]] Result<std::vector<ArtifactRecord>> stage_and_validate(const fs::path& staging,
                                                                     const MigrationSources& sources);
[[nodiscard]] Result<MigrationOutcome> migrate(const MigrationInputs& inputs);

// The inputs from the configuration directory, the legacy directories and the environment.
MigrationInputs gather_inputs();
// gather_inputs, then migrate.
[[nodiscard]] Result<MigrationOutcome> ensure_legacy_data_migrated();

}  // namespace quillmarch::smart_money::migration
