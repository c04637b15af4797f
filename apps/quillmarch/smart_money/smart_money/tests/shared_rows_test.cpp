#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_overlay_order_ids.hpp>
#include <quillmarch/smart_money/shared_rows.hpp>

namespace {

using quillmarch::smart_money::data::SharedRows;

// Copies taken at every step never change, whatever the changing members do to the list
// afterwards; the list itself always equals a plain vector given the same changes; a list
// held once is changed in place.
TEST(SharedRows, HeldCopiesNeverChangeAndTheListFollowsAPlainVector) {
  std::mt19937 rng(11);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  SharedRows<int> rows;
  std::vector<int> plain;
  std::vector<std::pair<SharedRows<int>, std::vector<int>>> held;
  for (int i = 0; i < 2000; ++i) {
    switch (pick(8)) {
      case 0: rows.push_back(i), plain.push_back(i); break;
      case 1: rows.insert(rows.begin(), i), plain.insert(plain.begin(), i); break;
      case 2:
        if (!plain.empty()) {
          const int at = pick(static_cast<int>(plain.size()));
          rows.erase(rows.begin() + at), plain.erase(plain.begin() + at);
        }
        break;
      case 3:
        if (!plain.empty()) {
          const int at = pick(static_cast<int>(plain.size()));
          rows.edit()[at] = -i, plain[at] = -i;
        }
        break;
      case 4:
        erase_if(rows, [](int v) { return v % 5 == 0; });
        std::erase_if(plain, [](int v) { return v % 5 == 0; });
        break;
      case 5: {
        std::vector<int> taken = rows.take();
        ASSERT_EQ(taken, plain);
        rows = std::move(taken);
        break;
      }
      case 6:
        if (pick(20) == 0) rows.clear(), plain.clear();
        break;
      default: held.emplace_back(rows, plain);
    }
    ASSERT_EQ(rows, plain) << "step " << i;
    for (const auto& [copy, then] : held) ASSERT_EQ(copy, then) << "step " << i;
  }
}

TEST(SharedRows, AListHeldOnceIsChangedInPlaceAndAHeldOneIsCopiedOnce) {
  SharedRows<int> rows;
  rows.reserve(8);
  for (int v : {1, 2, 3}) rows.push_back(v);
  const int* at = rows.data();
  rows.push_back(4);
  rows.edit()[0] = 9;
  EXPECT_EQ(rows.data(), at);
  const SharedRows<int> chart = rows;
  EXPECT_EQ(chart.shared(), rows.shared());
  rows.push_back(5);
  EXPECT_NE(chart.shared(), rows.shared());
  EXPECT_EQ(chart, (std::vector<int>{9, 2, 3, 4}));
  // The copy has room for what a live update adds: the next rows go in without another array.
  const int* copied = rows.data();
  rows.push_back(6);
  rows.push_back(7);
  EXPECT_EQ(rows.data(), copied);
  EXPECT_EQ(rows, (std::vector<int>{9, 2, 3, 4, 5, 6, 7}));
}

}  // namespace

// A round's order identities: copies share one array and keep what they read when the original
// is given a new list; the list reads, compares and converts as the vector it was made from.
TEST(OrderIdsList, CopiesShareAndReadAsTheirVector) {
  using quillmarch::kline_overlay::OrderIds;
  const std::vector<std::uint64_t> plain{7, 3, 9};
  OrderIds ids(plain);
  const OrderIds copy = ids;
  EXPECT_EQ(copy.data(), ids.data());  // one array, not two
  EXPECT_EQ(copy, plain);
  EXPECT_EQ(static_cast<std::vector<std::uint64_t>>(copy), plain);
  ids = {1, 2};
  EXPECT_EQ(copy, plain);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_NE(ids, copy);
  OrderIds moved = std::move(ids);
  EXPECT_TRUE(ids.empty());  // NOLINT: a moved-from list is empty
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved.back(), 2u);
  moved = std::vector<std::uint64_t>{};
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved, OrderIds{});
  EXPECT_EQ(moved.begin(), moved.end());
  // Equal lists held apart compare equal.
  EXPECT_EQ(OrderIds({7, 3, 9}), copy);
}

// A list made of two parts reads as the one vector of both, in order; made of nothing it is the
// empty list (no array), whichever part is empty.
TEST(OrderIdsList, TwoPartsReadAsTheirVectorsJoined) {
  using quillmarch::kline_overlay::OrderIds;
  using Ids = std::vector<std::uint64_t>;
  struct Case {
    Ids head, tail;
  };
  for (const Case& c : {Case{{4, 8, 1}, {6, 2}}, Case{{}, {6, 2}}, Case{{4, 8}, {}}, Case{{}, {}}}) {
    Ids joined = c.head;
    joined.insert(joined.end(), c.tail.begin(), c.tail.end());
    const OrderIds ids(c.head, c.tail);
    EXPECT_EQ(ids, joined);
    EXPECT_EQ(ids, OrderIds(joined));
    EXPECT_EQ(ids.size(), joined.size());
    EXPECT_EQ(ids.empty(), joined.empty());
  }
}
