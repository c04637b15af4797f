#pragma once
// A chart's feeds that start nothing and know nothing: every subscription and fetch is a null
// handle, the registry and the wallet stay quiet. The feeds a test or a benchmark wants live
// are overridden on top of it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <quillmarch/kline_panel.hpp>

namespace chart_feeds_testing {

namespace kp = quillmarch::kline_panel;

class QuietChartFeeds : public kp::ChartFeeds {
 public:
  kp::TaskHandle fetch_history(std::string_view, std::string_view, std::int64_t,
                               std::function<void(kp::HistoryResult)>) override {
    return nullptr;
  }
  kp::TaskHandle candles(std::string_view, std::string_view, CandleSink) override { return nullptr; }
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
};

}  // namespace chart_feeds_testing
