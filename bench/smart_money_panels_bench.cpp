// The Smart Money discovery and HyperDash panels on one core, offscreen: a 5,000-candidate
// ranking filtered, sorted and laid out (every kept row's texts built) per draw, and the rows in
// view painted into a 900x800 ARGB32 premultiplied image; the HyperDash projection of 5 groups x
// 100 traders x 20 coins; a HyperDash draw (visible traders and coins ordered, 120 trader rows
// and 160 coin rows painted); and one repaint of the eight-row position card.

#include <algorithm>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/smart_money/discovery_format.hpp>
#include <quillmarch/smart_money/discovery_paint.hpp>
#include <quillmarch/smart_money/hyperdash_paint.hpp>
#include <quillmarch/smart_money/hyperdash_preview.hpp>

#include "pin.hpp"

namespace {

namespace d = quillmarch::smart_money::discovery;
namespace hp = quillmarch::smart_money::hyperdash_panel;
namespace schema = quillmarch::smart_money_search::catalog::schema;
namespace kr = quillmarch::kline_render;

// The buffer holds "0x", 40 hex digits and the terminating NUL, 43 bytes in all. A 64-bit value
// needs at most 16 digits, so the zero-padded text always fits; n = 1 gives 39 zeros and a final
// 1.
std::string wallet(std::uint64_t n) {
  char buf[43];
  std::snprintf(buf, sizeof buf, "0x%040llx", static_cast<unsigned long long>(n));
  return buf;
}

// Each value comes from the index alone, so every run measures the same data. The differing moduli
// mix the fields so that filters and sort keys meet varied rows.
d::RankingReport big_report(int n) {
  d::RankingReport r;
  const char* markets[] = {"BTC", "ETH", "HYPE", "xyz:CL", "TSLA", "SOL"};
  for (int i = 0; i < n; ++i) {
    d::RankedAddress c;
    c.address = wallet(static_cast<std::uint64_t>(i) + 1);
    c.display_name = i % 3 ? "whale " + std::to_string(i) : "";
    // Multiplying by 7919 scatters the values over -30000 to 69999, so neighbours are not already
    // in order: i = 1 gives -22081 and i = 10 gives 49190.
    c.month_pnl = (i * 7919) % 100000 - 30000;
    c.month_roi = c.month_pnl / 1e6;
    c.qualified = i % 4 != 0;
    c.score = (i * 31) % 997 / 10.0;
    auto& m = c.metrics;
    m.closed_rounds = 20 + i % 50;
    // Every tenth candidate has closed rounds but no rounds with a holding duration.
    m.holding_duration_rounds = i % 10 ? m.closed_rounds : 0;
    m.median_holding_duration_ms = 60'000ull * (i % 120);
    m.rounds_le_1m_ratio = (i % 30) / 100.0;
    m.copyable_round_ratio = (i % 70) / 100.0;
    m.copyability_score = i % 100;
    m.win_rate = 0.4 + (i % 40) / 100.0;
    m.wilson_lower_bound = m.win_rate - 0.1;
    // Every fifth candidate keeps the default profit factor, so a sort by that key also meets rows
    // where none was set. The others run from 1.0 to about 3.67.
    if (i % 5) m.profit_factor = 1.0 + (i % 9) / 3.0;
    m.gross_profit = 1000;
    m.top_markets = {markets[i % 6]};
    // Market and tempo both follow i % 6, so they vary together: each "BTC" row has tempo value 0
    // and each "SOL" row has 5.
    m.strategy_tempo = static_cast<quillmarch::smart_money_search::model::AnalysisTempo>(i % 6);
    m.fill_count = 400;
    m.sample_start_ms = 1'760'000'000'000;
    m.sample_end_ms = 1'767'000'000'000;
    c.rejected_reasons = {"费后胜率不足: 40.00% < 55.00%", "闭合回合不足: 12 < 20"};
    r.addresses.push_back(std::move(c));
  }
  // This equals the number of rows flagged above, for any n that fits. Multiplying before dividing
  // matters: n = 50 gives 150 / 4 = 37, as the loop does, whereas 50 / 4 * 3 would give 36.
  r.qualified_count = static_cast<std::uint64_t>(n) * 3 / 4;
  return r;
}

// Every candidate of `report` shown, in all markets, sorted by profit factor.
d::ViewInputs every_candidate_by_pf(const std::optional<d::RankingReport>& report) {
  d::ViewInputs in;
  // The inputs keep the address of the caller's optional, so it has to outlive them. Passing a
  // plain RankingReport would bind a temporary optional and leave this pointer dangling, which is
  // why callers hold the report as an optional.
  in.report = &report;
  in.show_all = true;
  in.market_filter = d::DiscoveryMarketFilter::All;
  in.sort = std::pair{true, d::DiscoverySortKey::Pf};
  return in;
}

// What one draw of the panel does: filter and sort every candidate, lay the kept rows out at
// their fixed height and build the rows in view (those are the only ones painted).
void BM_DiscoveryDraw(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  const std::optional<d::RankingReport> report = big_report(5000);
  const d::ViewInputs in = every_candidate_by_pf(report);
  std::size_t kept = 0;
  for (auto _ : state) {
    auto rows = d::visible_rows(in);
    const auto g = d::row_geometry(900);
    const auto badges = d::count_badges(in, rows.size());
    // The extra row covers one cut off by the bottom edge: a height of 64 would give 12 whole rows
    // and so 13 in view. The minimum keeps the index in range when the filter leaves fewer rows.
    const std::size_t in_view = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(800 / g.height) + 1);
    // Each kept row is a pair of its rank and its index into `report->addresses`; after sorting,
    // the position in `rows` does not say which candidate it is. The vector is made anew per pass,
    // so its allocations are timed too.
    std::vector<d::ResultRowView> views;
    for (std::size_t i = 0; i < in_view; ++i)
      views.push_back(d::result_row_view(rows[i].first, report->addresses[rows[i].second], false));
    kept = rows.size();
    benchmark::DoNotOptimize(views.data());
    benchmark::DoNotOptimize(badges);
  }
  state.counters["rows"] = static_cast<double>(kept);
}
BENCHMARK(BM_DiscoveryDraw)->Unit(benchmark::kMillisecond);

// For comparison: the texts of every kept row built, as a draw without fixed-height rows would.
void BM_DiscoveryFilterSortLayout(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  const std::optional<d::RankingReport> report = big_report(5000);
  const d::ViewInputs in = every_candidate_by_pf(report);
  std::size_t kept = 0;
  for (auto _ : state) {
    auto rows = d::visible_rows(in);
    const auto g = d::row_geometry(900);
    std::vector<d::ResultRowView> views;
    views.reserve(rows.size());
    // Unlike BM_DiscoveryDraw, this loop has no view bound, so its cost grows with all the kept
    // rows.
    for (const auto& [rank, index] : rows) views.push_back(d::result_row_view(rank, report->addresses[index], false));
    kept = views.size();
    benchmark::DoNotOptimize(views.data());
    benchmark::DoNotOptimize(g);
  }
  state.counters["rows"] = static_cast<double>(kept);
  state.SetLabel("target: under 10 ms per draw");
}
BENCHMARK(BM_DiscoveryFilterSortLayout)->Unit(benchmark::kMillisecond);

void BM_DiscoveryPaintVisibleRows(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  // Qt needs its application object before fonts can be used, so this comes before any painting.
  qt_testing::app();
  const auto report = big_report(50);
  const auto g = d::row_geometry(900);
  const auto colours = d::row_colours(kr::skin_colours(0), true);
  std::vector<d::ResultRowView> views;
  // The loops below index `report.addresses` without a check, so this count must not exceed the 50
  // candidates built above; the row height therefore has to stay above 16.
  const int visible = static_cast<int>(800 / g.height) + 1;
  // The row texts are built before the clock starts, which leaves only clearing and painting in
  // the measurement.
  for (int i = 0; i < visible; ++i) views.push_back(d::result_row_view(i + 1, report.addresses[i], false));
  QImage image(900, 800, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    image.fill(Qt::black);
    // The painter is declared before the sink that refers to it, so it is destroyed after the
    // sink. Its destructor ends painting on the image before the next pass fills it.
    QPainter painter(&image);
    kr::QPainterSink sink(painter);
    for (int i = 0; i < visible; ++i) d::paint_row(sink, views[i], i * g.height, g, colours, i == 1);
  }
  state.counters["rows"] = visible;
  state.SetLabel("target: under 8 ms");
}
BENCHMARK(BM_DiscoveryPaintVisibleRows)->Unit(benchmark::kMillisecond);

// Each group gets a members scope and an assets scope, and each trader one member record plus 20
// asset records: 5 x 100 x 21 = 10,500 records over 10 scopes.
schema::HyperdashCuratedSnapshot big_snapshot() {
  schema::HyperdashCuratedSnapshot s;
  const char* groups[] = {"copytraders", "equities", "btc", "hype", "cl"};
  for (const char* g : groups) {
    schema::HyperdashQueryScope scope;
    scope.scope_id = std::string(g) + "-members";
    scope.group_id = g;
    s.scopes.push_back(scope);
    // push_back stored a copy, so `scope` can be renamed and stored again; both copies keep the
    // same group_id.
    scope.scope_id = std::string(g) + "-assets";
    s.scopes.push_back(scope);
  }
  for (int gi = 0; gi < 5; ++gi) {
    for (int t = 0; t < 100; ++t) {
      // Groups start 60 wallets apart but hold 100 each, so neighbours share 40: group 0 has 0 to
      // 99 and group 1 has 60 to 159. The 500 memberships come down to 340 distinct wallets, which
      // gives the projection traders to merge.
      const std::string w = wallet(static_cast<std::uint64_t>(gi * 60 + t));  // overlapping groups
      schema::HyperdashCuratedRecord m;
      m.scope_id = std::string(groups[gi]) + "-members";
      m.wallet = w;
      m.display_name = "trader " + std::to_string(t);
      schema::HyperdashTraderSummary sum;
      sum.reported_pnl = t * 100.0;
      sum.reported_copy_score = t % 97;
      sum.verified = t % 2 == 0;
      m.trader_summary = sum;
      s.records.push_back(m);
      for (int a = 0; a < 20; ++a) {
        schema::HyperdashCuratedRecord r;
        r.scope_id = std::string(groups[gi]) + "-assets";
        r.wallet = w;
        // Trader t holds 20 consecutive coins from C<t> on, so trader 0 has C0 to C19 and trader 1
        // has C1 to C20. Each coin is thus shared by several traders.
        r.market = schema::HyperdashMarketRef{"C" + std::to_string((t + a) % 160), std::nullopt};
        // The first value runs from -10 to 47 as `a` grows, so both signs occur for each trader.
        r.top_asset_summary = schema::HyperdashTopAssetSummary{a * 3.0 - 10, a * 100.0};
        s.records.push_back(r);
      }
    }
  }
  return s;
}

// The panel keeps the preview it is handed until the next one replaces it, so destroying the
// result is not part of a projection's cost; it happens with the clock stopped.
void release(hp::HyperdashPreview preview) { benchmark::DoNotOptimize(preview.traders.data()); }

void BM_HyperdashProjectSnapshot(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  const auto snapshot = big_snapshot();
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh copy is needed per pass because the call below moves from it; moving `snapshot`
    // itself would leave later passes without its records.
    auto copy = snapshot;  // the projection consumes its input
    state.ResumeTiming();
    auto p = hp::project_snapshot("desktop-1", std::move(copy));
    benchmark::DoNotOptimize(p.traders.data());
    state.PauseTiming();
    // release takes its argument by value, so the moved-in preview is destroyed before the clock
    // restarts. The clock has to be running again at the end of the pass, because the next one
    // begins by pausing it.
    release(std::move(p));
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(snapshot.records.size());
  state.SetLabel("target: under 5 ms");
}
BENCHMARK(BM_HyperdashProjectSnapshot)->Unit(benchmark::kMillisecond);

// The plain way on the same input, for comparison (the tuned projection must equal it).
void BM_HyperdashProjectSnapshotPlain(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  const auto snapshot = big_snapshot();
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = snapshot;
    state.ResumeTiming();
    // Input and clock handling match BM_HyperdashProjectSnapshot, so the two times can be compared
    // directly.
    auto p = hp::detail::project_snapshot_plain("desktop-1", std::move(copy));
    benchmark::DoNotOptimize(p.traders.data());
    state.PauseTiming();
    release(std::move(p));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HyperdashProjectSnapshotPlain)->Unit(benchmark::kMillisecond);

void BM_HyperdashDraw(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  qt_testing::app();
  // Projected once before the loop, so the timing covers ordering and painting but not the
  // projection.
  const auto preview = hp::project_snapshot("desktop-1", big_snapshot());
  const auto colours = hp::colours_of(kr::skin_colours(0), true);
  QImage traders(650, static_cast<int>(120 * hp::kTraderRowHeight), QImage::Format_ARGB32_Premultiplied);
  QImage coins(250, static_cast<int>(160 * hp::kAssetRowHeight), QImage::Format_ARGB32_Premultiplied);
  std::size_t drawn = 0;
  for (auto _ : state) {
    auto rows = hp::visible_traders(&preview, std::nullopt, std::nullopt, hp::kInitialTraderSort);
    auto assets = hp::visible_assets(&preview, nullptr, std::pair{true, hp::AssetSortKey::Volume});
    {
      QPainter painter(&traders);
      kr::QPainterSink sink(painter);
      // The loop passes on every row it was given, with no view bound; a row below the image's
      // edge still costs its call, and QPainter clips it.
      for (std::size_t i = 0; i < rows.size(); ++i)
        hp::paint_trader_row(sink, i, *rows[i], std::nullopt, false, false, i * hp::kTraderRowHeight, 650, colours);
    }
    {
      QPainter painter(&coins);
      kr::QPainterSink sink(painter);
      for (std::size_t i = 0; i < assets.size(); ++i)
        hp::paint_asset_row(sink, assets[i], false, false, i * hp::kAssetRowHeight, 250, colours);
    }
    drawn = rows.size() + assets.size();
  }
  state.counters["rows"] = static_cast<double>(drawn);
  state.SetLabel("target: under 8 ms");
}
BENCHMARK(BM_HyperdashDraw)->Unit(benchmark::kMillisecond);

void BM_HyperdashCardRepaint(benchmark::State& state) {
  bench_pin::pin_to_one_core();
  qt_testing::app();
  std::vector<hp::CurrentPositionPreview> rows;
  // The fields are filled by position, so reordering them in CurrentPositionPreview would change
  // this data without an error wherever the types still convert. The signed values run from -6 to
  // 5 and from -7 to 26, so gains and losses both occur.
  for (int i = 0; i < 12; ++i) rows.push_back({1.5, "C" + std::to_string(i), i - 6.0, 10, 100.0 * i, i * 3.0 - 7});
  std::optional<std::string> w = wallet(1), none, warning = hp::partial_warning(1);
  // The inputs hold addresses of these locals, which therefore have to outlive the loop. `&none`
  // is a valid pointer to an empty optional, which is not the same as a null pointer.
  const hp::CardInputs in{*w, &w, false, &none, &warning, &rows};
  const auto colours = hp::colours_of(kr::skin_colours(0), true);
  // Built once ahead of the loop because the image height depends on the card's content; the loop
  // builds the same card again from unchanged inputs, so it fits.
  const auto first = hp::card_view(in);
  QImage image(static_cast<int>(hp::kCardWidth), static_cast<int>(hp::position_card_height(first)),
               QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    // Rebuilding the view is part of the timed repaint, along with the painting.
    const auto card = hp::card_view(in);
    QPainter painter(&image);
    kr::QPainterSink sink(painter);
    hp::paint_position_card(sink, card, *w, colours);
  }
  state.SetLabel("target: under 2 ms");
}
BENCHMARK(BM_HyperdashCardRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
