/*
 * Checks the news rules mostly through tables of inputs and expected results, with the failing
 * input printed where a loop runs them. Symbol lookups run against market rows the test registers
 * itself, and link checks build a backend message first, so they cover from_message as well. The
 * age test switches the program's locale and puts it back at the end.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/i18n.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/news_data.hpp>

namespace {

namespace news_nd = quillmarch::news_data;
namespace md = quillmarch::market_data;

TEST(NewsBaseCoin, CutsOneQuoteSuffix) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // Covers padding, mixed case, a quote standing alone, text without a quote, and blank input.
  // XBUSD gives X because BUSD is tried before USD, which would have left XB.
  const std::vector<Case> cases = {
      {"BTCUSDT", "BTC"},   {" ethusdt  ", "ETH"}, {"ETHFDUSD", "ETH"},   {"XBUSD", "X"},   {"solusd", "SOL"},
      {"ETH/USDT", "ETH/"}, {"USDC", "USDC"},      {"usdt", "USDT"},      {"USD", "USD"},   {"hypeUSDH", "HYPE"},
      {"比特币", "比特币"}, {"", std::nullopt},    {" \t", std::nullopt}, {"DOGE", "DOGE"},
  };
  for (const auto& c : cases) EXPECT_EQ(news_nd::base_coin(c.in), c.out) << c.in;
}

// Fills only the name, provider and volume; the other fields keep their defaults.
md::MarketRow perp(std::string name, std::string provider, double volume) {
  md::MarketRow r;
  r.name = std::move(name);
  r.provider = std::move(provider);
  r.day_volume = volume;
  return r;
}

TEST(NewsResolveMarket, ExactKeyThenBaseCoinThenBusiestVenue) {
  // Must run before the lookups below, which read the registry. The busiest NWST row stands
  // between two quieter ones, so taking simply the first or the last would fail.
  md::register_market_rows({perp("NWSA", "vorn", 10), perp("aaa:NWST", "aaa", 5'000'000),
                            perp("bbb:NWST", "bbb", 9'000'000), perp("ccc:NWST", "ccc", 1'000),
                            perp("xx:NWSB", "xx", 1), perp("yy:NWSBX", "yy", 100)});
  // Reduces a selection to its coin, with "-" for no market, so that each expectation fits on one
  // line.
  auto coin = [](std::string_view s) {
    auto sel = news_nd::resolve_market(s);
    return sel ? sel->coin : std::string("-");
  };
  EXPECT_EQ(coin("nwsa"), "NWSA");
  EXPECT_EQ(coin(" NWSAUSDT "), "NWSA");  // through the base coin
  EXPECT_EQ(coin("nwst"), "bbb:NWST");    // only on builder venues: the largest volume
  EXPECT_EQ(coin("NWSTUSDC"), "bbb:NWST");
  // NWSBX has the larger volume, 100 against 1, so matching by prefix would pick yy:NWSBX here.
  EXPECT_EQ(coin("nwsb"), "xx:NWSB");  // the coin after the colon must match whole
  EXPECT_EQ(coin("aaa:nwst"), "-");    // upper-cased, "AAA:NWST" is no key
  EXPECT_EQ(coin("NWSZ"), "-");
  EXPECT_EQ(coin("  "), "-");
  const auto sel = news_nd::resolve_market("nwst");
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->provider, "bbb");
  EXPECT_FALSE(sel->spot);
}

TEST(NewsItemLink, NeedsDoneAndForBtcABitcoinTag) {
  struct Case {
    const char* symbol;
    const char* ai_status;
    std::vector<std::string> tags;
    std::optional<std::string> link;
  };
  // The BTC rows differ mainly in their tags: without a Bitcoin tag there is no link even when the
  // status is done. The status rows show that neither another case nor a trailing space is
  // accepted.
  const std::vector<Case> cases = {
      {"BTC", "done", {"ETF", "美股"}, std::nullopt},
      {"BTC", "done", {"ETF", "美股", "Btc"}, "BTC"},
      {" btcusdt ", "done", {"比特币"}, "btcusdt"},  // trimmed, not its base coin
      {"ETH", "done", {}, "ETH"},
      {"ETH", "Done", {}, std::nullopt},
      {"ETH", "done ", {}, std::nullopt},
      {"ETH", "", {}, std::nullopt},
      {"  ", "done", {"btc"}, std::nullopt},
      {"BTC", "done", {"btcs"}, std::nullopt},
  };
  for (const auto& c : cases) {
    supabase_news::SupabaseMessage m;
    m.symbol = c.symbol;
    m.ai_status = c.ai_status;
    // Writes the tags as one text, such as "#ETF #美股 #Btc ", which from_message then has split
    // into a list again.
    for (const auto& tag : c.tags) m.tags += "#" + tag + " ";
    const auto item = news_nd::NewsItem::from_message(m);
    const auto link = item.linkable_symbol();
    // The view is copied into a string so that both sides compare as optional strings; item is
    // still alive here, so the view is valid.
    EXPECT_EQ(link ? std::optional<std::string>(std::string(*link)) : std::nullopt, c.link)
        << c.symbol << " / " << c.ai_status;
  }
}

TEST(NewsItemFromMessage, TakesTheClientsReadings) {
  supabase_news::SupabaseMessage m;
  m.id = -7;
  m.channel_name = "chan";
  // The bracketed part becomes the title and the rest the body, without the surrounding spaces.
  m.summary = "【标题】 正文 ";
  m.symbol = " eth ";
  m.tags = "#利空 #ETH #中性 ##DeFi";
  m.created_at = "2025-01-02T03:04:05.678+00:00";
  m.ai_status = "done";
  const auto item = news_nd::NewsItem::from_message(m);
  EXPECT_EQ(item.title, "标题");
  EXPECT_EQ(item.body, "正文");
  EXPECT_EQ(item.symbol, " eth ");
  // The sentiment words 利空 and 中性 are not kept as tags, and the doubled # adds no empty one.
  EXPECT_EQ(item.tags, (std::vector<std::string>{"ETH", "DeFi"}));
  EXPECT_EQ(item.channel, "chan");
  EXPECT_EQ(item.id, -7);
  // The .678 seconds are dropped, so the value ends in 000.
  EXPECT_EQ(item.ts_ms, 1'735'787'045'000u);
  EXPECT_TRUE(item.ai_done);
  EXPECT_EQ(item.sentiment, news_nd::Sentiment::Bearish);
  // Text that is no date gives 0, which relative_time_text writes as unknown time.
  m.created_at = "soon";
  EXPECT_EQ(news_nd::NewsItem::from_message(m).ts_ms, 0u);
}

TEST(NewsRelativeTime, AgesInBothLocales) {
  struct Case {
    std::uint64_t now, ts;
    const char* en;
    const char* zh;
  };
  const std::uint64_t base = 1'700'000'000'000;
  // Each unit is tried at its exact start and one millisecond before it: 59,999 ms is still just
  // now, 60,000 ms is 1 minute. The first row lies 5 seconds in the future, and a zero timestamp
  // stays unknown even when now is 0 too.
  const std::vector<Case> cases = {
      {base, base + 5'000, "just now", "刚刚"},       {base + 59'999, base, "just now", "刚刚"},
      {base + 60'000, base, "1m ago", "1 分钟前"},    {base + 3'599'999, base, "59m ago", "59 分钟前"},
      {base + 3'600'000, base, "1h ago", "1 小时前"}, {base + 86'399'999, base, "23h ago", "23 小时前"},
      {base + 86'400'000, base, "1d ago", "1 天前"},  {base + 10 * 86'400'000ull, base, "10d ago", "10 天前"},
      {base, 0, "unknown time", "时间未知"},          {0, 0, "unknown time", "时间未知"},
  };
  // The locale outlives this test, so the earlier one is saved here. The checks use EXPECT, which
  // carries on after a mismatch, so the restoring call at the end is still reached.
  const std::string before = quillmarch::locale();
  for (const auto& c : cases) {
    quillmarch::set_locale("en");
    EXPECT_EQ(news_nd::relative_time_text(c.now, c.ts), c.en) << c.now - c.ts;
    quillmarch::set_locale("zh-CN");
    EXPECT_EQ(news_nd::relative_time_text(c.now, c.ts), c.zh) << c.now - c.ts;
  }
  quillmarch::set_locale(before);
}

}  // namespace
