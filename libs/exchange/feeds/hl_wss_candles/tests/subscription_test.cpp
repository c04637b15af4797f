/*
 * Pins the candle subscribe message as exact compact text, with coin before interval.
 */
#include <gtest/gtest.h>

#include <hl_wss_candles/subscription.hpp>

namespace {

TEST(CandlesSubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_candles::candle_subscription("BTC", "1m").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"candle","coin":"BTC","interval":"1m"}})");
}

}  // namespace
