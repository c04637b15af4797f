// The queue between a connection task and its consumer: a sender waiting for room in a full
// queue is woken once the queue has drained to half its items and its item fits, or when the
// receiver goes; nothing queued is lost on the way.
#include <chrono>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hl_common/ws_subscription.hpp>

#include "../src/item_ring.hpp"
#include "../src/ws_feed.hpp"

namespace {

using hl_common::ws::EnvelopeItem;
using hl_common::ws::kQueueByteCapacity;
using hl_common::ws::kQueueCapacity;
using hl_common::ws::WsEnvelope;
using hl_common::ws::detail::Feed;

EnvelopeItem item_of(std::size_t i) {
  WsEnvelope env;
  env.channel = "trades";
  env.data_text = std::to_string(i);
  return EnvelopeItem(std::move(env));
}

// Pushes until the queue refuses; the items carry their number as text.
std::size_t fill(Feed& feed, std::size_t bytes_each, std::size_t from = 0) {
  std::size_t n = from;
  for (;;) {
    auto item = item_of(n);
    if (feed.try_push(item, bytes_each) != Feed::Push::Queued) return n;
    ++n;
  }
}

TEST(WsFeed, AWaitingSenderIsWokenOnceHalfTheItemsAreTakenAndNothingIsLost) {
  Feed feed;
  const std::size_t queued = fill(feed, 10);
  ASSERT_EQ(queued, kQueueCapacity);
  std::optional<bool> woken;
  ASSERT_TRUE(feed.wait_room(10, [&](bool ok) { woken = ok; }));
  std::size_t next = 0;
  for (; next < kQueueCapacity / 2 - 1; ++next) {
    auto item = feed.pop();
    ASSERT_TRUE(item && *item);
    ASSERT_EQ((*item)->data_text, std::to_string(next));
    ASSERT_FALSE(woken) << "woken after " << next + 1 << " items";
  }
  ASSERT_TRUE(feed.pop());
  ++next;
  EXPECT_EQ(woken, std::optional<bool>(true));
  // The sender fills the queue again; every item comes out once, in order.
  const std::size_t total = fill(feed, 10, queued);
  EXPECT_EQ(total - next, kQueueCapacity);
  feed.close_sender();
  while (auto item = feed.pop()) {
    ASSERT_TRUE(*item);
    ASSERT_EQ((*item)->data_text, std::to_string(next++));
  }
  EXPECT_EQ(next, total);
}

TEST(WsFeed, ALargeWaitingItemIsWokenOnlyOnceItFitsAndAReleaseWakesAtOnce) {
  Feed feed;
  const std::size_t big = kQueueByteCapacity / 2;
  auto first = item_of(0);
  auto second = item_of(1);
  ASSERT_EQ(feed.try_push(first, big), Feed::Push::Queued);
  ASSERT_EQ(feed.try_push(second, big), Feed::Push::Queued);
  auto third = item_of(2);
  ASSERT_EQ(feed.try_push(third, big), Feed::Push::Full);
  std::optional<bool> woken;
  ASSERT_TRUE(feed.wait_room(big, [&](bool ok) { woken = ok; }));
  ASSERT_TRUE(feed.pop());
  EXPECT_EQ(woken, std::optional<bool>(true)) << "half the bytes are free: the item fits";

  woken.reset();
  auto again = item_of(3);
  ASSERT_EQ(feed.try_push(again, big), Feed::Push::Queued);
  ASSERT_TRUE(feed.wait_room(big, [&](bool ok) { woken = ok; }));
  feed.release_receiver();
  EXPECT_EQ(woken, std::optional<bool>(false));
  EXPECT_FALSE(feed.wait_room(big, [](bool) {})) << "a released receiver takes no more waits";
}

// The queue's ring against a plain deque: pushes and pops in random runs, so that it grows
// while its items wrap around the end of its slots, and a swap takes the items along.
// Held items reach a receiver blocked in its wait (woken once the queue's lock is released)
// when a batch is whole and when the sender flushes before its read waits: every item, in
// order, and no wait left to run out.
TEST(WsFeed, AReceiverBlockedInItsWaitIsWokenByEveryHandOverOfHeldItems) {
  Feed feed;
  const std::size_t batches = 3;
  const std::size_t total = batches * Feed::kHandOverBatch + batches * 2;
  std::vector<std::string> got;
  bool ran_out = false;
  std::thread receiver([&] {
    while (got.size() < total) {
      auto item = feed.pop_for(std::chrono::seconds(10));
      if (!item || !*item || !**item) {
        ran_out = true;
        return;
      }
      got.push_back((**item)->data_text);
    }
  });
  std::size_t n = 0;
  for (std::size_t b = 0; b < batches; ++b) {
    // A whole batch wakes the receiver by itself; two more wait for the flush.
    for (std::size_t i = 0; i < Feed::kHandOverBatch + 2; ++i) {
      auto item = item_of(n++);
      ASSERT_EQ(feed.try_push(item, 1, true), Feed::Push::Queued);
    }
    feed.flush();
    std::this_thread::yield();
  }
  receiver.join();
  EXPECT_FALSE(ran_out);
  ASSERT_EQ(got.size(), total);
  for (std::size_t i = 0; i < total; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

TEST(ItemRing, KeepsTheOrderOfAPlainDequeThroughGrowthAndWrapAround) {
  hl_common::ws::detail::ItemRing<std::string> ring;
  std::deque<std::string> plain;
  std::mt19937 rng(7);
  std::size_t next = 0;
  for (int round = 0; round < 400; ++round) {
    const auto pushes = rng() % 40;
    for (std::size_t i = 0; i < pushes; ++i, ++next) {
      ring.push_back(std::string(next % 3 ? 4 : 40, 'x') + std::to_string(next));
      plain.push_back(std::string(next % 3 ? 4 : 40, 'x') + std::to_string(next));
    }
    const auto pops = rng() % 40;
    for (std::size_t i = 0; i < pops && !plain.empty(); ++i) {
      ASSERT_FALSE(ring.empty());
      ASSERT_EQ(ring.front(), plain.front()) << "round " << round;
      ring.pop_front();
      plain.pop_front();
    }
    ASSERT_EQ(ring.size(), plain.size());
  }
  hl_common::ws::detail::ItemRing<std::string> taken;
  taken.swap(ring);
  EXPECT_TRUE(ring.empty());
  for (; !plain.empty(); plain.pop_front(), taken.pop_front()) ASSERT_EQ(taken.front(), plain.front());
  EXPECT_TRUE(taken.empty());
}

}  // namespace
