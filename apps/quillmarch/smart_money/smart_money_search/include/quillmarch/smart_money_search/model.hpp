#pragma once
// Records of the Smart Money search engine's analysis model that the snapshot engine shares,
// and the identity and order of exchange fills.
#include <cstdint>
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

}  // namespace quillmarch::smart_money_search::model
