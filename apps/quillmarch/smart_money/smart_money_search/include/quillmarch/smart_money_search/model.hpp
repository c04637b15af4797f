#pragma once
// Records of the Smart Money search engine's analysis model that the snapshot engine shares,
// and the identity and order of exchange fills.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hl_common/types/fill.hpp>
#include <json_io/read.hpp>

namespace json_io {
class Writer;
}

struct evp_md_ctx_st;

namespace quillmarch::smart_money_search::model {

// Statistics of a set of closed rounds.
struct AnalysisRoundStats {
  std::uint64_t n = 0;  // number of measured rounds
  double win_rate = 0;
  double gross_win = 0;
  double gross_loss = 0;
  std::optional<double> profit_factor;  // may be +infinity; absent when nothing was won or lost
  double avg_duration_ms = 0;
  bool duration_is_lower_bound = false;
  friend bool operator==(const AnalysisRoundStats&, const AnalysisRoundStats&) = default;
};

// ---- fill identity -----------------------------------------------------------------------

using hl_common::types::Fill;

// A running SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The 32-byte digest as 64 lower-case hexadecimal digits; the state is spent.
  std::string finish_hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// "tid:<tid>" for a fill with a trade id; for trade id 0, "zero:" and the SHA-256 of a
// domain text and the 16 fields, each as a length-prefixed item.
std::string fill_identity(const Fill& fill);
// Exactly "zero:" and 64 lower-case hexadecimal digits (69 bytes).
bool is_zero_fill_identity(std::string_view text);
// "zero:" and the SHA-256 of the fill's compact JSON text: the key older archives used.
std::string legacy_json_zero_fill_identity(const Fill& fill);
// Feeds one item: its 8-byte big-endian length, then its bytes.
void hash_identity_field(Sha256& hasher, std::string_view bytes);

// The one order of fills: time ascending, then identity text byte by byte.
bool fill_order_less(const Fill& a, const Fill& b);
// Sorts stably by the fill order, computing each identity once.
void sort_fills(std::vector<Fill>& fills);

// ---- performance metrics -----------------------------------------------------------------

enum class AnalysisTempo : std::uint8_t { Unknown, UltraFast, Scalping, Intraday, Swing, Position };
std::string_view to_text(AnalysisTempo tempo);
std::optional<AnalysisTempo> tempo_from_text(std::string_view text);
bool read_json(json_io::Reader& r, AnalysisTempo& v);
void write_json(json_io::Writer& w, AnalysisTempo v);

// The summary of one wallet's trading over the analysed sample.
struct PerformanceMetrics {
  std::uint64_t sample_start_ms = 0;
  std::uint64_t sample_end_ms = 0;
  std::uint64_t fill_count = 0;
  std::uint64_t order_count = 0;
  std::uint64_t closed_rounds = 0;
  std::uint64_t wins = 0;
  std::uint64_t losses = 0;
  std::uint64_t active_days = 0;
  std::uint64_t holding_duration_rounds = 0;
  std::uint64_t median_holding_duration_ms = 0;
  std::uint64_t rounds_le_1m = 0;
  double rounds_le_1m_ratio = 0;
  std::uint64_t copyable_rounds = 0;
  double copyable_round_ratio = 0;
  double copyability_score = 0;
  double win_rate = 0;
  double wilson_lower_bound = 0;
  double net_pnl = 0;
  double gross_profit = 0;
  double gross_loss = 0;
  std::optional<double> profit_factor;
  double average_win = 0;
  double average_loss = 0;
  double max_drawdown = 0;
  double drawdown_to_net_profit = 0;
  bool history_truncated = false;
  AnalysisTempo strategy_tempo = AnalysisTempo::Unknown;
  std::vector<std::string> top_markets;
  friend bool operator==(const PerformanceMetrics&, const PerformanceMetrics&) = default;
};
JSON_IO_RECORD(PerformanceMetrics);

// All 28 keys in order; a non-finite double and an absent profit factor as null.
void write_json(json_io::Writer& w, const PerformanceMetrics& m);
// The compact text, as the archive stores it.
std::string to_compact_json(const PerformanceMetrics& m);
// False when a double that reads back only as a number (every one but the profit factor)
// is not finite: its null would not load again.
bool all_finite(const PerformanceMetrics& m);

// ---- analysis run ------------------------------------------------------------------------
// Every key of every record below is optional on reading (defaults as declared), unknown keys
// are skipped, a key given twice, a wrong JSON type or an unlisted enumeration text fails the
// whole document. Writing emits every key in declaration order, absent values and non-finite
// doubles as null.

bool read_json(json_io::Reader& r, AnalysisRoundStats& v);
void write_json(json_io::Writer& w, const AnalysisRoundStats& v);

inline constexpr std::uint32_t kAnalysisSchemaVersion = 1;
inline constexpr std::uint32_t kAnalysisEngineVersion = 3;

struct AnalysisEngineVersions {
  std::uint32_t orders = kAnalysisEngineVersion;
  std::uint32_t rounds = kAnalysisEngineVersion;
  std::uint32_t metrics = kAnalysisEngineVersion;
  std::uint32_t strategy_facts = kAnalysisEngineVersion;
  friend bool operator==(const AnalysisEngineVersions&, const AnalysisEngineVersions&) = default;
};
JSON_IO_RECORD(AnalysisEngineVersions);

enum class AnalysisRunStatus : std::uint8_t { Complete };
bool read_json(json_io::Reader& r, AnalysisRunStatus& v);
enum class AnalysisProducer : std::uint8_t { LocalDiscovery, Server };
bool read_json(json_io::Reader& r, AnalysisProducer& v);
enum class AnalysisDirectionBias : std::uint8_t { Unknown, Long, Short, Balanced };
bool read_json(json_io::Reader& r, AnalysisDirectionBias& v);

struct AnalysisCoverageInterval {
  std::uint64_t from_ms = 0;
  std::uint64_t through_ms = 0;  // inclusive
  bool left_boundary_truncated = false;
  friend bool operator==(const AnalysisCoverageInterval&, const AnalysisCoverageInterval&) = default;
};
JSON_IO_RECORD(AnalysisCoverageInterval);

inline constexpr std::string_view kGapNotCovered = "not_covered";
inline constexpr std::string_view kGapLeftBoundaryTruncated = "left_boundary_truncated";
inline constexpr std::string_view kGapInvalidWindow = "invalid_requested_window";

struct AnalysisCoverageGap {
  std::uint64_t from_ms = 0;
  std::uint64_t through_ms = 0;  // inclusive
  std::string reason;
  friend bool operator==(const AnalysisCoverageGap&, const AnalysisCoverageGap&) = default;
};
JSON_IO_RECORD(AnalysisCoverageGap);

struct AnalysisSource {
  std::uint64_t requested_from_ms = 0;
  std::uint64_t requested_through_ms = 0;
  std::optional<std::uint64_t> observed_from_ms;
  std::optional<std::uint64_t> observed_through_ms;
  std::uint64_t fill_count = 0;
  std::vector<std::uint64_t> fill_tids;
  std::vector<std::string> fill_ids;
  std::string input_checksum;
  std::vector<AnalysisCoverageInterval> coverage_intervals;
  std::vector<AnalysisCoverageGap> known_gaps;
  bool history_truncated = false;
  friend bool operator==(const AnalysisSource&, const AnalysisSource&) = default;
};
JSON_IO_RECORD(AnalysisSource);

// One aggregated order.
struct AnalysisOrder {
  std::uint64_t time = 0;
  std::string coin;
  std::uint64_t oid = 0;
  std::string side;
  std::string action;
  double px = 0;
  double sz = 0;
  double start_position = 0;
  double end_position = 0;
  double pnl = 0;
  double fee = 0;
  std::uint32_t taker = 0;
  std::uint32_t maker = 0;
  friend bool operator==(const AnalysisOrder&, const AnalysisOrder&) = default;
};
JSON_IO_RECORD(AnalysisOrder);

// One position round of one coin.
struct AnalysisRound {
  std::string coin;
  bool open = false;
  bool long_ = false;  // key "long"
  std::optional<std::uint64_t> open_time;
  std::optional<std::uint64_t> close_time;
  std::vector<std::uint64_t> order_ids;
  double entry = 0;
  std::optional<double> exit;
  std::optional<double> qty;
  std::optional<double> notional;
  std::optional<double> pnl;
  std::optional<double> fee;
  std::optional<std::uint32_t> order_count;
  friend bool operator==(const AnalysisRound&, const AnalysisRound&) = default;
};
JSON_IO_RECORD(AnalysisRound);

struct AnalysisCoinSummary {
  std::string coin;
  double realized_pnl = 0;
  double fee = 0;
  double volume = 0;
  std::uint64_t order_count = 0;
  std::optional<AnalysisRoundStats> round_stats;
  friend bool operator==(const AnalysisCoinSummary&, const AnalysisCoinSummary&) = default;
};
JSON_IO_RECORD(AnalysisCoinSummary);

struct AnalysisAccountSummary {
  std::optional<std::uint64_t> first_time;
  std::optional<std::uint64_t> last_time;
  std::uint64_t coin_count = 0;
  std::uint64_t order_count = 0;
  double realized_pnl = 0;
  double total_fee = 0;
  double net_pnl = 0;
  double volume = 0;
  std::uint64_t active_days = 0;
  std::uint64_t round_count = 0;
  std::optional<double> win_rate;
  std::optional<double> profit_factor;
  double gross_win = 0;
  double gross_loss = 0;
  friend bool operator==(const AnalysisAccountSummary&, const AnalysisAccountSummary&) = default;
};
JSON_IO_RECORD(AnalysisAccountSummary);

struct AnalysisStrategyFacts {
  AnalysisTempo tempo = AnalysisTempo::Unknown;
  std::optional<std::uint64_t> median_closed_holding_ms;
  std::vector<std::string> top_markets;
  std::optional<double> taker_ratio;
  // Read from older runs, kept in memory only, never written.
  AnalysisDirectionBias direction_bias = AnalysisDirectionBias::Unknown;
  std::uint64_t long_closed_rounds = 0;
  std::uint64_t short_closed_rounds = 0;
  friend bool operator==(const AnalysisStrategyFacts&, const AnalysisStrategyFacts&) = default;
};
JSON_IO_RECORD(AnalysisStrategyFacts);

struct AnalysisRankingSnapshot {
  double score = 0;
  bool qualified = false;
  std::vector<std::string> rejected_reasons;
  friend bool operator==(const AnalysisRankingSnapshot&, const AnalysisRankingSnapshot&) = default;
};
JSON_IO_RECORD(AnalysisRankingSnapshot);

// The complete result of analysing one wallet over a requested window.
struct AnalysisRun {
  std::uint32_t schema_version = kAnalysisSchemaVersion;
  std::uint32_t engine_version = kAnalysisEngineVersion;
  AnalysisEngineVersions engines;
  std::string run_id;
  std::string address;
  std::string address_name;
  std::uint64_t generated_at_ms = 0;
  AnalysisRunStatus status = AnalysisRunStatus::Complete;
  AnalysisProducer producer = AnalysisProducer::LocalDiscovery;
  AnalysisSource source;
  std::map<std::string, std::vector<AnalysisOrder>> orders_by_coin;  // ascending byte order
  std::vector<AnalysisRound> rounds;
  PerformanceMetrics metrics;
  AnalysisAccountSummary account_summary;
  std::vector<AnalysisCoinSummary> coin_summaries;
  AnalysisStrategyFacts strategy_facts;
  AnalysisRankingSnapshot ranking;
  friend bool operator==(const AnalysisRun&, const AnalysisRun&) = default;
};
JSON_IO_RECORD(AnalysisRun);

void write_json(json_io::Writer& w, const AnalysisCoverageInterval& v);
void write_json(json_io::Writer& w, const AnalysisCoverageGap& v);
void write_json(json_io::Writer& w, const AnalysisOrder& v);
void write_json(json_io::Writer& w, const AnalysisRound& v);
void write_json(json_io::Writer& w, const AnalysisStrategyFacts& v);
void write_json(json_io::Writer& w, const AnalysisRun& v);
// The compact text the archive stores.
std::string to_compact_json(const AnalysisRun& run);

}  // namespace quillmarch::smart_money_search::model
