/*
 * Supplies the footprint panel with live data and recorded history. The live path is a coroutine
 * on the shared runtime that sends one candle message and then trade messages into a channel,
 * whose receiver is drained towards the UI thread through `post`. The history path reads the depth
 * database on a thread pool and posts its result the same way. Both stop delivering through
 * ownership: the feed watches for its channel closing, the back-fill for its sink expiring.
 */
#include <atomic>
#include <utility>

#include <QThreadPool>

#include <hl_candle_snapshot/request.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/footprint_panel.hpp>
#include <quillmarch/market_trades_asio.hpp>
#include <quillmarch/panel_feed.hpp>

namespace quillmarch::footprint_panel {

namespace {

namespace fr = feed_runtime;

// Takes its arguments by value so that the coroutine frame owns them across suspensions. The
// lambdas below refer to tx by reference, which holds because the trades loop is awaited inside
// this same frame.
boost::asio::awaitable<void> footprint_feed(std::string coin, Timeframe timeframe, channel::Sender<FeedItem> tx) {
  std::function<bool()> gone = [&tx] { return tx.is_closed(); };
  // The candles are fetched once per feed; a resubscription only opens the trades again.
  const auto [start, end] = snapshot_window(timeframe, fr::now_ms());
  auto req =
      hl_candle_snapshot::candle_snapshot(hl_common::Network::Mainnet, coin, footprint_data::info(timeframe).name,
                                          static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end));
  auto reply = co_await fr::request(std::move(req));
  // Starts as an error only to have a value; one of the two branches replaces it.
  CandlesMsg candles{std::unexpected(std::string())};
  if (reply)
    candles.result = kline_data::parse_snapshot(*reply);
  else
    candles.result = std::unexpected(reply.error().display());
  // A failed candle request is sent as an error and the trades still follow. Only a refused send
  // ends the feed here.
  if (!tx.send(FeedItem{coin, timeframe, std::move(candles)})) co_return;

  // Every message carries the coin and timeframe, so the panel can tell one left over from an
  // earlier feed. The returned bool passes on whether the send succeeded.
  std::function<bool(market_trades::TradesResult)> send = [&tx, coin, timeframe](market_trades::TradesResult r) {
    return tx.send(FeedItem{coin, timeframe, TradesMsg{std::move(r)}});
  };
  auto loop = market_trades::trades_loop(hl_common::Network::Mainnet, coin, std::move(send), std::move(gone),
                                         &fr::FeedTiming::series_reconnect);
  co_await std::move(loop);
}

class LiveSources : public FootprintSources {
 public:
  explicit LiveSources(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}

  TaskHandle feed(const std::string& coin, Timeframe timeframe, FeedSink sink) override {
    return panel_rows::drain_batches(post_, stream_footprint(coin, timeframe), std::move(sink));
  }

  TaskHandle backfill(const std::string& coin, std::int64_t lookback_ms, BackfillSink sink) override {
    // The handle is the sink's only strong owner: once it is dropped the result is thrown away.
    auto owned = std::make_shared<BackfillSink>(std::move(sink));
    // The worker and the posted call hold only this weak pointer. It is checked before the read,
    // to spare a pointless query, and again on delivery, since the handle may be dropped in
    // between.
    std::weak_ptr<BackfillSink> weak = owned;
    QThreadPool::globalInstance()->start([post = post_, weak, coin, lookback_ms] {
      if (weak.expired()) return;
      // Shared, so that copying the posted closure doesn't copy the trades and the sink can still
      // be given the result by move.
      auto result = std::make_shared<std::optional<BackfillResult>>(
          read_backfill(depth_store::default_path(), coin, lookback_ms, fr::now_ms()));
      post([weak, result] {
        // The lock keeps the sink alive during the call, even if the sink itself drops the handle.
        if (auto s = weak.lock()) (*s)(std::move(*result));
      });
    });
    return owned;
  }

 private:
  std::function<void(std::function<void()>)> post_;
};

}  // namespace

// Returns at once; the work runs in the spawned coroutine, which gets its own copies of the
// captured values.
channel::Receiver<FeedItem> stream_footprint(std::string coin, Timeframe timeframe) {
  auto [tx, rx] = channel::unbounded<FeedItem>();
  fr::spawn([coin = std::move(coin), timeframe, tx = std::move(tx)]() { return footprint_feed(coin, timeframe, tx); });
  // The explicit move is needed because a structured binding is not moved implicitly on return.
  return std::move(rx);
}

std::optional<BackfillResult> read_backfill(const std::filesystem::path& path, const std::string& coin,
                                            std::int64_t lookback_ms, std::int64_t now_ms) {
  auto db = depth_store::DepthDb::open_at(path);
  if (!db) return std::nullopt;
  const std::int64_t from = now_ms - lookback_ms;
  auto trades = db->trades_range(coin, from, now_ms);
  if (!trades) return std::nullopt;
  // A failure here still returns the trades, with an empty minute list, whereas a failed trade
  // query above gives up the whole result.
  auto minutes = db->covered_minutes_online(coin, from, now_ms);
  return BackfillResult{std::move(*trades), minutes ? std::move(*minutes) : std::vector<std::int64_t>{}, now_ms};
}

std::shared_ptr<FootprintSources> live_sources(std::function<void(std::function<void()>)> post) {
  return std::make_shared<LiveSources>(std::move(post));
}

}  // namespace quillmarch::footprint_panel
