#include <cstdint>
#include <random>
#include <unordered_set>

#include <gtest/gtest.h>

#include <id_set/id_set.hpp>

namespace {

using id_set::IdSet;

TEST(IdSet, EachIdOnceZeroAndTheLargestAmongThem) {
  IdSet s(10);
  EXPECT_TRUE(s.empty());
  EXPECT_FALSE(s.contains(0));
  for (std::uint64_t id : {std::uint64_t{0}, std::uint64_t{7}, UINT64_MAX}) {
    EXPECT_TRUE(s.insert(id)) << id;
    EXPECT_FALSE(s.insert(id)) << id;
    EXPECT_TRUE(s.contains(id)) << id;
  }
  EXPECT_EQ(s.size(), 3u);
  EXPECT_FALSE(s.contains(8));
  s.clear();
  EXPECT_TRUE(s.empty());
  for (std::uint64_t id : {std::uint64_t{0}, std::uint64_t{7}, UINT64_MAX}) EXPECT_FALSE(s.contains(id)) << id;
  EXPECT_TRUE(s.insert(7));
}

// The feeds' rule (insert, then forget everything once past the limit) gives the same answers
// as with a node-based set, over consecutive ids as the exchange numbers them, repeats and
// random ids; and a new id into a full set forgets the others first.
TEST(IdSet, MatchesTheNodeSetUnderTheFeedsRule) {
  constexpr std::size_t kLimit = 1000;
  IdSet flat(kLimit + 1);
  std::unordered_set<std::uint64_t> plain;
  std::mt19937_64 rng(7);
  std::uint64_t next = 5'000'000'000;
  for (int i = 0; i < 20'000; ++i) {
    const std::uint64_t pick = rng() % 4;
    const std::uint64_t id = pick == 0 ? rng() : pick == 1 ? next - rng() % 50 : next++;
    const bool fresh = plain.insert(id).second;
    ASSERT_EQ(flat.insert(id), fresh) << i;
    if (plain.size() > kLimit) plain.clear();
    if (flat.size() > kLimit) flat.clear();
    ASSERT_EQ(flat.size(), plain.size()) << i;
  }
  IdSet full(3);
  for (std::uint64_t id : {1, 2, 3}) full.insert(id);
  EXPECT_TRUE(full.insert(4));
  EXPECT_EQ(full.size(), 1u);
  EXPECT_FALSE(full.contains(1));
  EXPECT_TRUE(full.contains(4));
}

}  // namespace
