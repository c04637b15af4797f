/*
 * Checks that the map keeps arrival order while its hash index stays in step with the list. Small
 * cases pin down replacement, removal, entries, exact-byte keys, copies and moves. Two larger runs
 * then grow the index and shift its slots many times; the last one compares the map with a plain
 * vector that follows the same order rules.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ordered_hashmap/ordered_hashmap.hpp>

namespace {

using ordered_hashmap::OrderedHashMap;
using Keys = std::vector<std::string>;

// Each key's value is its position in the argument, so {"b", "a", "c"} gives b=0, a=1, c=2, which
// later checks rely on.
OrderedHashMap<std::string, int> make(const Keys& keys) {
  OrderedHashMap<std::string, int> m;
  int i = 0;
  for (const auto& k : keys) m.insert(k, i++);
  return m;
}

TEST(OrderedHashMap, KeysFollowFirstInsertion) {
  auto m = make({"b", "a", "c"});
  EXPECT_EQ(m.keys(), (Keys{"b", "a", "c"}));
  EXPECT_EQ(m.values(), (std::vector<int>{0, 1, 2}));

  // Replacing a value keeps the key's place and returns the old value.
  EXPECT_EQ(m.insert("a", 7), std::optional<int>(1));
  EXPECT_EQ(m.keys(), (Keys{"b", "a", "c"}));
  // A literal, a std::string and a string_view must hash alike to find the same entry; KeyHash
  // sends all three through string_view.
  EXPECT_EQ(*m.get("a"), 7);
  *m.get_mut(std::string_view("c")) = 9;
  EXPECT_EQ(m.keys(), (Keys{"b", "a", "c"}));
  EXPECT_EQ(m.values(), (std::vector<int>{0, 7, 9}));
}

TEST(OrderedHashMap, RemoveClosesTheGapAndReinsertGoesLast) {
  auto m = make({"b", "a", "c"});
  EXPECT_EQ(m.remove(std::string("a")), std::optional<int>(1));
  EXPECT_EQ(m.keys(), (Keys{"b", "c"}));
  EXPECT_FALSE(m.contains_key("a"));
  m.insert("a", 5);
  EXPECT_EQ(m.keys(), (Keys{"b", "c", "a"}));

  // An absent key changes nothing.
  EXPECT_EQ(m.remove(std::string("zz")), std::nullopt);
  EXPECT_EQ(m.keys(), (Keys{"b", "c", "a"}));
  EXPECT_EQ(m.size(), 3u);

  // Remove everything, then the map is usable again.
  for (const auto& k : m.keys()) m.remove(k);
  EXPECT_TRUE(m.empty());
  // The index keeps its slots after the last removal, and the insert below reuses them.
  EXPECT_EQ(m.get("b"), nullptr);
  m.insert("z", 1);
  EXPECT_EQ(m.keys(), (Keys{"z"}));
}

TEST(OrderedHashMap, EntryApi) {
  auto m = make({"x", "y"});
  int made = 0;
  auto maker = [&] {
    ++made;
    return 42;
  };

  auto e = m.entry("x");
  EXPECT_TRUE(e.is_occupied());
  EXPECT_EQ(e.or_insert(100), 0);  // default discarded
  EXPECT_EQ(m.entry("y").or_insert_with(maker), 1);
  EXPECT_EQ(made, 0);  // maker never called for a present key
  EXPECT_EQ(m.keys(), (Keys{"x", "y"}));

  // The reference points into a list node, so adding further entries doesn't invalidate it.
  int& v = m.entry("new").or_insert_with(maker);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(made, 1);
  v = 43;
  EXPECT_EQ(*m.get("new"), 43);
  EXPECT_EQ(m.entry("w").or_insert(3), 3);
  EXPECT_EQ(m.keys(), (Keys{"x", "y", "new", "w"}));

  // Nested maps, as the graph's adjacency tables use them.
  OrderedHashMap<std::string, OrderedHashMap<std::string, int>> nested;
  nested.entry("a").or_insert_with([] { return OrderedHashMap<std::string, int>{}; }).insert("q", 1);
  // The second call finds the inner map already stored and adds to it. Had the maker run again,
  // only "p" would be left.
  nested.entry("a").or_insert_with([] { return OrderedHashMap<std::string, int>{}; }).insert("p", 2);
  EXPECT_EQ(nested.get("a")->keys(), (Keys{"q", "p"}));
}

TEST(OrderedHashMap, KeysAreExactBytes) {
  OrderedHashMap<std::string, int> m;
  m.insert("a", 1);
  m.insert("A", 2);
  // The explicit length keeps the NUL byte; built from the bare literal, the key would be "a" and
  // replace the first entry.
  m.insert(std::string("a\0", 2), 3);
  m.insert(std::string(1, '\0'), 4);
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(*m.get("A"), 2);
  EXPECT_EQ(*m.get(std::string("a\0", 2)), 3);
  EXPECT_EQ(*m.get(std::string_view("\0", 1)), 4);
  EXPECT_EQ(m.get(std::string_view("")), nullptr);
}

TEST(OrderedHashMap, CopiesKeepOrderAndAreIndependent) {
  auto m = make({"c", "a", "b"});
  // Removing before the copy makes the copy rebuild its index from a list that has already lost an
  // entry.
  m.remove(std::string("a"));
  auto copy = m;
  EXPECT_EQ(copy.keys(), (Keys{"c", "b"}));
  EXPECT_EQ(copy, m);
  copy.insert("a", 1);
  copy.remove(std::string("c"));
  EXPECT_EQ(m.keys(), (Keys{"c", "b"}));
  EXPECT_EQ(copy.keys(), (Keys{"b", "a"}));
  EXPECT_NE(copy, m);
  EXPECT_EQ(*copy.get("b"), 2);

  auto moved = std::move(copy);
  EXPECT_EQ(moved.keys(), (Keys{"b", "a"}));
  // Lookup and removal here go through the moved index, whose iterators must still point at the
  // moved list nodes.
  moved.remove(std::string("b"));
  EXPECT_EQ(moved.keys(), (Keys{"a"}));

  // Assignment over a filled map replaces it.
  moved = m;
  EXPECT_EQ(moved.keys(), (Keys{"c", "b"}));
  EXPECT_EQ(*moved.get("c"), 0);
}

TEST(OrderedHashMap, IntegerKeysAndIteration) {
  OrderedHashMap<std::int32_t, std::string> m;
  for (std::int32_t k : {5, -1, 3}) m.insert(k, std::to_string(k));
  std::vector<std::int32_t> seen;
  for (const auto& [k, v] : m) {
    seen.push_back(k);
    EXPECT_EQ(v, std::to_string(k));
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{5, -1, 3}));
  // The first arrival, not the smallest key.
  EXPECT_EQ(m.front()->first, 5);
  EXPECT_EQ(m.back()->first, 3);
}

// Removal must not be linear: a long map emptied from the front would take
// quadratic time with a compacting key list. This also checks order under churn.
TEST(OrderedHashMap, LargeChurnKeepsOrder) {
  OrderedHashMap<std::size_t, std::size_t> m;
  const std::size_t n = 200000;
  for (std::size_t i = 0; i < n; ++i) m.insert(i, i);
  for (std::size_t i = 0; i < n; i += 2) m.remove(i);
  for (std::size_t i = 0; i < n; i += 4) m.insert(i, i);
  auto keys = m.keys();
  // The 100000 odd keys stay in order, then the 50000 multiples of four are appended. So index
  // 99999 holds 199999, index 100000 holds 0 and the last key is 199996.
  ASSERT_EQ(keys.size(), n / 2 + n / 4);
  EXPECT_EQ(keys[0], 1u);
  EXPECT_EQ(keys[n / 2 - 1], n - 1);
  EXPECT_EQ(keys[n / 2], 0u);
  EXPECT_EQ(keys.back(), n - 4);
}

// Random inserts, replacements and removals against a plain list, with keys that
// collide in their low bits (multiples of 4096) and keys drawn from a small range, so
// probe runs grow long and removals must shift entries back past wrapped runs.
TEST(OrderedHashMap, MatchesAPlainListUnderRandomChurn) {
  // A fixed seed makes every run, and so every failure, repeatable.
  std::uint64_t state = 42;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of a generator that wraps at a power of two repeat after short periods, so only
    // the upper 31 bits are used.
    return state >> 33;
  };
  for (const std::uint64_t stride : {std::uint64_t{1}, std::uint64_t{4096}}) {
    // Both maps get the same operations, one hashing integers and the other their decimal text.
    OrderedHashMap<std::uint64_t, std::uint64_t> m;
    OrderedHashMap<std::string, std::uint64_t> text;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> model;
    for (int step = 0; step < 20000; ++step) {
      // At most 300 distinct keys exist per stride, so replacements and repeated removals are
      // frequent.
      const std::uint64_t key = (next() % 300) * stride;
      const std::uint64_t value = next();
      // Looked up before anything changes; the iterator stays valid because the model is modified
      // only at the end of each branch.
      auto found = std::find_if(model.begin(), model.end(), [&](const auto& kv) { return kv.first == key; });
      // One step in three removes, so about 200 of the 300 keys are present once the run settles,
      // and both hits and misses keep occurring.
      if (next() % 3 == 0) {
        const auto removed = m.remove(key);
        const auto removed_text = text.remove(std::to_string(key));
        // Has to be an ASSERT, since removed is dereferenced below whenever the model held the
        // key.
        ASSERT_EQ(removed.has_value(), found != model.end());
        ASSERT_EQ(removed_text.has_value(), found != model.end());
        if (found != model.end()) {
          EXPECT_EQ(*removed, found->second);
          model.erase(found);
        }
      } else {
        m.insert(key, value);
        text.insert(std::to_string(key), value);
        if (found != model.end()) {
          // Written in place, as the map must keep a replaced key's position; a removed key that
          // returns goes to the end in both.
          found->second = value;
        } else {
          model.emplace_back(key, value);
        }
      }
      // The full comparison is costly, so it runs every 1000 steps; 19999 adds the final state, as
      // the last multiple is 19000.
      if (step % 1000 == 0 || step == 19999) {
        // Equal sizes also keep model[i] within bounds in the loop below.
        ASSERT_EQ(m.size(), model.size());
        std::size_t i = 0;
        for (const auto& [k, v] : m) {
          ASSERT_EQ(k, model[i].first);
          ASSERT_EQ(v, model[i].second);
          ASSERT_EQ(*text.get(std::to_string(k)), v);
          ++i;
        }
        // Walking the map shows only the list. Probing every possible key also tests the index,
        // including that the search for an absent key ends at an unused slot.
        for (std::uint64_t probe = 0; probe < 300; ++probe) {
          const bool present =
              std::any_of(model.begin(), model.end(), [&](const auto& kv) { return kv.first == probe * stride; });
          ASSERT_EQ(m.contains_key(probe * stride), present);
          ASSERT_EQ(text.contains_key(std::to_string(probe * stride)), present);
        }
      }
    }
  }
}

}  // namespace
