// Funding payments, funding-rate history and ledger events: both readers, the array forms
// with their defaulted tails, and the recorded exchange replies.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/funding.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using namespace hl_common::types;

using json_io_testing::read_consistent;

template <class T>
std::string error_of(const std::string& text) {
  auto r = read_consistent<T>(text);
  return r ? std::string("<ok>") : r.error().message;
}

constexpr const char* kDelta =
    R"({"type":"funding","coin":"ETH","usdc":"-0.10","szi":"2.50","fundingRate":"0.0000125","nSamples":3})";

TEST(FundingRecords, UpdateInBothFormsKeepsDecimalTextAsSent) {
  const std::string obj =
      std::string(R"({"time":1681948800000,"hash":"0xab","extra":[1,{"x":null}],"delta":)") + kDelta + "}";
  const std::string arr = R"([["funding","ETH","-0.10","2.50","0.0000125",3],"0xab",1681948800000])";
  for (const auto& text : {obj, arr}) {
    SCOPED_TRACE(text);
    auto u = read_consistent<FundingUpdate>(text);
    ASSERT_TRUE(u) << u.error().to_string();
    EXPECT_EQ(u->delta.type, "funding");
    EXPECT_EQ(u->delta.coin, "ETH");
    EXPECT_EQ(u->delta.usdc, "-0.10");
    EXPECT_EQ(u->delta.szi, "2.50");
    EXPECT_EQ(u->delta.fundingRate, "0.0000125");
    EXPECT_EQ(u->delta.nSamples, 3u);
    EXPECT_EQ(u->hash, "0xab");
    EXPECT_EQ(u->time, 1681948800000u);
  }
}

TEST(FundingRecords, DeltaSampleCountAndKind) {
  struct {
    const char* text;
    const char* error;  // nullptr: accepted
    std::optional<std::uint64_t> nSamples;
  } cases[] = {
      {R"({"type":"funding","coin":"A","usdc":"1","szi":"1","fundingRate":"0"})", nullptr, std::nullopt},
      {R"({"type":"funding","coin":"A","usdc":"1","szi":"1","fundingRate":"0","nSamples":null})", nullptr,
       std::nullopt},
      {R"({"type":"","coin":"A","usdc":"1","szi":"1","fundingRate":"0","nSamples":0})", nullptr, 0u},
      {R"({"type":"funding","coin":"A","usdc":"1","szi":"1","fundingRate":"0","nSamples":"3"})",
       "invalid type: string \"3\", expected u64"},
      {R"({"type":"funding","coin":"A","usdc":"1","szi":"1","fundingRate":"0","nSamples":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"(["funding","A","1","1","0"])", nullptr, std::nullopt},
      {R"(["funding","A","1","1","0",null])", nullptr, std::nullopt},
      {R"(["funding","A","1","1"])", "invalid length 4, expected struct FundingDelta with 6 elements"},
      {R"({"coin":"A","usdc":"1","szi":"1"})", "missing field `type`"},
      {R"({"type":"x","coin":"A","usdc":1.5,"szi":"1","fundingRate":"0"})",
       "invalid type: floating point `1.5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_consistent<FundingDelta>(c.text);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->nSamples, c.nSamples);
    }
  }
  // A parsed value cannot hold a key twice; only the text reader sees the duplicate.
  auto dup = json_io::from_text<FundingDelta>(
      R"({"type":"x","coin":"A","usdc":"1","szi":"1","fundingRate":"0","nSamples":1,"nSamples":1})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `nSamples`");
  auto empty_kind = json_io::from_text<FundingDelta>(R"(["","A","1","1","0"])");
  ASSERT_TRUE(empty_kind);
  EXPECT_EQ(empty_kind->type, "");
}

TEST(FundingRecords, UpdateErrors) {
  EXPECT_EQ(error_of<FundingUpdate>(std::string(R"([1681948800000,"0xab",)") + kDelta + "]"),
            "invalid type: integer `1681948800000`, expected struct FundingDelta");
  EXPECT_EQ(error_of<FundingUpdate>(R"({"delta":null,"hash":"h","time":1})"),
            "invalid type: null, expected struct FundingDelta");
  EXPECT_EQ(error_of<FundingUpdate>(R"({"hash":"h","time":1})"), "missing field `delta`");
  EXPECT_EQ(error_of<FundingUpdate>(std::string(R"({"delta":)") + kDelta + R"(,"time":1})"), "missing field `hash`");
  EXPECT_EQ(error_of<FundingUpdate>(std::string("[") + kDelta + R"(,"h"])"),
            "invalid length 2, expected struct FundingUpdate with 3 elements");
  EXPECT_EQ(error_of<FundingUpdate>(std::string(R"({"delta":)") + kDelta + R"(,"hash":"h","time":1.5})"),
            "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(error_of<FundingUpdate>(R"("x")"), "invalid type: string \"x\", expected struct FundingUpdate");
  auto longer = json_io::from_value<FundingUpdate>(*json_io::parse_value(std::string("[") + kDelta + R"(,"h",1,2])"));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message, "invalid length 4, expected fewer elements in array");
}

TEST(FundingRecords, HistoryEntries) {
  auto ok = read_funding_history_text(
      R"([{"coin":"BTC","fundingRate":"-0.00061334","premium":"0.0001","time":0},["ETH","0.0000125","-0.0005",7]])");
  ASSERT_TRUE(ok) << ok.error().to_string();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].premium, "0.0001");
  EXPECT_EQ((*ok)[0].time, 0u);
  EXPECT_EQ((*ok)[1].coin, "ETH");
  EXPECT_EQ((*ok)[1].time, 7u);

  EXPECT_EQ(
      error_of<std::vector<FundingHistoryEntry>>(R"([{"coin":"BTC","fundingRate":"0","premium":0.0001,"time":1}])"),
      "invalid type: floating point `0.0001`, expected a string");
  // One malformed entry spoils the whole list.
  EXPECT_EQ(
      error_of<std::vector<FundingHistoryEntry>>(
          R"([{"coin":"BTC","fundingRate":"0","premium":"0","time":1},{"coin":"BTC","fundingRate":"0","time":1}])"),
      "missing field `premium`");
  EXPECT_EQ(error_of<std::vector<FundingHistoryEntry>>(R"([["BTC","0","0"]])"),
            "invalid length 3, expected struct FundingHistoryEntry with 4 elements");
  EXPECT_EQ(error_of<std::vector<FundingHistoryEntry>>("null"), "invalid type: null, expected a sequence");
  auto empty = read_funding_history_value(*json_io::parse_value("[]"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(FundingRecords, LedgerDeltaIsKeptUnreadAndCopiedDeeply) {
  auto r = read_user_non_funding_ledger_updates_text(
      R"([{"time":5,"hash":"h","delta":{"zz":1,"type":"vaultCreate","a":[1.0,-2,{"k":null}]}},)"
      R"({"delta":null,"hash":"h2","time":6},["text","h3",7]])");
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].delta.to_compact(), R"({"zz":1,"type":"vaultCreate","a":[1.0,-2,{"k":null}]})");
  EXPECT_TRUE((*r)[1].delta.is_null());
  EXPECT_EQ((*r)[2].delta.to_compact(), R"("text")");

  NonFundingLedgerUpdate copy = (*r)[0];
  copy.delta.get().as_object()["zz"] = 2;
  EXPECT_EQ((*r)[0].delta.to_compact(), R"({"zz":1,"type":"vaultCreate","a":[1.0,-2,{"k":null}]})");

  EXPECT_EQ(error_of<NonFundingLedgerUpdate>(R"({"hash":"h","time":1})"), "missing field `delta`");
  EXPECT_EQ(error_of<NonFundingLedgerUpdate>(R"([{}, "h"])"),
            "invalid length 2, expected struct NonFundingLedgerUpdate with 3 elements");
  EXPECT_EQ(
      error_of<std::vector<NonFundingLedgerUpdate>>(R"([{"delta":{},"hash":"h","time":1},{"delta":{},"time":1}])"),
      "missing field `hash`");
}

// ---- recorded exchange replies ----------------------------------------------------------

using json_io_testing::fixture_response;

TEST(FundingRecords, RecordedReplies) {
  bool any = false;
  for (const char* name : {"user_funding_history_with_end_time.json", "user_funding_history_without_end_time.json"}) {
    auto resp = fixture_response(name);
    if (!resp) continue;
    any = true;
    SCOPED_TRACE(name);
    auto v = read_user_funding_value(*resp);
    ASSERT_TRUE(v) << v.error().to_string();
    auto t = read_user_funding_text(boost::json::serialize(*resp));
    ASSERT_TRUE(t) << t.error().to_string();
    ASSERT_FALSE(v->empty());
    EXPECT_EQ(v->size(), t->size());
    EXPECT_EQ(v->front().delta.type, "funding");
    EXPECT_TRUE(v->front().delta.nSamples.has_value());
  }
  for (const char* name : {"get_funding_history_1684811870000-1.json", "get_funding_history_None-1.json"}) {
    auto resp = fixture_response(name);
    if (!resp) continue;
    any = true;
    SCOPED_TRACE(name);
    auto v = read_funding_history_value(*resp);
    ASSERT_TRUE(v) << v.error().to_string();
    ASSERT_FALSE(v->empty());
    EXPECT_EQ(v->front().coin, "BTC");
    EXPECT_TRUE(read_funding_history_text(boost::json::serialize(*resp)));
  }
  for (const char* name : {"user_non_funding_ledger_updates_with_end_time.json",
                           "user_non_funding_ledger_updates_without_end_time.json"}) {
    auto resp = fixture_response(name);
    if (!resp) continue;
    any = true;
    SCOPED_TRACE(name);
    auto v = read_user_non_funding_ledger_updates_value(*resp);
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(v->size(), resp->as_array().size());
    for (const auto& u : *v) EXPECT_TRUE(u.delta.get().is_object());
    EXPECT_TRUE(read_user_non_funding_ledger_updates_text(boost::json::serialize(*resp)));
  }
  ASSERT_TRUE(any) << "recorded replies missing";
}

}  // namespace
