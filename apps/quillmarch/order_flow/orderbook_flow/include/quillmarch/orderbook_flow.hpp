#pragma once
// Order-book analytics shared by the live order book and the depth ladder: one side of a book
// grouped into price buckets of one step, each grouped level's size change since the previous
// book, the signed text of such a change, the size from which a level counts as big, and the
// heat of recent trades per level. Pure computation for the UI thread: no input or output.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <hl_wss_l2book/ws_book.hpp>
#include <hl_wss_trades/trade.hpp>
#include <quillmarch/orderbook_data.hpp>

namespace quillmarch::orderbook_flow {

enum class Side : std::uint8_t { Bid, Ask };

// One grouped level of one side.
struct FlowLevel {
  double price = 0;         // step × bucket
  double size = 0;          // summed size of the book levels in the bucket
  double delta = 0;         // size change since the previous book
  double cum_size = 0;      // size of this level and every better one
  double cum_notional = 0;  // price × size of this level and every better one
  float heat = 0;           // recent trading at the price, 0 … 1
  friend bool operator==(const FlowLevel&, const FlowLevel&) = default;
};

// The book as the panels read it: a level whose price or size is not a number is left out on
// its own, then each side is cut to `max_levels` (orderbook_data::map_book).
orderbook_data::BookView checked_view(const hl_wss_l2book::WsBook& book, std::size_t max_levels);
// A trade's price and size; none when either is not a finite number.
std::optional<std::pair<double, double>> trade_numbers(const hl_wss_trades::Trade& trade);

// Multipliers of one price tick by grouping index; an index above 6 reads as 6.
inline constexpr std::array<double, 7> kPgMultipliers{1, 2, 5, 10, 25, 50, 100};
double pg_multiplier(std::size_t pg_index);

// The book's mid when it has one, else its best bid, else its best ask.
std::optional<double> reference_price(const orderbook_data::BookView& book);
// Price decimals of the market at the book's reference price; without a book or a reference
// price (8 spot / 6 perpetual) − size decimals, not below 0.
std::uint32_t price_decimals(const orderbook_data::BookView* book, std::uint32_t sz_decimals, bool spot);
// multiplier × 10^(−price decimals).
double grouping_step(std::size_t pg_index, std::uint32_t price_decimals);
// The size-rounding cycle of the panels' "dp" chip: off → 0 → 1 → … → size decimals − 1 → off.
std::optional<std::uint32_t> next_round_dp(std::optional<std::uint32_t> round_dp, std::uint32_t sz_decimals);
// Decimals sizes are shown with: the chosen rounding, never finer than the market's.
std::uint32_t size_decimals(std::optional<std::uint32_t> round_dp, std::uint32_t sz_decimals);

// Bucket and tick indices stay within ±2^62, so sums and shifts of two of them never overflow.
inline constexpr std::int64_t kIndexLimit = std::int64_t{1} << 62;
// The bucket of a price: floor(price / step + 1e−9) on the bid side, ceil(price / step − 1e−9)
// on the ask side. None when the quotient is not finite or its bucket lies beyond kIndexLimit.
std::optional<std::int64_t> bucket_of(double price, double step, Side side);
// Adds two indices and keeps the result within ±kIndexLimit.
std::int64_t shift_index(std::int64_t index, std::int64_t by);

// The book levels of one side grouped into at most `max_levels` buckets, best first, with
// cumulative size and notional; delta and heat 0. Empty for a step that is not above 0; a
// level with a size or bucket that is not a finite number is skipped.
std::vector<FlowLevel> group_side(std::span<const std::pair<double, double>> levels, Side side, std::size_t max_levels,
                                  double step);

// The sizes of the previous book by bucket, to give each grouped level its size change.
class DeltaTracker {
 public:
  using Sizes = std::unordered_map<std::int64_t, double>;
  // Sets every level's delta against the previous book and keeps this one. Deltas are 0 on
  // the first book after a reset, and on the first book grouped with another step (a step can
  // change without a grouping change when the reference price crosses a power of ten).
  void apply(std::vector<FlowLevel>& bids, std::vector<FlowLevel>& asks, double step);
  // One side of apply: a level's delta is its size minus the previous size at its bucket
  // (absent counts 0); against an empty previous side every delta is the whole size.
  static void fill(std::vector<FlowLevel>& levels, const Sizes& previous, Side side, double step);
  void clear();
  bool primed() const { return primed_; }
  const Sizes& previous_bids() const { return bids_; }
  const Sizes& previous_asks() const { return asks_; }

 private:
  Sizes bids_, asks_;
  double step_ = 0;
  bool primed_ = false;
};

// A size change as shown: empty below half a unit of min(size decimals, 3) decimals, else "+"
// or "-" and the size at those decimals, or with `notional` the compact |delta × price|.
std::string fmt_delta_at(std::uint32_t size_decimals, bool notional, double delta, double price);

// The size from which a level counts as big: infinity with 4 levels or fewer in all, else the
// element at min(n − 1, floor(0.9 n)) of the ascending sizes.
double big_threshold(std::span<const FlowLevel> bids, std::span<const FlowLevel> asks);

struct HeatTrade {
  double price = 0;
  double size = 0;
  std::uint64_t time = 0;  // exchange time, ms
};

// Recent trades of one market and the window their weight decays over.
class TradeHeat {
 public:
  // Far more than three windows of the busiest market keep; a feed whose books stall while its
  // trades flow drops the oldest beyond this, instead of growing without bound.
  static constexpr std::size_t kMaxTrades = 200'000;

  std::deque<HeatTrade> trades;
  std::uint64_t window_ms = 60'000;

  // Appends a trade, dropping the oldest beyond kMaxTrades.
  void push(const HeatTrade& trade);
  // Drops the trades older than now − 3 windows (0 when negative), the others kept in order.
  void prune(std::uint64_t now_ms);
  // Sets each level's heat: the larger of the decayed trade weights at its floor and ceiling
  // buckets over the largest bucket weight, 0 … 1; all 0 without trades.
  void apply(std::vector<FlowLevel>& bids, std::vector<FlowLevel>& asks, std::uint64_t now_ms, double step) const;
};

}  // namespace quillmarch::orderbook_flow
