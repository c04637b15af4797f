#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/rounds.hpp>

#include "../src/fill_index.hpp"

namespace {

namespace data = quillmarch::smart_money::data;
using data::RoundTrip;

// Random changes to a long rounds list of seven coins, the way rebuilt coins' rounds come back:
// unchanged, the newest one changed, a new newest one, one in the middle changed or gone, a new
// open round; and the market moving other coins' open rounds through `adjust`. The list made each
// time is the plain merge (the other rounds adjusted, the coins' new rounds added, all sorted),
// the list before it never changes, and the list shares most of the one before.
TEST(RoundChunks, ReplacedCoinRoundsIsThePlainMergeAndSharesTheUnchangedChunks) {
  // The last coin's text is too long to be interned: each of its labels holds its own copy.
  const std::vector<std::string> coins{"AAA", "BBB", "CCC", "DDD", "EEE", "@7", std::string(70, 'L')};
  // Every coin holds a position, so that each held open round stands beside the new ones.
  std::map<std::string, data::PositionSnapshot> positions;
  for (const std::string& c : coins) positions[c].coin = c;
  std::mt19937 rng(5);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::uint64_t time = 1'000;
  const auto closed = [&](const std::string& coin) {
    RoundTrip r;
    r.coin = coin;
    r.opened_at_ms = time;
    r.closed_at_ms = time + 3;
    r.pnl = static_cast<double>(pick(9)) - 4;
    r.order_ids = {time, time + 1};
    r.order_count = 2;
    time += 10;
    return r;
  };
  const auto open = [&](const std::string& coin) {
    RoundTrip r = closed(coin);
    r.closed_at_ms.reset();
    r.is_open = true;
    return r;
  };
  std::vector<RoundTrip> start;
  for (int i = 0; i < 1'500; ++i) start.push_back(closed(coins[pick(coins.size())]));
  for (const char* c : {"AAA", "CCC", "@7"}) start.push_back(open(c));
  data::sort_rounds(start);
  data::ChunkedRows<RoundTrip> list = start;
  std::size_t made = 0, kept = 0;
  for (int step = 0; step < 300; ++step) {
    std::vector<std::string_view> named{coins[pick(coins.size())]};
    if (pick(4) == 0 && named[0] != coins[0]) named.push_back(coins[0]);
    std::sort(named.begin(), named.end());
    const auto is_named = [&](const RoundTrip& r) {
      return std::find(named.begin(), named.end(), r.coin.view()) != named.end();
    };
    std::vector<RoundTrip> more;
    for (const RoundTrip& r : list)
      if (is_named(r)) more.push_back(r);
    switch (pick(10)) {
      case 0:
      case 1: break;  // worked out again, the same
      case 2:
      case 3:
        if (!more.empty()) more.front().pnl = static_cast<double>(step);
        break;
      case 4:
      case 5: more.push_back(closed(std::string(named[0]))); break;
      case 6:
        if (!more.empty()) more[pick(more.size())].fees = static_cast<double>(step);
        break;
      case 7:
        if (!more.empty()) more.erase(more.begin() + static_cast<std::ptrdiff_t>(pick(more.size())));
        break;
      default:
        if (std::none_of(more.begin(), more.end(), [](const RoundTrip& r) { return r.is_open; }))
          more.push_back(open(std::string(named[0])));
    }
    const std::string moved = pick(2) ? coins[pick(coins.size())] : std::string();
    const double mark = static_cast<double>(step);
    const auto adjust = [&](RoundTrip& r) {
      if (r.is_open && r.coin == moved) r.pnl = mark;
    };
    std::vector<RoundTrip> want(list.begin(), list.end());
    std::erase_if(want, is_named);
    for (RoundTrip& r : want) adjust(r);
    want.insert(want.end(), more.begin(), more.end());
    data::sort_rounds(want);

    const data::ChunkedRows<RoundTrip> before = list;
    const std::vector<RoundTrip> before_rows(list.begin(), list.end());
    auto replaced = data::replaced_coin_rounds_if_they_stand(list, named, more, adjust, positions);
    ASSERT_TRUE(replaced) << "step " << step;
    data::ChunkedRows<RoundTrip> got = std::move(*replaced);
    ASSERT_EQ(got, want) << "step " << step;
    ASSERT_EQ(got.size(), want.size()) << "step " << step;
    for (std::size_t i = 0; i < want.size(); i += 97) ASSERT_EQ(got[i], want[i]) << "step " << step << " row " << i;
    ASSERT_EQ(before, before_rows) << "step " << step;
    for (const auto& chunk : got.chunks())
      (std::find(before.chunks().begin(), before.chunks().end(), chunk) != before.chunks().end() ? kept : made) +=
          chunk->size();
    list = std::move(got);
  }
  EXPECT_GT(list.chunks().size(), 8u);
  EXPECT_GT(kept, 2 * made);
}

// The list reads as the rows of its chunks in order, by iterator and by place.
TEST(RoundChunks, AChunkedListReadsAsItsRowsInOrder) {
  using Rows = data::ChunkedRows<int>;
  const Rows list = Rows::of_chunks({std::make_shared<std::vector<int>>(std::vector<int>{1, 2}), nullptr,
                                     std::make_shared<std::vector<int>>(), std::make_shared<std::vector<int>>(1, 3),
                                     std::make_shared<std::vector<int>>(std::vector<int>{4, 5, 6})});
  const std::vector<int> want{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(list, want);
  EXPECT_EQ(list.chunks().size(), 3u);
  ASSERT_EQ(list.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(list[i], want[i]) << i;
    EXPECT_EQ(*(list.begin() + static_cast<std::ptrdiff_t>(i)), want[i]) << i;
    EXPECT_EQ(list.end() - (list.begin() + static_cast<std::ptrdiff_t>(i)), static_cast<std::ptrdiff_t>(6 - i));
  }
  EXPECT_EQ(*(list.end() - 1), 6);
  EXPECT_EQ(std::lower_bound(list.begin(), list.end(), 4) - list.begin(), 3);
  Rows edited = list;
  edited.push_back(7);
  EXPECT_EQ(list, want);
  EXPECT_EQ(edited.chunks().size(), 1u);
  EXPECT_EQ(edited, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
