// The embedded MCP gateway: `start` until Ready (goal under 300 ms), an idle `shutdown_inner`
// (goal under 500 ms), and one healthy supervisor tick (goal under 5 us, no allocation).
#include <atomic>
#include <cstdlib>
#include <new>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <quillmarch/mcp_runtime.hpp>
#include <quillmarch/mcp_supervisor.hpp>
#include <quillmarch/mcp_ui_standin.hpp>
#include <testkit/port.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/quillmarch_module.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>

#include "counting_new.hpp"

namespace {

namespace q = vorn_mcp::modules::quillmarch;
namespace rt = quillmarch::mcp_runtime;

rt::EmbeddedMcpRuntime::Providers providers() {
  return {std::make_shared<const q::QuillmarchModule>(
              std::make_shared<q::RefusingProvider>(q::QuillmarchProviderError::internal())),
          std::make_shared<const vorn_mcp::modules::quillmarch_ui::QuillmarchUiModule>(rt::closed_ui_provider())};
}

void BM_StartToReady(benchmark::State& state) {
  testkit::TempDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = providers();
    const auto port = testkit::free_loopback_port();
    state.ResumeTiming();
    auto handle = rt::EmbeddedMcpRuntime::start(std::move(p), nullptr, {dir.path(), port});
    state.PauseTiming();
    if (!std::holds_alternative<rt::McpReady>(rt::status())) state.SkipWithError("not ready");
    handle.shutdown_inner();
    state.ResumeTiming();
  }
  state.SetLabel("target: under 300 ms");
}
BENCHMARK(BM_StartToReady)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_IdleShutdown(benchmark::State& state) {
  testkit::TempDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    auto handle = rt::EmbeddedMcpRuntime::start(providers(), nullptr, {dir.path(), testkit::free_loopback_port()});
    state.ResumeTiming();
    handle.shutdown_inner();
  }
  state.SetLabel("target: under 500 ms");
}
BENCHMARK(BM_IdleShutdown)->Unit(benchmark::kMillisecond)->Iterations(20);

struct Running final : rt::OwnedGateway {
  bool is_finished() const override { return false; }
  std::expected<void, std::string> shutdown() override { return {}; }
};

void BM_HealthyTick(benchmark::State& state) {
  rt::StartOutcome initial{rt::OutcomeKind::Started, std::make_unique<Running>()};
  rt::Supervisor sup([]() -> std::expected<rt::GatewayStarted, std::string> { return std::unexpected(std::string()); },
                     []() -> std::expected<std::optional<std::string>, std::string> { return std::nullopt; },
                     std::move(initial));
  const auto before = bench_alloc::count.load();
  for (auto _ : state) sup.tick();
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(bench_alloc::count.load() - before), benchmark::Counter::kAvgIterations);
  state.SetLabel("target: under 5 us, no allocation");
}
BENCHMARK(BM_HealthyTick);

}  // namespace

BENCHMARK_MAIN();
