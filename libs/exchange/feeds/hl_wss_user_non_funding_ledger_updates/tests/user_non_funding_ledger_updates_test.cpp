// Messages of the "userNonFundingLedgerUpdates" feed in object and array form.
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_wss_user_non_funding_ledger_updates/user_non_funding_ledger_updates.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using hl_wss_user_non_funding_ledger_updates::read_user_non_funding_ledger_updates_value;
using hl_wss_user_non_funding_ledger_updates::UserNonFundingLedgerUpdates;

// Both tests read through this one path: text to JSON value, then value to message.
std::expected<UserNonFundingLedgerUpdates, json_io::ReadError> read_ledger(const std::string& text) {
  return read_user_non_funding_ledger_updates_value(json_io_testing::parsed(text));
}

TEST(UserNonFundingLedgerUpdatesFeed, ReadsBothForms) {
  // The second entry, [null,"0xi",2], is read by position as delta, hash and time, which is not
  // the order in which the object entry writes its members.
  auto m = read_ledger(R"({"user":"0xu","isSnapshot":false,"nonFundingLedgerUpdates":[)"
                       R"({"time":1,"hash":"0xh","delta":{"type":"deposit","usdc":"10.0"}},[null,"0xi",2]]})");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->isSnapshot, false);
  ASSERT_EQ(m->nonFundingLedgerUpdates.size(), 2u);
  // The delta is kept as JSON rather than decoded into a typed record, so it prints back with the
  // same members and the text 10.0 unchanged.
  EXPECT_EQ(m->nonFundingLedgerUpdates[0].delta.to_compact(), R"({"type":"deposit","usdc":"10.0"})");
  // A null in the delta position is accepted and kept as a JSON null; it does not count as a
  // missing element.
  EXPECT_TRUE(m->nonFundingLedgerUpdates[1].delta.is_null());
  EXPECT_EQ(m->nonFundingLedgerUpdates[1].time, 2u);

  // An absent flag in the object and a null flag in the array must give the same result.
  for (const char* text : {R"({"user":"0xu"})", R"([null,"0xu"])"}) {
    auto bare = read_ledger(text);
    ASSERT_TRUE(bare) << text;
    EXPECT_FALSE(bare->isSnapshot);
    EXPECT_EQ(bare->user, "0xu");
    EXPECT_TRUE(bare->nonFundingLedgerUpdates.empty());
  }
}

TEST(UserNonFundingLedgerUpdatesFeed, Errors) {
  // [] and [false] share one error because the flag is defaulted and user is the first element
  // missed, at position 1. The array of four fills all three fields and has one element over, so
  // its whole length is reported. A lone "0xu" fails earlier, since position 0 takes a boolean or
  // null.
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"([])", "invalid length 1, expected struct UserNonFundingLedgerUpdates with 3 elements"},
      {R"([false])", "invalid length 1, expected struct UserNonFundingLedgerUpdates with 3 elements"},
      {R"(["0xu"])", "invalid type: string \"0xu\", expected a boolean"},
      {R"([true,"0xu",[],1])", "invalid length 4, expected fewer elements in array"},
      {R"({"isSnapshot":true})", "missing field `user`"},
      {R"({"user":"0xu","nonFundingLedgerUpdates":null})", "invalid type: null, expected a sequence"},
      // One entry without its hash spoils the whole message.
      {R"({"user":"0xu","nonFundingLedgerUpdates":[{"time":1,"hash":"h","delta":{}},{"time":2,"delta":{}}]})",
       "missing field `hash`"},
      {R"(null)", "invalid type: null, expected struct UserNonFundingLedgerUpdates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_ledger(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

}  // namespace
