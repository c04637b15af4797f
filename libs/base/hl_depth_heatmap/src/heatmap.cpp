/*
 * Turns order book snapshots into time-bucketed frames of tick levels and paints those frames as a
 * picture of four bytes per pixel. push_snapshot is prepare followed by push_prepared: the first
 * only cleans and sorts the levels, the second alone changes the store. Searching and evicting
 * frames both expect pushes in time order. Rendering borrows one scratch list of row sums from the
 * store, refilled frame by frame. Beside the store stand depth bins for a single book, the colour
 * ramps and a time-windowed trade tape with its largest trades.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <hl_depth_heatmap/heatmap.hpp>

#include "render_frames.hpp"

namespace hl_depth_heatmap {

namespace {

using render_detail::floor_div;
using render_detail::kMaxTickIndex;

// Prices that round to the same tick stay separate entries here; they are only added up later, in
// row_sums_of.
void keep_side(std::span<const PriceLevel> in, double tick, std::vector<TickLevel>& out) {
  out.reserve(in.size());
  for (const auto& [price, size] : in) {
    // Written as a negation so that a NaN size is dropped along with zero and negative ones.
    if (!(size > 0) || !std::isfinite(size)) continue;
    if (const auto t = tick_index(price, tick)) out.emplace_back(*t, size);
  }
  // push_prepared reads the best bid from the back and the best ask from the front, so both sides
  // must ascend.
  std::sort(out.begin(), out.end(), [](const TickLevel& a, const TickLevel& b) { return a.first < b.first; });
}

double max_size(const std::vector<TickLevel>& side) {
  double m = 0;
  for (const auto& l : side) m = std::max(m, l.second);
  return m;
}

}  // namespace

// Rounds to the nearest tick: 100.3 at a tick of 0.5 is 200.6, so index 201. A zero tick divides
// to infinity or NaN and yields no index. The range check has to come before the cast, which is
// undefined for a double that does not fit.
std::optional<std::int64_t> tick_index(double price, double tick) {
  const double t = std::round(price / tick);
  if (!std::isfinite(t) || std::fabs(t) > kMaxTickIndex) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

// The interval is raised to at least 1 because push_prepared takes a remainder by it.
HeatmapStore::HeatmapStore(double tick_size, std::int64_t interval_ms, std::int64_t window_ms)
    : tick_(tick_size), interval_(std::max<std::int64_t>(interval_ms, 1)), window_(window_ms) {}

std::shared_ptr<const PreparedSnapshot> HeatmapStore::prepare(std::span<const PriceLevel> bids,
                                                              std::span<const PriceLevel> asks) const {
  auto p = std::make_shared<PreparedSnapshot>();
  // Uses the first entry of each side as passed in, before filtering and sorting, so callers must
  // list the best price first. With either side empty the snapshot has no mid.
  if (!bids.empty() && !asks.empty()) p->mid = (bids.front().first + asks.front().first) * 0.5;
  keep_side(bids, tick_, p->bids);
  keep_side(asks, tick_, p->asks);
  p->max_size = std::max(max_size(p->bids), max_size(p->asks));
  return p;
}

void HeatmapStore::push_snapshot(std::int64_t ts_ms, std::span<const PriceLevel> bids,
                                 std::span<const PriceLevel> asks) {
  push_prepared(ts_ms, prepare(bids, asks));
}

// A snapshot in the newest frame's bucket replaces that frame; any other is appended and may push
// old frames out. The peak rises at once to a larger size but falls only slowly, and a replaced
// snapshot's size still counts in it.
void HeatmapStore::push_prepared(std::int64_t ts_ms, std::shared_ptr<const PreparedSnapshot> snapshot) {
  peak_ = std::max(peak_ * 0.9998, snapshot->max_size);   // decays per snapshot, not per unit of time
  // With an interval of 250, time 1100 falls in bucket 1000.
  const std::int64_t bucket = ts_ms - ts_ms % interval_;  // remainder toward zero
  std::optional<std::int64_t> best_bid, best_ask;
  // Must be read before the snapshot is moved into the frame below.
  if (!snapshot->bids.empty()) best_bid = snapshot->bids.back().first;
  if (!snapshot->asks.empty()) best_ask = snapshot->asks.front().first;
  // The kept row sums follow the frames one for one.
  if (!frames_.empty() && frames_.back().ts_ms == bucket) {
    frames_.back() = HeatmapFrame{bucket, std::move(snapshot), best_bid, best_ask};
    // Without a grid the sums count as stale, so the reusing render gathers this frame again from
    // its new snapshot.
    kept_sums_.back().grid.reset();
  } else {
    frames_.push_back(HeatmapFrame{bucket, std::move(snapshot), best_bid, best_ask});
    kept_sums_.emplace_back();
    // bucket - window, saturating: the comparison must not overflow for extreme times.
    std::int64_t oldest;
    if (__builtin_sub_overflow(bucket, window_, &oldest)) oldest = std::numeric_limits<std::int64_t>::min();
    // A frame exactly one window old stays: at bucket 3250 with a window of 1000, the frame at
    // 2250 is kept.
    while (!frames_.empty() && frames_.front().ts_ms < oldest) {
      frames_.pop_front();
      kept_sums_.pop_front();
    }
  }
  ++pushes_;
}

// Walks back from the newest frame past those whose snapshot lacked a side.
std::optional<double> HeatmapStore::latest_mid() const {
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (it->mid()) return it->mid();
  }
  return std::nullopt;
}

// Finds the last frame starting at or before the time. With frames at 100, 200, 300 and 400, time
// 350 stops the search at 400 and gives index 2. A time before the first frame gives 0, and no
// frames gives nothing.
std::optional<std::size_t> HeatmapStore::frame_index_at(std::int64_t t_ms) const {
  if (frames_.empty()) return std::nullopt;
  const auto it = std::upper_bound(frames_.begin(), frames_.end(), t_ms,
                                   [](std::int64_t t, const HeatmapFrame& f) { return t < f.ts_ms; });
  if (it == frames_.begin()) return 0;
  return static_cast<std::size_t>(it - frames_.begin()) - 1;
}

std::vector<std::uint8_t> HeatmapStore::render_sprite_bgra(const View& view, std::uint32_t width, std::uint32_t height,
                                                           const ColourTable& colours, std::int64_t ticks_per_row,
                                                           std::uint32_t max_row_height, float percentile) {
  std::vector<std::uint8_t> px;
  render_sprite_bgra_into(px, view, width, height, colours, ticks_per_row, max_row_height, percentile);
  return px;
}

void HeatmapStore::row_sums_of(const HeatmapFrame& f, const RowGrid& grid, RowSums& out) {
  // Sparse and ascending by row: the work follows the frame's levels, never the number of rows
  // the view spans.
  out.clear();
  for (const auto* side : {&f.bids(), &f.asks()}) {
    for (const auto& [t, size] : *side) {
      const std::int64_t row = floor_div(t, grid.ticks_per_row);
      if (row >= grid.row_low && row <= grid.row_high) out.emplace_back(row, size);
    }
  }
  // Sorting brings equal rows together, also a bid and an ask on one row, so a single pass can
  // merge them. The write position n never passes the read position i, which makes merging in
  // place possible.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t n = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (n > 0 && out[n - 1].first == out[i].first) {
      out[n - 1].second += out[i].second;
    } else {
      out[n++] = out[i];
    }
  }
  out.resize(n);
}

void HeatmapStore::render_sprite_bgra_into(std::vector<std::uint8_t>& px, const View& view, std::uint32_t width,
                                           std::uint32_t height, const ColourTable& colours, std::int64_t ticks_per_row,
                                           std::uint32_t max_row_height, float percentile) {
  px.assign(static_cast<std::size_t>(width) * height * 4, 0);
  render_frames(
      view, width, height, colours, ticks_per_row, max_row_height, percentile,
      [this](std::size_t i, const RowGrid& grid) -> const RowSums& {
        // The next call overwrites this list, so render_frames must finish with one frame's rows
        // before asking for another's.
        row_sums_of(frames_[i], grid, row_sums_);
        return row_sums_;
      },
      [&](const SpriteMarks::Rect& r) { fill_rect(px.data(), width, r, r.colour); });
}

DepthBins aggregate_orderbook_bins(std::span<const PriceLevel> bids, std::span<const PriceLevel> asks, double price_low,
                                   double price_high, double tick, float height_px, float min_row_px) {
  DepthBins out;
  if (!(price_high > price_low) || !(tick > 0) || !(height_px > 0) || !std::isfinite(price_low) ||
      !std::isfinite(price_high) || !std::isfinite(tick)) {
    return out;
  }
  // Pixels per tick: a height of 10 over a price span of 10 with tick 0.5 gives 0.5. A minimum row
  // of 2 pixels then needs 4 ticks per bin.
  const float ppt = height_px * static_cast<float>(tick / (price_high - price_low));
  std::int64_t tpb = 1;
  if (!(ppt >= min_row_px)) {
    // The lower bound on the divisor prevents a division by zero when the pixels per tick vanish
    // in float.
    const double want = std::ceil(static_cast<double>(min_row_px / std::max(ppt, 1.1920929e-7f)));
    tpb = want >= 1 && want < kMaxTickIndex ? static_cast<std::int64_t>(want) : 1;
  }
  out.ticks_per_bin = tpb;
  out.row_height = std::max(ppt * static_cast<float>(tpb), 1.0f);
  const double lo_t = std::floor(price_low / tick);
  const double hi_t = std::ceil(price_high / tick);
  if (std::fabs(lo_t) > kMaxTickIndex || std::fabs(hi_t) > kMaxTickIndex) return out;
  // Bins start at multiples of the bin size, not at price_low, so a level keeps its bin while the
  // range scrolls. Ticks 200 to 220 at 4 per bin give bins 50 to 55, the last reaching tick 223.
  const std::int64_t low_bin = floor_div(static_cast<std::int64_t>(lo_t), tpb);
  const std::int64_t high_bin = std::max(floor_div(static_cast<std::int64_t>(hi_t), tpb), low_bin);
  out.bins.resize(static_cast<std::size_t>(high_bin - low_bin + 1));
  for (std::int64_t b = low_bin; b <= high_bin; ++b) {
    auto& bin = out.bins[static_cast<std::size_t>(b - low_bin)];
    bin.first_tick = b * tpb;
    bin.last_tick = b * tpb + tpb - 1;
  }
  auto add = [&](std::span<const PriceLevel> side, bool bid) {
    for (const auto& [price, size] : side) {
      if (!(size > 0)) continue;
      const auto t = tick_index(price, tick);
      if (!t) continue;
      const std::int64_t b = floor_div(*t, tpb);
      if (b < low_bin || b > high_bin) continue;
      // The notional uses the level's own price: bids of 2 at 101 and 1 at 100 share bin 50 and
      // add up to size 3, notional 302.
      auto& bin = out.bins[static_cast<std::size_t>(b - low_bin)];
      (bid ? bin.bid_size : bin.ask_size) += size;
      (bid ? bin.bid_notional : bin.ask_notional) += price * size;
    }
  };
  add(bids, true);
  add(asks, false);
  return out;
}

namespace {

// Each ramp needs at least two stops with rising positions, since sample divides by the gap
// between neighbours.
struct Stop {
  float pos;
  std::uint8_t r, g, b;
};

constexpr Stop kBookmap[] = {{0.0f, 0x1a, 0x1c, 0x23}, {0.5f, 0xb4, 0x78, 0x28}, {1.0f, 0xfd, 0xe7, 0x25}};
constexpr Stop kViridis[] = {{0.0f, 0x44, 0x01, 0x54},
                             {0.25f, 0x3b, 0x52, 0x8b},
                             {0.5f, 0x21, 0x91, 0x8c},
                             {0.75f, 0x5e, 0xc9, 0x62},
                             {1.0f, 0xfd, 0xe7, 0x25}};
constexpr Stop kMagma[] = {{0.0f, 0x00, 0x00, 0x04},
                           {0.25f, 0x50, 0x12, 0x7b},
                           {0.5f, 0xb6, 0x36, 0x79},
                           {0.75f, 0xfb, 0x88, 0x61},
                           {1.0f, 0xfc, 0xfd, 0xbf}};
constexpr Stop kAtas[] = {{0.0f, 0x00, 0x00, 0x00},
                          {0.25f, 0x32, 0x0f, 0x4b},
                          {0.5f, 0x78, 0x19, 0x64},
                          {0.75f, 0xd2, 0x23, 0x50},
                          {1.0f, 0xff, 0x3c, 0x5a}};
constexpr Stop kRed[] = {{0.0f, 0x00, 0x00, 0x00},
                         {0.25f, 0x3c, 0x00, 0x1e},
                         {0.5f, 0x96, 0x0a, 0x19},
                         {0.75f, 0xe6, 0x19, 0x1e},
                         {1.0f, 0xff, 0x6e, 0x6e}};

std::span<const Stop> stops(Colormap map) {
  switch (map) {
    case Colormap::Bookmap: return kBookmap;
    case Colormap::Viridis: return kViridis;
    case Colormap::Magma: return kMagma;
    case Colormap::Atas: return kAtas;
    case Colormap::Red: return kRed;
  }
  // Reached only by a value that is none of the enumerators.
  return kBookmap;
}

// The difference is taken in float so a falling channel works too: 68 to 59 at 0.5 is 63.5,
// truncated to 63.
std::uint32_t channel(std::uint8_t lo, std::uint8_t hi, float f) {
  const float v = static_cast<float>(lo) + (static_cast<float>(hi) - static_cast<float>(lo)) * f;
  return static_cast<std::uint32_t>(std::clamp(std::trunc(v), 0.0f, 255.0f));
}

}  // namespace

// Clamping would let NaN through, so it is mapped to 0 first. For Viridis at 0.6 the search ends
// at the 0.75 stop and blends from 0.5 with a factor of 0.4. Red lands in the lowest byte, then
// green, then blue.
std::uint32_t sample(Colormap map, float t) {
  t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  const auto s = stops(map);
  std::size_t upper = 1;
  while (upper + 1 < s.size() && s[upper].pos < t) ++upper;
  const Stop& a = s[upper - 1];
  const Stop& b = s[upper];
  const float f = std::clamp((t - a.pos) / (b.pos - a.pos), 0.0f, 1.0f);
  return channel(a.r, b.r, f) | (channel(a.g, b.g, f) << 8) | (channel(a.b, b.b, f) << 16);
}

// The 5 must match the number of maps handled in stops, or cycling would skip a new one.
Colormap next(Colormap map) { return static_cast<Colormap>((static_cast<int>(map) + 1) % 5); }

void TradeStream::push(const TapeTrade& trade) {
  trades_.push_back(trade);
  std::int64_t oldest;
  if (__builtin_sub_overflow(trade.ts_ms, window_, &oldest)) oldest = std::numeric_limits<std::int64_t>::min();
  while (!trades_.empty() && trades_.front().ts_ms < oldest) trades_.pop_front();
  ++pushes_;
}

// The answer is kept under the push count, not the number of trades, because a push that also
// evicts can leave that number unchanged. An empty answer is kept as well.
TradeStream::BigTrades TradeStream::big_trades_p95() const {
  if (!big_ || big_->first != pushes_) big_.emplace(pushes_, select_big_trades());
  return big_->second;
}

TradeStream::BigTrades TradeStream::select_big_trades() const {
  const std::size_t n = trades_.size();
  if (n < 20) return std::nullopt;
  std::vector<double> notionals;
  notionals.reserve(n);
  for (const auto& t : trades_) notionals.push_back(t.price * t.size);
  // For 20 trades this is index 19, the largest; for 100 it is 95, with four larger ones after it
  // when all differ.
  const std::size_t k = std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.95)));
  // This reorders the notionals, so the selection below goes through trades_ again and keeps tape
  // order.
  std::nth_element(notionals.begin(), notionals.begin() + static_cast<std::ptrdiff_t>(k), notionals.end());
  const double threshold = notionals[k];
  if (!(threshold > 0)) return std::nullopt;
  std::vector<TapeTrade> big;
  for (const auto& t : trades_) {
    // Ties with the threshold are included: 20 equal trades all come back.
    if (t.price * t.size >= threshold) big.push_back(t);
  }
  return std::make_pair(threshold, std::move(big));
}

}  // namespace hl_depth_heatmap
