// The depth database's write and replay paths and the heat-map sprite, at the sizes the
// recorder and the replay use. The write rates are rows per wall second: a write waits on
// the disk, which the processor clock does not count.
//
// Beside each write path stands its floor, "PlainSqlite": the same rows in the same batches
// written into a file of the same schema and settings (the store creates it; write-ahead log,
// "synchronous" NORMAL, one deferred transaction a batch) by prepared inserts through the
// SQLite library alone, values bound in place. Compare the pairs in one run, interleaved and
// pinned to one processor (taskset -c 3 build/bench/depth_bench --benchmark_filter=Insert
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=8), or count their
// instructions with callgrind, which the machine's load does not change.
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <hl_depth_heatmap/heatmap.hpp>
#include <quillmarch/depth_replay.hpp>
#include <quillmarch/depth_store.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace ds = quillmarch::depth_store;
using Frames = std::vector<std::pair<std::string, ds::DepthFrame>>;
using Trades = std::vector<std::pair<std::string, ds::TradeIngest>>;

constexpr std::int64_t kDay0 = 1'765'000'000'000;
const char* kCoins[] = {"BTC", "ETH", "SOL", "HYPE", "DOGE", "XRP", "AVAX", "LINK"};

ds::DepthFrame make_frame(std::int64_t ts, double mid, int levels) {
  ds::DepthFrame f{mid, {}, {}, ts, 0.1};
  for (int l = 0; l < levels; ++l) {
    f.bids.emplace_back(mid - 0.05 - 0.1 * l, 0.5 + (l * 7 % 13));
    f.asks.emplace_back(mid + 0.05 + 0.1 * l, 0.5 + (l * 5 % 11));
  }
  return f;
}

long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The next 64 frames of 20 levels a side for 8 coins.
Frames next_frames(std::int64_t& t) {
  Frames batch;
  batch.reserve(64);
  for (int i = 0; i < 64; ++i) {
    batch.emplace_back(kCoins[i % 8], make_frame(t, 60'000.0 + (t % 1000) * 0.1, 20));
    if (i % 8 == 7) t += 1000;
  }
  return batch;
}

std::vector<std::string> counterparties() {
  std::vector<std::string> addrs;
  for (int i = 0; i < 2000; ++i) {
    char buf[43];
    std::snprintf(buf, sizeof buf, "0x%040x", i * 2654435761u);
    addrs.emplace_back(buf);
  }
  return addrs;
}

// The next 512 trades among 2,000 distinct counterparties.
Trades next_trades(std::int64_t& tid, const std::vector<std::string>& addrs) {
  Trades batch;
  batch.reserve(512);
  for (int i = 0; i < 512; ++i, ++tid) {
    batch.emplace_back(kCoins[tid % 8],
                       ds::TradeIngest{addrs[(tid * 7) % 2000], addrs[(tid * 13 + 5) % 2000], tid, kDay0 + tid * 10,
                                       60'000.0 + (tid % 100), 0.01 * (tid % 50 + 1), tid % 2 == 0});
  }
  return batch;
}

// A connection of the library alone on a file the store has created, with the store's
// connection settings, and the few statements the plain writes need.
class PlainSqlite {
 public:
  explicit PlainSqlite(const std::filesystem::path& path) {
    { auto made = ds::DepthDb::open_at(path); }
    constexpr int kFlags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (sqlite3_open_v2(path.c_str(), &db_, kFlags, nullptr) != SQLITE_OK) return;
    sqlite3_busy_timeout(db_, 5000);
    ok_ = exec("PRAGMA journal_mode = WAL") && exec("PRAGMA synchronous = NORMAL");
  }
  ~PlainSqlite() {
    for (auto* st : {frame_, trade_, addr_}) sqlite3_finalize(st);
    sqlite3_close_v2(db_);
  }
  PlainSqlite(const PlainSqlite&) = delete;
  PlainSqlite& operator=(const PlainSqlite&) = delete;

  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) ok_ = false;
    return st;
  }
  const char* error() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }

  // The rows of one batch of frames: the anchor and the packed sides, as the store derives
  // them (the bench's levels are all valid, so nothing is left out).
  bool write_frames(const Frames& batch) {
    if (frame_ == nullptr) {
      frame_ = prepare(
          "INSERT OR REPLACE INTO depth (coin, ts_ms, tick_size, anchor, mid, bids, asks) VALUES (?1, ?2, ?3, ?4, ?5, "
          "?6, ?7)");
    }
    if (!ok_ || !exec("BEGIN DEFERRED")) return false;
    for (const auto& [coin, f] : batch) {
      const auto anchor = static_cast<std::int64_t>(std::round(f.bids.front().first / f.tick_size));
      pack(bids_, f.bids, anchor, f.tick_size);
      pack(asks_, f.asks, anchor, f.tick_size);
      sqlite3_bind_text(frame_, 1, coin.data(), static_cast<int>(coin.size()), SQLITE_STATIC);
      sqlite3_bind_int64(frame_, 2, f.ts_ms);
      sqlite3_bind_double(frame_, 3, f.tick_size);
      sqlite3_bind_int64(frame_, 4, anchor);
      if (f.mid) {
        sqlite3_bind_double(frame_, 5, *f.mid);
      } else {
        sqlite3_bind_null(frame_, 5);
      }
      sqlite3_bind_blob(frame_, 6, bids_.data(), static_cast<int>(bids_.size()), SQLITE_STATIC);
      sqlite3_bind_blob(frame_, 7, asks_.data(), static_cast<int>(asks_.size()), SQLITE_STATIC);
      const int rc = sqlite3_step(frame_);
      sqlite3_reset(frame_);
      if (rc != SQLITE_DONE) return rollback();
    }
    return exec("COMMIT") || rollback();
  }

  // The rows of one batch of trades: each counterparty added to "addr" the first time it is
  // seen (its id kept in memory), then the trade by the two ids.
  bool write_trades(const Trades& batch) {
    if (trade_ == nullptr) {
      trade_ = prepare(
          "INSERT OR IGNORE INTO trade (coin, ts_ms, tid, px, sz, buy, buyer, seller) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
          "?7, ?8)");
      addr_ = prepare("INSERT INTO addr (a) VALUES (?1)");
    }
    if (!ok_ || !exec("BEGIN DEFERRED")) return false;
    for (const auto& [coin, t] : batch) {
      const std::int64_t buyer = id_of(*t.buyer);
      const std::int64_t seller = id_of(*t.seller);
      if (buyer == 0 || seller == 0) return rollback();
      sqlite3_bind_text(trade_, 1, coin.data(), static_cast<int>(coin.size()), SQLITE_STATIC);
      sqlite3_bind_int64(trade_, 2, t.ts_ms);
      sqlite3_bind_int64(trade_, 3, t.tid);
      sqlite3_bind_double(trade_, 4, t.px);
      sqlite3_bind_double(trade_, 5, t.sz);
      sqlite3_bind_int(trade_, 6, t.buy ? 1 : 0);
      sqlite3_bind_int64(trade_, 7, buyer);
      sqlite3_bind_int64(trade_, 8, seller);
      const int rc = sqlite3_step(trade_);
      sqlite3_reset(trade_);
      if (rc != SQLITE_DONE) return rollback();
    }
    return exec("COMMIT") || rollback();
  }

 private:
  static void pack(std::vector<std::byte>& out, const std::vector<ds::Level>& levels, std::int64_t anchor,
                   double tick) {
    out.resize(levels.size() * 8);
    std::byte* p = out.data();
    for (const auto& [price, size] : levels) {
      const auto offset = static_cast<std::int32_t>(static_cast<std::int64_t>(std::round(price / tick)) - anchor);
      const auto sz = static_cast<float>(size);
      std::memcpy(p, &offset, 4);  // little-endian machines only, as the bench runs
      std::memcpy(p + 4, &sz, 4);
      p += 8;
    }
  }

  std::int64_t id_of(const std::string& a) {
    if (auto it = ids_.find(a); it != ids_.end()) return it->second;
    sqlite3_bind_text(addr_, 1, a.data(), static_cast<int>(a.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(addr_);
    sqlite3_reset(addr_);
    if (rc != SQLITE_DONE) return 0;
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    ids_.emplace(a, id);
    return id;
  }

  bool rollback() {
    exec("ROLLBACK");
    return false;
  }

  sqlite3* db_ = nullptr;
  bool ok_ = false;
  sqlite3_stmt* frame_ = nullptr;
  sqlite3_stmt* trade_ = nullptr;
  sqlite3_stmt* addr_ = nullptr;
  std::vector<std::byte> bids_, asks_;
  std::unordered_map<std::string, std::int64_t> ids_;
};

static_assert(std::endian::native == std::endian::little, "the plain packing writes native order");

// Frames of 20 levels a side for 8 coins, 64 to a batch (one transaction each).
void BM_InsertFrames(benchmark::State& state) {
  testkit::TempDir dir("qm-bench");
  auto db = ds::DepthDb::open_at(dir / "depth.db");
  std::int64_t t = kDay0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    const Frames batch = next_frames(t);
    auto r = db->insert_batch(batch);
    if (!r) state.SkipWithError(r.error().c_str());
    frames += 64;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["bytes/frame"] = static_cast<double>(ds::db_bytes(dir / "depth.db")) / static_cast<double>(frames);
  state.SetLabel("target: frames/s >= 20k");
}
BENCHMARK(BM_InsertFrames)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();

// The same frames in the same batches, the plain way.
void BM_InsertFramesPlainSqlite(benchmark::State& state) {
  testkit::TempDir dir("qm-bench");
  PlainSqlite db(dir / "depth.db");
  std::int64_t t = kDay0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    const Frames batch = next_frames(t);
    if (!db.write_frames(batch)) state.SkipWithError(db.error());
    frames += 64;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["bytes/frame"] = static_cast<double>(ds::db_bytes(dir / "depth.db")) / static_cast<double>(frames);
  state.SetLabel("the floor: BM_InsertFrames within 1.2x of this time");
}
BENCHMARK(BM_InsertFramesPlainSqlite)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();

// Trades in batches of 512 with 2,000 distinct counterparties.
void BM_InsertTrades(benchmark::State& state) {
  testkit::TempDir dir("qm-bench");
  auto db = ds::DepthDb::open_at(dir / "depth.db");
  const auto addrs = counterparties();
  std::int64_t tid = 1;
  std::int64_t trades = 0;
  for (auto _ : state) {
    const Trades batch = next_trades(tid, addrs);
    auto r = db->insert_trades(batch);
    if (!r) state.SkipWithError(r.error().c_str());
    trades += 512;
  }
  state.counters["trades/s"] = benchmark::Counter(static_cast<double>(trades), benchmark::Counter::kIsRate);
  state.counters["bytes/trade"] = static_cast<double>(ds::db_bytes(dir / "depth.db")) / static_cast<double>(trades);
  state.SetLabel("target: trades/s >= 100k");
}
BENCHMARK(BM_InsertTrades)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();

// The same trades in the same batches, the plain way.
void BM_InsertTradesPlainSqlite(benchmark::State& state) {
  testkit::TempDir dir("qm-bench");
  PlainSqlite db(dir / "depth.db");
  const auto addrs = counterparties();
  std::int64_t tid = 1;
  std::int64_t trades = 0;
  for (auto _ : state) {
    const Trades batch = next_trades(tid, addrs);
    if (!db.write_trades(batch)) state.SkipWithError(db.error());
    trades += 512;
  }
  state.counters["trades/s"] = benchmark::Counter(static_cast<double>(trades), benchmark::Counter::kIsRate);
  state.counters["bytes/trade"] = static_cast<double>(ds::db_bytes(dir / "depth.db")) / static_cast<double>(trades);
  state.SetLabel("the floor: BM_InsertTrades within 1.2x of this time");
}
BENCHMARK(BM_InsertTradesPlainSqlite)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();

// One coin-day (86,400 frames, one a second) read with `range`, laid on the 250 ms grid and
// checked for gaps, as the heat map's replay does.
void BM_ReplayCoinDay(benchmark::State& state) {
  testkit::TempDir dir("qm-bench");
  {
    auto db = ds::DepthDb::open_at(dir / "depth.db");
    for (std::int64_t s = 0; s < 86'400; s += 64) {
      Frames batch;
      for (std::int64_t i = s; i < std::min<std::int64_t>(s + 64, 86'400); ++i) {
        batch.emplace_back("BTC", make_frame(kDay0 + i * 1000, 60'000.0 + (i % 600) * 0.1, 20));
      }
      (void)db->insert_batch(batch);
    }
  }
  const long rss_before = max_rss_kib();
  std::size_t buckets = 0;
  using Clock = std::chrono::steady_clock;
  double range_ms = 0, build_ms = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto db = ds::DepthDb::open_at(dir / "depth.db");
    auto frames = db->range("BTC", kDay0 - 16'200, kDay0 + 86'400'000);
    const auto t1 = Clock::now();
    auto store = quillmarch::depth_replay::build_store(*frames, kDay0, kDay0 + 86'400'000, 250);
    auto g = quillmarch::depth_replay::gaps(*frames, kDay0, kDay0 + 86'400'000);
    const auto t2 = Clock::now();
    range_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    build_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    buckets = store.frames().size();
    benchmark::DoNotOptimize(g);
  }
  state.counters["range_ms"] = range_ms / static_cast<double>(state.iterations());
  state.counters["build_gaps_ms"] = build_ms / static_cast<double>(state.iterations());
  state.counters["replay_ms"] = (range_ms + build_ms) / static_cast<double>(state.iterations());
  state.counters["buckets"] = static_cast<double>(buckets);
  state.counters["peak_rss_MiB"] = static_cast<double>(max_rss_kib()) / 1024.0;
  state.counters["rss_growth_MiB"] = static_cast<double>(max_rss_kib() - rss_before) / 1024.0;
  state.SetLabel("target: replay_ms < 2000");
}
BENCHMARK(BM_ReplayCoinDay)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 1,200 x 800 sprite over 720 frames (three minutes at 250 ms).
void BM_RenderSprite(benchmark::State& state) {
  hl_depth_heatmap::HeatmapStore store(0.1, 250, 180'000);
  for (int i = 0; i < 720; ++i) {
    const auto f = make_frame(i * 250, 60'000.0 + (i % 40) * 0.1, 20);
    store.push_snapshot(i * 250, f.bids, f.asks);
  }
  hl_depth_heatmap::ColourTable colours{};
  for (int i = 0; i < 256; ++i) {
    const auto c = hl_depth_heatmap::sample(hl_depth_heatmap::Colormap::Viridis, static_cast<float>(i) / 255.0f);
    colours[i] = {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c),
                  255};
  }
  const hl_depth_heatmap::View view{0, 180'000, 59'990.0, 60'010.0, 1200, 800};
  for (auto _ : state) {
    auto px = store.render_sprite_bgra(view, 1200, 800, colours, 1, 40, 0.5f);
    benchmark::DoNotOptimize(px.data());
  }
  state.SetLabel("target: < 8 ms");
}
BENCHMARK(BM_RenderSprite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
