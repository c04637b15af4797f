#pragma once
// Records of the Smart Money search engine's analysis model that the snapshot engine shares.
#include <cstdint>
#include <optional>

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

}  // namespace quillmarch::smart_money_search::model
