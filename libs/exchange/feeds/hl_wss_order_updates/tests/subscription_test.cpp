/*
 * Checks the orderUpdates subscribe message as exact compact text, with type written before user.
 */
#include <gtest/gtest.h>

#include <hl_wss_order_updates/subscription.hpp>

namespace {

TEST(OrderUpdatesSubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_order_updates::order_updates_subscription("0xA").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"orderUpdates","user":"0xA"}})");
}

}  // namespace
