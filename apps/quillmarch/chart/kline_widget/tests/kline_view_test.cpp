#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_view.hpp>

#include "fake_host.hpp"

namespace {

using namespace quillmarch::kline_panel;
using namespace quillmarch::kline_widget;
using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FakeHost;
using kline_panel_testing::FakeStores;
constexpr std::int64_t kQuarterMs = 900'000;
constexpr std::int64_t kStart = 1'700'000'000'000 / kQuarterMs * kQuarterMs;

struct Chart {
  FakeHost host;
  FakeFeeds feeds;
  FakeStores stores;
  KlinePanel panel{host, feeds, stores, "BTC", "15m"};

  explicit Chart(std::size_t n, double close = 100) {
    quillmarch::set_locale("en");
    std::vector<KlineBar> bars;
    for (std::size_t i = 0; i < n; ++i)
      bars.push_back({kStart + static_cast<std::int64_t>(i) * kQuarterMs, close, close + 1, close - 1, close, 1});
    panel.candles = std::make_shared<const std::vector<KlineBar>>(std::move(bars));
    panel.pin_to_latest();
  }
};

quillmarch::kline_overlay::Round round(std::string coin, std::optional<std::int64_t> open,
                                       std::optional<std::int64_t> close) {
  quillmarch::kline_overlay::Round r;
  r.coin = std::move(coin);
  if (open) r.opened_at_ms = static_cast<std::uint64_t>(*open);
  if (close) r.closed_at_ms = static_cast<std::uint64_t>(*close);
  return r;
}

TEST(KlineView, StatusLine) {
  {  // Replay wins over a failed feed; the dot still follows the feed.
    Chart c(400);
    c.panel.status = "feed error";
    c.panel.stream_state = kStreamFailed;
    c.panel.enter_replay(300);
    EXPECT_EQ(status_line(c.panel), (StatusLine{"Bar Replay — not live", 3}));
  }
  {  // History end only while the first visible bar is below 300 and there are bars.
    Chart c(1000);
    c.panel.status = "live";
    c.panel.stream_state = kStreamLive;
    c.panel.history_exhausted = true;
    EXPECT_EQ(status_line(c.panel)->text, "live");  // pinned to the newest bars
    c.panel.scroll_x = 299;
    c.panel.sync_discrete_view();
    EXPECT_EQ(status_line(c.panel), (StatusLine{"No earlier history", 2}));
    c.panel.scroll_x = 300;
    c.panel.sync_discrete_view();
    EXPECT_EQ(status_line(c.panel)->text, "live");
  }
  {  // No text, no strip.
    Chart c(10);
    c.panel.status.clear();
    EXPECT_FALSE(status_line(c.panel));
  }
}

TEST(KlineView, RoundBeforeTheWindowAddsASuffix) {
  // The window shows bars 820 ..= 999 (pinned, 180 bars plus the right margin).
  const std::int64_t in_window = kStart + 900 * kQuarterMs;
  const std::int64_t before = kStart + 100 * kQuarterMs;
  const std::int64_t after_start_gone = kStart + 200 * kQuarterMs;
  const struct {
    const char* name;
    quillmarch::kline_overlay::Round r;
    bool suffix;
  } cases[] = {
      {"open round begun before", round("BTC", before, std::nullopt), true},
      {"closed inside the window", round("BTC", before, in_window), true},
      {"another coin", round("ETH", before, std::nullopt), false},
      {"starts inside the window", round("BTC", in_window, std::nullopt), false},
      {"ended before the window", round("BTC", before, after_start_gone), false},
      {"no start", round("BTC", std::nullopt, std::nullopt), false},
  };
  for (const auto& k : cases) {
    Chart c(1000);
    c.panel.status = "live";
    c.panel.overlay_rounds = {k.r};
    const auto line = status_line(c.panel);
    EXPECT_EQ(line->text, k.suffix ? "live · position opened before visible range" : "live") << k.name;
  }
}

TEST(KlineView, Decimals) {
  Chart spot(0);
  spot.panel.market = {"@1", "", 2, true};
  EXPECT_EQ(view_decimals(spot.panel), 6u);
  Chart perp(0);
  perp.panel.market = {"X", "", 7, false};
  EXPECT_EQ(view_decimals(perp.panel), 0u);
  Chart bars(10, 2.3);
  bars.panel.market.sz_decimals = 2;
  bars.panel.hovered_bar = 99;  // beyond the series: the newest bar decides
  EXPECT_EQ(view_decimals(bars.panel), 4u);
}

TEST(KlineView, MovingAverageLegend) {
  Chart c(0);
  auto set = c.panel.indicator_set();
  std::vector<std::string> texts;
  for (const auto& e : ma_legend(c.panel, *set, 2)) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"MA(7)", "MA(25)", "MA(99)", "MA(200)"}));

  Chart d(30, 100);
  set = d.panel.indicator_set();
  auto e = ma_legend(d.panel, *set, 2);
  EXPECT_EQ(e[0].text, "MA(7) 100.00");
  EXPECT_EQ(e[1].text, "MA(25) 100.00");
  EXPECT_EQ(e[2].text, "MA(99)");  // not enough bars: no value, full colour
  EXPECT_FALSE(e[2].dim);
  d.panel.ma_slots[0].visible = false;
  e = ma_legend(d.panel, *set, 2);
  EXPECT_EQ(e[0].text, "MA(7)");
  EXPECT_TRUE(e[0].dim);
  d.panel.hovered_bar = 3;  // before the 7th bar
  d.panel.ma_slots[0].visible = true;
  EXPECT_EQ(ma_legend(d.panel, *set, 2)[0].text, "MA(7)");
}

TEST(KlineView, CompareLabel) {
  Chart c(10, 100);
  EXPECT_EQ(compare_label(c.panel), "");
  c.panel.compare_coin = "ETH";
  EXPECT_EQ(compare_label(c.panel), "vs ETH  无重叠区间");
  // The chart is flat: the difference is minus the reference's change since the base bar.
  const struct {
    double other_last;
    const char* text;
  } cases[] = {{96.544, "vs ETH  +3.46%"}, {100.5, "vs ETH  -0.50%"}};
  for (const auto& k : cases) {
    std::map<std::int64_t, double> other;
    for (std::int64_t i = 0; i < 10; ++i) other[kStart + i * kQuarterMs] = 100;
    other[kStart + 9 * kQuarterMs] = k.other_last;
    c.panel.compare_series = std::make_shared<const std::map<std::int64_t, double>>(other);
    c.panel.scroll_x = 0;
    const std::string got = compare_label(c.panel);
    EXPECT_EQ(got, k.text);
  }
}

TEST(KlineView, LargeTradeLabel) {
  Chart c(10);
  EXPECT_FALSE(large_trade_label(c.panel, 0));
  c.panel.show_bubbles = true;
  EXPECT_EQ(large_trade_label(c.panel, 0), "大单 · 样本不足");
  // 60 equal notionals x give the threshold max(p95, 5 x median) = 5x.
  const struct {
    double x;
    const char* amount;
  } cases[] = {{2'345'678.0 / 5, "2.35M"}, {15'300.0 / 5, "15.3K"}, {850.0 / 5, "850"}};
  for (const auto& k : cases) {
    c.panel.tape.recent_notionals.assign(60, k.x);
    c.panel.tape.large_trades.clear();
    EXPECT_EQ(large_trade_label(c.panel, 0), std::string("大单 ≥ $") + k.amount + " · 暂无");
  }
  // The oldest kept large trade, in local time of day (here UTC+8): 23:59:59 UTC is 07:59:59.
  c.panel.tape.large_trades.push_back({1'700'006'399'000 + 86'400'000, 1, 1, true});
  c.panel.tape.large_trades.push_back({1'700'006'399'000, 1, 1, true});
  EXPECT_EQ(large_trade_label(c.panel, 8 * 3600), "大单 ≥ $850 · 自 07:59:59 起");
}

TEST(KlineView, ToolbarButtonsAndClicks) {
  Chart c(10);
  auto b = toolbar(c.panel);
  ASSERT_EQ(b.size(), 14u + 1 + 1 + 7 + 1);
  for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(b[i].active, b[i].label == "15m") << b[i].label;
  EXPECT_EQ(b[3].id, "kline-interval-3");
  // The current interval's button does not reload; another one switches.
  const auto subs = c.feeds.candle_subs.size();
  EXPECT_FALSE(toolbar_click(c.panel, "kline-interval-3"));
  EXPECT_EQ(c.feeds.candle_subs.size(), subs);
  EXPECT_TRUE(toolbar_click(c.panel, "kline-interval-5"));
  EXPECT_EQ(c.panel.interval, "1h");
  EXPECT_TRUE(toolbar(c.panel)[5].active);
  EXPECT_FALSE(toolbar_click(c.panel, "kline-interval-14"));
  EXPECT_FALSE(toolbar_click(c.panel, "kline-interval-"));

  // Style: four clicks come back to candles, each refits the price.
  const char* labels[] = {"~平均足", "线", "面积", "蜡烛"};
  for (const char* l : labels) {
    c.panel.price_range = PriceRange{1, 2};
    EXPECT_TRUE(toolbar_click(c.panel, "kline-style"));
    EXPECT_FALSE(c.panel.price_range);
    EXPECT_EQ(toolbar(c.panel)[14].label, l);
  }
  EXPECT_FALSE(toolbar(c.panel)[14].active);

  c.panel.compare_coin = "ETH";
  EXPECT_EQ(toolbar(c.panel)[15].label, "vs ETH");
  EXPECT_TRUE(toolbar(c.panel)[15].active);

  // VWAP: dimmed and inert from one day up, working on 12h.
  for (const auto& [iv, works] : {std::pair{"1d", false}, {"12h", true}, {"1M", false}}) {
    c.panel.set_interval(iv);
    const bool before = c.panel.show_vwap;
    const auto vwap = toolbar(c.panel)[19];
    EXPECT_EQ(vwap.id, "kline-vwap-toggle");
    EXPECT_EQ(vwap.enabled, works) << iv;
    EXPECT_EQ(toolbar_click(c.panel, "kline-vwap-toggle"), works);
    EXPECT_EQ(c.panel.show_vwap, works ? !before : before);
  }
  // Each overlay toggle flips its flag.
  EXPECT_TRUE(toolbar_click(c.panel, "kline-stats-toggle"));
  EXPECT_TRUE(c.panel.show_stats);
  // Privacy: kept in the row but not drawn while there are no rays.
  EXPECT_FALSE(toolbar(c.panel).back().visible);
  c.panel.ray_position = quillmarch::kline_rays::RayPosition{"1", "100", std::nullopt, true};
  c.panel.rebuild_rays();
  EXPECT_TRUE(toolbar(c.panel).back().visible);
  EXPECT_TRUE(toolbar_click(c.panel, "kline-privacy-toggle"));
  EXPECT_TRUE(c.panel.privacy);
}

TEST(KlineView, ReplayBarTexts) {
  Chart c(1001);
  EXPECT_EQ(speed_name(0), "0.5×");
  c.panel.enter_replay(300);
  std::vector<std::string> speeds;
  for (int i = 0; i < 5; ++i) {
    c.panel.replay_speed();
    speeds.push_back(std::string(speed_name(c.panel.replay->speed)));
  }
  EXPECT_EQ(speeds, (std::vector<std::string>{"2×", "4×", "10×", "0.5×", "1×"}));
  // A press at the middle of the strip lands on bar 500, at its end on 1000 with a full fill.
  c.panel.replay->playing = true;
  c.panel.replay_seek(0.5);
  EXPECT_EQ(c.panel.replay->cursor, 500u);
  EXPECT_FALSE(c.panel.replay->playing);
  EXPECT_DOUBLE_EQ(replay_fill(c.panel), 0.5);
  c.panel.replay_seek(1.0);
  EXPECT_EQ(c.panel.replay->cursor, 1000u);
  EXPECT_DOUBLE_EQ(replay_fill(c.panel), 1.0);
  EXPECT_TRUE(replay_at_end(c.panel));
  EXPECT_EQ(replay_position(c.panel), "Caught up with live — exit replay to resume");
  c.panel.replay_play();  // at the end play stays paused
  EXPECT_FALSE(c.panel.replay->playing);
  // Back at bar 0 stays at 0.
  c.panel.replay_seek(0);
  c.panel.replay_back();
  EXPECT_EQ(c.panel.replay->cursor, 0u);
  c.panel.replay_forward();
  EXPECT_EQ(c.panel.replay->cursor, 1u);
  c.panel.replay_play();
  EXPECT_TRUE(c.panel.replay->playing);
}

TEST(KlineView, ReplayPositionInUtcPlusEight) {
  // 2025-03-01 00:30 UTC opens the newest shown bar.
  Chart c(0);
  const std::int64_t t = 1'740'789'000'000;
  std::vector<KlineBar> bars;
  for (int i = 0; i < 3; ++i) bars.push_back({t + i * kQuarterMs, 1, 1, 1, 1, 1});
  c.panel.candles = std::make_shared<const std::vector<KlineBar>>(std::move(bars));
  c.panel.enter_replay(0);
  c.panel.replay_seek(0);
  EXPECT_EQ(replay_position(c.panel), "2025/03/01 08:30");
}

}  // namespace
