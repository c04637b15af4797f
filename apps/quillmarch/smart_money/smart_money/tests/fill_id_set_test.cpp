// The flat identity set answers as an ordered tree set does: the same members in the same
// order after every kind of insertion, and the same answers along the way.
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/fill_id_set.hpp>

namespace {

using quillmarch::smart_money::data::FillIdSet;
using Ids = std::vector<std::uint64_t>;

void expect_same(const FillIdSet& flat, const std::set<std::uint64_t>& tree, const std::string& where) {
  EXPECT_EQ(Ids(flat.begin(), flat.end()), Ids(tree.begin(), tree.end())) << where;
  EXPECT_EQ(flat.size(), tree.size()) << where;
  EXPECT_EQ(flat.empty(), tree.empty()) << where;
}

TEST(SmartMoneyFillIdSet, InsertionsAnswerAsTheTreeSet) {
  constexpr std::uint64_t kHash = 0x8000000000000000ULL;  // identities of fills without a trade id
  struct Case {
    const char* name;
    Ids start;  // inserted one by one
    Ids one_by_one;
    Ids range;  // inserted as a range
    Ids other;  // a second set added whole
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}, {}},
      {"rising live fills", {1, 2, 3}, {4, 5, 5}, {}, {}},
      {"in the middle and before all", {10, 20, 30}, {15, 5, 20, 35}, {}, {}},
      {"trade ids before hashed identities", {1, 2, kHash | 7, kHash | 9}, {3, kHash | 8, 3}, {}, {}},
      {"unsorted range with repeats", {4, 8}, {}, {9, 1, 8, 8, 3, 1}, {}},
      {"range into an empty set", {}, {}, {7, 3, 3, 5}, {}},
      {"other set: all held", {1, 2, 3, 4}, {}, {}, {2, 4}},
      {"other set: after all", {1, 2}, {}, {}, {3, 9}},
      {"other set: interleaved", {2, 4, 6}, {}, {}, {1, 3, 4, 7}},
      {"other set into an empty one", {}, {}, {}, {5, 6}},
      {"other set empty", {5}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    FillIdSet flat;
    std::set<std::uint64_t> tree;
    for (const std::uint64_t id : c.start) {
      flat.insert(id);
      tree.insert(id);
    }
    for (const std::uint64_t id : c.one_by_one) {
      const auto [at, added] = flat.insert(id);
      const auto [tat, tadded] = tree.insert(id);
      EXPECT_EQ(added, tadded) << c.name << " " << id;
      EXPECT_EQ(*at, *tat) << c.name << " " << id;
    }
    flat.insert(c.range.begin(), c.range.end());
    tree.insert(c.range.begin(), c.range.end());
    FillIdSet other;
    other.insert(c.other.begin(), c.other.end());
    flat.insert_all(other);
    tree.insert(c.other.begin(), c.other.end());
    expect_same(flat, tree, c.name);
    for (const std::uint64_t probe :
         {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{4}, std::uint64_t{9}, kHash | 8})
      EXPECT_EQ(flat.contains(probe), tree.contains(probe)) << c.name << " " << probe;
  }
}

TEST(SmartMoneyFillIdSet, HintedInsertsBuildInOrderAndRecoverFromAWrongHint) {
  FillIdSet flat;
  for (std::uint64_t id = 1; id <= 5; ++id) EXPECT_EQ(*flat.insert(flat.end(), id * 10), id * 10);
  EXPECT_EQ(*flat.insert(flat.begin(), 30), 30u);  // held: the place of the held one
  EXPECT_EQ(*flat.insert(flat.end(), 25), 25u);    // hint wrong: placed where it belongs
  EXPECT_EQ(*flat.insert(flat.begin(), 5), 5u);
  EXPECT_EQ(Ids(flat.begin(), flat.end()), (Ids{5, 10, 20, 25, 30, 40, 50}));
  EXPECT_EQ(flat, (FillIdSet{50, 40, 30, 25, 20, 10, 5, 5}));
  EXPECT_NE(flat, (FillIdSet{5, 10}));
  EXPECT_EQ(flat.find(26), flat.end());
  EXPECT_EQ(*flat.find(25), 25u);
}

}  // namespace
