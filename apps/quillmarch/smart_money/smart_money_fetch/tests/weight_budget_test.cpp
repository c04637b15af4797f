#include <atomic>

#include <gtest/gtest.h>
#include <hl_common/rate_meter.hpp>

#include <quillmarch/smart_money/weight_budget.hpp>

namespace fetch = quillmarch::smart_money::fetch;
namespace rate_meter = hl_common::rate_meter;

namespace {

std::atomic<std::uint64_t> g_virtual_second{1000};
std::uint64_t virtual_second() { return g_virtual_second.load(); }

struct VirtualMeter {
  VirtualMeter() { rate_meter::set_clock_for_tests(&virtual_second); }
  ~VirtualMeter() { rate_meter::set_clock_for_tests(nullptr); }
};

TEST(SmartMoneyWeightBudget, ReservationsCountUntilReleased) {
  std::uint32_t metered = 0;
  fetch::WeightBudget budget(900, [&] { return metered; });
  EXPECT_TRUE(budget.try_reserve(140));
  EXPECT_TRUE(budget.try_reserve(760));  // exactly the limit
  EXPECT_FALSE(budget.try_reserve(1));
  // The first reply is metered (20 for the request, 100 extra) and its reservation released.
  metered = 120;
  budget.release(140);
  EXPECT_FALSE(budget.try_reserve(21));
  EXPECT_TRUE(budget.try_reserve(20));
  EXPECT_EQ(budget.reserved(), 780u);
}

// Sixty full windows (20 + 100 + 20) requested back to back, in virtual time read by the rate
// meter too: the metered weight of any 60 seconds stays at or under the limit.
TEST(SmartMoneyWeightBudget, BackToBackWindowsStayUnderTheLimitInVirtualTime) {
  VirtualMeter meter;
  fetch::WeightBudget budget(900);
  std::atomic<bool> stop{false};
  std::vector<std::uint32_t> per_second(4000, 0);
  const std::uint64_t t0 = g_virtual_second.load();
  fetch::BudgetWaitHooks hooks{
      [](std::chrono::milliseconds d) { g_virtual_second += static_cast<std::uint64_t>(d.count() / 1000); }};
  std::uint32_t sent = 0;
  for (int window = 0; window < 60; ++window) {
    // Each request reserves the window's largest weight; its reply is metered, then released.
    for (const std::uint32_t w : {20u, 100u, 20u}) {
      auto r = fetch::wait_for_weight(budget, 140, stop, hooks);
      ASSERT_TRUE(r) << r.error();
      rate_meter::record(w);
      per_second[g_virtual_second - t0] += w;
      sent += w;
      budget.release(140);
    }
  }
  EXPECT_EQ(sent, 60u * 140u);
  std::uint32_t worst = 0;
  for (std::size_t s = 0; s + 60 <= per_second.size(); ++s) {
    std::uint32_t sum = 0;
    for (std::size_t i = s; i < s + 60; ++i) sum += per_second[i];
    worst = std::max(worst, sum);
  }
  EXPECT_LE(worst, 900u);
  EXPECT_GT(worst, 700u);  // the budget is used, not starved
}

TEST(SmartMoneyWeightBudget, WaitStopsOnTheFlagAndGivesUpAfterTheLimit) {
  fetch::WeightBudget full(900, [] { return 900u; });
  std::atomic<bool> stop{false};
  int sleeps = 0;
  fetch::BudgetWaitHooks hooks{[&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, std::chrono::seconds{1});
    if (++sleeps == 3) stop = true;
  }};
  auto r = fetch::wait_for_weight(full, 20, stop, hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stopped");
  EXPECT_EQ(sleeps, 3);

  stop = false;
  sleeps = 0;
  fetch::BudgetWaitHooks count{[&](std::chrono::milliseconds) { ++sleeps; }};
  r = fetch::wait_for_weight(full, 20, stop, count);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fetch::kBudgetExhausted);
  EXPECT_EQ(sleeps, 75);
  EXPECT_NE(r.error().find("429"), std::string::npos);
  EXPECT_EQ(full.reserved(), 0u);
}

}  // namespace
