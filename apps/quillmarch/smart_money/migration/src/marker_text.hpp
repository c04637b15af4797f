#pragma once
// The marker as views into its text, and the checks of its contents, shared by the general
// reading of a marker and the quick one of a later start (marker_text.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money/migration.hpp>

namespace quillmarch::smart_money::migration::detail {

struct ArtifactView {
  std::string_view relative_path;
  std::string_view source;
  std::uint64_t bytes = 0;
  std::string_view sha256;
};

struct MarkerView {
  std::uint32_t schema_version = 1;
  MigrationStatus status = MigrationStatus::Migrated;
  std::uint64_t completed_at_ms = 0;
  bool search_migration_complete = false;
  std::vector<ArtifactView> artifacts;
  std::vector<std::string_view> preserved_paths;
};

// The text in the layout the marker writer produces, as views into it; none for any other text.
std::optional<MarkerView> view_marker_in_written_layout(std::string_view text);
MarkerView view_of(const MigrationMarker& marker);
MigrationMarker marker_of(const MarkerView& view);

// The marker's reading rules past its syntax: the schema, the records a status allows, safe
// unique paths, digests, preserved paths among the records. `shown_path` names the file.
Result<> check_marker(const MarkerView& marker, const std::string& shown_path);

// The number of records of a finished marker (search data taken over too) that reads and
// checks cleanly in the written layout; none for anything else, which the general reading
// then reads and reports.
std::optional<std::size_t> finished_marker_records(const fs::path& path);

}  // namespace quillmarch::smart_money::migration::detail
