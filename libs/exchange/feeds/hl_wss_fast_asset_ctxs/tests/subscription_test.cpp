/*
 * Pins the fastAssetCtxs subscribe message as exact compact text, with type its only subscription
 * key.
 */
#include <gtest/gtest.h>

#include <hl_wss_fast_asset_ctxs/subscription.hpp>

namespace {

TEST(FastAssetCtxsSubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_fast_asset_ctxs::fast_asset_ctxs_subscription().to_compact(),
            R"({"method":"subscribe","subscription":{"type":"fastAssetCtxs"}})");
}

}  // namespace
