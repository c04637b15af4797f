/*
 * Pins the allMids subscribe message as exact compact text, so key order counts: dex comes last,
 * and only when given.
 */
#include <gtest/gtest.h>

#include <hl_wss_allmids/subscription.hpp>

namespace {

TEST(AllmidsSubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_allmids::allmids_subscription().to_compact(),
            R"({"method":"subscribe","subscription":{"type":"allMids"}})");
  EXPECT_EQ(hl_wss_allmids::allmids_subscription("xyz").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"allMids","dex":"xyz"}})");
}

}  // namespace
