/*
 * Runs a table of JSON texts through the fills message reader and checks either the members read
 * or the exact error text. Each text is first parsed to a JSON value, so the errors compared come
 * from the record reader. The rows cover the object form, the positional array form, null members
 * and wrong types.
 */
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_wss_user_fills/user_fills.hpp>
#include <json_io/parse.hpp>

namespace {

// One complete fill, spliced into the cases as raw JSON; the two adjacent literals join into a
// single object.
const char* const kFill =
    R"({"closedPnl":"0","coin":"BTC","crossed":false,"dir":"Open Long","hash":"0xh","oid":1,"px":"2","side":"B",)"
    R"("startPosition":"0","sz":"3","time":4,"fee":"0.1","feeToken":"USDC","tid":5})";

TEST(UserFills, FormsAndErrors) {
  struct Case {
    std::string text;
    const char* message;  // nullptr: accepted
    // Three states in one int: -1 expects an empty optional, 0 expects false and 1 expects true.
    // Error rows leave it unused.
    int snapshot = -1;    // -1: none
    std::size_t fills = 0;
  } cases[] = {
      {R"({"isSnapshot":true,"user":"0x1","fills":[)" + std::string(kFill) + "," + kFill + "]}", nullptr, 1, 2},
      {R"({"user":"0x1"})", nullptr, -1, 0},
      {R"({"isSnapshot":null,"user":"0x1","fills":[]})", nullptr, -1, 0},
      {R"([false,"0x1"])", nullptr, 0, 0},
      {R"([null,"0x1",[)" + std::string(kFill) + "]]", nullptr, -1, 1},
      {R"({"isSnapshot":true,"fills":[]})", "missing field `user`"},
      {"[]", "invalid length 1, expected struct UserFills with 3 elements"},
      {"[true]", "invalid length 1, expected struct UserFills with 3 elements"},
      {R"({"user":"0x1","fills":null})", "invalid type: null, expected a sequence"},
      {R"({"user":"0x1","isSnapshot":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"user":"0x1","fills":[)" + std::string(kFill) + R"(,{"coin":"x"}]})", "missing field `closedPnl`"},
      {R"(null)", "invalid type: null, expected struct UserFills"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each text must itself be valid JSON, because the parse result is dereferenced without a
    // test.
    auto m = hl_wss_user_fills::read_user_fills_value(*json_io::parse_value(c.text));
    if (!c.message) {
      ASSERT_TRUE(m) << m.error().to_string();
      // For -1 the right side is false, so an absent flag and an explicit null must both leave the
      // optional empty.
      EXPECT_EQ(m->isSnapshot.has_value(), c.snapshot >= 0);
      if (m->isSnapshot) {
        EXPECT_EQ(*m->isSnapshot, c.snapshot == 1);
      }
      EXPECT_EQ(m->fills.size(), c.fills);
      continue;
    }
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, c.message);
  }
}

}  // namespace
