/*
 * Checks how a KlineSettings record becomes panel state and how that state becomes a record again.
 * apply_settings normalises the pane list, style name, moving-average periods and interval, and
 * keeps the result in saved_settings; settings_snapshot yields a record that can be applied again
 * without effect. The fake feeds log subscriptions and requests, which lets the tests tell a real
 * interval change from one that must start nothing.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_panel.hpp>
#include <quillmarch/layout.hpp>

#include "fake_host.hpp"

namespace {

using namespace quillmarch::kline_panel;
using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FakeHost;
using kline_panel_testing::FakeStores;
using quillmarch::kline_layout::SubPaneKind;
using quillmarch::layout::KlineSettings;

// The panel is built without a market or interval and so starts on BTC at 15m, which the interval
// test relies on.
struct SettingsChart {
  FakeHost host;
  FakeFeeds feeds;
  FakeStores stores;
  KlinePanel panel{host, feeds, stores};
};

TEST(KlineSettings, PanesAreDedupedClampedAndCompletedInDefaultOrder) {
  SettingsChart ch;
  KlineSettings s;
  // The first cvd entry wins and its 0.9 is cut to 0.5, the unknown kind is dropped, and both 0.01
  // and NaN become 0.05. Kinds missing from the record follow the listed ones with their default
  // ratios, so three usable entries still give seven panes.
  s.panes = {{"cvd", 0.9, true},
             {"cvd", 0.1, false},
             {"nope", 0.2, true},
             {"rsi", 0.01, true},
             {"oi", std::numeric_limits<double>::quiet_NaN(), false}};
  ch.panel.apply_settings(s);
  using K = SubPaneKind;
  const std::vector<quillmarch::kline_layout::PaneCfg> want = {
      {K::Cvd, 0.5, true},     {K::Rsi, 0.05, true},    {K::Oi, 0.05, false},  {K::Volume, 0.22, true},
      {K::Pulse, 0.15, false}, {K::Depth, 0.15, false}, {K::Macd, 0.15, false}};
  EXPECT_EQ(ch.panel.panes, want);
}

TEST(KlineSettings, StyleMovingAveragesAndSwitches) {
  // One chart takes these in turn, so the order of rows matters: "bars" and "Line" match no name,
  // the match being case-sensitive, and both leave the 3 that "area" set.
  const struct {
    std::string style;
    std::uint8_t want;
  } styles[] = {{"candle", 0}, {"heiken_ashi", 1}, {"line", 2}, {"area", 3}, {"bars", 3}, {"Line", 3}};
  SettingsChart ch;
  for (const auto& c : styles) {
    KlineSettings s;
    s.style = c.style;
    ch.panel.apply_settings(s);
    EXPECT_EQ(ch.panel.style, c.want) << c.style;  // an unknown name keeps the last style
  }

  KlineSettings s;
  // Periods are limited to the range 1 to 1000, so 0 becomes 1 and 5000 becomes 1000, while each
  // slot's switch is taken as given.
  s.ma = {{0, false}, {5000, true}, {50, false}};  // the fourth slot keeps its value
  s.show_grid = false;
  s.td = false;
  s.tpo = true;
  s.stats = true;
  ch.panel.ma_slots[3] = {42, false};
  ch.panel.apply_settings(s);
  const std::vector<quillmarch::layout::MaSlot> want = {{1, false}, {1000, true}, {50, false}, {42, false}};
  EXPECT_EQ(ch.panel.ma_slots, want);
  EXPECT_FALSE(ch.panel.show_grid);
  EXPECT_FALSE(ch.panel.show_td);
  EXPECT_TRUE(ch.panel.show_tpo);
  EXPECT_TRUE(ch.panel.show_stats);
  EXPECT_TRUE(ch.panel.show_vwap);
}

TEST(KlineSettings, IntervalChangesOnlyForAKnownNameAndTheSnapshotIsKept) {
  SettingsChart ch;
  // Drops whatever construction logged, so that the log holds only what apply_settings starts.
  ch.feeds.log.clear();
  KlineSettings s;
  s.interval = "7m";
  ch.panel.apply_settings(s);
  EXPECT_EQ(ch.panel.interval, "15m");
  EXPECT_TRUE(ch.feeds.log.empty());
  // The kept snapshot is the normalised record with the panel's interval, so it reads as saved.
  ASSERT_TRUE(ch.panel.saved_settings);
  EXPECT_EQ(ch.panel.saved_settings->interval, "15m");
  EXPECT_EQ(*ch.panel.saved_settings, ch.panel.settings_snapshot());

  s.interval = "4h";
  ch.panel.apply_settings(s);
  EXPECT_EQ(ch.panel.interval, "4h");
  EXPECT_EQ(ch.feeds.log, (std::vector<std::string>{"candles BTC 4h"}));
}

TEST(KlineSettings, ApplyingItsOwnSnapshotChangesNothingAndStartsNoFeed) {
  SettingsChart ch;
  KlineSettings s;
  s.interval = "1h";
  s.style = "area";
  s.ma = {{9, false}, {21, true}, {55, true}, {100, false}};
  // Two panes are listed, yet the snapshot below has all seven with macd in front, because listed
  // panes lead and the rest are filled in.
  s.panes = {{"macd", 0.3, true}, {"volume", 0.2, false}};
  s.vwap = false;
  s.bubbles = true;
  ch.panel.apply_settings(s);
  const KlineSettings snap = ch.panel.settings_snapshot();
  EXPECT_EQ(snap.style, "area");
  EXPECT_EQ(snap.panes.front().kind, "macd");
  EXPECT_EQ(snap.panes.size(), 7u);

  // Taken before the second apply, so equal counts afterwards show that neither a subscription nor
  // a history request was made.
  const auto panes = ch.panel.panes;
  const auto feeds = ch.feeds.log.size();
  const auto requests = ch.feeds.requests.size();
  ch.panel.apply_settings(snap);
  EXPECT_EQ(ch.panel.settings_snapshot(), snap);
  EXPECT_EQ(ch.panel.panes, panes);
  EXPECT_EQ(ch.feeds.log.size(), feeds);
  EXPECT_EQ(ch.feeds.requests.size(), requests);
  EXPECT_EQ(*ch.panel.saved_settings, snap);
}

}  // namespace
