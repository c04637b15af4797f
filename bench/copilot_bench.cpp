// The copilot's hot paths: parsing agent output lines, carrying a child's streamed deltas to
// the UI thread's queue, applying deltas to a transcript, and the credential queries asked at
// every repaint of the settings card.
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/ai_data.hpp>
#include <quillmarch/ai_host.hpp>
#include <quillmarch/config.hpp>
#include <testkit/temp_dir.hpp>

#include "pin.hpp"

namespace {

// Its figures are on one core: it runs on the one it starts on.
[[maybe_unused]] const bool kOnOneCore = bench_pin::pin_to_one_core();

namespace ad = quillmarch::ai_data;
namespace ah = quillmarch::ai_host;
namespace ac = quillmarch::ai_credentials;

constexpr const char* kDelta =
    R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"The book is thin above 97,400 and"}})";

void BM_ParseLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ad::parse_line(kDelta));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("target: above 500k lines/s on one core");
}
BENCHMARK(BM_ParseLine);

long max_rss_kb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// 100,000 delta lines printed by a child, read, parsed and queued by the host, drained by
// this thread as the UI thread would (wake-up, then try_recv until empty).
void BM_ChildDeltasToQueue(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  testkit::TempDir dir;
  const auto file = dir / "deltas.jsonl";
  {
    std::ofstream out(file);
    for (int i = 0; i < lines; ++i) out << kDelta << '\n';
  }
  ::setenv("QUILLMARCH_ZORVIK_CMD", ("/bin/cat " + file.string()).c_str(), 1);
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  ::setenv("ZORVIK_BACKEND", "echo", 1);
  quillmarch::config::detail::reset_store_for_tests();
  ac::set_keychain(std::make_shared<keychain::MemoryKeychain>());
  const long rss_before = max_rss_kb();
  for (auto _ : state) {
    auto host = ah::AgentHost::spawn({"", std::nullopt});
    auto rx = host.take_events();
    int got = 0;
    while (got < lines) {
      auto e = rx->recv();  // waits for the first of a burst
      if (!e) break;
      ++got;
      while (auto more = rx->try_recv()) ++got;
    }
    if (got < lines) state.SkipWithError("events missing");
  }
  state.counters["max_rss_growth_kb"] = static_cast<double>(max_rss_kb() - rss_before);
  state.SetItemsProcessed(state.iterations() * lines);
  ::unsetenv("QUILLMARCH_ZORVIK_CMD");
  ac::set_keychain(nullptr);
  state.SetLabel("target: 100,000 delta lines under 0.5 s, memory flat");
}
BENCHMARK(BM_ChildDeltasToQueue)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChatStoreApplyDeltas(benchmark::State& state) {
  const auto n = state.range(0);
  for (auto _ : state) {
    ad::ChatStore store;
    store.apply(ad::event::AgentStart{}, 1);
    store.apply(ad::event::AssistantStart{}, 1);
    for (std::int64_t i = 0; i < n; ++i) store.apply(ad::event::TextDelta{"token "}, 2);
    benchmark::DoNotOptimize(store.entries.back().text.size());
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel("target: linear in the deltas");
}
// Past a few hundred kilobytes of text each run also pays the system's first touch of fresh
// pages (the allocator returns them between runs), so the sizes compared sit on that side.
BENCHMARK(BM_ChatStoreApplyDeltas)
    ->Arg(100'000)
    ->Arg(200'000)
    ->Arg(400'000)
    ->Arg(800'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// A configuration with the subscription file absent and two API channels, the default's key in
// the keychain: every query reads the settings, the file and the keychain afresh.
void BM_CurrentDefaultAndReady(benchmark::State& state) {
  testkit::TempDir dir;
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  ::unsetenv("ZORVIK_AUTH_JSON");
  quillmarch::config::detail::reset_store_for_tests();
  auto keys = std::make_shared<keychain::MemoryKeychain>();
  ac::set_keychain(keys);
  (void)keys->write("quillmarch", "ai_key_acme", "sk-bench");
  quillmarch::config::set_ai_config(json_io::JsonValue(boost::json::parse(
      R"({"apiProviders":{"deepseek":{"name":"DeepSeek","baseUrl":"https://api.deepseek.com","model":"deepseek-v4-flash","apiKey":"$DEEPSEEK_API_KEY"},
          "acme":{"name":"Acme","baseUrl":"https://acme/v1","model":"m1","apiKey":"keyring"}},"defaultProvider":"acme","defaultModel":"m1"})")));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ac::current_default());
    benchmark::DoNotOptimize(ac::credential_ready());
  }
  ac::set_keychain(nullptr);
  quillmarch::config::detail::reset_store_for_tests();
  state.SetLabel("target: under 100 us");
}
BENCHMARK(BM_CurrentDefaultAndReady)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
