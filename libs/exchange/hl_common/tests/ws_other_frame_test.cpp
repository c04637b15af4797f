// The glance at another channel's frames is held to the whole check: every frame it drops is
// one the whole check drops too (no item, no error), and it gives up on the shapes it was not
// made for, which then get the whole check's item or error as before.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../src/ws_connection.hpp"
#include "../src/ws_other_frame.hpp"

namespace {

namespace ws = hl_common::ws;
using ws::detail::checked_frame_item;
using ws::detail::data_frame_item;
using ws::detail::plainly_other_channel;

std::string shown(const std::optional<ws::EnvelopeItem>& item) {
  if (!item) return "(no item)";
  if (!*item) return "error: " + item->error().debug();
  return "data: " + (*item)->data_text + (*item)->data.to_compact();
}

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(WsOtherFrame, DropsOnlyWhatTheWholeCheckDropsAndGivesUpOnTheRest) {
  const std::string trade =
      R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"67000.5","sz":"0.01","time":1,"hash":"0x0","tid":1,"users":["0xa","0xb"]}]})";
  std::string many_keys = R"({"channel":"trades","data":{)";
  for (int i = 0; i < 17; ++i) many_keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  many_keys += "}}";
  struct Case {
    std::string frame;
    bool dropped;  // by the glance
  };
  const std::vector<Case> cases = {
      {trade, true},
      {R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC"}}})",
       true},
      // Every kind of value, white space between tokens, the same key in different objects.
      {R"({"channel":"x","data": { "a" : [ 0, -0, 1.5, -0.25, 123456789012345678, true, false, null, "", {}, [] ] ,)"
       R"( "b":{"a":1},"c":[{"a":1},{"a":2}] } })",
       true},
      {R"({"channel":"","data":1})", true},
      {"{\"channel\":\"x\",\"data\":\"~\x7f\"}", true},
      {R"({"channel":"x","data":)" + nested(16) + "}", true},
      // The subscription's own channel is never dropped.
      {R"({"channel":"l2Book","data":1})", false},
      // Repeats: in the data, at the top, keys that repeat only once unescaped.
      {R"({"channel":"x","data":{"a":1,"b":2,"a":3}})", false},
      {R"({"channel":"x","data":[{"c":{"d":1,"d":1}}]})", false},
      {R"({"channel":"x","data":1,"data":2})", false},
      {R"({"channel":"x","data":{"\u0061":1,"a":2}})", false},
      // Escapes and bytes beyond ASCII anywhere, a raw control character.
      {R"({"channel":"tr\u0061des","data":1})", false},
      {R"({"channel":"x","data":"a\"b"})", false},
      {"{\"channel\":\"x\",\"data\":\"\xe2\x82\xac\"}", false},
      {"{\"channel\":\"x\",\"data\":\"\xe2\x82\"}", false},
      {"{\"channel\":\"x\",\"data\":\"a\tb\"}", false},
      // Numbers the glance leaves alone, good and bad.
      {R"({"channel":"x","data":1e5})", false},
      {R"({"channel":"x","data":1E-5})", false},
      {R"({"channel":"x","data":1234567890123456789})", false},
      {R"({"channel":"x","data":01})", false},
      {R"({"channel":"x","data":1.})", false},
      {R"({"channel":"x","data":.5})", false},
      {R"({"channel":"x","data":-})", false},
      {R"({"channel":"x","data":--1})", false},
      {R"({"channel":"x","data":+1})", false},
      // Literals cut or misspelt, trailing commas, missing values, deep nesting, many keys.
      {R"({"channel":"x","data":tru})", false},
      {R"({"channel":"x","data":nul})", false},
      {R"({"channel":"x","data":[1,]})", false},
      {R"({"channel":"x","data":{"a":1,}})", false},
      {R"({"channel":"x","data":{"a":}})", false},
      {R"({"channel":"x","data":{"a" 1}})", false},
      {R"({"channel":"x","data":[1 2]})", false},
      {R"({"channel":"x","data":})", false},
      {R"({"channel":"x","data":)" + nested(17) + "}", false},
      {R"({"channel":"x","data":)" + nested(200) + "}", false},
      {many_keys, false},
      // Other shapes: more members, other orders, bytes after the frame, cut frames.
      {R"({"channel":"x","data":1,"extra":2})", false},
      {R"({"data":1,"channel":"x"})", false},
      {R"({"channel":"pong"})", false},
      {R"( {"channel":"x","data":1})", false},
      {R"({"channel":"x","data":1}})", false},
      {R"({"channel":"x","data":1} )", false},
      {R"({"channel":"x","data":[1})", false},
      {R"({"channel":"x","data":"1})", false},
      {trade.substr(0, trade.size() - 3) + "}", false},
      {"{\"channel\":\"x\"", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plainly_other_channel(c.frame, "l2Book"), c.dropped) << c.frame;
    const auto whole = checked_frame_item(c.frame, "l2Book", nullptr);
    if (c.dropped) {
      EXPECT_EQ(shown(whole), "(no item)") << c.frame;
    }
    EXPECT_EQ(shown(data_frame_item(c.frame, "l2Book", nullptr)), shown(whole)) << c.frame;
  }
}

}  // namespace
