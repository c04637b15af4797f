#include <algorithm>
#include <cmath>
#include <limits>

#include <hl_depth_heatmap/heatmap.hpp>

namespace hl_depth_heatmap {

namespace {

constexpr double kMaxTickIndex = 9e15;

// floor(a / b) for b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

void keep_side(std::span<const PriceLevel> in, double tick, std::vector<TickLevel>& out) {
  out.reserve(in.size());
  for (const auto& [price, size] : in) {
    if (!(size > 0) || !std::isfinite(size)) continue;
    if (const auto t = tick_index(price, tick)) out.emplace_back(*t, size);
  }
  std::sort(out.begin(), out.end(), [](const TickLevel& a, const TickLevel& b) { return a.first < b.first; });
}

double max_size(const std::vector<TickLevel>& side) {
  double m = 0;
  for (const auto& l : side) m = std::max(m, l.second);
  return m;
}

}  // namespace

std::optional<std::int64_t> tick_index(double price, double tick) {
  const double t = std::round(price / tick);
  if (!std::isfinite(t) || std::fabs(t) > kMaxTickIndex) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

HeatmapStore::HeatmapStore(double tick_size, std::int64_t interval_ms, std::int64_t window_ms)
    : tick_(tick_size), interval_(std::max<std::int64_t>(interval_ms, 1)), window_(window_ms) {}

std::shared_ptr<const PreparedSnapshot> HeatmapStore::prepare(std::span<const PriceLevel> bids,
                                                              std::span<const PriceLevel> asks) const {
  auto p = std::make_shared<PreparedSnapshot>();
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

void HeatmapStore::push_prepared(std::int64_t ts_ms, std::shared_ptr<const PreparedSnapshot> snapshot) {
  peak_ = std::max(peak_ * 0.9998, snapshot->max_size);   // decays per snapshot, not per unit of time
  const std::int64_t bucket = ts_ms - ts_ms % interval_;  // remainder toward zero
  if (!frames_.empty() && frames_.back().ts_ms == bucket) {
    frames_.back().snapshot = std::move(snapshot);
  } else {
    frames_.push_back(HeatmapFrame{bucket, std::move(snapshot)});
    // bucket - window, saturating: the comparison must not overflow for extreme times.
    std::int64_t oldest;
    if (__builtin_sub_overflow(bucket, window_, &oldest)) oldest = std::numeric_limits<std::int64_t>::min();
    while (!frames_.empty() && frames_.front().ts_ms < oldest) frames_.pop_front();
  }
  ++pushes_;
}

std::optional<double> HeatmapStore::latest_mid() const {
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (it->mid()) return it->mid();
  }
  return std::nullopt;
}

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

void HeatmapStore::render_sprite_bgra_into(std::vector<std::uint8_t>& px, const View& view, std::uint32_t width,
                                           std::uint32_t height, const ColourTable& colours, std::int64_t ticks_per_row,
                                           std::uint32_t max_row_height, float percentile) {
  px.assign(static_cast<std::size_t>(width) * height * 4, 0);
  if (width == 0 || height == 0 || !(peak_ > 0) || frames_.empty()) return;
  const std::int64_t tpr = std::max<std::int64_t>(ticks_per_row, 1);
  const double tick = tick_;
  if (!(tick > 0) || !std::isfinite(tick)) return;
  const double lo_t = std::trunc(view.price_low / tick);
  const double hi_t = std::trunc(view.price_high / tick);
  if (!std::isfinite(lo_t) || !std::isfinite(hi_t) || std::fabs(lo_t) > kMaxTickIndex ||
      std::fabs(hi_t) > kMaxTickIndex) {
    return;  // a view that no tick index can describe shows nothing
  }
  const std::int64_t row_low = floor_div(static_cast<std::int64_t>(lo_t), tpr);
  const std::int64_t row_high = floor_div(static_cast<std::int64_t>(hi_t), tpr);

  const std::size_t first = *frame_index_at(view.t0_ms);
  const double span = static_cast<double>(std::max<std::int64_t>(view.t1_ms - view.t0_ms, 1));
  const float inv_peak = static_cast<float>(1.0 / peak_);

  // Row sums of one frame, sparse and ascending by row: the work follows the frame's levels,
  // never the number of rows the view spans.
  auto sums_of = [&](const HeatmapFrame& f) {
    row_sums_.clear();
    for (const auto* side : {&f.bids(), &f.asks()}) {
      for (const auto& [t, size] : *side) {
        const std::int64_t row = floor_div(t, tpr);
        if (row >= row_low && row <= row_high) row_sums_.emplace_back(row, size);
      }
    }
    std::sort(row_sums_.begin(), row_sums_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < row_sums_.size(); ++i) {
      if (out > 0 && row_sums_[out - 1].first == row_sums_[i].first) {
        row_sums_[out - 1].second += row_sums_[i].second;
      } else {
        row_sums_[out++] = row_sums_[i];
      }
    }
    row_sums_.resize(out);
  };
  auto colour_index = [&](double sum) {
    const float intensity = std::clamp(static_cast<float>(sum) * inv_peak, 0.0f, 1.0f);
    return std::min<int>(static_cast<int>(std::floor(intensity * 255.0f)), 255);
  };

  float threshold = 0;
  if (percentile > 0.001f) {
    std::array<std::uint64_t, 256> hist{};
    std::uint64_t n = 0;
    for (std::size_t i = first; i < frames_.size() && frames_[i].ts_ms <= view.t1_ms; ++i) {
      sums_of(frames_[i]);
      for (const auto& [row, sum] : row_sums_) {
        if (sum > 0) {
          ++hist[static_cast<std::size_t>(colour_index(sum))];
          ++n;
        }
      }
    }
    if (n > 0) {
      const auto target =
          static_cast<std::uint64_t>(std::floor(static_cast<double>(percentile) * static_cast<double>(n)));
      std::uint64_t running = 0;
      for (std::size_t k = 0; k < 256; ++k) {
        running += hist[k];
        if (running >= target) {
          threshold = static_cast<float>(k) / 255.0f;
          break;
        }
      }
    }
  }
  if (threshold_memory_ && std::fabs(threshold_memory_->first - percentile) < 1e-6f) {
    threshold = threshold * 0.15f + threshold_memory_->second * 0.85f;
  }
  threshold_memory_ = std::make_pair(percentile, threshold);

  const double price_span = std::max(view.price_high - view.price_low, std::numeric_limits<double>::epsilon());
  double row_h = static_cast<double>(view.plot_height) * (tick / price_span) * static_cast<double>(tpr);
  row_h = std::max(std::min(std::max(row_h, 1.0), static_cast<double>(max_row_height)), 1.0);
  const double col_w = std::max(static_cast<double>(width) * static_cast<double>(interval_) / span, 1.0);
  const double plot_w = view.plot_width;
  const double plot_h = view.plot_height;
  const auto row_px = static_cast<std::int64_t>(row_h);

  for (std::size_t i = first; i < frames_.size() && frames_[i].ts_ms <= view.t1_ms; ++i) {
    const HeatmapFrame& f = frames_[i];
    const double x0 = plot_w * static_cast<double>(f.ts_ms - view.t0_ms) / span;
    double x1 = x0 + std::trunc(col_w);
    if (i + 1 < frames_.size() && frames_[i + 1].ts_ms <= view.t1_ms) {
      x1 = std::max(x1, plot_w * static_cast<double>(frames_[i + 1].ts_ms - view.t0_ms) / span);
    }
    if (!(x0 < width) || !(x1 > 0)) continue;
    const auto c0 = static_cast<std::int64_t>(std::min(std::max(x0, 0.0), static_cast<double>(width)));
    const auto c1 = std::min<std::int64_t>(std::max<std::int64_t>(static_cast<std::int64_t>(std::min(x1, 1e18)), 0),
                                           static_cast<std::int64_t>(width));
    if (c0 >= c1) continue;
    sums_of(f);
    for (const auto& [row, sum] : row_sums_) {
      if (!(sum > 0)) continue;
      if (std::clamp(static_cast<float>(sum) * inv_peak, 0.0f, 1.0f) < threshold) continue;
      const auto& colour = colours[static_cast<std::size_t>(colour_index(sum))];
      if (colour[3] == 0) continue;
      const double y = plot_h * (view.price_high - tick * static_cast<double>((row + 1) * tpr - 1)) / price_span;
      if (!(y >= 0) || !(y < height)) continue;
      const auto r0 = static_cast<std::int64_t>(y);
      const std::int64_t r1 = std::min<std::int64_t>(r0 + row_px, height);
      for (std::int64_t yy = r0; yy < r1; ++yy) {
        std::uint8_t* p = px.data() + (static_cast<std::size_t>(yy) * width + static_cast<std::size_t>(c0)) * 4;
        for (std::int64_t xx = c0; xx < c1; ++xx, p += 4) std::copy(colour.begin(), colour.end(), p);
      }
    }
  }
}

DepthBins aggregate_orderbook_bins(std::span<const PriceLevel> bids, std::span<const PriceLevel> asks, double price_low,
                                   double price_high, double tick, float height_px, float min_row_px) {
  DepthBins out;
  if (!(price_high > price_low) || !(tick > 0) || !(height_px > 0) || !std::isfinite(price_low) ||
      !std::isfinite(price_high) || !std::isfinite(tick)) {
    return out;
  }
  const float ppt = height_px * static_cast<float>(tick / (price_high - price_low));
  std::int64_t tpb = 1;
  if (!(ppt >= min_row_px)) {
    const double want = std::ceil(static_cast<double>(min_row_px / std::max(ppt, 1.1920929e-7f)));
    tpb = want >= 1 && want < kMaxTickIndex ? static_cast<std::int64_t>(want) : 1;
  }
  out.ticks_per_bin = tpb;
  out.row_height = std::max(ppt * static_cast<float>(tpb), 1.0f);
  const double lo_t = std::floor(price_low / tick);
  const double hi_t = std::ceil(price_high / tick);
  if (std::fabs(lo_t) > kMaxTickIndex || std::fabs(hi_t) > kMaxTickIndex) return out;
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
  return kBookmap;
}

std::uint32_t channel(std::uint8_t lo, std::uint8_t hi, float f) {
  const float v = static_cast<float>(lo) + (static_cast<float>(hi) - static_cast<float>(lo)) * f;
  return static_cast<std::uint32_t>(std::clamp(std::trunc(v), 0.0f, 255.0f));
}

}  // namespace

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

Colormap next(Colormap map) { return static_cast<Colormap>((static_cast<int>(map) + 1) % 5); }

void TradeStream::push(const TapeTrade& trade) {
  trades_.push_back(trade);
  std::int64_t oldest;
  if (__builtin_sub_overflow(trade.ts_ms, window_, &oldest)) oldest = std::numeric_limits<std::int64_t>::min();
  while (!trades_.empty() && trades_.front().ts_ms < oldest) trades_.pop_front();
  ++pushes_;
}

std::optional<std::pair<double, std::vector<TapeTrade>>> TradeStream::big_trades_p95() const {
  const std::size_t n = trades_.size();
  if (n < 20) return std::nullopt;
  std::vector<double> notionals;
  notionals.reserve(n);
  for (const auto& t : trades_) notionals.push_back(t.price * t.size);
  const std::size_t k = std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.95)));
  std::nth_element(notionals.begin(), notionals.begin() + static_cast<std::ptrdiff_t>(k), notionals.end());
  const double threshold = notionals[k];
  if (!(threshold > 0)) return std::nullopt;
  std::vector<TapeTrade> big;
  for (const auto& t : trades_) {
    if (t.price * t.size >= threshold) big.push_back(t);
  }
  return std::make_pair(threshold, std::move(big));
}

}  // namespace hl_depth_heatmap
