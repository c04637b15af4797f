/*
 * Checks that each element of ctxs is kept as sent, whatever its JSON kind, and that bad input
 * gives exact errors.
 */
#include <gtest/gtest.h>

#include <hl_wss_all_dexs_asset_ctxs/all_dexs_asset_ctxs.hpp>

namespace {

using hl_wss_all_dexs_asset_ctxs::AllDexsAssetCtxs;

TEST(AllDexsAssetCtxs, KeepsEachVenueVerbatim) {
  auto r = json_io::from_text<AllDexsAssetCtxs>(R"({"ctxs":[["",[{"funding":"0.1","b":1}]],null]})");
  ASSERT_TRUE(r) << r.error().to_string();
  // The null element is kept and counted, so positions match those in the message.
  ASSERT_EQ(r->ctxs.size(), 2u);
  EXPECT_EQ(r->ctxs[0].to_compact(), R"(["",[{"funding":"0.1","b":1}]])");
  EXPECT_TRUE(r->ctxs[1].is_null());
  EXPECT_EQ(json_io::from_text<AllDexsAssetCtxs>("{}").error().to_string(), "missing field `ctxs` at line 1 column 2");
  EXPECT_EQ(json_io::from_text<AllDexsAssetCtxs>("1").error().message,
            "invalid type: integer `1`, expected struct AllDexsAssetCtxs");
}

}  // namespace
