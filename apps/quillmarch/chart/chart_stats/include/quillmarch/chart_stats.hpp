#pragma once
// The chart's readout row, Qt-free: which bar it describes, the statistics of that bar against
// the 20 bars before it, and every text of the row with the colour role it is drawn in. The
// widget maps the roles to skin colours; the row keeps no state and is rebuilt on each render.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <quillmarch/config.hpp>
#include <quillmarch/kline_data.hpp>

namespace quillmarch::chart_stats {

// Bars the average volume is taken over.
inline constexpr std::size_t kVolumeLookback = 20;
// Order-book or trade silence after which the countdown reads "stalled".
inline constexpr std::int64_t kStaleFlowMs = 20'000;

struct BarStats {
  std::optional<double> body_ratio;    // min(body / range, 1); none for a zero or non-finite range
  std::optional<double> volume_ratio;  // volume / avg_volume; none exactly when avg_volume is
  std::optional<double> avg_volume;    // mean of the 20 earlier bars when a positive normal number
  double range = 0;                    // max(high - low, 0)
  double body = 0;                     // |close - open|
  double upper_wick = 0;
  double lower_wick = 0;
  double volume = 0;
  bool bullish = false;  // close >= open
};

// One record per bar of `window`; a bar's average volume is over the 20 bars before it inside
// the window, so the first 20 records have none.
std::vector<BarStats> bar_stats(std::span<const kline_data::KlineBar> window);
// The record of bar t over the window max(t - 20, 0) ..= t; none when t is outside `bars`.
std::optional<BarStats> stats_at(std::span<const kline_data::KlineBar> bars, std::size_t t);

// Colour roles of the row.
enum class Tone { Text, Muted, Up, Down, Gold };

struct Value {
  std::string text;
  Tone tone = Tone::Muted;
  friend bool operator==(const Value&, const Value&) = default;
};
struct Labelled {
  std::string label;
  Value value;
  friend bool operator==(const Labelled&, const Labelled&) = default;
};

struct ReadoutInput {
  std::span<const kline_data::KlineBar> bars;  // the shown series
  std::optional<std::size_t> hovered_bar;
  bool replay = false;
  std::optional<double> mark_price;
  std::optional<double> funding_rate;  // per hour
  funding_display::FundingDisplayMode funding_mode = funding_display::FundingDisplayMode::Periodic;
  std::string interval;
  bool show_stats = false;
  bool show_countdown = false;
  std::optional<std::int64_t> last_flow_ms;  // wall clock of the last book frame or trade batch
  std::uint32_t decimals = 2;
  std::int64_t now_ms = 0;
};

struct Readout {
  std::array<Labelled, 4> ohlc;                  // "O", "H", "L", "C"
  Labelled mark;                                 // "Mark"
  Value funding;                                 // the pill's text after "F "
  std::optional<std::array<Labelled, 4>> stats;  // body, range, wicks, relative volume
  std::optional<Value> countdown;
};

// The hovered bar when it is a valid index, else the newest bar, else none.
std::optional<std::size_t> chosen_bar(std::span<const kline_data::KlineBar> bars, std::optional<std::size_t> hovered);

Readout readout(const ReadoutInput& in);

// The countdown text on its own (the row repaints it once a second).
Value countdown(std::span<const kline_data::KlineBar> bars, std::string_view interval,
                std::optional<std::int64_t> last_flow_ms, std::int64_t now_ms);

}  // namespace quillmarch::chart_stats
