/*
 * Opens the mainnet order book and trade streams for one coin and passes their batches to the
 * panel's sink by way of the post function given at construction.
 */
#include <quillmarch/dom_heatmap_panel.hpp>
#include <quillmarch/panel_feed.hpp>

namespace quillmarch::dom_heatmap_panel {
namespace {

class LiveSources : public HeatmapSources {
 public:
  // Posting is injected, so this class does not depend on a particular UI event loop.
  explicit LiveSources(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}

  // The heat map bins the full-precision book itself: no grouping options.
  TaskHandle book(const std::string& coin, BookSink sink) override {
    return panel_rows::drain_batches(
        post_, orderbook_data::stream_l2book_with_options(hl_common::Network::Mainnet, coin, std::nullopt),
        std::move(sink));
  }

  TaskHandle trades(const std::string& coin, TradesSink sink) override {
    return panel_rows::drain_batches(post_, market_trades::stream_trades(hl_common::Network::Mainnet, coin),
                                     std::move(sink));
  }

 private:
  // Passed on without being moved from, so one object can open streams repeatedly.
  std::function<void(std::function<void()>)> post_;
};

}  // namespace

std::shared_ptr<HeatmapSources> live_sources(std::function<void(std::function<void()>)> post) {
  return std::make_shared<LiveSources>(std::move(post));
}

}  // namespace quillmarch::dom_heatmap_panel
