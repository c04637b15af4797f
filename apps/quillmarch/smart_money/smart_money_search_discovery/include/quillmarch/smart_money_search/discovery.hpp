#pragma once
// What a discovery run reports and hands on, and the plain rules it applies: which candidates
// are analysed this time, which fills enter a window, how two network samples combine, what a
// network sample covers, how a ranked row is made, and how this run's rows and the stored
// analyses merge into the ordered rankings report. The run itself is in discovery_asio.hpp.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <quillmarch/smart_money_search/config.hpp>
#include <quillmarch/smart_money_search/history_archive.hpp>
#include <quillmarch/smart_money_search/leaderboard.hpp>
#include <quillmarch/smart_money_search/model.hpp>
#include <quillmarch/smart_money_search/state.hpp>

namespace quillmarch::smart_money_search::discovery {

using history_archive::LatestAnalysisSnapshot;
using leaderboard::Candidate;
using model::AnalysisCoverageInterval;
using model::Fill;
using model::PerformanceMetrics;
using model::RankedAddress;
using model::RankingReport;

inline constexpr std::string_view kTarget = "quillmarch::smart_money_search::discovery";

namespace progress {
struct FetchingLeaderboard {};
struct BatchSelected {
  std::uint64_t batch_size = 0;
};
struct Analyzing {
  std::string address;
  std::uint64_t current = 0;
  std::uint64_t total = 0;
};
struct CandidateDone {
  RankedAddress result;
  std::uint64_t current = 0;
  std::uint64_t total = 0;
};
}  // namespace progress

using DiscoveryProgress =
    std::variant<progress::FetchingLeaderboard, progress::BatchSelected, progress::Analyzing, progress::CandidateDone>;

// What starting a cursor needs of a qualified candidate's analysed fills: the latest time and
// the newest 4000 trade ids and tid-0 identities (oldest first). Kept instead of the fills.
struct CursorSeed {
  std::optional<std::uint64_t> latest_time_ms;
  std::vector<std::uint64_t> recent_tids;
  std::vector<std::string> recent_fill_ids;
  friend bool operator==(const CursorSeed&, const CursorSeed&) = default;
};
inline constexpr std::size_t kCursorIds = 4000;
CursorSeed cursor_seed(std::span<const Fill> fills);

struct DiscoveryOutcome {
  RankingReport report;
  std::set<std::string> failed_addresses;
  std::map<std::string, CursorSeed> qualified_fills;  // by address
  std::uint64_t request_errors = 0;
  std::uint64_t archive_errors = 0;
};

// Ties a ranked row to a stored analysis run.
struct AnalysisIdentity {
  std::string run_id;
  std::uint32_t schema_version = 0;
  std::uint32_t engine_version = 0;
};

using AnalysisIndex = std::map<std::string, LatestAnalysisSnapshot>;

std::vector<Candidate> select_analysis_batch(const std::vector<Candidate>& pool, const AnalysisIndex& index,
                                             std::uint64_t batch_size);
std::vector<Fill> fills_in_window(std::vector<Fill> fills, std::uint64_t start_ms, std::uint64_t end_ms);
std::vector<Fill> merge_network_samples(std::vector<Fill> first, std::vector<Fill> second, std::uint64_t start_ms,
                                        std::uint64_t end_ms);
std::vector<AnalysisCoverageInterval> network_coverage_intervals(std::span<const Fill> fills, std::uint64_t start_ms,
                                                                 std::uint64_t end_ms, bool truncated);
RankedAddress ranked_address(const Candidate& candidate, PerformanceMetrics metrics, bool qualified,
                             std::vector<std::string> reasons, std::uint64_t evaluated_at_ms,
                             const std::optional<AnalysisIdentity>& identity, double score);
// The report rows in pool order and the number of candidates covered by an analysis run.
std::pair<std::vector<RankedAddress>, std::uint64_t> merge_pool_results(
    const std::vector<Candidate>& pool, const AnalysisIndex& index, std::vector<RankedAddress> rows,
    const config::SearchFilters& filters, std::uint64_t now_ms, std::uint64_t max_age_secs);
RankingReport build_report(std::uint64_t generated_at_ms, std::uint64_t leaderboard_total, std::uint64_t eligible,
                           std::uint64_t pool_size, std::uint64_t covered, std::uint64_t batch_size,
                           std::vector<RankedAddress> rows);

// The wall clock as Unix milliseconds; 0 before 1970.
std::uint64_t now_ms();

}  // namespace quillmarch::smart_money_search::discovery
