#pragma once
// Renko bricks: price movement in fixed steps (the brick size) with time left out. A brick
// continues the trend after one box of movement and reverses after two.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <quillmarch/kline_data.hpp>

namespace quillmarch::kline_renko {

using kline_data::KlineBar;

struct RenkoBrick {
  double open = 0;
  double close = 0;
  std::int64_t open_time = 0;  // open time of the candle that completed the brick
  double volume = 0;
  bool rising() const { return close > open; }
  friend bool operator==(const RenkoBrick&, const RenkoBrick&) = default;
};

// Bricks kept at most: the newest ones. A listing spike over a small box would otherwise ask
// for billions of bricks, of which a painter shows a few dozen.
inline constexpr std::size_t kMaxBricks = 20'000;

// The bricks of the bars' closes at the given box; none when the box is not a finite number
// above 0. A bar that moves several boxes makes them all at once, counted rather than walked,
// and shares its volume among them (also among those beyond the kept ones).
std::vector<RenkoBrick> build(std::span<const KlineBar> bars, double box);

// Candles needed before a box can be sized.
inline constexpr std::size_t kSizingCandles = 15;

// The box from the average true range of the last 14 candles: half of it, rounded to 1, 2, 5
// or 10 times a power of ten. None with fewer than 15 candles or without a positive range.
std::optional<double> box_size(std::span<const KlineBar> candles);

}  // namespace quillmarch::kline_renko
