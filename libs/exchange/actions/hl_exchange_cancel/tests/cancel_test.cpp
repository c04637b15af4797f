/*
 * Pins the cancel action in two forms, compact JSON and MessagePack hex. The second form also
 * shows the width chosen for an integer, which the JSON text cannot.
 */
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_exchange/signing.hpp>
#include <hl_exchange_cancel/cancel.hpp>
#include <json_io/parse.hpp>

using hl_exchange_cancel::cancel_action;

namespace {

json_io::JsonValue json(std::string_view text) { return json_io::JsonValue(json_io::parse_value(text).value()); }

std::string hex(const std::string& b) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out;
  // Reading as unsigned char keeps c >> 4 within 0..15 for bytes of 0x80 and above; a negative
  // char would index outside the digits.
  for (unsigned char c : b) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
  }
  return out;
}

std::vector<json_io::JsonValue> one_cancel() {
  std::vector<json_io::JsonValue> v;
  v.push_back(json(R"({"a":1,"o":12345})"));
  return v;
}

}  // namespace

TEST(CancelAction, KeysAndBytes) {
  auto a = cancel_action(one_cancel(), false);
  EXPECT_EQ(a.to_compact(), R"({"type":"cancel","cancels":[{"a":1,"o":12345}]})");
  // {"type": "cancel", "cancels": [{"a": 1, "o": 12345}]}, 12345 = 0x3039 as uint16.
  EXPECT_EQ(hex(hl_exchange::signing::encode_msgpack(a).value()),
            "82a474797065a663616e63656ca763616e63656c739182a16101a16fcd3039");
}

// Against the test without the flag, the map header goes from 82 to 83 and a166 c3 ("f": true) is
// appended; the bytes between are the same.
TEST(CancelAction, FlagAddsFLast) {
  auto a = cancel_action(one_cancel(), true);
  EXPECT_EQ(a.to_compact(), R"({"type":"cancel","cancels":[{"a":1,"o":12345}],"f":true})");
  EXPECT_EQ(hex(hl_exchange::signing::encode_msgpack(a).value()),
            "83a474797065a663616e63656ca763616e63656c739182a16101a16fcd3039a166c3");
}
