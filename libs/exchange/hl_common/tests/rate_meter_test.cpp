#include <gtest/gtest.h>

#include <hl_common/rate_meter.hpp>
#include <json_io/parse.hpp>

namespace {

using namespace hl_common::rate_meter;

TEST(RateMeter, WindowKeepsExactlySixtySeconds) {
  RollingWindow w;
  w.record(10, 7);
  EXPECT_EQ(w.used(69), 7u);  // still inside: seconds 10..69
  EXPECT_EQ(w.used(70), 0u);  // second 10 has left

  RollingWindow same;  // two l2Book and one userFills with an empty reply in one second
  same.record(0, info_weight("l2Book"));
  same.record(0, info_weight("l2Book"));
  same.record(0, info_weight("userFills"));
  same.record(0, extra_weight(0, *info_extra_divisor("userFills")));
  EXPECT_EQ(same.used(0), 24u);
  EXPECT_EQ(same.used(60), 0u);

  RollingWindow pause;
  pause.record(5, 1);
  pause.record(6, 2);
  pause.record(100, 4);  // a pause of 60 s or more clears everything at once
  EXPECT_EQ(pause.used(100), 4u);
  pause.record(159, 8);  // a pause of exactly 59 s keeps the last active second
  EXPECT_EQ(pause.used(159), 12u);
  EXPECT_EQ(pause.used(160), 8u);

  RollingWindow back;  // a clock that does not advance never loses weight
  back.record(30, 3);
  back.record(29, 3);
  EXPECT_EQ(back.used(30), 6u);
  EXPECT_EQ(back.last_second, 30u);

  RollingWindow zero;
  zero.record(3, 0);  // only advances
  EXPECT_EQ(zero.last_second, 3u);
  EXPECT_EQ(zero.used(3), 0u);
}

TEST(RateMeter, InformationWeightsAndDivisors) {
  for (auto t : {"l2Book", "allMids", "orderStatus", "exchangeStatus", "clearinghouseState", "spotClearinghouseState"})
    EXPECT_EQ(info_weight(t), 2u) << t;
  EXPECT_EQ(info_weight("userRole"), 60u);
  EXPECT_EQ(info_weight("UserRole"), 20u);
  EXPECT_EQ(info_weight(""), 20u);
  EXPECT_EQ(info_weight("candleSnapshot"), 20u);

  EXPECT_EQ(info_extra_divisor("candleSnapshot"), 60u);
  for (auto t : {"userFills", "userFillsByTime", "userFunding", "fundingHistory", "nonUserFundingUpdates",
                 "twapHistory", "userTwapSliceFills", "userTwapSliceFillsByTime", "historicalOrders", "recentTrades",
                 "validatorStats", "delegatorHistory", "delegatorRewards"})
    EXPECT_EQ(info_extra_divisor(t), 20u) << t;
  for (auto t : {"userNonFundingLedgerUpdates", "l2Book", "", "userfills"}) EXPECT_FALSE(info_extra_divisor(t)) << t;

  EXPECT_EQ(extra_weight(60, 60), 1u);
  EXPECT_EQ(extra_weight(61, 60), 2u);
  EXPECT_EQ(extra_weight(130, 60), 3u);
  EXPECT_EQ(extra_weight(2000, 20), 100u);
  EXPECT_EQ(extra_weight(0, 20), 0u);
}

TEST(RateMeter, ExchangeWeightCountsTheLongestActionArray) {
  auto arr = [](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += i ? ",0" : "0";
    return s + "]";
  };
  struct {
    std::string body;
    std::uint32_t want;
  } cases[] = {
      {R"({"action":{"type":"order","orders":)" + arr(40) + "}}", 2},
      {R"({"action":{"type":"order","orders":)" + arr(39) + "}}", 1},
      {R"({"action":{"orders":)" + arr(3) + R"(,"cancels":)" + arr(45) + "}}", 2},
      {R"({"action":{"orders":)" + arr(119) + "}}", 3},
      {R"({"action":{"type":"noop","nested":{"orders":)" + arr(80) + "}}}", 1},
      {R"({"action":{"type":"noop"}})", 1},
      {R"({"nonce":1})", 1},
      {R"({"action":"text"})", 1},
      {R"([1,2])", 1},
  };
  for (const auto& c : cases) {
    auto v = json_io::parse_value(c.body);
    ASSERT_TRUE(v) << c.body;
    EXPECT_EQ(exchange_weight(*v), c.want) << c.body;
  }
}

TEST(RateMeter, ProcessMeterAddsWhatIsRecorded) {
  const auto before = used_last_minute();
  record(5);
  record(0);
  const auto after = used_last_minute();
  // Weight older than a minute may leave between the two reads; none arrives but ours.
  EXPECT_LE(after, before + 5);
  EXPECT_GE(after, 5u);
}

}  // namespace
