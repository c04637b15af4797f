// A changed coin's rounds worked out from its last flat point on: exactly the coin's rounds
// worked out from all its fills, where the fills since allow it, else all of them.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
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

Fill tail_fill(std::uint64_t tid, std::uint64_t t, bool buy, double start, const char* pnl = "0",
               const char* coin = "BTC", const char* sz = "1") {
  Fill f;
  f.coin = coin;
  f.side = buy ? "B" : "A";
  f.sz = sz;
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
  // Both hold the snapshot's list of the coin's fills, sharing its chunks.
  ASSERT_TRUE(got.ids && want.ids) << what;
  EXPECT_EQ(*got.ids, *want.ids) << what;
  const auto [g, w] = got.ids->past_shared(*want.ids);
  EXPECT_TRUE(g == got.ids->end() && w == want.ids->end()) << what;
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

// Coins whose flat points show what the whole build must get right: BTC's history above; ETH,
// three rounds opened and closed in one millisecond (their close times tie, and their results'
// sum depends on the order they are added in), then one closed after its flat point; SOL, a
// position its fills do not hold (an open round from its orders after its fold's); AVAX, never
// flat; DOGE, identities out of time order (a fill after the point with a low identity, one
// before it with a high one); a spot coin.
SmartMoneySnapshot many_coins() {
  std::vector<Fill> fills{
      tail_fill(1, kT + 1'000, true, 0),
      tail_fill(2, kT + 2'000, false, 1, "0.1"),
      tail_fill(3, kT + 3'000, true, 0),
      tail_fill(4, kT + 4'000, false, 1, "0.2"),
      tail_fill(5, kT + 5'000, true, 0),
      tail_fill(6, kT + 6'000, true, 1),
      tail_fill(10, kT + 10'000, true, 0, "0", "ETH"),
      tail_fill(11, kT + 10'000, false, 1, "0.1", "ETH"),
      tail_fill(12, kT + 10'000, true, 0, "0", "ETH"),
      tail_fill(13, kT + 10'000, false, 1, "0.2", "ETH"),
      tail_fill(14, kT + 10'000, true, 0, "0", "ETH"),
      tail_fill(15, kT + 10'000, false, 1, "0.3", "ETH"),
      tail_fill(16, kT + 11'000, true, 0, "0", "ETH"),
      tail_fill(17, kT + 12'000, false, 1, "0.4", "ETH"),
      tail_fill(20, kT + 20'000, true, 0, "0", "SOL"),
      tail_fill(21, kT + 21'000, false, 1, "0.5", "SOL"),
      tail_fill(22, kT + 22'000, true, 0, "0", "SOL"),
      tail_fill(23, kT + 23'000, false, 1, "-0.5", "SOL"),
      tail_fill(30, kT + 30'000, true, 3, "0", "AVAX"),
      tail_fill(31, kT + 31'000, true, 4, "0", "AVAX"),
      tail_fill(60, kT + 40'000, true, 0, "0", "DOGE"),
      tail_fill(63, kT + 41'000, true, 1, "0", "DOGE"),
      tail_fill(61, kT + 42'000, false, 2, "0.7", "DOGE", "2"),
      tail_fill(62, kT + 43'000, true, 0, "0", "DOGE"),
      tail_fill(55, kT + 44'000, true, 1, "0", "DOGE"),
      tail_fill(70, kT + 50'000, true, 0, "0", "@7"),
      tail_fill(71, kT + 51'000, false, 1, "0.6", "@7"),
      tail_fill(72, kT + 52'000, true, 0, "0", "@7"),
  };
  for (Fill& f : fills)
    if (f.coin == "@7") f.dir = f.side == "B" ? "Buy" : "Sell";
  SmartMoneySnapshot s = snapshot_from_cached_fills("0xabc", "", fills, false);
  PositionSnapshot sol;
  sol.coin = "SOL";
  sol.size = 1;
  sol.entry_px = 120;
  sol.position_value = 121;
  sol.unrealized_pnl = 1;
  s.positions["SOL"] = sol;
  rebuild_snapshot_analytics(s);
  return s;
}

const std::vector<std::string> kManyCoins{"@7", "AVAX", "BTC", "DOGE", "ETH", "SOL"};

TEST(CoinRoundTail, TheWholeBuildLeavesEachCoinThePointALiveUpdateWouldMake) {
  const SmartMoneySnapshot s = many_coins();
  ASSERT_TRUE(s.round_fold && s.round_fold->made_for(s.rounds));
  ASSERT_EQ(s.round_fold->tails.size(), kManyCoins.size());
  for (const std::string& coin : kManyCoins) {
    const CoinRoundTail* built = s.round_fold->tail_of(coin);
    ASSERT_TRUE(built) << coin;
    const CoinRoundsWorked live = work_coin_rounds(s, coin, nullptr);
    ASSERT_TRUE(live.tail) << coin;
    expect_same_tail(*built, *live.tail, coin);
  }
  // What the cases are there for, as the fold found it.
  const auto& tails = s.round_fold;
  EXPECT_EQ(tails->tail_of("ETH")->settled, 3u);
  EXPECT_EQ(tails->tail_of("ETH")->settled_figures.st.n, 3u);
  // The tied rounds oldest first are the list's order reversed, not the order the fold made them
  // in (0.1 + 0.2 + 0.3 is 0.6000000000000001).
  EXPECT_EQ(tails->tail_of("ETH")->settled_figures.st.gross_win, 0.3 + 0.2 + 0.1);
  EXPECT_EQ(tails->tail_of("SOL")->rounds, 3u);
  EXPECT_EQ(tails->tail_of("AVAX")->running, std::nullopt);
  EXPECT_EQ(tails->tail_of("DOGE")->tail_ids, (std::vector<std::uint64_t>{55, 62}));
  EXPECT_EQ(tails->tail_of("@7")->settled, 1u);
}

TEST(CoinRoundTail, TheFirstLiveUpdateAfterAWholeBuildTakesItsPoint) {
  struct Case {
    const char* coin;
    Fill added;
  };
  const Case cases[]{
      {"BTC", tail_fill(80, kT + 7'000, false, 2, "0.3")},
      {"ETH", tail_fill(80, kT + 13'000, true, 0, "0", "ETH")},
      {"SOL", tail_fill(80, kT + 24'000, true, 0, "0", "SOL")},
      {"AVAX", tail_fill(80, kT + 32'000, false, 5, "0.1", "AVAX")},
      {"DOGE", tail_fill(80, kT + 43'000, true, 1, "0", "DOGE")},  // in the point's own millisecond
      {"@7", tail_fill(80, kT + 53'000, false, 1, "0.2", "@7")},
  };
  for (const Case& c : cases) {
    SmartMoneySnapshot s = many_coins();
    const auto held = std::ranges::find(s.round_fold->tails, c.coin, &CoinRoundTail::coin);
    ASSERT_NE(held, s.round_fold->tails.end()) << c.coin;
    const std::shared_ptr<const CoinRoundTail> tail = *held;
    add(s, c.added);
    const CoinRoundsWorked got = work_coin_rounds(s, c.coin, tail.get());
    const CoinRoundsWorked whole = work_coin_rounds(s, c.coin, nullptr);
    EXPECT_EQ(got.standing.standing, tail->settled) << c.coin;
    EXPECT_EQ(got.standing.held, tail->rounds) << c.coin;
    if (std::string_view(c.coin) != "AVAX") {
      EXPECT_GT(got.standing.standing, 0u) << c.coin;
    }
    ASSERT_EQ(got.rounds.size() + got.standing.standing, whole.rounds.size()) << c.coin;
    EXPECT_TRUE(std::equal(got.rounds.begin(), got.rounds.end(), whole.rounds.begin())) << c.coin;
    EXPECT_EQ(got.figures, whole.figures) << c.coin;
    ASSERT_TRUE(got.tail && whole.tail) << c.coin;
    expect_same_tail(*got.tail, *whole.tail, c.coin);
  }
}

// A fill table the index does not cover leaves no flat point: a live update would find the
// coin's fills by a walk and make none either.
TEST(CoinRoundTail, NoPointWithoutAFillIndex) {
  SmartMoneySnapshot s = many_coins();
  s.fill_ids_by_coin.clear();
  rebuild_snapshot_analytics(s);
  ASSERT_TRUE(s.round_fold);
  EXPECT_TRUE(s.round_fold->tails.empty());
  EXPECT_EQ(s.rounds, many_coins().rounds);
}

}  // namespace
