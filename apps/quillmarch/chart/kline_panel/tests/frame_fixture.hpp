/*
 * Builds a KlinePanel on a fake host, feeds and stores, then drives it through the sink of its
 * live candle subscription. Messages carry that subscription's own coin and interval, so the panel
 * takes them as current. Bars go in through snapshot and update, and frame builds what a paint
 * would show.
 */
#pragma once
// A chart fed through the fake candle feed, for the tests of one frame's build.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <quillmarch/kline_panel.hpp>

#include "fake_host.hpp"

namespace kline_panel_testing {

// Prices repeat every ten bars: with base 100, bar 13 gets p = 103, so the bar is 103, 104, 102,
// 103.5.
inline std::vector<quillmarch::kline_panel::KlineBar> flat_bars(std::int64_t start, std::int64_t step, std::size_t n,
                                                                double base = 100) {
  std::vector<quillmarch::kline_panel::KlineBar> bars;
  for (std::size_t i = 0; i < n; ++i) {
    const double p = base + static_cast<double>(i % 10);
    bars.push_back({start + static_cast<std::int64_t>(i) * step, p, p + 1, p - 1, p + 0.5, 1});
  }
  return bars;
}

struct FedChart {
  // Host, feeds and stores stand before owned because the panel is constructed from them and, in
  // reverse member order, must be destroyed first.
  FakeHost host;
  FakeFeeds feeds;
  FakeStores stores;
  std::unique_ptr<quillmarch::kline_panel::KlinePanel> owned;
  quillmarch::kline_panel::KlinePanel& panel;

  explicit FedChart(std::string coin = "BTC", std::string interval = "15m")
      : owned(std::make_unique<quillmarch::kline_panel::KlinePanel>(host, feeds, stores, coin, interval)),
        panel(*owned) {}

  std::int64_t step() const { return panel.interval_ms; }

  // A snapshot of n bars from `start` through the live candle subscription.
  void snapshot(std::int64_t start, std::size_t n, std::int64_t window_start = 1) {
    const auto& sub = FakeFeeds::live(feeds.candle_subs);
    sub.sink(sub.coin, sub.interval,
             quillmarch::kline_panel::CandleSnapshot{flat_bars(start, step(), n), window_start});
  }
  void update(quillmarch::kline_panel::KlineBar bar) {
    const auto& sub = FakeFeeds::live(feeds.candle_subs);
    sub.sink(sub.coin, sub.interval, quillmarch::kline_panel::CandleUpdate{{bar}});
  }
  std::unique_ptr<quillmarch::kline_panel::ChartFrame> frame() {
    return panel.build_frame(panel.indicator_set(), nullptr);
  }
};

}  // namespace kline_panel_testing
