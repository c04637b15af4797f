// A private workspace on the main thread, offscreen: the snapshot of 32 panels with its
// fingerprint (what every tool result and every wait poll costs the main thread), and a
// 32-panel custom layout applied over the previous one, canvas events and repaint included.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace ws = quillmarch::workspace;
namespace ui = vorn_mcp::modules::quillmarch_ui;
using MK = ui::QuillmarchPanelKind;

// 32 panels of the kinds a client lays out, in a 8 × 4 grid, shifted by `offset`.
ui::QuillmarchUiLayoutSpec layout_of_32(float offset) {
  static constexpr MK kinds[] = {MK::Kline,           MK::OrderbookLive,      MK::Quote,
                                 MK::Trades,          MK::SmartMoneyOverview, MK::SmartMoneyPositions,
                                 MK::SmartMoneyKline, MK::Footprint};
  ui::QuillmarchUiLayoutSpec::Panels list;
  for (int i = 0; i < 32; ++i) {
    const float x = offset + 160.0f * static_cast<float>(i % 8);
    const float y = offset + 120.0f * static_cast<float>(i / 8);
    list.panels.push_back({kinds[i % 8], {x, y, 150, 110, static_cast<std::uint8_t>(i % 3 == 0 ? 0 : 99)}});
  }
  return {std::move(list)};
}

struct Setup {
  testkit::TempDir dir{"qm-ws-bench"};
  quillmarch::focus_bus::FocusBus bus;
  std::shared_ptr<quillmarch::link_hub::LinkHub> hub = std::make_shared<quillmarch::link_hub::LinkHub>();
  std::shared_ptr<ws::TradingWorkspace> w;
  std::unique_ptr<QWidget> window;

  Setup() {
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    qt_testing::app();
    (void)bus.claim_mcp_workspace(2, "agent-1");
    w = ws::TradingWorkspace::create(2, "MCP · Workspace", false, bus, hub);
    window = std::make_unique<QWidget>();
    window->resize(1920, 1080);
    auto* view = ws::TradingWorkspace::make_view(w, window.get());
    view->resize(1920, 1080);
    window->show();
    QApplication::processEvents();
  }
  void apply(float offset) {
    auto r = w->apply_mcp_command(ui::command::ApplyLayout{layout_of_32(offset)}, std::nullopt);
    if (!r) std::abort();
  }
};

void BM_SnapshotOf32Panels(benchmark::State& st) {
  Setup s;
  s.apply(0);
  auto opened = s.w->apply_mcp_command(ui::command::OpenMarket{"ETH", "1h", false, 99},
                                       quillmarch::market_sel::MarketSel{"ETH", "vorn", 4, false});
  if (!opened) std::abort();
  QApplication::processEvents();
  for (auto _ : st) {
    auto snap = s.w->mcp_snapshot();
    benchmark::DoNotOptimize(snap);
  }
  st.counters["panels"] = static_cast<double>(s.w->mcp_snapshot().panels.size());
  st.SetLabel("target: under 0.5 ms");
}
BENCHMARK(BM_SnapshotOf32Panels)->Unit(benchmark::kMicrosecond);

// The same with a change between snapshots (a panel raised), so every one is a new revision.
void BM_SnapshotOf32PanelsChanging(benchmark::State& st) {
  Setup s;
  s.apply(0);
  const auto ids = [&] {
    std::vector<std::uint64_t> out;
    for (const auto& p : s.w->mcp_snapshot().panels) out.push_back(p.panel_id);
    return out;
  }();
  std::size_t i = 0;
  for (auto _ : st) {
    st.PauseTiming();
    auto raised =
        s.w->apply_mcp_command(ui::command::UpdatePanel{ids[i++ % ids.size()], std::nullopt, true}, std::nullopt);
    if (!raised) std::abort();
    st.ResumeTiming();
    auto snap = s.w->mcp_snapshot();
    benchmark::DoNotOptimize(snap);
  }
  st.SetLabel("target: under 0.5 ms");
}
BENCHMARK(BM_SnapshotOf32PanelsChanging)->Unit(benchmark::kMicrosecond);

// Everything the event loop would do next: posted events, repaints and the deletion of the
// widgets of removed panels (deferred deletes are not run by processEvents alone).
void settle() {
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The p50 and p99 of per-call times, in milliseconds.
void percentiles(benchmark::State& st, std::string_view name, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double p) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(ms.size())))];
  };
  st.counters[std::string(name) + "_p50_ms"] = at(0.50);
  st.counters[std::string(name) + "_p99_ms"] = at(0.99);
}

// Replacing 32 panels by 32 others, then letting the window handle the resulting events,
// delete the old panels and repaint.
void BM_ApplyLayoutOf32PanelsOffscreen(benchmark::State& st) {
  Setup s;
  s.apply(0);
  settle();
  float offset = 0;
  std::vector<double> command_ms, total_ms;
  for (auto _ : st) {
    offset = offset == 0 ? 8 : 0;
    const auto t0 = std::chrono::steady_clock::now();
    s.apply(offset);
    const auto t1 = std::chrono::steady_clock::now();
    settle();
    const auto t2 = std::chrono::steady_clock::now();
    command_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    total_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
  }
  st.counters["panels"] = static_cast<double>(s.w->mcp_snapshot().panels.size());
  // The command itself (panels built, old ones unregistered, canvas events handled), and the
  // command with the window's own work after it (events, repaint, deletions).
  percentiles(st, "command", std::move(command_ms));
  percentiles(st, "total", std::move(total_ms));
  st.SetLabel("target: under 50 ms");
}
BENCHMARK(BM_ApplyLayoutOf32PanelsOffscreen)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
