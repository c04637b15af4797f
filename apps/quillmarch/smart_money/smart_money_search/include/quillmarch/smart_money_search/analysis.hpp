#pragma once
// The deterministic parts of the analysis: assessing metrics against the quality filters,
// aggregating fills into orders and labelling them, rebuilding position rounds from orders,
// and the gaps a fill history leaves in a requested window. Other modules recompute rounds and
// gaps of stored runs and compare them exactly, so these sum in list order and are built
// without floating-point contraction.
#include <bit>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money_search/config.hpp>
#include <quillmarch/smart_money_search/model.hpp>

namespace quillmarch::smart_money_search::analysis {

using model::AnalysisCoverageGap;
using model::AnalysisCoverageInterval;
using model::AnalysisOrder;
using model::AnalysisRankingSnapshot;
using model::AnalysisRound;
using model::Fill;
using model::PerformanceMetrics;

inline constexpr double kEpsilon = 1e-9;

// Reasons for every missed threshold (in check order), qualification and the ranking score.
AnalysisRankingSnapshot assess(const PerformanceMetrics& metrics, const config::SearchFilters& filters);

// One aggregated order during the analysis; never written.
struct OrderEvent {
  std::string address;
  std::string address_name;
  std::string coin;
  std::string side;
  std::string dir;
  std::uint64_t oid = 0;
  std::uint64_t time = 0;
  double px = 0;
  double sz = 0;
  double notional = 0;
  double start_position = 0;
  double end_position = 0;
  double pnl = 0;
  double fee = 0;
  std::uint64_t fill_count = 0;
  std::uint32_t taker = 0;
  std::uint32_t maker = 0;
  friend bool operator==(const OrderEvent&, const OrderEvent&) = default;
};

// One order per (coin, oid), ordered by (time, coin, oid). Fills whose price, size or start
// position is not a finite number are left out.
std::vector<OrderEvent> aggregate_fill_orders(std::span<const Fill> fills, std::string_view address,
                                              std::string_view address_name);

// The order's effect on the position ("开多", "平空", ...), else its direction text.
std::string action_label(const OrderEvent& order);

// The position rounds of every coin: open rounds first, then by close (else open) time, latest
// first, then by coin.
std::vector<AnalysisRound> rebuild_analysis_rounds(
    const std::map<std::string, std::vector<AnalysisOrder>>& orders_by_coin);

// The parts of [from_ms, through_ms] the sorted intervals leave uncovered, ascending.
std::vector<AnalysisCoverageGap> coverage_gaps(std::uint64_t from_ms, std::uint64_t through_ms,
                                               const std::vector<AnalysisCoverageInterval>& intervals);

// IEEE 754 total order of doubles as a signed integer key: -NaN < -inf < -0.0 < +0.0 < +inf < +NaN.
// Inline: sorts call it for every comparison.
inline std::int64_t total_order_key(double value) noexcept {
  auto bits = std::bit_cast<std::int64_t>(value);
  if (bits < 0) bits ^= 0x7fffffffffffffffll;
  return bits;
}

// One wallet's fills over a requested window made into a complete analysis run: distinct fills,
// orders, rounds, metrics, summaries, strategy facts, coverage and the run's identity. The
// ranking is left at score 0, not qualified. Pure: equal inputs give byte-equal runs.
model::AnalysisRun build_analysis_run(std::span<const Fill> fills, std::string_view address,
                                      std::string_view address_name, std::uint64_t generated_at_ms,
                                      std::uint64_t requested_from_ms, std::uint64_t requested_through_ms,
                                      bool history_truncated, std::vector<AnalysisCoverageInterval> coverage);

// "fnv1a64:" and 16 lower-case hexadecimal digits of the 64-bit FNV-1a hash of `bytes`.
std::string fnv1a64_text(std::string_view bytes);

}  // namespace quillmarch::smart_money_search::analysis
