// The order-list merge and its check give what the plain way gives: a hash table of each
// order id's first place in the fresh list.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/order_list_merge.hpp>

namespace {

using quillmarch::smart_money::data::SmartOrder;
using Orders = std::vector<SmartOrder>;

// The fill count decides first and size only breaks a tie, so 2 fills of size 0.5 beat 1 fill of
// size 1. An equal count and size also passes, which lets an order that differs only in its label
// replace the stored one.
bool more_fills(const SmartOrder& o, const SmartOrder& stored) {
  // Widening before the addition keeps the sum of two narrow counts from wrapping.
  const std::uint64_t nin = std::uint64_t{o.taker} + o.maker, nst = std::uint64_t{stored.taker} + stored.maker;
  return nin > nst || (nin == nst && o.sz >= stored.sz);
}

// Updates the list in place, keeping held orders where they are and appending new ids in incoming
// order. Returns whether anything in the list changed.
bool plain_merge(Orders& list, const Orders& incoming) {
  std::unordered_map<std::uint64_t, std::size_t> by_oid;
  // try_emplace ignores a repeated id, so a later duplicate in the list is never updated. Merging
  // sizes 1 and 3 of one id into the same list therefore raises the first to 3 and counts as a
  // change.
  for (std::size_t i = 0; i < list.size(); ++i) by_oid.try_emplace(list[i].oid, i);
  bool touched = false;
  for (const SmartOrder& o : incoming) {
    auto it = by_oid.find(o.oid);
    if (it == by_oid.end()) {
      // The size before the push is the new order's index, so a repeat of that id later in the
      // incoming list meets the appended order.
      by_oid.emplace(o.oid, list.size());
      list.push_back(o);
      touched = true;
      continue;
    }
    SmartOrder& stored = list[it->second];
    // Identical orders pass more_fills, so without the inequality test an unchanged list would be
    // reported as touched.
    if (more_fills(o, stored) && !(stored == o)) {
      stored = o;
      touched = true;
    }
  }
  return touched;
}

// Stricter than the merge rule: a lower count or a smaller size alone is enough. A held order with
// 2 fills of 0.5 still lacks a shown one with 1 fill of 1, though the merge would keep it. Labels
// are not compared.
bool plain_lacks(const Orders& list, const Orders& shown) {
  std::unordered_map<std::uint64_t, const SmartOrder*> by_oid;
  for (const auto& o : list) by_oid.try_emplace(o.oid, &o);
  for (const auto& o : shown) {
    auto it = by_oid.find(o.oid);
    if (it == by_oid.end() || std::uint64_t{it->second->taker} + it->second->maker < std::uint64_t{o.taker} + o.maker ||
        it->second->sz < o.sz)
      return true;
  }
  return false;
}

// All fills count as taker fills, since the rules above read only the sum.
SmartOrder order(std::uint64_t oid, std::uint32_t fills, double sz, const char* direction = "开多") {
  SmartOrder o;
  o.coin = "BTC";
  o.oid = oid;
  o.time = 1000 + oid;
  o.taker = fills;
  o.sz = sz;
  o.direction = direction;
  return o;
}

TEST(SmartMoneyOrderListMerge, EqualsTheHashTablesResult) {
  struct Case {
    const char* what;
    Orders list, incoming;
  };
  const Orders three = {order(1, 1, 1), order(2, 1, 1), order(3, 1, 1)};
  const std::vector<Case> cases = {
      {"the same orders", three, three},
      {"nothing either side", {}, {}},
      {"nothing held", {}, three},
      {"nothing incoming", three, {}},
      {"more fills though smaller, fewer fills though larger",
       three,
       {order(1, 1, 1), order(2, 2, 0.5), order(3, 0, 9)}},
      {"as many fills and as large, another label", three, {order(1, 1, 1), order(2, 1, 1, "平多"), order(3, 1, 1)}},
      {"new ids, one twice (the second goes to the appended order)",
       three,
       {order(1, 1, 1), order(7, 1, 1), order(2, 1, 1), order(7, 2, 2), order(3, 1, 1), order(8, 1, 1)}},
      {"another order of places", three, {order(3, 2, 1), order(1, 1, 1), order(2, 3, 1)}},
      {"replaced at its own place, then a new id shifts the rest",
       three,
       {order(1, 2, 1), order(9, 1, 1), order(2, 2, 1), order(9, 2, 2), order(3, 1, 1)}},
      {"falling ids",
       {order(9, 1, 1), order(5, 1, 1), order(2, 1, 1)},
       {order(9, 1, 1), order(5, 2, 1), order(2, 1, 1)}},
      {"an id held twice: the first holds it",
       {order(1, 1, 1), order(2, 1, 1), order(1, 1, 3)},
       {order(1, 1, 1), order(2, 1, 1), order(1, 1, 3)}},
      {"an id held twice, the incoming at the second's place",
       {order(4, 1, 1), order(4, 1, 2)},
       {order(5, 1, 1), order(4, 2, 2)}},
  };
  for (const Case& c : cases) {
    Orders plain = c.list, fast = c.list;
    EXPECT_EQ(quillmarch::smart_money::data::merge_order_list(fast, c.incoming), plain_merge(plain, c.incoming))
        << c.what;
    EXPECT_EQ(fast, plain) << c.what;
    EXPECT_EQ(quillmarch::smart_money::data::order_list_lacks(c.list, c.incoming), plain_lacks(c.list, c.incoming))
        << c.what;
    // The check is not symmetric, so each case is also asked with the lists swapped.
    EXPECT_EQ(quillmarch::smart_money::data::order_list_lacks(c.incoming, c.list), plain_lacks(c.incoming, c.list))
        << c.what;
  }
}

}  // namespace
