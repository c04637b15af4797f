// Subscribe messages of the fills channel, and the checks on a set of users.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hl_wss_user_fills/subscription.hpp>

namespace {

using hl_wss_user_fills::user_fills_subscription;
using hl_wss_user_fills::user_fills_subscriptions;

// Turns messages into compact text so that a whole list can be compared at once.
std::vector<std::string> texts(const std::vector<json_io::JsonValue>& v) {
  std::vector<std::string> out;
  for (const auto& m : v) out.push_back(m.to_compact());
  return out;
}

TEST(UserFillsSubscription, AggregateFlagIsWrittenOnlyWhenGiven) {
  EXPECT_EQ(user_fills_subscription("0xAbC").to_compact(),
            R"({"method":"subscribe","subscription":{"type":"userFills","user":"0xAbC"}})");
  // An explicit false must appear in the message, unlike a flag that was not given.
  EXPECT_EQ(user_fills_subscription("0xabc", false).to_compact(),
            R"({"method":"subscribe","subscription":{"type":"userFills","user":"0xabc","aggregateByTime":false}})");
  // The single-message builder does not validate, so even an empty user is written.
  EXPECT_EQ(user_fills_subscription("", true).to_compact(),
            R"({"method":"subscribe","subscription":{"type":"userFills","user":"","aggregateByTime":true}})");
}

TEST(UserFillsSubscription, TrimsAndDropsCaseInsensitiveDuplicates) {
  // The third user starts with the UTF-8 bytes of U+2003, a space outside ASCII that trimming must
  // remove too. Its literal is split because the hex escape would otherwise take in the following
  // 0 as another digit.
  std::vector<std::string> users{" 0xAbC\t", "0xabc",
                                 "\xE2\x80\x83"
                                 "0xdef",
                                 "0XABC"};
  auto msgs = user_fills_subscriptions(users, true);
  ASSERT_TRUE(msgs);
  // Four inputs give two messages. The first spelling, "0xAbC", stands for its later variants,
  // including the one with a capital X.
  EXPECT_EQ(
      texts(*msgs),
      (std::vector<std::string>{
          R"({"method":"subscribe","subscription":{"type":"userFills","user":"0xAbC","aggregateByTime":true}})",
          R"({"method":"subscribe","subscription":{"type":"userFills","user":"0xdef","aggregateByTime":true}})"}));
}

// Covers the refusals and their precedence: an empty list, a blank user, too many users, and a
// blank that follows a full set.
TEST(UserFillsSubscription, RefusesEmptyUsersAndAnEleventhDistinctUser) {
  // The count is 11 even for the list of twelve, because checking stops at the first user over the
  // limit.
  const std::string eleven =
      R"(Protocol("userFills subscription contains 11 unique users; Hyperliquid allows at most 10 unique users per IP across all WebSocket connections"))";
  std::vector<std::string> ten, twelve, dup;
  for (int i = 0; i < 10; ++i) ten.push_back("0x" + std::to_string(i));
  for (int i = 0; i < 12; ++i) twelve.push_back("0x" + std::to_string(i));
  // Adds each user in two spellings, such as "0xa0" and "0XA0", giving twenty entries but ten
  // distinct users.
  for (int i = 0; i < 10; ++i) dup.push_back("0xa" + std::to_string(i)), dup.push_back("0XA" + std::to_string(i));
  dup.push_back("  ");  // the blank comes after ten distinct users and still fails

  struct Case {
    std::vector<std::string> users;
    std::string error;  // empty: accepted
  } cases[] = {
      {{}, R"(Protocol("userFills subscription user list must not be empty"))"},
      {{"0x1", " \t "}, R"(Protocol("userFills subscription user must not be empty"))"},
      {ten, ""},
      {twelve, eleven},
      {dup, R"(Protocol("userFills subscription user must not be empty"))"},
  };
  // Leaves the flag out, since it plays no part in the checks.
  for (const auto& c : cases) {
    auto r = user_fills_subscriptions(c.users);
    if (c.error.empty()) {
      ASSERT_TRUE(r);
      // Equal sizes hold because the accepted list has no duplicates.
      EXPECT_EQ(r->size(), c.users.size());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().debug(), c.error);
    }
  }
  // Removes the blank entry, leaving just the twenty spellings, which must now be accepted.
  dup.pop_back();
  auto deduped = user_fills_subscriptions(dup);
  ASSERT_TRUE(deduped) << "duplicates in any letter case do not count towards the limit";
  EXPECT_EQ(deduped->size(), 10u);

  // Nothing is sent: the check fails before any connection is attempted.
  auto sub = hl_wss_user_fills::subscribe_user_fills(hl_common::Network::Testnet, twelve);
  // The same error as from user_fills_subscriptions shows that the refusal is passed on unchanged.
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().debug(), eleven);
}

}  // namespace
