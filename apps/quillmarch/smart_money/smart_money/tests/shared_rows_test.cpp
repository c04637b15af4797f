#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <utility>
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
  const int* at = &rows[0];
  rows.push_back(4);
  rows.edit()[0] = 9;
  EXPECT_EQ(&rows[0], at);
  const SharedRows<int> chart = rows;
  EXPECT_TRUE(chart.list().same_as(rows.list()));
  rows.push_back(5);
  EXPECT_FALSE(chart.list().same_as(rows.list()));
  EXPECT_EQ(chart, (std::vector<int>{9, 2, 3, 4}));
  // The copy has room for what a live update adds: the next rows go in without another array.
  const int* copied = &rows[0];
  rows.push_back(6);
  rows.push_back(7);
  EXPECT_EQ(&rows[0], copied);
  EXPECT_EQ(rows, (std::vector<int>{9, 2, 3, 4, 5, 6, 7}));
}

// A list changed from random places (most near its end, as live fills change a coin's orders),
// now and then whole, with copies held along the way: each copy keeps what it held and a weak
// hold on it gives it back while it is held; the list follows a plain vector; a change from a
// place copies at most a chunk and the kept tail before that place, and the rows before what it
// copies are the very rows the list before held.
TEST(TailList, ChangesFromAPlaceKeepHeldCopiesAndShareTheRowsBefore) {
  using List = quillmarch::kline_overlay::TailList<int>;
  constexpr std::size_t kMostCopiedBefore = List::kChunkRows + List::kTailKept;
  std::mt19937 rng(5);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  List list;
  std::vector<int> plain;
  std::vector<std::pair<List, std::vector<int>>> held;
  std::vector<std::pair<List::Weak, std::vector<int>>> weak;
  int next = 0;
  std::size_t long_changes = 0;
  bool whole = false;  // the list one array since a whole change: the next change copies it
  for (int step = 0; step < 3000; ++step) {
    const std::string where = "step " + std::to_string(step);
    const List before = list;
    const std::size_t n = plain.size();
    switch (pick(10)) {
      case 0: {  // a whole change
        auto& all = list.edit();
        if (!all.empty()) all[pick(all.size())] = -next;
        all.push_back(next++);
        plain = all;
        whole = true;
        break;
      }
      case 1:
        if (pick(30) == 0) list.clear(), plain.clear();
        break;
      default: {
        const std::size_t place = pick(4) == 0 ? pick(n + 1) : n - std::min(n, pick(12));
        std::vector<int> added(pick(5) == 0 ? pick(150) : pick(3));
        for (int& v : added) v = next++;
        const int mark = -(next++);
        const bool drop = place < n && pick(6) == 0;
        // The same change to a list and to the plain vector, at the list's places less `from`.
        const auto change = [&](std::vector<int>& rows, std::size_t from) {
          if (place < n) rows[place - from] = mark;
          const auto after = static_cast<std::ptrdiff_t>(std::min(place + 1, n) - from);
          if (drop) rows.erase(rows.begin() + after, rows.end());
          for (int v : added) rows.insert(rows.begin() + after, v);
        };
        std::size_t handed = 0;
        list.change_from(place, [&](std::vector<int>& rest, std::size_t from) {
          handed = from;
          ASSERT_LE(from, place) << where;
          ASSERT_EQ(from + rest.size(), n) << where;
          change(rest, from);
        });
        change(plain, 0);
        if (!std::exchange(whole, false)) {
          // What a change copies is bounded, wherever in the list it falls.
          ASSERT_LT(place - handed, kMostCopiedBefore) << where;
          long_changes += n > 4 * List::kChunkRows;
          // The rows before what was copied are the list before's own.
          if (handed > 0) {
            ASSERT_EQ(&list[0], &before[0]) << where;
            ASSERT_EQ(&list[handed - 1], &before[handed - 1]) << where;
          }
        }
        break;
      }
    }
    if (pick(4) == 0) held.emplace_back(list, plain);
    if (pick(8) == 0) weak.emplace_back(List::Weak(list), plain);
    if (held.size() > 12) held.erase(held.begin() + static_cast<std::ptrdiff_t>(pick(held.size())));
    if (weak.size() > 12) weak.erase(weak.begin());
    ASSERT_EQ(list, plain) << where;
    // A copy changed behind its back stays changed: a look every few steps finds it.
    if (step % 5 == 0) {
      for (const auto& [copy, then] : held) ASSERT_EQ(copy, then) << where;
      for (const auto& [w, then] : weak) {
        if (const auto got = w.lock()) {
          ASSERT_EQ(*got, then) << where;
        }
      }
    }
  }
  // What nothing holds any more is not given back.
  held.clear();
  list.clear();
  for (const auto& [w, then] : weak) EXPECT_TRUE(!w.lock() || then.empty());
  EXPECT_GT(long_changes, 500u);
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

// A list extended by more ids reads as the one vector of both, in order; made of nothing it is
// the empty list (no array), whichever part is empty.
TEST(OrderIdsList, ExtendedReadsAsTheVectorsJoined) {
  using quillmarch::kline_overlay::OrderIds;
  using Ids = std::vector<std::uint64_t>;
  struct Case {
    Ids head, tail;
  };
  for (const Case& c : {Case{{4, 8, 1}, {6, 2}}, Case{{}, {6, 2}}, Case{{4, 8}, {}}, Case{{}, {}}}) {
    Ids joined = c.head;
    joined.insert(joined.end(), c.tail.begin(), c.tail.end());
    const OrderIds ids = OrderIds(c.head).extended(c.tail);
    EXPECT_EQ(ids, joined);
    EXPECT_EQ(ids, OrderIds(joined));
    EXPECT_EQ(ids.size(), joined.size());
    EXPECT_EQ(ids.empty(), joined.empty());
    EXPECT_EQ(ids.data() == nullptr, joined.empty());
  }
}

// A list grows in its array's room when the room is free or already holds the ids it adds, and
// is copied when the room holds others or is full; every list made on the way keeps reading
// what it read when it was made.
TEST(OrderIdsList, ExtendsInTheRoomItsArrayKeepsAndNeverRewritesWhatAListReads) {
  using quillmarch::kline_overlay::OrderIds;
  using Ids = std::vector<std::uint64_t>;
  const OrderIds a = OrderIds().extended(Ids{1, 2, 3});
  const OrderIds b = a.extended(Ids{4});
  EXPECT_EQ(b.data(), a.data());  // written into the room
  const OrderIds c = a.extended(Ids{4, 5});
  EXPECT_EQ(c.data(), a.data());  // 4 was there already; 5 goes behind it
  const OrderIds d = a.extended(Ids{9});
  EXPECT_NE(d.data(), a.data());  // the room holds 4: copied
  const OrderIds e = b.extended(Ids{5, 6});
  EXPECT_EQ(e.data(), a.data());
  const OrderIds f = a.prefix(2).extended(Ids{3, 4, 5, 6, 7});
  EXPECT_EQ(f.data(), a.data());
  const OrderIds g = a.prefix(2).extended(Ids{8});
  EXPECT_NE(g.data(), a.data());
  const OrderIds h = a.prefix(1).extended(Ids{2, 3, 4});  // all of them there already
  EXPECT_EQ(h.data(), a.data());
  EXPECT_EQ(a, (Ids{1, 2, 3}));
  EXPECT_EQ(b, (Ids{1, 2, 3, 4}));
  EXPECT_EQ(c, (Ids{1, 2, 3, 4, 5}));
  EXPECT_EQ(d, (Ids{1, 2, 3, 9}));
  EXPECT_EQ(e, (Ids{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(f, (Ids{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(g, (Ids{1, 2, 8}));
  EXPECT_EQ(h, (Ids{1, 2, 3, 4}));
  EXPECT_EQ(a.prefix(0), OrderIds{});
  EXPECT_TRUE(a.prefix(0).empty());
  EXPECT_EQ(a.prefix(7), a);
  EXPECT_EQ(a.extended(Ids{}), a);
  EXPECT_NE(a, a.prefix(2));  // one array, two lengths: not the same list
  // A list made whole, not extended, keeps no room: extending it copies, unless what it adds is
  // the rest of the array.
  const OrderIds whole(Ids{1, 2, 3});
  EXPECT_NE(whole.extended(Ids{4}).data(), whole.data());
  EXPECT_EQ(whole.prefix(1).extended(Ids{2, 3}).data(), whole.data());
  EXPECT_EQ(whole.prefix(1).extended(Ids{2}).data(), whole.data());
  EXPECT_NE(whole.prefix(1).extended(Ids{3}).data(), whole.data());
  EXPECT_EQ(whole.prefix(1).extended(Ids{2}), (Ids{1, 2}));

  // Random lists grown from one another, most of them along one story of ids (so that the ids in
  // the room are often the ones added), some off it; filling the room forces copies on the way.
  std::mt19937 rng(5);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const auto story = [](std::size_t i) { return std::uint64_t{i} * 7 + 1; };
  std::vector<std::pair<OrderIds, Ids>> held{{OrderIds(), Ids{}}};
  std::size_t shared = 0, copied = 0;
  for (int step = 0; step < 4000; ++step) {
    const auto& [from, plain] = held[pick(held.size())];
    const std::size_t keep = pick(plain.size() + 1);
    Ids more;
    const std::size_t n = pick(40);
    const bool on_story = pick(5) != 0;
    for (std::size_t i = 0; i < n; ++i) more.push_back(on_story ? story(keep + i) : 1'000'000 + rng() % 1000);
    const OrderIds base = from.prefix(keep);
    Ids want(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(keep));
    const OrderIds grown = base.extended(more);
    want.insert(want.end(), more.begin(), more.end());
    ASSERT_EQ(static_cast<Ids>(grown), want) << step;
    (grown.data() == base.data() ? shared : copied) += n > 0 && keep > 0;
    if (held.size() < 200)
      held.emplace_back(grown, want);
    else
      held[pick(held.size())] = {grown, want};
  }
  for (const auto& [ids, plain] : held) EXPECT_EQ(static_cast<Ids>(ids), plain);
  EXPECT_GT(shared, 500u);
  EXPECT_GT(copied, 200u);
}

// Lists grown from one list on several threads at once each read their own ids, whether they
// were written into the shared room or copied.
TEST(OrderIdsList, GrownOnSeveralThreadsAtOnceEachReadsItsOwnIds) {
  using quillmarch::kline_overlay::OrderIds;
  using Ids = std::vector<std::uint64_t>;
  Ids first(100);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = i;
  const OrderIds base = OrderIds().extended(first);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      std::vector<std::pair<OrderIds, Ids>> mine;
      for (int step = 0; step < 2000; ++step) {
        Ids more;
        const std::size_t n = 1 + rng() % 8;
        // Half of them all grow the same ids, half ids of their thread's own.
        for (std::size_t i = 0; i < n; ++i) more.push_back(rng() % 2 ? 100 + i : 1000 * (t + 1) + i);
        OrderIds grown = base.prefix(100 - rng() % 3).extended(more);
        Ids want(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(grown.size() - n));
        want.insert(want.end(), more.begin(), more.end());
        if (static_cast<Ids>(grown) != want) ++wrong;
        if (mine.size() < 50) mine.emplace_back(std::move(grown), std::move(want));
      }
      for (const auto& [ids, plain] : mine)
        if (static_cast<Ids>(ids) != plain) ++wrong;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(static_cast<Ids>(base), first);
}
