#pragma once
// The two files that carry the search engine's results from one run to the next: the search
// state (tracked wallets, their polling positions, the last search time) and the rankings
// report of the last discovery run. Both are pretty JSON replaced whole on every save.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>
#include <quillmarch/smart_money_search/error.hpp>
#include <quillmarch/smart_money_search/model.hpp>

namespace quillmarch::smart_money_search::model {

// The polling position of one tracked address.
struct AddressCursor {
  bool initialized = false;
  std::uint64_t last_fill_time_ms = 0;
  std::vector<std::uint64_t> recent_tids;    // non-zero trade ids, oldest first, at most 4000
  std::vector<std::string> recent_fill_ids;  // identities of tid-0 fills, oldest first, at most 4000
  friend bool operator==(const AddressCursor&, const AddressCursor&) = default;
};
JSON_IO_RECORD(AddressCursor);

// Read from older state files only, then dropped.
struct TradeSignal {
  std::string address;
  std::string address_name;
  std::string coin;
  std::uint64_t oid = 0;
  std::string side;
  std::string action;
  std::uint64_t time_ms = 0;
  double price = 0;
  double size = 0;
  double notional = 0;
};
JSON_IO_RECORD(TradeSignal);

// Read from older state files only, then dropped.
struct ConsensusCheckpoint {
  std::uint64_t sent_at_ms = 0;
  std::string signature;
};
JSON_IO_RECORD(ConsensusCheckpoint);

// One evaluated candidate.
struct RankedAddress {
  std::string address;
  std::string display_name;
  double account_value = 0;
  double month_pnl = 0;
  double month_roi = 0;
  double all_time_pnl = 0;
  double all_time_roi = 0;
  PerformanceMetrics metrics;
  double score = 0;
  bool qualified = false;
  std::vector<std::string> rejected_reasons;
  std::uint64_t evaluated_at_ms = 0;
  std::optional<std::string> analysis_run_id;
  std::uint32_t analysis_schema_version = 0;
  std::uint32_t analysis_engine_version = 0;
  friend bool operator==(const RankedAddress&, const RankedAddress&) = default;
};
JSON_IO_RECORD(RankedAddress);

// The rankings file: the full result of the last discovery run.
struct RankingReport {
  std::uint64_t generated_at_ms = 0;
  std::uint64_t leaderboard_total = 0;
  std::uint64_t eligible_candidates = 0;
  std::uint64_t candidate_pool_size = 0;
  std::uint64_t pool_coverage_count = 0;
  std::uint64_t analysis_batch_size = 0;
  std::uint64_t leaderboard_candidates = 0;
  std::uint64_t qualified_count = 0;
  std::vector<RankedAddress> addresses;

  [[nodiscard]] Result<void> save(const std::filesystem::path& path) const;
  friend bool operator==(const RankingReport&, const RankingReport&) = default;
};
JSON_IO_RECORD(RankingReport);

inline constexpr std::uint32_t kStateVersion = 1;

// The state file. Its top level refuses unknown keys; `version` is required.
struct PersistentState {
  std::uint32_t version = kStateVersion;
  std::uint64_t last_search_at_ms = 0;
  std::vector<RankedAddress> discovered;
  std::map<std::string, AddressCursor> cursors;                      // ascending byte order of the address
  std::vector<TradeSignal> recent_signals;                           // read, then emptied; never written
  std::map<std::string, ConsensusCheckpoint> consensus_checkpoints;  // read, then emptied; never written

  // A missing file gives the default state.
  [[nodiscard]] static Result<PersistentState> load(const std::filesystem::path& path);
  [[nodiscard]] Result<void> save(const std::filesystem::path& path) const;
};
JSON_IO_RECORD(PersistentState);

void write_json(json_io::Writer& w, const RankedAddress& a);
// The pretty two-space forms, without a final line feed; a non-finite double as null.
std::string to_json(const PersistentState& state);
std::string to_json(const RankingReport& report);
// False when a double other than the metrics' profit factor is not finite.
bool all_finite(const RankedAddress& a);
// The temporary file a save writes first: the target with its extension replaced by
// "json.tmp" ("data/state.json" -> "data/state.json.tmp").
std::filesystem::path temporary_path(const std::filesystem::path& target);

}  // namespace quillmarch::smart_money_search::model
