// Public trades of the "trades" feed: defaults of the trailing fields, required ids and times,
// and a batch that fails whole on one bad trade.
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_wss_trades/trade.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using hl_wss_trades::Trade;

using json_io_testing::Case;
using json_io_testing::check_cases;

// Covers three shapes in one batch: an object with all keys, an object without hash, and an array
// that stops after tid.
TEST(Trade, ReadsFullAndShortForms) {
  const std::string batch = R"([
    {"coin":"BTC","side":"B","px":"97000.0","sz":"0.010","time":1700000000000,"hash":"0xabc","tid":42,
     "users":["0x1111111111111111111111111111111111111111","0x2222222222222222222222222222222222222222"]},
    {"coin":"ETH","side":"A","px":"3000.5","sz":"1","time":0,"tid":0,"users":["0xAA"]},
    ["SOL","A","150","2",5,6]])";
  auto parsed = json_io::parse_value(batch);
  ASSERT_TRUE(parsed);
  auto trades = json_io::from_value<std::vector<Trade>>(*parsed);
  ASSERT_TRUE(trades) << trades.error().message;
  ASSERT_EQ(trades->size(), 3u);
  // Refers into the vector, so trades must stay alive and unchanged while t is used.
  const Trade& t = (*trades)[0];
  EXPECT_EQ(t.side, "B");
  EXPECT_EQ(t.px, "97000.0");
  // Decimal text is kept as sent; a number would have lost the last zero of "0.010".
  EXPECT_EQ(t.sz, "0.010");
  // This value does not fit in 32 bits, so it also checks the width of the field.
  EXPECT_EQ(t.time, 1700000000000u);
  EXPECT_EQ(t.tid, 42u);
  EXPECT_EQ(t.hash, "0xabc");
  EXPECT_EQ(t.users.size(), 2u);
  // This trade has time 0 and tid 0 and still reads: a required field must be present, not
  // nonzero.
  EXPECT_EQ((*trades)[1].users, (std::vector<std::string>{"0xAA"}));
  EXPECT_EQ((*trades)[1].hash, "");
  EXPECT_EQ((*trades)[2].coin, "SOL");
  EXPECT_EQ((*trades)[2].tid, 6u);
  // Six entries end at tid, so hash and users take their defaults.
  EXPECT_TRUE((*trades)[2].hash.empty() && (*trades)[2].users.empty());

  // Values are not converted between kinds: time "1" is refused as a string and px 1.5 as a
  // number. A default covers an absent key only, so null for users fails although leaving it out
  // is fine. Among the arrays, three entries stop short of the required sz, and nine are one more
  // than the eight fields.
  check_cases<Trade>({
      {R"({"coin":"BTC","side":"B","px":"1","sz":"1","time":1})", "missing field `tid`"},
      {R"({"coin":"BTC","side":"B","px":"1","sz":"1","time":"1","tid":1})", "invalid type: string \"1\", expected u64"},
      {R"({"coin":"BTC","side":"B","px":1.5,"sz":"1","time":1,"tid":1})",
       "invalid type: floating point `1.5`, expected a string"},
      {R"({"coin":"BTC","side":"B","px":"1","sz":"1","time":-1,"tid":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"coin":"BTC","side":"B","px":"1","sz":"1","time":1,"tid":1,"users":null})",
       "invalid type: null, expected a sequence"},
      {R"(["BTC","B","1"])", "invalid length 3, expected struct Trade with 8 elements"},
      {R"(["BTC","B","1","1",1,1,"h",[],"x"])", "trailing characters",
       "invalid length 9, expected fewer elements in array"},
      {R"("BTC")", "invalid type: string \"BTC\", expected struct Trade"},
  });
}

// Places the bad trade between two good ones, so neither a good start nor a good end can rescue
// the list.
TEST(Trade, OneBadTradeFailsTheBatch) {
  auto parsed = json_io::parse_value(
      R"([{"coin":"A","side":"B","px":"1","sz":"1","time":1,"tid":1},{"coin":"A","side":"B","px":"1","sz":"1","time":1},{"coin":"A","side":"B","px":"1","sz":"1","time":1,"tid":3}])");
  ASSERT_TRUE(parsed);
  // Calls the reader directly, so the error carries the bare message without the Json wrapping
  // that read_trade_batch adds.
  auto r = json_io::from_value<std::vector<Trade>>(*parsed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "missing field `tid`");
  // An empty object is refused as well: the outer value has to be an array.
  auto object = json_io::from_value<std::vector<Trade>>(*json_io::parse_value("{}"));
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().message, "invalid type: map, expected a sequence");
}

}  // namespace
