#include <chrono>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/search_net_asio.hpp>

#include "fake_exchange.hpp"

namespace {

using namespace quillmarch::smart_money_search;
using namespace std::chrono_literals;
using hyperliquid::HyperliquidClient;

constexpr const char* kWaitUser = "0x00000000000000000000000000000000000000cd";

TEST(SearchCancelToken, RegistrationsWithdrawTheirCallbacks) {
  CancelToken token;
  std::vector<int> ran;
  auto first = token.on_cancel([&] { ran.push_back(1); });
  auto second = token.on_cancel([&] { ran.push_back(2); });
  {
    const auto scoped = token.on_cancel([&] { ran.push_back(3); });
    EXPECT_EQ(token.pending_callbacks(), 3u);
  }
  const CancelToken::Registration moved = std::move(second);
  EXPECT_EQ(token.pending_callbacks(), 2u);
  first.release();
  EXPECT_EQ(token.pending_callbacks(), 1u);
  token.cancel();
  EXPECT_EQ(ran, std::vector<int>{2});
  const auto late = token.on_cancel([&] { ran.push_back(4); });  // after the cancel: at once
  EXPECT_EQ(ran, (std::vector<int>{2, 4}));
  EXPECT_EQ(token.pending_callbacks(), 0u);

  CancelToken::Registration orphan;
  {
    const CancelToken gone;
    orphan = gone.on_cancel([] {});
  }
  orphan.release();  // its token is gone: nothing to withdraw
}

// A daemon's token lives for weeks: waits and fetches that ended on their own leave nothing
// registered on it, and every request's time-out was stopped.
TEST(SearchWait, FinishedWaitsAndFetchesLeaveNothingBehind) {
  fake_exchange::VirtualTime time;
  fake_exchange::FakeInfo info;
  info.set_history(kWaitUser, {fake_exchange::fill_at(0, 1500, 7)});
  const Timing timing = time.timing();
  HyperliquidClient client(5ms, 30min, timing);  // spaced: each fetch also waits for its slot
  const CancelToken token;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(fake_exchange::run(sleep_for(timing, 1000ms, token)));
    ASSERT_TRUE(fake_exchange::run(client.fetch_history(kWaitUser, 1000, 2000, token)));
  }
  EXPECT_EQ(token.pending_callbacks(), 0u);
  EXPECT_GE(time.count(1'800'000), 50u);
  EXPECT_EQ(time.armed(), 0);
}

// On real timers, never run while the operations go on: once a request has its answer or its
// failure, and once a sleep is ended by its token, no timer of theirs is left, so the timers'
// context runs out of work at once instead of waking when the time-outs come.
TEST(SearchWait, NoTimerStaysArmedOnceItsRaceIsDecided) {
  fake_exchange::FakeInfo info;
  info.set_history(kWaitUser, {fake_exchange::fill_at(0, 1500, 7)});
  boost::asio::io_context timers;
  const Timing timing = timing_on(timers.get_executor());
  HyperliquidClient client(0ms, 20s, timing);
  const auto out_of_work = [&] {
    timers.restart();
    timers.poll();  // the stopped timers' completions
    return timers.stopped();
  };

  auto fetched = fake_exchange::run(client.fetch_history(kWaitUser, 1000, 2000));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->fills.size(), 1u);
  EXPECT_TRUE(out_of_work()) << "after an answer";

  info.set_script([](const fake_exchange::PageRequest&) { return testkit::HttpReply::text("no", 400); });
  ASSERT_FALSE(fake_exchange::run(client.fetch_history(kWaitUser, 1000, 2000)));
  EXPECT_TRUE(out_of_work()) << "after a refusal";

  const CancelToken token;
  boost::asio::io_context ctx;
  std::optional<bool> slept;
  boost::asio::co_spawn(ctx, sleep_for(timing, 1h, token), [&](std::exception_ptr, bool b) { slept = b; });
  ctx.poll();
  ASSERT_FALSE(slept);
  EXPECT_FALSE(out_of_work()) << "a sleep in progress is armed";
  token.cancel();
  ctx.restart();
  ctx.run();
  ASSERT_TRUE(slept);
  EXPECT_FALSE(*slept);
  EXPECT_TRUE(out_of_work()) << "after a cancelled sleep";
}

}  // namespace
