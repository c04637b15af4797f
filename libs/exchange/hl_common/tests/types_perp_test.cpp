// Perpetual metadata and venue records: both readers, object and array forms, and the
// recorded "meta" reply of the real exchange.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/perp.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using namespace hl_common::types;

using json_io_testing::Case;
using json_io_testing::check_cases;
using json_io_testing::text_only;

using json_io_testing::fixture_response;

// Every member of PerpMeta has a default, so the empty object, the empty array and an explicit
// null token all give the same empty record. The larger input then mixes object and array forms in
// one reply, because each nested record may come in either form.
TEST(PerpMeta, DefaultsAndMarginTableEntries) {
  for (const char* text : {"{}", "[]", R"({"collateralToken":null})"}) {
    auto m = json_io::from_text<PerpMeta>(text);
    ASSERT_TRUE(m) << text;
    EXPECT_TRUE(m->universe.empty());
    EXPECT_TRUE(m->marginTables.empty());
    EXPECT_FALSE(m->collateralToken);
  }

  // The ETH row is positional: name, szDecimals, maxLeverage, onlyIsolated, isDelisted,
  // marginMode, marginTableId, growthMode, lastGrowthModeChangeTime. A null holds the place of an
  // absent value, so true in fifth place lands in isDelisted and not in onlyIsolated.
  auto m = json_io::from_text<PerpMeta>(R"({
    "universe":[{"name":"BTC","szDecimals":5,"maxLeverage":40,"marginTableId":56},
                ["ETH",4,25,null,true,"strictIsolated",null,"enabled","1700000000000"]],
    "marginTables":[[56,{"description":"tiered 40x","marginTiers":[{"lowerBound":"0.0","maxLeverage":40},["150000000.0",20]]}],
                    [56,["dup"]]],
    "collateralToken":0})");
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_EQ(m->universe.size(), 2u);
  EXPECT_EQ(m->universe[0].marginTableId, 56u);
  EXPECT_FALSE(m->universe[0].isDelisted);
  const PerpAsset& eth = m->universe[1];
  EXPECT_EQ(eth.name, "ETH");
  EXPECT_EQ(eth.maxLeverage, 25u);
  EXPECT_FALSE(eth.onlyIsolated);
  // Compared with true rather than merely tested, since a present false would also pass a bare
  // presence check.
  EXPECT_EQ(eth.isDelisted, true);
  EXPECT_EQ(eth.marginMode, "strictIsolated");
  EXPECT_FALSE(eth.marginTableId);
  // The time stays the text that came; sent as a number it is refused, as the PerpAsset cases
  // below show.
  EXPECT_EQ(eth.lastGrowthModeChangeTime, "1700000000000");
  ASSERT_EQ(m->marginTables.size(), 2u);  // repeated ids stay
  EXPECT_EQ(m->marginTables[0].first, 56u);
  ASSERT_EQ(m->marginTables[0].second.marginTiers.size(), 2u);
  // Bounds are kept as decimal text, so "0.0" is not shortened to "0" by a trip through a float.
  EXPECT_EQ(m->marginTables[0].second.marginTiers[0].lowerBound, "0.0");
  EXPECT_EQ(m->marginTables[0].second.marginTiers[1].maxLeverage, 20u);
  EXPECT_EQ(m->marginTables[1].second.description, "dup");
  // The array ["dup"] stops after the description. The tiers are defaulted and may be left off the
  // end.
  EXPECT_TRUE(m->marginTables[1].second.marginTiers.empty());
  EXPECT_EQ(m->collateralToken, 0u);

  // A row holds the input and the expected message. Where the readers differ, the third entry is
  // the tree reader's: for a three-element pair the text reader meets something other than the
  // closing bracket and says "trailing characters", while the tree reader already knows the
  // length. 4294967296 is 2^32, one more than u32 can hold.
  check_cases<PerpMeta>({
      {R"({"universe":null})", "invalid type: null, expected a sequence"},
      {R"({"marginTables":[[1]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"marginTables":[[]]})", "invalid length 0, expected a tuple of size 2"},
      {R"({"marginTables":[[1,{"description":"d"},3]]})", "trailing characters",
       "invalid length 3, expected fewer elements in array"},
      {R"({"marginTables":[{"1":{"description":"d"}}]})", "invalid type: map, expected a tuple of size 2"},
      {R"({"marginTables":[[-1,{"description":"d"}]]})", "invalid value: integer `-1`, expected u32"},
      {R"({"collateralToken":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"([[],[],null,1])", "trailing characters", "invalid length 4, expected fewer elements in array"},
      {R"("meta")", "invalid type: string \"meta\", expected struct PerpMeta"},
  });
}

TEST(PerpAsset, FormsAndErrors) {
  // The unknown key "future" is skipped together with its nested value, so a field added by the
  // exchange does not break reading.
  auto a = json_io::from_text<PerpAsset>(R"({"name":"BTC","szDecimals":5,"maxLeverage":50,"future":[1,{"x":null}]})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "BTC");
  EXPECT_EQ(a->szDecimals, 5u);
  EXPECT_FALSE(a->onlyIsolated || a->isDelisted || a->marginMode || a->marginTableId || a->growthMode ||
               a->lastGrowthModeChangeTime);

  // A nullptr message means that the input must read. Three elements are enough because the other
  // six are optional, yet the error for two elements names the full count of 9, not the least
  // accepted. The repeated key is tried on the text reader alone, since a parsed tree no longer
  // holds both entries.
  check_cases<PerpAsset>({
      {R"(["BTC",5,50])", nullptr},
      {R"(["BTC",5])", "invalid length 2, expected struct PerpAsset with 9 elements"},
      {R"(["BTC",5,50,null,null,null,null,null,null,null])", "trailing characters",
       "invalid length 10, expected fewer elements in array"},
      {R"({"name":"BTC","szDecimals":"5","maxLeverage":50})", "invalid type: string \"5\", expected u32"},
      {R"({"name":"BTC","szDecimals":5.5,"maxLeverage":50})", "invalid type: floating point `5.5`, expected u32"},
      {R"({"name":null,"szDecimals":5,"maxLeverage":50})", "invalid type: null, expected a string"},
      {R"({"szDecimals":5})", "missing field `name`"},
      {R"({"name":"BTC","szDecimals":5,"maxLeverage":50,"isDelisted":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"name":"BTC","szDecimals":5,"maxLeverage":50,"lastGrowthModeChangeTime":1})",
       "invalid type: integer `1`, expected a string"},
      {R"({"name":"BTC","name":"BTC","szDecimals":5,"maxLeverage":50})", "duplicate field `name`", text_only},
      {R"(true)", "invalid type: boolean `true`, expected struct PerpAsset"},
  });
  // A defaulted list may be absent but not null: null is a value of the wrong type, not a missing
  // member.
  check_cases<MarginTable>({
      {R"({"marginTiers":[]})", "missing field `description`"},
      {R"({"description":"d","marginTiers":null})", "invalid type: null, expected a sequence"},
      {R"([])", "invalid length 0, expected struct MarginTable with 2 elements"},
  });
  // Both members are required here, so the array form has no shorter length that reads.
  check_cases<MarginTier>({
      {R"({"lowerBound":0,"maxLeverage":3})", "invalid type: integer `0`, expected a string"},
      {R"({"lowerBound":"0"})", "missing field `maxLeverage`"},
      {R"(["0"])", "invalid length 1, expected struct MarginTier with 2 elements"},
  });
}

TEST(PerpDex, RecordsAndPerpDexsReply) {
  // The list starts with null and goes on with one record in object form and one in array form.
  // The cap list names the same asset twice on purpose.
  const std::string reply = R"( [null,
    {"name":"xyz","fullName":"XYZ Venue","deployer":"0x88806a71D74ad0a510b350545C9aE490912F0888",
     "oracleUpdater":null,"feeRecipient":"0x1111111111111111111111111111111111111111",
     "assetToStreamingOiCap":[["xyz:XYZ100","100000000.0"],["xyz:XYZ100","5.0"]],
     "assetToFundingMultiplier":[["xyz:TSLA","0.5"]]},
    ["abc","ABC","0x2222222222222222222222222222222222222222"]] )";
  auto parsed = json_io::parse_value(reply);
  ASSERT_TRUE(parsed);
  // The same checks run on the results of both readers, so a difference between them shows up as a
  // failure in one turn of the loop.
  for (auto r : {read_perp_dexs_text(reply), read_perp_dexs_value(*parsed)}) {
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), 3u);
    // A null entry stays in the list as an empty optional. Dropping it would move every later
    // venue down by one index.
    EXPECT_FALSE((*r)[0]);
    const PerpDex& d = *(*r)[1];
    EXPECT_EQ(d.fullName, "XYZ Venue");
    EXPECT_EQ(d.deployer, "0x88806a71D74ad0a510b350545C9aE490912F0888");  // case kept
    EXPECT_FALSE(d.oracleUpdater);
    EXPECT_EQ(d.feeRecipient, "0x1111111111111111111111111111111111111111");
    ASSERT_EQ(d.assetToStreamingOiCap.size(), 2u);
    // The caps are a list of pairs, not a map: the second "xyz:XYZ100" neither replaces the first
    // nor is refused, and the order is the reply's.
    EXPECT_EQ(d.assetToStreamingOiCap[1], (std::pair<std::string, std::string>{"xyz:XYZ100", "5.0"}));
    EXPECT_EQ(d.assetToFundingMultiplier[0].second, "0.5");
    const PerpDex& e = *(*r)[2];
    EXPECT_EQ(e.name, "abc");
    // The array form gave three of seven elements. The remaining four take their defaults, here
    // two empty optionals and two empty lists.
    EXPECT_FALSE(e.oracleUpdater || e.feeRecipient);
    EXPECT_TRUE(e.assetToStreamingOiCap.empty() && e.assetToFundingMultiplier.empty());
  }

  // The text reader must use up its whole input, so a second value after a complete list is an
  // error even though the list itself reads.
  EXPECT_EQ(read_perp_dexs_text("[null] []").error().message, "trailing characters");
  EXPECT_EQ(read_perp_dexs_text("{}").error().message, "invalid type: map, expected a sequence");
  check_cases<PerpDex>({
      {R"({"name":"a","fullName":"A"})", "missing field `deployer`"},
      {R"(["a","A"])", "invalid length 2, expected struct PerpDex with 7 elements"},
      {R"({"name":"a","fullName":"A","deployer":"0x","assetToStreamingOiCap":[["X",1]]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","fullName":"A","deployer":"0x","assetToFundingMultiplier":[["X"]]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"name":"a","fullName":"A","deployer":"0x","assetToFundingMultiplier":{"X":"1"}})",
       "invalid type: map, expected a sequence"},
  });
}

TEST(PerpMeta, RecordedMetaReply) {
  auto response = fixture_response("get_info.json");
  ASSERT_TRUE(response) << "fixture missing";
  auto from_value = json_io::from_value<PerpMeta>(*response);
  ASSERT_TRUE(from_value) << from_value.error().to_string();
  auto from_text = json_io::from_text<PerpMeta>(boost::json::serialize(*response));
  ASSERT_TRUE(from_text) << from_text.error().to_string();
  // The expected count comes from the recording itself, so a recording with more assets still
  // passes. The checks on the first entry below do depend on its being BTC with these figures.
  ASSERT_EQ(from_value->universe.size(), response->as_object().at("universe").as_array().size());
  ASSERT_EQ(from_text->universe.size(), from_value->universe.size());
  EXPECT_EQ(from_value->universe[0].name, "BTC");
  EXPECT_EQ(from_value->universe[0].szDecimals, 5u);
  EXPECT_EQ(from_value->universe[0].maxLeverage, 50u);
  // Comparing the last names shows that both readers got through the whole list in the same order.
  EXPECT_EQ(from_text->universe.back().name, from_value->universe.back().name);
}

}  // namespace
