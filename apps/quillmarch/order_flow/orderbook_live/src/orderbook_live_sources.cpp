/*
 * Connects the panel's data interface to the mainnet streams: books and trades are drained in
 * batches, and the market registry is watched for changes. All three deliver through the one post
 * function given at construction, which decides where the callbacks run.
 */
#include <channel/channel.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/orderbook_live.hpp>
#include <quillmarch/panel_feed.hpp>
#include <quillmarch/posted_drain.hpp>

namespace quillmarch::orderbook_live {
namespace {

// Holds nothing about a market or panel, so several panels can share one instance; each feed's
// life belongs to whoever keeps the returned handle.
class LiveSources : public BookSources {
 public:
  explicit LiveSources(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}

  TaskHandle book(const std::string& coin, std::optional<L2BookOptions> options, BookSink sink) override {
    return panel_rows::drain_batches(
        post_, orderbook_data::stream_l2book_with_options(hl_common::Network::Mainnet, coin, options), std::move(sink));
  }

  TaskHandle trades(const std::string& coin, TradesSink sink) override {
    return panel_rows::drain_batches(post_, market_trades::stream_trades(hl_common::Network::Mainnet, coin),
                                     std::move(sink));
  }

  TaskHandle registry(std::function<void()> changed) override {
    return posted_drain::watch(post_, market_data::subscribe_market_registry(), std::move(changed));
  }

  std::string display_name(const std::string& coin) override { return market_data::market_display_name(coin); }

 private:
  std::function<void(std::function<void()>)> post_;
};

}  // namespace

std::shared_ptr<BookSources> live_sources(std::function<void(std::function<void()>)> post) {
  return std::make_shared<LiveSources>(std::move(post));
}

}  // namespace quillmarch::orderbook_live
