// The live sources: the depth database read on a worker thread, and the exchange's trades.
#include <functional>
#include <memory>

#include <quillmarch/depth_store.hpp>
#include <quillmarch/nontime_panel.hpp>
#include <quillmarch/panel_feed.hpp>
#include <worker/worker.hpp>

namespace quillmarch::nontime_panel {

Recorded read_recorded(const std::filesystem::path& path, std::string_view coin, std::int64_t from_ms,
                       std::int64_t to_ms) {
  Recorded out;
  auto db = depth_store::DepthDb::open_at(path);
  if (!db) {
    out.open_error = std::move(db.error());
    return out;
  }
  if (auto rows = db->trades_range(coin, from_ms, to_ms)) {
    out.trades.reserve(rows->size());
    for (const auto& r : *rows) out.trades.push_back({static_cast<std::uint64_t>(r.tid), r.ts_ms, r.px, r.sz, r.buy});
  } else {
    out.read_error = std::move(rows.error());
  }
  if (auto h = db->trade_horizon(coin)) out.horizon = *h;
  // Coverage that cannot be read marks nothing: an empty list would mark the whole span.
  if (auto covered = db->covered_minutes_online(coin, from_ms, to_ms))
    out.gaps = nontime_bars::gaps_from_covered(*covered, from_ms, to_ms);
  return out;
}

namespace {

// One thread for every panel's reads, started on first use and kept for the process: reads
// run in the order asked, and a read whose panel has moved on is skipped.
worker::Worker& db_worker() {
  static auto* w = new worker::Worker("nontime-db");  // the thread may outlast statics
  return *w;
}

class LiveRecords : public RecordSource {
 public:
  explicit LiveRecords(Post post) : post_(std::move(post)) {}
  TaskHandle load(const std::string& coin, std::int64_t from_ms, std::int64_t to_ms,
                  std::function<void(Recorded)> done) override {
    auto alive = std::make_shared<bool>(true);
    std::weak_ptr<bool> weak = alive;
    auto answer = std::make_shared<std::function<void(Recorded)>>(std::move(done));
    const bool queued = db_worker().post(
        [weak, path = depth_store::default_path(), coin, from_ms, to_ms, answer, post = post_]() mutable {
          if (weak.expired()) return;
          auto result = std::make_shared<Recorded>(read_recorded(path, coin, from_ms, to_ms));
          post([weak, result, answer] {
            if (!weak.expired()) (*answer)(std::move(*result));
          });
        });
    if (!queued) {
      // Too many reads waiting (or the program quitting): the panel hears why, not nothing.
      post_([weak, answer] {
        Recorded refused;
        refused.open_error = "读取队列已满，请稍后重试";
        if (!weak.expired()) (*answer)(std::move(refused));
      });
    }
    return alive;
  }

 private:
  Post post_;
};

class LiveTrades : public TradeSource {
 public:
  explicit LiveTrades(Post post) : post_(std::move(post)) {}
  TaskHandle trades(const std::string& coin, Sink sink) override {
    return panel_rows::drain_batches(post_, market_trades::stream_trades(hl_common::Network::Mainnet, coin),
                                     std::move(sink));
  }

 private:
  Post post_;
};

}  // namespace

std::shared_ptr<RecordSource> live_record_source(Post post) { return std::make_shared<LiveRecords>(std::move(post)); }
std::shared_ptr<TradeSource> live_trade_source(Post post) { return std::make_shared<LiveTrades>(std::move(post)); }

}  // namespace quillmarch::nontime_panel
