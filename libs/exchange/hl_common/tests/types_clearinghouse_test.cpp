// Clearinghouse state: object and array forms, kept positions, and the recorded reply.
#include <fstream>
#include <sstream>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/clearinghouse.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using hl_common::types::ClearinghouseState;

// A margin summary in object form, used below both as a member value and as an element of the
// array form.
const std::string kSummary = R"({"accountValue":"1.50","totalNtlPos":"2","totalRawUsd":"3","totalMarginUsed":"4"})";

// Builds a state around `middle`, which must be empty or start with a comma. The first summary is
// an object and the second an array, so each text built here covers both forms. The remaining
// required fields are left for the caller to supply.
std::string state(const std::string& middle) {
  return R"({"marginSummary":)" + kSummary + R"(,"crossMarginSummary":["5","6","7","8"])" + middle + "}";
}

using json_io_testing::Case;
using json_io_testing::check_cases;
using json_io_testing::text_only;

TEST(ClearinghouseState, ReadsObjectAndArrayForms) {
  // The positions are deliberately of mixed kinds, since the reader keeps each element as it is
  // without asking for a shape. The unknown "extra" member is skipped, nested content included.
  auto s = hl_common::types::read_clearinghouse_state_text(
      state(R"(,"crossMaintenanceMarginUsed":"0.10","withdrawable":"9","time":5,)"
            R"("assetPositions":[{"z":1,"a":{"b":[1.0,-2,"x"]}},7,"s",[[]],null],"extra":{"k":[null]})"));
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->marginSummary.accountValue, "1.50");
  EXPECT_EQ(s->crossMarginSummary.totalMarginUsed, "8");
  EXPECT_EQ(s->crossMaintenanceMarginUsed, "0.10");
  EXPECT_EQ(s->time, 5u);
  ASSERT_EQ(s->assetPositions.size(), 5u);
  // Member order ("z" before "a") and the number form `1.0` must both survive.
  EXPECT_EQ(s->assetPositions[0].to_compact(), R"({"z":1,"a":{"b":[1.0,-2,"x"]}})");
  EXPECT_EQ(s->assetPositions[3].to_compact(), "[[]]");
  EXPECT_TRUE(s->assetPositions[4].is_null());

  // A copy shares nothing with its source.
  ClearinghouseState copy = *s;
  s->assetPositions[0].get().as_object()["z"] = 2;
  EXPECT_EQ(copy.assetPositions[0].to_compact(), R"({"z":1,"a":{"b":[1.0,-2,"x"]}})");

  // A state without "assetPositions" reads as one with no positions, whereas an explicit null is
  // refused in the error cases below.
  auto none = hl_common::types::read_clearinghouse_state_text(
      state(R"(,"crossMaintenanceMarginUsed":"0","withdrawable":"9","time":0)"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->assetPositions.empty());

  // In array form the positions list is element 4 and the time element 5, so the list cannot be
  // left out here without moving the time.
  auto arr =
      hl_common::types::read_clearinghouse_state_text("[" + kSummary + R"(,["a","b","c","d"],"1","2",[{"p":1}],3])");
  ASSERT_TRUE(arr) << arr.error().to_string();
  EXPECT_EQ(arr->crossMarginSummary.accountValue, "a");
  EXPECT_EQ(arr->assetPositions.size(), 1u);
  EXPECT_EQ(arr->time, 3u);
}

TEST(ClearinghouseState, ReadingErrors) {
  const std::string& sum = kSummary;
  // The reported length is the position of the first missing required element. Five elements lack
  // the time at 5; four report 5 as well, because the list at 4 may be absent; three report 3,
  // where `withdrawable` belongs. A repeated key is marked `text_only`, since a parsed object
  // holds each key once and no longer shows the repetition.
  const Case cases[] = {
      {state(R"(,"crossMaintenanceMarginUsed":"0","withdrawable":"9","time":1,"assetPositions":null)"),
       "invalid type: null, expected a sequence"},
      {state(R"(,"crossMaintenanceMarginUsed":"0","withdrawable":"9")"), "missing field `time`"},
      {state(R"(,"crossMaintenanceMarginUsed":"0")"), "missing field `withdrawable`"},
      {state(R"(,"crossMaintenanceMarginUsed":"0","withdrawable":"9","time":"1")"),
       "invalid type: string \"1\", expected u64"},
      {state(
           R"(,"crossMaintenanceMarginUsed":"0","withdrawable":"9","time":1,"assetPositions":[],"assetPositions":[])"),
       "duplicate field `assetPositions`", text_only},
      {R"({"marginSummary":{"accountValue":1.5,"totalNtlPos":"2","totalRawUsd":"3","totalMarginUsed":"4"}})",
       "invalid type: floating point `1.5`, expected a string"},
      {R"({"marginSummary":{"accountValue":"1","totalNtlPos":"2","totalMarginUsed":"4"}})",
       "missing field `totalRawUsd`"},
      {R"({"marginSummary":["1","2","3"]})", "invalid length 3, expected struct MarginSummary with 4 elements"},
      {"[" + sum + "," + sum + R"(,"1","2",[]])",
       "invalid length 5, expected struct ClearinghouseState with 6 elements"},
      {"[" + sum + "," + sum + R"(,"1","2"])", "invalid length 5, expected struct ClearinghouseState with 6 elements"},
      {"[" + sum + "," + sum + R"(,"1"])", "invalid length 3, expected struct ClearinghouseState with 6 elements"},
      {"[" + sum + "," + sum + R"(,"1","2",[],1,2])", "trailing characters",
       "invalid length 7, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct ClearinghouseState with 6 elements"},
      {"5", "invalid type: integer `5`, expected struct ClearinghouseState"},
      {R"({"marginSummary":"x"})", "invalid type: string \"x\", expected struct MarginSummary"},
  };
  check_cases<hl_common::types::ClearinghouseState>(cases);
}

// The 2023 reply predates "crossMaintenanceMarginUsed" and "time", both required now.
TEST(ClearinghouseState, RecordedReply) {
  // A file that cannot be read becomes an empty string, which the next check turns into a clear
  // failure.
  const std::string text = json_io_testing::read_file(QM_FIXTURE_DIR "/exchange/get_user_state.json").value_or("");
  ASSERT_FALSE(text.empty()) << "fixture missing";
  auto doc = json_io::parse_value(text);
  ASSERT_TRUE(doc);
  // A reference into `doc`, not a copy: the members added below change the document itself, and
  // both later reads see them.
  boost::json::value& reply = doc->as_object()["response"];
  auto bare = hl_common::types::read_clearinghouse_state_value(reply);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message, "missing field `crossMaintenanceMarginUsed`");

  reply.as_object()["crossMaintenanceMarginUsed"] = "1.0";
  reply.as_object()["time"] = 1700000000000;
  auto v = hl_common::types::read_clearinghouse_state_value(reply);
  ASSERT_TRUE(v) << v.error().to_string();
  // The text reader gets the completed reply serialized again, so both readers work from the same
  // content.
  auto t = hl_common::types::read_clearinghouse_state_text(boost::json::serialize(reply));
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(v->withdrawable, "1010.57173");
  EXPECT_EQ(v->marginSummary.totalRawUsd, "86.549602");
  const auto& positions = reply.as_object()["assetPositions"].as_array();
  ASSERT_EQ(t->assetPositions.size(), positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // Compared as JSON values against the recorded elements: neither reader may drop or alter
    // anything inside a position.
    EXPECT_EQ(t->assetPositions[i].get(), positions[i]);
    EXPECT_EQ(v->assetPositions[i].get(), positions[i]);
  }
}

}  // namespace
