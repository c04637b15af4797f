#pragma once
// Everything one frame of the candlestick chart paints from, as one value the canvas
// gathers per frame. Plain data without Qt: the chart panel builds it. Slices borrow the
// panel's series for the duration of one paint call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/indicator_script.hpp>
#include <quillmarch/kline_data.hpp>
#include <quillmarch/kline_draw.hpp>
#include <quillmarch/kline_indicators.hpp>
#include <quillmarch/kline_layout.hpp>
#include <quillmarch/kline_rays.hpp>
#include <quillmarch/kline_td_sequential.hpp>
#include <quillmarch/kline_vwap.hpp>

namespace quillmarch::kline_render {

struct RectF {
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const RectF&, const RectF&) = default;
};

struct PointF {
  float x = 0, y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

// Trade counts of one bar (trade-count sub-pane).
struct PulseBar {
  bool present = false;
  std::uint32_t buys = 0;
  std::uint32_t sells = 0;
  friend bool operator==(const PulseBar&, const PulseBar&) = default;
};

// Book notionals of one bar (book-depth sub-pane).
struct DepthBar {
  bool present = false;
  double bid_notional = 0;
  double ask_notional = 0;
  friend bool operator==(const DepthBar&, const DepthBar&) = default;
};

// One large trade drawn as a bubble.
struct TradeBubble {
  std::uint64_t time_ms = 0;
  double price = 0;
  double size = 0;
  bool buy = false;
  friend bool operator==(const TradeBubble&, const TradeBubble&) = default;
};

// One round trip of a tracked wallet, prepared for painting.
struct RoundSpan {
  std::uint64_t entry_time = 0;  // 0 when unknown
  double entry_price = 0;
  std::uint64_t exit_time = 0;  // for an open round, the time up to which it is drawn
  double exit_price = 0;        // for an open round, the current price
  bool long_side = false;
  bool win = false;
  bool open = false;
  bool approximate = false;  // entry and exit are estimates
  bool focused = false;
  friend bool operator==(const RoundSpan&, const RoundSpan&) = default;
};

// One order (group) marker; lists of them are sorted ascending by time.
struct OrderMarker {
  std::string label;  // pill text; empty for none
  std::uint64_t time = 0;
  double price = 0;
  bool buy = false;
  bool below = false;  // points down and sits above the price
  bool focused = false;
  bool selected = false;  // highlight box around the bar
  bool dimmed = false;
  friend bool operator==(const OrderMarker&, const OrderMarker&) = default;
};

// The chart drawings of the shown market.
struct DrawingSet {
  std::optional<std::uint64_t> selected;
  std::optional<kline_draw::Shape> draft;
  std::vector<kline_draw::Drawing> items;
};

using BookLevel = std::pair<double, double>;  // price, size

struct ChartPaintInput {
  RectF bounds;
  std::span<const kline_data::KlineBar> bars;        // visible bars, oldest first
  std::span<const kline_data::KlineBar> drawn_bars;  // same range: Heikin-Ashi for style 1
  std::size_t first_index = 0;                       // of bars[0] in the full series
  std::uint8_t style = 0;                            // 0 candles, 1 Heikin-Ashi, 2 line, 3 area
  std::string_view interval = "1m";
  float visible_bars = 1;
  float bar_frac = 0;
  double price_lo = 0, price_hi = 1;
  float price_zoom = 1;
  double price_offset = 0;
  std::optional<double> ref_price;
  std::optional<double> live_price;
  std::optional<std::size_t> hovered_bar;  // index into bars
  std::optional<PointF> cursor;
  std::uint32_t price_decimals = 2;
  bool project_live_volume = false;
  std::span<const BookLevel> book_bids, book_asks;
  const kline_indicators::IndicatorSet* indicators = nullptr;  // full series; none: no lines
  std::array<bool, 4> ma_visible{};
  std::span<const double> cvd_values;
  std::string_view cvd_title;
  std::span<const double> oi_values;
  std::string_view oi_title;
  std::span<const kline_layout::PaneCfg> panes;
  std::span<const PulseBar> pulse;
  std::string_view pulse_title;
  std::span<const TradeBubble> bubbles;
  std::span<const DepthBar> depth;
  std::string_view depth_title;
  std::span<const std::optional<double>> compare_line;
  const DrawingSet* drawings = nullptr;
  const kline_vwap::VwapBands* vwap = nullptr;
  const std::vector<kline_td_sequential::TdSignal>* td_marks = nullptr;
  bool show_vp = false, show_tpo = false, show_sessions = false, show_grid = true;
  std::span<const kline_rays::Ray> rays;
  std::span<const indicator_script::Plot> script_plots;
  std::span<const RoundSpan> rounds;
  std::span<const OrderMarker> markers;  // ascending by time
};

}  // namespace quillmarch::kline_render
