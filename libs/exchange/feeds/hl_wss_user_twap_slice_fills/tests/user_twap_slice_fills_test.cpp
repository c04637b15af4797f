/*
 * Feeds the slice fills reader a table of messages and compares the number of fills or the exact
 * error text, then reads one message again to check the values inside a fill.
 */
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_wss_user_twap_slice_fills/user_twap_slice_fills.hpp>
#include <json_io/parse.hpp>

namespace {

const std::string kFill =
    R"({"closedPnl":"0","coin":"BTC","crossed":false,"dir":"Open Long","hash":"0xh","oid":1,"px":"2","side":"B",)"
    R"("startPosition":"0","sz":"3","time":4,"fee":"0.1","feeToken":"USDC","tid":5})";
// Cuts the text at its last ,"tid" and closes the object again, so it ends with
// "feeToken":"USDC"}. It must stay below kFill, because globals in one file are initialized in the
// order they are defined.
const std::string kFillNoTid = kFill.substr(0, kFill.rfind(",\"tid\"")) + "}";

TEST(UserTwapSliceFills, FormsAndErrors) {
  // A slice fill is read as an object or as the array [fill, twapId]. Member names match by exact
  // case, so "twapid" still leaves twapId missing, and an error in the nested fill, such as a
  // missing tid, fails the whole message.
  struct Case {
    std::string text;
    const char* message;  // nullptr: accepted
    std::size_t fills = 0;
  } cases[] = {
      {R"({"isSnapshot":true,"user":"0x1","twapSliceFills":[{"fill":)" + kFill + R"(,"twapId":3},[)" + kFill + ",4]]}",
       nullptr, 2},
      {R"({"user":"0x1"})", nullptr, 0},
      {R"([null,"0x1"])", nullptr, 0},
      {R"({"isSnapshot":null})", "missing field `user`"},
      {"[]", "invalid length 1, expected struct UserTwapSliceFills with 3 elements"},
      {R"({"user":"0x1","twapSliceFills":[{"fill":)" + kFill + "}]}", "missing field `twapId`"},
      {R"({"user":"0x1","twapSliceFills":[{"fill":)" + kFill + R"(,"twapid":3}]})", "missing field `twapId`"},
      {R"({"user":"0x1","twapSliceFills":[{"fill":)" + kFillNoTid + R"(,"twapId":3}]})", "missing field `tid`"},
      {R"({"user":"0x1","twapSliceFills":[[)" + kFill + "]]}",
       "invalid length 1, expected struct TwapSliceFill with 2 elements"},
      {R"({"user":"0x1","twapSliceFills":["x"]})", "invalid type: string \"x\", expected struct TwapSliceFill"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = hl_wss_user_twap_slice_fills::read_user_twap_slice_fills_value(*json_io::parse_value(c.text));
    if (!c.message) {
      ASSERT_TRUE(m) << m.error().to_string();
      EXPECT_EQ(m->twapSliceFills.size(), c.fills);
      continue;
    }
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, c.message);
  }
  // The table compares only the count of fills, so this message checks that twapId and the nested
  // tid land in their own members.
  auto m = hl_wss_user_twap_slice_fills::read_user_twap_slice_fills_value(
      *json_io::parse_value(R"({"user":"0x1","twapSliceFills":[{"fill":)" + kFill + R"(,"twapId":3}]})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->twapSliceFills[0].twapId, 3u);
  EXPECT_EQ(m->twapSliceFills[0].fill.tid, 5u);
  // The first 14 characters are the opening brace, the quoted name closedPnl, the colon and the
  // quote that opens its value, which shows that the member is written first and as text.
  EXPECT_EQ(hl_common::types::to_json_text(m->twapSliceFills[0].fill).substr(0, 14), R"({"closedPnl":")");
}

}  // namespace
