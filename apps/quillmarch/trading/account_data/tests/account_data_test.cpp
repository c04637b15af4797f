/*
 * Checks, without any network, how clearinghouse states become position rows and how account
 * addresses are validated and shortened. One test reads a recorded reply from the fixture
 * directory; the other position test builds a small state around hand-written entries, so that
 * just the positions vary. Both pass their states to `map_positions` as an array, since it takes
 * several states at once.
 */
#include <fstream>
#include <sstream>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <quillmarch/account_data.hpp>

namespace {

namespace ad = quillmarch::account_data;

ad::DexState state_of(std::string_view positions_json) {
  auto s = hl_common::types::read_clearinghouse_state_text(
      std::string(
          R"({"marginSummary":{"accountValue":"1","totalNtlPos":"0","totalRawUsd":"1","totalMarginUsed":"0"},)"
          R"("crossMarginSummary":{"accountValue":"1","totalNtlPos":"0","totalRawUsd":"1","totalMarginUsed":"0"},)"
          R"("crossMaintenanceMarginUsed":"0","withdrawable":"1","time":1,"assetPositions":)") +
      std::string(positions_json) + "}");
  EXPECT_TRUE(s) << s.error().message;
  return *s;
}

TEST(AccountPositions, RowsFromTheFixtureAccount) {
  std::ifstream in(std::string(QM_FIXTURE_DIR) + "/exchange/get_user_state.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = boost::json::parse(ss.str());
  // The 2023 reply predates two fields the reader now requires.
  auto& reply = v.at("response").as_object();
  reply["crossMaintenanceMarginUsed"] = "0";
  reply["time"] = 1;
  auto s = hl_common::types::read_clearinghouse_state_value(reply);
  ASSERT_TRUE(s) << s.error().message;
  const ad::DexState states[] = {*s};
  const auto rows = ad::map_positions(states);
  // Stops the test here when rows are missing, because the lines below index rows 0 and 1.
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].coin, "BTC");
  // BTC has no venue prefix in its coin name; the next test covers a prefixed coin.
  EXPECT_EQ(rows[0].dex, "vorn");
  EXPECT_EQ(rows[0].size, "0.00785");
  EXPECT_FALSE(rows[0].is_long);
  EXPECT_EQ(rows[0].entry_px, "26951.0");
  EXPECT_EQ(rows[0].leverage, 20u);
  EXPECT_FALSE(rows[0].is_isolated);
  EXPECT_EQ(rows[0].liquidation_px, "173198.69592357");
  EXPECT_EQ(rows[0].position_value, "211.64542");
  // A computed double, so it is compared with a tolerance, while the prices and sizes are texts
  // and must match exactly.
  EXPECT_NEAR(rows[0].roe_pct, -0.756643, 1e-9);
  EXPECT_EQ(rows[1].coin, "ETH");
  EXPECT_EQ(rows[1].liquidation_px, std::nullopt);  // null in the reply
}

// Six entries give two rows. The first four are skipped for a missing position, a coin that is not
// text, a zero size and a size that is not a number; the rest keep their order.
TEST(AccountPositions, SkipsUnusableEntriesAndReadsLeverage) {
  const auto st = state_of(R"([
    {"type":"oneWay"},
    {"position":{"coin":7,"szi":"1"}},
    {"position":{"coin":"BTC","szi":"0"}},
    {"position":{"coin":"BTC","szi":"abc"}},
    {"position":{"coin":"xyz:TSLA","szi":" -1.5 ","leverage":{"type":"isolated","value":3.5}}},
    {"position":{"coin":"SOL","szi":"2","leverage":{"type":"isolated","value":5},"positionValue":"10"}}
  ])");
  const ad::DexState states[] = {st};
  const auto rows = ad::map_positions(states);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].dex, "xyz");
  // " -1.5 " loses its spaces and its sign; the direction survives only in `is_long`.
  EXPECT_EQ(rows[0].size, "1.5");
  EXPECT_FALSE(rows[0].is_long);
  EXPECT_EQ(rows[0].leverage, 1u);  // not a whole number
  EXPECT_TRUE(rows[0].is_isolated);
  // This entry has no "positionValue", which reads as "0" and does not drop the row.
  EXPECT_EQ(rows[0].position_value, "0");
  EXPECT_EQ(rows[1].leverage, 5u);
  EXPECT_TRUE(rows[1].is_long);
  EXPECT_EQ(rows[1].position_value, "10");
}

}  // namespace

namespace {

TEST(AccountAddress, ValidAndShortForms) {
  using quillmarch::account_data::short_address;
  using quillmarch::account_data::valid_address;
  // "0x" and 40 hex digits, 42 characters in all, with both letter cases.
  const std::string good = "0x1234567890abcdefABCDEF1234567890abcdabcd";
  EXPECT_TRUE(valid_address(good));
  EXPECT_EQ(short_address(good), "0x1234…abcd");
  // In turn: an upper-case prefix, one digit too few, one too many, a non-hex last digit at the
  // right length, and an empty text.
  for (const std::string& bad :
       {std::string("0X") + good.substr(2), good.substr(0, 41), good + "0", good.substr(0, 41) + "g", std::string()}) {
    EXPECT_FALSE(valid_address(bad)) << bad;
    // An invalid address comes back unchanged, so a log line still shows what was given.
    EXPECT_EQ(short_address(bad), bad);
  }
}

}  // namespace
