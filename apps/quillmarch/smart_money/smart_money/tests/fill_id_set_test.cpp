// The identity set answers as an ordered tree set does: the same members in the same order after
// every kind of insertion, and the same answers along the way; copies sharing its chunks never see
// each other's changes.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/fill_id_set.hpp>

namespace {

using quillmarch::smart_money::data::CoinFillIds;
using quillmarch::smart_money::data::FillIdSet;
using Ids = std::vector<std::uint64_t>;

template <class Set>
void expect_same(const Set& flat, const std::set<std::uint64_t>& tree, const std::string& where) {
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

// Random sets of thousands of identities (several chunks each), copied, changed and merged
// into one another the way snapshots are: live identities at the end, older ones in the middle,
// ranges, and a stored set taking the seen one's identities. Every set, and every copy taken
// before a change, reads as its tree set throughout.
TEST(SmartMoneyFillIdSet, CopiesAndMergesOfLargeSetsAnswerAsTheirTreeSets) {
  std::mt19937_64 rng(5);
  const auto below = [&](std::uint64_t n) { return rng() % n; };
  struct Pair {
    FillIdSet set;
    std::set<std::uint64_t> tree;
  };
  std::vector<Pair> sets(3);
  std::uint64_t top = 0;
  for (int step = 0; step < 1500; ++step) {
    Pair& a = sets[below(sets.size())];
    const Pair& b = sets[below(sets.size())];
    // Now and then a copy sharing a's chunks, which a's change must not reach (the sets are
    // read whole then: reading them at every step made the test take a minute).
    const bool check = step % 8 == 0;
    const Pair before = check ? a : Pair{};
    switch (below(8)) {
      case 0:
      case 1:
      case 2: {  // live identities, above all
        const std::uint64_t id = top += 1 + below(3);
        EXPECT_TRUE(a.set.insert(id).second);
        a.tree.insert(id);
        break;
      }
      case 3: {  // an older identity, held or not
        const std::uint64_t id = below(top + 1);
        const auto [at, added] = a.set.insert(id);
        EXPECT_EQ(added, a.tree.insert(id).second) << step;
        EXPECT_EQ(*at, id) << step;
        break;
      }
      case 4: {  // a range, unsorted, with repeats
        std::vector<std::uint64_t> more;
        for (std::uint64_t k = below(600); k > 0; --k) more.push_back(below(top + 700));
        a.set.insert(more.begin(), more.end());
        a.tree.insert(more.begin(), more.end());
        top = std::max(top, a.tree.empty() ? 0 : *a.tree.rbegin());
        break;
      }
      case 5:
      case 6: {  // another set's identities
        const FillIdSet other = b.set;
        a.set.insert_all(other);
        a.tree.insert(b.tree.begin(), b.tree.end());
        EXPECT_EQ(other, b.set) << step;
        break;
      }
      default:  // a copy replaces a set now and then
        a = b;
        break;
    }
    if (check) {
      expect_same(before.set, before.tree, "copy before step " + std::to_string(step));
      expect_same(a.set, a.tree, "step " + std::to_string(step));
      for (const Pair& p : sets) EXPECT_EQ(p.set == a.set, p.tree == a.tree) << step;
    }
    EXPECT_EQ(a.set.size(), a.tree.size()) << step;
    const std::uint64_t probe = below(top + 2);
    EXPECT_EQ(a.set.contains(probe), a.tree.contains(probe)) << step;
    if (::testing::Test::HasFailure()) break;
  }
  // The stream made large sets of several chunks each.
  for (const Pair& p : sets) {
    expect_same(p.set, p.tree, "at the end");
    EXPECT_GT(p.set.size(), 3000u);
  }
}

// Two copies of a long set (the older chunks shared by one array, as a live stream leaves them),
// one changed at the end, in the middle, or erased from: it reads as its tree set given the same
// steps, the other as the set it was copied from, and a change to the other afterwards leaves
// the first as it was. Both kinds of set: the snapshot's and a coin's list (smaller chunks).
template <class Set>
class SmartMoneyFillIdSetCopies : public ::testing::Test {};
using SetKinds = ::testing::Types<FillIdSet, CoinFillIds>;
TYPED_TEST_SUITE(SmartMoneyFillIdSetCopies, SetKinds);

TYPED_TEST(SmartMoneyFillIdSetCopies, NeverSeeEachOthersChanges) {
  using Set = TypeParam;
  using Tree = std::set<std::uint64_t>;
  constexpr std::uint64_t kN = 12'000;  // tens of chunks
  constexpr std::uint64_t kTop = 2 * kN;
  struct Change {
    const char* name;
    std::function<void(Set&)> set;
    std::function<void(Tree&)> tree;
  };
  const auto both = [](const char* name, auto f) { return Change{name, f, f}; };
  const auto erase_from = [](auto& s, std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t id = first; id <= last; ++id) s.erase(id);
  };
  const Ids others = [] {
    Ids v;
    for (std::uint64_t id = 5'001; id < 7'000; id += 2) v.push_back(id);
    return v;
  }();
  const std::vector<Change> changes = {
      both("append", [](auto& s) { s.insert(kTop + 2); }),
      both("append past a few chunks",
           [](auto& s) {
             for (std::uint64_t id = kTop + 2; id < kTop + 6'000; id += 2) s.insert(id);
           }),
      both("insert before the newest", [](auto& s) { s.insert(kTop - 1); }),
      both("insert in the first chunk", [](auto& s) { s.insert(3); }),
      both("split a middle chunk",
           [](auto& s) {
             for (std::uint64_t id = 9'001; id < 11'500; id += 2) s.insert(id);
           }),
      {"merge a range into the middle", [&](Set& s) { s.insert(others.begin(), others.end()); },
       [&](Tree& t) { t.insert(others.begin(), others.end()); }},
      {"take another set's identities",
       [&](Set& s) {
         Set more;
         more.insert(others.begin(), others.end());
         s.insert_all(more);
       },
       [&](Tree& t) { t.insert(others.begin(), others.end()); }},
      both("erase a middle identity", [](auto& s) { s.erase(10'000); }),
      both("erase a middle chunk's worth", [&](auto& s) { erase_from(s, 8'000, 9'200); }),
      both("erase the newest", [&](auto& s) { erase_from(s, kTop - 3'000, kTop); }),
      both("erase the oldest", [&](auto& s) { erase_from(s, 0, 3'000); }),
      both("erase all but the first", [&](auto& s) { erase_from(s, 3, kTop); }),
  };
  for (const auto& c : changes) {
    Set original;
    Tree tree;
    for (std::uint64_t id = 2; id <= kTop; id += 2) original.insert(id), tree.insert(id);
    Set a = original, b = original;
    Tree want = tree;
    c.set(a);
    c.tree(want);
    expect_same(a, want, c.name);
    expect_same(b, tree, c.name);
    EXPECT_NE(a, b) << c.name;
    EXPECT_EQ(b, original) << c.name;
    // The identities before the places past the shared chunks are the same in both.
    const auto [in_a, in_b] = a.past_shared(b);
    EXPECT_TRUE(std::equal(a.begin(), in_a, b.begin(), in_b)) << c.name;
    // Whether each holds all of the other, and what it holds besides, as the tree sets say.
    for (const auto& [x, y, tx, ty] : {std::tuple{&a, &b, &want, &tree}, std::tuple{&b, &a, &tree, &want}}) {
      Ids added, plain;
      const bool holds = x->holds_all_of(*y, added);
      EXPECT_EQ(holds, std::includes(tx->begin(), tx->end(), ty->begin(), ty->end())) << c.name;
      std::set_difference(tx->begin(), tx->end(), ty->begin(), ty->end(), std::back_inserter(plain));
      if (holds) {
        EXPECT_EQ(added, plain) << c.name;
      }
    }
    // A set made afresh from the same identities (no chunk shared) compares equal.
    Set fresh;
    for (const std::uint64_t id : want) fresh.insert(id);
    EXPECT_EQ(fresh, a) << c.name;
    EXPECT_EQ(a, Ids(want.begin(), want.end())) << c.name;
    EXPECT_EQ(a[a.size() / 2], *std::next(want.begin(), static_cast<std::ptrdiff_t>(want.size() / 2))) << c.name;
    // And the other way round: the changed copy keeps what it holds.
    b.insert(kTop + 1);
    b.erase(2);
    expect_same(a, want, std::string(c.name) + ", the other changed");
  }
}

}  // namespace
