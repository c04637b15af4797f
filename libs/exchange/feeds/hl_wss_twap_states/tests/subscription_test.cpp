/*
 * Compares the twapStates subscribe message as exact compact text, with and without a venue.
 */
#include <gtest/gtest.h>

#include <hl_wss_twap_states/subscription.hpp>

namespace {

TEST(TwapStatesSubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_twap_states::twap_states_subscription("0xA").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"twapStates","user":"0xA"}})");
  // An empty dex differs from none: the key is written as "dex":"".
  EXPECT_EQ(hl_wss_twap_states::twap_states_subscription("0xA", "").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"twapStates","user":"0xA","dex":""}})");
}

}  // namespace
