/*
 * Checks the order action as JSON text and as MessagePack bytes written out by hand. The expected
 * hex is put together from spaced fragments through strip, with kOrderBytes as the shared piece
 * for the order from one_order(), while order_hex turns the real encoding into the same lower-case
 * form. Changing one_order() therefore means changing kOrderBytes and the JSON literals as well.
 */
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_exchange/signing.hpp>
#include <hl_exchange_order/order.hpp>
#include <json_io/parse.hpp>

using hl_exchange_order::order_action;
using hl_exchange_order::order_action_with_builder;

namespace {

json_io::JsonValue order_json(std::string_view text) { return json_io::JsonValue(json_io::parse_value(text).value()); }

std::vector<json_io::JsonValue> one_order() {
  std::vector<json_io::JsonValue> v;
  v.push_back(order_json(R"({"a":1,"b":true,"p":"1","s":"2","r":false,"t":{"limit":{"tif":"Gtc"}}})"));
  return v;
}

std::string order_hex(const std::string& b) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters here: MessagePack headers such as 0x83 have the top bit set and
  // would be negative as a signed char.
  for (unsigned char c : b) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
  }
  return out;
}

// Lets the expected hex be grouped by field for reading; only spaces are removed.
std::string strip(std::string s) {
  std::erase(s, ' ');
  return s;
}

// The order object of one_order() as MessagePack, derived by hand.
const std::string kOrderBytes = strip(
    "86"                                           // map of 6
    "a161 01"                                      // "a": 1
    "a162 c3"                                      // "b": true
    "a170 a131"                                    // "p": "1"
    "a173 a132"                                    // "s": "2"
    "a172 c2"                                      // "r": false
    "a174 81 a56c696d6974 81 a3746966 a3477463");  // "t": {"limit": {"tif": "Gtc"}}

}  // namespace

TEST(OrderAction, KeysAndBytes) {
  auto a = order_action(one_order(), "na");
  EXPECT_EQ(
      a.to_compact(),
      R"({"type":"order","orders":[{"a":1,"b":true,"p":"1","s":"2","r":false,"t":{"limit":{"tif":"Gtc"}}}],"grouping":"na"})");
  // In the fragments 8x is a map of x pairs, 9x an array of x items and ax a string of x bytes, so
  // a5 precedes the five letters of "order".
  const std::string expected = strip(
                                   "83"                       // map of 3
                                   "a474797065 a56f72646572"  // "type": "order"
                                   "a66f7264657273 91") +     // "orders": [ … ]
                               kOrderBytes +
                               strip("a867726f7570696e67 a26e61");  // "grouping": "na"
  EXPECT_EQ(order_hex(hl_exchange::signing::encode_msgpack(a).value()), expected);
}

TEST(OrderAction, WithBuilder) {
  std::vector<json_io::JsonValue> two = one_order();
  // A second, smaller order shows that the list keeps its sequence and that order objects are
  // passed on without a check of their keys.
  two.push_back(order_json(R"({"a":2})"));
  // The address goes in with mixed case and is expected in lower case in both forms.
  auto a = order_action_with_builder(std::move(two), "normalTpsl", "0x7E5F4552091A69125D5DFCB7B8C2659029395BDF", 10);
  EXPECT_EQ(
      a.to_compact(),
      R"({"type":"order","orders":[{"a":1,"b":true,"p":"1","s":"2","r":false,"t":{"limit":{"tif":"Gtc"}}},{"a":2}],)"
      R"("grouping":"normalTpsl","builder":{"b":"0x7e5f4552091a69125d5dfcb7b8c2659029395bdf","f":10}})");
  // Hex of the address characters, not of the 20 bytes they denote: "0x" becomes 3078.
  const std::string addr_hex = order_hex("0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
  // The address has 42 characters, above the 31 a one-byte string header can hold, hence d9
  // followed by the length 2a.
  const std::string expected =
      strip("84 a474797065 a56f72646572 a66f7264657273 92") + kOrderBytes + strip("81 a161 02") +
      strip("a867726f7570696e67 aa6e6f726d616c5470736c") +           // "grouping": "normalTpsl"
      strip("a76275696c646572 82 a162 d92a") + addr_hex + "a1660a";  // "builder": {"b": …, "f": 10}
  EXPECT_EQ(order_hex(hl_exchange::signing::encode_msgpack(a).value()), expected);
}

// An empty list still yields the "orders" key with an empty array.
TEST(OrderAction, EmptyList) {
  EXPECT_EQ(order_action({}, "na").to_compact(), R"({"type":"order","orders":[],"grouping":"na"})");
}
