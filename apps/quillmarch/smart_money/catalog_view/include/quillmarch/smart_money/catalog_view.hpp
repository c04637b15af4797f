#pragma once
// The desktop catalog: "smart_money_catalog" in the configuration directory's "smart_money"
// folder. Discovery rankings and HyperDash captures are published to it; each publication
// carries the other kind's data along, so neither drops what the other added. Snapshot
// identifiers come from the content ("desktop-{cutoff}-{sha256}"): publishing the same content
// twice yields the same identifier and no new snapshot.
//
// Every operation blocks on files and the archive database; errors are texts for the panels.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/model.hpp>
#include <quillmarch/smart_money_search/state.hpp>

namespace quillmarch::smart_money::catalog_view {

using smart_money_search::catalog::schema::HyperdashCuratedSnapshot;
using smart_money_search::model::AnalysisRun;
using smart_money_search::model::RankingReport;

std::filesystem::path catalog_root();
// <configuration directory>/smart_money/data/hyperdash-curated-snapshot.json
std::filesystem::path hyperdash_capture_path();

// The sorted identity lines joined by line feeds: the contract line, one line per run and,
// with a snapshot, the SHA-256 of its compact JSON.
[[nodiscard]] std::expected<std::string, std::string> desktop_catalog_source_identity(
    const std::vector<AnalysisRun>& runs, const std::optional<HyperdashCuratedSnapshot>& hyperdash);
// "desktop-{cutoff}-{sha256 of the identity}"
std::string snapshot_identifier(std::uint64_t data_cutoff_ms, const std::string& identity);

// The identifier current afterwards.
[[nodiscard]] std::expected<std::string, std::string> publish_from_report(const RankingReport& report,
                                                                          const std::filesystem::path& archive_path);
[[nodiscard]] std::expected<std::pair<std::string, HyperdashCuratedSnapshot>, std::string> publish_hyperdash_snapshot(
    HyperdashCuratedSnapshot snapshot);
[[nodiscard]] std::expected<std::pair<std::string, HyperdashCuratedSnapshot>, std::string> load_hyperdash_only();

// The same operations on another root and Smart Money folder (tests and tools).
namespace at {
struct Places {
  std::filesystem::path catalog_root;
  std::filesystem::path smart_money_dir;  // holds the discovery rankings, config.json and the capture
};
[[nodiscard]] std::expected<std::string, std::string> publish_from_report(const Places& places,
                                                                          const RankingReport& report,
                                                                          const std::filesystem::path& archive_path);
[[nodiscard]] std::expected<std::pair<std::string, HyperdashCuratedSnapshot>, std::string> publish_hyperdash_snapshot(
    const Places& places, HyperdashCuratedSnapshot snapshot);
[[nodiscard]] std::expected<std::pair<std::string, HyperdashCuratedSnapshot>, std::string> load_hyperdash_only(
    const std::filesystem::path& catalog_root);
}  // namespace at

}  // namespace quillmarch::smart_money::catalog_view
