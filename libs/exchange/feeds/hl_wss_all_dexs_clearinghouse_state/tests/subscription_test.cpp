/*
 * Pins the compact subscribe message, with the user after the type and its letter case kept.
 */
#include <gtest/gtest.h>

#include <hl_wss_all_dexs_clearinghouse_state/subscription.hpp>

namespace {

TEST(AllDexsClearinghouseStateSubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_all_dexs_clearinghouse_state::all_dexs_clearinghouse_state_subscription("0xA").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"allDexsClearinghouseState","user":"0xA"}})");
}

}  // namespace
