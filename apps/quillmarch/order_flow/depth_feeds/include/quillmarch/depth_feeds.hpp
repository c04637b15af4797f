#pragma once
// The feeds the depth heat map and the depth ladder both read: one coin's full-precision book
// and its trades. Each panel bins or groups the book itself, so no grouping options are asked.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <quillmarch/market_trades.hpp>
#include <quillmarch/orderbook_data.hpp>

namespace quillmarch::depth_feeds {

using TaskHandle = std::shared_ptr<void>;

// Each wake-up hands every waiting message to the sink on the UI thread, until the handle is
// dropped.
class DepthSources {
 public:
  virtual ~DepthSources() = default;
  using BookSink = std::function<void(std::vector<orderbook_data::BookMsg>)>;
  using TradesSink = std::function<void(std::vector<market_trades::TradesMsg>)>;
  virtual TaskHandle book(const std::string& coin, BookSink sink) = 0;
  virtual TaskHandle trades(const std::string& coin, TradesSink sink) = 0;
};

// The exchange's feeds on the main network, drained through `post` on the UI thread.
std::shared_ptr<DepthSources> live_sources(std::function<void(std::function<void()>)> post);

}  // namespace quillmarch::depth_feeds
