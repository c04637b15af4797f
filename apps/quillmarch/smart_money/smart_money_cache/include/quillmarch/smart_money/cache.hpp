#pragma once
// The Smart Money fill cache: per wallet, every fetched fill, the half-open time ranges over
// which the fetched history is complete (for ordinary fills and for TWAP slice fills apart),
// and the wallet's TWAP history rows. Every operation is blocking, runs on the process's one
// connection to the file (kept open between calls, one call at a time) and returns its
// result or an error text; nothing is retried here. Callers on a coroutine
// runtime run these on a worker thread, never on an I/O thread.
#include <atomic>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hl_common/types/fill.hpp>
#include <hl_twap_history/twap_history.hpp>

namespace quillmarch::smart_money::cache {

using Fill = hl_common::types::Fill;
using TwapHistoryRow = hl_twap_history::TwapHistoryRow;
template <class T>
using Result = std::expected<T, std::string>;
using Interval = std::pair<std::uint64_t, std::uint64_t>;  // [first, second)

// The de-duplication key of a cached fill: the trade id, or for trade id 0 the fill's
// complete JSON text. Trade ids order first (ascending), then zero-tid keys by bytes.
struct CachedFillIdentity {
  bool zero_tid = false;
  std::uint64_t tid = 0;
  std::string key;  // zero_tid only
  friend auto operator<=>(const CachedFillIdentity&, const CachedFillIdentity&) = default;
  friend bool operator==(const CachedFillIdentity&, const CachedFillIdentity&) = default;
};
[[nodiscard]] Result<CachedFillIdentity> cached_fill_identity(const Fill& fill);

struct OverviewSeedResult {
  enum class Kind : std::uint8_t { Seeded, SourceEmpty };
  Kind kind = Kind::SourceEmpty;
  std::uint64_t fills = 0;               // Seeded: rows offered
  std::uint64_t coverage_intervals = 0;  // Seeded: ranges offered
  friend bool operator==(const OverviewSeedResult&, const OverviewSeedResult&) = default;
};

// config_dir/smart_money/smart_money.sqlite3
std::filesystem::path db_path();

// ---- reading --------------------------------------------------------------------------

[[nodiscard]] Result<std::vector<Fill>> load_fills(std::string_view address, std::uint64_t from_ms,
                                                   std::uint64_t to_ms);
[[nodiscard]] Result<std::vector<Fill>> load_fills_at(const std::filesystem::path& db, std::string_view address,
                                                      std::uint64_t from_ms, std::uint64_t to_ms);
[[nodiscard]] Result<std::vector<TwapHistoryRow>> load_twap_history(std::string_view address);
[[nodiscard]] Result<std::vector<TwapHistoryRow>> load_twap_history_at(const std::filesystem::path& db,
                                                                       std::string_view address);
// Ranges inside [from_ms, to_ms) covered for both ordinary and TWAP slice fills, merged.
[[nodiscard]] Result<std::vector<Interval>> coverage_intervals(std::string_view address, std::uint64_t from_ms,
                                                               std::uint64_t to_ms);
[[nodiscard]] Result<std::vector<Interval>> coverage_intervals_at(const std::filesystem::path& db,
                                                                  std::string_view address, std::uint64_t from_ms,
                                                                  std::uint64_t to_ms);
// The most recent uncovered stretch of [from_ms, to_ms), cut to its last max_span_ms.
[[nodiscard]] Result<std::optional<Interval>> latest_missing_window(std::string_view address, std::uint64_t from_ms,
                                                                    std::uint64_t to_ms, std::uint64_t max_span_ms);
[[nodiscard]] Result<std::optional<Interval>> latest_missing_window_at(const std::filesystem::path& db,
                                                                       std::string_view address, std::uint64_t from_ms,
                                                                       std::uint64_t to_ms, std::uint64_t max_span_ms);

// ---- writing --------------------------------------------------------------------------

// Stores a fetched window and, as the flags say, its coverage, in one transaction. A set
// stop flag ends with success and commits nothing.
[[nodiscard]] Result<void> store_fill_window_at_with_coverage(const std::filesystem::path& db, std::string_view address,
                                                              std::uint64_t start_ms, std::uint64_t end_ms,
                                                              const std::vector<Fill>& fills, std::uint64_t updated_ms,
                                                              bool record_fill_coverage, bool record_twap_fill_coverage,
                                                              const std::atomic<bool>& stop);
// Fills (live ones) stored without claiming any coverage.
[[nodiscard]] Result<void> store_uncovered_fills(std::string_view address, const std::vector<Fill>& fills);
[[nodiscard]] Result<void> store_uncovered_fills_at(const std::filesystem::path& db, std::string_view address,
                                                    const std::vector<Fill>& fills, std::uint64_t now_ms);
[[nodiscard]] Result<void> store_twap_history(std::string_view address, const std::vector<TwapHistoryRow>& rows,
                                              std::uint64_t updated_ms, const std::atomic<bool>& stop);
[[nodiscard]] Result<void> store_twap_history_at(const std::filesystem::path& db, std::string_view address,
                                                 const std::vector<TwapHistoryRow>& rows, std::uint64_t updated_ms,
                                                 const std::atomic<bool>& stop);

[[nodiscard]] Result<OverviewSeedResult> seed_overview_cache_from_candidate_archive(
    const std::filesystem::path& archive, std::string_view address);
[[nodiscard]] Result<OverviewSeedResult> seed_overview_cache_from_candidate_archive_at(
    const std::filesystem::path& archive, const std::filesystem::path& db, std::string_view address,
    std::uint64_t now_ms);

// ---- helpers (exposed for tests and the fetch module) -----------------------------------

std::vector<Interval> merge_intervals(std::vector<Interval> ranges);
[[nodiscard]] Result<std::int64_t> ms_i64(std::uint64_t value);
// Current wall time in milliseconds, with the cache's clock failure texts.
[[nodiscard]] Result<std::uint64_t> now_ms();

}  // namespace quillmarch::smart_money::cache
