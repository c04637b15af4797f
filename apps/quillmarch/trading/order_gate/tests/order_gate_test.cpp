/*
 * Checks the gate's verdicts through its public interface, comparing refusals by their full user
 * text. One table drives check over many drafts, and a second test looks at the values inside a
 * refusal and at rounding. The expected texts must match the wording in Reject::message exactly,
 * so a change there has to be repeated here.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/order_gate.hpp>

namespace {

using quillmarch::order_gate::check;
using quillmarch::order_gate::OrderDraft;
using quillmarch::order_gate::Reject;

// Fills only the three texts; side, reduce-only and time in force keep their defaults, which check
// does not read.
OrderDraft draft(std::string coin, std::string px, std::string sz) {
  return OrderDraft{.coin = std::move(coin), .px = std::move(px), .sz = std::move(sz)};
}

TEST(ManualOrderGate, VerdictsAndMessages) {
  struct Case {
    OrderDraft order;
    bool wallet;
    std::optional<double> mark;
    // Having a value here selects the admitted branch below, and message is then ignored.
    std::optional<double> notional;  // admitted with this notional
    std::string message;             // else refused with this text
  };
  // Rows with two faults pin the order of the tests. The first has a bad price but expects the
  // wallet text; the last is 50% off the mark with a notional of 600 and expects the notional
  // text.
  const std::vector<Case> cases = {
      {draft("BTC", "abc", "1"), false, 100, {}, "未配置交易钱包（账户面板导入 agent 私钥）"},
      {draft("xyz:ABC", "1", "1"), true, {}, {}, "暂不支持该市场下单（仅主 dex 永续）：xyz:ABC"},
      {draft("@107", "1", "1"), true, {}, {}, "暂不支持该市场下单（仅主 dex 永续）：@107"},
      {draft("", "1", "1"), true, {}, 1.0, ""},
      {draft("BTC", "  100 ", "1"), true, {}, 100.0, ""},
      {draft("BTC", "+1e2", "1"), true, {}, 100.0, ""},
      {draft("BTC", ".5", "2."), true, {}, 1.0, ""},
      {draft("BTC", "0", "1"), true, {}, {}, "价格无效：\"0\""},
      {draft("BTC", "-1", "1"), true, {}, {}, "价格无效：\"-1\""},
      {draft("BTC", "inf", "1"), true, {}, {}, "价格无效：\"inf\""},
      {draft("BTC", "NaN", "1"), true, {}, {}, "价格无效：\"NaN\""},
      {draft("BTC", "1e999", "1"), true, {}, {}, "价格无效：\"1e999\""},
      {draft("BTC", "", "1"), true, {}, {}, "价格无效：\"\""},
      {draft("BTC", "1,5", "1"), true, {}, {}, "价格无效：\"1,5\""},
      {draft("BTC", "1 5", "1"), true, {}, {}, "价格无效：\"1 5\""},
      {draft("BTC", " x\t\"\\", "1"), true, {}, {}, "价格无效：\" x\\t\\\"\\\\\""},
      {draft("BTC", "100", " 0 "), true, {}, {}, "数量无效：\" 0 \""},
      {draft("BTC", "100", "5"), true, {}, 500.0, ""},
      {draft("BTC", "100", "5.01"), true, {}, {}, "单笔名义 $501.00 超过上限 $500"},
      {draft("BTC", "122.5", "5"), true, {}, {}, "单笔名义 $612.50 超过上限 $500"},
      {draft("BTC", "120", "1"), true, 100, 120.0, ""},
      {draft("BTC", "80", "1"), true, 100, 80.0, ""},
      {draft("BTC", "120.01", "1"), true, 100, {}, "限价偏离标记价 20.0%（上限 20%）"},
      {draft("BTC", "123.456", "1"), true, 100, {}, "限价偏离标记价 23.5%（上限 20%）"},
      {draft("BTC", "1000", "0.1"), true, 0, 100.0, ""},
      {draft("BTC", "1000", "0.1"), true, -5, 100.0, ""},
      {draft("BTC", "150", "4"), true, 100, {}, "单笔名义 $600.00 超过上限 $500"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, since all rows share the same assertions.
    SCOPED_TRACE(c.order.coin + " px=" + c.order.px + " sz=" + c.order.sz);
    auto r = check(c.order, c.wallet, c.mark);
    if (c.notional) {
      ASSERT_TRUE(r.ok()) << Reject::message(r.reject());
      EXPECT_DOUBLE_EQ(r.notional(), *c.notional);
    } else {
      // Must be fatal: reject() on an admitted result would throw from std::get.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(Reject::message(r.reject()), c.message);
    }
  }
}

TEST(ManualOrderGate, RejectsCarryUnroundedValuesAndTwoDecimalTiesGoToEven) {
  // The same draft reads 23.5% in the table above; here the refusal must still hold about 23.456.
  auto r = check(draft("BTC", "123.456", "1"), true, 100);
  ASSERT_FALSE(r.ok());
  const auto& d = std::get<Reject::DeviationTooLarge>(r.reject().why);
  // A tolerance is needed because 123.456 has no exact binary form; the cap is copied from a
  // constant and can be compared exactly.
  EXPECT_NEAR(d.deviation, 23.456, 1e-9);
  EXPECT_EQ(d.cap, 20.0);
  // 500.125 is exact in binary: a true tie, rounded to even.
  EXPECT_EQ(Reject::message(Reject{Reject::NotionalTooLarge{500.125, 500.0}}), "单笔名义 $500.12 超过上限 $500");
  // 20.25 is exact in binary as well, so one decimal gives 20.2 and not 20.3.
  EXPECT_EQ(Reject::message(Reject{Reject::DeviationTooLarge{20.25, 20.0}}), "限价偏离标记价 20.2%（上限 20%）");
  // Positive subnormals are positive.
  EXPECT_TRUE(check(draft("BTC", "4.9e-324", "1"), true, std::nullopt).ok());
}

}  // namespace
