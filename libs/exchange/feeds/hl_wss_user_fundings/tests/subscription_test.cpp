/*
 * Pins the exact compact text of the subscribe message, so a changed member order or channel name
 * fails here.
 */
#include <gtest/gtest.h>

#include <hl_wss_user_fundings/subscription.hpp>

namespace {

TEST(UserFundingsSubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_user_fundings::user_fundings_subscription("0xA").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"userFundings","user":"0xA"}})");
}

}  // namespace
