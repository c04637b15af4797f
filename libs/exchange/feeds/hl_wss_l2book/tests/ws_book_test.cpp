// The live order-book record: levels default when absent, the time does not.
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_wss_l2book/ws_book.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using hl_wss_l2book::WsBook;
using hl_wss_l2book::WsLevel;

using json_io_testing::Case;
using json_io_testing::check_cases;

TEST(WsBook, ReadsSidesAndDefaults) {
  // One side mixes both spellings of a level: an object with named keys, and an array read by
  // position as px, sz, n.
  auto parsed = json_io::parse_value(
      R"({"coin":"BTC","time":1700000000123,"levels":[[{"px":"97000.0","sz":"1.5","n":3},["96999","0.1",0]],[{"px":"97001.0","sz":"2","n":4294967295}]]})");
  ASSERT_TRUE(parsed);
  auto b = json_io::from_value<WsBook>(*parsed);
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->coin, "BTC");
  EXPECT_EQ(b->time, 1700000000123u);
  // The sizes are asserted, not just expected, because the lines below index into the sides and
  // levels.
  ASSERT_EQ(b->levels.size(), 2u);
  ASSERT_EQ(b->levels[0].size(), 2u);
  EXPECT_EQ(b->levels[0][0].px, "97000.0");
  EXPECT_EQ(b->levels[0][1].n, 0u);
  // 4294967295 is 2^32 - 1, the largest count a level takes; 4294967296 is refused in the cases
  // below.
  EXPECT_EQ(b->levels[1][0].n, 4294967295u);

  auto bare = json_io::from_value<WsBook>(*json_io::parse_value(R"({"coin":"ETH","time":1})"));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->levels.empty());

  // The array form is positional: coin, levels, time. A 5 in second place is therefore refused as
  // levels, not taken as the time. The length in an error is the position of the first required
  // element that is absent: ["BTC"] has coin at 0, levels at 1 may default, and time at 2 is
  // missing, hence "invalid length 2".
  check_cases<WsBook>({
      {R"(["BTC",[[],[]],5])", nullptr},
      {R"(["BTC"])", "invalid length 2, expected struct WsBook with 3 elements"},
      {R"(["BTC",5,[[],[]]])", "invalid type: integer `5`, expected a sequence"},  // L2Book order
      {R"({"coin":"BTC","levels":[]})", "missing field `time`"},
      {R"({"coin":"BTC","time":1,"levels":[[{"px":"1","sz":"1","n":4294967296}]]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"coin":"BTC","time":1,"levels":[[{"px":"1","sz":"1"}]]})", "missing field `n`"},
      {R"({"coin":"BTC","time":1,"levels":[[["1","1"]]]})",
       "invalid length 2, expected struct WsLevel with 3 elements"},
      {R"({"coin":"BTC","time":1,"levels":[{"px":"1","sz":"1","n":1}]})", "invalid type: map, expected a sequence"},
      {R"({"coin":"BTC","time":1,"levels":[[7]]})", "invalid type: integer `7`, expected struct WsLevel"},
      {R"(null)", "invalid type: null, expected struct WsBook"},
  });
}

}  // namespace
