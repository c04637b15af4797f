/*
 * Exercises the event log through its public calls: pushing entries, counting them, taking a
 * snapshot, clearing and naming levels. The log is one shared store, so the tests that count
 * entries clear it first. Snapshots list entries oldest first, which the order checks rely on.
 */
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <quillmarch/event_log.hpp>

namespace {

namespace ev = quillmarch::event_log;

TEST(EventLog, RingKeepsTheNewest2000InOrder) {
  ev::clear();
  for (int i = 0; i < 2001; ++i) ev::push(ev::EventLevel::Info, "recorder", std::to_string(i));
  EXPECT_EQ(ev::len(), 2000u);
  auto all = ev::snapshot();
  ASSERT_EQ(all.size(), 2000u);
  // 2001 pushes into 2000 places have dropped the first entry, "0".
  EXPECT_EQ(all.front().text, "1");
  EXPECT_EQ(all.back().text, "2000");
  for (int i = 2001; i < 4500; ++i) ev::push(ev::EventLevel::Warn, "x", std::string(std::to_string(i)));
  all = ev::snapshot();
  // 4500 entries have been pushed since the clear, so the newest 2000 run from 2500 to 4499.
  EXPECT_EQ(all.front().text, "2500");
  EXPECT_EQ(all.back().text, "4499");
  ev::clear();
  EXPECT_TRUE(ev::snapshot().empty());
  ev::push(ev::EventLevel::Alert, "alerts", "only");
  all = ev::snapshot();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].source, "alerts");
  EXPECT_EQ(all[0].level, ev::EventLevel::Alert);
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_LE(all[0].time_ms, now);
  EXPECT_GT(all[0].time_ms, now - 60000);
}

TEST(EventLog, Labels) {
  EXPECT_EQ(ev::label(ev::EventLevel::Info), "INFO");
  EXPECT_EQ(ev::label(ev::EventLevel::Warn), "WARN");
  EXPECT_EQ(ev::label(ev::EventLevel::Alert), "ALERT");
  EXPECT_EQ(ev::label(ev::EventLevel::Error), "ERROR");
}

TEST(EventLog, ConcurrentPushesAllArriveOnce) {
  ev::clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Thread t writes t * 1000 + i, so no two texts collide: 2017 is entry 17 of thread 2. The
      // 1200 entries stay under the limit of 2000, so none is dropped.
      for (int i = 0; i < 300; ++i) ev::push(ev::EventLevel::Info, "t", std::to_string(t * 1000 + i));
    });
  for (auto& th : threads) th.join();
  auto all = ev::snapshot();
  ASSERT_EQ(all.size(), 1200u);
  std::set<std::string> seen;
  for (const auto& e : all) seen.insert(e.text);
  EXPECT_EQ(seen.size(), 1200u);
  // Each thread's own entries keep their order.
  int last[4] = {-1, -1, -1, -1};
  // Starting each thread at -1 lets its index 0 pass the strict comparison.
  for (const auto& e : all) {
    const int v = std::stoi(e.text);
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

}  // namespace
