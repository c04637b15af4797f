#pragma once
// A chart's feeds for tests above the chart that run it over the loopback exchange: the candle
// history and the live candle feed are the real ones; the process-wide market registry, the
// wallet and the book, trades and context feeds stay quiet, so nothing outlives the test or
// reaches another endpoint.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <quillmarch/chart_feeds.hpp>

namespace chart_feeds_testing {

namespace kp = quillmarch::kline_panel;

class CandleLoopbackFeeds final : public kp::ChartFeeds {
 public:
  explicit CandleLoopbackFeeds(quillmarch::chart_feeds::Post post) : live_(std::move(post)) {}
  kp::TaskHandle fetch_history(std::string_view coin, std::string_view interval, std::int64_t end_ms,
                               std::function<void(kp::HistoryResult)> done) override {
    return live_.fetch_history(coin, interval, end_ms, std::move(done));
  }
  kp::TaskHandle candles(std::string_view coin, std::string_view interval, CandleSink sink) override {
    return live_.candles(coin, interval, std::move(sink));
  }
  kp::TaskHandle book(std::string_view, BookSink) override { return nullptr; }
  kp::TaskHandle trades(std::string_view, TradesSink) override { return nullptr; }
  kp::TaskHandle asset_ctx(std::string_view, CtxSink) override { return nullptr; }
  void ensure_registry_feed() override {}
  kp::TaskHandle registry_watch(std::function<void()>) override { return nullptr; }
  std::optional<double> mark_price(std::string_view) override { return std::nullopt; }
  std::optional<std::string> display_name(std::string_view) override { return std::nullopt; }
  std::optional<std::string> wallet_address() override { return std::nullopt; }
  kp::TaskHandle wallet_positions(std::string_view, PositionsSink) override { return nullptr; }
  kp::TaskHandle wallet_orders(std::string_view, OrdersSink) override { return nullptr; }

 private:
  quillmarch::chart_feeds::LiveChartFeeds live_;
};

}  // namespace chart_feeds_testing
