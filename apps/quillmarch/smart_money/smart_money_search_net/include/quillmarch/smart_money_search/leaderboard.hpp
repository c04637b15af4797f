#pragma once
// The exchange's public leaderboard as a document, and the candidate pool cut from it: rows
// filtered by the leaderboard thresholds, scored, one per address, and (when the pool is
// smaller than the eligible set) taken in rounds from five differently sorted lists.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json_io/read.hpp>
#include <quillmarch/smart_money_search/config.hpp>

namespace quillmarch::smart_money_search::leaderboard {

inline constexpr std::string_view kTarget = "quillmarch::smart_money_search::leaderboard";
inline constexpr std::string_view kUserAgent = "smart_money_search/0.2.1";
// The largest leaderboard body read (128 MiB); exactly this much is allowed.
inline constexpr std::uint64_t kMaxBodyBytes = 134217728;

struct WindowPerformance {
  std::string pnl;
  std::string roi;
};
JSON_IO_RECORD(WindowPerformance);

struct LeaderboardRow {
  std::string ethAddress;
  std::string accountValue;
  std::vector<std::pair<std::string, WindowPerformance>> windowPerformances;  // [name, figures]
  std::optional<std::string> displayName;
};
JSON_IO_RECORD(LeaderboardRow);

struct LeaderboardResponse {
  std::vector<LeaderboardRow> leaderboardRows;
};
JSON_IO_RECORD(LeaderboardResponse);

struct Candidate {
  std::string address;  // lower case
  std::string display_name;
  double account_value = 0;
  double month_pnl = 0;
  double month_roi = 0;
  double all_time_pnl = 0;
  double all_time_roi = 0;
  double score = 0;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

struct CandidatePool {
  std::vector<Candidate> candidates;  // selection order
  std::uint64_t leaderboard_total = 0;
  std::uint64_t eligible_candidates = 0;
};

// Filters, scores, merges by address and cuts the rows to at most `limit` candidates.
CandidatePool build_candidate_pool(LeaderboardResponse response, const config::SearchFilters& filters,
                                   std::uint64_t limit);

}  // namespace quillmarch::smart_money_search::leaderboard
