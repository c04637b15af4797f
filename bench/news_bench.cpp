// The news realtime channel under load: rows delivered per second through the whole path
// (loopback WebSocket, text connection, frame reading, row reading, event channel), and
// whether memory stays flat over many sessions.
#include <chrono>
#include <string>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <supabase_news/client.hpp>
#include <supabase_news/message.hpp>
#include <testkit/ws_server.hpp>

namespace {

namespace sn = supabase_news;
using namespace std::chrono_literals;

// Only the id differs between rows. The four closing braces end the record, the data, the payload
// and the frame, and BM_ReadRow relies on that when it cuts the record out.
std::string row_frame(int i) {
  return R"({"event":"postgres_changes","topic":"realtime:public:telegram_messages","ref":null,"payload":{"data":)"
         R"({"type":"INSERT","record":{"id":)" +
         std::to_string(i) +
         R"(,"channel_name":"chan","message_link":"https://t.me/c/1","content":"BTC 现货 ETF 今日净流入 3.2 亿美元)"
         R"(，创两周新高。","summary":"【ETF 净流入】BTC 现货 ETF 今日净流入 3.2 亿美元","tags":"#利好 #BTC #ETF",)"
         R"("similarity_score":0.12,"message_type":"text","original_send_time":"2025-01-02T03:04:05Z",)"
         R"("symbol":"BTC","created_at":"2025-01-02T03:04:05.678+00:00","channel_id":7,"translation":"",)"
         R"("ai_status":"done"}}}})";
}

long max_rss_kb() {
  // The value is the process's peak, in kilobytes on Linux. It cannot fall, so a difference
  // between two readings shows a new peak and not memory still in use.
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// One session of 10,000 rows per iteration, start to last row.
void BM_RealtimeRows10k(benchmark::State& state) {
  constexpr int kRows = 10'000;
  testkit::WsServer server;
  testkit::WsScript script;
  // Holds the rows back until the client has sent its first message.
  script.wait_for_messages(1);
  for (int i = 0; i < kRows; ++i) script.send_text(row_frame(i));
  server.set_default_script(script);
  sn::SupabaseConfig config;
  config.base_url = "http://127.0.0.1:" + std::to_string(server.port());
  config.anon_key = "bench-key";
  long rss_after_first = 0;
  int iteration = 0;
  for (auto _ : state) {
    auto [tx, rx] = channel::unbounded<sn::RealtimeEvent>();
    auto task = sn::start_realtime(config, std::move(tx));
    int rows = 0;
    while (rows < kRows) {
      // A timeout and a closed channel both end the loop, and the short count is then reported as
      // an error below.
      auto e = rx.recv_for(30s);
      if (!e || !*e) break;
      // Adds one for a row and nothing for other events, such as changes of connection state.
      rows += std::holds_alternative<sn::Row>(**e);
    }
    if (rows != kRows) state.SkipWithError("rows missing");
    task.abort();
    // The baseline is read after the first session, so one-time allocations are left out and the
    // counter covers the other seven.
    if (++iteration == 1) rss_after_first = max_rss_kb();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["max_rss_growth_kb"] = static_cast<double>(max_rss_kb() - rss_after_first);
  state.SetLabel("target: 10,000 rows a second, memory flat");
}
BENCHMARK(BM_RealtimeRows10k)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// Reading one row out of its frame's record, alone.
void BM_ReadRow(benchmark::State& state) {
  // The search finds the key and 9 skips its nine characters, so the text begins at the record's
  // opening brace.
  const std::string record = row_frame(1).substr(row_frame(1).find("\"record\":") + 9);
  // Drops three of the four closing braces and keeps the one that ends the record.
  const std::string text = record.substr(0, record.size() - 3);
  for (auto _ : state) benchmark::DoNotOptimize(sn::read_message(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRow);

}  // namespace

BENCHMARK_MAIN();
