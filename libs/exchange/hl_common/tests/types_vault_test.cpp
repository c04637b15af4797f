// Vault details: required and defaulted members in both forms, the five float figures,
// the unread follower state and relationship, and the nested portfolio and followers.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/vault.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using namespace hl_common::types;

using json_io_testing::read_consistent;

// The twelve required keys and nothing else.
const std::string kRequired =
    R"("name":"Vault","vaultAddress":"0xv","leader":"0xl","description":"d","apr":0.25,)"
    R"("leaderFraction":0.1,"leaderCommission":0,"maxDistributable":12.5,"maxWithdrawable":0,)"
    R"("isClosed":false,"allowDeposits":true,"alwaysCloseOnWithdraw":false)";

// The extra text is pasted straight after the required members, so it must be empty or begin with
// a comma.
std::string vault(const std::string& extra) { return "{" + kRequired + extra + "}"; }

TEST(VaultRecords, RequiredOnlyAndNullsReadAsEmpty) {
  // Leaving the two kept values out and sending them as null must give the same record, with both
  // optionals empty.
  for (const auto& text : {vault(""), vault(R"(,"followerState":null,"relationship":null)")}) {
    SCOPED_TRACE(text);
    auto v = read_consistent<VaultDetails>(text);
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(v->name, "Vault");
    EXPECT_EQ(v->leader, "0xl");
    // The figures 0.25 and 12.5 have exact binary forms, so the comparison does not depend on how
    // decimals are rounded.
    EXPECT_DOUBLE_EQ(v->apr, 0.25);
    EXPECT_DOUBLE_EQ(v->maxDistributable, 12.5);
    EXPECT_EQ(v->maxWithdrawable, 0.0);  // the integer 0 reads as a float
    EXPECT_TRUE(v->allowDeposits);
    EXPECT_TRUE(v->portfolio.empty());
    EXPECT_TRUE(v->followers.empty());
    EXPECT_FALSE(v->followerState);
    EXPECT_FALSE(v->relationship);
  }
}

TEST(VaultRecords, FullReplyWithNestedRecords) {
  // The three periods show three shapes: an object with both histories, an object with vlm alone,
  // and an array of histories followed by vlm. The followers likewise come once as an object with
  // an unknown key and once as an array.
  const std::string text = vault(
      R"(,"portfolio":[["day",{"accountValueHistory":[[1,"10.0"],[2,"11.50"]],"pnlHistory":[[1,"-0.5"]],"vlm":"99.0"}],)"
      R"(["week",{"vlm":"0"}],["allTime",[[[3,"1"]],[],"7"]]],)"
      R"("followers":[{"user":"0xf","vaultEquity":"100.0","pnl":"-1","allTimePnl":"2","daysFollowing":3,)"
      R"("vaultEntryTime":1700000000000,"lockupUntil":1700086400000,"unknown":{}},["0xg","1","2","3",4,5,6]],)"
      R"("followerState":{"vaultEquity":"5","k":[1]},"relationship":{"type":"parent","data":{"childAddresses":["0xc1",7,"0xc2"]}})");
  auto v = read_consistent<VaultDetails>(text);
  ASSERT_TRUE(v) << v.error().to_string();
  ASSERT_EQ(v->portfolio.size(), 3u);
  EXPECT_EQ(v->portfolio[0].first, "day");
  ASSERT_EQ(v->portfolio[0].second.accountValueHistory.size(), 2u);
  // A point is a pair of an integer time and decimal text. The trailing zero of "11.50" must
  // survive, which a float would lose.
  EXPECT_EQ(v->portfolio[0].second.accountValueHistory[1], (HistoryPoint{2, "11.50"}));
  EXPECT_EQ(v->portfolio[0].second.pnlHistory[0], (HistoryPoint{1, "-0.5"}));
  EXPECT_EQ(v->portfolio[0].second.vlm, "99.0");
  EXPECT_TRUE(v->portfolio[1].second.accountValueHistory.empty());
  EXPECT_TRUE(v->portfolio[1].second.pnlHistory.empty());
  EXPECT_EQ(v->portfolio[2].second.accountValueHistory[0].first, 3u);
  EXPECT_EQ(v->portfolio[2].second.vlm, "7");
  ASSERT_EQ(v->followers.size(), 2u);
  EXPECT_EQ(v->followers[0].vaultEquity, "100.0");
  EXPECT_EQ(v->followers[0].daysFollowing, 3u);
  // The value 1700086400000 is far above 4294967295, so the times need 64 bits.
  EXPECT_EQ(v->followers[0].lockupUntil, 1700086400000u);
  EXPECT_EQ(v->followers[1].user, "0xg");
  EXPECT_EQ(v->followers[1].lockupUntil, 6u);
  ASSERT_TRUE(v->followerState);
  // The follower state is kept as JSON, not read into a VaultFollower. The missing user is
  // therefore no error, and neither is the number 7 among the child addresses of the relationship
  // below.
  EXPECT_EQ(v->followerState->to_compact(), R"({"vaultEquity":"5","k":[1]})");
  ASSERT_TRUE(v->relationship);
  EXPECT_EQ(v->relationship->to_compact(), R"({"type":"parent","data":{"childAddresses":["0xc1",7,"0xc2"]}})");

  // Copies are deep: changing the copy's kept values leaves the source alone.
  VaultDetails copy = *v;
  copy.relationship->get().as_object()["type"] = "child";
  copy.portfolio[0].second.vlm = "x";
  EXPECT_EQ(v->relationship->to_compact(), R"({"type":"parent","data":{"childAddresses":["0xc1",7,"0xc2"]}})");
  EXPECT_EQ(v->portfolio[0].second.vlm, "99.0");
}

TEST(VaultRecords, ArrayFormDefaultsAndLengths) {
  // Elements in declaration order; followerState (6) may be null but not left out.
  const std::string head = R"("n","0xv","0xl","d",[],1.5,null,0.1,0.2,[],3,4,true)";
  // The head supplies thirteen elements, up to isClosed. The three added here are relationship,
  // allowDeposits and alwaysCloseOnWithdraw, which makes sixteen.
  auto full = read_consistent<VaultDetails>("[" + head + R"(,{"data":{}},false,true])");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_DOUBLE_EQ(full->apr, 1.5);
  EXPECT_FALSE(full->followerState);
  EXPECT_TRUE(full->isClosed);
  ASSERT_TRUE(full->relationship);
  EXPECT_TRUE(full->alwaysCloseOnWithdraw);

  // The reported length is the position of the first element that is missing and has no default,
  // not the number of elements sent. Four elements give length 5, because portfolio at position 4
  // is defaulted and apr at 5 is not. The head's thirteen give 14, because relationship at 13 may
  // be absent and allowDeposits at 14 may not.
  struct {
    std::string text;
    const char* error;
  } cases[] = {
      {R"(["n","0xv","0xl","d"])", "invalid length 5, expected struct VaultDetails with 16 elements"},
      {R"(["n","0xv","0xl","d",[],1.5])", "invalid length 6, expected struct VaultDetails with 16 elements"},
      {"[" + head + "]", "invalid length 14, expected struct VaultDetails with 16 elements"},
      {"[" + head + R"(,null,false])", "invalid length 15, expected struct VaultDetails with 16 elements"},
      {R"([])", "invalid length 0, expected struct VaultDetails with 16 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_consistent<VaultDetails>(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  // One element too many is checked through the tree alone, since the text reader words this fault
  // differently.
  auto longer = json_io::from_value<VaultDetails>(*json_io::parse_value("[" + head + R"(,null,false,true,1])"));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message, "invalid length 17, expected fewer elements in array");
}

TEST(VaultRecords, FailuresAnywhereFailTheWholeReply) {
  // A figure sent as text is a type error: the exception to the decimal-text rule.
  std::string quoted = vault("");
  // Puts quotes round the first "0.25" in the text, which is the value of apr. The other members
  // stay valid, so the type of that one figure is the sole fault.
  quoted.replace(quoted.find("0.25"), 4, "\"0.25\"");
  // In the second row the text up to the first comma, which is the name member, is cut off and a
  // "Name" key put in its place, so the required key is missing by case alone. A period given as
  // an array of zero, one or two elements reports length 2 each time: both histories are defaulted
  // and vlm at position 2 is not.
  struct {
    std::string text;
    const char* error;
  } cases[] = {
      {quoted, "invalid type: string \"0.25\", expected f64"},
      {"{" + std::string(R"("Name":"x",)") + kRequired.substr(kRequired.find(',') + 1) + "}", "missing field `name`"},
      {R"({"name":"a"})", "missing field `vaultAddress`"},
      {vault(R"(,"portfolio":[["day",{"accountValueHistory":[["1","2"]],"vlm":"0"}]])"),
       "invalid type: string \"1\", expected u64"},
      {vault(R"(,"portfolio":[["day",{"pnlHistory":[[-1,"2"]],"vlm":"0"}]])"),
       "invalid value: integer `-1`, expected u64"},
      {vault(R"(,"portfolio":[["day",{"pnlHistory":[[1.5,"2"]],"vlm":"0"}]])"),
       "invalid type: floating point `1.5`, expected u64"},
      {vault(R"(,"portfolio":[["day",{"pnlHistory":[[1]],"vlm":"0"}]])"),
       "invalid length 1, expected a tuple of size 2"},
      {vault(R"(,"portfolio":[["day"]])"), "invalid length 1, expected a tuple of size 2"},
      {vault(R"(,"portfolio":[["day",{"pnlHistory":[]}]])"), "missing field `vlm`"},
      {vault(R"(,"portfolio":[["day",[]]])"), "invalid length 2, expected struct PortfolioPeriod with 3 elements"},
      {vault(R"(,"portfolio":[["day",[[]]]])"), "invalid length 2, expected struct PortfolioPeriod with 3 elements"},
      {vault(R"(,"portfolio":[["day",[[],[]]]])"), "invalid length 2, expected struct PortfolioPeriod with 3 elements"},
      {vault(
           R"(,"followers":[{"user":"0xf","vaultEquity":"1","pnl":"1","allTimePnl":"1","vaultEntryTime":1,"lockupUntil":2}])"),
       "missing field `daysFollowing`"},
      {vault(R"(,"followers":[["0xf","1","1","1",1,2]])"),
       "invalid length 6, expected struct VaultFollower with 7 elements"},
      {vault(R"(,"followers":null)"), "invalid type: null, expected a sequence"},
      {R"("vault")", "invalid type: string \"vault\", expected struct VaultDetails"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_consistent<VaultDetails>(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  // A history point with a third element is an over-long array.
  const std::string three = vault(R"(,"portfolio":[["day",{"pnlHistory":[[1,"2","3"]],"vlm":"0"}]])");
  // The two readers give different messages for an array that is too long, so each is called by
  // itself and compared with its own text.
  auto t = json_io::from_text<VaultDetails>(three);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "trailing characters");
  auto v = read_vault_details_value(*json_io::parse_value(three));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "invalid length 3, expected fewer elements in array");
  // The required members already include isClosed, so the added one is a repeat. It goes to the
  // text reader, which still sees both entries.
  auto dup = read_vault_details_text(vault(R"(,"isClosed":true)"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `isClosed`");
}

// The portfolio reply has the same entries as a vault's "portfolio" member.
TEST(VaultRecords, RecordedPortfolioEntries) {
  auto fixture = json_io_testing::fixture_response("portfolio.json");
  ASSERT_TRUE(fixture) << "fixture missing";
  // A reference into the fixture, which has to stay alive until the last read below.
  const boost::json::value& resp = *fixture;
  // Reads the list on its own, without a vault around it, so the recorded reply exercises the same
  // entry type that the vault's member uses.
  auto entries = json_io::from_value<std::vector<PortfolioEntry>>(resp);
  ASSERT_TRUE(entries) << entries.error().to_string();
  ASSERT_EQ(entries->size(), resp.as_array().size());
  EXPECT_EQ(entries->front().first, "day");
  EXPECT_FALSE(entries->front().second.accountValueHistory.empty());
  EXPECT_FALSE(entries->front().second.vlm.empty());
  EXPECT_TRUE(json_io::from_text<std::vector<PortfolioEntry>>(boost::json::serialize(resp)));
}

}  // namespace
