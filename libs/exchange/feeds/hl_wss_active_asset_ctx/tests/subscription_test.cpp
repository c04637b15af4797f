/*
 * Pins the exact compact text of the subscribe message, including key order and an unchanged venue
 * prefix.
 */
#include <gtest/gtest.h>

#include <hl_wss_active_asset_ctx/subscription.hpp>

namespace {

TEST(ActiveAssetCtxSubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_active_asset_ctx::active_asset_ctx_subscription("xyz:TSLA").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"activeAssetCtx","coin":"xyz:TSLA"}})");
}

}  // namespace
