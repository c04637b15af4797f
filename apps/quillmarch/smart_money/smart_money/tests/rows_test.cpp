/*
 * Pins the texts, rows and market choices of the smart money data layer to exact expected values.
 * Formatters and label lookups run from tables of inputs, while the row tests feed small exchange
 * records through the builders and check the derived amounts, details and order. Positions then
 * take their mark and funding from market contexts. The last test installs lookup callbacks that
 * free functions consult afterwards, so it registers first, queries next and clears the callbacks
 * before it returns.
 */
#include <cmath>
#include <limits>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/rows.hpp>

namespace {

using namespace quillmarch::smart_money;
using namespace quillmarch::smart_money::data;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SmartMoneyFormat, NumberTexts) {
  struct Case {
    std::string (*fn)(double);
    double x;
    const char* want;
  };
  // The number of decimals follows the value before rounding: 99.999 keeps two and gives $100.00,
  // while 0.99999 keeps four and gives $1.0000. In fmt_num the tie 1234.5 goes to the even 1,234,
  // and a tiny negative keeps its sign as -0. Values that are not finite become a dash instead of
  // a number.
  const Case cases[] = {
      {fmt_usd, -1234.6, "-$1,235"},
      {fmt_usd, std::nan(""), "$—"},
      {fmt_usd, kInf, "$—"},
      {fmt_usd, -kInf, "-$—"},
      {fmt_usd_prec, 0.12346, "$0.1235"},
      {fmt_usd_prec, 12.5, "$12.50"},
      {fmt_usd_prec, 12345.6, "$12,346"},
      {fmt_usd_prec, 99.999, "$100.00"},
      {fmt_usd_prec, 0.99999, "$1.0000"},
      {fmt_usd_prec, kInf, "-"},
      {fmt_qty, 1.5, "1.5"},
      {fmt_qty, 2, "2"},
      {fmt_qty, 0.000004, "0"},
      {fmt_qty, 1234.6, "1,235"},
      {fmt_qty, -1500.4, "-1,500"},
      {fmt_qty, 0.1, "0.1"},
      {fmt_qty, 100, "100"},
      {fmt_num, 1234.5, "1,234"},
      {fmt_num, -0.000001, "-0"},
      {fmt_num, 12.345678, "12.34568"},
      {fmt_usd_like, -1.25, "-$1.2500"},
      {fmt_usd_like, 0.5, "$0.500000"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.x), c.want) << c.x;
}

TEST(SmartMoneyFormat, Addresses) {
  // 2 + 20 + 20 = 42 characters, with lower and upper case hex digits, so the two ends stay
  // distinct once shortened.
  const std::string addr = "0x" + std::string(20, 'a') + std::string(20, 'F');
  EXPECT_TRUE(is_valid_address("  " + addr + "\n"));
  EXPECT_FALSE(is_valid_address("0X" + addr.substr(2)));
  EXPECT_FALSE(is_valid_address(addr + "0"));
  EXPECT_FALSE(is_valid_address(addr.substr(0, 41)));
  // The length is right again here, so only the non-hex last character can cause the refusal.
  EXPECT_FALSE(is_valid_address(addr.substr(0, 41) + "g"));
  EXPECT_EQ(short_addr("123456789012"), "123456789012");
  EXPECT_EQ(short_addr(addr), "0xaaaa…FFFF");
  EXPECT_EQ(short_address(addr), "0xaaaa...FFFF");
  EXPECT_EQ(short_address("short"), "short");
  // Each é takes two bytes, so this is 12 bytes but nine characters, and it must come back whole.
  EXPECT_EQ(short_address("ab\xC3\xA9\xC3\xA9\xC3\xA9xyzw"), "ab\xC3\xA9\xC3\xA9\xC3\xA9xyzw");  // cut inside é
}

TEST(SmartMoneyLabels, SideTypeAndLedgerKinds) {
  EXPECT_EQ(order_side_label("B"), "买入");
  EXPECT_EQ(order_side_label("A"), "卖出");
  EXPECT_EQ(order_side_label(""), "");
  struct Case {
    const char* type;
    std::optional<std::string_view> tif;
    const char* want;
  };
  // The time in force matters in two ways: Alo adds the Maker mark, and an empty type shows the
  // tif itself. A blank type without one reads as a limit order, and an unknown type is returned
  // as given.
  const Case cases[] = {
      {"Limit", "Alo", "限价 Maker"},
      {"", "Gtc", "Gtc"},
      {"Stop Market", std::nullopt, "市价"},
      {"Take Profit Limit", {}, "限价"},
      {"Trigger", {}, "条件"},
      {"  ", std::nullopt, "限价"},
      {"Weird", {}, "Weird"},
  };
  for (const Case& c : cases) EXPECT_EQ(order_type_label(c.type, c.tif), c.want) << c.type;
  EXPECT_EQ(ledger_kind_label("deposit"), "充值");
  EXPECT_EQ(ledger_kind_label("Funding"), "Funding");
  EXPECT_EQ(coin_with_dex("GOLD", "xyz"), "xyz:GOLD");
  EXPECT_EQ(coin_with_dex("xyz:GOLD", "xyz"), "xyz:GOLD");
  EXPECT_EQ(coin_with_dex("BTC", std::nullopt), "BTC");
  EXPECT_EQ(stable_dedup_dexes({"abc", "xyz", "abc", "xyz"}), (std::vector<std::string>{"abc", "xyz"}));
}

TEST(SmartMoneyRows, FundingAndLedgerRows) {
  hl_common::types::FundingUpdate u;
  u.delta = {"funding", "ETH", "-1.25", "0.5", "0.0001"};
  u.hash = "0xh";
  u.time = 9;
  const FundingLedgerRow r = funding_row(u);
  EXPECT_EQ(r.amount, -1.25);
  EXPECT_EQ(r.kind_label, "资金费率");
  // The value is worked out from payment and rate, 1.25 / 0.0001 = 12,500, because the delta holds
  // no price.
  EXPECT_EQ(r.detail, "仓位 0.5 ETH · 价值 $12,500.00 · 费率 0.01000% · 资金费 -$1.2500");
  // With rate and size both zero the detail falls back to a dash, even though the payment is still
  // -1.25.
  u.delta.fundingRate = "0";
  u.delta.szi = "0";
  EXPECT_EQ(funding_row(u).detail, "-");

  hl_common::types::NonFundingLedgerUpdate n;
  n.delta = json_io::JsonValue(boost::json::parse(R"({"type":"deposit","usdc":100})"));
  const FundingLedgerRow d = non_funding_row(n);
  EXPECT_EQ(d.kind_label, "充值");
  EXPECT_EQ(d.coin, "-");
  EXPECT_EQ(d.amount, 100.0);
  EXPECT_EQ(d.detail, "usdc=100");
  // Without a type the kind is "ledger". The amount is read from a JSON string here, the boolean
  // is left out, and the detail has its own key order, not that of the input.
  n.delta = json_io::JsonValue(boost::json::parse(R"({"token":"HYPE","amount":"0.25","fee":0.5,"x":true})"));
  const FundingLedgerRow t = non_funding_row(n);
  EXPECT_EQ(t.kind_label, "ledger");
  EXPECT_EQ(t.coin, "HYPE");
  EXPECT_EQ(t.amount, 0.25);
  EXPECT_EQ(t.detail, "fee=0.5 · amount=0.25 · token=HYPE");
}

TEST(SmartMoneyRows, SpotSummaryAndMarketContexts) {
  SmartMoneySnapshot s;
  s.spot_assets = {spot_asset_row({"USDC", 0, "10", "4", "10"}), spot_asset_row({"HYPE", 0, "2", "0", "50"})};
  EXPECT_EQ(s.spot_assets[0].available, 6.0);
  refresh_spot_asset_summary(s);
  // A second refresh must replace the summary row, not add another: one row remains, worth 10 + 50
  // = 60. The refresh also puts the larger holding first, which is why availability is checked
  // before it.
  refresh_spot_asset_summary(s);
  ASSERT_EQ(s.asset_summaries.size(), 1u);
  EXPECT_EQ(s.asset_summaries[0].label, "Spot 资产");
  EXPECT_EQ(s.asset_summaries[0].detail, "2 个现货余额");
  EXPECT_EQ(s.asset_summaries[0].value, 60.0);
  EXPECT_EQ(s.spot_assets[0].coin, "HYPE");

  std::map<std::string, PositionSnapshot> positions;
  positions["BTC"] = PositionSnapshot{"BTC", -2, 1000, 400, 0};
  positions["ETH"] = PositionSnapshot{"ETH", 1, 10, 9, 1};
  MarketContexts ctx;
  hl_common::types::PerpAssetCtx zero, eth;
  // A zero mark is no usable price, so BTC's mark comes from its position: 1000 / |-2| = 500. Its
  // funding rate is still taken.
  zero.markPx = "0";
  zero.funding = "0.0001";
  eth.markPx = "11";
  // Text that is not a number gives a rate of 0 and leaves the mark of 11 usable.
  eth.funding = "x";
  insert_market_contexts(ctx, {"BTC", "ETH"}, {zero, eth}, std::nullopt);
  apply_market_contexts(positions, ctx);
  EXPECT_EQ(positions["BTC"].mark_px, 500.0);
  EXPECT_EQ(positions["BTC"].funding_rate, 0.0001);
  EXPECT_EQ(positions["ETH"].mark_px, 11.0);
  EXPECT_EQ(positions["ETH"].funding_rate, 0.0);
}

TEST(SmartMoneyMarketSelection, PerpsNeverAskTheRegistry) {
  int asked = 0;
  set_market_lookup({[](std::string_view coin) -> std::optional<std::string> {
                       if (coin == "@107") return "HYPE/USDC";
                       return std::nullopt;
                     },
                     [&](std::string_view coin) -> std::optional<quillmarch::orderbook_data::MarketSel> {
                       ++asked;
                       if (coin == "@107") return quillmarch::orderbook_data::MarketSel{"@107", "Spot", 2, true};
                       return std::nullopt;
                     }});
  // GOLD is listed bare and OIL with its prefix, yet both must be found under the xyz: form.
  register_market_universes({{"", {"BTC"}, {5}}, {"xyz", {"GOLD", "xyz:OIL"}, {2, 3}}});
  auto btc = market_sel_for_coin("BTC");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(btc.provider, "Hyperliquid");
  EXPECT_EQ(btc.sz_decimals, 5u);
  EXPECT_FALSE(btc.spot);
  EXPECT_EQ(market_sel_for_coin("xyz:GOLD").sz_decimals, 2u);
  EXPECT_EQ(market_sel_for_coin("xyz:OIL").sz_decimals, 3u);
  EXPECT_EQ(market_sel_for_coin("@107").provider, "Spot");
  EXPECT_EQ(asked, 1);
  auto unknown = market_sel_for_coin("@9");
  EXPECT_TRUE(unknown.spot);
  EXPECT_EQ(unknown.sz_decimals, 5u);
  EXPECT_EQ(spot_base_asset_name("@107"), "HYPE");
  // The registry callback holds a reference to the local counter, so it must be gone before this
  // test returns.
  set_market_lookup({});
  EXPECT_EQ(spot_base_asset_name("@107"), "@107");
}

}  // namespace
