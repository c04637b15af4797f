#pragma once
// What one footprint frame shows, copied out of the store so the painter runs without the
// store's lock, and the price-row size a new store gets from a real price.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <quillmarch/footprint_data.hpp>

namespace quillmarch::footprint_layout {

using footprint_data::FootprintStore;
using footprint_data::Timeframe;

enum class Imbalance : std::uint8_t { Buy = 0, Sell = 1, None = 2 };
enum class Coverage : std::uint8_t { Complete = 0, Partial = 1, Unobserved = 2 };

struct LevelSnap {
  double price = 0;
  double sell = 0, buy = 0;
  Imbalance imbalance = Imbalance::None;
  bool is_poc = false;
};

struct BarSnap {
  std::optional<std::pair<double, double>> value_area;
  std::vector<std::pair<double, bool>> large_trades;  // (px, is_buy)
  std::vector<LevelSnap> rows;                        // ascending price
  std::int64_t open_ms = 0;
  double open = 0, high = 0, low = 0, close = 0;
  double sell_volume = 0, buy_volume = 0;
  bool finalized = false;
  Coverage coverage = Coverage::Complete;
};

struct ViewSnap {
  std::vector<BarSnap> bars;  // oldest first
  double y_min = 0, y_max = 1;
  double tick = 1;
  double max_level_total = 0;
  std::size_t total_rows = 0;
};

// The last bars the view shows.
inline constexpr std::size_t kVisibleBars = 5;

// A 1-2-5 step near price × 1.5e-5 × the timeframe's factor, at least 1e-6.
double default_tick_size(Timeframe timeframe, double price);

// The last `bar_count` bars (kVisibleBars in the panel) of the store at now_ms. The caller
// holds the store's lock.
ViewSnap build_view_snapshot(const FootprintStore& store, std::int64_t now_ms, std::size_t bar_count = kVisibleBars);

}  // namespace quillmarch::footprint_layout
