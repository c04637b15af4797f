/*
 * Checks how TWAP history rows, position snapshots, loaded fills and slice fills are turned into
 * trading rounds, running TWAPs and order entries. Two helpers build rows and fills with round
 * numbers, so expected prices can be worked out by hand. The tests go from merging rows and
 * picking the latest one, through building rounds and merging them into a snapshot, to adding
 * slice fills to a running TWAP. They share no mutable state, but inside a test later blocks often
 * reuse what earlier ones left behind.
 */
#include <gtest/gtest.h>

#include <quillmarch/smart_money/twap.hpp>

namespace {

using namespace quillmarch::smart_money::data;
using hl_twap_history::TwapHistoryRow;

// Already in milliseconds, so offsets added to it come back unchanged in the rounds. Rows given as
// 1'700'000'000 are in seconds and are scaled by 1000.
constexpr std::uint64_t kT = 1'700'000'000'000;

// The defaults describe a fully executed buy of 5 for 500, an average price of 100.
TwapHistoryRow history_row(std::uint64_t id, std::uint64_t time, const char* status, const char* coin = "BTC",
                           const char* side = "B", const char* executed_sz = "5", const char* executed_ntl = "500",
                           std::uint64_t start = 0) {
  TwapHistoryRow r;
  r.twapId = id;
  r.time = time;
  r.status.status = status;
  r.state.coin = coin;
  r.state.side = side;
  r.state.sz = executed_sz;
  r.state.executedSz = executed_sz;
  r.state.executedNtl = executed_ntl;
  r.state.timestamp = start;
  return r;
}

// The signed change d sets both side and size: -5 becomes side "A" with size 5. The start position
// plus d is the position after the fill, so 5 and -5 end flat.
CompactFill twap_fill(std::uint64_t t, double start, double d, double px, std::uint64_t tid) {
  CompactFill f;
  f.coin = "BTC";
  f.side = d > 0 ? "B" : "A";
  f.sz = d > 0 ? d : -d;
  f.time_ms = t;
  f.start_position = start;
  f.px = px;
  f.tid = tid;
  f.oid = tid;
  return f;
}

TEST(SmartMoneyTwapHistory, StatusesAndMerging) {
  EXPECT_TRUE(twap_status_is_active("  ACTIVATED "));
  EXPECT_TRUE(twap_status_is_active("ACTIVE"));
  // "error" is neither active nor terminal, so one predicate is not the negation of the other.
  EXPECT_FALSE(twap_status_is_active("error"));
  EXPECT_TRUE(twap_status_is_terminal(" Terminated"));
  EXPECT_FALSE(twap_status_is_terminal("error"));

  // The row with id 2 comes first because it is one second earlier; time ranks before id.
  std::vector<TwapHistoryRow> rows = {history_row(2, 1'700'000'000, "activated"),
                                      history_row(1, 1'700'000'001, "finished")};
  EXPECT_TRUE(merge_twap_history_rows(rows, std::vector<TwapHistoryRow>{}) == false);
  const auto copy = rows;
  EXPECT_FALSE(merge_twap_history_rows(rows, copy));
  EXPECT_EQ(rows[0].twapId, 2u);  // an unchanged merge leaves the order as it was

  // The same instant in milliseconds is the same row: replaced, reported as a change.
  EXPECT_TRUE(merge_twap_history_rows(rows, {history_row(2, 1'700'000'000'000, "activated")}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].time, 1'700'000'000'000u);
  EXPECT_FALSE(merge_twap_history_rows(rows, {history_row(2, 1'700'000'000'000, "activated")}));
  // A new status of the same TWAP is another row; rows sort by time, id, status.
  EXPECT_TRUE(merge_twap_history_rows(rows, {history_row(2, 1'700'000'000, "finished")}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status.status, "activated");
  // This row was given in seconds yet sorts after the millisecond row of the same instant. Times
  // must be compared in one unit, or 1'700'000'000 would come first.
  EXPECT_EQ(rows[1].status.status, "finished");
  EXPECT_EQ(rows[1].twapId, 2u);
}

TEST(SmartMoneyTwapHistory, LatestRowsAndActiveTwaps) {
  // Both rows have the same time, and b reverses their order. The terminal status must win the tie
  // whatever the input order, or a finished TWAP could show as running.
  const std::vector<TwapHistoryRow> a = {history_row(1, 100, "activated"), history_row(1, 100, "finished")};
  const std::vector<TwapHistoryRow> b = {history_row(1, 100, "finished"), history_row(1, 100, "activated")};
  EXPECT_EQ(latest_twap_history_rows(a).at(1).status.status, "finished");
  EXPECT_EQ(latest_twap_history_rows(b).at(1).status.status, "finished");
  EXPECT_TRUE(active_twaps_from_history(a).empty());
  const auto active =
      active_twaps_from_history({history_row(7, 100, "activated", "xyz:GOLD"), history_row(8, 100, "finished")});
  ASSERT_EQ(active.size(), 1u);
  // The venue is the part of the coin before the colon, while the state keeps the full name.
  EXPECT_EQ(active.at(7).venue, "xyz");
  EXPECT_EQ(active.at(7).state.coin, "xyz:GOLD");
}

TEST(SmartMoneyTwapHistory, BetterExecutionWins) {
  struct Case {
    const char *ts, *tn, *cs, *cn;
    bool copied;
  };
  // Columns are current size and notional, candidate size and notional, and whether the candidate
  // is taken. Size decides first and notional breaks a tie: 10/600 replaces 10/500, but 9/900 does
  // not. A larger size without a notional, 12 against 10, is refused.
  const Case cases[] = {
      {"10", "", "10", "500", true},    {"10", "500", "12", "", false},   {"10", "500", "0", "0", false},
      {"0", "", "3", "30", true},       {"10", "500", "12", "600", true}, {"10", "500", "10", "600", true},
      {"10", "500", "9", "900", false},
  };
  for (const Case& c : cases) {
    hl_twap_history::TwapState t, cand;
    t.executedSz = c.ts;
    t.executedNtl = c.tn;
    cand.executedSz = c.cs;
    cand.executedNtl = c.cn;
    keep_larger_twap_execution(t, cand);
    // In the refused cases the candidate's size differs from the current one, so equality can only
    // come from copying.
    EXPECT_EQ(t.executedSz == c.cs && t.executedNtl == c.cn, c.copied) << c.ts << "/" << c.tn << " vs " << c.cs;
  }
}

TEST(SmartMoneyTwapRounds, SummaryRounds) {
  FillMap no_fills;
  // +5 then -5: one closed round with both ids.
  auto rounds = build_twap_summary_rounds_with_fills(
      {history_row(1, kT + 100'000, "finished", "BTC", "B", "5", "500", kT + 50'000),
       history_row(2, kT + 300'000, "finished", "BTC", "A", "5", "600", kT + 200'000)},
      {}, no_fills);
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_TRUE(rounds[0].twap_summary);
  EXPECT_EQ(rounds[0].order_ids, (std::vector<std::uint64_t>{1, 2}));
  // The round ends at the closing TWAP's row time, not at its start of kT + 200'000.
  EXPECT_EQ(rounds[0].closed_at_ms, kT + 300'000u);
  // Entry is 500 / 5 = 100 and exit 600 / 5 = 120, each from its own TWAP's notional and size.
  EXPECT_EQ(rounds[0].entry_px, 100.0);
  EXPECT_EQ(rounds[0].exit_px, 120.0);
  EXPECT_FALSE(rounds[0].partial);
  // PnL stays empty even though both prices are known.
  EXPECT_FALSE(rounds[0].pnl);

  // Still holding +5: open on the position, without PnL.
  std::map<std::string, PositionSnapshot> pos = {{"BTC", PositionSnapshot{"BTC", 5, 600, 101, 25}}};
  rounds = build_twap_summary_rounds_with_fills(
      {history_row(1, kT + 100'000, "finished", "BTC", "B", "5", "500", kT + 50'000)}, pos, no_fills);
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_TRUE(rounds[0].is_open);
  // The position's 101 takes precedence over the 500 / 5 = 100 of the execution.
  EXPECT_EQ(rounds[0].entry_px, 101.0);
  EXPECT_FALSE(rounds[0].pnl);

  // A fill that flattened the position between two TWAPs closes the round at its time.
  FillMap fills = {{9, twap_fill(kT + 150'000, 5, -5, 130, 9)}};
  rounds = build_twap_summary_rounds_with_fills(
      {history_row(1, kT + 100'000, "finished", "BTC", "B", "5", "500", kT + 50'000),
       history_row(2, kT + 300'000, "finished", "BTC", "A", "2", "200", kT + 200'000)},
      {{"BTC", PositionSnapshot{"BTC", -2, 200, 100, 0}}}, fills);
  // The fill takes +5 to 0, then the sale of 2 opens a short that matches the position of -2.
  // Without the fill the sum would be +3 and disagree with the position.
  ASSERT_EQ(rounds.size(), 2u);
  EXPECT_TRUE(rounds[1].is_open);
  EXPECT_EQ(rounds[0].closed_at_ms, kT + 150'000u);
  EXPECT_EQ(rounds[0].exit_px, 130.0);
  EXPECT_FALSE(rounds[0].partial);

  // Executions summing to 10 against a position of 10.000005 agree (tolerance 1e-5); against 10.1 every round
  // of the coin is partial.
  const std::vector<TwapHistoryRow> ten = {
      history_row(1, kT + 100'000, "finished", "BTC", "B", "10", "1000", kT + 50'000)};
  pos = {{"BTC", PositionSnapshot{"BTC", 10.000005, 1000, 100, 0}}};
  EXPECT_FALSE(build_twap_summary_rounds_with_fills(ten, pos, no_fills)[0].partial);
  pos = {{"BTC", PositionSnapshot{"BTC", 10.1, 1000, 100, 0}}};
  EXPECT_TRUE(build_twap_summary_rounds_with_fills(ten, pos, no_fills)[0].partial);

  // Spaced capitals count as terminal; a side "AB" is ignored.
  EXPECT_EQ(build_twap_summary_rounds_with_fills({history_row(1, 100, " FINISHED ")}, {}, no_fills).size(), 1u);
  EXPECT_TRUE(
      build_twap_summary_rounds_with_fills({history_row(1, 100, "finished", "BTC", "AB")}, {}, no_fills).empty());
}

TEST(SmartMoneyTwapRounds, MergeIntoRounds) {
  // Every round built here carries order id 1, which ties it to the TWAP with that id in the
  // history.
  const auto twap_round = [](std::uint64_t open, std::optional<std::uint64_t> close, bool is_open) {
    RoundTrip r;
    r.coin = "BTC";
    r.opened_at_ms = open;
    r.closed_at_ms = close;
    r.is_open = is_open;
    r.twap_summary = true;
    r.is_long = true;
    r.order_ids = {1};
    return r;
  };
  // A closed TWAP round before the coin's first loaded fill stays; one after it goes.
  SmartMoneySnapshot s;
  s.fills[5] = twap_fill(1000, 0, 1, 10, 5);
  s.twap_rounds = {twap_round(500, 800, false), twap_round(1500, 2000, false)};
  merge_twap_summary_rounds(s);
  // The loaded fill adds no round of its own: merging works with the rounds already in the
  // snapshot and the TWAP rounds.
  ASSERT_EQ(s.rounds.size(), 1u);
  EXPECT_EQ(s.rounds[0].opened_at_ms, 500u);
  // It brings a summary for its perpetual coin.
  ASSERT_EQ(s.coin_summaries.size(), 1u);
  EXPECT_EQ(s.account.coin_count, 1u);
  // Merging again replaces the TWAP rounds instead of adding more.
  merge_twap_summary_rounds(s);
  EXPECT_EQ(s.rounds.size(), 1u);

  // A refresh drops open perpetual rounds that no position backs and rebuilds the TWAP rounds.
  RoundTrip stale;
  stale.coin = "ETH";
  stale.is_open = true;
  s.rounds.push_back(stale);
  s.twap_history = {history_row(1, kT + 100'000, "finished", "BTC", "B", "5", "500", kT + 50'000)};
  // The result is false although the ETH round goes and the TWAP rounds are rebuilt, so it cannot
  // be read as "rounds changed".
  EXPECT_FALSE(refresh_twap_summary_rounds(s));
  ASSERT_EQ(s.twap_rounds.size(), 1u);
  for (const auto& r : s.rounds) EXPECT_NE(r.coin, "ETH");

  // An open TWAP round whose TWAP has only an "activated" row is dropped.
  SmartMoneySnapshot o;
  o.twap_history = {history_row(1, 100, "activated")};
  o.twap_rounds = {twap_round(100, std::nullopt, true)};
  merge_twap_summary_rounds(o);
  EXPECT_TRUE(o.rounds.empty());
}

TEST(SmartMoneyTwapSlices, EvidenceProgressAndPending) {
  ActiveTwap t;
  t.twap_id = 3;
  t.state.executedSz = "0";
  t.state.executedNtl = "0";
  EXPECT_TRUE(apply_active_twap_slice_evidence(t, 11, 1.5, 60));
  // A slice is identified by its id, here 11. Seeing it again changes nothing, so repeated
  // deliveries do not count twice.
  EXPECT_FALSE(apply_active_twap_slice_evidence(t, 11, 1.5, 60));
  EXPECT_TRUE(apply_active_twap_slice_evidence(t, 12, 1, 40));
  // 1.5 + 1 = 2.5 and 60 + 40 = 100, written back as text without trailing zeros.
  EXPECT_EQ(t.state.executedSz, "2.5");
  EXPECT_EQ(t.state.executedNtl, "100");

  // The map holds a copy, so slice 13 below does not reach t, which is used again further down.
  std::map<std::uint64_t, ActiveTwap> running = {{3, t}};
  hl_user_twap_slice_fills::TwapSliceFill slice;
  slice.twapId = 3;
  slice.fill.px = " 40 ";
  slice.fill.sz = "1";
  slice.fill.tid = 13;
  hl_user_twap_slice_fills::TwapSliceFill other = slice;
  // TWAP 4 is not in the running map, so its slice is passed over while the one for TWAP 3 still
  // counts.
  other.twapId = 4;
  EXPECT_TRUE(apply_active_twap_slice_fills(running, {slice, other}));
  EXPECT_FALSE(apply_active_twap_slice_fills(running, {slice}));
  EXPECT_EQ(running.at(3).state.executedSz, "3.5");

  SmartMoneySnapshot s;
  s.active_twaps[3] = t;
  s.pending_twap_slice_fills[3][20] = {1, 10};
  // TWAP 9 is not running and its history row is terminal, so its pending slice is dropped instead
  // of waiting on.
  s.pending_twap_slice_fills[9][21] = {1, 10};
  s.twap_history = {history_row(9, 100, "finished")};
  EXPECT_TRUE(reconcile_pending_twap_slice_fills(s));
  EXPECT_TRUE(s.pending_twap_slice_fills.empty());
  // Slices 11 and 12 came with t, and the pending slice 20 joins them.
  EXPECT_EQ(s.active_twaps.at(3).slice_fills.size(), 3u);
  EXPECT_FALSE(reconcile_pending_twap_slice_fills(s));
}

TEST(SmartMoneyTwapSlices, HistoryRowsAsOrders) {
  auto o =
      twap_historical_order(history_row(4, 1'700'000'000, "terminated", "BTC", "A", "2", "200", 1'699'999'000'000));
  ASSERT_TRUE(o);
  // The status means "terminated after a partial fill". It is chosen although executed and planned
  // size are both 2; with nothing executed, the same "terminated" row below reads as cancelled.
  EXPECT_EQ(o->status, "部分成交后终止");
  EXPECT_EQ(o->avg_px, 100.0);
  EXPECT_EQ(o->side, "卖出");
  // The order takes the row's time, scaled from seconds, not the TWAP's start time.
  EXPECT_EQ(o->time_ms, 1'700'000'000'000u);
  EXPECT_EQ(twap_historical_order(history_row(4, 1, "terminated", "BTC", "A", "0", "0"))->status, "已取消");
  EXPECT_EQ(twap_historical_order(history_row(4, 1, "finished"))->status, "已完成");
  // A TWAP that is still active yields no historical order.
  EXPECT_FALSE(twap_historical_order(history_row(4, 1, "activated")));
}

}  // namespace
