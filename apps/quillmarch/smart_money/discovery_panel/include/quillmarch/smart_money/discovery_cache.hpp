#pragma once
// The last successful ranking as the discovery panel keeps it: where the rankings file lives,
// how it is loaded and re-checked before the panel trusts it, the order of candidates for each
// sort key, and the text of a holding duration. Pure apart from reading the file.
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <quillmarch/smart_money_search/config.hpp>
#include <quillmarch/smart_money_search/state.hpp>

namespace quillmarch::smart_money::discovery {

using smart_money_search::model::RankedAddress;
using smart_money_search::model::RankingReport;

// The panel's sort keys; the numbers are what the panel stores.
enum class DiscoverySortKey : std::uint8_t {
  MonthPnl = 0,
  MonthRoi = 1,
  WinRate = 2,
  Wilson = 3,
  Pf = 4,
  ClosedRounds = 5,
  OrderCount = 6,
  ActiveDays = 7,
  MedianHoldingDuration = 8,
  RoundsLeOneMinuteRatio = 9,
  CopyableRoundRatio = 10,
  CopyabilityScore = 11,
  Score = 12,
  Qualified = 13,
};

// Refused whole: a ranking written before the holding-duration metrics existed.
inline constexpr std::string_view kStaleRankingMessage =
    "旧排名缺少持仓时长质量指标，历史榜次序已隐藏；请点击「开始搜索」重建排名";

// The candidate filters of the panel's searches and of re-checking a cached ranking. They
// differ from the engine's defaults (a lower win rate) and never come from the user's file.
smart_money_search::config::SearchFilters discovery_search_filters();

// <configuration directory>/smart_money/smart_money_rankings.json; creates nothing.
std::filesystem::path ranking_cache_path();

// None when the file's metadata cannot be read (a missing file included); otherwise the checked
// report or the text of the first failure (read, parse or check).
std::optional<std::expected<RankingReport, std::string>> load_cached_report(const std::filesystem::path& path);

// Checks the addresses (well formed, not repeated ignoring case), refuses a ranking without
// holding metrics, re-assesses every candidate with the panel's filters (keeping the verdict of
// candidates whose queries or archiving failed) and recounts the qualified ones. The order of
// the list does not change.
[[nodiscard]] std::expected<RankingReport, std::string> validate_cached_report(RankingReport report);

// Closed rounds all have a known holding time (and there is at least one).
bool has_complete_holding(const RankedAddress& candidate);

// Orders two candidates by one key. A side whose value cannot be ordered goes after every side
// whose value can, in both directions; two such sides are equal.
std::strong_ordering compare_candidate(const RankedAddress& a, const RankedAddress& b, bool descending,
                                       DiscoverySortKey key);

// "待重搜" when absent; otherwise seconds, minutes, hours or days with the next smaller unit.
std::string format_holding_duration(std::optional<std::uint64_t> ms);

// The migration check of a legacy rankings file: success when it loads as a valid report, the
// loader's error text when not, "迁移排行榜不存在：{path}" when there is no file.
[[nodiscard]] std::expected<void, std::string> validate_migration_candidate(const std::filesystem::path& path);

}  // namespace quillmarch::smart_money::discovery
