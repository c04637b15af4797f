// Messages of the "userFundings" feed in object and array form.
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_wss_user_fundings/user_fundings.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using hl_wss_user_fundings::read_user_fundings_value;
using hl_wss_user_fundings::UserFundings;

// Parses the text and hands the value to the feed reader, so the tests below can state plain JSON.
std::expected<UserFundings, json_io::ReadError> read(const std::string& text) {
  return read_user_fundings_value(json_io_testing::parsed(text));
}

TEST(UserFundingsFeed, ObjectForm) {
  // Mixes both forms in one message: the first payment is an object, the second a five-element
  // array, and the funding member an array that starts with its type tag.
  auto m = read(
      R"({"isSnapshot":true,"user":"0xu","fundings":[{"time":1,"coin":"BTC","usdc":"-0.50","szi":"0.010","fundingRate":"0.0001"},)"
      R"([2,"ETH","1","-2","-0.00002"]],"funding":["funding","SOL","3","4","5"]})");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->isSnapshot, true);
  EXPECT_EQ(m->user, "0xu");
  ASSERT_EQ(m->fundings.size(), 2u);
  // Amounts stay text, so the trailing zeros of -0.50 and 0.010 must survive the read.
  EXPECT_EQ(m->fundings[0].usdc, "-0.50");
  EXPECT_EQ(m->fundings[0].szi, "0.010");
  EXPECT_EQ(m->fundings[1].time, 2u);
  EXPECT_EQ(m->fundings[1].fundingRate, "-0.00002");
  ASSERT_TRUE(m->funding);
  EXPECT_EQ(m->funding->coin, "SOL");
  // The funding array stops after its fifth element, which leaves nSamples empty instead of
  // failing the read.
  EXPECT_FALSE(m->funding->nSamples);

  // Only user is required: a null flag counts as no flag, and the two absent members take their
  // empty defaults.
  auto bare = read(R"({"user":"0xu","isSnapshot":null})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->isSnapshot);
  EXPECT_TRUE(bare->fundings.empty());
  EXPECT_FALSE(bare->funding);
}

TEST(UserFundingsFeed, ArrayFormAndErrors) {
  // Elements map by position to isSnapshot, user, fundings and funding. The array may end after
  // user because the last two are defaulted.
  auto two = read(R"([true,"0xu"])");
  ASSERT_TRUE(two) << two.error().to_string();
  EXPECT_EQ(two->isSnapshot, true);
  EXPECT_TRUE(two->fundings.empty());
  EXPECT_FALSE(two->funding);
  auto null_flag = read(R"([null,"0xu",[],null])");
  ASSERT_TRUE(null_flag);
  EXPECT_FALSE(null_flag->isSnapshot);

  // A short array reports the position of the first required element it lacks. For [] the flag is
  // defaulted at position 0 and user is missing at 1, hence length 1, the same as for [true]. The
  // five-element array fills all four fields and has one left over, so its full length 5 is
  // reported.
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"([])", "invalid length 1, expected struct UserFundings with 4 elements"},
      {R"([true])", "invalid length 1, expected struct UserFundings with 4 elements"},
      {R"([null])", "invalid length 1, expected struct UserFundings with 4 elements"},
      {R"(["0xu"])", "invalid type: string \"0xu\", expected a boolean"},
      {R"([true,"0xu",[],null,1])", "invalid length 5, expected fewer elements in array"},
      {R"({"fundings":[]})", "missing field `user`"},
      {R"({"user":"0xu","fundings":null})", "invalid type: null, expected a sequence"},
      {R"({"user":"0xu","isSnapshot":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"user":"0xu","fundings":[[1,"BTC","1","1"]]})",
       "invalid length 4, expected struct WsUserFunding with 5 elements"},
      {R"({"user":"0xu","fundings":[{"time":1,"usdc":"1","szi":"1","fundingRate":"0"}]})", "missing field `coin`"},
      {R"({"user":"0xu","funding":{"type":"funding","coin":"A","usdc":"1","szi":"1"}})", "missing field `fundingRate`"},
      {R"({"user":"0xu","funding":"x"})", "invalid type: string \"x\", expected struct FundingDelta"},
      {R"(5)", "invalid type: integer `5`, expected struct UserFundings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read(c.text);
    // A failed ASSERT leaves the test, so error() is not called on a result that holds a value.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

}  // namespace
