/*
 * Feeds small sets of fills through build_analysis_run and checks the finished run: checksum and
 * run id, source facts, orders by coin, metrics, summaries and strategy facts. build_fill makes
 * one fill, add_round a pair that opens and closes one unit, and build calls the function under
 * test. The default coverage spans the default window, so history counts as truncated just where a
 * test causes it. Several tests list fills or intervals out of order, because the order of the
 * input must not affect the result.
 */
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/analysis.hpp>

namespace {

using namespace quillmarch::smart_money_search;
using analysis::build_analysis_run;
using model::AnalysisCoverageInterval;
using model::AnalysisRun;
using model::AnalysisTempo;
using model::Fill;

constexpr const char* kAddr = "0x00000000000000000000000000000000000000ab";

Fill build_fill(std::string coin, std::uint64_t oid, std::uint64_t time, const char* side, const char* start,
                const char* pnl = "0", std::uint64_t tid = 0, bool crossed = true, const char* sz = "1") {
  Fill f;
  f.coin = std::move(coin);
  f.oid = oid;
  f.time = time;
  f.side = side;
  f.startPosition = start;
  f.sz = sz;
  // With a price of 10 the volume is ten times the size, and the fee of 0 makes a round's net PnL
  // equal to the pnl passed in.
  f.px = "10";
  f.closedPnl = pnl;
  f.fee = "0";
  f.feeToken = "USDC";
  f.crossed = crossed;
  // A tid of 0 means "use the oid", which gives fills of different orders different trade ids. A
  // test that needs a real 0 sets it after the call.
  f.tid = tid == 0 ? oid : tid;
  return f;
}

// A long round of one unit on `coin`: opened at `open`, closed at `close` with `pnl`.
void add_round(std::vector<Fill>& out, const std::string& coin, std::uint64_t open, std::uint64_t close,
               const char* pnl) {
  // Derived from the list's length, so successive rounds get 1000 and 1001, then 1002 and 1003,
  // and never share an order.
  const std::uint64_t oid = 1000 + out.size();
  out.push_back(build_fill(coin, oid, open, "B", "0"));
  out.push_back(build_fill(coin, oid + 1, close, "A", "1", pnl));
}

AnalysisRun build(const std::vector<Fill>& fills, std::uint64_t from = 0, std::uint64_t through = 10'000'000,
                  std::vector<AnalysisCoverageInterval> cov = {{0, 10'000'000, false}}, bool truncated = false) {
  // through is passed twice, before from and again as the window's end, so the number in a run id
  // equals that end in these tests.
  return build_analysis_run(fills, kAddr, "name", through, from, through, truncated, std::move(cov));
}

TEST(BuildAnalysisRun, WithoutFillsEverythingIsEmptyAndTheChecksumIsTheBasis) {
  const AnalysisRun run = build({}, 0, 99, {{10, 19, false}, {30, 39, true}});
  // This is the starting value of 64-bit FNV-1a, unchanged because no bytes were mixed in.
  EXPECT_EQ(run.source.input_checksum, "fnv1a64:cbf29ce484222325");
  EXPECT_EQ(run.source.fill_count, 0u);
  EXPECT_FALSE(run.source.observed_from_ms);
  EXPECT_TRUE(run.orders_by_coin.empty());
  EXPECT_TRUE(run.rounds.empty());
  EXPECT_TRUE(run.coin_summaries.empty());
  EXPECT_EQ(run.metrics.closed_rounds, 0u);
  EXPECT_EQ(run.metrics.copyability_score, 0.0);
  EXPECT_FALSE(run.metrics.profit_factor);
  EXPECT_EQ(run.metrics.strategy_tempo, AnalysisTempo::Unknown);
  EXPECT_FALSE(run.strategy_facts.taker_ratio);
  EXPECT_FALSE(run.account_summary.first_time);
  EXPECT_FALSE(run.account_summary.win_rate);
  // The gaps are 0 to 9, 20 to 29, the truncated instant 30 and 40 to 99. They mark the history
  // truncated although the flag passed in is false.
  ASSERT_EQ(run.source.known_gaps.size(), 4u);
  EXPECT_EQ(run.source.known_gaps[2].reason, "left_boundary_truncated");
  EXPECT_TRUE(run.source.history_truncated);
  EXPECT_TRUE(run.metrics.history_truncated);
  EXPECT_EQ(run.run_id, "local-v3-99-00000000000000000000000000000000000000ab-fnv1a64:cbf29ce484222325");
}

TEST(BuildAnalysisRun, ChecksumCoversEachDistinctFillsCompactFormAndAMarker) {
  Fill a = build_fill("BTC", 1, 5, "B", "0");
  std::string json;
  hl_common::types::write_json(a, json);
  // The byte 0xFF never occurs in UTF-8 text, so it ends a fill's JSON without ambiguity.
  json += '\xFF';
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The loop variable is unsigned because a signed '\xFF' would widen to all one bits and change
  // the upper bytes of the hash.
  for (unsigned char c : json) h = (h ^ c) * 0x100000001b3ull;
  // Sixteen hex digits and the terminator; the padding keeps leading zeros.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  // The same fill twice, and another with its identity but other contents, count once.
  Fill twin = a;
  // The changed price does not make another fill: identity ignores it, and the order below keeps
  // the price of 10.
  twin.px = "99";
  const AnalysisRun run = build({a, a, twin});
  EXPECT_EQ(run.source.input_checksum, std::string("fnv1a64:") + hex);
  EXPECT_EQ(run.source.fill_tids, std::vector<std::uint64_t>{1});
  EXPECT_EQ(run.metrics.fill_count, 1u);
  EXPECT_EQ(run.orders_by_coin.at("BTC").front().px, 10.0);
}

TEST(BuildAnalysisRun, EqualInputsInAnyOrderGiveByteEqualRuns) {
  std::vector<Fill> fills;
  for (int i = 0; i < 40; ++i)
    add_round(fills, i % 3 == 0 ? "ETH" : "BTC", 1000 * i, 1000 * i + 400000 + i, i % 4 == 0 ? "-2" : "3");
  fills.push_back(build_fill("SOL", 77, 5000, "B", "0", "0", 0));  // trade id 0 below
  // Set here because build_fill would have turned the 0 into the oid 77.
  fills.back().tid = 0;
  const std::string first = model::to_compact_json(build(fills));
  // The fixed seed makes a failing shuffle repeatable.
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(fills.begin(), fills.end(), rng);
    EXPECT_EQ(model::to_compact_json(build(fills)), first);
  }
}

TEST(BuildAnalysisRun, SpotFillsAreIdentifiedButNotAnalysed) {
  // Spot markets are told by a leading "@", a slash or the prefix "spot:" in either case; a blank
  // name is left out of the analysis as well.
  const std::vector<std::string> spot = {"@107", "PURR/USDC", "spot:HYPE", "SPOT:X1", " "};
  std::vector<Fill> fills;
  std::uint64_t oid = 1;
  for (const auto& coin : spot) {
    fills.push_back(build_fill(coin, oid, 100 + oid, "B", "0"));
    ++oid;
  }
  fills.push_back(build_fill(" BTC ", 50, 50, "B", "0"));
  fills.push_back(build_fill("spot", 51, 900, "B", "0"));  // too short to carry the prefix
  const AnalysisRun run = build(fills);
  // All seven fills count as source data, but just the two others reach the metrics and orders. "
  // BTC " keeps its blanks as a key.
  EXPECT_EQ(run.source.fill_count, spot.size() + 2);
  EXPECT_EQ(*run.source.observed_from_ms, 50u);
  EXPECT_EQ(*run.source.observed_through_ms, 900u);
  EXPECT_EQ(run.metrics.fill_count, 2u);
  EXPECT_EQ(run.orders_by_coin.size(), 2u);
  EXPECT_TRUE(run.orders_by_coin.contains(" BTC "));
  EXPECT_TRUE(run.orders_by_coin.contains("spot"));
}

TEST(BuildAnalysisRun, AddressIsTrimmedLoweredAndLosesEveryPrefixInTheRunId) {
  const struct {
    const char* given;
    const char* address;
    const char* id_part;
  } cases[] = {
      {" 0xAbC ", "0xabc", "abc"},
      {"0x0xAB", "0x0xab", "ab"},
      {"\u3000DEAD", "dead", "dead"},
  };
  for (const auto& c : cases) {
    const AnalysisRun run = build_analysis_run({}, c.given, "", 7, 0, 7, false, {});
    EXPECT_EQ(run.address, c.address) << c.given;
    EXPECT_EQ(run.run_id, std::string("local-v3-7-") + c.id_part + "-fnv1a64:cbf29ce484222325") << c.given;
  }
}

TEST(BuildAnalysisRun, WilsonBoundTempoAndMedianFollowTheRounds) {
  const struct {
    // One win in one round gives 1 / (1 + z²) = 0.2065 with z near 1.96, the 95% level. Exactly
    // 60000 ms is still UltraFast and counts as a round of at most one minute; 60001 ms is
    // Scalping and does not. The median of 1000 and 2001 is cut to a whole 1500.
    std::vector<std::uint64_t> durations;  // one round each
    int wins;
    double wilson;
    std::uint64_t median;
    AnalysisTempo tempo;
    std::uint64_t le_1m, copyable;
  } cases[] = {
      {{1000, 2001}, 2, 0.34237195209302676, 1500, AnalysisTempo::UltraFast, 2, 0},
      {{60000}, 1, 0.20654931437723742, 60000, AnalysisTempo::UltraFast, 1, 0},
      {{60001}, 0, 0.0, 60001, AnalysisTempo::Scalping, 0, 0},
      {{300000, 300000, 300000, 300000, 300000, 300000, 300000, 300000, 300000, 300000},
       7,
       0.3967781474611453,
       300000,
       AnalysisTempo::Scalping,
       0,
       10},
      {{900001}, 1, 0.20654931437723742, 900001, AnalysisTempo::Intraday, 0, 1},
      {{700'000'000}, 1, 0.20654931437723742, 700'000'000, AnalysisTempo::Position, 0, 1},
  };
  for (const auto& c : cases) {
    std::vector<Fill> fills;
    std::uint64_t t = 1'000'000;
    int won = 0;
    for (std::uint64_t d : c.durations) {
      // The first `wins` rounds gain and the rest lose. The next one starts 10 ms after the close,
      // so rounds on the one coin never overlap.
      add_round(fills, "BTC", t, t + d, won++ < c.wins ? "5" : "-1");
      t += d + 10;
    }
    // The window is widened because the longest round closes near 701,000,000 ms, beyond the
    // default end.
    const AnalysisRun run = build(fills, 0, 2'000'000'000, {{0, 2'000'000'000, false}});
    const auto& m = run.metrics;
    EXPECT_EQ(m.closed_rounds, c.durations.size());
    EXPECT_EQ(m.wins, static_cast<std::uint64_t>(c.wins));
    if (c.durations.size() != 2) {
      EXPECT_DOUBLE_EQ(m.wilson_lower_bound, c.wilson) << c.durations.front();
    }
    EXPECT_EQ(m.median_holding_duration_ms, c.median);
    EXPECT_EQ(m.strategy_tempo, c.tempo);
    EXPECT_EQ(run.strategy_facts.median_closed_holding_ms, c.median);
    EXPECT_EQ(m.rounds_le_1m, c.le_1m);
    EXPECT_EQ(m.copyable_rounds, c.copyable);
  }
}

TEST(BuildAnalysisRun, AmountsAndDrawdownWalkTheRoundsByCloseTime) {
  std::vector<Fill> fills;
  // Closed in the order +5, -3, +1, -4, listed out of order.
  add_round(fills, "A", 400, 4000, "-4");
  add_round(fills, "D", 100, 1000, "5");
  add_round(fills, "B", 300, 3000, "1");
  add_round(fills, "C", 200, 2000, "-3");
  // Binding a reference to a member of the temporary run keeps the whole run alive for the rest of
  // the test.
  const auto& m = build(fills).metrics;
  EXPECT_DOUBLE_EQ(m.net_pnl, -1.0);
  // By close time the total runs 5, 2, 3, -1, so the deepest fall is from the peak of 5 to -1.
  EXPECT_DOUBLE_EQ(m.max_drawdown, 6.0);
  // There is no net profit to divide by, so the ratio takes a fixed, very large value that fails a
  // drawdown limit.
  EXPECT_EQ(m.drawdown_to_net_profit, 1000000000.0);
  EXPECT_DOUBLE_EQ(m.gross_profit, 6.0);
  EXPECT_DOUBLE_EQ(m.gross_loss, 7.0);
  ASSERT_TRUE(m.profit_factor);
  EXPECT_DOUBLE_EQ(*m.profit_factor, 6.0 / 7.0);
  EXPECT_DOUBLE_EQ(m.average_win, 3.0);
  EXPECT_DOUBLE_EQ(m.average_loss, -3.5);
  EXPECT_EQ(m.active_days, 1u);

  std::vector<Fill> winners;
  add_round(winners, "BTC", 100, 1000, "5");
  const auto& w = build(winners).metrics;
  // Without losses the factor has no divisor and stays unset instead of becoming infinite.
  EXPECT_FALSE(w.profit_factor);
  EXPECT_EQ(w.average_loss, 0.0);
  EXPECT_EQ(w.drawdown_to_net_profit, 0.0);
}

TEST(BuildAnalysisRun, SummariesTopMarketsAndTakerRatio) {
  std::vector<Fill> fills;
  // Realized PnL: ETH 10, BTC 10, SOL -5; volumes (px 10): ETH 50, BTC 50, SOL 60.
  fills.push_back(build_fill("ETH", 1, 10, "B", "0", "10", 0, true, "5"));
  fills.push_back(build_fill("BTC", 2, 11, "B", "0", "10", 0, true, "5"));
  fills.push_back(build_fill("SOL", 3, 12, "B", "0", "-5", 0, true, "6"));
  // A size of 0 adds no volume, but the fill still makes a fourth order. It is the one maker
  // order, which gives a taker ratio of 3 / 4.
  fills.push_back(build_fill("SOL", 4, 13, "B", "6", "0", 0, false, "0"));
  const AnalysisRun run = build(fills);
  std::vector<std::string> coins;
  for (const auto& s : run.coin_summaries) coins.push_back(s.coin);
  // Summaries are sorted by realized PnL and top markets by volume, both from the highest down
  // with ties in name order. SOL is therefore last in one list and first in the other.
  EXPECT_EQ(coins, (std::vector<std::string>{"BTC", "ETH", "SOL"}));
  EXPECT_EQ(run.strategy_facts.top_markets, (std::vector<std::string>{"SOL", "BTC", "ETH"}));
  EXPECT_EQ(run.metrics.top_markets, run.strategy_facts.top_markets);
  ASSERT_TRUE(run.strategy_facts.taker_ratio);
  EXPECT_DOUBLE_EQ(*run.strategy_facts.taker_ratio, 0.75);
  EXPECT_EQ(run.account_summary.coin_count, 3u);
  EXPECT_EQ(run.account_summary.order_count, 4u);
  EXPECT_DOUBLE_EQ(run.account_summary.volume, 160.0);

  std::vector<Fill> many;
  const char* names[] = {"A", "B", "C", "D", "E", "F", "G"};
  for (int i = 0; i < 7; ++i)
    many.push_back(build_fill(names[i], 10 + i, 10, "B", "0", "0", 0, true, names[i][0] == 'D' ? "9" : "1"));
  // The list stops at five coins: D leads with a volume of 90, then the ties at 10 follow by name,
  // leaving out F and G.
  EXPECT_EQ(build(many).strategy_facts.top_markets, (std::vector<std::string>{"D", "A", "B", "C", "E"}));
}

TEST(BuildAnalysisRun, CoverageIsSortedAndAGapMarksTheHistoryTruncated) {
  const AnalysisRun run = build({}, 10, 39, {{30, 39, false}, {10, 19, false}});
  ASSERT_EQ(run.source.coverage_intervals.size(), 2u);
  EXPECT_EQ(run.source.coverage_intervals[0].from_ms, 10u);
  ASSERT_EQ(run.source.known_gaps.size(), 1u);
  EXPECT_EQ(run.source.known_gaps[0].from_ms, 20u);
  EXPECT_TRUE(run.source.history_truncated);
  EXPECT_TRUE(run.metrics.history_truncated);
  const AnalysisRun whole = build({}, 10, 39, {{10, 39, false}});
  EXPECT_FALSE(whole.source.history_truncated);
  // The flag passed in is enough by itself, even when the coverage has no gap.
  EXPECT_TRUE(build({}, 10, 39, {{10, 39, false}}, true).metrics.history_truncated);
}

TEST(BuildAnalysisRun, ZeroTradeIdFillsAreListedByIdentity) {
  Fill a = build_fill("BTC", 1, 5, "B", "0");
  a.tid = 0;
  Fill b = build_fill("BTC", 2, 6, "B", "1");
  b.tid = 0;
  const AnalysisRun run = build({b, a, b});
  // Without a trade id, fills are told apart by a text identity. The repeated b counts once, and
  // the list is sorted although b came first.
  ASSERT_EQ(run.source.fill_ids.size(), 2u);
  EXPECT_LT(run.source.fill_ids[0], run.source.fill_ids[1]);
  EXPECT_TRUE(model::is_zero_fill_identity(run.source.fill_ids[0]));
  EXPECT_TRUE(run.source.fill_tids.empty());
  EXPECT_EQ(run.source.fill_count, 2u);
}

}  // namespace
