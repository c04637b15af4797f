// The live sources: the depth database read on a worker thread, and the exchange's trades.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <quillmarch/depth_store.hpp>
#include <quillmarch/nontime_panel.hpp>
#include <quillmarch/panel_feed.hpp>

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
class DbWorker {
 public:
  static DbWorker& get() {
    static DbWorker* w = new DbWorker();  // the thread may outlast statics
    return *w;
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (!started_) {
        started_ = true;
        std::thread([this] { loop(); }).detach();
      }
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "nontime-db");
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
};

class LiveRecords : public RecordSource {
 public:
  explicit LiveRecords(Post post) : post_(std::move(post)) {}
  TaskHandle load(const std::string& coin, std::int64_t from_ms, std::int64_t to_ms,
                  std::function<void(Recorded)> done) override {
    auto alive = std::make_shared<bool>(true);
    std::weak_ptr<bool> weak = alive;
    DbWorker::get().post([weak, path = depth_store::default_path(), coin, from_ms, to_ms, done = std::move(done),
                          post = post_]() mutable {
      if (weak.expired()) return;
      auto result = std::make_shared<Recorded>(read_recorded(path, coin, from_ms, to_ms));
      post([weak, result, done = std::move(done)] {
        if (!weak.expired()) done(std::move(*result));
      });
    });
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
