#pragma once
// The candidate fill history archive: per wallet address, every fetched exchange fill, the
// time spans those fills cover completely, and how far back a discovery backfill reached.
// The value holds only the file path; each operation opens its own connection and writes
// in one immediate transaction, so a failed call changes nothing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money_search/error.hpp>
#include <quillmarch/smart_money_search/model.hpp>
#include <sqlite/sqlite.hpp>

namespace quillmarch::smart_money_search::history_archive {

using model::AnalysisCoverageInterval;
using model::Fill;

// A window of archived fills read back after a merge.
struct ArchivedFillWindow {
  std::vector<Fill> fills;                         // fill order, each fill once
  std::vector<AnalysisCoverageInterval> coverage;  // every interval of the address after the merge
  bool truncated = false;                          // the window is not completely covered
};

// One entry of the latest-run index: the address's newest stored analysis and its metrics.
struct LatestAnalysisSnapshot {
  std::string address;
  std::string run_id;
  std::uint64_t generated_at_ms = 0;
  std::uint32_t schema_version = 0;
  std::uint32_t engine_version = 0;
  model::PerformanceMetrics metrics;
  friend bool operator==(const LatestAnalysisSnapshot&, const LatestAnalysisSnapshot&) = default;
};

// Engine versions a stored run may carry to be read back; only the current one is written.
inline constexpr std::uint32_t kReadableEngineMin = 1;
inline constexpr std::uint32_t kReadableEngineMax = 3;

// Fills in a single millisecond from which on a fetch page counts as full.
inline constexpr std::size_t kFullPageFills = 2000;

class FillArchive {
 public:
  explicit FillArchive(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // A connection with the schema in place (directories and file created when missing).
  [[nodiscard]] Result<sqlite::Connection> open() const;

  // The latest archived point of the address: its newest fill or covered millisecond.
  [[nodiscard]] Result<std::optional<std::uint64_t>> resume_time(std::string_view address) const;

  // Stores the fetched fills and merges the fetch's span into the coverage.
  [[nodiscard]] Result<void> merge_incremental(std::string_view address, std::span<const Fill> fills,
                                               std::uint64_t from_ms, std::uint64_t through_ms, bool truncated,
                                               std::uint64_t updated_ms) const;

  // merge_incremental, then the window's fills and whether the window is fully covered.
  [[nodiscard]] Result<ArchivedFillWindow> merge_and_load_window(std::string_view address, std::span<const Fill> fills,
                                                                 std::uint64_t from_ms, std::uint64_t through_ms,
                                                                 bool truncated, std::uint64_t window_from_ms,
                                                                 std::uint64_t window_through_ms,
                                                                 std::uint64_t updated_ms) const;

  // Stores an analysis run once, immutably and checksummed, and moves the address's entry of
  // the latest-run index forward to it (never back). Storing the identical run again is
  // harmless; another document under a stored (address, run_id) is refused.
  [[nodiscard]] Result<void> store_analysis_run(const model::AnalysisRun& run) const;

  // The latest-run index, ordered by address.
  [[nodiscard]] Result<std::map<std::string, LatestAnalysisSnapshot>> latest_analysis_snapshots() const;

  // The stored run a rankings report names, checked end to end; none without its row. Reads only.
  [[nodiscard]] Result<std::optional<model::AnalysisRun>> load_analysis_run_for_report(
      std::string_view address, std::string_view run_id, std::uint64_t expected_generated_at_ms) const;

  // The same load inside one write transaction, then records the run as the address's pinned
  // one. A missing run is an error; a failed check writes nothing.
  [[nodiscard]] Result<model::AnalysisRun> pin_selected_analysis_run(std::string_view address, std::string_view run_id,
                                                                     std::uint64_t expected_generated_at_ms,
                                                                     std::uint64_t pinned_at_ms) const;

  // Where a discovery fetch for a window starting at `window_from_ms` may resume; none when
  // no earlier backfill reached back that far.
  [[nodiscard]] Result<std::optional<std::uint64_t>> discovery_resume_time(std::string_view address,
                                                                           std::uint64_t window_from_ms) const;

 private:
  std::filesystem::path path_;
};

// One wallet's rows of the candidate fill table, as a store that seeds from the archive reads
// them (one read-only transaction; the file is never created or changed): the fills oldest
// first, each checked against its raw JSON (trade id and time), and the coverage rows (the
// interval table, else a legacy single row whose boundary was not truncated). The error is a
// plain text naming the file, table or row.
struct CandidateFill {
  std::string tid;  // the archive's trade-id text
  std::string raw_json;
  std::optional<std::string> zero_tid_key;  // exactly when the fill's trade id is 0: its JSON text
  std::uint64_t time_ms = 0;
};
struct CandidateCoverage {
  std::int64_t from_ms = 0;
  std::int64_t through_ms = 0;
  bool left_truncated = false;
};
struct CandidateFills {
  std::vector<CandidateFill> fills;
  std::vector<CandidateCoverage> coverage;
};
[[nodiscard]] std::expected<CandidateFills, std::string> read_candidate_fills(const std::filesystem::path& archive,
                                                                              const std::string& address);

// The integrity rules every stored or loaded analysis run satisfies; the first broken one.
[[nodiscard]] Result<void> validate_analysis_run(const model::AnalysisRun& run);

// White space trimmed, ASCII letters lowered.
std::string normalize_address(std::string_view address);
// The file's signed form of a time and back; out-of-range values are errors.
[[nodiscard]] Result<std::int64_t> ms_i64(std::uint64_t ms);
[[nodiscard]] Result<std::uint64_t> i64_to_ms(std::int64_t value);
// Exactly 42 bytes: "0x" and 40 hexadecimal digits of either case.
bool is_valid_address(std::string_view text);

// The intervals after merging `added` into `existing` (both in any order): sorted by
// (from, through, untruncated first); overlapping ones joined, abutting ones kept apart.
std::vector<AnalysisCoverageInterval> merge_intervals(std::vector<AnalysisCoverageInterval> existing,
                                                      const std::vector<AnalysisCoverageInterval>& added);
// The intervals a fetch of [from_ms, through_ms] adds (see merge_incremental).
std::vector<AnalysisCoverageInterval> fetched_intervals(std::span<const Fill> fills, std::uint64_t from_ms,
                                                        std::uint64_t through_ms, bool truncated);
// Whether [window_from_ms, window_through_ms] is not completely covered by sorted intervals.
bool window_truncated(const std::vector<AnalysisCoverageInterval>& merged, std::uint64_t window_from_ms,
                      std::uint64_t window_through_ms);

}  // namespace quillmarch::smart_money_search::history_archive
