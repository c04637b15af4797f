#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <slot_admission/slot_admission.hpp>

namespace {

using slot_admission::Turn;

// A table and its connections; each remembers whether it was evicted or handed a slot.
struct Server {
  explicit Server(std::size_t slots, std::size_t arrivals) : table({slots, arrivals}) {}
  struct Conn {
    std::unique_ptr<slot_admission::Ticket> ticket;
    int evictions = 0;
    int slotted = 0;
  };
  // Connections live at stable addresses so that the hooks can count into them.
  Conn& arrive(std::size_t received) {
    auto& c = *conns.emplace_back(std::make_unique<Conn>());
    c.ticket = table.arrive(received, {[&c] { ++c.evictions; }, [&c] { ++c.slotted; }});
    return c;
  }
  slot_admission::Table table;
  std::vector<std::unique_ptr<Conn>> conns;
};

TEST(SlotAdmission, WaitingHeadsGiveWayLongestWaitingFirstAndNeverToLess) {
  Server s(2, 2);
  auto& a = s.arrive(10);
  auto& b = s.arrive(10);
  EXPECT_EQ(s.table.holding(), 2u);
  // Less than every holder: waits in the arrival room, nobody is cut.
  auto& quiet = s.arrive(0);
  ASSERT_TRUE(quiet.ticket);
  EXPECT_EQ(a.evictions + b.evictions, 0);
  // As much as the holders: the longest waiting of them gives way.
  auto& same = s.arrive(10);
  EXPECT_EQ(a.evictions, 1);
  EXPECT_TRUE(a.ticket->evicted());
  EXPECT_EQ(a.ticket->head_complete(), Turn::Evicted);
  EXPECT_EQ(b.evictions, 0);
  // The waiting arrival catches up as its bytes come: b gives way to it.
  quiet.ticket->received(12);
  EXPECT_EQ(b.evictions, 1);
  EXPECT_EQ(quiet.ticket->head_complete(), Turn::Serve);
  EXPECT_EQ(same.evictions, 0);
  EXPECT_EQ(s.table.holding(), 2u);
  EXPECT_EQ(s.table.open(), 2u);
}

TEST(SlotAdmission, ACompleteHeadTakesAWaitingSlotAndIsNeverEvicted) {
  Server s(2, 1);
  auto& big = s.arrive(9000);  // a long head still unfinished
  auto& busy = s.arrive(100);
  ASSERT_EQ(busy.ticket->head_complete(), Turn::Serve);
  auto& prompt = s.arrive(0);
  EXPECT_EQ(big.evictions, 0);  // it has sent more than the newcomer so far
  EXPECT_EQ(prompt.ticket->head_complete(), Turn::Serve);
  EXPECT_EQ(big.evictions, 1);
  // Every holder busy now: a further complete head waits and is handed the next free slot.
  auto& next = s.arrive(50);
  EXPECT_EQ(next.ticket->head_complete(), Turn::Wait);
  // A newcomer never takes the place of a complete head, not even in the arrival room.
  auto& late = s.arrive(60000);
  EXPECT_FALSE(late.ticket);
  EXPECT_EQ(busy.evictions + prompt.evictions + next.evictions, 0);
  busy.ticket.reset();
  EXPECT_EQ(next.slotted, 1);
  EXPECT_EQ(s.table.holding(), 2u);
}

TEST(SlotAdmission, AKeptAliveConnectionGivesWayOnceIdle) {
  Server s(1, 1);
  auto& kept = s.arrive(80);
  ASSERT_EQ(kept.ticket->head_complete(), Turn::Serve);
  // Answered with nobody waiting: it stays, now waiting for its next head with nothing of it.
  EXPECT_TRUE(kept.ticket->answered());
  auto& quiet = s.arrive(0);
  EXPECT_EQ(kept.evictions, 1);
  EXPECT_EQ(quiet.ticket->head_complete(), Turn::Serve);
  // A complete head that waits for the busy holder's slot takes it when that holder is answered.
  auto& waiting = s.arrive(40);
  EXPECT_EQ(waiting.ticket->head_complete(), Turn::Wait);
  EXPECT_FALSE(quiet.ticket->answered());
  EXPECT_EQ(waiting.slotted, 1);
  EXPECT_EQ(quiet.evictions, 0);  // the server closes it itself on the false answer
  EXPECT_EQ(s.table.holding(), 1u);
}

TEST(SlotAdmission, AFullArrivalRoomGivesWayTheSameWay) {
  Server s(1, 2);
  auto& holder = s.arrive(30);
  auto& first = s.arrive(0);
  auto& second = s.arrive(5);
  auto& third = s.arrive(0);  // room full: the longest waiting arrival with no more gives way
  EXPECT_EQ(first.evictions, 1);
  EXPECT_EQ(second.evictions, 0);
  ASSERT_TRUE(third.ticket);
  third.ticket->received(6);
  auto& fourth = s.arrive(4);  // less than both waiting arrivals: refused
  EXPECT_FALSE(fourth.ticket);
  EXPECT_EQ(holder.evictions, 0);
  // A freed slot goes to the arrival that has sent most.
  holder.ticket.reset();
  EXPECT_EQ(s.table.holding(), 1u);
  EXPECT_EQ(third.ticket->head_complete(), Turn::Serve);
  EXPECT_EQ(second.ticket->head_complete(), Turn::Wait);
}

// Connections arriving, reading and closing on several threads keep the counts whole.
TEST(SlotAdmission, ConcurrentUseKeepsTheCounts) {
  slot_admission::Table table({8, 8});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&table, t] {
      for (int i = 0; i < 2000; ++i) {
        auto ticket = table.arrive(static_cast<std::size_t>((i + t) % 7), {});
        if (!ticket) continue;
        ticket->received(static_cast<std::size_t>(i % 11));
        if (i % 3 == 0 && ticket->head_complete() == Turn::Serve) (void)ticket->answered();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(table.open(), 0u);
  EXPECT_EQ(table.holding(), 0u);
}

}  // namespace
