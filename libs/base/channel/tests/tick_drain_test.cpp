#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <channel/tick_drain.hpp>

namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

// Runs the drain on a strand of its own io_context until it ends; `seen` gets "i<n>" for an
// item and "t<time>" for a tick.
struct DrainRun {
  asio::io_context io;
  std::vector<std::string> seen;
  bool ended = false;

  template <class Ticks, class Item, class Tick>
  void start(channel::Receiver<int>& rx, Ticks ticking, Item on_item, Tick on_tick) {
    asio::co_spawn(
        asio::make_strand(io),
        [&rx, ticking = std::move(ticking), on_item, on_tick, this]() mutable -> asio::awaitable<void> {
          auto drain = channel::drain_or_tick(rx, std::move(ticking), on_item, on_tick);
          co_await std::move(drain);
          ended = true;
        },
        asio::detached);
  }
};

// Drains `rx` under a clock that never reaches a tick, each item seen as "i<n>"; the item
// handler answers `keep(n)`, a tick would be seen as "t".
std::vector<std::string> items_of(channel::Receiver<int>& rx, bool (*keep)(int)) {
  DrainRun run;
  const channel::Ticking<milliseconds> ticking{[] { return milliseconds{0}; }, milliseconds{60'000}};
  run.start(
      rx, ticking,
      [&run, keep](int v) {
        run.seen.push_back("i" + std::to_string(v));
        return keep(v);
      },
      [&run] {
        run.seen.push_back("t");
        return true;
      });
  run.io.run();
  EXPECT_TRUE(run.ended);
  return run.seen;
}

TEST(DrainOrTick, HandsOnEveryWaitingItemInOrderAndEndsWithTheChannel) {
  auto pair = channel::unbounded<int>();
  auto rx = std::move(pair.second);
  {
    const auto tx = std::move(pair.first);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(i));
  }  // the last sender is gone: the channel ends once drained
  EXPECT_EQ(items_of(rx, [](int) { return true; }), (std::vector<std::string>{"i0", "i1", "i2"}));
}

TEST(DrainOrTick, EndsWhenAHandlerSaysSo) {
  auto [tx, rx] = channel::unbounded<int>();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(i));
  // The third stays queued.
  EXPECT_EQ(items_of(rx, [](int v) { return v < 1; }), (std::vector<std::string>{"i0", "i1"}));
}

// A clock that reads 0 (the start), 13, 21, 24, 31, 41, then 10 more at each reading, once
// a turn, against a 10 ms period; the tick handler ends the drain at its third call.
std::vector<std::string> ticks_with(channel::MissedTicks missed) {
  auto [tx, rx] = channel::unbounded<int>();
  DrainRun run;
  auto readings = std::make_shared<std::vector<int>>(std::vector<int>{0, 13, 21, 24, 31, 41});
  auto last = std::make_shared<int>(0);
  channel::Ticking<milliseconds> ticking{[readings, last] {
                                           if (readings->empty()) return milliseconds{*last += 10};
                                           *last = readings->front();
                                           readings->erase(readings->begin());
                                           return milliseconds{*last};
                                         },
                                         milliseconds{10}, missed, [] { return milliseconds{1}; }};
  run.start(
      rx, ticking, [](int) { return true; },
      [&] {
        run.seen.push_back("t" + std::to_string(*last));
        return run.seen.size() < 3;
      });
  run.io.run();
  EXPECT_TRUE(run.ended);
  return run.seen;
}

TEST(DrainOrTick, SkipStaysOnTheGridAndRestartCountsFromTheLateTick) {
  EXPECT_EQ(ticks_with(channel::MissedTicks::Skip), (std::vector<std::string>{"t13", "t21", "t31"}));
  EXPECT_EQ(ticks_with(channel::MissedTicks::Restart), (std::vector<std::string>{"t13", "t24", "t41"}));
}

}  // namespace
