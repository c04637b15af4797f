/*
 * Builds a seeded price series and a paint input over it. The constructor walks the price first,
 * derives the indicators and overlays from the bars, and places shapes, rounds, markers and
 * bubbles on the bars' own times and prices. It fills the paint input last, once the vectors it
 * refers to have their final size. A separate function supplies the surroundings a painter needs,
 * such as the clock and the texts.
 */
#pragma once
// A busy chart shared by the repaint tests and the painter benchmark: 1m bars in view with
// every overlay, profile, sub-pane and Smart Money layer switched on, on a 1920x1080 canvas.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <quillmarch/kline_render.hpp>
#include <quillmarch/kline_td_sequential.hpp>
#include <quillmarch/kline_vwap.hpp>

namespace quillmarch::kline_render::reference {

// The paint input holds pointers to this object's own members, so a chart has to stay where it was
// built: the pointers in a copied or moved chart still lead to the source object.
struct Chart {
  std::vector<kline_data::KlineBar> bars;
  kline_indicators::IndicatorSet indicators;
  kline_vwap::VwapBands vwap;
  std::vector<kline_td_sequential::TdSignal> td;
  std::vector<std::optional<double>> compare;
  std::vector<indicator_script::Plot> plots;
  std::vector<BookLevel> bids, asks;
  std::vector<kline_rays::Ray> rays;
  DrawingSet drawings;
  std::vector<RoundSpan> rounds;
  std::vector<OrderMarker> markers;
  std::vector<kline_layout::PaneCfg> panes;
  std::vector<TradeBubble> bubbles;
  ChartPaintInput in;

  // Needs n of at least 1: bars[0] is read below, and n - 1 would wrap around at 0.
  explicit Chart(std::size_t n = 5000, bool tpo = false) {
    constexpr std::int64_t t0 = 1'700'000'000'000;
    double price = 60'000;
    std::uint64_t seed = 12345;
    const auto rnd = [&seed] {  // deterministic, in [0, 1)
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      // The top 53 bits over 2^53: the integer fits a double exactly and the result stays below 1.
      return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (std::size_t i = 0; i < n; ++i) {
      // A bar opens at the previous close, closes within 20 of it and has wicks of up to 15. The
      // draws run close, high, low, volume; another order gives another series from the same seed.
      const double open = price;
      const double close = open + (rnd() - 0.5) * 40;
      const double high = std::max(open, close) + rnd() * 15;
      const double low = std::min(open, close) - rnd() * 15;
      bars.push_back({t0 + static_cast<std::int64_t>(i) * 60'000, open, high, low, close, 1 + rnd() * 50});
      price = close;
    }
    std::vector<double> closes;
    for (const auto& b : bars) closes.push_back(b.close);
    const std::array<std::size_t, 4> periods{7, 25, 99, 200};
    kline_indicators::indicator_set(closes, periods, indicators);
    kline_vwap::session_vwap(bars, 60'000, vwap);
    td = kline_td_sequential::calculate(bars);
    double lo = bars[0].low, hi = bars[0].high;
    for (const auto& b : bars) {
      lo = std::min(lo, b.low);
      hi = std::max(hi, b.high);
    }
    // Bars 0, 97, 194 and so on have no value, which puts gaps into the line.
    for (std::size_t i = 0; i < n; ++i)
      compare.push_back(i % 97 == 0 ? std::nullopt : std::optional(closes[i] * 1.001));
    plots.push_back({"fast", {}, 1});
    plots.push_back({"slow", {}, 2});
    // The slow plot has no value on its first 50 bars, so the two plots start apart.
    for (std::size_t i = 0; i < n; ++i) {
      plots[0].values.push_back(closes[i] + 20);
      plots[1].values.push_back(i < 50 ? std::nullopt : std::optional(closes[i] - 20));
    }
    // price is the last close by now. The levels lie 0.5 to 100 away from it on either side.
    for (int i = 0; i < 200; ++i) {
      bids.push_back({price - 0.5 * (i + 1), 0.1 + (i % 13)});
      asks.push_back({price + 0.5 * (i + 1), 0.1 + (i % 11)});
    }
    // From 125 below the last close to 100 above it; i % 5 uses each kind value twice.
    for (int i = 0; i < 10; ++i)
      rays.push_back({"Order 0.25 @ " + std::to_string(static_cast<int>(price) + 25 * (i - 5)), price + 25 * (i - 5),
                      static_cast<kline_rays::RayKind>(i % 5)});
    namespace kd = kline_draw;
    // Clamped, so an anchor past the end of a short series lands on the last bar.
    const auto t_at = [&](std::size_t i) { return bars[std::min(i, n - 1)].open_time_ms; };
    for (std::uint64_t k = 0; k < 20; ++k) {
      // With 5000 bars the shapes start at bar 2500 and step by 111 up to bar 4609, whose second
      // anchor is bar 4649.
      const std::size_t i = n / 2 + k * (n / 45);
      const kd::Anchor a{t_at(i), bars[std::min<std::size_t>(i, n - 1)].low};
      const kd::Anchor b{t_at(i + 40), bars[std::min<std::size_t>(i + 40, n - 1)].high};
      kd::Shape s;
      switch (k % 10) {
        case 0: s = kd::HLine{a.price}; break;
        case 1: s = kd::VLine{a.time_ms}; break;
        case 2: s = kd::Trend{a, b}; break;
        case 3: s = kd::Ray{a, b}; break;
        case 4: s = kd::Arrow{a, b}; break;
        case 5: s = kd::Rect{a, b}; break;
        case 6: s = kd::Measure{a, b}; break;
        case 7: s = kd::Fib{a, b}; break;
        case 8: s = kd::Channel{a, b, 30}; break;
        default: s = kd::Text{a, "note " + std::to_string(k)}; break;
      }
      drawings.items.push_back({k, s, static_cast<std::uint8_t>(k % 4)});
    }
    // The second of the fixed picks is k = 3, a ray; its id and its position in items are the same
    // number.
    drawings.selected = 3;
    for (std::size_t k = 0; k < 40; ++k) {
      // With 5000 bars a round starts every 125 bars and lasts 60, so rounds do not overlap.
      const std::size_t i = k * (n / 40);
      const std::size_t j = std::min(i + 60, n - 1);
      rounds.push_back({static_cast<std::uint64_t>(t_at(i)), bars[i].close, static_cast<std::uint64_t>(t_at(j)),
                        bars[j].close, k % 2 == 0, k % 3 != 0, k == 39, k % 7 == 0, k == 5});
    }
    // One marker per bar, but only every 50th has a label.
    for (std::size_t i = 0; i < n; ++i)
      markers.push_back({i % 50 == 0 ? "B 0.5" : "", static_cast<std::uint64_t>(t_at(i)), bars[i].close, i % 2 == 0,
                         i % 2 == 1, i == 100, i == 200, i % 3 == 0});
    panes = {{kline_layout::SubPaneKind::Volume, 0.22, true}, {kline_layout::SubPaneKind::Macd, 0.15, true}};
    // Half a minute into the bar. The step of 25 is odd, so i % 2 alternates from one bubble to
    // the next.
    for (std::size_t i = 0; i < n; i += 25)
      bubbles.push_back(
          {static_cast<std::uint64_t>(t_at(i)) + 30'000, bars[i].close, 5.0 + static_cast<double>(i % 40), i % 2 == 0});

    in.bounds = {0, 0, 1920, 1080};
    // Both series are the raw bars, with no candle transform between them.
    in.bars = in.drawn_bars = bars;
    in.visible_bars = static_cast<float>(n);
    in.price_lo = lo;
    in.price_hi = hi;
    in.price_decimals = 1;
    in.live_price = price;
    in.ref_price = bars.front().open;
    in.hovered_bar = n / 2;
    in.cursor = PointF{960, 400};
    in.book_bids = bids;
    in.book_asks = asks;
    in.indicators = &indicators;
    in.ma_visible = {true, true, true, true};
    in.panes = panes;
    in.bubbles = bubbles;
    in.compare_line = compare;
    in.drawings = &drawings;
    in.vwap = &vwap;
    in.td_marks = &td;
    // The flag swaps one profile for the other; they are not shown together.
    in.show_vp = !tpo;
    in.show_tpo = tpo;
    in.show_sessions = true;
    in.show_grid = true;
    in.rays = rays;
    in.script_plots = plots;
    in.rounds = rounds;
    in.markers = markers;
  }
};

// Fixed colours, a catalogue that echoes its keys and a fixed clock.
inline PaintEnv env(std::int64_t now_ms = 1'700'000'000'000 + 4'999 * 60'000 + 30'000) {
  // The default clock stands 30 seconds into bar 4999, the last of a default chart. A chart of
  // another size needs its own now_ms to have its last bar in progress.
  PaintEnv e;
  e.colours = skin_colours(0);
  e.text = [](std::string_view k) { return std::string(k); };
  e.now_ms = [now_ms] { return now_ms; };
  return e;
}

}  // namespace quillmarch::kline_render::reference
