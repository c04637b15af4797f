#pragma once
// The chart panel's real feeds and files. Every subscription runs on the shared runtime and
// is drained on the UI thread through `post`; dropping its handle ends the feed and drops
// whatever it still had queued.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hl_common/network.hpp>
#include <hl_common/types/order.hpp>
#include <quillmarch/kline_panel.hpp>

namespace quillmarch::chart_feeds {

// The wallet's resting orders as the chart draws them (a buy is side "B").
std::vector<kline_panel::WalletOrder> wallet_orders_of(const std::vector<hl_common::types::OpenOrder>& orders);

// Runs a call on the UI thread later; callable from any thread.
using Post = std::function<void(std::function<void()>)>;

class LiveChartFeeds final : public kline_panel::ChartFeeds {
 public:
  explicit LiveChartFeeds(Post post, hl_common::Network network = hl_common::Network::Mainnet);

  // A request that ends without an answer is delivered as an error, so paging never stays
  // in flight.
  kline_panel::TaskHandle fetch_history(std::string_view coin, std::string_view interval, std::int64_t end_ms,
                                        std::function<void(kline_panel::HistoryResult)> done) override;
  kline_panel::TaskHandle candles(std::string_view coin, std::string_view interval, CandleSink sink) override;
  kline_panel::TaskHandle book(std::string_view coin, BookSink sink) override;
  kline_panel::TaskHandle trades(std::string_view coin, TradesSink sink) override;
  kline_panel::TaskHandle asset_ctx(std::string_view coin, CtxSink sink) override;
  void ensure_registry_feed() override;
  kline_panel::TaskHandle registry_watch(std::function<void()> changed) override;
  std::optional<double> mark_price(std::string_view coin) override;
  std::optional<std::string> display_name(std::string_view coin) override;
  std::optional<std::string> wallet_address() override;
  // Error updates are skipped; each good one delivers the positions of every venue.
  kline_panel::TaskHandle wallet_positions(std::string_view address, PositionsSink sink) override;
  // The open-orders feed has no source yet: nothing is delivered.
  kline_panel::TaskHandle wallet_orders(std::string_view address, OrdersSink sink) override;

 private:
  Post post_;
  hl_common::Network network_;
};

// The stores' files in the configuration directory and the drawings file.
class FileChartStores final : public kline_panel::ChartStores {
 public:
  kline_cvd::CvdStore load_cvd(std::string_view coin, std::int64_t now_ms) override;
  chart_tape::TapeStore load_tape(std::string_view coin, std::int64_t now_ms) override;
  chart_book::LiquidityStore load_liquidity(std::string_view coin) override;
  kline_oi::OiStore load_oi(std::string_view coin) override;
  void save_cvd(std::string_view coin, kline_cvd::CvdStore& store) override;
  void save_tape(std::string_view coin, const chart_tape::TapeStore& store) override;
  void save_liquidity(std::string_view coin, const chart_book::LiquidityStore& store) override;
  void save_oi(std::string_view coin, kline_oi::OiStore& store) override;
  std::vector<kline_draw::Drawing> load_drawings(std::string_view coin) override;
  void save_drawings(std::string_view coin, const std::vector<kline_draw::Drawing>& drawings) override;
};

}  // namespace quillmarch::chart_feeds
