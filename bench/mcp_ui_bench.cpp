// The workspace command host: a UI command from `execute` to its reply on a ready private
// workspace, through the bounded channel and the 25 ms main-thread receiver (offscreen, real
// clocks); and `get_state` with 64 readers while the snapshots are being published.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>
#include <QApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/mcp_ui.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace mu = quillmarch::mcp_ui;
namespace ui = vorn_mcp::modules::quillmarch_ui;
namespace cmd = ui::command;
using Clock = std::chrono::steady_clock;

// Plays the part of the application window for the provider: it holds the tabs and the bus that
// knows who owns them, and ignores requests to switch tab or repaint.
class BenchShell final : public mu::TabShell {
 public:
  ui_tab_popout::AppState tabs = ui_tab_popout::AppState::new_seeded({"tab_market_watch"});
  quillmarch::focus_bus::FocusBus bus;
  std::shared_ptr<quillmarch::link_hub::LinkHub> hub = std::make_shared<quillmarch::link_hub::LinkHub>();
  // These strong references keep the workspaces alive for at least as long as the shell.
  std::vector<std::shared_ptr<quillmarch::workspace::TradingWorkspace>> built;
  // A lookup with a side effect: it makes the workspace for a tab that has an owner on the bus but
  // no workspace yet. Registering it on the bus is what stops the next call from building a second
  // one for the same tab.
  ui_tab_popout::AppState* state() override {
    // The tab factory: a claimed tab gets its workspace when drawn.
    for (const auto& w : tabs.windows)
      for (const auto& t : w.tabs)
        if (bus.owner(t.id) && !bus.workspace(t.id)) {
          auto ws = quillmarch::workspace::TradingWorkspace::create(t.id, t.title, true, bus, hub);
          bus.register_workspace(t.id, ws);
          built.push_back(ws);
        }
    return &tabs;
  }
  void activate_tab(ui_tab_popout::TabId, bool) override {}
  void repaint(ui_tab_popout::WindowId) override {}
};

// Members are destroyed in reverse order, so the directory goes after this reference to the
// provider has been released.
struct Host {
  testkit::TempDir dir{"qm-mcp-ui-bench"};
  std::shared_ptr<mu::QuillmarchUiHostProvider> provider;

  // The environment variable is replaced before the application object and the channel exist, so a
  // path later derived from it falls inside the temporary directory.
  Host() {
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    qt_testing::app();
    auto [p, rx] = mu::channel(quillmarch::mcp_host::PrincipalWorkspaceContextStore());
    provider = p;
    auto shell = std::make_shared<BenchShell>();
    mu::install(std::move(rx), shell->bus, shell, dir.path());
  }

  // One command, answered on the main thread's event loop; its latency.
  std::chrono::nanoseconds run(ui::QuillmarchUiCommand command) {
    // The callback writes to this local by reference, so the function must not return before the
    // reply has come. The waiting loop also runs the main thread's events, which the receiver
    // needs in order to answer.
    std::atomic<bool> done{false};
    const auto t0 = Clock::now();
    provider->execute("bench-agent", std::nullopt, std::move(command), mcp::CancellationToken(), [&](auto r) {
      if (!r) {
        std::fprintf(stderr, "command refused: %s\n", r.error().message.c_str());
        std::abort();
      }
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return Clock::now() - t0;
  }
};

Host& host() {
  // Built on first use and not at program start, so main has chosen the Qt platform before the
  // application object is made.
  static Host h;
  return h;
}

void BM_UiCommandExecuteToReply(benchmark::State& state) {
  auto& h = host();
  // A ready workspace with one chart whose group the commands toggle.
  h.run(cmd::EnsureWorkspace{});
  // This command is sent by hand because run() drops the reply, and the panel's id has to be read
  // from it.
  ui::QuillmarchUiCommandResult first;
  {
    std::atomic<bool> done{false};
    h.provider->execute("bench-agent", std::nullopt, cmd::OpenPanel{ui::QuillmarchPanelKind::Kline, std::nullopt, 99},
                        mcp::CancellationToken(), [&](auto r) {
                          if (!r) std::abort();
                          first = *r;
                          done = true;
                        });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  // Takes the last panel in the reply as the one just opened, so the list must not be empty.
  const auto panel = first.workspace.panels.back().panel_id;
  std::vector<double> ms;
  bool flip = false;
  for (auto _ : state) {
    // The chart opens in group 99, the first update asks for 0 and the next for 99 again, so two
    // commands in a row ask for different groups.
    flip = !flip;
    const auto took = h.run(cmd::UpdatePanel{panel, static_cast<std::uint8_t>(flip ? 0 : 99), false});
    // Manual time is given in seconds, while the samples kept for the percentiles are in
    // milliseconds.
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    ms.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  std::sort(ms.begin(), ms.end());
  // Needs the sorted samples. The index is p times the count, rounded down and held to the last
  // element: with 400 samples, p50 reads index 200 and p99 index 396.
  auto pct = [&](double p) {
    return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))];
  };
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["max_ms"] = ms.empty() ? 0.0 : ms.back();
  state.SetLabel("target: p99 under 60 ms");
}
BENCHMARK(BM_UiCommandExecuteToReply)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

// get_state while the snapshots of 8 principals are republished without pause (the main
// thread's publication every pass, compressed).
struct Published {
  mu::PrincipalUiSnapshots snapshots;
  std::shared_ptr<mu::QuillmarchUiHostProvider> provider;
  std::atomic<bool> stop{false};
  std::thread writer;

  Published() {
    auto [p, rx] = mu::channel(quillmarch::mcp_host::PrincipalWorkspaceContextStore());
    provider = p;
    // Taken from the receiver before it is moved into the writer's lambda, which then owns it
    // until the thread ends.
    snapshots = rx.snapshots;
    // Started last, because the thread uses the snapshots and the stop flag through this object.
    writer = std::thread([this, rx = std::move(rx)]() mutable {
      ui::QuillmarchUiWorkspaceSnapshot s;
      s.title = "MCP · Workspace";
      for (int i = 0; i < 32; ++i) {
        ui::QuillmarchUiPanelSnapshot p;
        p.panel_id = static_cast<std::uint64_t>(i + 1);
        p.runtime =
            ui::QuillmarchUiPanelRuntimeState{ui::QuillmarchUiRuntimePhase::Ready, "live", "BTC", "15m", {}, 100};
        s.panels.push_back(p);
      }
      s.selected_markets.push_back({99, "BTC", "15m"});
      std::uint64_t revision = 0;
      while (!stop) {
        // Only the revision changes between passes, and the eight principals get the same one, so
        // the writer spends its time publishing and not building panels.
        s.revision = ++revision;
        for (int k = 0; k < 8; ++k) (void)snapshots.publish("agent-" + std::to_string(k), s);
      }
    });
  }
  // The flag has to be set before the join, or the writer would loop on and the join would never
  // return.
  ~Published() {
    stop = true;
    writer.join();
  }
};

Published* published = nullptr;

void BM_GetStateWhilePublishing(benchmark::State& state) {
  if (state.thread_index() == 0) published = new Published();
  // Every thread waits at the start line until thread 0 has set up.
  while (published == nullptr) std::this_thread::yield();
  // The 64 threads share eight names that match the writer's, eight readers to a name: thread 13
  // reads agent-5.
  const std::string principal = "agent-" + std::to_string(state.thread_index() % 8);
  std::size_t panels = 0;
  for (auto _ : state) {
    published->provider->get_state(principal, mcp::CancellationToken(), [&](auto r) {
      // A refusal, or a principal with nothing published yet, adds no panels but still counts as
      // an iteration.
      if (r && r->workspace) panels += r->workspace->panels.size();
    });
  }
  benchmark::DoNotOptimize(panels);
  state.SetLabel("target: under 20 us");
}
BENCHMARK(BM_GetStateWhilePublishing)->Threads(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Offscreen unless the caller chose a platform: the bench needs no display.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Initialize removes the flags it knows from argv, so whatever is left is a mistyped option and
  // ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
