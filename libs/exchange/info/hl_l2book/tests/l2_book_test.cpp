// The "l2Book" information reply: time before levels, levels required, and the recorded
// reply of the real exchange.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_l2book/l2_book.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using hl_l2book::L2Book;

using json_io_testing::Case;
using json_io_testing::check_cases;

// One reply goes through both readers with the same expectations, then the array form, then the
// refusals with their exact messages.
TEST(L2Book, FormsAndErrors) {
  // Here "levels" stands before "time", and the first level lists n before px, because object
  // members may come in any order. The third side holds a level in array form.
  const std::string reply =
      R"({"coin":"BTC","levels":[[{"n":2,"px":"97000.0","sz":"1.50"}],[],[["1","1",1]]],"time":17})";
  auto parsed = json_io::parse_value(reply);
  ASSERT_TRUE(parsed);
  for (auto b : {hl_l2book::read_l2_book_text(reply), hl_l2book::read_l2_book_value(*parsed)}) {
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(b->time, 17u);
    ASSERT_EQ(b->levels.size(), 3u);  // any number of sides is accepted
    // Sizes stay text, so the trailing zero of "1.50" must survive.
    EXPECT_EQ(b->levels[0][0].sz, "1.50");
    EXPECT_EQ(b->levels[0][0].n, 2u);
    EXPECT_TRUE(b->levels[1].empty());
  }
  // The array form is positional: 5 lands in time because time comes second in the field table.
  auto arr = hl_l2book::read_l2_book_text(R"(["BTC",5,[[],[]]])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->time, 5u);

  check_cases<L2Book>({
      {R"({"coin":"BTC","time":1})", "missing field `levels`"},
      {R"(["BTC",[[],[]],5])", "invalid type: sequence, expected u64"},  // live-feed order
      {R"(["BTC",5])", "invalid length 2, expected struct L2Book with 3 elements"},
      {R"({"coin":"BTC","time":1,"levels":[[{"px":"1","sz":2,"n":1}]]})",
       "invalid type: integer `2`, expected a string"},
      {R"({"coin":"BTC","time":1,"levels":[[["1","1"]]]})", "invalid length 2, expected struct Level with 3 elements"},
      {R"({"coin":"BTC","time":1,"levels":[[{"px":"1","sz":"1","n":-1}]]})",
       "invalid value: integer `-1`, expected u32"},
  });
  // A second value after a complete book is an error, so the text reader must look at the whole
  // input and not stop at the first closing brace.
  EXPECT_EQ(hl_l2book::read_l2_book_text(R"({"coin":"BTC","time":1,"levels":[]} {})").error().message,
            "trailing characters");
}

TEST(L2Book, RecordedReply) {
  auto fixture = json_io_testing::fixture_response("get_l2_snapshot-1.json");
  ASSERT_TRUE(fixture) << "fixture missing";
  const boost::json::value& response = *fixture;
  auto v = hl_l2book::read_l2_book_value(response);
  ASSERT_TRUE(v) << v.error().message;
  // Serializing the parsed fixture gives the text reader the same content, so the two results can
  // be compared below.
  auto t = hl_l2book::read_l2_book_text(boost::json::serialize(response));
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(v->coin, "DYDX");
  ASSERT_EQ(v->levels.size(), 2u);
  // The expected side is taken from the raw JSON, not from constants. The recording must hold at
  // least one bid, as element 0 is indexed below.
  const auto& bids = response.as_object().at("levels").as_array()[0].as_array();
  ASSERT_EQ(v->levels[0].size(), bids.size());
  EXPECT_EQ(v->levels[0][0].px, bids[0].as_object().at("px").as_string());
  EXPECT_EQ(t->levels[1].size(), v->levels[1].size());
  EXPECT_EQ(t->time, v->time);
  EXPECT_GT(v->time, 0u);
}

}  // namespace
