/*
 * Pins the subscribe message as exact compact JSON text, so a changed member order fails as surely
 * as a changed value.
 */
#include <gtest/gtest.h>

#include <hl_wss_l2book/subscription.hpp>

namespace {

TEST(L2bookSubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_l2book::l2book_subscription("BTC").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC"}})");
  EXPECT_EQ(hl_wss_l2book::l2book_subscription("BTC", 5u, std::uint64_t{2}).to_compact(),
            R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC","nSigFigs":5,"mantissa":2}})");
  // Without the last argument the "mantissa" key is left out, not written as null.
  EXPECT_EQ(hl_wss_l2book::l2book_subscription("ETH", 3u).to_compact(),
            R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"ETH","nSigFigs":3}})");
}

}  // namespace
