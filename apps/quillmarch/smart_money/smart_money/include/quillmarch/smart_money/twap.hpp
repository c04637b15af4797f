#pragma once
// TWAP history, running TWAPs, slice evidence and TWAP summary rounds.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hl_twap_history/twap_history.hpp>
#include <hl_user_twap_slice_fills/twap_slice_fills.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::data {

// Row times below 10,000,000,000 are seconds.
std::uint64_t twap_row_time_ms(std::uint64_t time);
// Trimmed, ASCII lower case: "open", "active" or "activated".
bool twap_status_is_active(std::string_view status);
// Trimmed, ASCII lower case: "finished" or "terminated".
bool twap_status_is_terminal(std::string_view status);

// Adds or replaces rows by (status, TWAP id, time) and keeps the history sorted; true when
// anything was added or replaced.
bool merge_twap_history_rows(std::vector<hl_twap_history::TwapHistoryRow>& rows,
                             const std::vector<hl_twap_history::TwapHistoryRow>& incoming);
bool merge_twap_history_rows(std::vector<hl_twap_history::TwapHistoryRow>& rows,
                             std::vector<hl_twap_history::TwapHistoryRow>&& incoming);
std::map<std::uint64_t, hl_twap_history::TwapHistoryRow> latest_twap_history_rows(
    const std::vector<hl_twap_history::TwapHistoryRow>& rows);
std::map<std::uint64_t, ActiveTwap> active_twaps_from_history(const std::vector<hl_twap_history::TwapHistoryRow>& rows);
// Copies the candidate's execution texts into the target when the candidate's are better.
void keep_larger_twap_execution(hl_twap_history::TwapState& target, const hl_twap_history::TwapState& candidate);

struct TwapRoundAccumulator {
  std::vector<std::uint64_t> ids;
  std::uint64_t open_ms = 0;
  std::uint64_t span_end_ms = 0;
  double entry_notional = 0;
  double entry_size = 0;
  double exit_notional = 0;
  double exit_size = 0;
  double round_size = 0;  // the largest size reached
  bool is_long = false;
  bool partial = false;
};

// Whether two rows of the TWAP history are the same in every field.
bool twap_rows_identical(const hl_twap_history::TwapHistoryRow& a, const hl_twap_history::TwapHistoryRow& b);

RoundTrip finish_twap_summary_round(std::string_view coin, TwapRoundAccumulator acc,
                                    std::optional<std::uint64_t> close_ms,
                                    const std::optional<PositionSnapshot>& position, bool partial);
// The position's entry, size, value and side laid over a TWAP summary it stands for.
void take_twap_position(RoundTrip& summary, const PositionSnapshot& position);
std::vector<RoundTrip> build_twap_summary_rounds_with_fills(const std::vector<hl_twap_history::TwapHistoryRow>& history,
                                                            const std::map<std::string, PositionSnapshot>& positions,
                                                            const FillMap& fills);
// Replaces the TWAP rounds inside `rounds` by the fitting rounds of `twap_rounds`.
void merge_twap_summary_rounds(SmartMoneySnapshot& snapshot);
// Drops open perpetual rounds without a position behind them, rebuilds `twap_rounds` and merges
// them; true when historical order rows changed (derived rows are dropped).
bool refresh_twap_summary_rounds(SmartMoneySnapshot& snapshot);

// Slice evidence of running TWAPs.
bool apply_active_twap_slice_evidence(ActiveTwap& twap, std::uint64_t fill_id, double size, double notional);
bool apply_active_twap_slice_fills(std::map<std::uint64_t, ActiveTwap>& twaps,
                                   const std::vector<hl_user_twap_slice_fills::TwapSliceFill>& slices);
void expose_slice_execution_progress(ActiveTwap& twap);
bool reconcile_pending_twap_slice_fills(SmartMoneySnapshot& snapshot);

// A terminal history row as a row of the order history; none for other rows.
std::optional<SmartTwapHistoricalOrder> twap_historical_order(const hl_twap_history::TwapHistoryRow& row);

}  // namespace quillmarch::smart_money::data
