// The discovery row's texts and colours and the panel's controls as plain values.
#include <gtest/gtest.h>

#include <limits>

#include <quillmarch/smart_money/discovery_format.hpp>

namespace d = quillmarch::smart_money::discovery;
using d::DiscoverySortKey;
using d::RankedAddress;
using d::RankingReport;
using d::Tone;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A row that just passes: a median of 600'000 ms is exactly ten minutes, and a short-round share
// of 0.2 is exactly the limit. Tests move single values off these edges.
RankedAddress row_candidate() {
  RankedAddress c;
  c.address = "0x00000000000000000000000000000000000000ab";
  c.qualified = true;
  auto& m = c.metrics;
  m.closed_rounds = 10;
  // Equal to closed_rounds, or the holding cells would ask for a new search instead of showing
  // values.
  m.holding_duration_rounds = 10;
  m.median_holding_duration_ms = 600'000;
  m.rounds_le_1m = 2;
  m.rounds_le_1m_ratio = 0.2;
  m.copyable_rounds = 5;
  m.copyable_round_ratio = 0.5;
  m.copyability_score = 80;
  return c;
}

}  // namespace

TEST(DiscoveryFormat, NumbersAndTimes) {
  // The minus sign goes before the dollar sign. The small amount keeps its cents, the large one is
  // rounded to whole dollars and grouped, and a value that is not finite becomes a dash.
  EXPECT_EQ(d::format_usd_grouped(-42.5), "-$42.50");
  EXPECT_EQ(d::format_usd_grouped(12345.6), "$12,346");
  EXPECT_EQ(d::format_usd_grouped(kNan), "—");
  // The input is a fraction, not a percentage: 0.55 gives +55.0%.
  EXPECT_EQ(d::format_signed_percent(0.55), "+55.0%");
  EXPECT_EQ(d::format_signed_percent(-0.012), "-1.2%");
  EXPECT_EQ(d::format_signed_percent(std::numeric_limits<double>::infinity()), "—");
  // 2026-01-31 23:30 UTC is 2026-02-01 07:30 at UTC+8.
  EXPECT_EQ(d::utc8_date(1'769'902'200'000), "2026-02-01");
  EXPECT_EQ(d::utc8_month_day_time(1'769'902'200'000), "02-01 07:30");
}

TEST(DiscoveryFormat, RowOfAQualifiedCandidate) {
  auto c = row_candidate();
  c.month_pnl = -42.5;
  c.month_roi = 0.3;  // takes the PnL's colour
  c.metrics.win_rate = 0.55;
  c.metrics.wilson_lower_bound = 0.38;
  // No factor but a gross profit and closed rounds means there were gains without a usable ratio,
  // which the row shows as infinity.
  c.metrics.profit_factor = std::nullopt;
  c.metrics.gross_profit = 10;
  c.score = 12.345;
  auto v = d::result_row_view(7, c, false);
  EXPECT_EQ(v.rank_text, "#7");
  EXPECT_EQ(v.name, "0x0000…00ab");
  EXPECT_EQ(v.short_address, "0x0000…00ab");
  EXPECT_EQ(v.badge, "时长达标");
  EXPECT_EQ(v.badge_tone, Tone::Up);
  EXPECT_EQ(v.tag, "精选");
  EXPECT_EQ(v.button_label, "导入聪明钱观察");
  // The position in this table is the cell index that other checks rely on: 0 and 1 are monthly
  // PnL and ROI, 2 win rate, 3 Wilson bound, 4 profit factor, 5 closed rounds, 8 to 11 the holding
  // cells, and 12 the ranking score. Cell 1 is toned down despite its +30.0%, because the PnL is
  // negative.
  const std::pair<const char*, Tone> cells[13] = {
      {"-$42.50", Tone::Down}, {"+30.0%", Tone::Down},     {"+55.0%", Tone::Up},       {"+38.0%", Tone::Down},
      {"∞", Tone::Text},       {"10", Tone::Text},         {"0", Tone::Text},          {"0", Tone::Text},
      {"10分", Tone::Up},      {"20.0% (2/10)", Tone::Up}, {"50.0% (5/10)", Tone::Up}, {"80/100", Tone::Up},
      {"12.35", Tone::Gold}};
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(v.cells[i].value, cells[i].first) << i;
    EXPECT_EQ(v.cells[i].tone, cells[i].second) << i;
  }
  EXPECT_EQ(v.cells[3].help_key, "WILSON");
  EXPECT_EQ(v.cells[4].help, d::kPfHelp);
  EXPECT_EQ(v.reasons, "通过全部筛选阈值");
  EXPECT_EQ(v.sample, "样本覆盖：暂无可用成交");
  // The last argument says that an import of this address is running, which replaces the button
  // text even for a qualified row.
  EXPECT_EQ(d::result_row_view(7, c, true).button_label, "导入中…");
}

TEST(DiscoveryFormat, RowEdgeCases) {
  auto c = row_candidate();
  c.qualified = false;
  c.display_name = "  whale  ";
  c.metrics.holding_duration_rounds = 8;
  c.metrics.closed_rounds = 9;
  c.metrics.profit_factor = std::nullopt;
  // With no closed rounds the missing profit factor becomes a dash instead of infinity. The 8
  // holding rounds no longer match the closed count either, so the badge and cells 8 to 11 ask for
  // a new search.
  c.metrics.closed_rounds = 0;
  c.metrics.sample_start_ms = 1'769'902'200'000;
  // 97'800'000 ms, or 27 hours 10 minutes, after the start: 10:40 on 2 February at UTC+8.
  c.metrics.sample_end_ms = 1'770'000'000'000;
  c.metrics.fill_count = 42;
  c.metrics.history_truncated = true;
  c.score = kNan;
  auto v = d::result_row_view(3, c, false);
  // The rank passed in is 3, but an unqualified row hides it.
  EXPECT_EQ(v.rank_text, "—");
  EXPECT_EQ(v.name, "whale");
  EXPECT_EQ(v.tag, "淘汰");
  EXPECT_EQ(v.qualified_tone, Tone::Down);
  EXPECT_EQ(v.button_label, "未通过精选");
  EXPECT_EQ(v.reasons_label, "淘汰原因");
  EXPECT_EQ(v.reasons, "未通过筛选（无详细原因）");
  EXPECT_EQ(v.cells[4].value, "—");
  EXPECT_EQ(v.cells[12].value, "—");
  EXPECT_EQ(v.badge, "待重搜");
  for (int i = 8; i < 12; ++i) {
    EXPECT_EQ(v.cells[i].value, "待重搜") << i;
    EXPECT_EQ(v.cells[i].tone, Tone::Gold) << i;
  }
  EXPECT_EQ(v.sample, "样本覆盖：2026-02-01 → 2026-02-02 · 42笔成交 · 存在官方历史/分页边界");
  EXPECT_EQ(v.sample_tone, Tone::Gold);
  // Stored reasons replace the generic fallback text and are joined with a middle dot.
  c.rejected_reasons = {"a", "b"};
  EXPECT_EQ(d::reasons_text(c), "a · b");

  // Holding thresholds, each at its edge.
  struct Case {
    std::uint64_t median;
    double short_share, score;
    const char* badge;
    Tone median_tone, quality_tone;
  };
  // The badge needs both the median and the short-round share to pass. The second row fails by one
  // millisecond of median, with its share still at the limit. The third has a passing median but a
  // share of 0.21. The scores show the quality steps: 80 is up, 60 is still gold, 59.9 is down.
  const Case cases[] = {{600'000, 0.2, 80, "时长达标", Tone::Up, Tone::Up},
                        {599'999, 0.2, 60, "超短占比高", Tone::Down, Tone::Gold},
                        {600'000, 0.21, 59.9, "超短占比高", Tone::Up, Tone::Down}};
  for (const auto& k : cases) {
    auto q = row_candidate();
    q.metrics.median_holding_duration_ms = k.median;
    q.metrics.rounds_le_1m_ratio = k.short_share;
    q.metrics.copyability_score = k.score;
    auto r = d::result_row_view(1, q, false);
    EXPECT_EQ(r.badge, k.badge) << k.median;
    EXPECT_EQ(r.cells[8].tone, k.median_tone) << k.median;
    EXPECT_EQ(r.cells[11].tone, k.quality_tone) << k.score;
  }
}

namespace {

RankingReport filter_report() {
  RankingReport r;
  auto add = [&](bool qualified, std::vector<std::string> markets, int tempo) {
    RankedAddress c;
    // The current row count serves as a running number that keeps the addresses distinct.
    c.address = "0x" + std::string(38, '0') + (r.addresses.size() < 10 ? "0" : "") + std::to_string(r.addresses.size());
    c.qualified = qualified;
    c.metrics.top_markets = std::move(markets);
    c.metrics.strategy_tempo = static_cast<quillmarch::smart_money_search::model::AnalysisTempo>(tempo);
    // Read before the row is added, so the value is the rank minus one: rank 1 has 0, rank 2 has
    // 1.
    c.month_pnl = static_cast<double>(r.addresses.size());
    r.addresses.push_back(c);
  };
  add(true, {"BTC"}, 4);       // rank 1
  add(true, {"xyz:btc "}, 2);  // rank 2: a builder market counts as BTC
  add(false, {"HYPE"}, 4);     // rank 3
  add(true, {}, 0);            // rank 4: no preferred market
  add(true, {"TSLA"}, 3);      // rank 5
  add(true, {"km:GOLDX"}, 3);  // rank 6: an equity by the registry
  while (r.addresses.size() < 100) add(false, {"ETH"}, 1);
  // The filler rows above bring the report to exactly 100, which puts this one just outside the
  // top 100.
  add(true, {"CL"}, 5);  // rank 101
  return r;
}

// Keeps only the rank, which is the one-based position in the full report and does not change when
// rows are filtered or sorted.
std::vector<std::uint64_t> ranks(const d::ViewInputs& in) {
  std::vector<std::uint64_t> out;
  for (auto [rank, index] : d::visible_rows(in)) out.push_back(rank);
  return out;
}

}  // namespace

TEST(DiscoveryFormat, RowFilterKeepsReportRanks) {
  // The inputs hold a pointer to this optional, so it has to outlive them.
  const std::optional<RankingReport> report = filter_report();
  d::ViewInputs in;
  in.report = &report;
  // Knows only the one market. TSLA gets no answer here and still passes the equities filter, so
  // that filter does not depend on the lookup alone.
  in.category = [](std::string_view m) -> std::optional<std::string> {
    if (m == "km:GOLDX") return "stocks";
    return std::nullopt;
  };
  using M = d::DiscoveryMarketFilter;
  // show_all is off, so unqualified rows are left out: the HYPE filter finds nothing, as its only
  // row, rank 3, is unqualified. Rank 101 is missing from the top 100 but present under CL and
  // All.
  const std::pair<M, std::vector<std::uint64_t>> cases[] = {
      {M::Top100, {1, 2, 4, 5, 6}},   {M::Equities, {5, 6}}, {M::Btc, {1, 2}}, {M::Hype, {}}, {M::Cl, {101}},
      {M::All, {1, 2, 4, 5, 6, 101}},
  };
  for (const auto& [filter, want] : cases) {
    in.market_filter = filter;
    EXPECT_EQ(ranks(in), want) << static_cast<int>(filter);
  }
  in.market_filter = M::All;
  // Matches tempo 3, which filter_report() gives to ranks 5 and 6.
  in.style_filter = d::DiscoveryStyleFilter::Intraday;
  EXPECT_EQ(ranks(in), (std::vector<std::uint64_t>{5, 6}));
  in.style_filter = d::DiscoveryStyleFilter::All;
  // Lets unqualified rows through, so rank 3 now shows up under HYPE.
  in.show_all = true;
  in.market_filter = M::Hype;
  EXPECT_EQ(ranks(in), (std::vector<std::uint64_t>{3}));
  in.market_filter = M::Btc;
  // The first member of the pair means descending, so rank 2 with a PnL of 1 comes before rank 1
  // with 0.
  in.sort = std::pair{true, DiscoverySortKey::MonthPnl};
  EXPECT_EQ(ranks(in), (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(d::count_badges(in, 2)[2].count, 2u);
}

TEST(DiscoveryFormat, ControlsAndLabels) {
  using K = DiscoverySortKey;
  d::DiscoverySort sort;
  // The first click on a key picks that key's own direction, ascending for this share and
  // descending for the profit factor below. Another click on the same key flips it.
  sort = d::sort_after_click(sort, K::RoundsLeOneMinuteRatio);
  EXPECT_EQ(d::sort_chip_label(sort, K::RoundsLeOneMinuteRatio), std::pair(std::string("≤1分钟占比 ↑"), true));
  sort = d::sort_after_click(sort, K::RoundsLeOneMinuteRatio);
  EXPECT_EQ(d::sort_chip_label(sort, K::RoundsLeOneMinuteRatio).first, "≤1分钟占比 ↓");
  sort = d::sort_after_click(sort, K::Pf);
  EXPECT_EQ(sort, (d::DiscoverySort{std::pair{true, K::Pf}}));
  EXPECT_EQ(d::sort_chip_label(sort, K::Score), std::pair(std::string("排序分 ↕"), false));

  std::optional<RankingReport> report;
  d::ViewInputs in;
  // The pointer stays valid while the report is filled in later, so the same inputs see the empty
  // and the loaded state.
  in.report = &report;
  EXPECT_EQ(d::search_button_label(in), "开始搜索");
  EXPECT_EQ(d::last_result_line(in), "最后成功结果 —");
  in.searching = true;
  EXPECT_EQ(d::search_button_label(in), "搜索中…");
  auto badges = d::count_badges(in, 0);
  EXPECT_EQ(badges[0].label, "本轮");
  EXPECT_EQ(badges[0].count, 0u);
  report.emplace();
  report->qualified_count = 4;
  report->leaderboard_candidates = 9;
  // During a search the second badge shows this running count of 2; once searching is off it
  // returns to the report's 4.
  in.progress_qualified = 2;
  EXPECT_EQ(d::count_badges(in, 0)[0].count, 9u);  // no total yet: what "已分析" would show
  EXPECT_EQ(d::count_badges(in, 0)[1].count, 2u);
  in.progress_total = 25;
  EXPECT_EQ(d::count_badges(in, 0)[0].count, 25u);
  in.searching = false;
  EXPECT_EQ(d::count_badges(in, 0)[1].count, 4u);
  EXPECT_EQ(d::search_button_label(in), "重新搜索");
  // With pool figures present, the first badge takes the coverage of 200 over the 9 leaderboard
  // candidates, and the button offers the next batch.
  report->candidate_pool_size = 500;
  report->pool_coverage_count = 200;
  EXPECT_EQ(d::search_button_label(in), "分析下一批（200/500）");
  EXPECT_EQ(d::count_badges(in, 0)[0].count, 200u);
  // The whole pool is covered, so no new batch is left and the button offers to refresh the oldest
  // one.
  report->pool_coverage_count = 500;
  EXPECT_EQ(d::search_button_label(in), "更新最久一批");

  EXPECT_EQ(d::progress_counter(0, 0), "…");
  EXPECT_EQ(d::progress_counter(3, 25), "3/25");
  // A zero total gives 0 instead of a division by zero, and 30 of 25 is capped at 1 so that the
  // bar cannot overrun.
  EXPECT_EQ(d::progress_fraction(3, 0), 0.0f);
  EXPECT_EQ(d::progress_fraction(30, 25), 1.0f);
  EXPECT_EQ(d::empty_state(true, false, false).first, "本轮暂无精选地址");
  EXPECT_EQ(d::empty_state(false, true, false).first, "正在搜索");
  EXPECT_EQ(
      d::quality_rule_line(),
      "持仓时长质量：持仓中位数至少 10分，≤1分钟回合不超过 "
      "20%；≥5分钟可观察回合占比共同计入质量分。超短狙击账户不会进入精选；缺少这些指标的旧榜会隐藏，需重新搜索。");
  // Blanks and the part up to the colon are dropped, and the rest is put in upper case.
  EXPECT_EQ(d::market_symbol(" dex:hype "), "HYPE");
}
