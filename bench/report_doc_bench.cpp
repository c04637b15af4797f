// Chart report documents: reading, normalising, validating and dropping a 50-chart document
// against resolved datasets of growing size (the cost must not follow the rows); a hostile
// 64 KiB document whose 4,000 encodings all miss their fields; and profiling a million rows,
// with the memory profiling takes beyond the rows themselves.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <malloc.h>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <json_io/parse.hpp>
#include <vorn_mcp/report_doc.hpp>
#include <vorn_mcp/report_profile.hpp>

// Live heap bytes and their peak, for the profiling memory figure.
namespace {
// Bytes now held through the operators below, counted as malloc_usable_size reports them rather
// than as requested.
std::atomic<long long> g_live{0};
// Highest value g_live has reached since the last reset; BM_ProfileMillionRows sets it back to the
// current live figure before each run.
std::atomic<long long> g_peak{0};
// Counts one new block. A null pointer becomes std::bad_alloc here, so the operators that call
// this need no check of their own.
void note_alloc(void* p) {
  if (!p) throw std::bad_alloc();
  // fetch_add returns the total before the addition, so the block's size is added once more to get
  // the total that includes it.
  const long long now =
      g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) + static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends either when this total is stored or when
  // another thread has already recorded one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {}
}
}  // namespace

void* operator new(std::size_t n) {
  // malloc(0) may return null, which note_alloc would report as out of memory, so a request for
  // zero bytes asks for one.
  void* p = std::malloc(n ? n : 1);
  note_alloc(p);
  return p;
}
void* operator new[](std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  note_alloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  // The size has to be read before the block is freed, and by the same function that note_alloc
  // used, so that g_live returns to where it was.
  g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}
// The array and sized forms go through the plain delete, so each block is subtracted exactly once.
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace bj = boost::json;
namespace doc = vorn_mcp::modules::report::doc;
namespace report = vorn_mcp::modules::report;

constexpr const char* kColumns[] = {"time", "coin", "px", "sz", "side", "fee", "closedPnl", "dir"};

// 20 datasets of `rows` rows each, as the host would hand them over.
std::map<std::string, bj::array> make_datasets(int rows) {
  // Keys run from "d0" to "d19", the names fifty_chart_doc refers to. All rows have the same eight
  // keys, so the first row is enough to learn the columns.
  std::map<std::string, bj::array> out;
  for (int d = 0; d < 20; ++d) {
    bj::array a;
    a.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
      a.push_back(bj::object{{"time", 1700000000000LL + i},
                             {"coin", "BTC"},
                             {"px", 60000.5 + i},
                             {"sz", 0.01 * i},
                             {"side", i % 2 ? "B" : "A"},
                             {"fee", 0.02},
                             {"closedPnl", 1.5 - i},
                             {"dir", "Open Long"}});
    }
    out.emplace("d" + std::to_string(d), std::move(a));
  }
  return out;
}

// 50 charts of 6 encodings; every third chart is faulty in a different way.
std::string fifty_chart_doc() {
  std::string pages;
  for (int c = 0; c < 50; ++c) {
    // Fifty charts share twenty datasets: chart 23 reads "d3".
    const std::string data = "d" + std::to_string(c % 20);
    // Charts 0, 3, 6 up to 48 are the faulty ones, 17 in all. Even ones say "bars" and odd ones
    // "scatter plot", and all of them point y at "missing", a key that no row has.
    std::string type = c % 3 == 0 ? (c % 2 ? "scatter plot" : "bars") : "line";
    std::string y = c % 3 == 0 ? "missing" : "px";
    std::string enc = R"({"x":"time","y":")" + y + R"(","color":"side","opacity":"sz","column":"coin","row":"dir"})";
    std::string block =
        R"({"kind":"chart","data_ref":")" + data +
        R"(","quarnel":{"semantic_types":{"time":"DateTime","px":"Price","side":"Direction","sz":"Quantity","coin":"Category"},"field_display_names":{"time":"时间","px":"价格","side":"方向"},"chart_spec":{"chartType":")" +
        type + R"(","encodings":)" + enc + "}}}";
    if (!pages.empty()) pages += ",";
    pages +=
        R"({"id":"p)" + std::to_string(c / 5) + R"(","title":"T","blocks":[{"kind":"text","body":"x"},)" + block + "]}";
  }
  std::string datasets;
  for (int d = 0; d < 20; ++d) {
    if (!datasets.empty()) datasets += ",";
    datasets += R"("d)" + std::to_string(d) + R"(":{"kind":"fills","address":"0xabc","days":30})";
  }
  return R"({"title":"bench","datasets":{)" + datasets + R"(},"pages":[)" + pages + "]}";
}

// What the tool module does with a parsed document and the resolved rows.
std::size_t check_document(const bj::value& value, const std::map<std::string, bj::array>& datasets,
                           std::size_t& findings_bytes, std::size_t* findings_count = nullptr) {
  // The document is read afresh from the const value on each call, so charts dropped in one pass
  // are back in the next.
  auto d = doc::read_report_doc(value);
  if (!d) std::abort();
  // Runs before validate, which therefore sees the normalised chart types.
  doc::normalize_chart_types(*d);
  doc::ColumnMap columns;
  for (const auto& [name, rows] : datasets) {
    // The entry is made before the emptiness test, so a dataset without rows is still known to
    // validate, with no columns.
    auto& set = columns[name];
    if (!rows.empty()) {
      // Only the first row's keys are read. This keeps the cost flat: 20 datasets of 8 keys take
      // 160 insertions whether they hold 1,000 rows or 100,000.
      for (const auto& kv : rows[0].as_object()) set.emplace(kv.key());
    }
  }
  auto findings = doc::validate(*d, columns);
  if (findings_count) *findings_count = findings.size();
  std::vector<doc::Finding> errors;
  for (auto& f : findings) {
    // Adds to the caller's total without resetting it, and must come before the move below, which
    // may empty the message.
    findings_bytes += f.message.size();
    if (f.severity == doc::Severity::Error) errors.push_back(std::move(f));
  }
  // Only findings of Error severity reach drop_failed; the others count towards the totals but
  // drop nothing.
  return d->drop_failed(errors);
}

void BM_ReadValidateDrop(benchmark::State& state) {
  // Building the rows and parsing the text happen before the loop, so neither is timed.
  const auto datasets = make_datasets(static_cast<int>(state.range(0)));
  const auto value = json_io::parse_value(fifty_chart_doc());
  if (!value) std::abort();
  std::size_t dropped = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    dropped = check_document(*value, datasets, bytes);
    benchmark::DoNotOptimize(dropped);
  }
  state.counters["dropped"] = static_cast<double>(dropped);
  state.SetLabel("target: under 2 ms, flat from 1,000 to 100,000 rows");
}
BENCHMARK(BM_ReadValidateDrop)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_HostileFindings(benchmark::State& state) {
  // One dataset of 60 columns; 40 charts of 100 encodings on fields it lacks.
  std::map<std::string, bj::array> datasets;
  bj::object first;
  for (int c = 0; c < 60; ++c) first["column_" + std::to_string(c)] = c;
  // One row is enough, since check_document takes the columns from the first row alone.
  datasets["d"].push_back(std::move(first));
  std::string pages;
  for (int c = 0; c < 40; ++c) {
    std::string enc;
    for (int e = 0; e < 100; ++e) {
      if (!enc.empty()) enc += ",";
      // Channels are named "0" to "99" and their fields "gone0" to "gone99", none of which is
      // among column_0 to column_59. One chart's encodings take 1,379 bytes with their commas, so
      // forty take 55,160, which leaves room for the surrounding JSON under 65,536.
      enc += "\"" + std::to_string(e) + "\":\"gone" + std::to_string(e) + "\"";
    }
    if (!pages.empty()) pages += ",";
    pages +=
        R"({"id":"p","title":"","blocks":[{"kind":"chart","data_ref":"d","quarnel":{"semantic_types":{},"chart_spec":{"chartType":"Bar Chart","encodings":{)" +
        enc + "}}}}]}";
  }
  const std::string text = R"({"title":"","pages":[)" + pages + "]}";
  if (text.size() > 64 * 1024) std::abort();
  const auto value = json_io::parse_value(text);
  if (!value) std::abort();
  std::size_t bytes = 0;
  std::size_t count = 0;
  for (auto _ : state) {
    // Reset on each pass because check_document adds to it; the counter then shows one pass. count
    // is assigned, so it needs no reset.
    bytes = 0;
    benchmark::DoNotOptimize(check_document(*value, datasets, bytes, &count));
  }
  state.counters["findings"] = static_cast<double>(count);
  state.counters["doc_bytes"] = static_cast<double>(text.size());
  state.counters["findings_message_bytes"] = static_cast<double>(bytes);
  state.SetLabel("target: under 20 ms");
}
BENCHMARK(BM_HostileFindings)->Unit(benchmark::kMillisecond);

void BM_ProfileMillionRows(benchmark::State& state) {
  bj::array rows;
  rows.reserve(1000000);
  const char* coins[] = {"BTC", "ETH", "SOL", "HYPE", "DOGE"};
  const char* sides[] = {"A", "B"};
  const char* dirs[] = {"Open Long", "Close Long", "Open Short", "Close Short"};
  const char* nets[] = {"mainnet", "testnet", "devnet"};
  // The columns differ in how many distinct values they hold: time and hash differ in each row, sz
  // has 5,000 values, px 977, and coin, dir, net and side between five and two.
  for (int i = 0; i < 1000000; ++i) {
    rows.push_back(bj::object{{"time", 1700000000000LL + i},
                              {"px", 60000.5 + (i % 977)},
                              {"sz", 0.001 * (i % 5000)},
                              {"coin", coins[i % 5]},
                              {"side", sides[i % 2]},
                              {"dir", dirs[i % 4]},
                              {"net", nets[i % 3]},
                              {"hash", "0x" + std::to_string(1000000007ULL * static_cast<unsigned>(i))}});
  }
  long long extra = 0;
  for (auto _ : state) {
    // The rows are already allocated, so they are part of base, and the peak minus base is only
    // what profiling adds.
    const long long base = g_live.load();
    g_peak.store(base);
    auto profile = report::profile_dataset(rows);
    benchmark::DoNotOptimize(profile);
    // Keeps the worst of the passes.
    extra = std::max(extra, g_peak.load() - base);
  }
  state.counters["extra_peak_MB"] = static_cast<double>(extra) / (1024.0 * 1024.0);
  state.SetLabel("target: under 1.5 s, memory beyond the rows under 100 MB");
}
BENCHMARK(BM_ProfileMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
