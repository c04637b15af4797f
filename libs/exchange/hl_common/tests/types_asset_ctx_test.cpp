// Asset contexts and the "metaAndAssetCtxs" reply: both readers, both forms, the positional
// array lengths of records whose optional fields sit between required ones.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/asset_ctx.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using namespace hl_common::types;

using json_io_testing::Case;
using json_io_testing::check_cases;
using json_io_testing::text_only;

// The six required fields and none of the optional ones. The text has to end in its closing brace,
// because the `with` helper in the next test inserts just before the last character.
constexpr const char* kRequiredOnly =
    R"({"dayNtlVlm":"1.0","funding":"0.0000125","markPx":"2.10","openInterest":"3","oraclePx":"2.1","prevDayPx":"2.0"})";

TEST(PerpAssetCtx, OptionalFieldsAndValues) {
  auto r = json_io::from_text<PerpAssetCtx>(kRequiredOnly);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->funding, "0.0000125");
  EXPECT_EQ(r->markPx, "2.10");  // decimal text kept as sent
  // One check for four optionals: the expression is false only if all of them are empty.
  EXPECT_FALSE(r->impactPxs || r->midPx || r->premium || r->dayBaseVlm);

  // Puts extra members before the closing brace: `"midPx":null` turns `..."prevDayPx":"2.0"}` into
  // `..."prevDayPx":"2.0","midPx":null}`. The comma is added here, so `extra` must hold at least
  // one member and not start with a comma.
  auto with = [](const std::string& extra) {
    std::string s = kRequiredOnly;
    s.insert(s.size() - 1, "," + extra);
    return s;
  };
  // Null and an empty list are kept apart: `"impactPxs":null` leaves the optional empty, while
  // `"impactPxs":[]` gives an optional that holds a list of no elements.
  auto null_list = json_io::from_text<PerpAssetCtx>(with(R"("impactPxs":null,"midPx":null)"));
  ASSERT_TRUE(null_list);
  EXPECT_FALSE(null_list->impactPxs);
  EXPECT_FALSE(null_list->midPx);
  auto empty_list = json_io::from_text<PerpAssetCtx>(with(R"("impactPxs":[])"));
  ASSERT_TRUE(empty_list);
  ASSERT_TRUE(empty_list->impactPxs);
  EXPECT_TRUE(empty_list->impactPxs->empty());

  // All ten positions filled. The values differ, so a shifted field would show: "2.10" at position
  // 3 is `markPx`, "2.105" at 4 is `midPx`, "0.0003" at 7 is `premium`, and `dayBaseVlm` comes
  // last at 9.
  auto full = json_io::from_text<PerpAssetCtx>(
      R"(["100.5","-0.0001",["2.09","2.11"],"2.10","2.105","3","2.1","0.0003","2.0","47.5"])");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(*full->impactPxs, (std::vector<std::string>{"2.09", "2.11"}));
  EXPECT_EQ(full->midPx, "2.105");
  EXPECT_EQ(full->premium, "0.0003");
  EXPECT_EQ(full->prevDayPx, "2.0");
  EXPECT_EQ(full->dayBaseVlm, "47.5");

  // A null message marks an accepted row, and a second message is what the parsed-value reader
  // says where it differs from the text reader. In array form, two elements report length 3, since
  // position 2 is the optional `impactPxs` and position 3 the required `markPx`. Seven elements
  // report 8, as `premium` at 7 may be missing but `prevDayPx` at 8 may not. Nine are enough,
  // because the tenth is optional.
  check_cases<PerpAssetCtx>({
      {R"({"dayNtlVlm":"1","funding":"0","markPx":null,"openInterest":"3","oraclePx":"2","prevDayPx":"2"})",
       "invalid type: null, expected a string"},
      {R"({"dayNtlVlm":"1","funding":0.0001,"markPx":"1","openInterest":"3","oraclePx":"2","prevDayPx":"2"})",
       "invalid type: floating point `0.0001`, expected a string"},
      {R"({"dayNtlVlm":"1","funding":"0","markPx":"1","openInterest":"3","oraclePx":"2","prevDayPx":"2","impactPxs":[1.5]})",
       "invalid type: floating point `1.5`, expected a string"},
      {R"({"dayNtlVlm":"1","funding":"0","markPx":"1","openInterest":"3","oraclePx":"2","prevDayPx":"2","impactPxs":"1"})",
       "invalid type: string \"1\", expected a sequence"},
      {R"({"dayNtlVlm":"1","funding":"0","markPx":"1","oraclePx":"2"})", "missing field `openInterest`"},
      // Array form: the count is the position of the first missing required field.
      {R"(["1","0"])", "invalid length 3, expected struct PerpAssetCtx with 10 elements"},
      {R"(["1","0",null,"1"])", "invalid length 5, expected struct PerpAssetCtx with 10 elements"},
      {R"(["1","0",null,"1",null,"3"])", "invalid length 6, expected struct PerpAssetCtx with 10 elements"},
      {R"(["1","0",null,"1",null,"3","2"])", "invalid length 8, expected struct PerpAssetCtx with 10 elements"},
      {R"(["1","0",null,"1",null,"3","2",null,"2"])", nullptr},
      {R"(["1","0",null,"1",null,"3","2",null,"2",null])", nullptr},
      {R"(["1","0",null,"1",null,"3","2",null,"2",null,"x"])", "trailing characters",
       "invalid length 11, expected fewer elements in array"},
      {R"(42)", "invalid type: integer `42`, expected struct PerpAssetCtx"},
  });
}

TEST(SpotAssetCtx, KeepsFourKeys) {
  // The members come in another order than the array form uses, with unknown keys among them;
  // neither may disturb the read.
  auto r = json_io::from_text<SpotAssetCtx>(
      R"({"prevDayPx":"1.0","dayNtlVlm":"5","markPx":"1.1","midPx":null,"circulatingSupply":"9","coin":"@1","totalSupply":"10","dayBaseVlm":"4"})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->prevDayPx, "1.0");
  EXPECT_FALSE(r->midPx);
  // With two elements the optional `midPx` at position 2 is passed over, and the required
  // `prevDayPx` at position 3 is the one missing, hence length 3.
  check_cases<SpotAssetCtx>({
      {R"(["5","1.1"])", "invalid length 3, expected struct SpotAssetCtx with 4 elements"},
      {R"(["5","1.1",null,"1.0"])", nullptr},
      {R"({"dayNtlVlm":"5","markPx":"1.1"})", "missing field `prevDayPx`"},
      {R"(null)", "invalid type: null, expected struct SpotAssetCtx"},
  });
}

TEST(MetaAndAssetCtxs, ReplyShape) {
  // The line break before the array and the blanks after it are deliberate input: whitespace
  // around the reply is not trailing content.
  const std::string reply = R"(
    [{"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":40},{"name":"ETH","szDecimals":4,"maxLeverage":25}]},
     [{"dayNtlVlm":"1","funding":"0","markPx":"1","openInterest":"3","oraclePx":"2","prevDayPx":"2"}]]  )";
  auto parsed = json_io::parse_value(reply);
  ASSERT_TRUE(parsed);
  // Both readers run before the loop starts and return the same type, which the braced list needs,
  // so one set of checks serves both.
  for (auto r : {read_meta_and_asset_ctxs_text(reply), read_meta_and_asset_ctxs_value(*parsed)}) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->first.universe.size(), 2u);  // more assets than contexts is not an error
    ASSERT_EQ(r->second.size(), 1u);
    EXPECT_EQ(r->second[0].openInterest, "3");
  }
  // An object without "universe" reads as metadata with no assets, and an empty context list is
  // accepted too.
  auto empty = read_meta_and_asset_ctxs_text("[{},[]]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->first.universe.empty());
  EXPECT_TRUE(empty->second.empty());

  // The two readers word one fault differently. Given a third element, the text reader stops after
  // the second and reports trailing characters, while the parsed-value reader can count all three
  // and reports length 3.
  struct {
    const char* text;
    const char* text_message;
    const char* value_message;  // nullptr: not valid JSON for the parsed-value reader
  } cases[] = {
      {R"({"universe":[]})", "invalid type: map, expected a tuple of size 2",
       "invalid type: map, expected a tuple of size 2"},
      {R"([])", "invalid length 0, expected a tuple of size 2", "invalid length 0, expected a tuple of size 2"},
      {R"([{}])", "invalid length 1, expected a tuple of size 2", "invalid length 1, expected a tuple of size 2"},
      {R"([{},[],[]])", "trailing characters", "invalid length 3, expected fewer elements in array"},
      {R"([{},{}])", "invalid type: map, expected a sequence", "invalid type: map, expected a sequence"},
      {R"([{},[{"dayNtlVlm":"1"}]])", "missing field `funding`", "missing field `funding`"},
      {R"([{},[]] [{},[]])", "trailing characters", nullptr},
      {"", "EOF while parsing a value", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = read_meta_and_asset_ctxs_text(c.text);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, c.text_message);
    // Text that is not a single JSON document has no parsed value to dereference, so the row ends
    // with the text reader.
    if (!c.value_message) continue;
    auto v = read_meta_and_asset_ctxs_value(*json_io::parse_value(c.text));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, c.value_message);
  }
}

}  // namespace
