// Batches of the trades stream and the trades subscribe message.
#include <gtest/gtest.h>

#include <hl_wss_trades/trade_stream.hpp>
#include <json_io/parse.hpp>

namespace {

// The text must be valid JSON, so that the failures tested below come from reading trades and not
// from parsing.
json_io::JsonValue jv(std::string_view text) { return json_io::JsonValue(json_io::parse_value(text).value()); }

TEST(TradeStream, BatchesReadWholeOrNotAtAll) {
  // An empty list is a successful batch with no trades, not an error.
  auto empty = hl_wss_trades::read_trade_batch(jv("[]"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto two = hl_wss_trades::read_trade_batch(jv(R"([
      {"coin":"BTC","side":"B","px":"1","sz":"2","time":3,"hash":"0x1","tid":7,"users":["0xa","0xb"]},
      {"coin":"BTC","side":"A","px":"4","sz":"5","time":6,"hash":"0x2","tid":8,"users":["0xc","0xd"]}])"));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].tid, 7u);
  EXPECT_EQ((*two)[1].px, "4");

  // Only the middle trade lacks tid, yet its readable neighbours are lost with it.
  auto missing = hl_wss_trades::read_trade_batch(jv(R"([
      {"coin":"BTC","side":"B","px":"1","sz":"2","time":3,"hash":"0x1","tid":7,"users":[]},
      {"coin":"BTC","side":"B","px":"1","sz":"2","time":3,"hash":"0x1","users":[]},
      {"coin":"BTC","side":"B","px":"1","sz":"2","time":3,"hash":"0x1","tid":9,"users":[]}])"));
  ASSERT_FALSE(missing);
  // The debug form shows the error kind, Json, around the reader's own message.
  EXPECT_EQ(missing.error().debug(), R"(Json("missing field `tid`"))");

  // A lone object is not taken as a batch of one.
  auto object = hl_wss_trades::read_trade_batch(jv(R"({"coin":"BTC"})"));
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().debug(), R"(Json("invalid type: map, expected a sequence"))");
}

TEST(TradeStream, SubscribeMessage) {
  // The coin is written exactly as given, including the leading "@".
  EXPECT_EQ(hl_wss_trades::trades_subscription("@107").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"trades","coin":"@107"}})");
}

}  // namespace
