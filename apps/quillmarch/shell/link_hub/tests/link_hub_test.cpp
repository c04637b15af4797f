/*
 * Checks the hub's routing and memory through sinks that record the coin of each delivery, so a
 * test can compare both the content and the number of calls. Panels are added through a fixture
 * that owns the hub, and each test then broadcasts, moves or seeds and looks at what arrived.
 */
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/link_hub.hpp>

namespace {

using namespace quillmarch::link_hub;

// Deliveries are appended in order, so seeding on registration shows up in the same list as later
// broadcasts.
struct Recorder : LinkSink {
  std::vector<std::string> got;
  void deliver(const MarketSel& sel) override { got.push_back(sel.coin); }
};

MarketSel sel(const char* coin) { return MarketSel{coin, "vorn", 0, false}; }

// Two canvases (tabs) 100 and 200.
struct HubTest : ::testing::Test {
  LinkHub hub;
  // Returns the recorder that the hub also holds, so its list stays readable even after the panel
  // is unregistered.
  std::shared_ptr<Recorder> add(std::uint64_t id, std::uint64_t canvas, std::uint8_t group, bool canvas_only = false) {
    auto r = std::make_shared<Recorder>();
    hub.register_inner(id, canvas, group, r, canvas_only);
    return r;
  }
};

TEST_F(HubTest, UnlinkedSenderReachesNobodyAndIsNotRemembered) {
  auto a = add(1, 100, 0);
  auto b = add(2, 100, 0);
  hub.broadcast(1, sel("BTC"));
  EXPECT_TRUE(b->got.empty());
  EXPECT_EQ(hub.group_selection(100, 0), std::nullopt);
}

TEST_F(HubTest, GlobalGroupsCrossCanvasesButNotCanvasOnlyMembers) {
  auto sender = add(1, 100, 2);
  auto same_tab = add(2, 100, 2);
  auto other_tab = add(3, 200, 2);
  // Same group as the sender but canvas-only on canvas 200, so a broadcast from canvas 100 must
  // pass it by; its twin on canvas 100 gets it.
  auto smart_other = add(4, 200, 2, true);
  auto smart_same = add(5, 100, 2, true);
  auto other_group = add(6, 200, 1);
  hub.broadcast(1, sel("ETH"));
  EXPECT_TRUE(sender->got.empty());
  EXPECT_EQ(same_tab->got, std::vector<std::string>{"ETH"});
  EXPECT_EQ(other_tab->got, std::vector<std::string>{"ETH"});
  EXPECT_TRUE(smart_other->got.empty());
  EXPECT_EQ(smart_same->got, std::vector<std::string>{"ETH"});
  EXPECT_TRUE(other_group->got.empty());
}

TEST_F(HubTest, CanvasGroupStaysOnItsCanvas) {
  add(1, 100, 99);
  auto here = add(2, 100, 99);
  auto there = add(3, 200, 99);
  hub.broadcast(1, sel("SOL"));
  // Panel 3 is alone in group 99 on canvas 200, so nobody receives DOGE, yet it is remembered for
  // that canvas without disturbing SOL on canvas 100.
  hub.broadcast(3, sel("DOGE"));
  EXPECT_EQ(here->got, std::vector<std::string>{"SOL"});
  EXPECT_TRUE(there->got.empty());
  EXPECT_EQ(hub.group_selection(100, 99)->coin, "SOL");
  EXPECT_EQ(hub.group_selection(200, 99)->coin, "DOGE");
}

TEST_F(HubTest, JoiningAndMovingPanelsStartOnTheGroupsMarket) {
  add(1, 100, 1);
  auto fresh = add(2, 100, 3);
  EXPECT_TRUE(fresh->got.empty());  // nothing sent in group 3 yet
  hub.broadcast(1, sel("BTC"));
  // Registered after the broadcast and on another canvas, so BTC can only come from the group's
  // remembered market.
  auto late = add(3, 200, 1);
  EXPECT_EQ(late->got, std::vector<std::string>{"BTC"});
  add(4, 200, 3);
  hub.broadcast(4, sel("ETH"));
  // Moving panel 3 into group 3 replays ETH, which was sent before it joined.
  hub.set_group(3, 3);
  EXPECT_EQ(late->got, (std::vector<std::string>{"BTC", "ETH"}));
  // Unlinking delivers nothing, so the count stays at two.
  hub.set_group(3, 0);
  EXPECT_EQ(late->got.size(), 2u);
  hub.unregister(1);  // closing a panel keeps its group's market
  EXPECT_EQ(hub.group_selection(100, 1)->coin, "BTC");
}

TEST_F(HubTest, BroadcastGroupServesOnlyUnlinkedAndCanvasGroups) {
  auto g2 = add(1, 100, 2);
  auto u1 = add(2, 100, 0);
  auto u2 = add(3, 100, 0);
  auto u_other = add(4, 200, 0);
  auto c99 = add(5, 100, 99);
  // Group 2 is refused outright: nothing is delivered and nothing is remembered.
  hub.broadcast_group(100, 2, sel("X"));
  EXPECT_TRUE(g2->got.empty());
  EXPECT_EQ(hub.group_selection(100, 2), std::nullopt);
  // Reaches both unlinked panels of canvas 100, but neither canvas 200 nor group 99.
  hub.broadcast_group(100, 0, sel("BTC"));
  EXPECT_EQ(u1->got, std::vector<std::string>{"BTC"});
  EXPECT_EQ(u2->got, std::vector<std::string>{"BTC"});
  EXPECT_TRUE(u_other->got.empty());
  EXPECT_TRUE(c99->got.empty());
  hub.broadcast_group(100, 99, sel("ETH"));
  EXPECT_EQ(c99->got, std::vector<std::string>{"ETH"});
  EXPECT_EQ(hub.group_selection(100, 99)->coin, "ETH");
}

TEST_F(HubTest, SinklessMembersSendButNeverReceive) {
  // A null sink still makes a member with a group, which is all broadcast needs from its sender.
  hub.register_inner(1, 100, 1, nullptr, false);
  auto r = add(2, 200, 1);
  hub.broadcast(1, sel("BTC"));
  EXPECT_EQ(r->got, std::vector<std::string>{"BTC"});
  hub.broadcast(2, sel("ETH"));  // nothing to deliver to, no crash
}

TEST_F(HubTest, SeedCanvasSelectionFeedsCanvasOnlyMembersOnce) {
  auto smart = add(1, 100, 2, true);
  auto plain = add(2, 100, 2);
  hub.seed_canvas_selection(100, 2, sel("BTC"));
  hub.seed_canvas_selection(100, 2, sel("ETH"));  // already seeded: nothing
  // Group 0 is never seeded.
  hub.seed_canvas_selection(100, 0, sel("SOL"));
  EXPECT_EQ(smart->got, std::vector<std::string>{"BTC"});
  // The seed goes only into the canvas-only memory, so the ordinary member of the same group hears
  // nothing.
  EXPECT_TRUE(plain->got.empty());
  // Joins after the seeding and still starts on BTC, which shows that the refused ETH did not
  // replace it.
  auto later = add(3, 100, 2, true);
  EXPECT_EQ(later->got, std::vector<std::string>{"BTC"});
}

// A sink that registers another panel while being delivered to.
struct Reentrant : LinkSink {
  LinkHub* hub;
  explicit Reentrant(LinkHub* h) : hub(h) {}
  // The new member has no sink, so registering it triggers no further delivery and the call cannot
  // recurse.
  void deliver(const MarketSel&) override { hub->register_inner(77, 100, 1, nullptr, false); }
};

TEST_F(HubTest, SinksMayCallBackIntoTheHub) {
  add(1, 100, 1);
  // Group 1 has no remembered market yet, so this registration does not call the sink; panel 77
  // can appear only through the broadcast below.
  hub.register_inner(2, 100, 1, std::make_shared<Reentrant>(&hub), false);
  hub.broadcast(1, sel("BTC"));
  EXPECT_EQ(hub.group_of(77), 1);
}

}  // namespace
