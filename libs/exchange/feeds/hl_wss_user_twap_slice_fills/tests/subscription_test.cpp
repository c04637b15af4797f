/*
 * Pins the exact compact text of the subscribe message, so any change to its members or their
 * order shows.
 */
#include <gtest/gtest.h>

#include <hl_wss_user_twap_slice_fills/subscription.hpp>

namespace {

TEST(UserTwapSliceFillsSubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_user_twap_slice_fills::user_twap_slice_fills_subscription("0xA").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"userTwapSliceFills","user":"0xA"}})");
}

}  // namespace
