#pragma once
// The depth heat map's painting: the shared handles a frame reads, the cached picture, the
// layers over it (recording gaps, best bid and ask lines, big-trade bubbles, the book column),
// the axes, the crosshair, the replay scrubber and the text formatters. Everything goes
// through the chart's paint sink; the picture itself goes through a callback, so the Qt canvas
// wraps its bytes in an image and tests record where it lands. No Qt here.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hl_depth_heatmap/heatmap.hpp>
#include <quillmarch/kline_render.hpp>

namespace quillmarch::dom_heatmap_render {

using hl_depth_heatmap::Colormap;
using hl_depth_heatmap::ColourTable;
using hl_depth_heatmap::HeatmapStore;
using hl_depth_heatmap::PriceLevel;
using hl_depth_heatmap::TapeTrade;
using hl_depth_heatmap::TradeStream;
using HeatmapView = hl_depth_heatmap::View;
using kline_render::Colour;
using kline_render::PaintSink;
using kline_render::PointF;
using kline_render::RectF;
using kline_render::SkinColours;

// A value shared between the panel, its tasks and a frame's painters, behind its own lock.
template <class T>
struct Guarded {
  template <class... A>
  explicit Guarded(A&&... a) : value(std::forward<A>(a)...) {}
  std::mutex mutex;
  T value;
};

using Book = std::pair<std::vector<PriceLevel>, std::vector<PriceLevel>>;  // bids, asks; best first
using StoreHandle = std::shared_ptr<Guarded<HeatmapStore>>;
using TradesHandle = std::shared_ptr<Guarded<TradeStream>>;
using BookHandle = std::shared_ptr<Guarded<std::optional<Book>>>;
using Gap = std::pair<std::int64_t, std::int64_t>;  // [start, end) ms
using GapList = std::shared_ptr<const std::vector<Gap>>;
using MinuteList = std::shared_ptr<const std::vector<std::int64_t>>;

inline constexpr float kAxisWidth = 72;  // price labels right of the book column
inline constexpr float kTimeAxis = 18;   // time labels under the plot
inline constexpr float kMinRowPx = 4;    // rows of the picture and the book column

// The heat-map area of the last paint (the plot), read by the pointer handling.
struct Bounds {
  float x = 0, y = 0, w = 1, h = 1;
};
struct ScrubBounds {
  float x = 0, w = 1;
};

// What a picture was rendered for; equal only when every value is exactly equal.
struct SpriteKey {
  std::uint64_t revision = 0;
  std::int64_t t_start = 0, t_end = 0;
  double price_lo = 0, price_hi = 0;
  std::int64_t rows_per_bin = 1;
  std::uint32_t width = 0, height = 0;
  float floor_quantile = 0, gamma = 0;
  std::uint8_t colormap = 0;
  friend bool operator==(const SpriteKey&, const SpriteKey&) = default;
};

// The rendered picture: width × height BGRA pixels, and the window system's wrapper over those
// bytes, made once by the side that draws it. Dropping the picture frees both.
struct SpritePicture {
  std::vector<std::uint8_t> bgra;
  std::uint32_t width = 0, height = 0;
  std::shared_ptr<void> native;
  hl_depth_heatmap::SpriteMarks marks;  // what the render coloured in `bgra`, for the next one
};

struct SpriteCache {
  SpriteKey key;
  std::shared_ptr<SpritePicture> picture;
};
using SpriteCell = std::shared_ptr<std::optional<SpriteCache>>;

// Draws the picture stretched over the rectangle.
using DrawPicture = std::function<void(SpritePicture&, RectF)>;

// Everything one heat-map paint reads.
struct HeatmapPaintInput {
  std::optional<PointF> hover;
  std::shared_ptr<Bounds> chart_bounds;  // written by the paint
  StoreHandle store;
  TradesHandle trades;
  BookHandle book;
  GapList gaps;  // replay only
  SpriteCell sprite_cache;
  std::int64_t end_ms = 0;
  std::int64_t offset_ms = 0;
  std::int64_t span_ms = 60'000;
  double centre_price = 0;
  double vshift = 0;
  std::int64_t rows_per_bin = 1;
  ColourTable ramp{};
  float dom_width = 152;
  float price_zoom = 1;
  float floor_quantile = 0.5f;
  float gamma = 0.25f;
  bool data_present = false;
  std::uint8_t colormap = 0;
};

struct ScrubPaintInput {
  std::shared_ptr<ScrubBounds> scrub_bounds;  // written by the paint
  MinuteList covered_minutes;
  std::int64_t last_ms = 0, first_ms = 0, cursor_ms = 0, span_ms = 0;
};

// Skin colours and the catalogue a paint reads.
struct Env {
  SkinColours colours;
  std::function<std::string(std::string_view)> text;
};

// ---- formatters ---------------------------------------------------------------------------

// The price with clamp(ceil(−log10 tick), 0, 8) decimals, 2 without a positive tick.
std::uint32_t price_decimals(double tick);
std::string format_price(double price, double tick);
// How long before `now` the time lies: "-42s", "-3m07s"; a time after now is "-0s".
std::string format_time_label(std::int64_t t_ms, std::int64_t now_ms);
// "2h 5m", "3m 20s", "45s"; a negative duration is "0s".
std::string fmt_span(std::int64_t ms);
// "%m-%d %H:%M:%S" in local time, with the UTC offset in force at that instant; "--" when the
// instant cannot be converted.
std::string fmt_clock(std::int64_t ms);

// The 256-entry ramp: entry i is sample(map, (i/255)^gamma) as B, G, R with alpha
// 255 × clamp(t^0.7, 0.05, 0.92), transparent where t < 0.1.
ColourTable colour_ramp(Colormap map, float gamma);

// ---- layers -------------------------------------------------------------------------------

// Hatched bands over the gaps, mapped through the view (the picture's own window).
void paint_gaps_view(PaintSink& sink, const Env& env, std::span<const Gap> gaps, const HeatmapView& view, float left,
                     float top, float width, float height);
// The same before any frame exists: the window ends at now − offset and is `window` long.
void paint_gaps_window(PaintSink& sink, const Env& env, std::span<const Gap> gaps, std::int64_t now_ms,
                       std::int64_t offset_ms, std::int64_t window_ms, float left, float top, float width,
                       float height);
// Step lines through the best bid and ask of the frames from position `first` up to t_end.
void paint_bbo_lines(PaintSink& sink, const SkinColours& colours, const HeatmapStore& store, std::size_t first,
                     const HeatmapView& view, double tick, float left, float top, float width, float height);
// A circle per big trade at its frame's best price on its side.
void paint_big_trade_bubbles(PaintSink& sink, const SkinColours& colours, std::span<const TapeTrade> trades,
                             const HeatmapStore& store, const HeatmapView& view, double threshold, double tick,
                             float left, float top, float width, float height);
// The current book as 4 px bars per price row, with the largest bid and ask rows labelled.
void paint_dom_column(PaintSink& sink, const SkinColours& colours, std::span<const PriceLevel> bids,
                      std::span<const PriceLevel> asks, const HeatmapView& view, Colormap map, double tick, double peak,
                      float gamma, float column_left, float column_top, float column_width);

// ---- canvases -----------------------------------------------------------------------------

// One paint of the heat-map canvas over `bounds`: plot, picture (cached in the input's sprite
// cell, re-rendered only when its key changes), layers, axes and crosshair.
void paint_heatmap(PaintSink& sink, const Env& env, const HeatmapPaintInput& in, RectF bounds,
                   const DrawPicture& draw_picture);
// One paint of the replay scrubber over `bounds`.
void paint_scrubber(PaintSink& sink, const SkinColours& colours, const ScrubPaintInput& in, RectF bounds);

}  // namespace quillmarch::dom_heatmap_render
