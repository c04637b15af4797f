/*
 * Pins the helpers behind the bar to exact texts, tones and sizes, so a change in wording,
 * rounding or a threshold shows up here. Tables of inputs sit on both sides of the limits where a
 * result changes. The market lookup runs against a fake registry held in maps, and the display
 * names come from the base services class. Each test builds its own data, so the tests can run in
 * any order.
 */
#include <map>

#include <gtest/gtest.h>

#include <quillmarch/address_bar.hpp>
#include <quillmarch/address_bar_services.hpp>

namespace ab = quillmarch::address_bar;
namespace sm = quillmarch::smart_money::signal_engine;
using quillmarch::market_sel::MarketSel;

// Two cases straddle the 64-bit limit: 2^64 - 1 is grouped and 2^64 comes back as typed. One
// leading plus is dropped, but a second sign, a space, a point or a minus leaves the text as it
// was.
TEST(TopBarFigures, WholeWithCommas) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"},
      {"999", "999"},
      {"1000", "1,000"},
      {"1234567", "1,234,567"},
      {"+1000", "1,000"},
      {"007", "7"},
      {"18446744073709551615", "18,446,744,073,709,551,615"},
      {"18446744073709551616", "18446744073709551616"},
      {"+", "+"},
      {"-", "-"},
      {"", ""},
      {"-1234", "-1234"},
      {"12.5", "12.5"},
      {"+-1", "+-1"},
      {"++1", "++1"},
      {" 12", " 12"},
      {"+abc", "+abc"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(ab::whole_with_commas(in), want) << in;
}

// Text before the last colon must not count: "a:b:HYPE" is 1 by its H, and "xyz:" has nothing left
// to read. In "kBONK" the small k decides, giving 2 where the B would give 0.
TEST(TopBarFigures, MarketSymbolGroup) {
  const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
      {"BTC", 0},          {"ETH", 1},      {"SOL", 4},   {"ZEC", 5},   {"123", std::nullopt},  {"xyz:", std::nullopt},
      {"xyz:1000PEPE", 3}, {"xyz:SKHX", 4}, {"kBONK", 2}, {"kPEPE", 2}, {"@107", std::nullopt}, {"a:b:HYPE", 1},
      {"", std::nullopt},
  };
  for (auto [in, want] : cases) EXPECT_EQ(ab::market_symbol_group(in), want) << in;
}

// 999.994 and 99.9996 sit just under a band limit and keep the decimals of their unrounded value,
// even where the text rounds up to 100. Zero, negative, infinite and NaN prices end as the same
// dash as a missing one.
TEST(TopBarFigures, PriceTextWithoutSelection) {
  const std::pair<std::optional<double>, const char*> cases[] = {
      {1234.567, "1,235"},
      {512.3456, "512.35"},
      {0.012345, "0.0123"},
      {0.00001234, "0.00001234"},
      {1000.0, "1,000"},
      {999.994, "999.99"},
      {99.9996, "100.000"},
      {1234567.0, "1,234,567"},
      {std::nullopt, "—"},
      {0.0, "—"},
      {-5.0, "—"},
      {std::numeric_limits<double>::infinity(), "—"},
      {std::numeric_limits<double>::quiet_NaN(), "—"},
  };
  // An empty optional can't be read, so a failure for the missing price is labelled -1.
  for (auto [in, want] : cases) EXPECT_EQ(ab::price_text(in, std::nullopt), want) << (in ? *in : -1);
}

TEST(TopBarFigures, PriceTextWithSelectionUsesMarketDecimals) {
  // Size decimals 5 on a perpetual leave one price decimal; five significant figures would want more.
  const MarketSel btc{"BTC", "Hyperliquid", 5, false};
  EXPECT_EQ(ab::price_text(97123.456, btc), "97,123");
  const MarketSel small{"kPEPE", "Hyperliquid", 0, false};
  // The selection gives this price six decimals; without one it would fall in the four-decimal
  // band and read "0.0123".
  EXPECT_EQ(ab::price_text(0.0123456, small), "0.012346");
}

// 99 and 100, then 249 and 250, stand on either side of the two thresholds.
TEST(TopBarFigures, LatencyBands) {
  using T = ab::Tone;
  const std::tuple<std::optional<std::uint32_t>, const char*, T> cases[] = {
      {42u, "42ms", T::Up},
      {99u, "99ms", T::Up},
      {100u, "100ms", T::Gold},
      {249u, "249ms", T::Gold},
      {250u, "250ms", T::Down},
      {std::nullopt, "—", T::Down},
      {4294967295u, "4294967295ms", T::Down},
  };
  for (auto [in, text, tone] : cases) {
    const auto f = ab::latency_figure(in);
    EXPECT_EQ(f.value, text);
    EXPECT_EQ(f.tone, tone) << text;
  }
}

// 840 is exactly 70 percent of 1200 and 1104 exactly 92 percent, so both thresholds belong to the
// higher band. Counts above the budget are printed as they are, not capped.
TEST(TopBarFigures, RateBands) {
  using T = ab::Tone;
  const std::tuple<std::uint32_t, const char*, T> cases[] = {
      {0, "0/1200", T::Up},
      {839, "839/1200", T::Up},
      {840, "840/1200", T::Gold},
      {1103, "1103/1200", T::Gold},
      {1104, "1104/1200", T::Down},
      {1300, "1300/1200", T::Down},
      {4294967295u, "4294967295/1200", T::Down},
  };
  for (auto [used, text, tone] : cases) {
    const auto f = ab::rate_figure(used, ab::RateEndpoint::Official, "Gateway", "Config error");
    EXPECT_EQ(f.value, text);
    EXPECT_EQ(f.tone, tone) << text;
  }
  // The count of 1300 would be Down on the official endpoint; here it must affect neither text nor
  // tone.
  const auto gw = ab::rate_figure(1300, ab::RateEndpoint::Gateway, "网关", "配置错误");
  EXPECT_EQ(gw.value, "网关");
  EXPECT_EQ(gw.tone, T::Muted);
  const auto bad = ab::rate_figure(0, ab::RateEndpoint::ConfigError, "网关", "配置错误");
  EXPECT_EQ(bad.value, "配置错误");
  EXPECT_EQ(bad.tone, T::Down);
}

// BTC is in both sources and pinned as well, yet appears once. "#1", "@107" and "123" fail the
// filter. Small letters sort after capitals, which puts kPEPE behind ETH.
TEST(TopBarPicker, CandidatesJoinSortDedupeAndKeepThePinnedSymbol) {
  const std::vector<std::string> pulse{"ETH", "BTC", "#1", "@107", "123"};
  const std::vector<std::string> perps{"BTC", "xyz:SKHX", "kPEPE"};
  EXPECT_EQ(ab::picker_candidates(pulse, perps, "BTC"), (std::vector<std::string>{"BTC", "ETH", "kPEPE", "xyz:SKHX"}));
  // A pinned market missing from both sources still appears, in byte order.
  EXPECT_EQ(ab::picker_candidates(pulse, perps, "DOGE"),
            (std::vector<std::string>{"BTC", "DOGE", "ETH", "kPEPE", "xyz:SKHX"}));
  // A pinned "#" or group-less symbol is never added.
  EXPECT_EQ(ab::picker_candidates({}, {}, "#5"), std::vector<std::string>{});
  EXPECT_EQ(ab::picker_candidates({}, {}, "@1"), std::vector<std::string>{});
  // With both sources empty, the pinned market alone makes up the list.
  EXPECT_EQ(ab::picker_candidates({}, {}, "HYPE"), std::vector<std::string>{"HYPE"});
}

TEST(TopBarPicker, TopMarketsAndGroupRows) {
  // These two fail the filter and must not use up places: the ten run from AX to JX, where a limit
  // on entries read would stop at HX.
  std::vector<std::string> by_volume{"#9", "@3"};
  for (char c = 'A'; c <= 'L'; ++c) by_volume.push_back(std::string(1, c) + "X");
  const auto top = ab::picker_top_markets(by_volume);
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top.front(), "AX");
  EXPECT_EQ(top.back(), "JX");

  const std::vector<std::string> candidates{"ADA", "BTC", "ETH", "kPEPE", "xyz:SKHX", "ZEC"};
  EXPECT_EQ(ab::picker_group_rows(candidates, 0), (std::vector<std::string>{"ADA", "BTC"}));
  // The k decides the group, not the P, which would give 3.
  EXPECT_EQ(ab::picker_group_rows(candidates, 2), std::vector<std::string>{"kPEPE"});
  EXPECT_EQ(ab::picker_group_rows(candidates, 7), std::vector<std::string>{"ZEC"});  // above 5 reads as 5
}

TEST(TopBarPicker, ListIndicatorArithmetic) {
  auto li = ab::picker_list_indicator(0, 0);
  EXPECT_EQ(li.viewport, 40);
  EXPECT_FALSE(li.shown);
  li = ab::picker_list_indicator(8, 0);
  EXPECT_EQ(li.viewport, 240);
  EXPECT_FALSE(li.shown);
  li = ab::picker_list_indicator(9, 0);
  EXPECT_EQ(li.viewport, 260);
  EXPECT_EQ(li.content, 268);
  ASSERT_TRUE(li.shown);
  EXPECT_EQ(li.track, 252);
  // 252 * 260 / 268, the track scaled by the share of the content in view.
  EXPECT_NEAR(li.thumb_length, 244.48, 0.05);
  EXPECT_EQ(li.thumb_top, 0);
  // The whole scroll range is 268 - 260 = 8, so -8 puts the thumb at the end of its travel.
  li = ab::picker_list_indicator(9, -8);  // fully scrolled
  EXPECT_NEAR(li.thumb_top, 252 - 244.48, 0.05);
  li = ab::picker_list_indicator(9, -1000);  // progress clamps at 1
  EXPECT_NEAR(li.thumb_top, 252 - 244.48, 0.05);
  li = ab::picker_list_indicator(9, 50);  // overscroll at the top clamps at 0
  EXPECT_EQ(li.thumb_top, 0);
  // 500 rows make 14998 of content, so the scaled thumb would be about 4.4 long. The offset lies
  // beyond the range of 14738, which leaves the thumb at the bottom.
  li = ab::picker_list_indicator(500, -20000);
  EXPECT_EQ(li.thumb_length, 36);  // raised to the minimum
  EXPECT_NEAR(li.thumb_top, 252 - 36, 0.01);

  EXPECT_EQ(ab::clock_list_thumb_top(0), 0);
  // Half of the fixed range of 212 gives half of the travel.
  EXPECT_NEAR(ab::clock_list_thumb_top(-106), 125.94833f / 2, 1e-3);
  EXPECT_NEAR(ab::clock_list_thumb_top(-9999), 125.94833f, 1e-3);
  EXPECT_EQ(ab::clock_list_thumb_top(30), 0);
}

// The expected names follow fallback_display_name: one coin has a name of its own, and others lose
// everything up to the last colon, so "a:b:" leaves an empty name.
TEST(TopBarPicker, RowTextAndDefaultDisplayName) {
  ab::KnowsNothingServices none;
  EXPECT_EQ(ab::picker_row_text("xyz:SKHX", none.market_display_name("xyz:SKHX")), "SKHYNIX · xyz:SKHX");
  EXPECT_EQ(ab::picker_row_text("BTC", none.market_display_name("BTC")), "BTC");
  EXPECT_EQ(none.market_display_name("xyz:TSLA"), "TSLA");
  EXPECT_EQ(none.market_display_name("a:b:"), "");
}

namespace {

// Answers four lookups from maps that a test fills and leaves the rest to the base class. A
// missing key gives an empty optional, or an alias result without a coin.
class FakeRegistry : public ab::KnowsNothingServices {
 public:
  // std::less<> lets find take a string_view without building a string first.
  std::map<std::string, MarketSel, std::less<>> sels;
  std::map<std::string, double, std::less<>> marks, pulse;
  std::map<std::string, ab::AliasResolution, std::less<>> aliases;
  std::optional<MarketSel> market_selection(std::string_view c) const override {
    auto it = sels.find(c);
    return it == sels.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<double> market_mark_price(std::string_view c) const override {
    auto it = marks.find(c);
    return it == marks.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<double> pulse_price(std::string_view c) const override {
    auto it = pulse.find(c);
    return it == pulse.end() ? std::nullopt : std::optional(it->second);
  }
  ab::AliasResolution resolve_perp_market_alias(std::string_view t) const override {
    auto it = aliases.find(t);
    return it == aliases.end() ? ab::AliasResolution{} : it->second;
  }
};

}  // namespace

// The distinct prices show which source answered: 500 and 499 belong to the selected coin, 7 and
// 0.1 to the typed text.
TEST(TopBarPills, TopMarketDataFollowsAliasesAndPriceOrder) {
  FakeRegistry r;
  r.sels["xyz:SKHX"] = MarketSel{"xyz:SKHX", "xyz", 2, false};
  r.aliases["SKHYNIX"] = {"xyz:SKHX", {}};
  r.aliases["SK"] = {std::nullopt, {"xyz:SKHX", "xyz:SKH2"}};
  r.marks["xyz:SKHX"] = 500;
  r.pulse["xyz:SKHX"] = 499;
  r.marks["SK"] = 7;
  r.pulse["DOGE"] = 0.1;

  auto d = ab::top_market_data(r, "SKHYNIX");
  ASSERT_TRUE(d.selection);
  EXPECT_EQ(d.selection->coin, "xyz:SKHX");
  EXPECT_EQ(d.price, 500);
  d = ab::top_market_data(r, "SK");  // ambiguous: no selection, the typed text's mark price
  EXPECT_FALSE(d.selection);
  EXPECT_EQ(d.price, 7);
  r.marks.erase("xyz:SKHX");
  // SKHYNIX itself has no price in either map, so the lookup passes over its mark price and
  // reaches the coin's pulse price.
  EXPECT_EQ(ab::top_market_data(r, "SKHYNIX").price, 499);  // the selection's pulse price
  d = ab::top_market_data(r, "DOGE");
  EXPECT_FALSE(d.selection);
  EXPECT_EQ(d.price, 0.1);
  // With nothing known the price stays empty; it doesn't turn into zero.
  EXPECT_FALSE(ab::top_market_data(ab::KnowsNothingServices{}, "BTC").price);
}

TEST(TopBarBell, States) {
  using B = ab::BellState;
  EXPECT_EQ(ab::bell_state(std::nullopt, 0, 1000), B::Quiet);
  EXPECT_EQ(ab::bell_state(std::nullopt, 3, 1000), B::Unread);
  EXPECT_EQ(ab::bell_state(2000, 3, 1000), B::Muted);
  EXPECT_EQ(ab::bell_state(1000, 3, 1000), B::Unread);  // the mute has run out at its end
  EXPECT_EQ(ab::bell_state(999, 0, 1000), B::Quiet);
}

// One row is raised from 58 to 86, and ten rows are cut from 580 to 360. One expanded row, 58 +
// 132 = 190, lies between the limits and stays as computed.
TEST(TopBarBell, ListHeights) {
  EXPECT_EQ(ab::notification_list_height(0, false), 72);
  EXPECT_EQ(ab::notification_list_height(0, true), 72);
  EXPECT_EQ(ab::notification_list_height(1, false), 86);
  EXPECT_EQ(ab::notification_list_height(2, true), 248);
  EXPECT_EQ(ab::notification_list_height(10, false), 360);
  EXPECT_EQ(ab::notification_list_height(1, true), 190);
}

TEST(TopBarBell, TimesAtFixedUtcPlus8) {
  // 2026-12-17 02:00:00 UTC is 10:00 at UTC+8; one hour later shows 11:00 of the same day.
  const std::uint64_t ten = 1797472800000ull;
  EXPECT_EQ(ab::utc8_text(ten), "12-17 10:00");
  EXPECT_EQ(ab::utc8_text(ten + 3600 * 1000), "12-17 11:00");
  EXPECT_EQ(ab::utc8_text(0), "01-01 08:00");
  EXPECT_EQ(ab::utc8_text(1798761599000ull), "01-01 07:59");  // 2026-12-31 23:59:59 UTC
  EXPECT_EQ(ab::utc8_text(1798732800000ull), "01-01 00:00");  // 2026-12-31 16:00 UTC
  // One millisecond before midnight at UTC+8 still reads 23:59, because the milliseconds are cut
  // off, not rounded.
  EXPECT_EQ(ab::utc8_text(1798732799999ull), "12-31 23:59");
  // The largest input only has to give some text; its date isn't pinned.
  EXPECT_FALSE(ab::utc8_text(std::numeric_limits<std::uint64_t>::max()).empty());
}

TEST(TopBarBell, RowTexts) {
  sm::ObservedActivity a;
  a.side = sm::ObservedActivitySide::Sell;
  a.fill_count = 1;
  a.size = 0.5;
  a.price = 60000;
  a.notional = 30000;
  EXPECT_EQ(ab::notification_summary(a), "卖出 · 1 笔 · 数量 0.500000 · 均价 60000.000000 · 名义金额 30000.00");
  // The kind is still at its default here, which selects the text for a new trade.
  EXPECT_EQ(ab::notification_event_text(a), "关注地址出现新成交");
  a.is_twap = true;
  a.side = sm::ObservedActivitySide::Unknown;
  EXPECT_TRUE(ab::notification_summary(a).starts_with("TWAP · 方向未知 · "));
  EXPECT_EQ(ab::notification_event_text(a), "关注地址出现新 TWAP 成交 · TWAP 分片成交");
  a.kind = sm::ObservedActivityKind::OrderCancelled;
  // The cancelled kind has its own verb in the TWAP column, and the suffix is added to it as to
  // the other TWAP texts.
  EXPECT_EQ(ab::notification_event_text(a), "关注地址终止 TWAP 委托 · TWAP 分片成交");
}

TEST(TopBarClock, CustomOffsetCheck) {
  // Empty input is accepted and stored as UTC+0, so it doesn't produce the hint.
  auto o = ab::check_clock_offset("", false);
  EXPECT_EQ(o.stored, "UTC+0");
  EXPECT_EQ(o.toast_title, "Timezone changed to UTC+0");
  o = ab::check_clock_offset("  utc+08:00 ", true);
  EXPECT_EQ(o.stored, "UTC+8");
  EXPECT_EQ(o.toast_title, "时区已切换为 UTC+8");
  // Half an hour past the upper limit is refused: nothing is stored and the title becomes the
  // hint.
  o = ab::check_clock_offset("UTC+14:30", false);
  EXPECT_FALSE(o.stored);
  EXPECT_EQ(o.toast_title, "Enter UTC+8 or UTC-5:30, from UTC-14 to UTC+14");
  // Only fixed offsets pass; the name of a time zone is refused.
  o = ab::check_clock_offset("Asia/Tokyo", true);
  EXPECT_FALSE(o.stored);
  EXPECT_EQ(o.toast_title, "请输入 UTC+8 或 UTC-5:30，范围 UTC-14 到 UTC+14");
}

// An unknown icon still gets a general label in the chosen language. The language rule looks at
// the leading "zh", so a region tag may follow, while a single "z" is too short.
TEST(TopBarWidgets, TooltipsAndLanguageRule) {
  EXPECT_EQ(ab::icon_tooltip_label("bell", false), "Notifications");
  EXPECT_EQ(ab::icon_tooltip_label("bell", true), "通知");
  EXPECT_EQ(ab::icon_tooltip_label("nope", false), "Action");
  EXPECT_EQ(ab::icon_tooltip_label("nope", true), "功能按钮");
  EXPECT_TRUE(ab::is_zh("zh-CN"));
  EXPECT_TRUE(ab::is_zh("zh"));
  EXPECT_FALSE(ab::is_zh("z"));
  EXPECT_FALSE(ab::is_zh("en"));
}
