// The order path's hot checks: the manual gate, and the audit store's request/response pair and
// newest-rows read.
#include <benchmark/benchmark.h>

#include <quillmarch/audit.hpp>
#include <quillmarch/order_gate.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/temp_dir.hpp>

namespace {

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
}
BENCHMARK(BM_ManualGateCheckAndMessage);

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
  testkit::TempDir dir;
  auto a = quillmarch::audit::Audit::open(dir / "audit.db");
  for (auto _ : state) {
    auto id = a->record_request(request());
    auto r = a->record_response(*id, true, R"({"status":"ok"})", std::nullopt);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuditRequestResponsePair)->Unit(benchmark::kMicrosecond);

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
    for (std::int64_t i = 0; i < 100'000; ++i) {
      (void)st->bind(1, i);
      (void)st->run();
      st->reset();
    }
    *st = sqlite::Statement();
    (void)tx->commit();
  }
  auto a = quillmarch::audit::Audit::open(dir / "audit.db");
  for (auto _ : state) {
    auto rows = a->recent_rows(80);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_AuditRecentRows80Of100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
