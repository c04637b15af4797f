// The auxiliary panels under load. Each panel has its own section of helpers and benchmarks.
//
// News: a panel holding 1,000 items takes a realtime batch of 50 new rows (merged by id, sorted,
// the oldest dropped) and draws its frame. The news client's own throughput (rows through the
// WebSocket and the row reader) is in news_bench.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/news_panel.hpp>
#include <quillmarch/news_panel_view.hpp>
#include <quillmarch/panel.hpp>

// ---- news ----------------------------------------------------------------------------------

namespace news_bench {

namespace np = quillmarch::news_panel;
namespace sn = supabase_news;

// Timers and clocks moved on by hand, so a poll tick runs exactly when the benchmark says.
class HandClock final : public np::NewsHost {
 public:
  void repaint() override {}
  np::TaskHandle after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto p = std::make_shared<std::function<void()>>(std::move(fn));
    timers_.push_back({now + delay.count(), p});
    return p;
  }
  std::int64_t monotonic_ms() override { return now; }
  std::int64_t wall_ms() override { return 1'735'700'000'000 + now; }
  void advance(std::int64_t ms) {
    now += ms;
    for (bool ran = true; ran;) {
      ran = false;
      for (std::size_t i = 0; i < timers_.size(); ++i) {
        if (timers_[i].due > now) continue;
        auto fn = timers_[i].fn.lock();
        timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(i));
        if (fn && *fn) {
          auto run = std::move(*fn);
          run();
        }
        ran = true;
        break;
      }
    }
  }
  std::int64_t now = 1'000'000;

 private:
  struct Timer {
    std::int64_t due;
    std::weak_ptr<std::function<void()>> fn;
  };
  std::vector<Timer> timers_;
};

// Pages answered at once; the realtime sender is kept for the benchmark to feed.
class BenchSource final : public np::NewsSource {
 public:
  void fetch_page(std::uint64_t, std::function<void(np::PageOutcome)> done) override {
    done(std::vector<sn::SupabaseMessage>{});
  }
  np::TaskHandle start_realtime(sn::EventSender events) override {
    sender = std::move(events);
    return std::make_shared<int>(0);
  }
  sn::EventSender sender;
};

sn::SupabaseMessage news_row(std::int64_t id) {
  static const char* kSymbols[] = {"BTC", "ETHUSDT", "SOL", "", "DOGE", "NWSBENCH"};
  sn::SupabaseMessage m;
  m.id = id;
  m.summary = "【ETF 净流入 " + std::to_string(id) + "】BTC 现货 ETF 今日净流入 3.2 亿美元，创两周新高，机构需求持续。";
  m.symbol = kSymbols[id % 6];
  m.tags = "#利好 #BTC #ETF #美股 #机构";
  m.ai_status = "done";
  char buf[40];
  const std::int64_t secs = id % 86'400;
  std::snprintf(buf, sizeof buf, "2025-01-02T%02lld:%02lld:%02lldZ", static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  m.created_at = buf;
  return m;
}

void send_row(BenchSource& source, sn::SupabaseMessage row) {
  sn::RealtimeEvent event(std::in_place_type<sn::Row>, sn::Row{std::move(row)});
  source.sender.send(std::move(event));
}

void register_markets() {
  std::vector<quillmarch::market_data::MarketRow> rows;
  for (const char* coin : {"BTC", "ETH", "SOL", "DOGE"}) {
    quillmarch::market_data::MarketRow r;
    r.name = coin;
    r.provider = "vorn";
    rows.push_back(r);
  }
  // A coin only builder venues list: its cards resolve through the registry scan.
  for (int v = 0; v < 3; ++v) {
    quillmarch::market_data::MarketRow r;
    r.name = "v" + std::to_string(v) + ":NWSBENCH";
    r.provider = "v" + std::to_string(v);
    r.day_volume = 1000.0 * v;
    rows.push_back(r);
  }
  quillmarch::market_data::register_market_rows(rows);
}

// 1,000 items, then per iteration: a batch of 50 new rows through the poll, and one frame.
void BM_NewsBatchMergeSortDraw(benchmark::State& state) {
  qt_testing::app();
  register_markets();
  auto clock = std::make_shared<HandClock>();
  auto source = std::make_shared<BenchSource>();
  std::unique_ptr<quillmarch::workspace::Panel> panel(quillmarch::news_render::make_panel({source, clock}));
  panel->resize(400, 800);
  panel->show();
  auto model = quillmarch::news_render::model_of(panel.get());
  clock->advance(300);  // the first (empty) page
  std::int64_t next_id = 1;
  for (int i = 0; i < 1'000; ++i) send_row(*source, news_row(next_id++));
  clock->advance(500);
  if (model->items().size() != 1'000) state.SkipWithError("the list did not fill");
  QImage frame(panel->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<sn::SupabaseMessage> batch;
    for (int i = 0; i < 50; ++i) batch.push_back(news_row(next_id++));
    state.ResumeTiming();
    for (auto& row : batch) send_row(*source, std::move(row));
    clock->advance(500);  // the poll takes the batch and applies it
    QPainter painter(&frame);
    panel->render(&painter);
    painter.end();
    benchmark::DoNotOptimize(frame.constBits());
  }
  if (model->items().size() != 1'000) state.SkipWithError("the list is not capped");
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_NewsBatchMergeSortDraw)->Unit(benchmark::kMillisecond);

}  // namespace news_bench

BENCHMARK_MAIN();
