// Spot metadata, balances and their two replies: both readers, defaults that let arrays
// stop early, and the kept contract value.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/spot.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using namespace hl_common::types;

using json_io_testing::Case;
using json_io_testing::check_cases;
using json_io_testing::text_only;

TEST(SpotToken, OptionalValuesAndContract) {
  // Absent, null and cut off after the sixth element are three spellings of the same thing for the
  // last three members, and all must give empty optionals.
  for (
      const char* text :
      {R"({"name":"PURR","szDecimals":0,"weiDecimals":5,"index":1,"tokenId":"0xc1fb","isCanonical":true})",
       R"({"name":"PURR","szDecimals":0,"weiDecimals":5,"index":1,"tokenId":"0xc1fb","isCanonical":true,"evmContract":null,"fullName":null,"deployerTradingFeeShare":null})",
       R"(["PURR",0,5,1,"0xc1fb",true])"}) {
    SCOPED_TRACE(text);
    auto t = json_io::from_text<SpotToken>(text);
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_EQ(t->weiDecimals, 5u);
    EXPECT_EQ(t->index, 1u);
    EXPECT_TRUE(t->isCanonical);
    EXPECT_FALSE(t->evmContract || t->fullName || t->deployerTradingFeeShare);
  }

  // The contract object carries an unknown key "z" with a nested array. It is kept as a JSON value
  // rather than read into a record, so nothing in it is checked or lost.
  const std::string full =
      R"(["HYPE",2,8,150,"0x0d01",false,{"address":"0x2222","evm_extra_wei_decimals":-2,"z":[1.5,true]},"Hyperliquid","0.0"])";
  auto parsed = json_io::parse_value(full);
  ASSERT_TRUE(parsed);
  for (auto t : {json_io::from_text<SpotToken>(full), json_io::from_value<SpotToken>(*parsed)}) {
    ASSERT_TRUE(t) << t.error().to_string();
    ASSERT_TRUE(t->evmContract);
    // Key order, the negative number and the nested array must come back as they were sent, from
    // the text and from the tree alike.
    EXPECT_EQ(t->evmContract->to_compact(), R"({"address":"0x2222","evm_extra_wei_decimals":-2,"z":[1.5,true]})");
    EXPECT_EQ(t->fullName, "Hyperliquid");
    EXPECT_EQ(t->deployerTradingFeeShare, "0.0");
  }
  // The contract may be any JSON value, not just an object. Its compact text is JSON again, which
  // is why the expected string includes the quotes.
  auto scalar = json_io::from_text<SpotToken>(R"(["A",0,0,0,"t",false,"0xabc"])");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->evmContract->to_compact(), R"("0xabc")");

  // A copy owns its contract value.
  SpotToken copy = *scalar;
  // Writing null through the copy would change the source as well if both shared one value, so the
  // source is checked afterwards.
  copy.evmContract->get() = nullptr;
  EXPECT_EQ(scalar->evmContract->to_compact(), R"("0xabc")");

  // The argument is pasted in as raw JSON: base("2.5") sends a number, while base("\"2\"") sends a
  // string.
  auto base = [](const char* sz) {
    return std::string(R"({"name":"A","weiDecimals":0,"index":0,"tokenId":"t","isCanonical":false,"szDecimals":)") +
           sz + "}";
  };
  // The strings made by base live until the end of this whole statement, so the c_str pointers
  // hold during the call but must not be kept after it. The first rows bracket the u32 range:
  // 4294967295 reads and 4294967296 does not. Keys match by case, so "Name" counts as unknown and
  // `name` is reported missing.
  check_cases<SpotToken>({
      {base("0").c_str(), nullptr},
      {base("4294967295").c_str(), nullptr},
      {base("4294967296").c_str(), "invalid value: integer `4294967296`, expected u32"},
      {base("-1").c_str(), "invalid value: integer `-1`, expected u32"},
      {base("2.5").c_str(), "invalid type: floating point `2.5`, expected u32"},
      {base("\"2\"").c_str(), "invalid type: string \"2\", expected u32"},
      {R"(["A",0,0,0,"t"])", "invalid length 5, expected struct SpotToken with 9 elements"},
      {R"(["A",0,0,0,"t",false,null,null,null,null])", "trailing characters",
       "invalid length 10, expected fewer elements in array"},
      {R"({"Name":"A","szDecimals":0,"weiDecimals":0,"index":0,"tokenId":"t","isCanonical":false})",
       "missing field `name`"},
      {R"({"name":"A","szDecimals":0,"weiDecimals":0,"index":0,"tokenId":"t","isCanonical":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"name":"A","szDecimals":0,"weiDecimals":0,"index":0,"tokenId":"t","isCanonical":true,"fullName":"x","fullName":null})",
       "duplicate field `fullName`", text_only},
      {R"({"name":"A","szDecimals":0,"weiDecimals":0,"index":0,"tokenId":"t","isCanonical":true,"fullName":7})",
       "invalid type: integer `7`, expected a string"},
  });
}

TEST(SpotMeta, PairsAndReplyShape) {
  auto pair = json_io::from_text<SpotPair>(R"({"name":"@1","index":1,"isCanonical":false})");
  ASSERT_TRUE(pair);
  EXPECT_TRUE(pair->tokens.empty());
  // The token list has no fixed length. Three tokens read as well as two, and their order is kept.
  auto three = json_io::from_text<SpotPair>(R"(["PURR/USDC",[1,0,7],0,true])");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->tokens, (std::vector<std::uint32_t>{1, 0, 7}));
  // The first two rows report the same length although one has an element more. The token list has
  // a default, so a missing second element is passed over and the fault is found at the third,
  // index: length 2 both times. With index present, the missing isCanonical gives length 3.
  check_cases<SpotPair>({
      {R"(["PURR/USDC"])", "invalid length 2, expected struct SpotPair with 4 elements"},
      {R"(["PURR/USDC",[1,0]])", "invalid length 2, expected struct SpotPair with 4 elements"},
      {R"(["PURR/USDC",[1,0],0])", "invalid length 3, expected struct SpotPair with 4 elements"},
      {R"({"name":"@1","tokens":null,"index":1,"isCanonical":false})", "invalid type: null, expected a sequence"},
      {R"({"name":"@1","tokens":["1"],"index":1,"isCanonical":false})", "invalid type: string \"1\", expected u32"},
  });
  // Both lists default to empty, but an entry inside them must still be complete: a token with
  // just a name fails the whole record at its next required member.
  check_cases<SpotMeta>({
      {"{}", nullptr},
      {"[]", nullptr},
      {R"({"universe":null})", "invalid type: null, expected a sequence"},
      {R"({"tokens":[{"name":"A"}]})", "missing field `szDecimals`"},
      {R"(5)", "invalid type: integer `5`, expected struct SpotMeta"},
  });

  // The reply is a pair of metadata and a list of contexts. The second context has no coin and a
  // null midPx, both of which must be accepted.
  const std::string reply = R"([
    {"tokens":[{"name":"USDC","szDecimals":8,"weiDecimals":8,"index":0,"tokenId":"0x6d1e","isCanonical":true,"evmContract":null,"fullName":null},
               {"name":"PURR","szDecimals":0,"weiDecimals":5,"index":1,"tokenId":"0xc1fb","isCanonical":true}],
     "universe":[{"tokens":[1,0],"name":"PURR/USDC","index":0,"isCanonical":true}]},
    [{"dayNtlVlm":"8906.0","markPx":"0.14","midPx":"0.14","prevDayPx":"0.15","coin":"PURR/USDC"},
     {"dayNtlVlm":"0.0","markPx":"1.0","midPx":null,"prevDayPx":"1.0"}]] )";
  auto parsed = json_io::parse_value(reply);
  ASSERT_TRUE(parsed);
  for (auto r : {read_spot_meta_and_asset_ctxs_text(reply), read_spot_meta_and_asset_ctxs_value(*parsed)}) {
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->first.tokens.size(), 2u);
    EXPECT_EQ(r->first.tokens[1].name, "PURR");
    ASSERT_EQ(r->first.universe.size(), 1u);
    // The order of the token indices carries meaning for a caller that looks them up, so it is
    // compared as a list, 1 before 0.
    EXPECT_EQ(r->first.universe[0].tokens, (std::vector<std::uint32_t>{1, 0}));
    ASSERT_EQ(r->second.size(), 2u);  // more contexts than pairs is not an error
    EXPECT_EQ(r->second[0].midPx, "0.14");
    EXPECT_FALSE(r->second[1].midPx);
  }
  // The smallest reply that reads: both halves must be present, but each may be empty.
  auto empty = read_spot_meta_and_asset_ctxs_text("[{},[]]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->first.tokens.empty() && empty->first.universe.empty() && empty->second.empty());
  // The outer pair is strict in both directions: one element is too few and three are too many. A
  // fault deep inside a context surfaces as the error of the whole pair.
  check_cases<SpotMetaAndAssetCtxs>({
      {R"([{}])", "invalid length 1, expected a tuple of size 2"},
      {R"({"tokens":[]})", "invalid type: map, expected a tuple of size 2"},
      {R"([{},[],[]])", "trailing characters", "invalid length 3, expected fewer elements in array"},
      {R"([{},[{"markPx":"1"}]])", "missing field `dayNtlVlm`"},
  });
  EXPECT_EQ(read_spot_meta_and_asset_ctxs_text("[{},[]] x").error().message, "trailing characters");
}

TEST(SpotState, BalancesReply) {
  // The first balance is an object with hold before total, the second an array in declaration
  // order: coin, token, total, hold, entryNtl. The key "evmEscrows" is unknown and skipped.
  const std::string reply =
      R"({"balances":[{"coin":"USDC","token":0,"hold":"0.0","total":"14.625485","entryNtl":"0.0"},["PURR",1,"2000.0","100.5","310.0"]],"evmEscrows":[]})";
  auto parsed = json_io::parse_value(reply);
  ASSERT_TRUE(parsed);
  for (auto r : {read_spot_clearinghouse_state_text(reply), read_spot_clearinghouse_state_value(*parsed)}) {
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->balances.size(), 2u);
    EXPECT_EQ(r->balances[0].total, "14.625485");
    EXPECT_EQ(r->balances[1].coin, "PURR");
    EXPECT_EQ(r->balances[1].token, 1u);
    // In the array the fourth element is hold. Swapping it with total would still read without an
    // error, as both are text, so only a check of the value can notice.
    EXPECT_EQ(r->balances[1].hold, "100.5");
    EXPECT_EQ(r->balances[1].entryNtl, "310.0");
  }
  for (const char* text : {"{}", "[]"}) {
    auto r = read_spot_clearinghouse_state_text(text);
    ASSERT_TRUE(r) << text;
    EXPECT_TRUE(r->balances.empty());
  }
  // Amounts must be text and token indices must be numbers, and neither is converted from the
  // other: "0" is refused as an index and 1.5 as a total.
  check_cases<SpotState>({
      {R"({"balances":null})", "invalid type: null, expected a sequence"},
      {R"({"balances":[{"coin":"A","token":0,"total":"1","hold":"0"}]})", "missing field `entryNtl`"},
      {R"({"balances":[{"coin":"A","token":"0","total":"1","hold":"0","entryNtl":"0"}]})",
       "invalid type: string \"0\", expected u32"},
      {R"({"balances":[{"coin":"A","token":0,"total":1.5,"hold":"0","entryNtl":"0"}]})",
       "invalid type: floating point `1.5`, expected a string"},
      {R"({"balances":[["A",0,"1","0"]]})", "invalid length 4, expected struct SpotBalance with 5 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct SpotState"},
  });
}

}  // namespace
