/*
 * Drives HyperliquidClient against a scripted info server and a virtual clock, and checks how a
 * wallet's fill history is paged, retried, rate-limited, capped and cancelled. A test sets a
 * history or a reply script on FakeInfo, builds a client on the timing of VirtualTime, runs the
 * fetch coroutine to its end, and compares the result with what the fakes noted: page requests,
 * waits and timers still armed. Waits of a minute or more are checked by their millisecond values.
 * The rate meter and the endpoint variable belong to the whole process, not to one client.
 */
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/search_net_asio.hpp>

#include "fake_exchange.hpp"

namespace {

using namespace quillmarch::smart_money_search;
using namespace std::chrono_literals;
using fake_exchange::fill_at;
using hyperliquid::FillHistory;
using hyperliquid::HyperliquidClient;

constexpr const char* kUser = "0x00000000000000000000000000000000000000ab";
// Far longer than these tests need, yet a request still arms a timer for it, so the armed() check
// has something to catch.
constexpr auto kNoTimeout = std::chrono::minutes(30);

Result<FillHistory> fetch(HyperliquidClient& client, std::uint64_t start, std::uint64_t end, CancelToken cancel = {}) {
  return fake_exchange::run(client.fetch_history(kUser, start, end, cancel));
}

// Fill i gets the time first_time + i / per_ms by integer division, so per_ms fills share a
// millisecond and the times never fall; per_ms must not be 0. spread(2500, 1000, 2, 1) ends with
// fill 2499 at 1000 + 1249 = 2249. Tids count up from tid0, so spreads joined into one history
// need ranges that do not overlap.
std::vector<model::Fill> spread(std::size_t n, std::uint64_t first_time, std::uint64_t per_ms, std::uint64_t tid0) {
  std::vector<model::Fill> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(fill_at(i, first_time + i / per_ms, tid0 + i));
  return out;
}

std::vector<model::Fill> concat(std::vector<model::Fill> a, const std::vector<model::Fill>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HyperliquidFetch, PagesFollowTheLatestMillisecond) {
  // In the last case the fills lie one per millisecond from 1000 to 12999. The first page ends at
  // 2999; each later full page repeats one fill and adds 1999, so six full pages give 11995 and
  // the page from 12994 brings the last 5. The result counts as truncated although all 12000 fills
  // arrived.
  const struct {
    const char* name;
    std::vector<model::Fill> history;
    // Part of the range: with 2000 fills at 1000 and an end of 1000, stepping on to 1001 would
    // pass the end, so no second request is expected.
    std::uint64_t end;
    std::size_t fills;
    bool truncated;
    // Starts of the requests in the order sent. A full page is 2000 fills, and the next one begins
    // at that page's last millisecond, not one later, because more fills of that millisecond may
    // not have fitted.
    std::vector<std::uint64_t> page_starts;
  } cases[] = {
      {"short first page", spread(10, 1000, 1, 1), 5000, 10, false, {1000}},
      // 2500 fills, two per millisecond: the second page starts at the first's last millisecond
      // and its repeated fill is kept once.
      {"continue", spread(2500, 1000, 2, 1), 99999, 2500, false, {1000, 1999}},
      // A whole page in the start millisecond: truncated, one millisecond later goes on.
      {"stalled", concat(spread(2000, 1000, 2000, 1), spread(5, 1001, 1, 9000)), 99999, 2005, true, {1000, 1001}},
      {"stalled at the end", spread(2000, 1000, 2000, 1), 1000, 2000, true, {1000}},
      {"10000 and more", spread(12000, 1000, 1, 1), 99999, 12000, true, {1000, 2999, 4998, 6997, 8996, 10995, 12994}},
  };
  for (const auto& c : cases) {
    fake_exchange::VirtualTime time;
    fake_exchange::FakeInfo info;
    info.set_history(kUser, c.history);
    HyperliquidClient client(0ms, kNoTimeout, time.timing());
    auto r = fetch(client, 1000, c.end);
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    EXPECT_EQ(r->fills.size(), c.fills) << c.name;
    EXPECT_EQ(r->truncated, c.truncated) << c.name;
    std::vector<std::uint64_t> starts;
    for (const auto& p : info.pages()) starts.push_back(p.start);
    EXPECT_EQ(starts, c.page_starts) << c.name;
    EXPECT_TRUE(std::is_sorted(r->fills.begin(), r->fills.end(), model::fill_order_less)) << c.name;
    EXPECT_EQ(time.armed(), 0) << c.name << ": a page's time-out left armed";
  }
}

TEST(HyperliquidFetch, SendsTheAggregatedRequestAndOrdersEqualTimesByIdentity) {
  fake_exchange::VirtualTime time;
  fake_exchange::FakeInfo info;
  // The oldest fill has the highest tid, so sorting by tid alone would put it in the wrong place.
  info.set_history(kUser, {fill_at(0, 50, 9), fill_at(1, 50, 10), fill_at(2, 40, 11)});
  HyperliquidClient client(0ms, kNoTimeout, time.timing());
  auto r = fetch(client, 7, 90);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->fills.size(), 3u);
  EXPECT_EQ(r->fills[0].tid, 11u);
  EXPECT_EQ(r->fills[1].tid, 10u);  // "tid:10" sorts before "tid:9"
  EXPECT_EQ(r->fills[2].tid, 9u);
  ASSERT_EQ(info.pages().size(), 1u);
  // Compared as raw text, so the key order and the unquoted numbers matter too.
  EXPECT_EQ(info.pages()[0].body, std::string(R"({"type":"userFillsByTime","user":")") + kUser +
                                      R"(","startTime":7,"endTime":90,"aggregateByTime":true})");
}

TEST(HyperliquidFetch, RetriesByStatusAndWaitsLongerAfterTooManyRequests) {
  const struct {
    int status;
    std::size_t requests;
    // Milliseconds between attempts, doubling from 2 s, or from 10 s after a 429; three attempts
    // leave two waits. Waits for a slot land in the same list, so the exact match relies on the
    // client's spacing of 0ms.
    std::vector<std::int64_t> waits;
  } cases[] = {
      {404, 1, {}}, {400, 1, {}}, {503, 3, {2000, 4000}}, {500, 3, {2000, 4000}}, {429, 3, {10000, 20000}},
  };
  for (const auto& c : cases) {
    fake_exchange::VirtualTime time;
    fake_exchange::FakeInfo info;
    const int status = c.status;
    info.set_script([status](const auto&) { return testkit::HttpReply::text("no", status); });
    HyperliquidClient client(0ms, kNoTimeout, time.timing());
    auto r = fetch(client, 1, 2);
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().message, std::string("查询用户成交失败: ") + kUser);
    EXPECT_EQ(info.pages().size(), c.requests) << c.status;
    EXPECT_EQ(time.waits(), c.waits) << c.status;
  }
  // A retried page that then succeeds gives the fills.
  fake_exchange::VirtualTime time;
  fake_exchange::FakeInfo info;
  info.set_history(kUser, {fill_at(0, 5, 1)});
  std::atomic<int> calls{0};
  info.set_script([&](const auto&) -> std::optional<testkit::HttpReply> {
    if (calls++ == 0) return testkit::HttpReply::text("busy", 503);
    // An empty optional hands the request on to the history set above, which is where the one fill
    // comes from.
    return std::nullopt;
  });
  HyperliquidClient client(0ms, kNoTimeout, time.timing());
  auto r = fetch(client, 1, 9);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fills.size(), 1u);
}

TEST(HyperliquidFetch, ThreeTimeOutsFailThePage) {
  fake_exchange::VirtualTime time;
  fake_exchange::FakeInfo info;
  info.set_script([](const auto&) {
    testkit::HttpReply late = testkit::HttpReply::json("[]");
    // Three seconds against a limit of 500 ms: the time-out wins, though the body would have been
    // a valid empty page.
    late.delay = 3s;
    return late;
  });
  HyperliquidClient client(0ms, 500ms, time.timing());
  auto r = fetch(client, 1, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, std::string("用户成交请求超时: ") + kUser);
  // The pauses are those of a 503, but the error has its own message.
  EXPECT_EQ(time.count(2000), 1u);
  EXPECT_EQ(time.count(4000), 1u);
}

TEST(HyperliquidFetch, TheBudgetHoldsOfficialRequestsOnly) {
  {
    // The weight ages out of the meter's minute while the fetch waits in one-second steps.
    fake_exchange::VirtualTime time;
    fake_exchange::FakeInfo info;
    // The meter counts for the process, so weight can be put on it before the client exists.
    hl_common::rate_meter::record(900);
    HyperliquidClient client(0ms, kNoTimeout, time.timing());
    auto r = fetch(client, 1, 2);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_GE(time.count(1000), 59u);
    EXPECT_LE(time.count(1000), 61u);
  }
  {
    // A meter that never recovers fails the slot after 75 seconds.
    fake_exchange::VirtualTime time(/*meter_follows=*/false);
    fake_exchange::FakeInfo info;
    hl_common::rate_meter::record(900);
    HyperliquidClient client(0ms, kNoTimeout, time.timing());
    auto r = fetch(client, 1, 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), std::string("等待 Hyperliquid REST 额度失败: ") + kUser +
                                       ": REST 权重在 75 秒内未恢复（当前进程最近一分钟已用 900）");
    EXPECT_EQ(time.count(1000), 75u);
    // The slot comes before the request, so a fetch that gets none sends nothing.
    EXPECT_TRUE(info.pages().empty());
  }
  {
    // With a replacement endpoint the meter is not looked at: requests are only spaced.
    fake_exchange::VirtualTime time(/*meter_follows=*/false);
    fake_exchange::FakeInfo info;
    hl_common::rate_meter::record(900);
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (info.server.url() + "/replacement").c_str(), 1);
    HyperliquidClient client(0ms, kNoTimeout, time.timing());
    auto r = fetch(client, 1, 2);
    ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
    // Checked after the variable is unset, because a failing ASSERT returns at once and would
    // leave the replacement endpoint set for later tests.
    ASSERT_TRUE(r);
    EXPECT_EQ(time.count(1000), 0u);
  }
}

TEST(HyperliquidFetch, ConcurrentFetchesGetSlotsASpacingApart) {
  fake_exchange::VirtualTime time;
  fake_exchange::FakeInfo info;
  HyperliquidClient client(1500ms, kNoTimeout, time.timing());
  boost::asio::io_context ctx;
  int done = 0;
  for (int i = 0; i < 3; ++i)
    boost::asio::co_spawn(ctx, client.fetch_history(kUser, 1, 2, {}), [&](std::exception_ptr, Result<FillHistory> r) {
      EXPECT_TRUE(r);
      ++done;
    });
  // Keeps run_one from returning at once with the context stopped while the fetches wait on
  // something outside it.
  auto guard = boost::asio::make_work_guard(ctx);
  while (done < 3) ctx.run_one();
  EXPECT_EQ(info.pages().size(), 3u);
  // The first slot is granted at once; each later one waits out the spacing after the last.
  EXPECT_EQ(time.waits(), (std::vector<std::int64_t>{1500, 1500}));
}

TEST(HyperliquidFetch, AHistoryPastTheCapFailsLikeAFailedPage) {
  fake_exchange::VirtualTime time;
  fake_exchange::FakeInfo info;
  info.set_history(kUser, spread(hyperliquid::kFullPage * 3, 1000, 1, 1));
  HyperliquidClient client(0ms, kNoTimeout, time.timing());
  // The cap itself is allowed, one more is not. Paging 6000 fills brings 6003 rows, as three page
  // borders repeat a fill, so repeats must not count towards the cap.
  client.set_max_history_fills(hyperliquid::kFullPage * 3);
  ASSERT_TRUE(fetch(client, 1000, 99999));
  info.set_history(kUser, spread(hyperliquid::kFullPage * 3 + 1, 1000, 1, 1));
  auto r = fetch(client, 1000, 99999);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, std::string("查询用户成交失败: ") + kUser);
  EXPECT_EQ(r.error().causes.at(0), "成交数超过 6000 条安全上限");
}

TEST(HyperliquidFetch, CancellingEndsAWaitingFetchAtOnce) {
  fake_exchange::VirtualTime time;
  fake_exchange::FakeInfo info;
  auto gate = std::make_shared<testkit::StreamGate>();
  info.set_script(
      [&](const auto&) { return testkit::HttpReply::streamed({testkit::StreamStep::hold(gate)}, "application/json"); });
  HyperliquidClient client(0ms, kNoTimeout, time.timing());
  CancelToken cancel;
  boost::asio::io_context ctx;
  std::optional<Result<FillHistory>> out;
  boost::asio::co_spawn(ctx, client.fetch_history(kUser, 1, 2, cancel),
                        [&](std::exception_ptr, Result<FillHistory> r) { out = std::move(r); });
  auto guard = boost::asio::make_work_guard(ctx);
  while (info.server.request_count() == 0) ctx.run_one_for(std::chrono::milliseconds(5));
  // The loop above waited until the server had the request, so the cancel meets a fetch that is
  // waiting for its reply and not one that has yet to send.
  cancel.cancel();
  while (!out) ctx.run_one();
  ASSERT_FALSE(*out);
  EXPECT_EQ(out->error().message, "聪明钱发现已取消");
  // Released after the fetch has ended, so the held reply cannot be what ended it.
  gate->release();
}

}  // namespace
