#include <fstream>
#include <sstream>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_user_twap_slice_fills/twap_slice_fills.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

const std::string kFill =
    R"({"closedPnl":"0","coin":"BTC","crossed":false,"dir":"Open Long","hash":"0xh","oid":1,"px":"2","side":"B",)"
    R"("startPosition":"0","sz":"3","time":4,"fee":"0.1","feeToken":"USDC","tid":5})";

TEST(TwapSliceFills, ReplyFormsAndErrors) {
  struct Case {
    std::string text;
    const char* message;                  // nullptr: accepted
    const char* value_message = nullptr;  // when the parsed-value reader words it differently
    std::size_t count = 0;
  } cases[] = {
      {"[]", nullptr, nullptr, 0},
      {R"([{"fill":)" + kFill + R"(,"twapId":3,"extra":1},[)" + kFill + ",4]]", nullptr, nullptr, 2},
      {R"([{"fill":)" + kFill + "}]", "missing field `twapId`"},
      {R"([{"twapId":3}])", "missing field `fill`"},
      {R"([[)" + kFill + ",4,5]]", "trailing characters", "invalid length 3, expected fewer elements in array"},
      {R"([[)" + kFill + "]]", "invalid length 1, expected struct TwapSliceFill with 2 elements"},
      {R"([{"fill":)" + kFill + R"(,"twapId":"3"}])", "invalid type: string \"3\", expected u64"},
      {R"({"fill":)" + kFill + R"(,"twapId":3})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = hl_user_twap_slice_fills::read_twap_slice_fills_text(c.text);
    auto v = hl_user_twap_slice_fills::read_twap_slice_fills_value(*json_io::parse_value(c.text));
    if (!c.message) {
      ASSERT_TRUE(t) << t.error().to_string();
      ASSERT_TRUE(v) << v.error().to_string();
      EXPECT_EQ(t->size(), c.count);
      EXPECT_EQ(v->size(), c.count);
      continue;
    }
    ASSERT_FALSE(t);
    ASSERT_FALSE(v);
    EXPECT_EQ(t.error().message, c.message);
    EXPECT_EQ(v.error().message, c.value_message ? c.value_message : c.message);
  }
}

TEST(TwapSliceFills, RecordedReply) {
  auto fixture = json_io_testing::fixture_response("user_twap_slice_fills.json");
  ASSERT_TRUE(fixture) << "fixture missing";
  const boost::json::value& reply = *fixture;
  auto v = hl_user_twap_slice_fills::read_twap_slice_fills_value(reply);
  ASSERT_TRUE(v) << v.error().to_string();
  auto t = hl_user_twap_slice_fills::read_twap_slice_fills_text(boost::json::serialize(reply));
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->size(), v->size());
}

}  // namespace
