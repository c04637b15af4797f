/*
 * Pins the compact text of the subscribe message character by character, including the order of
 * type and user within the subscription.
 */
#include <gtest/gtest.h>

#include <hl_wss_user_non_funding_ledger_updates/subscription.hpp>

namespace {

TEST(UserNonFundingLedgerUpdatesSubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_user_non_funding_ledger_updates::user_non_funding_ledger_updates_subscription("0xA").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"userNonFundingLedgerUpdates","user":"0xA"}})");
}

}  // namespace
