// The "activeAssetCtx" feed record: the context is kept whole, of whatever JSON kind.
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_wss_active_asset_ctx/active_asset_ctx.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using hl_wss_active_asset_ctx::ActiveAssetCtx;

using json_io_testing::Case;
using json_io_testing::check_cases;

TEST(ActiveAssetCtx, KeepsContextUnread) {
  // The "channel" key is no field of the record and is skipped without an error.
  auto parsed = json_io::parse_value(
      R"({"channel":"ignored","coin":"BTC","ctx":{"openInterest":"1234.5","funding":"0.0000125","impactPxs":["1","2"],"dayNtlVlm":7}})");
  ASSERT_TRUE(parsed);
  auto a = json_io::from_value<ActiveAssetCtx>(*parsed);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->coin, "BTC");
  // Key order and the string or number form of each value survive the round trip.
  EXPECT_EQ(a->ctx.to_compact(),
            R"({"openInterest":"1234.5","funding":"0.0000125","impactPxs":["1","2"],"dayNtlVlm":7})");
  EXPECT_EQ(a->ctx.get().as_object().at("funding").as_string(), "0.0000125");

  // A null context satisfies the required field; leaving the key out does not, as the table below
  // shows.
  auto null_ctx = json_io::from_value<ActiveAssetCtx>(*json_io::parse_value(R"({"coin":"ETH","ctx":null})"));
  ASSERT_TRUE(null_ctx);
  EXPECT_TRUE(null_ctx->ctx.is_null());

  // A null message marks accepted input. The record may also come as an array in field order, coin
  // then ctx, and then needs both elements.
  check_cases<ActiveAssetCtx>({
      {R"(["BTC",[1,"x"]])", nullptr},
      {R"({"coin":"BTC"})", "missing field `ctx`"},
      {R"(["BTC"])", "invalid length 1, expected struct ActiveAssetCtx with 2 elements"},
      {R"({"coin":5,"ctx":{}})", "invalid type: integer `5`, expected a string"},
      {R"([])", "invalid length 0, expected struct ActiveAssetCtx with 2 elements"},
  });
}

}  // namespace
