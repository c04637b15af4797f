// Market registry: a full load from loopback replies at today's scale (230 own-venue
// perpetuals, 8 builder venues of 60, 400 spot pairs), mapping and registering alone, fan-out of
// a 1,000-coin fast update to 1, 8 and 32 subscribers and applying it to 1,000 rows, and the
// display-name lookup while a writer registers every 100 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <hl_common/network.hpp>
#include <quillmarch/market_data.hpp>
#include <testkit/http_server.hpp>

namespace {

namespace md = quillmarch::market_data;
using hl_common::Network;

// Together the venues list 230 + 8 * 60 = 710 perpetuals.
constexpr int kOwnPerps = 230;
constexpr int kVenues = 8;
constexpr int kVenuePerps = 60;
constexpr int kSpotPairs = 400;

// The market data of one coin, with its numbers as JSON strings. The price follows from i: 3 gives
// "13.3" for the mark, mid, oracle and impact prices alike.
std::string ctx(int i) {
  const std::string px = std::to_string(10 + i % 97) + "." + std::to_string(i % 10);
  return R"({"dayNtlVlm":")" + std::to_string(100000 + i) + R"(.5","funding":"0.0000125","impactPxs":[")" + px +
         R"(",")" + px + R"("],"markPx":")" + px + R"(","midPx":")" + px + R"(","openInterest":"123.4","oraclePx":")" +
         px + R"(","premium":"0.0","prevDayPx":"9.5"})";
}

// Builds two parallel arrays, matched by position: the entry at place i of the second holds the
// prices of the coin at place i of the first. The prefix carries the venue, as in "v0:C5"; the own
// venue passes an empty one and gets "C5".
std::string venue(const std::string& prefix, int n) {
  std::string uni = R"([{"universe":[)", ctxs = "[";
  for (int i = 0; i < n; ++i) {
    if (i) uni += ",", ctxs += ",";
    uni += R"({"name":")" + prefix + "C" + std::to_string(i) + R"(","szDecimals":2,"maxLeverage":20})";
    ctxs += ctx(i);
  }
  return uni + "]}," + ctxs + "]]";
}

// Token 0 is USDC, and pair i trades token i against it under the name "@i". Pairs and their
// prices are matched by position, as in venue().
std::string spot_reply() {
  std::string tokens = R"({"name":"USDC","szDecimals":8,"weiDecimals":8,"index":0,"tokenId":"0x0","isCanonical":true})";
  std::string pairs, ctxs;
  for (int i = 1; i <= kSpotPairs; ++i) {
    tokens += R"(,{"name":"T)" + std::to_string(i) + R"(","szDecimals":2,"weiDecimals":8,"index":)" +
              std::to_string(i) + R"(,"tokenId":"0x)" + std::to_string(i) + R"(","isCanonical":false})";
    // The loop starts at 1, so the first pair takes no comma. The token list already begins with
    // USDC and takes one each time.
    if (i > 1) pairs += ",", ctxs += ",";
    pairs += R"({"tokens":[)" + std::to_string(i) + R"(,0],"name":"@)" + std::to_string(i) + R"(","index":)" +
             std::to_string(i) + R"(,"isCanonical":false})";
    ctxs += R"({"dayNtlVlm":"10","markPx":"1.5","midPx":"1.5","prevDayPx":"1.4"})";
  }
  return R"([{"tokens":[)" + tokens + R"(],"universe":[)" + pairs + "]},[" + ctxs + "]]";
}

// Stands in for the exchange: a local server that holds a prepared reply for each request body.
// The server is a member, so it is already built when the constructor asks for its URL.
struct Exchange {
  Exchange() {
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
    hl_common::set_endpoints(Network::Mainnet, {"http://127.0.0.1:9", "ws://127.0.0.1:1/ws"});
    // The null takes place 0, that of the own venue, so v0 comes at 1. BM_MapAndRegister numbers
    // its venues the same way.
    std::string dexs = "[null";
    for (int v = 0; v < kVenues; ++v) {
      const std::string name = "v" + std::to_string(v);
      dexs += R"(,{"name":")" + name + R"(","fullName":"Venue )" + name + R"(","deployer":"0x0"})";
      // Each venue is asked for by a body that names it; the own venue's body, below, has no dex
      // field.
      http.reply_to_body(R"({"type":"metaAndAssetCtxs","dex":")" + name + R"("})",
                         testkit::HttpReply::json(venue(name + ":", kVenuePerps)));
    }
    http.reply_to_body(R"({"type":"perpDexs"})", testkit::HttpReply::json(dexs + "]"));
    http.reply_to_body(R"({"type":"metaAndAssetCtxs"})", testkit::HttpReply::json(venue("", kOwnPerps)));
    http.reply_to_body(
        R"({"type":"perpConciseAnnotations"})",
        testkit::HttpReply::json(R"([["v0:C1",{"category":"stocks","displayName":"One","keywords":[]}]])"));
    http.reply_to_body(R"({"type":"spotMetaAndAssetCtxs"})", testkit::HttpReply::json(spot_reply()));
  }
  testkit::HttpServer http;
};

// Built on the first call and kept until the process exits, so the replies are made once, before
// any timing.
Exchange& exchange() {
  static Exchange e;
  return e;
}

void BM_FullRegistryLoad(benchmark::State& state) {
  exchange();
  std::size_t rows = 0;
  for (auto _ : state) {
    // Without this, later passes could be answered from the cache instead of loading again.
    md::invalidate_universe_cache();
    auto rx = md::fetch_perps(Network::Mainnet);
    // Waits for the result, so a pass covers the whole load. The check below tells two failures
    // apart from success: nothing received, or a result without rows.
    auto r = rx.recv();
    if (!r || !*r)
      state.SkipWithError("load failed");
    else
      rows = (*r)->size();
  }
  state.counters["perp_rows"] = static_cast<double>(rows);
  state.SetLabel("target: under 100 ms");
}
// Wall time is used because the calling thread mostly waits for the reply, which its CPU time
// would not show.
BENCHMARK(BM_FullRegistryLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The JSON is parsed ahead of the loop, so only mapping, joining the rows and registering are
// timed. The own venue must go in first, as its place in the list becomes its dex index, 0.
void BM_MapAndRegister(benchmark::State& state) {
  auto own = boost::json::parse(venue("", kOwnPerps));
  std::vector<std::pair<hl_common::types::PerpMeta, std::vector<hl_common::types::PerpAssetCtx>>> venues;
  venues.push_back(*json_io::from_value<hl_common::types::MetaAndAssetCtxs>(own));
  for (int v = 0; v < kVenues; ++v)
    venues.push_back(*json_io::from_value<hl_common::types::MetaAndAssetCtxs>(
        boost::json::parse(venue("m" + std::to_string(v) + ":", kVenuePerps))));
  auto spot = *json_io::from_value<hl_common::types::SpotMetaAndAssetCtxs>(boost::json::parse(spot_reply()));
  int round = 0;
  for (auto _ : state) {
    md::MarketRows rows;
    for (std::size_t p = 0; p < venues.size(); ++p) {
      auto part =
          md::map_one_for_dex(venues[p].first, venues[p].second, p ? "Venue" : "vorn", static_cast<std::uint32_t>(p));
      rows.insert(rows.end(), part.begin(), part.end());
    }
    for (auto& r : rows) r.mark += ++round % 2;  // every round changes the marks
    md::register_market_rows(rows);
    md::register_spot_market_metadata(spot.first, spot.second);
  }
  state.SetLabel("target: under 5 ms");
}
BENCHMARK(BM_MapAndRegister)->Unit(benchmark::kMicrosecond);

// The names F0 to F999 match the keys of thousand_coin_map, so each row has an update waiting for
// it.
md::MarketRows thousand_rows() {
  md::MarketRows rows(1000);
  for (int i = 0; i < 1000; ++i) {
    rows[i].name = "F" + std::to_string(i);
    rows[i].provider = "vorn";
    rows[i].mark = 10;
    rows[i].change_abs = 1;
    rows[i].dex_index = 0;
    rows[i].asset_index = static_cast<std::uint32_t>(i);
  }
  return rows;
}

// Only the mark price is set, and round chooses it: 0 gives "11.25", 1 gives "12.25", 2 gives
// "13.25", then it repeats.
std::shared_ptr<const md::FastAssetCtxMap> thousand_coin_map(int round) {
  auto m = std::make_shared<md::FastAssetCtxMap>();
  for (int i = 0; i < 1000; ++i) {
    hl_wss_fast_asset_ctxs::FastAssetCtx c;
    c.markPx = json_io::JsonValue(boost::json::value(std::to_string(11 + round % 3) + ".25"));
    (*m)["F" + std::to_string(i)] = std::move(c);
  }
  return m;
}

// Measures one publish plus the receiving by all subscribers. The receivers live in the vector for
// the whole run, which keeps their number at the benchmark's argument. The map is built once,
// outside the timing.
void BM_FastFanOut(benchmark::State& state) {
  hl_common::set_endpoints(Network::Mainnet, {"http://127.0.0.1:9", "ws://127.0.0.1:1/ws"});
  std::vector<channel::Receiver<md::MarketWsUpdate>> subs;
  for (int i = 0; i < state.range(0); ++i) subs.push_back(md::stream_market_updates(Network::Mainnet));
  md::MarketWsUpdate u;
  u.kind = md::UpdateKind::Fast;
  u.fast = thousand_coin_map(0);
  for (auto _ : state) {
    md::publish_fast_market_update(u);
    // Emptying every queue in each pass keeps updates from piling up over the run.
    for (auto& s : subs)
      while (auto v = s.try_recv()) benchmark::DoNotOptimize(v);
  }
  state.SetLabel("target: under 20 us for 8 subscribers");
}
BENCHMARK(BM_FastFanOut)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_ApplyFastToThousandRows(benchmark::State& state) {
  auto rows = thousand_rows();
  // Two maps in turn make the marks switch between 12.25 and 11.25. With a single map, the passes
  // after the first would find the prices already applied.
  std::vector<std::shared_ptr<const md::FastAssetCtxMap>> maps = {thousand_coin_map(0), thousand_coin_map(1)};
  int round = 0;
  for (auto _ : state) benchmark::DoNotOptimize(md::apply_fast_asset_ctxs(rows, *maps[++round % 2]));
  state.SetLabel("target: under 500 us");
}
BENCHMARK(BM_ApplyFastToThousandRows)->Unit(benchmark::kMicrosecond);

void BM_DisplayNameWhileRegistering(benchmark::State& state) {
  auto rows = thousand_rows();
  // Registered once before the writer starts, so the first lookups already have names to find.
  md::register_market_rows(rows);
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    int round = 0;
    while (!stop) {
      // The loop below reads the names of these same rows without a lock. The writer may therefore
      // change the marks, but must not touch a name or resize the vector.
      for (auto& r : rows) r.mark = 10 + (++round % 5);
      md::register_market_rows(rows);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::vector<double> ns;
  // Room for 4,194,304 samples is taken up front. Once it is full, further samples are dropped, so
  // the vector never reallocates during the run and the percentiles cover the earliest lookups.
  ns.reserve(1 << 22);
  int i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(md::market_display_name(rows[static_cast<std::size_t>(++i % 1000)].name));
    const auto t1 = std::chrono::steady_clock::now();
    if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  // The writer uses rows and stop by reference, so it must be joined before they go out of scope.
  // The join may wait out its current sleep, after the timing has ended.
  stop = true;
  writer.join();
  std::sort(ns.begin(), ns.end());
  if (!ns.empty()) {
    // With 200 samples these read places 100 and 198 of the sorted list; neither index can reach
    // the size.
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
  }
  state.SetLabel("target: p99 under 1 us");
}
// Two seconds leave time for about 20 registrations, so the slowest lookups have a chance to meet
// one.
BENCHMARK(BM_DisplayNameWhileRegistering)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
