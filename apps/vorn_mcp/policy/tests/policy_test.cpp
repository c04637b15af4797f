#include <chrono>

#include <gtest/gtest.h>

#include <vorn_mcp/policy.hpp>

namespace {

using namespace std::chrono;
using vorn_mcp::policy::WeightGate;

struct FakeClock {
  steady_clock::time_point now{seconds(1000)};
};

TEST(VornWeightGate, BudgetWindowAndWaits) {
  FakeClock clock;
  auto gate = WeightGate::create(seconds(60), 600, [&] { return clock.now; });
  const auto start = clock.now;
  for (int i = 0; i < 300; ++i) {
    clock.now = start + milliseconds(i * 3);  // all within the first second
    ASSERT_TRUE(gate->try_acquire(2)) << i;
  }
  clock.now = start + milliseconds(900);
  auto refused = gate->try_acquire(2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), 59100u);  // just under a minute: until the first entry leaves
  EXPECT_FALSE(gate->try_acquire(1));
  clock.now = start + seconds(60);
  EXPECT_TRUE(gate->try_acquire(2));  // the first entry is 60 s old
  EXPECT_FALSE(gate->try_acquire(2));

  auto empty = WeightGate::create(seconds(60), 600, [&] { return clock.now; });
  auto too_big = empty->try_acquire(601);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), 60000u);
  EXPECT_TRUE(empty->try_acquire(600));
  clock.now += seconds(61);
  EXPECT_TRUE(empty->try_acquire(600));  // every entry older than the window
  EXPECT_EQ(empty->try_acquire(0xffffffffu).error(), 60000u);
  // Sub-millisecond waits round down.
  clock.now += seconds(60) - microseconds(1500);
  EXPECT_EQ(empty->try_acquire(1).error(), 1u);
}

}  // namespace
