// The depth database's write and replay paths and the heat-map sprite, at the sizes the
// recorder and the replay use. The write rates are rows per wall second: a write waits on
// the disk, which the processor clock does not count. Beside each write path, its floor: the
// same rows in the same batches written with plain SQLite prepared inserts into a database of
// the same schema and settings (the store makes it), one transaction a batch. Compare the two
// in one run, interleaved: --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=6.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <hl_depth_heatmap/heatmap.hpp>
#include <quillmarch/depth_replay.hpp>
#include <quillmarch/depth_store.hpp>
#include <sqlite/sqlite.hpp>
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

// The next 512 trades, among 2,000 distinct counterparties.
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

// A database of the store's schema and settings, opened for plain inserts.
sqlite::Connection plain_db(const testkit::TempDir& dir) {
  { auto made = ds::DepthDb::open_at(dir / "depth.db"); }
  auto conn = sqlite::Connection::open(dir / "depth.db");
  if (conn) (void)conn->use_wal();  // as the store's own connection; a failure shows as the inserts'
  return conn ? std::move(*conn) : sqlite::Connection();
}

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

// The same frames as plain prepared inserts: the same packed sides, one transaction a batch.
void BM_InsertFramesPlainSqlite(benchmark::State& state) {
  testkit::TempDir dir("qm-bench");
  sqlite::Connection db = plain_db(dir);
  auto ins = db.prepare(
      "INSERT OR REPLACE INTO depth (coin, ts_ms, tick_size, anchor, mid, bids, asks) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
      "?7)");
  if (!ins) {
    state.SkipWithError(ins.error().text().c_str());
    return;
  }
  std::int64_t t = kDay0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    const Frames batch = next_frames(t);
    auto tx = sqlite::Transaction::begin(db);
    if (!tx) {
      state.SkipWithError(tx.error().text().c_str());
      return;
    }
    for (const auto& [coin, f] : batch) {
      const auto anchor = static_cast<std::int64_t>(std::round(f.bids.front().first / f.tick_size));
      const auto bids = ds::encode_side(f.bids, anchor, f.tick_size);
      const auto asks = ds::encode_side(f.asks, anchor, f.tick_size);
      ins->reset();
      auto r = ins->bind_all(std::string_view(coin), f.ts_ms, f.tick_size, anchor, f.mid);
      if (r) r = ins->bind_blob(6, bids);
      if (r) r = ins->bind_blob(7, asks);
      if (r) r = ins->run();
      if (!r) {
        state.SkipWithError(r.error().text().c_str());
        return;
      }
    }
    ins->reset();
    if (auto c = tx->commit(); !c) state.SkipWithError(c.error().text().c_str());
    frames += 64;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.SetLabel("plain SQLite, the floor of BM_InsertFrames");
}
BENCHMARK(BM_InsertFramesPlainSqlite)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();

// Trades in batches of 512 with 2,000 distinct counterparties.
void BM_InsertTrades(benchmark::State& state) {
  testkit::TempDir dir("qm-bench");
  auto db = ds::DepthDb::open_at(dir / "depth.db");
  const std::vector<std::string> addrs = counterparties();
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

// The same trades as plain prepared inserts: each counterparty added to "addr" the first time
// it is seen (its id kept in a map), the rows by ids, one transaction a batch.
void BM_InsertTradesPlainSqlite(benchmark::State& state) {
  testkit::TempDir dir("qm-bench");
  sqlite::Connection db = plain_db(dir);
  auto ins = db.prepare(
      "INSERT OR IGNORE INTO trade (coin, ts_ms, tid, px, sz, buy, buyer, seller) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
      "?8)");
  auto add = db.prepare("INSERT INTO addr (a) VALUES (?1) RETURNING id");
  if (!ins || !add) {
    state.SkipWithError("prepare failed");
    return;
  }
  const std::vector<std::string> addrs = counterparties();
  std::map<std::string, std::int64_t, std::less<>> ids;
  std::int64_t tid = 1;
  std::int64_t trades = 0;
  for (auto _ : state) {
    const Trades batch = next_trades(tid, addrs);
    auto tx = sqlite::Transaction::begin(db);
    if (!tx) {
      state.SkipWithError(tx.error().text().c_str());
      return;
    }
    const auto id_of = [&](const std::string& a) -> std::int64_t {
      if (auto it = ids.find(a); it != ids.end()) return it->second;
      add->reset();
      if (!add->bind(1, std::string_view(a))) return 0;
      if (auto row = add->step(); !row || !*row) return 0;
      const std::int64_t id = add->column_int64(0);
      add->reset();
      ids.emplace(a, id);
      return id;
    };
    for (const auto& [coin, t] : batch) {
      const std::int64_t buyer = id_of(*t.buyer);
      const std::int64_t seller = id_of(*t.seller);
      ins->reset();
      auto r =
          ins->bind_all(std::string_view(coin), t.ts_ms, t.tid, t.px, t.sz, std::int64_t{t.buy ? 1 : 0}, buyer, seller);
      if (r) r = ins->run();
      if (!r) {
        state.SkipWithError(r.error().text().c_str());
        return;
      }
    }
    ins->reset();
    if (auto c = tx->commit(); !c) state.SkipWithError(c.error().text().c_str());
    trades += 512;
  }
  state.counters["trades/s"] = benchmark::Counter(static_cast<double>(trades), benchmark::Counter::kIsRate);
  state.SetLabel("plain SQLite, the floor of BM_InsertTrades");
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
