#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <channel/channel.hpp>
#include <quillmarch/posted_drain.hpp>

namespace pd = quillmarch::posted_drain;

namespace {

// The draining thread's queue, run by hand.
struct Queue {
  std::vector<std::function<void()>> tasks;
  auto post() {
    return [this](std::function<void()> fn) { tasks.push_back(std::move(fn)); };
  }
  void run() {
    auto now = std::move(tasks);
    tasks.clear();
    for (auto& fn : now) fn();
  }
};

}  // namespace

TEST(PostedDrainWatch, BurstIsOneCallAndLaterChangesCallAgain) {
  Queue q;
  auto [tx, rx] = channel::watch<int>(0);
  int calls = 0;
  auto handle = pd::watch(q.post(), std::move(rx), [&] { ++calls; });
  EXPECT_TRUE(q.tasks.empty());  // nothing unseen yet

  tx.send(1);
  tx.send(2);
  tx.send(3);
  EXPECT_EQ(q.tasks.size(), 1u);
  q.run();
  EXPECT_EQ(calls, 1);

  tx.send(4);
  q.run();
  EXPECT_EQ(calls, 2);
}

TEST(PostedDrainWatch, ChangePostedBeforeTheHandleIsDroppedReachesNothing) {
  Queue q;
  auto [tx, rx] = channel::watch<int>(0);
  int calls = 0;
  auto handle = pd::watch(q.post(), std::move(rx), [&] { ++calls; });
  tx.send(1);
  ASSERT_EQ(q.tasks.size(), 1u);
  handle.reset();
  q.run();
  tx.send(2);
  q.run();
  EXPECT_EQ(calls, 0);
}

// A post that refuses (nowhere to run yet) re-arms the watch: later changes still arrive.
TEST(PostedDrainWatch, ARefusedPostDoesNotSilenceLaterChanges) {
  Queue q;
  bool ready = false;
  auto [tx, rx] = channel::watch<int>(0);
  int calls = 0;
  auto post = [&](std::function<void()> fn) {
    if (!ready) return false;
    q.tasks.push_back(std::move(fn));
    return true;
  };
  auto handle = pd::watch(post, std::move(rx), [&] { ++calls; });
  tx.send(1);
  EXPECT_TRUE(q.tasks.empty());
  ready = true;
  tx.send(2);
  ASSERT_EQ(q.tasks.size(), 1u);
  q.run();
  EXPECT_EQ(calls, 1);
}

// Changes of either receiver until the posted call runs are one call.
TEST(PostedDrainWatch, SeveralReceiversWakeIntoOneCall) {
  Queue q;
  auto [a_tx, a_rx] = channel::watch<int>(0);
  auto [b_tx, b_rx] = channel::watch<int>(0);
  int calls = 0;
  auto handle = pd::watch_any(
      q.post(), [&] { ++calls; }, std::move(a_rx), std::move(b_rx));
  a_tx.send(1);
  b_tx.send(1);
  a_tx.send(2);
  EXPECT_EQ(q.tasks.size(), 1u);
  q.run();
  EXPECT_EQ(calls, 1);
  b_tx.send(2);
  EXPECT_EQ(q.tasks.size(), 1u);
  q.run();
  a_tx.send(3);
  q.run();
  EXPECT_EQ(calls, 3);
}

// A watch that ends: a change is one call, the sender's going with nothing new is the end only,
// and a sender gone before the watch began ends it too.
TEST(PostedDrainWatch, AnEndingWatchCallsForChangesAndEndsOnce) {
  Queue q;
  std::optional<channel::WatchSender<int>> tx;
  auto [sender, rx] = channel::watch<int>(0);
  tx.emplace(std::move(sender));
  int changes = 0, ends = 0;
  auto handle = pd::watch(
      q.post(), std::move(rx), [&] { ++changes; }, [&] { ++ends; });
  tx->send(1);
  q.run();
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(handle.channel_ended());
  tx->send(2);
  tx.reset();  // the last change comes with the end
  EXPECT_FALSE(handle.channel_ended());
  q.run();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(handle.channel_ended());

  int late_changes = 0, late_ends = 0;
  channel::WatchReceiver<int> orphan = [] {
    auto [gone, r] = channel::watch<int>(0);
    return std::move(r);
  }();
  auto late = pd::watch(
      q.post(), std::move(orphan), [&] { ++late_changes; }, [&] { ++late_ends; });
  EXPECT_TRUE(late.channel_ended());
  q.run();
  EXPECT_EQ(late_changes, 0);
  EXPECT_EQ(late_ends, 1);
  q.run();
  EXPECT_EQ(late_ends, 1);
}

// One answer: the value, or none when the channel closes without one; once either way.
TEST(PostedDrainFirst, TheAnswerOrNoneOnce) {
  Queue q;
  std::vector<std::optional<int>> got;
  auto record = [&](std::optional<int> v) { got.push_back(v); };

  auto [tx, rx] = channel::oneshot<int>();
  auto answered = pd::first(q.post(), std::move(rx), record);
  q.run();
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(answered.channel_ended());
  EXPECT_TRUE(std::move(tx).send(7));
  q.run();

  auto [lost_tx, lost_rx] = channel::oneshot<int>();
  auto lost = pd::first(q.post(), std::move(lost_rx), record);
  { auto drop = std::move(lost_tx); }
  EXPECT_TRUE(lost.channel_ended());
  q.run();
  q.run();
  EXPECT_EQ(got, (std::vector<std::optional<int>>{7, std::nullopt}));

  auto [unheard_tx, unheard_rx] = channel::oneshot<int>();
  auto unheard = pd::first(q.post(), std::move(unheard_rx), record);
  EXPECT_TRUE(std::move(unheard_tx).send(8));
  unheard.reset();
  q.run();
  EXPECT_EQ(got.size(), 2u);
}

// A drain kept until its end runs on after its handle is dropped, then lets go of its receiver.
TEST(PostedDrainKeep, ADrainKeptUntilItsEndOutlivesItsHandle) {
  Queue q;
  auto [tx, rx] = channel::unbounded<int>();
  std::vector<int> got;
  int closed = 0;
  auto handle = pd::drain(
      q.post(), std::move(rx), [&](int v) { got.push_back(v); }, [&] { ++closed; });
  handle.keep_until_end();
  handle.reset();
  tx.send(1);
  tx.send(2);
  q.run();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_FALSE(tx.is_closed());  // the receiver is still held

  auto [answer_tx, answer_rx] = channel::oneshot<int>();
  auto answer = pd::first(q.post(), std::move(answer_rx), [&](std::optional<int> v) { got.push_back(v.value_or(-1)); });
  answer.keep_until_end();
  answer.reset();
  EXPECT_FALSE(answer_tx.is_closed());
  EXPECT_TRUE(std::move(answer_tx).send(3));
  q.run();

  { auto drop = std::move(tx); }
  q.run();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(q.tasks.empty());
}

// A queue drain's channel ends once every sender is gone and every value was taken, which may
// be before the drain's posted call runs.
TEST(PostedDrainEnded, AQueueEndsWhenClosedAndDrained) {
  Queue q;
  auto [tx, rx] = channel::unbounded<int>();
  int got = 0;
  auto handle = pd::drain(
      q.post(), std::move(rx), [&](int) { ++got; }, [] {});
  EXPECT_FALSE(handle.channel_ended());
  tx.send(1);
  { auto drop = std::move(tx); }
  EXPECT_FALSE(handle.channel_ended());  // a value still waits
  q.run();
  EXPECT_EQ(got, 1);
  EXPECT_TRUE(handle.channel_ended());
  EXPECT_TRUE(pd::Handle().channel_ended());
}
