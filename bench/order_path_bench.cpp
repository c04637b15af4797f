// The order path: the manual gate, the audit store's request/response pair and newest-rows read,
// a whole placement against a loopback exchange, and the account stream's state reading.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <hl_common/network.hpp>
#include <keychain/keychain.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/account_data.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/order_exec.hpp>
#include <quillmarch/order_gate.hpp>
#include <quillmarch/wallet.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace {

// The first draft is meant to pass, at 100.5 against 101.0. The second asks 130 against 100.0 and
// has to be refused, because its reject value is read without a test and turned into text.
void BM_ManualGateCheckAndMessage(benchmark::State& state) {
  const quillmarch::order_gate::OrderDraft ok{.coin = "BTC", .px = "100.5", .sz = "2"};
  const quillmarch::order_gate::OrderDraft bad{.coin = "BTC", .px = "130", .sz = "1"};
  for (auto _ : state) {
    auto r = quillmarch::order_gate::check(ok, true, 101.0);
    benchmark::DoNotOptimize(r);
    auto b = quillmarch::order_gate::check(bad, true, 100.0);
    auto m = quillmarch::order_gate::Reject::message(b.reject());
    benchmark::DoNotOptimize(m);
  }
  state.SetLabel("target: under 1 us");
}
BENCHMARK(BM_ManualGateCheckAndMessage);

// Built anew for each pair, so making these strings is part of the measured time. The timestamp is
// fixed, which makes the rows alike apart from what the store adds.
quillmarch::audit::AuditRequest request() {
  return {
      .source = "human_click",
      .kind = "place",
      .coin = "BTC",
      .side = "B",
      .price = "100",
      .size = "0.1",
      .request_json =
          R"({"type":"order","orders":[{"a":0,"b":true,"p":"100","s":"0.1","r":false,"t":{"limit":{"tif":"Gtc"}}}],"grouping":"na"})",
      .ts_ms = 1'700'000'000'000};
}

void BM_AuditRequestResponsePair(benchmark::State& state) {
  // Declared before the store, so the directory is removed after the database has been closed.
  testkit::TempDir dir;
  auto a = quillmarch::audit::Audit::open(dir / "audit.db");
  for (auto _ : state) {
    // The response is filed under the id the request returned, so the two calls cannot change
    // places.
    auto id = a->record_request(request());
    auto r = a->record_response(*id, true, R"({"status":"ok"})", std::nullopt);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("target: 500 pairs a second");
}
BENCHMARK(BM_AuditRequestResponsePair)->Unit(benchmark::kMicrosecond);

// The store is opened once before the fill, because the raw insert needs the order_audit table to
// exist. It is opened again afterwards for the reads.
void BM_AuditRecentRows80Of100k(benchmark::State& state) {
  testkit::TempDir dir;
  (void)quillmarch::audit::Audit::open(dir / "audit.db");
  {
    // Rows are filled in one transaction straight through SQLite: one synced commit per row
    // would take minutes and measures nothing about the read.
    auto db = sqlite::Connection::open(dir / "audit.db");
    auto tx = sqlite::Transaction::begin(*db);
    auto st = db->prepare(
        "INSERT INTO order_audit (ts_ms, source, kind, coin, side, price, size, reduce_only, request_json) "
        "VALUES (?1, 'human_click', 'place', 'BTC', 'B', '100', '0.1', 0, '{}')");
    // Timestamps rise with insertion order, so the newest 80 rows are the same by time or by row
    // order: those stamped 99,920 to 99,999.
    for (std::int64_t i = 0; i < 100'000; ++i) {
      (void)st->bind(1, i);
      (void)st->run();
      // SQLite refuses a new binding on a statement that has been stepped and not reset.
      st->reset();
    }
    *st = sqlite::Statement();
    (void)tx->commit();
  }
  // Opened once the block above has closed its own connection, so the reads run with no other
  // connection to the file.
  auto a = quillmarch::audit::Audit::open(dir / "audit.db");
  for (auto _ : state) {
    auto rows = a->recent_rows(80);
    benchmark::DoNotOptimize(rows);
  }
  state.SetLabel("target: under 5 ms");
}
BENCHMARK(BM_AuditRecentRows80Of100k)->Unit(benchmark::kMillisecond);

// The mark price is the one field the caller chooses, and it is inserted as a JSON string, like
// the other numbers here.
std::string asset_ctx(std::string_view mark) {
  return R"({"dayNtlVlm":"0","funding":"0","impactPxs":null,"markPx":")" + std::string(mark) +
         R"(","midPx":null,"openInterest":"0","oraclePx":"1","premium":null,"prevDayPx":"1"})";
}

// One placement end to end: metadata fetch, gate, audit row (a synced write), signing, the
// POST to a loopback /exchange, the answer and the audit completion. Reports p50 and p99.
void BM_PlacementOnLoopback(benchmark::State& state) {
  // The sink is shared by the whole process. An empty one keeps log output out of the timings
  // until it is put back at the end.
  log_sink::set_sink([](log_sink::Level, std::string_view, std::string_view) {});
  testkit::HttpServer server;
  server.set_handler([](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    // The reply is a pair: the universe, then a list of contexts in the same order, so BTC at
    // index 0 gets the mark of 100. The order's price of 100.5 lies half a percent from it.
    if (r.target == "/info")
      return testkit::HttpReply::json(R"([{"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":50}]},[)" +
                                      asset_ctx("100") + "]]");
    // Whatever is not /info is answered as an accepted order resting on the book with id 1.
    return testkit::HttpReply::json(
        R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":1}}]}}})");
  });
  // This replaces the endpoints for the whole process, so it must happen before the executor sends
  // its first request and be undone after the loop.
  hl_common::set_endpoints(hl_common::Network::Mainnet, {server.url(), "ws://127.0.0.1:1/ws"});
  testkit::TempDir dir;
  keychain::MemoryKeychain kc;
  quillmarch::wallet::Wallet wallet(kc);
  std::string key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  (void)wallet.import_key(key);
  quillmarch::audit::AuditSlot slot(dir / "audit.db");
  quillmarch::order_exec::Services services;
  // The services hold plain pointers to the wallet and the audit slot. Both are declared before
  // the executor and so outlive it.
  services.wallet = &wallet;
  services.audit = &slot;
  // Both address lookups answer with nothing, so the order carries neither a separate trading
  // address nor a builder's.
  services.trading_address = [] { return std::optional<std::string>(); };
  services.builder_address = [] { return std::optional<std::string>(); };
  quillmarch::order_exec::Executor ex(services);
  const quillmarch::order_gate::OrderDraft order{.coin = "BTC", .px = "100.5", .sz = "0.1"};
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto rx = ex.place_order_with_correlation(hl_common::Network::Mainnet, order, "human_click", std::nullopt);
    // Blocks until the placement has finished, so orders go out one at a time and no sample
    // includes waiting behind another.
    auto r = rx.recv();
    const auto t1 = std::chrono::steady_clock::now();
    // The outer test catches a channel that closed without an answer, the inner one a placement
    // that failed.
    if (!r || !*r) state.SkipWithError("placement failed");
    const double secs = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(secs);
    ms.push_back(secs * 1e3);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    // With 300 samples the median is read at index 150 and p99 at 300 * 99 / 100 = 297. The
    // minimum keeps the index inside the vector.
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
  hl_common::reset_endpoints();
  log_sink::set_sink({});
  state.SetLabel("target: p99 under 50 ms");
}
// The count is fixed so that the percentiles rest on the same number of samples in every run.
BENCHMARK(BM_PlacementOnLoopback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

// Five venues of 40 positions each, read and turned into position rows.
void BM_ParseStatesAndMapPositions(benchmark::State& state) {
  boost::json::array venues;
  for (int v = 0; v < 5; ++v) {
    boost::json::array positions;
    for (int i = 0; i < 40; ++i) {
      // The first venue uses bare names and the others carry their venue as a prefix: position 7
      // is C7 in venue 0 and dex2:C7 in venue 2. This keeps the 200 names distinct.
      const std::string coin = v == 0 ? "C" + std::to_string(i) : "dex" + std::to_string(v) + ":C" + std::to_string(i);
      // Even positions are long and odd ones short, by the sign of szi. Amounts are strings, as
      // the exchange sends them, so the timing includes turning text into numbers.
      positions.push_back(boost::json::object{
          {"type", "oneWay"},
          {"position", boost::json::object{{"coin", coin},
                                           {"szi", i % 2 == 0 ? "1.25" : "-0.5"},
                                           {"entryPx", "100.0"},
                                           {"positionValue", "125.0"},
                                           {"unrealizedPnl", "-3.2"},
                                           {"returnOnEquity", "-0.0256"},
                                           {"leverage", boost::json::object{{"type", "cross"}, {"value", 10}}},
                                           {"liquidationPx", "80.5"},
                                           {"marginUsed", "12.5"},
                                           {"maxLeverage", 50},
                                           {"cumFunding", boost::json::object{{"allTime", "1.0"}}}}}});
    }
    const boost::json::object margin{
        {"accountValue", "1000.0"}, {"totalNtlPos", "500.0"}, {"totalRawUsd", "500.0"}, {"totalMarginUsed", "50.0"}};
    boost::json::object st{
        {"marginSummary", margin}, {"crossMarginSummary", margin},           {"crossMaintenanceMarginUsed", "5.0"},
        {"withdrawable", "900.0"}, {"assetPositions", std::move(positions)}, {"time", 1700000000000}};
    // An entry is a pair of venue name and state, and the first venue's name is empty.
    venues.push_back(boost::json::array{v == 0 ? "" : "dex" + std::to_string(v), std::move(st)});
  }
  for (auto _ : state) {
    // The states are rebuilt on each pass, so the figure covers both the reading and the mapping.
    // The JSON itself is parsed into values beforehand and is not part of it.
    std::vector<quillmarch::account_data::DexState> states;
    states.reserve(venues.size());
    for (std::size_t i = 0; i < venues.size(); ++i)
      states.push_back(*quillmarch::account_data::parse_one_state(i, venues[i]));
    auto rows = quillmarch::account_data::map_positions(states);
    // Five venues of 40 positions make 200 rows. A lower count would mean that positions were
    // dropped and the time covers less work.
    if (rows.size() != 200) state.SkipWithError("expected 200 rows");
    benchmark::DoNotOptimize(rows);
  }
  state.SetLabel("target: under 1 ms");
}
BENCHMARK(BM_ParseStatesAndMapPositions)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
