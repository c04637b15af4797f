// The activity alerts' hot paths: the signal engine taking in fills of five wallets (a million
// fills, and an hour of 100 fills a second with its seen memory), flushing 10,000 ready groups,
// a delivery claim against a record that holds 2,048 keys, and the signals panel's lists of one
// frame (50 markets, 100 wallets, 60 activity texts) as its model derives them, every text of
// that frame, and the whole paint of the panel's widgets.
#include <cstdint>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QImage>
#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/smart_money/current_wallet_activity_service.hpp>
#include <quillmarch/smart_money/local_watch_service.hpp>
#include <quillmarch/smart_money/signal_engine.hpp>
#include <quillmarch/smart_money/signals_frame.hpp>
#include <quillmarch/smart_money/signals_panel.hpp>
#include <quillmarch/smart_money/signals_panel_view.hpp>

#include "pin.hpp"

namespace se = quillmarch::smart_money::signal_engine;
namespace cw = quillmarch::smart_money::current_wallet_activity_service;

namespace {

// Its figures are on one core: it runs on the one it starts on.
[[maybe_unused]] const bool kOnOneCore = bench_pin::pin_to_one_core();

std::vector<std::string> wallets() {
  std::vector<std::string> out;
  for (char c : std::string("12345")) out.push_back("0x" + std::string(40, c));
  return out;
}

se::SignalEngine engine() {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto& w : wallets()) pairs.emplace_back(w, "");
  auto e = se::SignalEngine::make(*se::WatchRequest::make("BTC", pairs), 1500, 10000);
  for (auto& w : wallets()) e->seed_snapshot(w, {}, 0);
  return std::move(*e);
}

hl_common::types::Fill fill(std::uint64_t tid, std::uint64_t oid) {
  hl_common::types::Fill f;
  f.coin = "BTC";
  f.tid = tid;
  f.oid = oid;
  f.side = tid % 2 ? "B" : "A";
  f.startPosition = "12.5";
  f.sz = "0.013";
  f.px = "65012.5";
  f.time = 1'800'000'000'000 + tid;
  f.closedPnl = "1.25";
  f.fee = "0.0421";
  f.feeToken = "USDC";
  f.hash = "0x" + std::string(64, 'f');
  return f;
}

// A million fills of five wallets, four fills per order, ten fills a millisecond, flushed as
// they go quiet on a tick every 2,500 fills (250 ms of this stream).
void BM_EngineIngestMillion(benchmark::State& state) {
  const auto ws = wallets();
  std::vector<hl_common::types::Fill> fills;
  fills.reserve(1'000'000);
  for (std::uint64_t i = 0; i < 1'000'000; ++i) fills.push_back(fill(i + 1, i / 4));
  for (auto _ : state) {
    auto e = engine();
    std::uint64_t now = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < fills.size(); ++i) {
      now = i / 10;                                   // ten fills a millisecond
      e.ingest_fill(ws[(i / 4) % 5], fills[i], now);  // four fills per order, orders of the five in turn
      if (i % 2500 == 0) out += e.flush_ready(now).size();
    }
    out += e.flush_ready(UINT64_MAX).size();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * fills.size()));
  state.SetLabel("target: above 300k fills/s on one core");
}
BENCHMARK(BM_EngineIngestMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

// Two hours at 100 fills a second: the seen memory holds one hour and stays flat after it.
void BM_EngineHourAtHundredPerSecond(benchmark::State& state) {
  const auto ws = wallets();
  std::size_t held_at_hour = 0;
  std::size_t held_at_end = 0;
  for (auto _ : state) {
    auto e = engine();
    std::uint64_t tid = 1;
    for (std::uint64_t ms = 0; ms < 7'200'000; ms += 10) {
      e.ingest_fill(ws[tid % 5], fill(tid, tid / 4), ms);
      ++tid;
      if (ms % 250 == 0) e.flush_ready(ms);
      if (ms == 3'600'000) held_at_hour = e.seen_entries();
    }
    held_at_end = e.seen_entries();
  }
  state.counters["seen_at_1h"] = static_cast<double>(held_at_hour);
  state.counters["seen_at_2h"] = static_cast<double>(held_at_end);
  state.SetLabel("target: memory flat (seen_at_2h no more than seen_at_1h)");
}
BENCHMARK(BM_EngineHourAtHundredPerSecond)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FlushTenThousandGroups(benchmark::State& state) {
  const auto ws = wallets();
  for (auto _ : state) {
    state.PauseTiming();
    auto e = engine();
    for (std::uint64_t i = 0; i < 10'000; ++i) e.ingest_fill(ws[i % 5], fill(i + 1, i), i % 100);
    state.ResumeTiming();
    auto out = e.flush_ready(1'000'000);
    benchmark::DoNotOptimize(out);
    if (out.size() != 10'000) state.SkipWithError("not every group came out");
  }
  state.SetLabel("target: under 20 ms");
}
BENCHMARK(BM_FlushTenThousandGroups)->Unit(benchmark::kMillisecond);

// A claim of one fill activity against a record already holding 2,048 keys.
void BM_ClaimAgainstFullRecord(benchmark::State& state) {
  cw::DeliveryRecord record;
  se::ObservedActivity held;
  held.wallet = "0x" + std::string(40, '1');
  held.market_id = "BTC";
  for (std::uint64_t i = 0; i < 2048; ++i) held.fill_ids.push_back(i);
  record.claim(held, 0);
  se::ObservedActivity a = held;
  a.fill_ids = {0};
  std::uint64_t next = 1'000'000;
  bool flip = false;
  for (auto _ : state) {
    // Alternate a refused repeat and a new key (which pushes the oldest out).
    a.fill_ids[0] = flip ? next++ : 2047;
    flip = !flip;
    benchmark::DoNotOptimize(record.claim(a, 1));
  }
  state.SetLabel("target: under 2 us");
}
BENCHMARK(BM_ClaimAgainstFullRecord);

// What one paint of the signals panel derives: the visible markets (from 20 loaded and 40
// pinned), 100 wallets and their ticks, the status strip and the details of 60 activities.
void BM_SignalsFrameModel(benchmark::State& state) {
  namespace sg = quillmarch::smart_money::signals_panel;
  namespace ap = quillmarch::smart_money::address_prefs;
  namespace sp = quillmarch::smart_money::subscription_prefs;
  std::vector<quillmarch::market_data::MarketRow> rows;
  for (int i = 0; i < 300; ++i) {
    quillmarch::market_data::MarketRow r;
    r.name = "COIN" + std::to_string(i);
    r.day_volume = 1e6 * (i % 37);
    rows.push_back(r);
  }
  ap::AddressBook book;
  for (int i = 0; i < 120; ++i) {
    std::string hex = std::to_string(i);
    book.addresses.push_back(ap::SmartAddress::make("0x" + std::string(40 - hex.size(), '0') + hex, "钱包"));
  }
  auto sources = std::optional(sg::build_sources(book, rows));
  sp::SubscriptionPrefs prefs;
  // The bench's own market ids and book addresses are valid: the results carry no error.
  for (int i = 0; i < 40; ++i) (void)sp::select(prefs, "PIN" + std::to_string(i));
  for (int i = 0; i < 5; ++i) (void)sp::toggle_for_market(prefs, "PIN0", book.addresses[i].address);
  auto svc = quillmarch::smart_money::local_watch::LocalWatchService::create({}, nullptr, {});
  svc->prefs = prefs;
  std::vector<se::ObservedActivity> recent(60);
  for (std::size_t i = 0; i < recent.size(); ++i) {
    recent[i].market_id = "PIN0";
    recent[i].label = "钱包";
    recent[i].fill_count = 3;
    recent[i].notional = 12345.678 * static_cast<double>(i);
  }
  sg::PanelState panel;
  panel.sources = sources;
  for (auto _ : state) {
    auto markets = sg::visible_markets(svc->prefs, panel.sources, "");
    auto wallets = sg::candidate_list(svc->prefs, panel.sources);
    auto strip = sg::status_strip(panel, *svc);
    std::size_t bytes = strip.label.size();
    for (const auto& a : recent) bytes += se::detail(a).size() + se::stable_event_key(a).size();
    benchmark::DoNotOptimize(markets.size() + wallets.size() + bytes);
  }
  state.SetLabel("target: a whole frame (model, texts, paint) under 8 ms");
}
BENCHMARK(BM_SignalsFrameModel)->Unit(benchmark::kMicrosecond);

// The same paint as the panel's view derives it whole: every text of the header, the step
// cards, the market buttons, the wallet rows and the 60 activity rows.
void BM_SignalsFrameTexts(benchmark::State& state) {
  namespace sg = quillmarch::smart_money::signals_panel;
  namespace ap = quillmarch::smart_money::address_prefs;
  namespace sp = quillmarch::smart_money::subscription_prefs;
  std::vector<quillmarch::market_data::MarketRow> rows;
  for (int i = 0; i < 300; ++i) {
    quillmarch::market_data::MarketRow r;
    r.name = "COIN" + std::to_string(i);
    r.day_volume = 1e6 * (i % 37);
    rows.push_back(r);
  }
  ap::AddressBook book;
  for (int i = 0; i < 120; ++i) {
    std::string hex = std::to_string(i);
    book.addresses.push_back(ap::SmartAddress::make("0x" + std::string(40 - hex.size(), '0') + hex, "钱包"));
  }
  sg::PanelState panel;
  panel.sources = sg::build_sources(book, rows);
  auto svc = quillmarch::smart_money::local_watch::LocalWatchService::create({}, nullptr, {});
  // The bench's own market ids and book addresses are valid: the results carry no error.
  for (int i = 0; i < 40; ++i) (void)sp::select(svc->prefs, "PIN" + std::to_string(i));
  for (int i = 0; i < 5; ++i) (void)sp::toggle_for_market(svc->prefs, "PIN0", book.addresses[i].address);
  for (std::size_t i = 0; i < 200; ++i) {
    se::ObservedActivity a;
    a.market_id = "PIN0";
    a.label = "钱包";
    a.fill_count = 3;
    a.notional = 12345.678 * static_cast<double>(i);
    svc->recent.push_back(a);
  }
  for (auto _ : state) {
    auto frame = sg::build_frame(panel, "", *svc);
    benchmark::DoNotOptimize(frame.markets.size() + frame.candidates.size() + frame.activities.size());
  }
}
BENCHMARK(BM_SignalsFrameTexts)->Unit(benchmark::kMicrosecond);

// Lists answered at once from memory.
struct ReadySources final : quillmarch::smart_money::signals_panel::SignalsSources {
  quillmarch::smart_money::address_prefs::AddressBook book;
  std::vector<quillmarch::market_data::MarketRow> rows;
  channel::Receiver<quillmarch::smart_money::signals_panel::BookResult> load_book() override {
    auto [tx, rx] = channel::oneshot<quillmarch::smart_money::signals_panel::BookResult>();
    (void)std::move(tx).send(book);
    return std::move(rx);
  }
  channel::Receiver<quillmarch::market_data::RowsResult> fetch_markets() override {
    auto [tx, rx] = channel::oneshot<quillmarch::market_data::RowsResult>();
    (void)std::move(tx).send(rows);
    return std::move(rx);
  }
  std::optional<channel::WatchReceiver<std::uint64_t>> request_logos(const std::vector<std::string>&) override {
    return std::nullopt;
  }
};

// One whole paint of the panel's widgets: the frame's texts set on them and the panel drawn
// into an image (50 markets, 105 wallet rows, 60 activity rows); then each half alone. The
// panel is shown, as in the program: rendering a hidden widget lays every layout of it out
// again first, a cost a shown panel's paint never has.
void BM_SignalsPanelPaint(benchmark::State& state) {
  namespace sg = quillmarch::smart_money::signals_panel;
  namespace ap = quillmarch::smart_money::address_prefs;
  namespace sp = quillmarch::smart_money::subscription_prefs;
  qt_testing::app();
  auto sources = std::make_shared<ReadySources>();
  for (int i = 0; i < 300; ++i) {
    quillmarch::market_data::MarketRow r;
    r.name = "COIN" + std::to_string(i);
    r.day_volume = 1e6 * (i % 37);
    sources->rows.push_back(r);
  }
  for (int i = 0; i < 120; ++i) {
    std::string hex = std::to_string(i);
    sources->book.addresses.push_back(ap::SmartAddress::make("0x" + std::string(40 - hex.size(), '0') + hex, "钱包"));
  }
  auto svc = quillmarch::smart_money::local_watch::LocalWatchService::create({}, nullptr, {});
  // The bench's own market ids and book addresses are valid: the results carry no error.
  for (int i = 0; i < 40; ++i) (void)sp::select(svc->prefs, "PIN" + std::to_string(i));
  for (int i = 0; i < 5; ++i) (void)sp::toggle_for_market(svc->prefs, "PIN0", sources->book.addresses[i].address);
  for (std::size_t i = 0; i < 60; ++i) {
    se::ObservedActivity a;
    a.market_id = "PIN0";
    a.label = "钱包";
    a.fill_count = 3;
    a.notional = 12345.678 * static_cast<double>(i);
    svc->recent.push_back(a);
  }
  std::unique_ptr<quillmarch::workspace::Panel> panel(sg::make_signals_panel(svc, sources));
  panel->resize(620, 1000);
  panel->show();
  while (sg::signals_model(panel.get())->state().loading) QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
  const auto part = state.range(0);  // 0 both, 1 the texts set, 2 the drawing
  for (auto _ : state) {
    if (part != 2) panel->redraw_texts();
    if (part != 1) panel->render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(BM_SignalsPanelPaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
