/*
 * Connects a coin's main-network book and trade streams to the sinks of a panel. Both feeds go
 * through the one post function given at construction, and what the drain returns is the caller's
 * task handle.
 */
#include <quillmarch/depth_feeds.hpp>
#include <quillmarch/posted_drain.hpp>

namespace quillmarch::depth_feeds {
namespace {

class LiveSources : public DepthSources {
 public:
  explicit LiveSources(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}

  TaskHandle book(const std::string& coin, BookSink sink) override {
    // The caller has to keep the returned handle, since delivery to the sink lasts only as long as
    // it does.
    return posted_drain::drain_batches(
        post_, orderbook_data::stream_l2book_with_options(hl_common::Network::Mainnet, coin, std::nullopt),
        std::move(sink));
  }

  TaskHandle trades(const std::string& coin, TradesSink sink) override {
    return posted_drain::drain_batches(post_, market_trades::stream_trades(hl_common::Network::Mainnet, coin),
                                       std::move(sink));
  }

 private:
  std::function<void(std::function<void()>)> post_;
};

}  // namespace

std::shared_ptr<DepthSources> live_sources(std::function<void(std::function<void()>)> post) {
  return std::make_shared<LiveSources>(std::move(post));
}

}  // namespace quillmarch::depth_feeds
