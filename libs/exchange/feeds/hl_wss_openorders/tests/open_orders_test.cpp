/*
 * Runs read_open_orders_value over a table of JSON texts, comparing either the number of orders or
 * the exact error message, then checks single fields of the first case.
 */
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_wss_openorders/open_orders.hpp>
#include <json_io/parse.hpp>

namespace {

TEST(OpenOrders, FormsAndErrors) {
  struct Case {
    const char* text;
    const char* message;  // nullptr: accepted
    // Compared only when the case is accepted.
    std::size_t orders = 0;
  } cases[] = {
      {R"({"dex":"","user":"0x1","orders":[{"coin":"BTC","limitPx":"1.0","oid":2,"side":"B","sz":"3","timestamp":4,)"
       R"("origSz":"9","cloid":null},["ETH","1",2,"A","3",4]]})",
       nullptr, 2},
      {R"({"dex":"xyz","user":"0x1"})", nullptr, 0},
      {R"(["xyz","0x1"])", nullptr, 0},
      {R"({"user":"0x1","orders":[]})", "missing field `dex`"},
      {R"({"dex":"","user":"0x1","orders":null})", "invalid type: null, expected a sequence"},
      {R"({"dex":"","user":"0x1","orders":[{"coin":"BTC"}]})", "missing field `limitPx`"},
      {R"(["xyz"])", "invalid length 1, expected struct OpenOrders with 3 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct OpenOrders"},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced directly, so each text in the table must be valid JSON;
    // only the read is under test.
    auto m = hl_wss_openorders::read_open_orders_value(*json_io::parse_value(c.text));
    if (!c.message) {
      ASSERT_TRUE(m) << c.text << ": " << m.error().to_string();
      EXPECT_EQ(m->orders.size(), c.orders) << c.text;
      continue;
    }
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().message, c.message) << c.text;
  }
  // Relies on case 0 staying first. Its second order is positional, so ["ETH","1",2,"A","3",4]
  // gives side "A" and timestamp 4.
  auto m = hl_wss_openorders::read_open_orders_value(*json_io::parse_value(cases[0].text));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->orders[0].limitPx, "1.0");
  EXPECT_EQ(m->orders[1].side, "A");
  EXPECT_EQ(m->orders[1].timestamp, 4u);
}

}  // namespace
