/*
 * Compares the openOrders subscribe message as compact text, so key order counts as well as
 * content.
 */
#include <gtest/gtest.h>

#include <hl_wss_openorders/subscription.hpp>

namespace {

TEST(OpenordersSubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_openorders::open_orders_subscription("0xA").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"openOrders","user":"0xA"}})");
  // With a venue given, dex follows user as the last key.
  EXPECT_EQ(hl_wss_openorders::open_orders_subscription("0xA", "xyz").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"openOrders","user":"0xA","dex":"xyz"}})");
}

}  // namespace
