/*
 * Exercises queue, one-shot and watch channels through their public senders and receivers. Most
 * cases run on one thread, which makes the callbacks' timing exact: a completion runs inside the
 * call that causes it, so counters and flags captured by reference can be checked on the next
 * line. Threads appear where a blocking receive or a change made during a wait is under test, and
 * the last case drives the awaitable forms on an io_context. Senders are dropped early by moving
 * them into a short-lived local.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <channel/asio.hpp>
#include <channel/channel.hpp>

namespace {

using namespace std::chrono_literals;

TEST(Channel, UnboundedKeepsOrderAndClosesWhenEverySenderIsGone) {
  auto [tx, rx] = channel::unbounded<int>();
  {
    auto tx2 = tx;
    // Odd numbers go through the copy and even ones through the original; both share one queue, so
    // order follows the calls and not the sender.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE((i % 2 ? tx2 : tx).send(i));
  }
  EXPECT_FALSE(rx.is_closed());
  { auto gone = std::move(tx); }
  // This blocking loop ends only because the last sender was dropped above; with one alive, the
  // sixth recv would wait forever.
  std::vector<int> got;
  while (auto v = rx.recv()) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(rx.is_closed());
  EXPECT_FALSE(rx.try_recv());
}

TEST(Channel, DroppingTheReceiverClosesForSendersAndCallsTheirWatchers) {
  auto [tx, rx] = channel::bounded<std::string>(2);
  int called = 0;
  tx.on_closed([&] { ++called; });
  bool waiting_send = true;
  ASSERT_EQ(tx.try_send("a"), channel::TrySend::Sent);
  ASSERT_EQ(tx.try_send("b"), channel::TrySend::Sent);
  // Two values fill the capacity, so "c" is parked with its callback outside the queue until room
  // appears or the receiver goes.
  tx.async_send("c", [&](bool ok) { waiting_send = ok; });
  EXPECT_TRUE(waiting_send);  // still waiting for room
  rx.close();
  EXPECT_FALSE(waiting_send);  // refused, not lost silently
  EXPECT_EQ(called, 1);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send("d"), channel::TrySend::Closed);
  tx.on_closed([&] { ++called; });  // already closed: at once
  EXPECT_EQ(called, 2);
}

TEST(Channel, BoundedRefusesWhenFullAndAwaitedSendsTakeFreedRoomInOrder) {
  auto [tx, rx] = channel::bounded<int>(2);
  EXPECT_EQ(tx.try_send(1), channel::TrySend::Sent);
  EXPECT_EQ(tx.try_send(2), channel::TrySend::Sent);
  EXPECT_EQ(tx.try_send(3), channel::TrySend::Full);
  std::vector<int> done;
  tx.async_send(4, [&](bool ok) { done.push_back(ok ? 4 : -4); });
  tx.async_send(5, [&](bool ok) { done.push_back(ok ? 5 : -5); });
  // A waiting sender keeps later lossy sends out even when room appears meanwhile.
  EXPECT_TRUE(done.empty());
  // Taking 1 leaves 2 queued and moves the parked 4 in, giving 2, 4; its callback runs inside this
  // try_recv. The queue is full again and 5 still waits, so 6 is refused.
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(done, (std::vector<int>{4}));
  EXPECT_EQ(tx.try_send(6), channel::TrySend::Full);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), 4);
  EXPECT_EQ(rx.try_recv(), 5);
  EXPECT_EQ(done, (std::vector<int>{4, 5}));
  EXPECT_FALSE(rx.try_recv());
}

// A producer that must never wait keeps a refused value for its next try.
TEST(Channel, TrySendKeepLeavesARefusedValueWithTheCaller) {
  auto [tx, rx] = channel::bounded<std::string>(1);
  std::string first = "first";
  EXPECT_EQ(tx.try_send_keep(first), channel::TrySend::Sent);
  // A moved-from string is valid but its content is unspecified, so both outcomes are accepted.
  EXPECT_TRUE(first.empty() || first == "first");  // moved from
  std::string second = "second, long enough to be moved rather than copied by any library";
  EXPECT_EQ(tx.try_send_keep(second), channel::TrySend::Full);
  EXPECT_EQ(second, "second, long enough to be moved rather than copied by any library");
  EXPECT_EQ(rx.try_recv(), "first");
  EXPECT_EQ(tx.try_send_keep(second), channel::TrySend::Sent);
  rx.close();
  std::string third = "third, long enough to be moved rather than copied by any library";
  EXPECT_EQ(tx.try_send_keep(third), channel::TrySend::Closed);
  EXPECT_EQ(third, "third, long enough to be moved rather than copied by any library");
}

TEST(Channel, DropOldestKeepsTheNewestValuesOfAStalledReceiver) {
  auto [tx, rx] = channel::bounded_drop_oldest<int>(3);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(tx.try_send(i), channel::TrySend::Sent);
  bool sent = false;
  // The ten sends left 8, 9, 10 queued; this one drops 8 to make room and completes before
  // returning.
  tx.async_send(11, [&](bool ok) { sent = ok; });
  EXPECT_TRUE(sent);  // never waits
  EXPECT_EQ(rx.try_recv(), 9);
  EXPECT_EQ(rx.try_recv(), 10);
  EXPECT_EQ(rx.try_recv(), 11);
  EXPECT_FALSE(rx.try_recv());
}

TEST(Channel, OneshotGivesOneValueOrNoneWhenTheSenderIsDropped) {
  {
    auto [tx, rx] = channel::oneshot<int>();
    std::thread t([tx = std::move(tx)]() mutable { EXPECT_TRUE(std::move(tx).send(7)); });
    EXPECT_EQ(rx.recv(), 7);
    t.join();
    // Sending moved the only sender into a local that died on return, so the drained channel is
    // closed and this does not block.
    EXPECT_FALSE(rx.recv());
  }
  {
    auto [tx, rx] = channel::oneshot<int>();
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.recv());
  }
  {
    auto [tx, rx] = channel::oneshot<int>();
    rx.close();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(std::move(tx).send(1));
  }
}

TEST(Channel, WakerFiresOncePerDrainAndOnClose) {
  auto [tx, rx] = channel::unbounded<int>();
  std::atomic<int> wakes = 0;
  rx.set_waker([&] { ++wakes; });
  EXPECT_EQ(wakes, 0);
  tx.send(1);
  tx.send(2);
  tx.send(3);
  EXPECT_EQ(wakes, 1);  // one wake-up for the burst
  // The final, empty try_recv re-arms the waker; without it the send of 4 would wake nobody.
  while (rx.try_recv()) {}
  tx.send(4);
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(rx.try_recv(), 4);
  // Another empty result is needed here, so that the waker is armed when the sender goes.
  EXPECT_FALSE(rx.try_recv());
  { auto gone = std::move(tx); }
  EXPECT_EQ(wakes, 3);  // the close wakes the drainer too
  EXPECT_TRUE(rx.is_closed());

  // Installed on a channel that already holds values: at once.
  auto [tx2, rx2] = channel::unbounded<int>();
  tx2.send(1);
  int now = 0;
  rx2.set_waker([&] { ++now; });
  EXPECT_EQ(now, 1);
}

TEST(Channel, WatchReceiversSeeOnlyLaterChanges) {
  auto [tx, rx0] = channel::watch<int>(0);
  tx.send(1);
  auto rx = tx.subscribe();
  EXPECT_FALSE(rx.has_changed());
  EXPECT_TRUE(rx0.has_changed());
  EXPECT_EQ(rx.borrow(), 1);
  // The delay lets changed() usually start waiting first; an earlier send would pass too, since
  // versions are compared.
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    tx.send(2);
  });
  EXPECT_TRUE(rx.changed());
  EXPECT_EQ(rx.borrow(), 2);
  t.join();
  // The copy inherits version 2 as seen, which changed() has just marked on rx.
  auto copy = rx;
  EXPECT_FALSE(copy.has_changed());
  int wakes = 0;
  copy.set_waker([&] { ++wakes; });
  tx.send(3);
  tx.send(4);
  EXPECT_EQ(wakes, 1);
  // Value 3 was overwritten unseen; reading 4 also re-arms the waker for the next send.
  EXPECT_EQ(copy.borrow_and_update(), 4);
  tx.send(5);
  EXPECT_EQ(wakes, 2);
}

TEST(Channel, WatchChangedEndsWhenTheSenderGoes) {
  auto [tx, rx] = channel::watch<std::string>("a");
  auto rx2 = tx.subscribe();
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx2.changed());
}

TEST(Channel, CoroutinesAwaitReceiveSendAndChange) {
  boost::asio::io_context io;
  auto [tx, rx] = channel::bounded<int>(1);
  auto [wtx, wrx] = channel::watch<int>(0);
  std::vector<int> got;
  bool change_seen = false;
  bool send_refused = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (int i = 1; i <= 3; ++i) {
          const bool ok = co_await channel::send(tx, i);
          EXPECT_TRUE(ok);
        }
        { auto gone = std::move(tx); }
        co_return;
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        while (auto v = co_await channel::recv(rx)) got.push_back(*v);
        // Reached only after recv gives none, which needs the sending coroutine to have dropped
        // tx.
        change_seen = co_await channel::changed(wrx);
      },
      boost::asio::detached);
  std::thread t([&] {
    std::this_thread::sleep_for(30ms);
    wtx.send(9);
  });
  io.run();
  t.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(change_seen);

  // A send that waits for room is answered false when the receiver goes.
  boost::asio::io_context io2;
  auto [tx2, rx2] = channel::bounded<int>(1);
  tx2.try_send(0);
  boost::asio::co_spawn(
      io2, [&]() -> boost::asio::awaitable<void> { send_refused = !(co_await channel::send(tx2, 1)); },
      boost::asio::detached);
  // Runs the coroutine up to its wait behind the queued 0 without blocking, so that close() meets
  // a parked send.
  io2.poll();
  rx2.close();
  io2.run();
  EXPECT_TRUE(send_refused);
}

}  // namespace
