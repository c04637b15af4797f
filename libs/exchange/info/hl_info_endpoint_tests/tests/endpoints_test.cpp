/*
 * Checks the info request functions against a loopback HTTP server: the exact body sent, the
 * target path, the decoded reply and the weight added to the rate meter. A table of cases pairs
 * each call with its expected body and a canned reply, and two tests walk that table, once through
 * the Mainnet endpoint and once through an environment override. The other tests look at decoded
 * values, at failing replies and at recorded ones. Endpoints, environment variables and the meter
 * live outside the fixture, so the fixture resets the first two and tests compare the meter by
 * difference.
 */
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include <hl_candle_snapshot/request.hpp>
#include <hl_clearinghouse_state/clearinghouse_state.hpp>
#include <hl_common/rate_meter.hpp>
#include <hl_frontend_openorders/frontend_open_orders.hpp>
#include <hl_funding_history/funding_history.hpp>
#include <hl_historical_orders/historical_orders.hpp>
#include <hl_l2book/request.hpp>
#include <hl_max_builder_fee/max_builder_fee.hpp>
#include <hl_meta_and_asset_ctxs/meta_and_asset_ctxs.hpp>
#include <hl_order_status/request.hpp>
#include <hl_perp_annotation/perp_annotation.hpp>
#include <hl_perp_concise_annotations/perp_concise_annotations.hpp>
#include <hl_perp_dexs/perp_dexs.hpp>
#include <hl_spot_clearinghouse_state/spot_clearinghouse_state.hpp>
#include <hl_spot_meta_and_asset_ctxs/spot_meta_and_asset_ctxs.hpp>
#include <hl_twap_history/request.hpp>
#include <hl_user_fills/user_fills.hpp>
#include <hl_user_fills_by_time/user_fills_by_time.hpp>
#include <hl_user_funding/user_funding.hpp>
#include <hl_user_non_funding_ledger_updates/user_non_funding_ledger_updates.hpp>
#include <hl_user_twap_slice_fills/request.hpp>
#include <hl_vault_details/vault_details.hpp>
#include <json_io/parse.hpp>
#include <json_io/value.hpp>
#include <testkit/http_server.hpp>

namespace {

using hl_common::Network;
using hl_common::error::Error;
namespace meter = hl_common::rate_meter;

// Mixed case on purpose of the comparison: the expected bodies hold this text unchanged, so a
// request that lowercased the address would fail.
constexpr const char* kUser = "0xAbCdEf0000000000000000000000000000000001";

// Must stay above kClearinghouse, which copies it during initialisation; within one source file
// these strings are built in order of definition.
const std::string kSummary = R"({"accountValue":"1","totalNtlPos":"0","totalRawUsd":"1","totalMarginUsed":"0"})";
const std::string kClearinghouse =
    R"({"marginSummary":)" + kSummary + R"(,"crossMarginSummary":)" + kSummary +
    R"(,"crossMaintenanceMarginUsed":"0","withdrawable":"1","assetPositions":[],"time":1})";
// Numbers here are bare JSON numbers, unlike the quoted decimals in the clearinghouse reply above.
const std::string kVault =
    R"({"name":"V","vaultAddress":"0xv","leader":"0xl","description":"d","portfolio":[],"apr":0.1,)"
    R"("leaderFraction":0.5,"leaderCommission":0.1,"followers":[],"maxDistributable":1.5,"maxWithdrawable":2.5,)"
    R"("isClosed":false,"allowDeposits":true,"alwaysCloseOnWithdraw":false})";

// The close is inserted as raw JSON, so the default carries its own quotes. Passing 2.5 without
// quotes yields "c":2.5, a number where text is expected, which the bad-reply test relies on.
std::string candle(int i, const char* close = "\"2\"") {
  // The close time is the open time plus 59999, one millisecond short of a minute: candle(1) spans
  // 1 to 60000.
  return R"({"t":)" + std::to_string(i) + R"(,"T":)" + std::to_string(i + 59999) +
         R"(,"s":"BTC","i":"1m","o":"1","c":)" + close + R"(,"h":"3","l":"0.5","v":"10","n":4})";
}

// Joins n generated items into a JSON array. The comma goes before every item but the first, so n
// = 0 gives "[]" and n = 2 gives "[a,b]".
std::string list_of(int n, const std::function<std::string(int)>& item) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + item(i);
  return s + "]";
}

std::string funding_entry(int i) {
  return R"({"coin":"BTC","fundingRate":"0.0001","premium":"0.0002","time":)" + std::to_string(i) + "}";
}

// One endpoint call: the body it must send, a reply the exchange could give, and how to run it.
struct EndpointCase {
  // Printed with each failed check, since all cases share the same assertions inside a loop.
  std::string name;
  // Serves twice: as the text the request must equal and as the key under which the server is
  // given the reply. A wrong body therefore also misses its reply.
  std::string want_body;
  std::string reply;
  std::uint32_t weight;  // what the official endpoint records for this reply
  // Takes the network as an argument so that one table can serve both the Mainnet and the override
  // test.
  std::function<std::string(Network)> body;
  // Gives nullopt on success and the error otherwise; the decoded value is dropped, because its
  // type differs from case to case.
  std::function<std::optional<Error>(Network)> run;
};

// Make is a callable that takes a network and returns a request with body() and get(). The
// template erases the differing reply types, so all cases fit in one vector.
template <class Make>
EndpointCase make_case(std::string name, std::string want, std::string reply, std::uint32_t weight, Make make) {
  EndpointCase c{std::move(name), std::move(want), std::move(reply), weight, {}, {}};
  // Each closure holds its own copy of make and builds a fresh request per call, so reading the
  // body and running the call do not share a request.
  c.body = [make](Network n) { return make(n).body(); };
  c.run = [make](Network n) -> std::optional<Error> {
    auto r = make(n).get();
    if (!r) return std::move(r.error());
    return std::nullopt;
  };
  return c;
}

// The closures run after this function has returned, so they capture nothing local: they use
// kUser, which has static storage, while the string u only helps to compose expected bodies.
std::vector<EndpointCase> cases() {
  using std::nullopt;
  // In the first case below, 130 candles raise the weight from the base of 20 to 23, so the meter
  // has to count the elements of the reply.
  std::vector<EndpointCase> v;
  // ---- market side
  v.push_back(
      make_case("candleSnapshot",
                R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"1m","startTime":1000,"endTime":2000}})",
                list_of(130, [](int i) { return candle(i); }), 20 + 3,
                [](Network n) { return hl_candle_snapshot::candle_snapshot(n, "BTC", "1m", 1000, 2000); }));
  // A start after the end and an unknown interval are passed on unchanged, and the coin keeps its
  // lower-case k. An empty list adds nothing to the base weight of 20.
  v.push_back(
      make_case("candleSnapshot reversed range",
                R"({"type":"candleSnapshot","req":{"coin":"kPEPE","interval":"nope","startTime":9,"endTime":1}})", "[]",
                20, [](Network n) { return hl_candle_snapshot::candle_snapshot(n, "kPEPE", "nope", 9, 1); }));
  v.push_back(make_case("metaAndAssetCtxs", R"({"type":"metaAndAssetCtxs"})", R"([{"universe":[]},[]])", 20,
                        [](Network n) { return hl_meta_and_asset_ctxs::meta_and_asset_ctxs(n); }));
  // An empty name is sent as "dex":"", whereas the case before it has no such key.
  v.push_back(make_case("metaAndAssetCtxs empty dex", R"({"type":"metaAndAssetCtxs","dex":""})",
                        R"([{"universe":[]},[]])", 20,
                        [](Network n) { return hl_meta_and_asset_ctxs::meta_and_asset_ctxs_with_dex(n, ""); }));
  // Sends the same body as the plain call but gets a first element without "universe", which has
  // to decode as well.
  v.push_back(
      make_case("metaAndAssetCtxs optional none", R"({"type":"metaAndAssetCtxs"})", R"([{},[]])", 20,
                [](Network n) { return hl_meta_and_asset_ctxs::meta_and_asset_ctxs_with_optional_dex(n, nullopt); }));
  v.push_back(
      make_case("metaAndAssetCtxs optional xyz", R"({"type":"metaAndAssetCtxs","dex":"xyz"})", R"([{},[]])", 20,
                [](Network n) { return hl_meta_and_asset_ctxs::meta_and_asset_ctxs_with_optional_dex(n, "xyz"); }));
  // The context object leaves out everything but three fields, so the rest must be optional to the
  // decoder.
  v.push_back(make_case("spotMetaAndAssetCtxs", R"({"type":"spotMetaAndAssetCtxs"})",
                        R"([{"tokens":[],"universe":[]},[{"dayNtlVlm":"1","markPx":"2","prevDayPx":"3"}]])", 20,
                        [](Network n) { return hl_spot_meta_and_asset_ctxs::spot_meta_and_asset_ctxs(n); }));
  // The leading null is part of a valid list and must not fail the decode.
  v.push_back(make_case("perpDexs", R"({"type":"perpDexs"})",
                        R"([null,{"name":"xyz","fullName":"XYZ","deployer":"0xd"}])", 20,
                        [](Network n) { return hl_perp_dexs::perp_dexs(n); }));
  v.push_back(make_case("perpConciseAnnotations", R"({"type":"perpConciseAnnotations"})",
                        R"([["BTC",{"category":"L1","keywords":["a"]}]])", 20,
                        [](Network n) { return hl_perp_concise_annotations::perp_concise_annotations(n); }));
  // A null reply counts as success here: the call yields an empty optional rather than an error.
  v.push_back(make_case("perpAnnotation", R"({"type":"perpAnnotation","coin":"xyz:ABC"})", "null", 20,
                        [](Network n) { return hl_perp_annotation::perp_annotation_opt(n, "xyz:ABC"); }));
  // 41 entries at one extra unit per started block of 20 make 3, hence 20 + 3; the boundary at 40
  // has just been passed.
  v.push_back(make_case("fundingHistory", R"({"type":"fundingHistory","coin":"ETH","startTime":5})",
                        list_of(41, funding_entry), 20 + 3,
                        [](Network n) { return hl_funding_history::funding_history(n, "ETH", 5); }));
  v.push_back(make_case("fundingHistory end", R"({"type":"fundingHistory","coin":"ETH","startTime":5,"endTime":6})",
                        "[]", 20,
                        [](Network n) { return hl_funding_history::funding_history_with_end_time(n, "ETH", 5, 6); }));
  // Both options are absent, so neither key appears. The weight is a flat 2, whatever the number
  // of levels.
  v.push_back(make_case("l2Book", R"({"type":"l2Book","coin":"BTC"})",
                        R"({"coin":"BTC","time":1,"levels":[[{"px":"1","sz":"2","n":3}],[]]})", 2,
                        [](Network n) { return hl_l2book::l2_book_with_options(n, "BTC", nullopt, nullopt); }));
  // Fixes the key order too: bodies are compared as text, so nSigFigs has to come before mantissa.
  v.push_back(make_case("l2Book options", R"({"type":"l2Book","coin":"BTC","nSigFigs":5,"mantissa":2})",
                        R"({"coin":"BTC","time":1,"levels":[[],[]]})", 2,
                        [](Network n) { return hl_l2book::l2_book_with_options(n, "BTC", 5, 2); }));
  // The whole reply is a bare number, not an object, and both addresses keep their letter case.
  v.push_back(make_case("maxBuilderFee", R"({"type":"maxBuilderFee","user":"0xAbC","builder":"0xDeF"})", "10", 20,
                        [](Network n) { return hl_max_builder_fee::max_builder_fee(n, "0xAbC", "0xDeF"); }));
  // ---- account side
  const std::string u = kUser;
  v.push_back(make_case(
      "userFillsByTime", R"({"type":"userFillsByTime","user":")" + u + R"(","startTime":7})", "[]", 20,
      [](Network n) { return hl_user_fills_by_time::user_fills_by_time_with_options(n, kUser, 7, nullopt, nullopt); }));
  // aggregateByTime set to false is still written. Only an absent option leaves the key out, as
  // the case above shows, so testing the flag's value instead of its presence would break this.
  v.push_back(make_case(
      "userFillsByTime all",
      R"({"type":"userFillsByTime","user":")" + u + R"(","startTime":7,"endTime":8,"aggregateByTime":false})", "[]", 20,
      [](Network n) { return hl_user_fills_by_time::user_fills_by_time_with_options(n, kUser, 7, 8, false); }));
  v.push_back(make_case("userFills", R"({"type":"userFills","user":")" + u + R"("})", "[]", 20,
                        [](Network n) { return hl_user_fills::user_fills(n, kUser, nullopt); }));
  // Without an end time or start time the flag directly follows the user.
  v.push_back(make_case("userFills aggregate", R"({"type":"userFills","user":")" + u + R"(","aggregateByTime":true})",
                        "[]", 20, [](Network n) { return hl_user_fills::user_fills(n, kUser, true); }));
  v.push_back(make_case(
      "userTwapSliceFillsByTime", R"({"type":"userTwapSliceFillsByTime","user":")" + u + R"(","startTime":1})", "[]",
      20, [](Network n) { return hl_user_twap_slice_fills::user_twap_slice_fills_by_time(n, kUser, 1, nullopt); }));
  v.push_back(
      make_case("userTwapSliceFillsByTime end",
                R"({"type":"userTwapSliceFillsByTime","user":")" + u + R"(","startTime":1,"endTime":2})", "[]", 20,
                [](Network n) { return hl_user_twap_slice_fills::user_twap_slice_fills_by_time(n, kUser, 1, 2); }));
  // Account state weighs 2 where most of the listing calls weigh 20.
  v.push_back(make_case("clearinghouseState", R"({"type":"clearinghouseState","user":")" + u + R"("})", kClearinghouse,
                        2, [](Network n) { return hl_clearinghouse_state::clearinghouse_state(n, kUser); }));
  v.push_back(make_case("clearinghouseState empty dex",
                        R"({"type":"clearinghouseState","user":")" + u + R"(","dex":""})", kClearinghouse, 2,
                        [](Network n) { return hl_clearinghouse_state::clearinghouse_state_with_dex(n, kUser, ""); }));
  // The string literal converts to the optional name, covering the engaged branch; nullopt is
  // covered through the plain call.
  v.push_back(make_case(
      "clearinghouseState optional", R"({"type":"clearinghouseState","user":")" + u + R"(","dex":"abc"})",
      kClearinghouse, 2,
      [](Network n) { return hl_clearinghouse_state::clearinghouse_state_with_optional_dex(n, kUser, "abc"); }));
  v.push_back(make_case("frontendOpenOrders", R"({"type":"frontendOpenOrders","user":")" + u + R"("})", "[]", 20,
                        [](Network n) { return hl_frontend_openorders::frontend_open_orders(n, kUser); }));
  v.push_back(make_case("frontendOpenOrders empty dex",
                        R"({"type":"frontendOpenOrders","user":")" + u + R"(","dex":""})", "[]", 20,
                        [](Network n) { return hl_frontend_openorders::frontend_open_orders_with_dex(n, kUser, ""); }));
  // Must match the plain call's body exactly, since both end in the same function with nullopt.
  v.push_back(make_case(
      "frontendOpenOrders optional none", R"({"type":"frontendOpenOrders","user":")" + u + R"("})", "[]", 20,
      [](Network n) { return hl_frontend_openorders::frontend_open_orders_with_optional_dex(n, kUser, nullopt); }));
  v.push_back(make_case("spotClearinghouseState", R"({"type":"spotClearinghouseState","user":")" + u + R"("})",
                        R"({"balances":[{"coin":"USDC","token":0,"total":"1","hold":"0","entryNtl":"0"}]})", 2,
                        [](Network n) { return hl_spot_clearinghouse_state::spot_clearinghouse_state(n, kUser); }));
  v.push_back(make_case("historicalOrders", R"({"type":"historicalOrders","user":")" + u + R"("})", "[]", 20,
                        [](Network n) { return hl_historical_orders::historical_orders(n, kUser); }));
  v.push_back(make_case("userFunding", R"({"type":"userFunding","user":")" + u + R"(","startTime":3})", "[]", 20,
                        [](Network n) { return hl_user_funding::user_funding_with_end_time(n, kUser, 3, nullopt); }));
  v.push_back(make_case("userFunding end", R"({"type":"userFunding","user":")" + u + R"(","startTime":3,"endTime":4})",
                        "[]", 20,
                        [](Network n) { return hl_user_funding::user_funding_with_end_time(n, kUser, 3, 4); }));
  // The 45 rows are there to show that length does not matter for this type: counted in blocks of
  // 20 they would add 3 and give 23.
  v.push_back(make_case(
      "userNonFundingLedgerUpdates",
      R"({"type":"userNonFundingLedgerUpdates","user":")" + u + R"(","startTime":3,"endTime":4})",
      list_of(45,
              [](int i) {
                return R"({"time":)" + std::to_string(i) + R"(,"hash":"0x","delta":{"type":"deposit","usdc":"1"}})";
              }),
      20,  // not a per-element type
      [](Network n) {
        return hl_user_non_funding_ledger_updates::user_non_funding_ledger_updates_with_end_time(n, kUser, 3, 4);
      }));
  v.push_back(make_case("twapHistory", R"({"type":"twapHistory","user":")" + u + R"("})", "[]", 20,
                        [](Network n) { return hl_twap_history::twap_history(n, kUser); }));
  // A numeric id is written as a JSON number. The reply has no "order" key, which must be
  // accepted.
  v.push_back(make_case(
      "orderStatus oid", R"({"type":"orderStatus","user":")" + u + R"(","oid":7})", R"({"status":"unknownOid"})", 2,
      [](Network n) { return hl_order_status::order_status(n, kUser, hl_order_status::OrderId::Oid{7}); }));
  // The client id uses the same "oid" key but is written as a string, so its leading zeros
  // survive. Here "order" is present and null, the other form of absence the decoder must take.
  v.push_back(make_case("orderStatus cloid", R"({"type":"orderStatus","user":")" + u + R"(","oid":"0x00ff"})",
                        R"({"status":"order","order":null})", 2, [](Network n) {
                          return hl_order_status::order_status(n, kUser, hl_order_status::OrderId::Cloid{"0x00ff"});
                        }));
  v.push_back(make_case("vaultDetails", R"({"type":"vaultDetails","vaultAddress":"0xVaUlT"})", kVault, 20,
                        [](Network n) { return hl_vault_details::vault_details(n, "0xVaUlT", nullopt); }));
  // The optional user follows the vault address, and both keep their letter case.
  v.push_back(make_case("vaultDetails user",
                        R"({"type":"vaultDetails","vaultAddress":"0xVaUlT","user":")" + u + R"("})", kVault, 20,
                        [](Network n) { return hl_vault_details::vault_details(n, "0xVaUlT", kUser); }));
  return v;
}

class Endpoints : public ::testing::Test {
 protected:
  // Clears both overrides first, because a value inherited from the shell could send the calls
  // elsewhere than to the loopback server.
  void SetUp() override {
    ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
    ::unsetenv("HYPERLIQUID_TESTNET_INFO_URL");
    // The official Mainnet endpoint answered by the loopback server: requests are metered.
    hl_common::set_endpoints(Network::Mainnet, {server.url(), "ws://127.0.0.1:1/ws"});
  }
  void TearDown() override {
    ::unsetenv("HYPERLIQUID_TESTNET_INFO_URL");
    // The endpoint table is set through a free function and outlives the fixture, so without this
    // later tests would still point at a server that is gone.
    hl_common::reset_endpoints();
  }
  // Being a member, it is constructed before SetUp reads its URL and destroyed after TearDown.
  // Each test gets a new fixture and so its own server and request log.
  testkit::HttpServer server;
};

TEST_F(Endpoints, SendTheExactBodyDecodeTheReplyAndMeterTheOfficialTarget) {
  for (const auto& c : cases()) {
    EXPECT_EQ(c.body(Network::Mainnet), c.want_body) << c.name;
    // Registered anew right before each run, because several cases share a body but not a reply:
    // plain metaAndAssetCtxs and the variant with nullopt are one such pair.
    server.reply_to_body(c.want_body, testkit::HttpReply::json(c.reply));
    // Read before the call, since earlier cases have already added weight; only the difference
    // belongs to this case.
    const auto before = meter::used_last_minute();
    auto err = c.run(Network::Mainnet);
    // The message is evaluated only when the check fails, so err is dereferenced only when it
    // holds an error.
    EXPECT_FALSE(err) << c.name << ": " << err->display();
    EXPECT_EQ(meter::used_last_minute() - before, c.weight) << c.name;
    // Stops the test here if nothing arrived, since back() on an empty list is undefined.
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().body, c.want_body) << c.name;
    EXPECT_EQ(server.requests().back().target, "/info") << c.name;
  }
}

// The override is given with a leading space and a trailing tab, yet the server must see plain
// /gateway/info: the blanks are trimmed and no further /info is appended.
TEST_F(Endpoints, OverrideTargetIsUsedAsGivenAndNeverMetered) {
  ::setenv("HYPERLIQUID_TESTNET_INFO_URL", (" " + server.url() + "/gateway/info\t").c_str(), 1);
  // Taken once for the whole loop: a single metered call among the cases would move the total and
  // fail the last check.
  const auto before = meter::used_last_minute();
  for (const auto& c : cases()) {
    server.reply_to_body(c.want_body, testkit::HttpReply::json(c.reply));
    auto err = c.run(Network::Testnet);
    EXPECT_FALSE(err) << c.name << ": " << err->display();
    EXPECT_EQ(server.requests().back().target, "/gateway/info") << c.name;
  }
  EXPECT_EQ(meter::used_last_minute(), before);
}

TEST_F(Endpoints, RepliesReadIntoTheirRecords) {
  auto reply = [&](const std::string& body, const std::string& text) {
    server.reply_to_body(body, testkit::HttpReply::json(text));
  };
  reply(R"({"type":"perpDexs"})", R"([null,{"name":"xyz","fullName":"XYZ","deployer":"0xd"}])");
  auto dexs = hl_perp_dexs::perp_dexs(Network::Mainnet).get();
  ASSERT_TRUE(dexs);
  ASSERT_EQ(dexs->size(), 2u);
  // The null entry keeps its place as an empty optional, so positions in the list still match the
  // reply.
  EXPECT_FALSE((*dexs)[0]);
  EXPECT_EQ((*dexs)[1]->name, "xyz");

  reply(R"({"type":"perpAnnotation","coin":"X"})", "null");
  auto none = hl_perp_annotation::perp_annotation_opt(Network::Mainnet, "X").get();
  ASSERT_TRUE(none);
  // Two layers are checked: the outer result says the call worked, the inner optional says there
  // is no annotation.
  EXPECT_FALSE(*none);
  reply(R"({"type":"perpAnnotation","coin":"Y"})", R"({"category":"c","description":"d"})");
  auto some = hl_perp_annotation::perp_annotation_opt(Network::Mainnet, "Y").get();
  ASSERT_TRUE(some && *some);
  EXPECT_EQ((*some)->description, "d");

  // This is 2^64 - 1, the largest unsigned 64-bit value. Reading it through a signed integer or a
  // double would not give it back exactly.
  reply(R"({"type":"maxBuilderFee","user":"a","builder":"b"})", "18446744073709551615");
  EXPECT_EQ(hl_max_builder_fee::max_builder_fee(Network::Mainnet, "a", "b").get(), 18446744073709551615ull);

  reply(R"({"type":"orderStatus","user":"a","oid":1})", R"({"status":"unknownOid"})");
  auto status = hl_order_status::order_status(Network::Mainnet, "a", hl_order_status::OrderId::Oid{1}).get();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, "unknownOid");
  // A missing "order" becomes an empty optional instead of a decode error.
  EXPECT_FALSE(status->order);

  reply(R"({"type":"metaAndAssetCtxs"})",
        R"([{"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":50}]},)"
        R"([{"dayNtlVlm":"1","funding":"0.1","markPx":"2","openInterest":"3","oraclePx":"4","prevDayPx":"5"}]])");
  auto meta = hl_meta_and_asset_ctxs::meta_and_asset_ctxs(Network::Mainnet).get();
  ASSERT_TRUE(meta) << meta.error().display();
  // The two-element array reads as a pair, market descriptions first and contexts second; at()
  // throws rather than reading past the end if either is empty.
  EXPECT_EQ(meta->first.universe.at(0).name, "BTC");
  EXPECT_EQ(meta->second.at(0).markPx, "2");

  // Checks the body builder by itself, with no server involved. It returns a JSON value, and its
  // compact text must keep the keys in insertion order.
  auto twap_body = hl_user_twap_slice_fills::user_twap_slice_fills_by_time_body("0xA", 1, 2);
  EXPECT_EQ(twap_body.to_compact(), R"({"type":"userTwapSliceFillsByTime","user":"0xA","startTime":1,"endTime":2})");
}

// The error kind depends on the endpoint: list types report Json when valid JSON has the wrong
// shape, while the types decoded straight from the bytes report Http for any failure.
TEST_F(Endpoints, BadRepliesFailTheWholeCall) {
  const std::string candles =
      R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"1m","startTime":1,"endTime":2}})";
  auto run_candles = [&] { return hl_candle_snapshot::candle_snapshot(Network::Mainnet, "BTC", "1m", 1, 2).get(); };

  // One candle with a numeric close: JSON of the wrong shape for a per-element type.
  server.reply_to_body(candles, testkit::HttpReply::json("[" + candle(1) + "," + candle(2, "2.5") + "]"));
  // The first candle is valid, so this also shows that one bad element fails the call and no
  // partial list is returned.
  auto bad_candle = run_candles();
  ASSERT_FALSE(bad_candle);
  EXPECT_EQ(bad_candle.error().kind(), Error::Kind::Json);

  // The same body now gets a new reply, which replaces the previous one. An empty list is a
  // success, not an error.
  server.reply_to_body(candles, testkit::HttpReply::json("[]"));
  auto empty = run_candles();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const std::string twap = R"({"type":"twapHistory","user":"u"})";
  server.reply_to_body(twap, testkit::HttpReply::json(
                                 R"([{"time":1,"state":{"coin":"BTC","user":"u","side":"B","sz":"1","executedSz":"0",)"
                                 R"("executedNtl":"0","minutes":5,"reduceOnly":false,"randomize":false,"timestamp":1},)"
                                 R"("status":{"status":"activated"}}])"));
  auto rows = hl_twap_history::twap_history(Network::Mainnet, "u").get();
  ASSERT_FALSE(rows);  // the row lacks "twapId"
  EXPECT_EQ(rows.error().kind(), Error::Kind::Json);
  // The message has to name the missing field, not merely report a failure.
  EXPECT_NE(rows.error().display().find("twapId"), std::string::npos);

  // Non-list types decode straight from the bytes: any failure is Http.
  const std::string meta = R"({"type":"metaAndAssetCtxs"})";
  // In turn: a pair with one element, one with three, text that is not JSON, and an object instead
  // of an array. The pair must have exactly two elements.
  for (auto text : {R"([{}])", R"([{},[],1])", "not json", R"({"universe":[]})"}) {
    server.reply_to_body(meta, testkit::HttpReply::json(text));
    auto r = hl_meta_and_asset_ctxs::meta_and_asset_ctxs(Network::Mainnet).get();
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), Error::Kind::Http) << text;
  }
  const std::string fills = R"({"type":"userFills","user":"u"})";
  // null and {} parse as JSON but are not lists, so they give Json; <html> does not parse at all,
  // so it gives Http.
  for (auto [text, kind] :
       {std::pair{"null", Error::Kind::Json}, {"{}", Error::Kind::Json}, {"<html>", Error::Kind::Http}}) {
    server.reply_to_body(fills, testkit::HttpReply::json(text));
    auto r = hl_user_fills::user_fills(Network::Mainnet, "u", std::nullopt).get();
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), kind) << text;
  }
  // An error status comes back as a failed result of kind Http, with no list in it.
  server.reply_to_body(fills, testkit::HttpReply::text("rate limited", 429));
  auto limited = hl_user_fills::user_fills(Network::Mainnet, "u", std::nullopt).get();
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind(), Error::Kind::Http);
}

// Recorded exchange replies read through the request functions.
std::optional<std::string> fixture_response(const char* file) {
  // Returns nullopt alike for a file that does not open, text that does not parse, a top level
  // that is not an object and a missing "response" key.
  std::ifstream in(std::string(QM_FIXTURE_DIR) + "/exchange/" + file);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json_io::parse_value(ss.str());
  if (!v || !v->is_object() || !v->as_object().contains("response")) return std::nullopt;
  // Only the recorded response is kept, written again as compact JSON so that the server can send
  // it as a whole reply.
  return json_io::JsonValue(v->as_object().at("response")).to_compact();
}

TEST_F(Endpoints, RecordedRepliesDecode) {
  auto funding_updates = fixture_response("user_funding_history_without_end_time.json");
  auto candles = fixture_response("get_candles_snapshot-1.json");
  auto funding = fixture_response("get_funding_history_None-1.json");
  auto book = fixture_response("get_l2_snapshot-1.json");
  // Checked up front because the optionals are dereferenced below; a missing recording fails the
  // test rather than skipping it.
  ASSERT_TRUE(funding_updates && candles && funding && book) << "recorded replies missing";

  // The reply is tied to this exact text, so user and start time must agree with the call below.
  server.reply_to_body(R"({"type":"userFunding","user":"0xb7","startTime":1681923833000})",
                       testkit::HttpReply::json(*funding_updates));
  auto before = meter::used_last_minute();
  auto f = hl_user_funding::user_funding_with_end_time(Network::Mainnet, "0xb7", 1681923833000, std::nullopt).get();
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_EQ(f->size(), 218u);
  // 218 rows fill 10 blocks of 20 and start an eleventh, so 11 is added to the base of 20.
  EXPECT_EQ(meter::used_last_minute() - before, 20u + 11u);

  server.reply_to_body(
      R"({"type":"candleSnapshot","req":{"coin":"kPEPE","interval":"1h","startTime":1684702007000,"endTime":1684784807000}})",
      testkit::HttpReply::json(*candles));
  auto c = hl_candle_snapshot::candle_snapshot(Network::Mainnet, "kPEPE", "1h", 1684702007000, 1684784807000).get();
  ASSERT_TRUE(c) << c.error().display();
  // The range is exactly 23 hours long but starts partway through an hour, so it touches 24 hourly
  // candles.
  EXPECT_EQ(c->size(), 24u);

  server.reply_to_body(R"({"type":"fundingHistory","coin":"BTC","startTime":1681923833000})",
                       testkit::HttpReply::json(*funding));
  // Read again because the candle call in between has added weight of its own.
  before = meter::used_last_minute();
  auto h = hl_funding_history::funding_history(Network::Mainnet, "BTC", 1681923833000).get();
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(h->size(), 1038u);
  // 1038 entries are 51 full blocks of 20 plus 18 more, which makes 52 extra units.
  EXPECT_EQ(meter::used_last_minute() - before, 20u + 52u);

  server.reply_to_body(R"({"type":"l2Book","coin":"DYDX"})", testkit::HttpReply::json(*book));
  // Without options the body has only type and coin, matching the text registered just above.
  auto b = hl_l2book::l2_book_with_options(Network::Mainnet, "DYDX", std::nullopt, std::nullopt).get();
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_EQ(b->coin, "DYDX");
}

}  // namespace
