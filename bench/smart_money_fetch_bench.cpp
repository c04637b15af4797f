// Fill history back-fill of a 100,000-fill wallet (40 coins over 365 days, a tenth with trade
// id 0) from a loopback exchange, pauses 0:
//   report      fetch_report_fills of the year (target < 5 s), requests <= 140
//   stream      the snapshot entry's stream, rebuilt after every window (target < 30 s)
//   reopen      load_fills of the cached year (< 300 ms) and the preview (< 500 ms)
//   gate        the same back-fill in virtual time with the weight gate on, one wallet and two
//               at once: total weight and the largest weight of any 60 s (must be <= 900)
// peak_mb is this process's peak resident size during the run (reset before each case), with
// the program's malloc setting (two arenas). The
// loopback exchange of report, stream and reopen runs in a child process of its own (the
// generated wallet and its reply texts are not the engine's memory); its own peak is shown
// apart as exchange_peak_mb. The gate cases keep it in this process: they read its virtual
// clock. QM_EXCHANGE_CPU=N pins the exchange child to core N (the parent keeps its own
// affinity, e.g. from taskset).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/fetch_asio.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

#include "../apps/quillmarch/smart_money/smart_money_fetch/tests/fetch_test_support.hpp"

namespace sm = quillmarch::smart_money;
namespace cache = quillmarch::smart_money::cache;
using fetch_test::Env;

namespace {

constexpr std::uint64_t kNow = 1'750'000'000'000;

std::vector<hl_common::types::Fill> wallet_fills(std::uint64_t n = 100'000) {
  std::vector<hl_common::types::Fill> out;
  out.reserve(n);
  const std::uint64_t from = kNow - sm::kYearMs + 1000;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto f = fetch_test::make_fill(i % 10 == 0 ? 0 : i + 1, from + (sm::kYearMs - 2000) * i / n,
                                   "C" + std::to_string(i % 40), 1 + i / 3);
    f.hash = "0x" + std::to_string(i);  // zero-tid fills differ by content
    out.push_back(std::move(f));
  }
  return out;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peak_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

sm::StopFlag flag() { return std::make_shared<std::atomic<bool>>(false); }

// Child side: serves the generated wallet (and the base replies) until its input closes;
// a "stats" line is answered with the fill requests seen and the child's peak resident size.
int exchange_child() {
  if (const char* cpu = std::getenv("QM_EXCHANGE_CPU")) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(std::atoi(cpu), &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
  }
  fetch_test::Exchange exchange;
  exchange.base_fixtures();
  exchange.fills = wallet_fills();
  std::cout << exchange.server.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line))
    if (line == "stats") std::cout << exchange.requests("userFillsByTime").size() << ' ' << peak_mb() << std::endl;
  return 0;
}

extern "C" char** environ;

// Parent side: the config folder and virtual time of fetch_test::Env, with the exchange in a
// child process that this process's endpoints point at.
class ChildExchangeEnv {
 public:
  explicit ChildExchangeEnv(std::uint64_t start_ms) {
    ::setenv("LOCALAPPDATA", dir_.path().c_str(), 1);
    fetch_test::g_virtual_ms = start_ms;
    hl_common::rate_meter::set_clock_for_tests(&fetch_test::virtual_second);
    sm::FetchTiming t;
    t.wall_ms = [] { return fetch_test::g_virtual_ms.load(); };
    t.steady_ms = [] { return fetch_test::g_virtual_ms.load(); };
    t.pause = [](std::chrono::milliseconds d) { fetch_test::g_virtual_ms += static_cast<std::uint64_t>(d.count()); };
    sm::set_fetch_timing(std::move(t));

    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    char exe[] = "/proc/self/exe";
    char flag_arg[] = "--exchange-child";
    char* argv[] = {exe, flag_arg, nullptr};
    const int rc = posix_spawn(&pid_, exe, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (rc != 0) throw std::runtime_error("spawning the exchange failed");
    to_ = ::fdopen(to_child[1], "w");
    from_ = ::fdopen(from_child[0], "r");
    const std::string url = read_line();
    if (!url.starts_with("http://")) throw std::runtime_error("the exchange did not start");
    hl_common::set_endpoints(hl_common::Network::Mainnet, {url, "ws://127.0.0.1:9"});
  }
  ~ChildExchangeEnv() {
    hl_common::reset_endpoints();
    sm::reset_fetch_timing();
    hl_common::rate_meter::set_clock_for_tests(nullptr);
    std::fclose(to_);
    std::fclose(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Fill requests the exchange has seen, and its peak resident size in MB.
  std::pair<std::size_t, double> stats() {
    std::fputs("stats\n", to_);
    std::fflush(to_);
    std::size_t requests = 0;
    double peak = 0;
    std::sscanf(read_line().c_str(), "%zu %lf", &requests, &peak);
    return {requests, peak};
  }

 private:
  std::string read_line() {
    std::string line;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
  }
  testkit::TempDir dir_{"qm-sm-fetch-bench"};
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

std::uint32_t largest_minute(const std::vector<fetch_test::Exchange::Seen>& seen) {
  std::uint32_t worst = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    std::uint32_t sum = 0;
    for (std::size_t j = i; j < seen.size() && seen[j].at_ms / 1000 < seen[i].at_ms / 1000 + 60; ++j)
      sum += seen[j].weight;
    worst = std::max(worst, sum);
  }
  return worst;
}

void BM_ReportFills(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ChildExchangeEnv env(kNow);
    reset_peak();
    state.ResumeTiming();
    auto got = fetch_test::run(
        sm::fetch_report_fills(hl_common::Network::Mainnet, std::string(fetch_test::kWallet), 365, flag()));
    state.PauseTiming();
    state.counters["peak_mb"] = peak_mb();
    state.counters["fills"] = got ? static_cast<double>(got->size()) : -1;
    const auto [requests, exchange_peak] = env.stats();
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["exchange_peak_mb"] = exchange_peak;
    state.ResumeTiming();
  }
  state.SetLabel("target: under 5 s, at most 140 requests, peak under 400 MB");
}
BENCHMARK(BM_ReportFills)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Stream(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChildExchangeEnv env(kNow);
    const std::string addr = "0xbe0c" + std::string(35, '0') + std::to_string(n++);
    reset_peak();
    state.ResumeTiming();
    auto rx =
        sm::fetch_snapshot_with_cache(hl_common::Network::Mainnet, addr, "", {sm::SnapshotPolicy::Personal{}}, false);
    std::size_t messages = 0;
    std::optional<sm::SnapshotMessage> last;
    while (auto m = rx.recv()) {
      ++messages;
      last = std::move(m);
    }
    state.PauseTiming();
    const auto* snap = last ? std::get_if<quillmarch::smart_money::data::SmartMoneySnapshot>(&last->result) : nullptr;
    state.counters["peak_mb"] = peak_mb();
    state.counters["messages"] = static_cast<double>(messages);
    state.counters["fills"] = snap ? static_cast<double>(snap->fills.size()) : -1;
    state.counters["complete"] = snap && snap->history_state == 2 ? 1 : 0;
    const auto [requests, exchange_peak] = env.stats();
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["exchange_peak_mb"] = exchange_peak;
    state.ResumeTiming();
  }
  state.SetLabel("target: under 30 s, at most 140 requests, peak under 400 MB");
}
BENCHMARK(BM_Stream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cached year read back: load_fills, and the preview built from it (mean and best of the
// iterations).
void BM_Reopen(benchmark::State& state) {
  ChildExchangeEnv env(kNow);
  auto filled = fetch_test::run(
      sm::fetch_report_fills(hl_common::Network::Mainnet, std::string(fetch_test::kWallet), 365, flag()));
  if (!filled) state.SkipWithError("back-fill failed");
  double load_ms = 0, preview_ms = 0, best_load_ms = 1e300, best_preview_ms = 1e300;
  int runs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto fills = cache::load_fills(fetch_test::kWallet, kNow - sm::kYearMs, kNow);
    const auto t1 = std::chrono::steady_clock::now();
    auto gap = cache::latest_missing_window(fetch_test::kWallet, kNow - sm::kYearMs, kNow, sm::kInitialWindowMs);
    auto preview = quillmarch::smart_money::data::snapshot_from_cached_fills(std::string(fetch_test::kWallet), "",
                                                                             *fills, !gap || gap->has_value());
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(preview);
    const double l = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double p = std::chrono::duration<double, std::milli>(t2 - t0).count();
    load_ms += l;
    preview_ms += p;
    best_load_ms = std::min(best_load_ms, l);
    best_preview_ms = std::min(best_preview_ms, p);
    ++runs;
    state.counters["fills"] = static_cast<double>(fills->size());
  }
  state.counters["load_fills_ms"] = runs ? load_ms / runs : 0;
  state.counters["preview_ms"] = runs ? preview_ms / runs : 0;
  state.counters["best_load_fills_ms"] = best_load_ms;
  state.counters["best_preview_ms"] = best_preview_ms;
  state.SetLabel("target: load_fills under 300 ms, preview under 500 ms");
}
BENCHMARK(BM_Reopen)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Virtual time with the weight gate on: what the exchange meters, per wallet count.
void BM_WeightGate(benchmark::State& state) {
  const int wallets = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Env env(kNow, /*gate=*/true);
    env.exchange.fills = wallet_fills();
    std::vector<std::future<sm::Outcome<std::vector<hl_common::types::Fill>>>> runs;
    for (int w = 0; w < wallets; ++w) {
      // Both wallets read the same generated history under addresses of their own.
      const std::string addr = "0xd0c" + std::string(36, '0') + std::to_string(w);
      runs.push_back(boost::asio::co_spawn(hl_common::runtime::io(),
                                           sm::fetch_report_fills(hl_common::Network::Mainnet, addr, 365, flag()),
                                           boost::asio::use_future));
    }
    for (auto& r : runs) r.get();
    auto seen = env.exchange.requests();
    std::uint64_t total = 0;
    for (const auto& s : seen) total += s.weight;
    state.counters["total_weight"] = static_cast<double>(total);
    state.counters["largest_60s_weight"] = largest_minute(seen);
    state.counters["virtual_s"] = static_cast<double>(fetch_test::g_virtual_ms.load() - kNow) / 1000.0;
    state.counters["requests"] = static_cast<double>(seen.size());
  }
  state.SetLabel("target: largest weight of any 60 s at most 900");
}
BENCHMARK(BM_WeightGate)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The program's own malloc setting (its main): two arenas for the process.
  mallopt(M_ARENA_MAX, 2);
  if (argc > 1 && std::string_view(argv[1]) == "--exchange-child") return exchange_child();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
