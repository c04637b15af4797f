// Information request path: round trips on one keep-alive connection, decoding of large list
// replies, the weight meter under contention, and the display formatting functions.
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <hl_candle_snapshot/request.hpp>
#include <hl_common/info.hpp>
#include <hl_common/rate_meter.hpp>
#include <hl_user_fills/user_fills.hpp>
#include <json_io/parse.hpp>
#include <json_io/value.hpp>
#include <self_tick_lot/format.hpp>
#include <testkit/http_server.hpp>

namespace {

// Builds a JSON array of n fills, so 0 gives "[]". Prices and sizes are quoted strings while times
// and ids are bare numbers, and oid, time and tid each rise by one per element, so no two elements
// are alike.
std::string fills_reply(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    // The quotes around the hash are split between literals: the first piece ends just after 0x,
    // and the piece after the 64 characters starts with the closing quote. Both must stay paired
    // for the reply to remain valid JSON.
    s += R"({"closedPnl":"0.0","coin":"BTC","crossed":true,"dir":"Open Long","hash":"0x)" + std::string(64, 'a') +
         R"(","oid":)" + std::to_string(90000000000 + i) +
         R"(,"px":"67123.5","side":"B","startPosition":"0.125","sz":"0.0015","time":)" +
         std::to_string(1700000000000 + i) + R"(,"fee":"0.045123","feeToken":"USDC","tid":)" +
         std::to_string(500000000000000 + i) + "}";
  }
  return s + "]";
}

std::string candles_reply(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    // The cast makes the product 64-bit; in plain int, i * 60000 would overflow from i = 35,792.
    // Bars are a minute apart, so i = 2 gives 1700000120000, and the same text serves as both t
    // and T.
    const auto t = std::to_string(1700000000000 + std::uint64_t(i) * 60000);
    s += R"({"t":)" + t + R"(,"T":)" + t +
         R"(,"s":"BTC","i":"1m","o":"67001.0","c":"67010.5","h":"67020.0",)"
         R"("l":"66990.0","v":"12.34567","n":321})";
  }
  return s + "]";
}

// The decode of a list reply as the request path does it: straight from the bytes, the
// element count taken from the decoded list.
template <class T>
void decode_text(benchmark::State& state, const std::string& text, std::size_t n) {
  // The caller has built the whole text before this loop, so only the decoding is timed.
  for (auto _ : state) {
    auto list = json_io::from_text<std::vector<T>>(text);
    benchmark::DoNotOptimize(list);
    // The !list test comes first, so the size is not read from a failed decode.
    if (!list || list->size() != n) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}

// The way through a parsed value, which the path takes only when the direct read fails.
template <class T>
void decode_value(benchmark::State& state, const std::string& text, std::size_t n) {
  for (auto _ : state) {
    // Both stages are timed: building the generic value, then converting it to the typed list.
    auto v = json_io::parse_value(text);
    auto list = json_io::from_value<std::vector<T>>(*v);
    benchmark::DoNotOptimize(list);
    if (!list || list->size() != n) state.SkipWithError("decode failed");
  }
  // Counts the bytes of the text, as decode_text does, so the rates of the two ways over the same
  // reply can be compared directly.
  state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}

void BM_DecodeUserFills2000(benchmark::State& state) {
  decode_text<hl_common::types::Fill>(state, fills_reply(2000), 2000);
}
BENCHMARK(BM_DecodeUserFills2000)->Unit(benchmark::kMicrosecond);

void BM_DecodeUserFills2000ViaValue(benchmark::State& state) {
  decode_value<hl_common::types::Fill>(state, fills_reply(2000), 2000);
}
BENCHMARK(BM_DecodeUserFills2000ViaValue)->Unit(benchmark::kMicrosecond);

void BM_DecodeCandles5000(benchmark::State& state) {
  decode_text<hl_candle_snapshot::Candle>(state, candles_reply(5000), 5000);
}
BENCHMARK(BM_DecodeCandles5000)->Unit(benchmark::kMicrosecond);

void BM_DecodeCandles5000ViaValue(benchmark::State& state) {
  decode_value<hl_candle_snapshot::Candle>(state, candles_reply(5000), 5000);
}
BENCHMARK(BM_DecodeCandles5000ViaValue)->Unit(benchmark::kMicrosecond);

// Sequential requests through info_post to a loopback server: one keep-alive connection.
void BM_InfoPostRoundTrip(benchmark::State& state) {
  testkit::HttpServer server;
  // The fixed reply has two empty level lists, which keeps the decoding small beside the round
  // trip itself.
  server.set_default_reply(testkit::HttpReply::json(R"({"coin":"BTC","time":1,"levels":[[],[]]})"));
  ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (server.url() + "/info").c_str(), 1);
  for (auto _ : state) {
    // get() blocks until the reply is in, so only one request is in flight at a time and a single
    // connection is enough.
    auto r = hl_common::info::info_post<json_io::JsonValue>(hl_common::Network::Mainnet,
                                                            std::string(R"({"type":"l2Book","coin":"BTC"})"))
                 .get();
    if (!r) state.SkipWithError("request failed");
  }
  // A value of 1 means that the requests shared one connection; a higher one means that the client
  // reconnected.
  state.counters["connections"] = double(server.connection_count());
  state.SetItemsProcessed(state.iterations());
  ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
}
// Measured in wall time, because the calling thread mostly waits in get() and its CPU time would
// leave that wait out.
BENCHMARK(BM_InfoPostRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RecordContended(benchmark::State& state) {
  for (auto _ : state) hl_common::rate_meter::record(2);
  state.SetItemsProcessed(state.iterations());
}
// One thread gives the cost without contention, the baseline for the eight threads that call
// record at once.
BENCHMARK(BM_RecordContended)->Threads(1)->Threads(8)->UseRealTime();

// The readers index this table with i++ & 7, so it must keep exactly eight entries: i = 9 reads
// entry 1, 0.000123456. Large, tiny, negative and zero values take turns, so a figure is an
// average over them and not the cost of one easy case.
const double kValues[] = {67123.456789, 0.000123456, 1234567.891, -2.5, 999.5, 0.0, 42.0, -0.001};

void BM_FormatDp(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(self_tick_lot::format_dp(4, kValues[i++ & 7]));
  state.SetLabel("target: under 100 ns");
}
BENCHMARK(BM_FormatDp);

void BM_FormatDpSigned(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(self_tick_lot::format_dp_signed(2, kValues[i++ & 7]));
}
BENCHMARK(BM_FormatDpSigned);

void BM_FormatSizeRounded(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(self_tick_lot::format_size_rounded(2, kValues[i++ & 7]));
}
BENCHMARK(BM_FormatSizeRounded);

void BM_FormatGrouped(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(self_tick_lot::format_grouped(2, kValues[i++ & 7]));
}
BENCHMARK(BM_FormatGrouped);

void BM_FormatCompact(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(self_tick_lot::format_compact(kValues[i++ & 7]));
}
BENCHMARK(BM_FormatCompact);

void BM_DisplayDecimals(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(self_tick_lot::display_decimals(2, false, kValues[i++ & 7]));
}
BENCHMARK(BM_DisplayDecimals);

}  // namespace

// Supplies the global main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
