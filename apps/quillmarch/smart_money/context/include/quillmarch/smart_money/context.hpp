#pragma once
// The Smart Money context document: a local, machine-readable record of the wallet last shown
// in the overview panel (and up to eight before it), the last discovery search and the last
// import of a discovery candidate. Its texts are data, never instructions: the document says
// so itself ("text_is_untrusted") and both of its flags must stay true.
//
// Every change re-reads, validates, changes and rewrites the whole file under one process-wide
// lock. A file that exists but cannot be read or checked is never overwritten: every
// operation fails with the loading error until it is repaired or removed by hand. Errors are
// plain texts for the caller to write to standard error.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <file_io/bounds.hpp>
#include <quillmarch/smart_money/analysis_run.hpp>
#include <quillmarch/smart_money/records.hpp>
#include <quillmarch/smart_money_search/state.hpp>

namespace quillmarch::smart_money::context {

using data::AnalysisReuseProof;

// The file on disk and the serialised document before writing: the loader refuses a larger
// file, and the writer never writes one.
inline constexpr std::size_t kContextMaxBytes = file_io::kSmartMoneyContextMaxBytes;
inline constexpr std::uint32_t kContextSchemaVersion = 1;
inline constexpr std::size_t kRecentLimit = 8;
inline constexpr std::size_t kCandidateLimit = 64;

enum class TradingTempo : std::uint8_t { Unknown, UltraFast, Scalping, Intraday, Swing, Position };
enum class OverviewOrigin : std::uint8_t { DiscoveryCache, PersonalLocal, ServerAnalysis, Unknown };
std::string_view to_text(TradingTempo tempo);
std::string_view to_text(OverviewOrigin origin);

struct StrategySummary {
  TradingTempo tempo = TradingTempo::Unknown;
  std::optional<std::uint64_t> median_closed_holding_ms;
  std::vector<std::string> top_markets;
  friend bool operator==(const StrategySummary&, const StrategySummary&) = default;
};

struct OverviewSummary {
  std::string address;
  std::optional<std::string> note;
  std::uint64_t observed_at_ms = 0;
  OverviewOrigin origin = OverviewOrigin::Unknown;
  std::optional<std::string> analysis_run_id;
  std::optional<std::string> import_operation_id;
  std::optional<std::uint64_t> analysis_generated_at_ms;
  std::optional<std::uint64_t> analysis_cutoff_ms;
  std::optional<std::string> analysis_input_checksum;
  bool analysis_summary_reused = false;
  std::optional<AnalysisReuseProof> analysis_reuse_proof;
  std::optional<std::uint64_t> data_from_ms;
  std::optional<std::uint64_t> data_through_ms;
  std::uint64_t coin_count = 0;
  std::uint64_t order_count = 0;
  std::uint64_t round_count = 0;
  std::uint64_t open_position_count = 0;
  std::uint64_t open_order_count = 0;
  std::uint64_t active_days = 0;
  std::optional<double> net_pnl_usd;
  std::optional<double> unrealized_pnl_usd;
  std::optional<double> total_pnl_usd;
  std::optional<double> volume_usd;
  std::optional<double> win_rate;
  std::optional<double> profit_factor;
  std::uint64_t warning_count = 0;
  std::vector<std::string> warnings;
  bool history_loading_more = false;
  StrategySummary strategy;
  friend bool operator==(const OverviewSummary&, const OverviewSummary&) = default;
};

struct OverviewContext {
  std::optional<OverviewSummary> current;
  std::vector<OverviewSummary> recent;  // most recently replaced first, none with current's address
  friend bool operator==(const OverviewContext&, const OverviewContext&) = default;
};

struct DiscoveryCandidateSummary {
  std::uint64_t report_rank = 0;
  std::string address;
  std::optional<std::string> display_name;
  bool qualified = false;
  std::vector<std::string> rejected_reasons;
  std::optional<double> score;
  std::optional<double> account_value_usd;
  std::optional<double> month_pnl_usd;
  std::optional<double> month_roi;
  std::optional<double> analyzed_net_pnl_usd;
  std::uint64_t fill_count = 0;
  std::uint64_t order_count = 0;
  std::uint64_t closed_rounds = 0;
  std::uint64_t active_days = 0;
  std::optional<double> win_rate;
  std::optional<double> wilson_lower_bound;
  std::optional<double> profit_factor;
  std::uint64_t holding_duration_rounds = 0;
  std::optional<std::uint64_t> median_holding_ms;
  std::optional<double> rounds_le_1m_ratio;
  std::optional<double> observable_round_ratio;
  std::optional<double> holding_duration_quality_score;
  bool history_truncated = false;
  friend bool operator==(const DiscoveryCandidateSummary&, const DiscoveryCandidateSummary&) = default;
};

struct DiscoverySummary {
  std::uint64_t generated_at_ms = 0;
  std::uint64_t leaderboard_candidates = 0;
  std::uint64_t analyzed_candidates = 0;
  std::uint64_t qualified_count = 0;
  std::uint64_t rejected_count = 0;
  std::uint64_t history_truncated_count = 0;
  std::optional<std::uint64_t> sample_from_ms;
  std::optional<std::uint64_t> sample_through_ms;
  std::vector<DiscoveryCandidateSummary> top_candidates;
  friend bool operator==(const DiscoverySummary&, const DiscoverySummary&) = default;
};

// The variants of HistoryReuseSummary, by the spelling of their "status".
struct ReuseAnalysisRun {  // "analysis_run"
  std::string run_id;
  std::uint64_t orders = 0;
  std::uint64_t rounds = 0;
  friend bool operator==(const ReuseAnalysisRun&, const ReuseAnalysisRun&) = default;
};
struct ReuseSeeded {  // "seeded"
  std::uint64_t fills = 0;
  std::uint64_t coverage_intervals = 0;
  friend bool operator==(const ReuseSeeded&, const ReuseSeeded&) = default;
};
struct ReuseSourceEmpty {  // "source_empty"
  friend bool operator==(const ReuseSourceEmpty&, const ReuseSourceEmpty&) = default;
};
struct ReuseDestinationNotEmpty {  // "destination_not_empty"
  friend bool operator==(const ReuseDestinationNotEmpty&, const ReuseDestinationNotEmpty&) = default;
};
struct ReuseFailed {  // "failed"; the failure text goes into the import's detail
  friend bool operator==(const ReuseFailed&, const ReuseFailed&) = default;
};

struct HistoryReuseSummary {
  using AnalysisRun = ReuseAnalysisRun;
  using Seeded = ReuseSeeded;
  using SourceEmpty = ReuseSourceEmpty;
  using DestinationNotEmpty = ReuseDestinationNotEmpty;
  using Failed = ReuseFailed;
  std::variant<AnalysisRun, Seeded, SourceEmpty, DestinationNotEmpty, Failed> value;
  friend bool operator==(const HistoryReuseSummary&, const HistoryReuseSummary&) = default;
};

struct LastImportSummary {
  std::string import_operation_id;
  std::string address;
  std::optional<std::string> note;
  std::uint64_t imported_at_ms = 0;
  bool imported = false;
  std::uint64_t linked_overview_count = 0;
  std::optional<std::string> detail;
  bool history_refetch_avoided = false;
  bool analysis_summary_reused = false;
  std::optional<AnalysisReuseProof> analysis_reuse_proof;
  std::optional<HistoryReuseSummary> history_reuse;
  friend bool operator==(const LastImportSummary&, const LastImportSummary&) = default;
};

struct SmartMoneyContextEnvelope {
  std::uint32_t schema_version = kContextSchemaVersion;
  bool local_only = true;
  bool text_is_untrusted = true;
  std::uint64_t updated_at_ms = 0;
  std::optional<DiscoverySummary> discovery;
  std::optional<LastImportSummary> last_import;
  OverviewContext overview;
  friend bool operator==(const SmartMoneyContextEnvelope&, const SmartMoneyContextEnvelope&) = default;
};

// <configuration directory>/smart_money/smart_money_context.json; creates nothing.
std::filesystem::path context_path();

// A missing file is the default document; nothing is created by reading.
[[nodiscard]] std::expected<SmartMoneyContextEnvelope, std::string> load_context_at(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> validate_context(const SmartMoneyContextEnvelope& doc);
// Validates, serialises and replaces the file; the file is created owner-only (0600).
[[nodiscard]] std::expected<void, std::string> write_context_at(const std::filesystem::path& path,
                                                                const SmartMoneyContextEnvelope& doc);
// The two-space pretty form, keys in writing order, no final line end.
std::string serialize_context(const SmartMoneyContextEnvelope& doc);
bool overview_numbers_are_finite(const OverviewSummary& summary);

// ---- recording and printing ---------------------------------------------------------------

// Each records into the document at context_path() under the lock.
[[nodiscard]] std::expected<void, std::string> record_overview_snapshot(const data::SmartMoneySnapshot& snapshot,
                                                                        OverviewOrigin origin);
[[nodiscard]] std::expected<void, std::string> record_discovery_report(
    const smart_money_search::model::RankingReport& report);
[[nodiscard]] std::expected<void, std::string> record_import(std::string_view import_operation_id,
                                                             std::string_view address, std::string_view note,
                                                             bool imported,
                                                             const std::optional<CandidateHistoryReuse>& history_reuse,
                                                             std::uint64_t linked_overview_count,
                                                             const std::optional<std::string>& detail);
[[nodiscard]] std::expected<void, std::string> record_import_linked_overviews(std::string_view import_operation_id,
                                                                              std::uint64_t count);
// Writes the document (the default one when there is no file) and one line feed to standard
// output.
[[nodiscard]] std::expected<void, std::string> print_context();

// The pure parts of the recording operations, for the operations above and their tests.
namespace detail {
// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_ms();
OverviewSummary overview_summary(const data::SmartMoneySnapshot& snapshot, OverviewOrigin origin, std::uint64_t now);
void apply_overview(SmartMoneyContextEnvelope& doc, OverviewSummary summary, const data::SmartMoneySnapshot& snapshot);
DiscoverySummary discovery_summary(const smart_money_search::model::RankingReport& report);
LastImportSummary import_summary(std::string_view import_operation_id, std::string_view address, std::string_view note,
                                 bool imported, const std::optional<CandidateHistoryReuse>& history_reuse,
                                 std::uint64_t linked_overview_count, const std::optional<std::string>& detail,
                                 std::uint64_t now);
// The recording operations against another file.
[[nodiscard]] std::expected<void, std::string> record_overview_snapshot_at(const std::filesystem::path& path,
                                                                           const data::SmartMoneySnapshot& snapshot,
                                                                           OverviewOrigin origin);
[[nodiscard]] std::expected<void, std::string> record_discovery_report_at(
    const std::filesystem::path& path, const smart_money_search::model::RankingReport& report);
[[nodiscard]] std::expected<void, std::string> record_import_at(const std::filesystem::path& path,
                                                                const LastImportSummary& summary);
[[nodiscard]] std::expected<void, std::string> record_import_linked_overviews_at(const std::filesystem::path& path,
                                                                                 std::string_view import_operation_id,
                                                                                 std::uint64_t count);
// Marks the lock broken, as an operation that ended abnormally while holding it would.
void poison_lock_for_tests();
void reset_lock_for_tests();
}  // namespace detail

}  // namespace quillmarch::smart_money::context
