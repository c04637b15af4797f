/*
 * Checks the two stages of reading this feed: the record reader keeps each venue value as it came,
 * and the clearinghouse state reader then interprets those values one at a time. It also covers
 * the accepted forms of the record and its error messages.
 */
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/clearinghouse.hpp>
#include <hl_wss_all_dexs_clearinghouse_state/all_dexs_clearinghouse_state.hpp>
#include <json_io/parse.hpp>

namespace {

using hl_wss_all_dexs_clearinghouse_state::read_all_dexs_clearinghouse_state_value;

// The margin summaries are written as arrays, giving their fields by position.
const std::string kState = R"({"marginSummary":["1","2","3","4"],"crossMarginSummary":["5","6","7","8"],)"
                           R"("crossMaintenanceMarginUsed":"0","withdrawable":"9","time":5})";

TEST(AllDexsClearinghouseState, KeepsVenueValuesAsSent) {
  // Four kinds of element: a pair of name and state, a bare state, null and an unrelated object.
  // None may fail the read, since the elements are not interpreted at this stage.
  const std::string text =
      R"({"user":"0xAbC","clearinghouseStates":[["xyz",)" + kState + "]," + kState + R"(,null,{"odd":[1.0]}]})";
  auto m = read_all_dexs_clearinghouse_state_value(*json_io::parse_value(text));
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->user, "0xAbC");
  ASSERT_EQ(m->clearinghouseStates.size(), 4u);
  EXPECT_TRUE(m->clearinghouseStates[2].is_null());
  EXPECT_EQ(m->clearinghouseStates[3].to_compact(), R"({"odd":[1.0]})");
  // The consumers read the venue values with the state's parsed-value reader.
  const auto& pair = m->clearinghouseStates[0].get().as_array();
  // In a pair, index 0 is the venue name and index 1 the state.
  auto venue = hl_common::types::read_clearinghouse_state_value(pair[1]);
  ASSERT_TRUE(venue) << venue.error().to_string();
  EXPECT_EQ(venue->withdrawable, "9");
  EXPECT_TRUE(hl_common::types::read_clearinghouse_state_value(m->clearinghouseStates[1].get()));

  // A copy shares nothing with its source.
  auto copy = *m;
  // The source changes after the copy was made, so the copy must still show the old array.
  m->clearinghouseStates[3].get().as_object()["odd"] = 2;
  EXPECT_EQ(copy.clearinghouseStates[3].to_compact(), R"({"odd":[1.0]})");
}

TEST(AllDexsClearinghouseState, FormsAndErrors) {
  struct Case {
    const char* text;
    const char* message;  // nullptr: accepted
    // Expected number of venue values, used only for accepted rows.
    std::size_t states = 0;
  } cases[] = {
      {R"({"user":"0x1"})", nullptr, 0},
      {R"(["0x1"])", nullptr, 0},
      {R"(["0x1",[1,"s"]])", nullptr, 2},
      {R"({"clearinghouseStates":[]})", "missing field `user`"},
      {R"({"user":"0x1","clearinghouseStates":null})", "invalid type: null, expected a sequence"},
      {R"([])", "invalid length 0, expected struct AllDexsClearinghouseState with 2 elements"},
      {R"(["0x1",[],3])", "invalid length 3, expected fewer elements in array"},
      {R"({"user":5})", "invalid type: integer `5`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct AllDexsClearinghouseState"},
  };
  for (const auto& c : cases) {
    // Rows must be well-formed JSON, as the parsed value is used directly; the errors compared
    // below come from the record reader.
    auto m = read_all_dexs_clearinghouse_state_value(*json_io::parse_value(c.text));
    // The array form ["0x1"] passes because the second field has a default, while [] fails for
    // want of the user.
    if (!c.message) {
      ASSERT_TRUE(m) << c.text << ": " << m.error().to_string();
      EXPECT_EQ(m->clearinghouseStates.size(), c.states) << c.text;
      continue;
    }
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().message, c.message) << c.text;
  }
}

}  // namespace
