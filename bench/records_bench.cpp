// Reading exchange messages from text into records, beside a bare Boost.JSON parse of the
// same bytes, and writing fills in their stored compact form.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/value.hpp>

#include <hl_common/types/asset_ctx.hpp>
#include <hl_common/types/fill.hpp>
#include <hl_common/types/perp.hpp>
#include <hl_wss_l2book/ws_book.hpp>
#include <hl_wss_trades/trade.hpp>
#include <json_io/parse.hpp>
#include <json_io/read.hpp>
#include <json_io/read_unique_keys.hpp>

namespace {

// Every text builder draws from this one generator. The seed is fixed, so one build makes the same
// texts on each run, but an added draw or a changed order of the fixtures alters all texts made
// after it. It must stay above the fixtures, since objects at namespace scope are initialised in
// the order they are defined.
std::mt19937_64 rng(42);

// Fixed notation with exactly `places` digits after the point, never an exponent. The longest
// result asked for here, close to 1e8 with two places, takes 12 characters of the 64.
std::string decimal(double lo, double hi, int places) {
  std::uniform_real_distribution<double> d(lo, hi);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, d(rng));
  return buf;
}

// `n` counts the digits without the prefix: hex(64) gives the 66 characters used for a hash,
// hex(40) the 42 used for a user.
std::string hex(int n) {
  static const char* digits = "0123456789abcdef";
  std::string s = "0x";
  for (int i = 0; i < n; ++i) s += digits[rng() % 16];
  return s;
}

// Two sides of 20 levels make the 40 records that the book benchmarks report. Prices are drawn
// independently, so the levels are in no price order: the text has the shape of a book, not its
// ordering.
std::string l2book_message() {
  std::string s = R"({"coin":"BTC","time":1700000000000,"levels":[)";
  for (int side = 0; side < 2; ++side) {
    s += side ? ",[" : "[";
    for (int i = 0; i < 20; ++i) {
      if (i) s += ',';
      // Price and size are quoted decimals while the count, from 1 to 40, is a bare number, so
      // both ways of writing numbers are read.
      s += R"({"px":")" + decimal(60000, 70000, 1) + R"(","sz":")" + decimal(0, 50, 5) + R"(","n":)" +
           std::to_string(rng() % 40 + 1) + "}";
    }
    s += "]";
  }
  s += "]}";
  return s;
}

std::string trades_message(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    // The std::string around the choice of side is needed: without it, two character pointers
    // would be added, which does not compile. Trade ids stay below 10^15, small enough for a
    // double to hold exactly.
    s += R"({"coin":"ETH","side":")" + std::string(rng() % 2 ? "B" : "A") + R"(","px":")" + decimal(3000, 3500, 2) +
         R"(","sz":")" + decimal(0, 20, 4) + R"(","time":)" + std::to_string(1700000000000 + i) + R"(,"hash":")" +
         hex(64) + R"(","tid":)" + std::to_string(rng() % 1000000000000000) + R"(,"users":[")" + hex(40) + R"(",")" +
         hex(40) + "\"]}";
  }
  return s + "]";
}

// The result is an array of two parts: an object with the universe and margin tables, then an
// array with one context for each asset in the same order. For n = 200 that is 200 + 200 = 400
// records, the count its benchmarks pass.
std::string meta_and_ctxs_message(int n) {
  std::string s = R"([{"universe":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    // Every 17th asset, starting with 0, carries two extra keys; for n = 200 these are the 12
    // assets 0, 17, up to 187. The reader thus meets objects with and without them.
    s += R"({"name":"COIN)" + std::to_string(i) + R"(","szDecimals":)" + std::to_string(rng() % 6) +
         R"(,"maxLeverage":)" + std::to_string(rng() % 50 + 1) + R"(,"marginTableId":)" +
         std::to_string(rng() % 50 + 1) + (i % 17 == 0 ? R"(,"isDelisted":true,"onlyIsolated":true})" : "}");
  }
  // Closes the universe, adds two margin tables whatever n is, and opens the array of contexts.
  // The two brackets added at the return close that array and the outer one.
  s +=
      R"(],"marginTables":[[50,{"description":"","marginTiers":[{"lowerBound":"0.0","maxLeverage":50}]}],)"
      R"([51,{"description":"tiered 10x","marginTiers":[{"lowerBound":"0.0","maxLeverage":10},{"lowerBound":"3000000.0","maxLeverage":5}]}]]},[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    // Drawn once for each asset and repeated in all its price fields, so they agree with one
    // another and the generator advances by one draw, not six.
    std::string px = decimal(0.01, 1000, 4);
    s += R"({"dayNtlVlm":")" + decimal(0, 1e8, 2) + R"(","funding":")" + decimal(-0.0001, 0.0001, 8) +
         R"(","impactPxs":[")" + px + R"(",")" + px + R"("],"markPx":")" + px + R"(","midPx":")" + px +
         R"(","openInterest":")" + decimal(0, 1e6, 2) + R"(","oraclePx":")" + px + R"(","premium":")" +
         decimal(-0.001, 0.001, 6) + R"(","prevDayPx":")" + px + R"(","dayBaseVlm":")" + decimal(0, 1e6, 2) + "\"}";
  }
  return s + "]]";
}

std::string user_fills_message(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    // Coin, direction and side are the same in every fill, while amounts, ids, hash and the
    // crossed flag vary. The profit and the start position can be negative, so signed decimals are
    // read too.
    s += R"({"closedPnl":")" + decimal(-100, 100, 6) + R"(","coin":"BTC","crossed":)" +
         std::string(rng() % 2 ? "true" : "false") + R"(,"dir":"Open Long","hash":")" + hex(64) + R"(","oid":)" +
         std::to_string(rng() % 100000000000) + R"(,"px":")" + decimal(60000, 70000, 1) +
         R"(","side":"B","startPosition":")" + decimal(-5, 5, 5) + R"(","sz":")" + decimal(0, 2, 5) + R"(","time":)" +
         std::to_string(1700000000000 + i) + R"(,"fee":")" + decimal(0, 5, 6) +
         R"(","feeToken":"USDC","builderFee":"0.01","tid":)" + std::to_string(rng() % 1000000000000000) + "}";
  }
  return s + "]";
}

// `records` is the caller's own count and is not checked against the text, so it must follow the
// size given to the builder. A failed read marks the run as an error, which also ends the loop.
// Each result is destroyed inside the timed loop.
template <class T>
void read_records(benchmark::State& state, const std::string& text, std::size_t records) {
  for (auto _ : state) {
    auto r = json_io::from_text<T>(text);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
  state.SetLabel("target: at most twice the bare parse of the same text");
}

// Reports bytes and items in the same way as read_records, so the two rates for one text can be
// compared directly, as that function's target requires.
void bare_parse(benchmark::State& state, const std::string& text, std::size_t records) {
  for (auto _ : state) {
    auto v = json_io::parse_value(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
}

// The four texts are built before main starts, so no benchmark times their making. A changed size
// here also needs the matching record count changed below.
const std::string kBook = l2book_message();
const std::string kTrades = trades_message(50);
const std::string kMeta = meta_and_ctxs_message(200);
const std::string kFills = user_fills_message(2000);

using MetaAndCtxs = std::pair<hl_common::types::PerpMeta, std::vector<hl_common::types::PerpAssetCtx>>;

void BM_Read_L2Book(benchmark::State& s) { read_records<hl_wss_l2book::WsBook>(s, kBook, 40); }
// What a WebSocket subscription does to every frame before handing its data on: the check of
// the whole frame (a key given twice anywhere refuses it), with the top-level members taken.
void BM_Scan_L2BookFrame(benchmark::State& state) {
  // Wraps the book as the feed would, and is put together before the loop so that only the scan is
  // timed.
  const std::string frame = R"({"channel":"l2Book","data":)" + kBook + "}";
  std::size_t members = 0;
  for (auto _ : state) {
    // The callback captures nothing and reaches the counter through the context pointer. It counts
    // the top-level members, two for each scan of this frame, which gives the scan something
    // observable to do.
    const bool ok = json_io::scan_unique_keys(
        frame, [](void* ctx, std::string_view, std::string_view) { ++*static_cast<std::size_t*>(ctx); }, &members);
    if (!ok) state.SkipWithError("the frame did not scan");
    benchmark::DoNotOptimize(members);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
// The book through the general one-pass reader alone: this wrapper has no reader of its own
// for the usual text.
struct GeneralBook {
  hl_wss_l2book::WsBook book;
};
// Shares a namespace with GeneralBook, so a call made for that type can find it by
// argument-dependent lookup. It passes straight on to the book's Reader overload, so the wrapper
// adds no key or level of its own to the text.
bool read_json(json_io::Reader& r, GeneralBook& v) { return hl_wss_l2book::read_json(r, v.book); }

// Tied to kBook, unlike read_records, which is why the 40 items are written in the body and T must
// be a type that reads a book.
template <class T>
void read_unique_keys(benchmark::State& state) {
  for (auto _ : state) {
    auto r = json_io::from_text_unique_keys<T>(kBook);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBook.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 40));
}
// What a typed WebSocket subscription does instead for a frame in the usual form: the record
// read and the check for repeated keys in one pass, through the book's own reader of the
// feed's usual text.
void BM_ReadUniqueKeys_L2Book(benchmark::State& s) { read_unique_keys<hl_wss_l2book::WsBook>(s); }
// The same through the general one-pass reader, which reads every other text.
void BM_ReadUniqueKeysGeneral_L2Book(benchmark::State& s) { read_unique_keys<GeneralBook>(s); }
void BM_Parse_L2Book(benchmark::State& s) { bare_parse(s, kBook, 40); }
void BM_Read_Trades(benchmark::State& s) { read_records<std::vector<hl_wss_trades::Trade>>(s, kTrades, 50); }
void BM_Parse_Trades(benchmark::State& s) { bare_parse(s, kTrades, 50); }
void BM_Read_MetaAndAssetCtxs(benchmark::State& s) { read_records<MetaAndCtxs>(s, kMeta, 400); }
void BM_Parse_MetaAndAssetCtxs(benchmark::State& s) { bare_parse(s, kMeta, 400); }
void BM_Read_UserFills(benchmark::State& s) { read_records<std::vector<hl_common::types::Fill>>(s, kFills, 2000); }
void BM_Parse_UserFills(benchmark::State& s) { bare_parse(s, kFills, 2000); }

void BM_WriteFills(benchmark::State& state) {
  // The fills come from the same text as the reading benchmarks. If it does not read, the
  // benchmark reports an error and returns before its loop.
  auto fills = json_io::from_text<std::vector<hl_common::types::Fill>>(kFills);
  if (!fills) {
    state.SkipWithError("fixture did not read");
    return;
  }
  // The 2,000 fills of the fixture are repeated 50 times to reach exactly 100,000; the resize
  // trims the excess for a fixture size that does not divide evenly. The fixture must hold at
  // least one fill, or the list would never grow and the loop would not end.
  std::vector<hl_common::types::Fill> all;
  while (all.size() < 100000) all.insert(all.end(), fills->begin(), fills->end());
  all.resize(100000);
  // One string serves all fills. Clearing it keeps its capacity in the usual library
  // implementations, so after the first few fills the time goes to writing and not to allocation.
  std::string out;
  for (auto _ : state) {
    for (const auto& f : all) {
      out.clear();
      hl_common::types::write_json(f, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  // One iteration writes 100,000 fills, so the target of 1 million a second corresponds to under
  // 100 ms for an iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
  state.SetLabel("target: above 1 million fills/s");
}

// Each bare parse is registered just before the read of the same text, so the two figures to
// compare stand next to each other in the output.
BENCHMARK(BM_Parse_L2Book);
BENCHMARK(BM_Read_L2Book);
BENCHMARK(BM_Scan_L2BookFrame);
BENCHMARK(BM_ReadUniqueKeys_L2Book);
BENCHMARK(BM_ReadUniqueKeysGeneral_L2Book);
BENCHMARK(BM_Parse_Trades);
BENCHMARK(BM_Read_Trades);
BENCHMARK(BM_Parse_MetaAndAssetCtxs);
BENCHMARK(BM_Read_MetaAndAssetCtxs);
BENCHMARK(BM_Parse_UserFills);
BENCHMARK(BM_Read_UserFills);
BENCHMARK(BM_WriteFills)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
