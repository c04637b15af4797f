/*
 * Runs a table of order-status replies through both the text reader and the parsed-value reader,
 * checking acceptance or the exact error message, then looks at the fields of accepted replies. A
 * second test checks the JSON made from order ids. One order literal is spliced into many of the
 * replies, so those cases depend on it staying readable.
 */
#include <limits>
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_order_status/order_status.hpp>
#include <json_io/parse.hpp>

namespace {

using hl_order_status::OrderId;

// A complete object, closing brace included, so it can stand wherever a reply expects an order.
const char* const kOrder =
    R"({"coin":"BTC","side":"B","limitPx":"1","sz":"2","oid":3,"timestamp":4,"triggerCondition":"N/A",)"
    R"("isTrigger":false,"triggerPx":"0.0","isPositionTpsl":false,"reduceOnly":false,"orderType":"Limit","origSz":"2"})";

// With `message` null both readers must accept `text`; otherwise both must refuse it with that
// message, unless one of the last two fields says differently.
struct StatusCase {
  std::string text;
  const char* message;                  // nullptr: accepted
  const char* value_message = nullptr;  // when the parsed-value reader words it differently
  bool text_only = false;               // duplicates: a parsed value holds one member per key
};

TEST(OrderStatus, Replies) {
  // The unknown member `x` makes the accepted cases built from this also show that further keys
  // are skipped.
  const std::string data = std::string(R"({"order":)") + kOrder + R"(,"status":"open","statusTimestamp":5,"x":[1]})";
  // In array form `["order"]` passes because the missing last field is Default, while `[]` lacks
  // the required status. 18446744073709551616 is one above the largest u64, so it arrives as
  // floating point and is refused as such.
  const StatusCase cases[] = {
      {R"({"status":"unknownOid"})", nullptr},
      {R"({"status":"unknownOid","order":null})", nullptr},
      {R"(["order"])", nullptr},
      {R"({"status":"order","order":)" + data + R"(,"extra":{"a":null}})", nullptr},
      {R"(["order",[)" + std::string(kOrder) + R"(,"filled",6]])", nullptr},
      {R"({"order":)" + data + "}", "missing field `status`"},
      {R"({"status":"order","order":{"order":)" + std::string(kOrder) + R"(,"status":"open"}})",
       "missing field `statusTimestamp`"},
      {R"({"status":"order","order":{"order":{"side":"B"},"status":"open","statusTimestamp":1}})",
       "missing field `coin`"},
      {"[]", "invalid length 0, expected struct OrderStatusResponse with 2 elements"},
      {R"(["order",null,1])", "trailing characters", "invalid length 3, expected fewer elements in array"},
      {R"(["order",[)" + std::string(kOrder) + R"(,"open"]])",
       "invalid length 2, expected struct OrderStatusData with 3 elements"},
      {R"({"status":"order","order":{"order":)" + std::string(kOrder) +
           R"(,"status":"open","statusTimestamp":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"status":"order","order":{"order":)" + std::string(kOrder) + R"(,"status":"open","statusTimestamp":1.5}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"status":"x","order":null,"order":null})", "duplicate field `order`", nullptr, true},
      {R"({"status":"x","order":5})", "invalid type: integer `5`, expected struct OrderStatusData"},
      {R"("x")", "invalid type: string \"x\", expected struct OrderStatusResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = hl_order_status::read_order_status_text(c.text);
    // The parse result is dereferenced unchecked, so a case must be valid JSON even when the reply
    // itself is refused.
    auto v = hl_order_status::read_order_status_value(*json_io::parse_value(c.text));
    if (!c.message) {
      EXPECT_TRUE(t) << t.error().to_string();
      EXPECT_TRUE(v) << v.error().to_string();
      continue;
    }
    EXPECT_FALSE(t);
    // EXPECT_FALSE does not end the test, and error() may be called only when there is no value,
    // hence the second check.
    if (!t) {
      EXPECT_EQ(t.error().message, c.message);
    }
    if (c.text_only) continue;
    EXPECT_FALSE(v);
    if (!v) {
      // With one element too many, the text reader complains of trailing characters while the
      // value reader can name the length, 3.
      EXPECT_EQ(v.error().message, c.value_message ? c.value_message : c.message);
    }
  }
  auto r = hl_order_status::read_order_status_text(R"({"status":"order","order":)" + data + "}");
  ASSERT_TRUE(r);
  // Two layers need checking before the fields are reached: the read result, then the optional
  // order inside it.
  ASSERT_TRUE(r->order);
  EXPECT_EQ(r->order->status, "open");
  EXPECT_EQ(r->order->statusTimestamp, 5u);
  EXPECT_EQ(r->order->order.coin, "BTC");
  auto none = hl_order_status::read_order_status_text(R"({"status":"unknownOid"})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, "unknownOid");
  EXPECT_FALSE(none->order);
}

TEST(OrderStatus, OrderIdToJson) {
  auto zero = OrderId(OrderId::Oid{0}).to_json();
  EXPECT_TRUE(zero.get().is_uint64());
  EXPECT_EQ(zero.to_compact(), "0");
  // The largest u64 does not fit a signed 64-bit integer, so this fails if the id ever passes
  // through one.
  auto max = OrderId(OrderId::Oid{std::numeric_limits<std::uint64_t>::max()}).to_json();
  EXPECT_TRUE(max.get().is_uint64());
  EXPECT_EQ(max.get().get_uint64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(max.to_compact(), "18446744073709551615");
  auto empty = OrderId(OrderId::Cloid{""}).to_json();
  EXPECT_TRUE(empty.get().is_string());
  EXPECT_EQ(empty.to_compact(), "\"\"");
  // The newline must stay a real character in the value; escaping belongs to the written text
  // only.
  OrderId cloid(OrderId::Cloid{"0x1234\n"});
  auto c = cloid.to_json();
  EXPECT_EQ(c.get().as_string(), "0x1234\n");
  EXPECT_EQ(std::get<OrderId::Cloid>(cloid.id).value, "0x1234\n");  // left unchanged
}

}  // namespace
