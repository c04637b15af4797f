/*
 * Reads one good orderUpdates list that mixes the object and array forms, then a table of lists
 * that must be refused with an exact message.
 */
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_wss_order_updates/order_updates.hpp>
#include <json_io/parse.hpp>

namespace {

TEST(OrderUpdates, ShortOrderFormAndErrors) {
  // The exchange sends the order with more keys than the short form keeps.
  const char* text =
      R"([{"order":{"coin":"BTC","side":"A","limitPx":"50000.0","sz":"0.0","oid":9,"timestamp":1,"origSz":"1.5",)"
      R"("cloid":"0x01","reduceOnly":true},"status":"filled","statusTimestamp":2},)"
      R"([["ETH","1",2,"B","3",4],"canceled",5]])";
  auto u = hl_wss_order_updates::read_order_updates_value(*json_io::parse_value(text));
  ASSERT_TRUE(u) << u.error().to_string();
  ASSERT_EQ(u->size(), 2u);
  // Prices and sizes stay as the text that was sent, so the trailing zero survives.
  EXPECT_EQ((*u)[0].order.limitPx, "50000.0");
  EXPECT_EQ((*u)[0].order.sz, "0.0");
  EXPECT_EQ((*u)[0].status, "filled");
  EXPECT_EQ((*u)[1].order.coin, "ETH");
  // The second update is positional at both levels: the inner array is the order, then come
  // "canceled" as status and 5 as its time.
  EXPECT_EQ((*u)[1].statusTimestamp, 5u);

  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"([{"order":{"coin":"BTC"},"status":"open","statusTimestamp":1}])", "missing field `limitPx`"},
      {R"([{"order":["ETH","1",2,"B","3",4],"statusTimestamp":1}])", "missing field `status`"},
      {R"([[["ETH","1",2,"B","3",4],"open"]])", "invalid length 2, expected struct OrderUpdate with 3 elements"},
      {R"([{"order":["ETH","1",2,"B","3",4],"status":"open","statusTimestamp":-1}])",
       "invalid value: integer `-1`, expected u64"},
      {R"({"order":{}})", "invalid type: map, expected a sequence"},
      {R"([7])", "invalid type: integer `7`, expected struct OrderUpdate"},
  };
  // Each text must parse as JSON, because the result is dereferenced directly. The message is that
  // of the innermost failure: an order holding just a coin reports `limitPx`, not `order`.
  for (const auto& c : cases) {
    auto r = hl_wss_order_updates::read_order_updates_value(*json_io::parse_value(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

}  // namespace
