/*
 * Drives ToastState with made-up instants, so lifetimes are checked to the millisecond and nothing
 * waits. The fixture gives each test a fresh state, and its helpers add toasts and read the list
 * back as plain vectors. The list is expected newest first, so index 0 is the toast added last. A
 * toast that expires or is closed is first marked closing, and a later tick removes it.
 */
#include <gtest/gtest.h>

#include <ui_baseui/toast_state.hpp>

namespace ui_baseui {
namespace {

using namespace std::chrono_literals;

struct Toasts : ::testing::Test {
  ToastState s;
  Instant t0 = Instant{} + 1000s;
  // An `at` of Instant{} means t0, which lies 1000 s later, so the two cannot be confused. A
  // missing `d` leaves the lifetime to ToastState, while 0ms is a real value.
  std::string add(std::string title, std::optional<std::string> id = std::nullopt,
                  std::optional<Duration> d = std::nullopt, Instant at = {}) {
    ToastSpec desc;
    desc.title = std::move(title);
    desc.id = std::move(id);
    desc.duration = d;
    return s.add(desc, at == Instant{} ? t0 : at);
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> v;
    for (const auto& t : s.toasts) v.push_back(t.id);
    return v;
  }
  std::vector<bool> hidden() const {
    std::vector<bool> v;
    for (const auto& t : s.toasts) v.push_back(t.hidden);
    return v;
  }
};

TEST_F(Toasts, MadeIdsCountOnlyWhenNoIdGiven) {
  EXPECT_EQ(add("a"), "__toast-1");
  EXPECT_EQ(add("b", "mine"), "mine");
  EXPECT_EQ(add("c"), "__toast-2");
  EXPECT_EQ(ids(), (std::vector<std::string>{"__toast-2", "mine", "__toast-1"}));
  // Toasts with a given id count too: "mine" took 2, so this one has 3 although its made id ends
  // in 2.
  EXPECT_EQ(s.toasts[0].seq, 3u);
}

TEST_F(Toasts, UpdateInPlaceKeepsPlaceAndSeq) {
  add("a", "x", 1000ms);
  add("b");
  ToastSpec up;
  up.title = "a2";
  up.id = "x";
  up.message = "m";
  up.kind = ToastKind::Error;
  EXPECT_EQ(s.add(up, t0 + 900ms), "x");
  ASSERT_EQ(s.toasts.size(), 2u);
  const Toast& t = s.toasts[1];
  EXPECT_EQ(t.title, "a2");
  EXPECT_EQ(t.message, std::optional<std::string>("m"));
  EXPECT_EQ(t.kind, ToastKind::Error);
  EXPECT_EQ(t.seq, 1u);
  EXPECT_EQ(t.version, 1u);
  EXPECT_EQ(t.deadline, std::optional<Instant>(t0 + 900ms + 5000ms)) << "fresh default lifetime";
}

TEST_F(Toasts, AddingTheIdOfAClosingToastMakesASecondEntry) {
  add("a", "x");
  EXPECT_TRUE(s.close("x", t0));
  add("a again", "x");
  ASSERT_EQ(s.toasts.size(), 2u);
  EXPECT_FALSE(s.toasts[0].closing);
  EXPECT_TRUE(s.toasts[1].closing);
  EXPECT_FALSE(s.close("nope", t0));
}

TEST_F(Toasts, ExpiryClosingAndRemoval) {
  add("a");  // 5 s
  add("sticky", std::nullopt, 0ms);
  EXPECT_FALSE(s.tick(t0 + 4999ms).changed);
  // Expiry only starts the closing; the toast stays listed for 200 ms more, so 5199 ms still keeps
  // it and 5200 ms removes it.
  auto o = s.tick(t0 + 5000ms);
  EXPECT_TRUE(o.changed);
  EXPECT_TRUE(o.removed.empty());
  EXPECT_TRUE(s.toasts[1].closing);
  EXPECT_TRUE(s.tick(t0 + 5199ms).removed.empty());
  EXPECT_EQ(s.tick(t0 + 5200ms).removed, (std::vector<std::string>{"__toast-1"}));
  EXPECT_FALSE(s.tick(t0 + 3600s).changed) << "a zero duration never expires";
  s.close("__toast-2", t0 + 3600s);
  EXPECT_EQ(s.tick(t0 + 3600s + 200ms).removed.size(), 1u);
  EXPECT_TRUE(s.toasts.empty());
}

TEST_F(Toasts, OnlyThreeNewestOpenAreVisible) {
  for (int i = 0; i < 5; ++i) add("t", std::nullopt, std::nullopt, t0 + std::chrono::milliseconds(i));
  EXPECT_EQ(hidden(), (std::vector<bool>{false, false, false, true, true}));
  // A depth is the number of visible older toasts: two lie behind the newest, none behind the
  // third.
  auto depth = toast_depths(s.toasts);
  EXPECT_EQ(depth[0], 2u);
  EXPECT_EQ(depth[2], 0u);
  // Expiry of a visible one shows the next older at once.
  s.toasts[1].deadline = t0;
  // A closing toast stays shown but no longer counts toward the three, so index 3 appears beside
  // it.
  s.tick(t0 + 1ms);
  EXPECT_EQ(hidden(), (std::vector<bool>{false, false, false, false, true}));
  // Closing by the button: the next older one appears when the closed one is removed.
  s.close(s.toasts[0].id, t0 + 2ms);
  EXPECT_EQ(hidden(), (std::vector<bool>{false, false, false, false, true})) << "no tick yet";
  // The toasts closed at 1 ms and 2 ms are both due by 202 ms, which leaves three.
  s.tick(t0 + 202ms);
  EXPECT_EQ(hidden(), (std::vector<bool>{false, false, false}));
}

TEST_F(Toasts, PauseKeepsTimeLeft) {
  add("a", std::nullopt, 5000ms);
  EXPECT_TRUE(s.set_paused(true, t0 + 3000ms));  // 2 s left
  EXPECT_FALSE(s.set_paused(true, t0 + 3000ms));
  EXPECT_EQ(s.toasts[0].remaining, std::optional<Duration>(2000ms));
  EXPECT_FALSE(s.tick(t0 + 13000ms).changed);
  add("added while paused", std::nullopt, 1000ms, t0 + 13000ms);
  EXPECT_EQ(s.toasts[0].remaining, std::optional<Duration>(1000ms));
  EXPECT_FALSE(s.toasts[0].deadline);
  s.set_paused(false, t0 + 13000ms);
  EXPECT_EQ(s.toasts[1].deadline, std::optional<Instant>(t0 + 15000ms));
  EXPECT_EQ(s.toasts[0].deadline, std::optional<Instant>(t0 + 14000ms));
  // Past deadlines pause with nothing left.
  s.set_paused(true, t0 + 20000ms);
  // The deadline passed 6 s ago, and the time left stops at zero instead of going negative.
  EXPECT_EQ(s.toasts[0].remaining, std::optional<Duration>(0ms));
}

TEST_F(Toasts, AVanishedHoveredAreaReleasesThePause) {
  add("a");
  EXPECT_TRUE(s.set_hovered(1, true, t0));  // pointer over window 1's area
  EXPECT_TRUE(s.paused());
  s.set_hovered(2, true, t0);  // and a second window's area
  s.set_hovered(1, false, t0);
  EXPECT_TRUE(s.paused()) << "still held by area 2";
  s.release_area(2, t0 + 1000ms);  // window 2 closed while hovered
  EXPECT_FALSE(s.paused());
  // The hover began at t0 with the full 5 s left, so the release at 1 s puts the deadline at 6 s.
  EXPECT_EQ(s.toasts[0].deadline, std::optional<Instant>(t0 + 6000ms));
  EXPECT_EQ(s.tick(t0 + 6000ms).changed, true);
}

}  // namespace
}  // namespace ui_baseui
