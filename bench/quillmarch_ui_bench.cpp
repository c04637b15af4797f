// Private-workspace UI tools: a full 32-panel state written as a tool result, and the host
// polls made by 64 concurrent waits of one principal.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <vorn_mcp/common.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>

namespace {

using namespace vorn_mcp::modules::quillmarch_ui;

QuillmarchUiState full_state() {
  QuillmarchUiState s;
  QuillmarchUiWorkspaceSnapshot w;
  w.workspace_id = 4;
  w.revision = 12;
  w.title = "Agent workspace";
  for (std::uint64_t i = 0; i < 32; ++i) {
    QuillmarchUiPanelSnapshot p;
    p.panel_id = i;
    p.kind = static_cast<QuillmarchPanelKind>(i % panel_kind_count);
    p.x = 70.0f + 26.0f * static_cast<float>(i % 8);
    p.y = 56.1f + 26.0f * static_cast<float>(i % 8);
    p.width = 420;
    p.height = 300;
    p.group = 99;
    p.z_index = i;
    p.runtime =
        QuillmarchUiPanelRuntimeState{QuillmarchUiRuntimePhase::Ready, "ready", "BTC", "15m", std::nullopt, i * 10};
    w.panels.push_back(p);
  }
  w.selected_markets.push_back({99, "BTC", "15m"});
  w.selected_wallets.push_back({99, "0x" + std::string(40, 'a'), "whale"});
  s.workspace = std::move(w);
  return s;
}

// Per call, with its p50 and p99 (the result is destroyed inside the timed part, as it is
// after the server has written it).
void BM_StateToToolResult(benchmark::State& st) {
  const auto state = full_state();
  std::vector<double> us;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    {
      auto r = vorn_mcp::modules::common::success_result(to_json(state));
      benchmark::DoNotOptimize(r);
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double p) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(p * static_cast<double>(us.size())))];
  };
  st.counters["p50_us"] = at(0.50);
  st.counters["p99_us"] = at(0.99);
  st.SetLabel("target: under 100 us");
}
BENCHMARK(BM_StateToToolResult);

// The text the workspace compares to decide whether a snapshot changed.
void BM_SnapshotFingerprintText(benchmark::State& st) {
  auto w = *full_state().workspace;
  w.revision = 0;
  for (auto _ : st) {
    auto text = snapshot_text(w);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SnapshotFingerprintText);

// A host that answers at once from its own thread and counts the requests.
class CountingHost final : public QuillmarchUiProvider {
 public:
  std::atomic<int> polls{0};
  QuillmarchUiState state = full_state();
  void get_state(std::string, mcp::CancellationToken, UiReply<QuillmarchUiState> reply) override {
    ++polls;
    reply(state);
  }
  void execute(std::string, std::optional<std::uint64_t>, QuillmarchUiCommand, mcp::CancellationToken,
               UiReply<QuillmarchUiCommandResult>) override {}
};

// 64 waits of one principal that never match, for 500 ms on the real clocks: the figure
// "polls_per_50ms", counted once all have started, should stay near one.
void BM_SixtyFourWaitsShareOnePoll(benchmark::State& st) {
  for (auto _ : st) {
    auto host = std::make_shared<CountingHost>();
    QuillmarchUiModule module(host);
    std::atomic<int> done{0};
    const json_io::JsonValue args(boost::json::value(boost::json::object{{"min_revision", 1000}, {"timeout_ms", 500}}));
    for (int i = 0; i < 64; ++i)
      module.call_as("quillmarch_ui_wait", &args, "agent", mcp::CancellationToken(),
                     [&done](mcp::CallToolResult) { ++done; });
    // Each new wait asks at once; after that the principal's waits share one poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int settled = host->polls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    st.counters["polls_per_50ms"] = (host->polls.load() - settled) / 7.0;
    while (done.load() < 64) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  st.SetLabel("target: one snapshot per 50 ms");
}
BENCHMARK(BM_SixtyFourWaitsShareOnePoll)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
