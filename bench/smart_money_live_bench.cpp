// Fan-out cost of the live wallet sessions: one AssetContexts update published to 8
// subscribers of one session (600 markets across two venues).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <quillmarch/smart_money/live/live.hpp>

namespace live = quillmarch::smart_money::live;

namespace {

live::update::AssetContexts asset_contexts(int markets) {
  live::update::AssetContexts out;
  for (const char* venue : {"", "xyz"}) {
    boost::json::array ctxs;
    for (int i = 0; i < markets / 2; ++i)
      ctxs.push_back(boost::json::object{{"funding", "0.0000125"},
                                         {"openInterest", "123456.78"},
                                         {"prevDayPx", "101.5"},
                                         {"dayNtlVlm", "98765432.1"},
                                         {"premium", "0.0001"},
                                         {"oraclePx", "102.25"},
                                         {"markPx", "102.3"},
                                         {"midPx", "102.27"},
                                         {"impactPxs", boost::json::array{"102.2", "102.4"}}});
    out.contexts.emplace_back(boost::json::value(boost::json::array{venue, std::move(ctxs)}));
  }
  return out;
}

void BM_PublishAssetContextsTo8(benchmark::State& state) {
  live::LiveSessions sessions([](live::SessionStart) {});
  std::vector<live::UpdateReceiver> rxs;
  for (int i = 0; i < 8; ++i) rxs.push_back(sessions.subscribe("0xabc", {"xyz"}, {}));
  for (auto& rx : rxs)
    while (rx.try_recv()) {
    }
  const std::string key = live::session_key("0xabc", {"xyz"});
  const auto ctx = asset_contexts(600);
  for (auto _ : state) {
    state.PauseTiming();
    live::LiveUpdate u = ctx;  // the session task hands over its freshly parsed update
    state.ResumeTiming();
    benchmark::DoNotOptimize(sessions.publish(key, 1, std::move(u)));
    state.PauseTiming();
    for (auto& rx : rxs) benchmark::DoNotOptimize(rx.try_recv());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PublishAssetContextsTo8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
