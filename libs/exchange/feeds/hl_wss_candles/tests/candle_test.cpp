// Live candles: object and array forms, lenient prices, one candle or a list.
#include <gtest/gtest.h>

#include <hl_wss_candles/candle.hpp>
#include <json_io/parse.hpp>

namespace {

using hl_wss_candles::Candle;
using hl_wss_candles::parse_candle_data;

// Text that does not parse makes value() throw, so a mistyped input fails the test at once.
json_io::JsonValue jv(std::string_view text) { return json_io::JsonValue(json_io::parse_value(text).value()); }

// Mixes strings and numbers among the decimal fields and lists the keys out of record order, since
// the object form is matched by name.
constexpr const char* kObj =
    R"({"t":1,"T":2,"s":"BTC","i":"1m","o":"100","c":101.5,"h":102,"l":"99.5","v":1e20,"n":7})";

TEST(Candle, ObjectOrListWithStringOrNumberPrices) {
  auto one = parse_candle_data(jv(kObj));
  ASSERT_TRUE(one) << one.error().debug();
  ASSERT_EQ(one->size(), 1u);
  const Candle& c = (*one)[0];
  EXPECT_EQ(c.t, 1u);
  EXPECT_EQ(c.T, 2u);
  EXPECT_EQ(c.s, "BTC");
  EXPECT_EQ(c.o, "100");
  EXPECT_EQ(c.c, "101.5");
  EXPECT_EQ(c.h, "102");
  // The exponent makes this a double, and its shortest text is again 1e20, not a row of zeros.
  EXPECT_EQ(c.v, "1e20");
  EXPECT_EQ(c.n, 7u);

  std::string list = "[";
  // The second candle is in array form, matched by position: T is 9, c is "1", h is "2", i is
  // "1h", and so on to t at 8 and v at "5". One list may therefore mix both forms.
  list.append(kObj).append(R"(,[9,"1","2","1h","0",3,"1","ETH",8,"5"]])");
  auto two = parse_candle_data(jv(list));
  ASSERT_TRUE(two) << two.error().debug();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].s, "BTC");
  EXPECT_EQ((*two)[1].s, "ETH");
  EXPECT_EQ((*two)[1].T, 9u);
  EXPECT_EQ((*two)[1].t, 8u);

  auto none = parse_candle_data(jv("[]"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Candle, Failures) {
  // The expected text is the debug form, which wraps the message in Json(...) and escapes its
  // quotes. The rows cover null and an array as a price, a candle array one element short and one
  // too long, and data that is neither object nor array.
  struct Case {
    const char* data;
    const char* error;
  } cases[] = {
      {R"({"t":1,"T":2,"s":"BTC","i":"1m","o":"100","c":null,"h":"1","l":"1","v":"1","n":7})",
       R"(Json("expected string or number, got null"))"},
      {R"({"t":1,"T":2,"s":"BTC","i":"1m","o":"100","c":"1","h":[1,"x"],"l":"1","v":"1","n":7})",
       R"(Json("expected string or number, got [1,\"x\"]"))"},
      {R"([[9,"1","2","1h","0",3,"1","ETH",8]])",
       R"(Json("invalid length 9, expected struct Candle with 10 elements"))"},
      {R"([[9,"1","2","1h","0",3,"1","ETH",8,"5",0]])",
       R"(Json("invalid length 11, expected fewer elements in array"))"},
      {"true", R"(Json("invalid type: boolean `true`, expected struct Candle"))"},
  };
  for (const auto& c : cases) {
    auto r = parse_candle_data(jv(c.data));
    ASSERT_FALSE(r) << c.data;
    EXPECT_EQ(r.error().debug(), c.error) << c.data;
  }
  // A bare ten-element array is data in list form, so its elements are read as candles.
  EXPECT_FALSE(parse_candle_data(jv(R"([9,"1","2","1h","0",3,"1","ETH",8,"5"])")));
}

TEST(Candle, StringOrNumber) {
  // A string is not normalised, so the trailing zero stays.
  EXPECT_EQ(hl_wss_candles::string_or_number(jv(R"("0.10")")).value(), "0.10");
  EXPECT_EQ(hl_wss_candles::string_or_number(jv("-3")).value(), "-3");
  // The largest unsigned 64-bit integer must keep its last digit, which a detour through double
  // would lose.
  EXPECT_EQ(hl_wss_candles::string_or_number(jv("18446744073709551615")).value(), "18446744073709551615");
  EXPECT_EQ(hl_wss_candles::string_or_number(jv("100.0")).value(), "100.0");
  EXPECT_EQ(hl_wss_candles::string_or_number(jv(R"({"a":1})")).error().message,
            R"(expected string or number, got {"a":1})");
}

}  // namespace
