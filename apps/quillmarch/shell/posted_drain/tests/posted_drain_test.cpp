#include <functional>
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
