#pragma once
// A chart's feeds for tests above the chart that run it over the loopback exchange: the candle
// history and the live candle feed are the real ones; the process-wide market registry, the
// wallet and the book, trades and context feeds stay quiet, so nothing outlives the test or
// reaches another endpoint.
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include <quillmarch/chart_feeds.hpp>

#include "quiet_chart_feeds.hpp"

namespace chart_feeds_testing {

namespace kp = quillmarch::kline_panel;

class CandleLoopbackFeeds final : public QuietChartFeeds {
 public:
  explicit CandleLoopbackFeeds(quillmarch::chart_feeds::Post post) : live_(std::move(post)) {}
  kp::TaskHandle fetch_history(std::string_view coin, std::string_view interval, std::int64_t end_ms,
                               std::function<void(kp::HistoryResult)> done) override {
    return live_.fetch_history(coin, interval, end_ms, std::move(done));
  }
  kp::TaskHandle candles(std::string_view coin, std::string_view interval, CandleSink sink) override {
    return live_.candles(coin, interval, std::move(sink));
  }

 private:
  quillmarch::chart_feeds::LiveChartFeeds live_;
};

}  // namespace chart_feeds_testing
