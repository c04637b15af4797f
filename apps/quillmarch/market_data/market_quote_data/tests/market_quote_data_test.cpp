/*
 * Tests the quote, annotation and day-range fetches against a local HTTP server, and the two pure
 * functions directly. The fixture registers a canned reply for each exact request body, so a
 * wrongly built request finds no match and shows up as a failed fetch. It also fixes the clock,
 * because the candle request carries times derived from it. Each test takes an answer from its
 * receiver before looking at the content.
 */
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/market_quote_data.hpp>
#include <testkit/http_server.hpp>

namespace {

using namespace std::chrono_literals;
using hl_common::Network;
namespace mq = quillmarch::market_quote_data;
namespace fr = quillmarch::feed_runtime;

// The spaces around the funding rate are deliberate: the parsed number must ignore them while the
// text field keeps them.
const char* kCtx = R"({"dayNtlVlm":"10","funding":" 0.0001 ","markPx":"110","openInterest":"3","oraclePx":"109",)"
                   R"("prevDayPx":"100","midPx":"110.5"})";

class Quote : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
    // A constant time makes the start and end of the candle request predictable.
    fr::set_clock([] { return std::int64_t{100'000'000}; });
    const std::string ctx = kCtx;
    http.reply_to_body(
        R"({"type":"metaAndAssetCtxs"})",
        testkit::HttpReply::json(R"([{"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":40}]},[)" + ctx + "]]"));
    // Three markets but only two contexts: xyz:C at position 2 has none. The delisted xyz:B must
    // keep its place, or C would move to position 1 and wrongly receive a context.
    http.reply_to_body(R"({"type":"metaAndAssetCtxs","dex":"xyz"})",
                       testkit::HttpReply::json(R"([{"universe":[{"name":"xyz:A","szDecimals":1,"maxLeverage":5},)"
                                                R"({"name":"xyz:B","szDecimals":1,"maxLeverage":5,"isDelisted":true},)"
                                                R"({"name":"xyz:C","szDecimals":1,"maxLeverage":7}]},[)" +
                                                ctx + "," + ctx + "]]"));
    http.reply_to_body(R"({"type":"perpAnnotation","coin":"xyz:A"})",
                       testkit::HttpReply::json(R"({"category":"x","description":"About A"})"));
    // A JSON null stands for a market without an annotation.
    http.reply_to_body(R"({"type":"perpAnnotation","coin":"BTC"})", testkit::HttpReply::json("null"));
  }
  void TearDown() override {
    ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
    // The clock belongs to the process, so later tests would otherwise still see the fixed time.
    fr::reset_clock();
  }
  // Waits up to ten seconds and checks both levels of the result before unwrapping. On failure it
  // records the error and returns an empty T, so the caller carries on without reading a missing
  // value.
  template <class T>
  static T take(channel::Receiver<T>& rx) {
    auto r = rx.recv_for(10s);
    EXPECT_TRUE(r && *r);
    return r && *r ? std::move(**r) : T{};
  }
  testkit::HttpServer http;
};

TEST_F(Quote, OwnAndBuilderVenuesMissingMarketsAndMissingContexts) {
  auto btc_rx = mq::fetch_quote(Network::Mainnet, "BTC");
  auto btc = take(btc_rx);
  EXPECT_EQ(btc.first, "BTC");
  ASSERT_TRUE(std::holds_alternative<mq::QuoteSnapshot>(btc.second));
  const auto& q = std::get<mq::QuoteSnapshot>(btc.second);
  EXPECT_EQ(q.venue, "VORN");
  // 110 - 100 = 10, and 10 / 100 * 100 is 10 percent as well.
  EXPECT_EQ(q.change, 10);
  EXPECT_EQ(q.change_pct, 10);
  EXPECT_EQ(q.funding_rate, 0.0001);
  EXPECT_EQ(q.funding, " 0.0001 ");  // texts pass unchanged
  EXPECT_EQ(q.mid_px, "110.5");
  EXPECT_EQ(q.max_leverage, 40u);
  EXPECT_EQ(q.quote_unit, "USDC");

  auto a_rx = mq::fetch_quote(Network::Mainnet, "xyz:A");
  auto a = take(a_rx);
  ASSERT_TRUE(std::holds_alternative<mq::QuoteSnapshot>(a.second));
  EXPECT_EQ(std::get<mq::QuoteSnapshot>(a.second).venue, "XYZ");
  auto c_rx = mq::fetch_quote(Network::Mainnet, "xyz:C");
  EXPECT_EQ(std::get<std::string>(take(c_rx).second), "no_ctx");
  // No colon, so the name is looked up in the main universe, which holds only BTC here.
  auto d_rx = mq::fetch_quote(Network::Mainnet, "PURR/USDC");
  EXPECT_EQ(std::get<std::string>(take(d_rx).second), "not_found");
  // No reply is registered for this venue, so the request itself fails. Only the start of the
  // message is compared, since the rest is the client's error text.
  auto e_rx = mq::fetch_quote(Network::Mainnet, "bad:X");
  EXPECT_TRUE(std::get<std::string>(take(e_rx).second).starts_with("HTTP 请求失败"));
}

TEST_F(Quote, AnnotationsAndTheDayRange) {
  auto a_rx = mq::fetch_annotation(Network::Mainnet, "xyz:A");
  EXPECT_EQ(take(a_rx).second, "About A");
  auto n_rx = mq::fetch_annotation(Network::Mainnet, "BTC");
  EXPECT_EQ(take(n_rx).second, std::nullopt);
  // The start is 100,000,000 - 86,400,000 = 13,600,000, and a different range would not match this
  // body. The second and third candles are equal as numbers but differ as text, which shows which
  // of them was picked.
  http.reply_to_body(
      R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"1h","startTime":13600000,"endTime":100000000}})",
      testkit::HttpReply::json(
          R"([{"T":1,"c":"1","h":"5","i":"1h","l":"3","n":1,"o":"1","s":"BTC","t":0,"v":"1"},)"
          R"({"T":1,"c":"1","h":"7","i":"1h","l":"2","n":1,"o":"1","s":"BTC","t":1,"v":"1"},)"
          R"({"T":1,"c":"1","h":"7.0","i":"1h","l":"2.00","n":1,"o":"1","s":"BTC","t":2,"v":"1"}])"));
  auto hl_rx = mq::fetch_candle_high_low(Network::Mainnet, "BTC");
  auto hl = take(hl_rx);
  ASSERT_TRUE(hl.second);
  EXPECT_EQ(hl.second->first, "7.0");  // the last of equal highs
  EXPECT_EQ(hl.second->second, "2");   // the first of equal lows
  // ETH has no registered reply, so the failed request comes back as an empty range.
  auto none_rx = mq::fetch_candle_high_low(Network::Mainnet, "ETH");
  EXPECT_FALSE(take(none_rx).second);
}

TEST(QuoteSnapshot, ChangesNeedAPositivePreviousPrice) {
  hl_common::types::PerpAssetCtx c;
  // An unreadable mark counts as 0: 0 - 50 = -50, which is -100 percent of 50.
  c.markPx = "abc";
  c.prevDayPx = "50";
  auto q = mq::build_snapshot("X", "VORN", 1, c);
  EXPECT_EQ(q.change, -50);
  EXPECT_EQ(q.change_pct, -100);
  // A previous price of 0 skips the division and leaves both changes at their default of 0.
  c.prevDayPx = "0";
  q = mq::build_snapshot("X", "VORN", 1, c);
  EXPECT_EQ(q.change, 0);
  EXPECT_EQ(q.change_pct, 0);
  std::vector<hl_candle_snapshot::Candle> cs(2);
  cs[0].h = "5";
  cs[0].l = "3";
  cs[1].h = "4";
  cs[1].l = "x";  // counts as 0: the lowest
  auto hl = mq::candle_high_low(cs);
  EXPECT_EQ(hl, (std::pair<std::string, std::string>{"5", "x"}));
  EXPECT_FALSE(mq::candle_high_low({}));
}

}  // namespace
