// WebSocket message records: the "post" reply read whole from a parsed value, and the
// envelope the client builds for feed messages.
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_common/ws.hpp>
#include <json_io/parse.hpp>

namespace {

using hl_common::ws::WsEnvelope;
using hl_common::ws::WsPostEnvelope;

// Parsing and conversion are two steps, so the error returned comes from from_value alone: it
// speaks of the value's shape, not of JSON syntax.
std::expected<WsPostEnvelope, json_io::ReadError> read_post(const char* text) {
  auto parsed = json_io::parse_value(text);
  EXPECT_TRUE(parsed) << text;
  return json_io::from_value<WsPostEnvelope>(*parsed);
}

TEST(WsPostEnvelope, ReadsNestedReplyWithRawPayload) {
  auto r = read_post(
      R"({"channel":"post","data":{"id":7,"response":{"type":"info","payload":{"type":"l2Book","data":{"coin":"BTC","levels":[[],[]]}}}}})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->channel, "post");
  EXPECT_EQ(r->data.id, 7u);
  EXPECT_EQ(r->data.response.type, "info");
  // The payload stays an uninterpreted JSON value. Comparing its compact text also checks that
  // nested keys keep their order.
  EXPECT_EQ(r->data.response.payload.to_compact(), R"({"type":"l2Book","data":{"coin":"BTC","levels":[[],[]]}})");

  // Structs may also arrive as arrays, matched by position: channel, then data as id and response,
  // then response as type and payload. The id is 2^64 - 1, the largest u64, so a detour through a
  // signed or floating-point number would show here.
  auto arrays = read_post(R"(["post",[18446744073709551615,["action",{}]]])");
  ASSERT_TRUE(arrays) << arrays.error().message;
  EXPECT_EQ(arrays->data.id, 18446744073709551615u);
  EXPECT_EQ(arrays->data.response.payload.to_compact(), "{}");

  // A null payload counts as present, unlike the absent one in the first case below, which is an
  // error.
  auto null_payload = read_post(R"({"channel":"post","data":{"id":1,"response":{"type":"error","payload":null}}})");
  ASSERT_TRUE(null_payload);
  EXPECT_TRUE(null_payload->data.response.payload.is_null());

  // Messages are compared whole, so their wording is part of what is tested. In the case with
  // channel 7, data is an empty object and lacks its fields too, yet the channel error is the one
  // reported.
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"channel":"post","data":{"id":1,"response":{"type":"info"}}})", "missing field `payload`"},
      {R"({"channel":"post","data":{"id":"1","response":{"type":"info","payload":1}}})",
       "invalid type: string \"1\", expected u64"},
      {R"({"channel":"post","data":{"response":{"type":"info","payload":1}}})", "missing field `id`"},
      {R"({"channel":"post"})", "missing field `data`"},
      {R"({"channel":"post","data":[1]})", "invalid length 1, expected struct WsPostData with 2 elements"},
      {R"({"channel":"post","data":{"id":1,"response":["info"]}})",
       "invalid length 1, expected struct WsPostResponse with 2 elements"},
      {R"({"channel":"post","data":{"id":1,"response":"ok"}})",
       "invalid type: string \"ok\", expected struct WsPostResponse"},
      {R"({"channel":7,"data":{}})", "invalid type: integer `7`, expected a string"},
      {R"(["post"])", "invalid length 1, expected struct WsPostEnvelope with 2 elements"},
      {R"("post")", "invalid type: string \"post\", expected struct WsPostEnvelope"},
  };
  for (const auto& c : cases) {
    auto e = read_post(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error().message, c.message) << c.text;
  }
}

TEST(WsEnvelope, CopiesOwnTheirData) {
  auto data = json_io::parse_value(R"({"coin":"BTC","levels":[[{"px":"1","sz":"2","n":3}],[]]})");
  ASSERT_TRUE(data);
  WsEnvelope a{"l2Book", json_io::JsonValue(*data)};
  WsEnvelope b = a;
  // Changing the coin in b must leave a printing "BTC"; a copy that shared its tree would print
  // "ETH".
  b.data.get().as_object()["coin"] = "ETH";
  EXPECT_EQ(a.data.to_compact(), R"({"coin":"BTC","levels":[[{"px":"1","sz":"2","n":3}],[]]})");
  EXPECT_EQ(b.channel, "l2Book");
}

}  // namespace
