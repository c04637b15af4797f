/*
 * Pins the exact compact text of the subscribe message, member order included.
 */
#include <gtest/gtest.h>

#include <hl_wss_user_twap_history/subscription.hpp>

namespace {

TEST(UserTwapHistorySubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_user_twap_history::user_twap_history_subscription("0xA").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"userTwapHistory","user":"0xA"}})");
}

}  // namespace
