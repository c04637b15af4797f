#pragma once
// Round trips, orders, direction labels and round statistics from a wallet's fills.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hl_common/types/fill.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::data {

// Merges one fill's direction text into an order's hint: a liquidation beats a flip, a flip
// beats a plain direction, two different plain directions clear the hint.
void merge_direction_hint(std::string& hint, std::string_view direction);
// The direction label of a direction text and the positions around it.
std::string classify(std::string_view direction, double start, double end);

struct SequencedFill {
  std::optional<double> expected_start;  // the running position before this fill
  CompactFill fill;
  bool start_mismatch = false;  // the fill's start does not continue the running position
};

// One coin's fills in round order: by time, and within one millisecond by chaining start
// positions onto the running position. O(n log n) in the size of a same-time group.
std::vector<SequencedFill> sequence_round_fills(const std::vector<CompactFill>& fills);

// What is known of a coin's holding now.
struct CurrentRoundPosition {
  double size = 0;  // signed
  std::optional<double> entry_px;
  std::optional<double> value;
  std::optional<double> unrealized_pnl;
  friend bool operator==(const CurrentRoundPosition&, const CurrentRoundPosition&) = default;
};

// A spot coin's holding as its last fill round sees it: the balance of its base asset in `rows`
// (the first row of that asset), none when it holds nothing.
std::optional<CurrentRoundPosition> spot_round_position(const std::vector<SpotAssetRow>& rows, std::string_view coin);

struct FillRoundAccumulator {
  std::vector<std::uint64_t> ids;
  std::uint64_t open_ms = 0;
  std::uint64_t last_ms = 0;
  double fallback_entry_px = 0;  // first price
  double fallback_exit_px = 0;   // last price
  double entry_notional = 0;
  double entry_size = 0;
  double exit_notional = 0;
  double exit_size = 0;
  double pnl = 0;
  double fee = 0;
  bool gap = false;
  bool is_long = false;
};

RoundTrip finish_fill_round(std::string_view coin, FillRoundAccumulator acc, std::optional<std::uint64_t> close_ms,
                            bool partial, const std::optional<CurrentRoundPosition>& current);

// The coin's rounds from its fills (in fill-identity order) and its current holding, in the
// order the rounds end.
std::vector<RoundTrip> roundtrips_from_compact_fills_with_current(std::string_view coin,
                                                                  const std::vector<CompactFill>& fills,
                                                                  const std::optional<CurrentRoundPosition>& current);

// One order's aggregate over its fills, folded in the order they are added: what
// `build_orders_from_compact_fills` makes of each (coin, order id) group, for a caller that
// keeps the groups and folds later fills in.
struct OrderFold {
  explicit OrderFold(const CompactFill& first);  // `first` is still to be added
  void add(const CompactFill& fill);
  SmartOrder finish() const&;
  SmartOrder finish() &&;

  SmartOrder order;  // coin, id, first fill's time and side, positions and sums so far
  std::string hint;  // the merged direction hint
  double notional = 0;
};

// Orders per coin, one per order id, each list sorted by first-fill time then order id.
std::map<std::string, std::vector<SmartOrder>> build_orders_from_compact_fills(const std::vector<CompactFill>& fills);
std::map<std::string, std::vector<SmartOrder>> build_orders_from_fills(
    const std::vector<hl_common::types::Fill>& fills);

std::vector<RoundTrip> closed_roundtrips(std::string_view coin, const OrderRows& orders);
std::optional<RoundTrip> open_roundtrip(std::string_view coin, const OrderRows& orders,
                                        const std::optional<PositionSnapshot>& position);
std::optional<AnalysisRoundStats> roundtrip_stats(const OrderRows& orders);
std::optional<AnalysisRoundStats> roundtrip_stats_from_rounds(const std::vector<RoundTrip>& rounds);

// Open rounds first, then newest (close, else open time) first, then coin; stable.
void sort_rounds(std::vector<RoundTrip>& rounds);
void sort_rounds(ChunkedRows<RoundTrip>& rounds);  // changed (made one array of its own) only when out of order
// Position summaries first, then realised PnL descending, then coin.
void sort_coin_summaries(std::vector<CoinSummary>& summaries);

std::vector<RoundTrip> exact_fill_rounds(const SmartMoneySnapshot& snapshot);
void refresh_spot_fill_rounds(SmartMoneySnapshot& snapshot);
void apply_fill_round_analytics(SmartMoneySnapshot& snapshot);

}  // namespace quillmarch::smart_money::data
