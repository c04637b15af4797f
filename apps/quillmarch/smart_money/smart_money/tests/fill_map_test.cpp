#include <quillmarch/smart_money/fill_map.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace {

using namespace quillmarch::smart_money::data;

CompactFill map_test_fill(std::uint64_t tid, double px = 1) {
  CompactFill f;
  f.coin = "C" + std::to_string(tid % 7);
  f.side = tid % 2 ? "B" : "A";
  f.tid = tid;
  f.oid = tid / 3;
  f.px = px;
  f.time_ms = 1'700'000'000'000 + tid;
  return f;
}

std::map<std::uint64_t, CompactFill> map_test_plain(const FillMap& m) {
  std::map<std::uint64_t, CompactFill> out;
  for (const auto& [id, f] : m) out.emplace(id, f);
  return out;
}

// A table of `n` fills with identities 2, 4, ... (room for odd ones between).
FillMap map_test_evens(std::uint64_t n) {
  FillMap m;
  for (std::uint64_t i = 1; i <= n; ++i) m.emplace(2 * i, map_test_fill(2 * i));
  return m;
}

// A change made to a copy never reaches the table it was copied from: not its fills' values,
// nor the fills it holds (the same objects before and after), whichever chunk the change
// touches or splits.
TEST(FillMap, AChangeToACopyLeavesTheOriginalAsItWas) {
  const std::uint64_t n = 3 * FillMap::kChunk;  // three full chunks
  struct Case {
    const char* name;
    std::function<void(FillMap&)> change;
  };
  const std::vector<Case> cases = {
      {"append above every identity", [&](FillMap& m) { m.emplace(2 * n + 2, map_test_fill(2 * n + 2)); }},
      {"insert in the middle", [](FillMap& m) { m.emplace(101, map_test_fill(101)); }},
      {"split a chunk",
       [](FillMap& m) {
         for (std::uint64_t id = 1; id < 2 * FillMap::kChunk; id += 2) m.emplace(id, map_test_fill(id));
       }},
      {"replace a fill", [](FillMap& m) { m.insert_or_assign(40, map_test_fill(40, 9)); }},
      {"edit a fill", [](FillMap& m) { m[40].px = 9; }},
      {"erase a fill", [](FillMap& m) { m.erase(40); }},
      {"erase a whole chunk", [](FillMap& m) { erase_if(m, [](const auto& e) { return e.first <= 256; }); }},
      {"clear", [](FillMap& m) { m.clear(); }},
  };
  for (const auto& c : cases) {
    const FillMap original = map_test_evens(n);
    const auto before = map_test_plain(original);
    std::vector<const CompactFill*> held;
    for (const auto& [id, f] : original) held.push_back(&f);
    FillMap copy = original;
    c.change(copy);
    EXPECT_EQ(map_test_plain(original), before) << c.name;
    std::size_t k = 0;
    for (const auto& [id, f] : original) EXPECT_EQ(&f, held[k++]) << c.name << " fill " << id;
    EXPECT_NE(copy, original) << c.name;
  }
}

// The copy shares the fills it did not change (held once), and equal tables compare equal.
TEST(FillMap, ACopySharesItsUnchangedFills) {
  const FillMap original = map_test_evens(300);
  FillMap copy = original;
  EXPECT_EQ(copy, original);
  copy.insert_or_assign(40, map_test_fill(40, 9));
  EXPECT_EQ(&copy.at(2), &original.at(2));
  EXPECT_EQ(&copy.at(598), &original.at(598));
  EXPECT_NE(&copy.at(40), &original.at(40));
  EXPECT_EQ(copy.at(40).px, 9);
  EXPECT_EQ(original.at(40).px, 1);
  EXPECT_THROW((void)original.at(41), std::out_of_range);
}

// Random inserts, replacements, edits and erases, with copies taken and dropped on the way, end
// as a std::map given the same steps; every copy keeps what it held when it was taken.
TEST(FillMap, EqualsAMapOverRandomChanges) {
  std::mt19937_64 rng(11);
  FillMap m;
  std::map<std::uint64_t, CompactFill> plain;
  std::vector<std::pair<FillMap, std::map<std::uint64_t, CompactFill>>> copies;
  for (int step = 0; step < 6000; ++step) {
    const std::uint64_t id = rng() % 2000;
    switch (rng() % 6) {
      case 0:
      case 1: {
        const bool added = m.try_emplace(id, map_test_fill(id)).second;
        EXPECT_EQ(added, plain.try_emplace(id, map_test_fill(id)).second);
        break;
      }
      case 2:
        m.insert_or_assign(id, map_test_fill(id, static_cast<double>(step)));
        plain.insert_or_assign(id, map_test_fill(id, static_cast<double>(step)));
        break;
      case 3:
        if (plain.contains(id)) {
          m[id].px = -static_cast<double>(step);
          plain[id].px = -static_cast<double>(step);
        }
        break;
      case 4: EXPECT_EQ(m.erase(id), plain.erase(id)); break;
      default:
        if (copies.size() < 8)
          copies.emplace_back(m, plain);
        else
          copies.erase(copies.begin() + static_cast<long>(rng() % copies.size()));
    }
    ASSERT_EQ(m.size(), plain.size());
    EXPECT_EQ(m.contains(id), plain.contains(id));
  }
  EXPECT_EQ(map_test_plain(m), plain);
  for (const auto& [copy, at_copy] : copies) EXPECT_EQ(map_test_plain(copy), at_copy);
}

// A walk through ascending identities, each searched for from the place of the last one found,
// finds what a search of the whole table finds: in a table whose chunks were filled, split by
// inserts in their middle and thinned by erases, for sparse and dense walks, identities the
// table lacks among them and past its end.
TEST(FillMap, ASearchFromTheLastPlaceFindsWhatTheWholeSearchFinds) {
  std::mt19937_64 rng(23);
  FillMap m;
  EXPECT_EQ(m.find_from(m.begin(), 5), m.end());
  for (std::uint64_t id = 0; id < 6000; id += 3) m.emplace(id, map_test_fill(id));
  for (int k = 0; k < 1500; ++k) m.emplace(rng() % 6000, map_test_fill(k));
  for (int k = 0; k < 800; ++k) m.erase(rng() % 6000);
  for (const std::uint64_t every : {1u, 2u, 7u, 40u, 700u, 5000u}) {
    auto from = m.begin();
    std::size_t found = 0;
    for (std::uint64_t id = rng() % every; id < 6100; id += every) {
      const auto want = m.find(id);
      const auto got = m.find_from(from, id);
      ASSERT_EQ(got, want) << "every " << every << " id " << id;
      if (got == m.end()) continue;
      EXPECT_EQ((*got).first, id);
      from = got;
      ++found;
    }
    EXPECT_GT(found, 0u) << every;
  }
}

// Two copies of a long table (the older chunks shared by one array, as a live stream leaves
// them), one changed at the end, in the middle, or erased from: each reads as a std::map given
// the same steps, the other keeps every fill it held (the same objects), a change to the other
// afterwards leaves the first as it was, and only appends read as appended to the original.
TEST(FillMap, CopiesOfALongTableNeverSeeEachOthersChanges) {
  using Plain = std::map<std::uint64_t, CompactFill>;
  const std::uint64_t n = 20 * FillMap::kChunk;
  struct Change {
    const char* name;
    bool appended;
    std::function<void(FillMap&)> table;
    std::function<void(Plain&)> plain;
  };
  const auto both = [](const char* name, auto f, bool appended = false) { return Change{name, appended, f, f}; };
  const std::uint64_t top = 2 * n;
  const std::vector<Change> changes = {
      both(
          "append", [&](auto& m) { m.emplace(top + 2, map_test_fill(top + 2)); }, true),
      both(
          "append past a few chunks",
          [&](auto& m) {
            for (std::uint64_t id = top + 2; id <= top + 2 * 5 * FillMap::kChunk; id += 2)
              m.emplace(id, map_test_fill(id));
          },
          true),
      both("insert before the newest", [&](auto& m) { m.emplace(top - 1, map_test_fill(top - 1)); }),
      both("insert in the first chunk", [](auto& m) { m.emplace(3, map_test_fill(3)); }),
      both("split a middle chunk",
           [](auto& m) {
             for (std::uint64_t id = 1001; id < 1001 + 2 * 2 * FillMap::kChunk; id += 2)
               m.emplace(id, map_test_fill(id));
           }),
      both("replace a middle fill", [](auto& m) { m.insert_or_assign(1000, map_test_fill(1000, 9)); }),
      both("edit the newest fill", [&](auto& m) { m[top].px = 9; }),
      both("erase a middle fill", [](auto& m) { m.erase(1000); }),
      both("erase the newest chunks",
           [&](auto& m) { erase_if(m, [&](const auto& e) { return e.first > top - 3 * FillMap::kChunk; }); }),
      both("erase the oldest chunks",
           [](auto& m) { erase_if(m, [](const auto& e) { return e.first <= 6 * FillMap::kChunk; }); }),
      both("erase all but the first", [](auto& m) { erase_if(m, [](const auto& e) { return e.first > 2; }); }),
  };
  for (const auto& c : changes) {
    const FillMap original = map_test_evens(n);
    FillMap a = original, b = original;
    std::vector<const CompactFill*> held;
    for (const auto& [id, f] : b) held.push_back(&f);
    Plain want = map_test_plain(original);
    c.table(a);
    c.plain(want);
    EXPECT_EQ(map_test_plain(a), want) << c.name;
    EXPECT_EQ(map_test_plain(b), map_test_plain(original)) << c.name;
    std::size_t k = 0;
    for (const auto& [id, f] : b) EXPECT_EQ(&f, held[k++]) << c.name << " fill " << id;
    EXPECT_NE(a, b) << c.name;
    EXPECT_EQ(b, original) << c.name;
    const auto [appended, from] = a.appended_to(original);
    EXPECT_EQ(appended, c.appended) << c.name;
    if (appended) {
      EXPECT_EQ((*from).first, top + 2) << c.name;
    }
    // And the other way round: the changed copy keeps what it holds.
    const Plain a_was = map_test_plain(a);
    b.emplace(top + 1, map_test_fill(top + 1));
    b.erase(2);
    EXPECT_EQ(map_test_plain(a), a_was) << c.name;
    // A table made fill by fill to the same entries compares equal to the changed one.
    FillMap same;
    for (auto it = a.begin(); it != a.end(); ++it) same.insert_shared((*it).first, it.shared(), false);
    EXPECT_EQ(same, a) << c.name;
  }
}

// Replacing a fill of a snapshot copy (a merged fill of the same identity) leaves the snapshot it
// was copied from, and whatever reads it, with the fill it had.
TEST(FillMap, ReplacingAFillOfASnapshotCopyLeavesTheOriginal) {
  SmartMoneySnapshot a;
  for (std::uint64_t id = 1; id <= 500; ++id) put_fill(a, id, map_test_fill(id));
  const CompactFill* read = &a.fills.at(250);
  SmartMoneySnapshot b = a;
  put_fill(b, 250, map_test_fill(250, 42));
  EXPECT_EQ(&a.fills.at(250), read);
  EXPECT_EQ(a.fills.at(250).px, 1);
  EXPECT_EQ(b.fills.at(250).px, 42);
  EXPECT_EQ(&b.fills.at(251), &a.fills.at(251));
}

}  // namespace
