#pragma once
// Order-book frames bucketed in time, on integer tick indices (price / tick rounded half away
// from zero), painted into a BGRA sprite (time across, price down). Pure and synchronous:
// callers wrap a store in their own lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace hl_depth_heatmap {

using PriceLevel = std::pair<double, double>;       // price, size
using TickLevel = std::pair<std::int64_t, double>;  // tick index, size

// The tick index of a price; none when it is not finite or beyond +-9e15 ticks.
std::optional<std::int64_t> tick_index(double price, double tick);

// One snapshot converted to tick levels (positive sizes, ascending ticks), ready to push into
// as many buckets as it stands for.
struct PreparedSnapshot {
  std::optional<double> mid;
  std::vector<TickLevel> bids;
  std::vector<TickLevel> asks;
  double max_size = 0;
};

// One time bucket. The levels are shared, immutable, between the buckets one snapshot fills
// (a replay lays one recorded frame on many grid points).
struct HeatmapFrame {
  std::int64_t ts_ms = 0;  // bucket start
  std::shared_ptr<const PreparedSnapshot> snapshot;
  // The snapshot's best bid and ask ticks, set by the store, held here beside the time: the
  // best-price lines read them for every frame in view on every paint, and reaching each
  // snapshot's levels for them missed the cache frame after frame.
  std::optional<std::int64_t> best_bid, best_ask;

  const std::optional<double>& mid() const { return snapshot->mid; }
  const std::vector<TickLevel>& bids() const { return snapshot->bids; }
  const std::vector<TickLevel>& asks() const { return snapshot->asks; }
};

// What a sprite shows: a time span across and a price span down a plot of the given size.
struct View {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  double price_low = 0;
  double price_high = 0;
  float plot_width = 0;
  float plot_height = 0;
};

// 256 colours of 4 bytes each (B, G, R, A), copied into pixels as they are.
using ColourTable = std::array<std::array<std::uint8_t, 4>, 256>;

// The pixel rectangles one render coloured, rows [row0, row1) by columns [col0, col1) of a
// width × height picture, in the order drawn, kept beside the picture's bytes: the next render
// into those bytes writes only where its own rectangles differ from them.
struct SpriteMarks {
  struct Rect {
    std::uint32_t row0 = 0, row1 = 0, col0 = 0, col1 = 0;
    std::array<std::uint8_t, 4> colour{};
    friend bool operator==(const Rect&, const Rect&) = default;
  };
  std::uint32_t width = 0, height = 0;
  std::vector<Rect> rects;
  bool disjoint = false;  // no two rectangles share a pixel
};

class HeatmapStore {
 public:
  // An interval below 1 ms counts as 1.
  HeatmapStore(double tick_size, std::int64_t interval_ms, std::int64_t window_ms);

  // Levels best first; the last snapshot of a bucket wins.
  void push_snapshot(std::int64_t ts_ms, std::span<const PriceLevel> bids, std::span<const PriceLevel> asks);
  // The conversion push_snapshot does, and the push of a converted snapshot (same effect).
  std::shared_ptr<const PreparedSnapshot> prepare(std::span<const PriceLevel> bids,
                                                  std::span<const PriceLevel> asks) const;
  void push_prepared(std::int64_t ts_ms, std::shared_ptr<const PreparedSnapshot> snapshot);
  std::optional<double> latest_mid() const;
  // Position of the last frame at or before t (0 when every frame is later); none without frames.
  std::optional<std::size_t> frame_index_at(std::int64_t t_ms) const;

  // width x height x 4 bytes, row-major. Updates the contrast-threshold memory.
  std::vector<std::uint8_t> render_sprite_bgra(const View& view, std::uint32_t width, std::uint32_t height,
                                               const ColourTable& colours, std::int64_t ticks_per_row,
                                               std::uint32_t max_row_height, float percentile);
  // The same picture written into `px`, reusing its memory: a picture re-rendered on every book
  // otherwise has a fresh block mapped and faulted in each time.
  void render_sprite_bgra_into(std::vector<std::uint8_t>& px, const View& view, std::uint32_t width,
                               std::uint32_t height, const ColourTable& colours, std::int64_t ticks_per_row,
                               std::uint32_t max_row_height, float percentile);

  // The same picture as render_sprite_bgra_into, rendered into the bytes of the last one:
  // `marks` is what that render coloured (left empty, or of another size, when `px` is not its
  // picture) and is what this one coloured on return. Each frame's row sums are kept between
  // renders, so a new sample costs its own frame's sums and the pixels that change.
  void render_sprite_reusing(std::vector<std::uint8_t>& px, SpriteMarks& marks, const View& view, std::uint32_t width,
                             std::uint32_t height, const ColourTable& colours, std::int64_t ticks_per_row,
                             std::uint32_t max_row_height, float percentile);

  const std::deque<HeatmapFrame>& frames() const { return frames_; }
  double tick_size() const { return tick_; }
  std::int64_t interval_ms() const { return interval_; }
  std::int64_t window_ms() const { return window_; }
  std::uint64_t pushes() const { return pushes_; }
  double peak() const { return peak_; }
  std::optional<std::pair<float, float>> threshold_memory() const { return threshold_memory_; }

 private:
  std::deque<HeatmapFrame> frames_;
  double tick_;
  std::int64_t interval_;
  std::int64_t window_;
  std::uint64_t pushes_ = 0;
  double peak_ = 0;
  std::optional<std::pair<float, float>> threshold_memory_;  // percentile, threshold

  // A frame's price rows of one view: tick index to row, and the rows the view spans.
  struct RowGrid {
    std::int64_t ticks_per_row = 1, row_low = 0, row_high = -1;
    friend bool operator==(const RowGrid&, const RowGrid&) = default;
  };
  using RowSums = std::vector<std::pair<std::int64_t, double>>;  // row, summed size; ascending
  struct KeptSums {
    std::optional<RowGrid> grid;  // what `sums` were made for; none when not made
    RowSums sums;
  };
  static void row_sums_of(const HeatmapFrame& frame, const RowGrid& grid, RowSums& out);
  // Both renders: the threshold, then every frame's coloured rows, each handed to `fill` as a
  // pixel rectangle with its colour. `sums(i, grid)` gives frame i's row sums.
  template <class Sums, class Fill>
  void render_frames(const View& view, std::uint32_t width, std::uint32_t height, const ColourTable& colours,
                     std::int64_t ticks_per_row, std::uint32_t max_row_height, float percentile, Sums&& sums,
                     Fill&& fill);

  RowSums row_sums_;                           // the plain render's, reused between frames
  std::vector<SpriteMarks::Rect> next_rects_;  // render_sprite_reusing's, reused between renders
  std::deque<KeptSums> kept_sums_;             // one beside each frame, for render_sprite_reusing
};

struct DepthBin {
  std::int64_t first_tick = 0;
  std::int64_t last_tick = 0;
  double bid_size = 0;
  double bid_notional = 0;
  double ask_size = 0;
  double ask_notional = 0;
  friend bool operator==(const DepthBin&, const DepthBin&) = default;
};

struct DepthBins {
  std::vector<DepthBin> bins;
  std::int64_t ticks_per_bin = 1;
  float row_height = 0;
};

// The book binned into price rows of at least `min_row_px` pixels.
DepthBins aggregate_orderbook_bins(std::span<const PriceLevel> bids, std::span<const PriceLevel> asks, double price_low,
                                   double price_high, double tick, float height_px, float min_row_px);

enum class Colormap : std::uint8_t { Bookmap, Viridis, Magma, Atas, Red };

// Red in the lowest byte, then green, then blue; top byte 0.
std::uint32_t sample(Colormap map, float t);
Colormap next(Colormap map);

struct TapeTrade {
  std::int64_t ts_ms = 0;
  double price = 0;
  double size = 0;
  bool buy = false;
  friend bool operator==(const TapeTrade&, const TapeTrade&) = default;
};

// Recent trades; the window follows the newest trade's time, not the clock.
class TradeStream {
 public:
  explicit TradeStream(std::int64_t window_ms) : window_(window_ms) {}
  void push(const TapeTrade& trade);
  using BigTrades = std::optional<std::pair<double, std::vector<TapeTrade>>>;
  // The 95th-percentile notional and every trade at or above it, oldest first; none with
  // fewer than 20 trades or a threshold that is not positive. Worked out once per push: every
  // paint of the heat map asks, and a selection over the window's trades each time cost more
  // than the bubbles it places.
  BigTrades big_trades_p95() const;

  const std::deque<TapeTrade>& trades() const { return trades_; }
  std::uint64_t pushes() const { return pushes_; }

 private:
  BigTrades select_big_trades() const;

  std::deque<TapeTrade> trades_;
  std::int64_t window_;
  std::uint64_t pushes_ = 0;
  mutable std::optional<std::pair<std::uint64_t, BigTrades>> big_;  // pushes when worked out, result
};

}  // namespace hl_depth_heatmap
