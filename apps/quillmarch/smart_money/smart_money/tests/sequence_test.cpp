/*
 * Checks sequence_round_fills, which orders fills so that each one starts where the position
 * before it ended, as far as the data allows. A slow reference in this file applies the same rule
 * by scanning, and random inputs go through both, with results compared step by step. Fixed seeds
 * make a failing round repeatable. Hand-worked cases and one long chain pin the expected order
 * without the reference.
 */
#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/rounds.hpp>

namespace {

using namespace quillmarch::smart_money::data;

CompactFill sized_fill(std::uint64_t t, const char* side, double sz, double start, std::uint64_t tid) {
  CompactFill f;
  f.coin = "BTC";
  f.side = side;
  f.time_ms = t;
  f.sz = sz;
  f.start_position = start;
  f.tid = tid;
  f.px = 1;
  return f;
}

// A side other than "B" counts as a sell, so start plus this value is the position after the fill.
double signed_size(const CompactFill& f) { return f.side == "B" ? f.sz : -f.sz; }

// The ordering rule written out literally: scan the group for every pick, swap-remove.
std::vector<SequencedFill> literal_sequence(const std::vector<CompactFill>& fills) {
  std::vector<CompactFill> sorted = fills;
  // Stability matters: fills of one millisecond keep their input order, which settles picks
  // between equal trade ids.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const CompactFill& a, const CompactFill& b) { return a.time_ms < b.time_ms; });
  std::vector<SequencedFill> out;
  // The position after the last placed fill. It is empty only before the first pick and carries
  // over from one millisecond to the next.
  std::optional<double> r;
  std::size_t i = 0;
  while (i < sorted.size()) {
    std::size_t j = i;
    std::vector<CompactFill> g;
    while (j < sorted.size() && sorted[j].time_ms == sorted[i].time_ms) g.push_back(sorted[j++]);
    while (!g.empty()) {
      std::optional<std::size_t> pick;
      // First choice: a fill that starts at the running position, lowest trade id first. The
      // strict comparison leaves a tie with the earlier place in the group.
      if (r) {
        for (std::size_t k = 0; k < g.size(); ++k)
          if (std::fabs(g[k].start_position - *r) <= 1e-6 && (!pick || g[k].tid < g[*pick].tid)) pick = k;
      }
      if (!pick) {
        for (std::size_t k = 0; k < g.size(); ++k) {
          bool head = true;
          // A chain head is a fill whose start is not where another fill of the group ends.
          // Skipping k itself matters for size 0, since such a fill ends at its own start and
          // would rule itself out.
          for (std::size_t m = 0; m < g.size(); ++m)
            if (m != k && std::fabs(g[m].start_position + signed_size(g[m]) - g[k].start_position) <= 1e-6)
              head = false;
          if (!head) continue;
          // Flat uses a much tighter tolerance than matching: a start of 5e-7 can follow a
          // position of 0 but is not flat.
          const bool flat_k = std::fabs(g[k].start_position) < 1e-9;
          if (!pick) {
            pick = k;
            continue;
          }
          const bool flat_p = std::fabs(g[*pick].start_position) < 1e-9;
          // A flat start beats a lower trade id; ids decide only when both candidates are flat or
          // neither is.
          if (flat_k != flat_p) {
            if (flat_k) pick = k;
          } else if (g[k].tid < g[*pick].tid) {
            pick = k;
          }
        }
      }
      // Reached when the remaining fills form no head, as in a cycle: a buy 0 -> 1 and a sell 1 ->
      // 0 each follow the other. The lowest trade id then breaks it.
      if (!pick) {
        for (std::size_t k = 0; k < g.size(); ++k)
          if (!pick || g[k].tid < g[*pick].tid) pick = k;
      }
      CompactFill f = g[*pick];
      // The last fill moves into the gap, which changes places and so later ties. The ordering
      // under test has to reproduce this, not just pick by trade id.
      g[*pick] = g.back();
      g.pop_back();
      out.push_back({r, f, r && std::fabs(f.start_position - *r) > 1e-6});
      // The position continues from the fill's own start, not the expected one, so a gap is
      // flagged once: expecting 1 and meeting a buy of 1 at 3, the next expectation is 4.
      r = f.start_position + signed_size(f);
    }
    i = j;
  }
  return out;
}

std::vector<std::uint64_t> tids(const std::vector<SequencedFill>& s) {
  std::vector<std::uint64_t> out;
  for (const auto& x : s) out.push_back(x.fill.tid);
  return out;
}

TEST(SmartMoneySequence, SameMillisecondChains) {
  // Open 0 -> 2 listed before a close 1 -> 0: with a running position of 1 the close comes
  // first; without one the close is still first, as the only chain head.
  const std::vector<CompactFill> with_r = {sized_fill(1, "B", 1, 0, 1), sized_fill(2, "B", 2, 0, 2),
                                           sized_fill(2, "A", 1, 1, 3)};
  EXPECT_EQ(tids(sequence_round_fills(with_r)), (std::vector<std::uint64_t>{1, 3, 2}));
  const std::vector<CompactFill> no_r = {sized_fill(2, "B", 2, 0, 2), sized_fill(2, "A", 1, 1, 3)};
  EXPECT_EQ(tids(sequence_round_fills(no_r)), (std::vector<std::uint64_t>{3, 2}));

  const auto s = sequence_round_fills({sized_fill(1, "B", 1, 0, 1), sized_fill(5, "B", 1, 3, 2)});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_FALSE(s[0].expected_start);
  EXPECT_EQ(s[1].expected_start, 1.0);
  EXPECT_TRUE(s[1].start_mismatch);
}

// Small random groups with few distinct positions, repeated trade ids (ties on place) and
// chains, cycles and breaks: the fast ordering must equal the literal one exactly.
TEST(SmartMoneySequence, MatchesTheLiteralRuleOnRandomGroups) {
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    const int n = 1 + static_cast<int>(rng() % 14);
    const int times = 1 + static_cast<int>(rng() % 3);
    std::vector<CompactFill> fills;
    for (int k = 0; k < n; ++k) {
      // The cast to int comes before the subtraction, as unsigned 0 - 2 would wrap. The offsets of
      // 5e-7 here and 3e-7 in the size add up to at most 8e-7, so they stay within the matching
      // tolerance but make a start not flat.
      const double start = static_cast<double>(static_cast<int>(rng() % 5) - 2) + (rng() % 4 == 0 ? 5e-7 : 0.0);
      const double sz = static_cast<double>(rng() % 3) + (rng() % 5 == 0 ? 3e-7 : 0.0);
      fills.push_back(sized_fill(rng() % times, rng() % 2 ? "B" : "A", sz, start, rng() % 4));
    }
    const auto fast = sequence_round_fills(fills);
    const auto literal = literal_sequence(fills);
    ASSERT_EQ(fast.size(), literal.size());
    for (std::size_t k = 0; k < fast.size(); ++k) {
      ASSERT_EQ(fast[k].fill, literal[k].fill) << "round " << round << " step " << k;
      ASSERT_EQ(fast[k].expected_start, literal[k].expected_start);
      ASSERT_EQ(fast[k].start_mismatch, literal[k].start_mismatch);
    }
  }
}

// Groups too large for the direct scan go through the tree; chains run through them and
// some positions repeat, so every branch of the pick is taken.
TEST(SmartMoneySequence, MatchesTheLiteralRuleOnLargeGroups) {
  std::mt19937_64 rng(777);
  for (int round = 0; round < 60; ++round) {
    const int n = 30 + static_cast<int>(rng() % 60);
    std::vector<CompactFill> fills;
    double p = static_cast<double>(static_cast<int>(rng() % 3) - 1);
    for (int k = 0; k < n; ++k) {
      const bool buy = rng() % 2;
      const double sz = static_cast<double>(rng() % 3);
      // About one start in six jumps to a random position and breaks the chain; the others
      // continue from p.
      const double start = rng() % 6 == 0 ? static_cast<double>(static_cast<int>(rng() % 7) - 3) : p;
      fills.push_back(sized_fill(1 + rng() % 2, buy ? "B" : "A", sz, start, rng() % 40));
      p = start + (buy ? sz : -sz);
    }
    // Shuffling hides the chain, so input order cannot give the answer away.
    std::shuffle(fills.begin(), fills.end(), rng);
    const auto fast = sequence_round_fills(fills);
    const auto literal = literal_sequence(fills);
    ASSERT_EQ(fast.size(), literal.size());
    for (std::size_t k = 0; k < fast.size(); ++k) {
      ASSERT_EQ(fast[k].fill, literal[k].fill) << "round " << round << " step " << k;
      ASSERT_EQ(fast[k].expected_start, literal[k].expected_start);
      ASSERT_EQ(fast[k].start_mismatch, literal[k].start_mismatch);
    }
  }
}

TEST(SmartMoneySequence, ThickBookSweepKeepsItsChain) {
  // One taker order against 400 makers in one millisecond, listed backwards.
  std::vector<CompactFill> fills;
  // Trade ids run against the chain too: the first link, k = 0, has the highest id, 1000. Only the
  // positions can give the order, and multiples of 0.5 are exact in a double, so plain equality
  // holds below.
  for (int k = 399; k >= 0; --k) fills.push_back(sized_fill(7, "B", 0.5, 0.5 * k, 1000 - k));
  const auto s = sequence_round_fills(fills);
  ASSERT_EQ(s.size(), 400u);
  for (int k = 0; k < 400; ++k) {
    EXPECT_EQ(s[k].fill.start_position, 0.5 * k);
    EXPECT_FALSE(s[k].start_mismatch);
  }
}

}  // namespace
