// A changed coin's rounds worked out from its last flat point on: exactly the coin's rounds
// worked out from all its fills, where the fills since allow it, else all of them.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hl_common/types/fill.hpp>
#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/rounds.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

#include "../src/coin_round_tail.hpp"

namespace {

using namespace quillmarch::smart_money::data;
using hl_common::types::Fill;

constexpr std::uint64_t kT = 1'700'000'000'000;

Fill tail_fill(std::uint64_t tid, std::uint64_t t, bool buy, double start, const char* pnl = "0") {
  Fill f;
  f.coin = "BTC";
  f.side = buy ? "B" : "A";
  f.sz = "1";
  f.startPosition = std::to_string(start);
  f.px = std::to_string(100 + tid);
  f.time = t;
  f.tid = tid;
  f.oid = tid;
  f.hash = "0x" + std::to_string(tid);
  f.closedPnl = pnl;
  f.fee = "0.1";
  f.dir = buy ? "Open Long" : "Close Long";
  return f;
}

void add(SmartMoneySnapshot& s, const Fill& f) { add_fill(s, fill_identity(f), compact_fill(f)); }

// Two closed rounds, then a round opened at kT + 5000 (the last flat point) and added to in
// the next millisecond.
SmartMoneySnapshot with_history() {
  return snapshot_from_cached_fills(
      "0xabc", "",
      {tail_fill(1, kT + 1'000, true, 0), tail_fill(2, kT + 2'000, false, 1, "0.1"), tail_fill(3, kT + 3'000, true, 0),
       tail_fill(4, kT + 4'000, false, 1, "0.2"), tail_fill(5, kT + 5'000, true, 0), tail_fill(6, kT + 6'000, true, 1)},
      false);
}

void expect_same_tail(const CoinRoundTail& got, const CoinRoundTail& want, const std::string& what) {
  EXPECT_EQ(got.flat_ms, want.flat_ms) << what;
  EXPECT_EQ(got.running, want.running) << what;
  EXPECT_EQ(got.settled, want.settled) << what;
  EXPECT_EQ(got.rounds, want.rounds) << what;
  EXPECT_EQ(got.settled_figures, want.settled_figures) << what;
  EXPECT_EQ(got.tail_ids, want.tail_ids) << what;
  EXPECT_EQ(got.ids, want.ids) << what;
}

TEST(CoinRoundTail, TheFlatPointIsTheLastMillisecondStartedWithNoRoundOpen) {
  const SmartMoneySnapshot s = with_history();
  const CoinRoundsWorked whole = work_coin_rounds(s, "BTC", nullptr);
  ASSERT_TRUE(whole.tail);
  EXPECT_EQ(whole.tail->flat_ms, kT + 5'000);
  EXPECT_EQ(whole.tail->running, 0.0);
  EXPECT_EQ(whole.tail->settled, 2u);
  EXPECT_EQ(whole.tail->rounds, 3u);
  EXPECT_EQ(whole.tail->tail_ids.size(), 2u);
  EXPECT_EQ(whole.standing.standing, 0u);

  // A coin that never goes flat: its first millisecond is the point, with no position before.
  const SmartMoneySnapshot never = snapshot_from_cached_fills(
      "0xabc", "", {tail_fill(1, kT + 1'000, true, 3), tail_fill(2, kT + 2'000, true, 4)}, false);
  const CoinRoundsWorked open = work_coin_rounds(never, "BTC", nullptr);
  ASSERT_TRUE(open.tail);
  EXPECT_EQ(open.tail->flat_ms, kT + 1'000);
  EXPECT_EQ(open.tail->running, std::nullopt);
  EXPECT_EQ(open.tail->settled, 0u);
}

TEST(CoinRoundTail, NewFillsFromThePointOnWorkOutOnlyTheRoundsAfterIt) {
  struct Case {
    const char* what;
    std::vector<Fill> added;
    bool from_point;  // the rounds before the point stand
  };
  const Case cases[]{
      {"a close after the point", {tail_fill(7, kT + 7'000, false, 2, "0.3")}, true},
      {"a fill in the point's own millisecond", {tail_fill(7, kT + 5'000, true, 1)}, true},
      {"closed, then a new round",
       {tail_fill(7, kT + 7'000, false, 2, "0.3"), tail_fill(8, kT + 8'000, true, 0)},
       true},
      {"nothing new", {}, true},
      {"a fill before the point", {tail_fill(7, kT + 3'500, true, 1)}, false},
      {"a fill of a closed round's millisecond", {tail_fill(7, kT + 4'000, false, 0)}, false},
  };
  for (const Case& c : cases) {
    SmartMoneySnapshot s = with_history();
    const auto held = work_coin_rounds(s, "BTC", nullptr).tail;
    ASSERT_TRUE(held);
    for (const Fill& f : c.added) add(s, f);
    const CoinRoundsWorked got = work_coin_rounds(s, "BTC", held.get());
    const CoinRoundsWorked whole = work_coin_rounds(s, "BTC", nullptr);
    ASSERT_EQ(got.standing.standing, c.from_point ? held->settled : 0u) << c.what;
    if (c.from_point) {
      EXPECT_EQ(got.standing.held, held->rounds) << c.what;
    }
    // The rounds worked out are the whole coin's newest ones, the rest those that stand.
    ASSERT_EQ(got.rounds.size() + got.standing.standing, whole.rounds.size()) << c.what;
    EXPECT_TRUE(std::equal(got.rounds.begin(), got.rounds.end(), whole.rounds.begin())) << c.what;
    EXPECT_EQ(got.figures, whole.figures) << c.what;
    ASSERT_TRUE(got.tail && whole.tail) << c.what;
    expect_same_tail(*got.tail, *whole.tail, c.what);
  }
}

TEST(CoinRoundTail, AHeldFillGoneTakesAllTheCoinsFills) {
  SmartMoneySnapshot s = with_history();
  const auto held = work_coin_rounds(s, "BTC", nullptr).tail;
  ASSERT_TRUE(held);
  // The first fill moves to another coin: BTC's list no longer holds it.
  Fill moved = tail_fill(1, kT + 1'000, true, 0);
  moved.coin = "ETH";
  put_fill(s, fill_identity(moved), compact_fill(moved));
  const CoinRoundsWorked got = work_coin_rounds(s, "BTC", held.get());
  const CoinRoundsWorked whole = work_coin_rounds(s, "BTC", nullptr);
  EXPECT_EQ(got.standing.standing, 0u);
  EXPECT_EQ(got.rounds, whole.rounds);
  EXPECT_FALSE(s.round_fold);  // a replaced fill leaves no flat point to take
}

}  // namespace
