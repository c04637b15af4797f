#pragma once
// The exchange's public trade reduced to what the order-flow views, the chart's trade series
// and the depth recorder count, and the footprint store: per-candle price rows of sold and
// bought volume with point of control, value area and large trades.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <hl_wss_trades/trade.hpp>

namespace quillmarch::footprint_data {

struct FootprintTrade {
  std::uint64_t tid = 0;
  std::int64_t time_ms = 0;
  double price = 0;     // finite, > 0
  double size = 0;      // finite, > 0
  bool is_buy = false;  // the taker bought (side "B")
  friend bool operator==(const FootprintTrade&, const FootprintTrade&) = default;
};

// None when "px" or "sz", trimmed, is not a finite number above 0.
std::optional<FootprintTrade> normalize(const hl_wss_trades::Trade& trade);

// ---- timeframes ----------------------------------------------------------------------------

enum class Timeframe : std::uint8_t { M1 = 0, M5 = 1, M15 = 2, H1 = 3, H4 = 4, D1 = 5 };
inline constexpr std::size_t kTimeframeCount = 6;

struct TimeframeInfo {
  const char* name;
  std::int64_t duration_ms;
  double tick_factor;
  std::int64_t history_window_ms;  // six bar durations
};
inline constexpr std::array<TimeframeInfo, kTimeframeCount> kTimeframes{{
    {"1m", 60'000, 1, 360'000},
    {"5m", 300'000, 2, 1'800'000},
    {"15m", 900'000, 4, 5'400'000},
    {"1h", 3'600'000, 8, 21'600'000},
    {"4h", 14'400'000, 16, 86'400'000},
    {"1d", 86'400'000, 32, 518'400'000},
}};
inline const TimeframeInfo& info(Timeframe tf) { return kTimeframes[static_cast<std::size_t>(tf)]; }

// ---- bars ------------------------------------------------------------------------------------

struct LargeTrade {
  double px = 0;
  double notional = 0;
  bool is_buy = false;
  friend bool operator==(const LargeTrade&, const LargeTrade&) = default;
};

struct LargeTradeVerdict {
  bool is_large = false;
  bool has_threshold = false;
  double threshold = 0;
};

// The level key of a price: round(px / tick), half away from zero; 0 for every price when
// tick is not above 0. None when the quotient is not finite or does not fit the key type, so a
// wild price never lands on a clamped key.
std::optional<std::int64_t> level_key(double px, double tick);

struct FootprintBar {
  std::optional<std::int64_t> poc;
  std::optional<std::pair<std::int64_t, std::int64_t>> value_area;
  std::optional<double> candle_volume;
  std::vector<LargeTrade> large_trades;
  std::int64_t open_ms = 0, close_ms = 0;
  std::map<std::int64_t, std::array<double, 2>> levels;  // key -> [sell, buy]
  double sell_volume = 0, buy_volume = 0;
  double open = 0, high = 0, low = 0, close = 0;  // all 0: no price yet
  bool finalized = false;

  bool has_prices() const { return open != 0 || high != 0 || low != 0 || close != 0; }
  // Marks the bar closed and computes the point of control (lowest key on equal totals) and
  // the value area holding `fraction` of the volume (growing upward first on ties).
  void finalize(double fraction);
};

FootprintBar empty_bar(std::int64_t open_ms, std::int64_t duration_ms);

class LargeTradeTracker {
 public:
  static constexpr std::int64_t kWindowMs = 300'000;
  static constexpr std::int64_t kRecomputeMs = 30'000;
  static constexpr std::size_t kMinTrades = 20;

  // Appends the trade to the five-minute window and classifies it against the 95th percentile
  // of the window's notionals, recomputed at most every 30 s of trade time once it exists.
  LargeTradeVerdict push_and_classify(std::int64_t t, double notional);

  bool has_threshold() const { return has_threshold_; }
  double threshold() const { return threshold_; }
  std::size_t window_size() const { return window_.size(); }

 private:
  bool has_threshold_ = false;
  double threshold_ = 0;
  std::deque<std::pair<std::int64_t, double>> window_;
  std::int64_t last_recompute_ms_ = INT64_MIN;
  std::vector<double> scratch_;
};

// ---- the store -------------------------------------------------------------------------------

struct FootprintConfig {
  std::string coin;
  double tick = 1.0;
  std::size_t max_bars = 500;
  double value_area_fraction = 0.7;
  Timeframe timeframe = Timeframe::M1;
};

// Ids of the trades already counted, kept for five minutes of trade time. Pruning looks at the
// distance from the last pruning either way, so one trade stamped far ahead (or a clock going
// back) does not stop it; and the map is capped, oldest first, so it cannot grow without end.
class SeenTrades {
 public:
  static constexpr std::int64_t kRetentionMs = 300'000;
  static constexpr std::int64_t kPruneEveryMs = 30'000;
  // Far above five busy minutes (2,000 trades a second).
  static constexpr std::size_t kDefaultCap = 1'000'000;

  explicit SeenTrades(std::size_t cap = kDefaultCap) : cap_(cap) {}
  // False when the id was already seen (the trade is not counted again).
  bool insert(std::uint64_t tid, std::int64_t t);
  std::size_t size() const { return map_.size(); }
  bool contains(std::uint64_t tid) const { return map_.contains(tid); }

 private:
  void prune(std::int64_t cutoff);

  std::size_t cap_;
  std::unordered_map<std::uint64_t, std::int64_t> map_;
  std::deque<std::pair<std::uint64_t, std::int64_t>> order_;  // insertion order, for the cap
  std::int64_t last_prune_ms_ = 0;
};

struct FootprintStore {
  explicit FootprintStore(FootprintConfig config);

  LargeTradeTracker tracker;
  std::optional<std::int64_t> first_live_minute;
  std::string coin;
  double tick = 1.0;
  std::size_t max_bars = 500;
  double value_area_fraction = 0.7;
  Timeframe timeframe = Timeframe::M1;
  std::deque<FootprintBar> bars;
  SeenTrades seen;
  std::uint64_t revision = 0;
  std::set<std::int64_t> covered_minutes;

  std::int64_t duration_ms() const { return info(timeframe).duration_ms; }
  // Recorded trades (ascending time) read at now_ms; classified with a fresh tracker, bars
  // closed by now_ms finalized. Returns the number of trades taken in.
  std::size_t ingest_history(std::span<const FootprintTrade> trades, std::int64_t now_ms);
  void merge_recorded_coverage(std::vector<std::int64_t> minutes);
  // One live trade (already normalized): de-duplication, live coverage, the newest bar.
  // False when it reached no bar.
  bool apply_live(const FootprintTrade& trade);
  // Marks minute as observed live (the first live minute itself never is).
  void mark_live_minute(std::int64_t minute);
  void drop_front_over_max();
};

// Start of the bar holding t: (t / duration) × duration, the division truncating.
std::int64_t bar_open(std::int64_t t, std::int64_t duration_ms);

}  // namespace quillmarch::footprint_data
