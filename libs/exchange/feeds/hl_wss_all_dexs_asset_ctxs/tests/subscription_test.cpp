/*
 * Pins the compact subscribe message, whose subscription object holds nothing but the type.
 */
#include <gtest/gtest.h>

#include <hl_wss_all_dexs_asset_ctxs/subscription.hpp>

namespace {

TEST(AllDexsAssetCtxsSubscription, ExactMessage) {
  EXPECT_EQ(hl_wss_all_dexs_asset_ctxs::all_dexs_asset_ctxs_subscription().to_compact(),
            R"({"method":"subscribe","subscription":{"type":"allDexsAssetCtxs"}})");
}

}  // namespace
