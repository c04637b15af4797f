#pragma once
// The model behind the depth ladder: the tick the price window is centred on, the recent
// public trades of the market and the traded size per price tick, and the fixed window of
// rows built from a grouped book. Pure computation for the UI thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <quillmarch/orderbook_flow.hpp>

namespace quillmarch::dom_ladder_data {

using orderbook_flow::FlowLevel;

struct LadderTrade {
  double price = 0;
  double size = 0;
  std::uint64_t time = 0;  // exchange time, ms
  bool buy = false;        // the exchange's side is "B"
};

struct LadderRow {
  std::int64_t tick = 0;
  double price = 0;   // tick × step
  double volume = 0;  // traded at the tick since the last reset
  double sell = 0;    // retained sell prints at the tick
  double buy = 0;     // retained buy prints at the tick
  double bid = 0;     // grouped resting sizes at the tick
  double ask = 0;
  double delta = 0;  // the bid level's change when it has size, else the ask level's
  bool best_bid = false;
  bool best_ask = false;
  friend bool operator==(const LadderRow&, const LadderRow&) = default;
};

// The tick of a price: floor(price / step + 1e−9); none when out of range (see
// orderbook_flow::bucket_of).
std::optional<std::int64_t> tick_of(double price, double step);

class Ladder {
 public:
  // Far more than the longest retention keeps of the busiest market; trades pushed while no
  // book arrives to prune them drop the oldest beyond this.
  static constexpr std::size_t kMaxTrades = 250'000;

  std::optional<std::int64_t> centre;
  std::deque<LadderTrade> trades;
  std::unordered_map<std::int64_t, double> volume;
  std::uint64_t retention_ms = 300'000;
  std::int64_t edge_margin = 5;

  // Adds the size to the volume at the trade's tick and appends the trade. A trade whose tick
  // is out of range is skipped.
  void push_trade(const LadderTrade& trade, double step);
  // Prunes the trades older than now − retention, re-centres when the best prices leave the
  // inner band, and returns `rows` rows from the highest tick down. Empty, and nothing
  // changed, for a step not above 0 or no rows; empty with neither a book side nor a centre.
  std::vector<LadderRow> build(std::span<const FlowLevel> bids, std::span<const FlowLevel> asks, std::size_t rows,
                               std::uint64_t now_ms, double step);
  // Drops the trades older than `threshold`, the others kept in order.
  void prune_before(std::uint64_t threshold);
  // Moves an existing centre by `rows` (positive shows higher prices).
  void scroll(std::int64_t rows);
  // Forgets centre, trades and volume (market or grouping change).
  void reset();

 private:
  // The step the volume map is keyed by: a volume map met with another step is moved to the
  // new ticks by price, so a step that changes on its own keeps the traded totals in place.
  void rekey(double step);
  double volume_step_ = 0;
};

}  // namespace quillmarch::dom_ladder_data
