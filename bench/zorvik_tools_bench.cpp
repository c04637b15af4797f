// The agent's tools under load: grep of a literal over 20,000 files (500 MB; pin to one core
// with taskset for the single-core figure), read_file of a 1 GB file (resident growth), `yes`
// under the shell tool for its whole time limit (resident growth), 10,000 tools/call round
// trips to the scripted stdio MCP server (p50/p99), and three servers started one after the
// other. Run by hand or by scripts/bench; QM_BENCH_DIR names where the files go (else /tmp).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <re2/re2.h>

#include <zorvik/builtins.hpp>
#include <zorvik/mcp.hpp>

#include "pin.hpp"

namespace {

// Its figures are on one core: it runs on the one it starts on.
[[maybe_unused]] const bool kOnOneCore = bench_pin::pin_to_one_core();

namespace asio = boost::asio;
namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace zorvik;
namespace builtins = zorvik::tools::builtins;
using Clock = std::chrono::steady_clock;

asio::thread_pool& pool() {
  static auto* p = new asio::thread_pool(2);
  return *p;
}

fs::path bench_dir(const char* name) {
  const char* base = std::getenv("QM_BENCH_DIR");
  fs::path d = fs::path(base ? base : "/tmp") / (std::string(name) + "-" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d;
}

long status_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with(key)) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return 0;
}

// Starts a new peak for VmHWM.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::expected<std::string, Error> call(const tools::Tool& t, bj::value args) {
  return asio::co_spawn(asio::make_strand(pool()), t.call(json_io::JsonValue(std::move(args)), {}), asio::use_future)
      .get();
}

const tools::Tool& builtin(const std::vector<std::shared_ptr<const tools::Tool>>& all, std::string_view name) {
  for (const auto& t : all)
    if (t->name() == name) return *t;
  std::abort();
}

void BM_GrepLiteral20kFiles(benchmark::State& state) {
  const fs::path dir = bench_dir("zorvik-grep-bench");
  constexpr int kFiles = 20000;
  const std::size_t per_file = 25 * 1024;  // 500 MB in all
  std::string line = "the quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmnopqrstuvwxyz\n";
  std::string content;
  while (content.size() < per_file) content += line;
  content.resize(per_file);
  content.back() = '\n';
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = dir / std::to_string(i % 100) / (std::to_string(i) + ".txt");
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  re2::RE2 pattern("needle-not-present");
  std::size_t hits = 0;
  for (auto _ : state) hits = builtins::grep_walk(pattern, dir).size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * per_file * kFiles));
  state.counters["hits"] = static_cast<double>(hits);
  fs::remove_all(dir);
  state.SetLabel("target: above 200 MB/s on one core");
}
BENCHMARK(BM_GrepLiteral20kFiles)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ReadFile1GiB(benchmark::State& state) {
  const fs::path dir = bench_dir("zorvik-read-bench");
  const fs::path file = dir / "big";
  {
    std::string chunk(1 << 20, 'a');
    std::ofstream f(file, std::ios::binary);
    for (int i = 0; i < 1024; ++i) f << chunk;
  }
  auto all = builtins::make_all();
  long growth = 0;
  std::size_t size = 0;
  for (auto _ : state) {
    reset_peak();
    const long before = status_kib("VmRSS:");
    auto r = call(builtin(all, "read_file"), bj::object{{"path", file.string()}});
    growth = status_kib("VmHWM:") - before;
    size = r ? r->size() : 0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t{1} << 30));
  state.counters["rss_peak_growth_kib"] = static_cast<double>(growth);
  state.counters["result_bytes"] = static_cast<double>(size);
  fs::remove_all(dir);
  state.SetLabel("target: resident growth under 8 MiB");
}
BENCHMARK(BM_ReadFile1GiB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ShellYesForItsWholeLimit(benchmark::State& state) {
  auto all = builtins::make_all();
  long growth = 0;
  std::string outcome;
  for (auto _ : state) {
    reset_peak();
    const long before = status_kib("VmRSS:");
    auto r = call(builtin(all, "shell"), bj::object{{"command", "yes"}});
    growth = status_kib("VmHWM:") - before;
    outcome = r ? "ok" : r.error().message;
  }
  state.counters["rss_peak_growth_kib"] = static_cast<double>(growth);
  state.SetLabel(outcome);
}
BENCHMARK(BM_ShellYesForItsWholeLimit)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef ZORVIK_TEST_MCP_SERVER
mcp::McpServerConfig test_server() {
  mcp::McpServerConfig c;
  c.command = ZORVIK_TEST_MCP_SERVER;
  return c;
}

void BM_McpToolsCall(benchmark::State& state) {
  auto tools =
      asio::co_spawn(asio::make_strand(pool()), mcp::start_server("bench", test_server()), asio::use_future).get();
  if (!tools) {
    state.SkipWithError(tools.error().chain().c_str());
    return;
  }
  const tools::Tool* echo = nullptr;
  for (const auto& t : *tools)
    if (t->name() == "echo") echo = t.get();
  std::vector<double> us;
  const long rss_before = status_kib("VmRSS:");
  for (auto _ : state) {
    us.clear();
    for (int i = 0; i < 10000; ++i) {
      const auto t0 = Clock::now();
      auto r = call(*echo, bj::object{{"text", "x"}});
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (!r) {
        state.SkipWithError(r.error().chain().c_str());
        return;
      }
    }
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["rss_growth_kib"] = static_cast<double>(status_kib("VmRSS:") - rss_before);
  state.SetLabel("target: p99 under 1 ms, 10,000 calls flat");
}
BENCHMARK(BM_McpToolsCall)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ThreeServersStarted(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::vector<std::shared_ptr<const tools::Tool>>> held;
    for (int i = 0; i < 3; ++i) {
      auto r = asio::co_spawn(asio::make_strand(pool()), mcp::start_server("s" + std::to_string(i), test_server()),
                              asio::use_future)
                   .get();
      if (!r) {
        state.SkipWithError(r.error().chain().c_str());
        return;
      }
      held.push_back(std::move(*r));
    }
    state.PauseTiming();
    held.clear();
    state.ResumeTiming();
  }
  state.SetLabel("target: under 150 ms");
}
BENCHMARK(BM_ThreeServersStarted)->Iterations(10)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
