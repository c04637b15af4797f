// The body cache: a kept body draws exactly what a fresh build draws, for every tab, and every
// input a body reads, changed alone, gives a fresh body; the clock-reading bodies are built
// again when only the time moves.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/positions/body_cache.hpp>

#include "positions_sample.hpp"

namespace {

using namespace positions_testing;
using pos::BodyCache;
using pos::SmartMoneyTab;
constexpr std::uint64_t kCacheNow = kSampleNow;

TEST(PositionsBodyCache, AKeptBodyDrawsWhatAFreshBuildDrawsOnEveryTab) {
  const auto snap = rich_snapshot();
  for (std::uint8_t tab = 0; tab < pos::kTabCount; ++tab) {
    for (const auto range : {pos::PositionsTimeRange::All, pos::PositionsTimeRange::Week}) {
      pos::PositionsPanelState st;
      st.tab = static_cast<SmartMoneyTab>(tab);
      st.time_range = range;
      BodyCache cache;
      const auto first = cache.body(pos::body_inputs(snap, st, kCacheNow, "zh-CN"));
      // Later, with the window unchanged (All), or the same instant (Week).
      const std::uint64_t later = range == pos::PositionsTimeRange::All ? kCacheNow + 1'000 : kCacheNow;
      const auto in = pos::body_inputs(snap, st, later, "zh-CN");
      const auto kept = cache.body(in);
      EXPECT_EQ(describe(*kept), describe(pos::tab_body(in))) << "tab " << int(tab);
      EXPECT_EQ(kept == first, !pos::body_reads_clock(st.tab) || later == kCacheNow) << "tab " << int(tab);
    }
  }
}

TEST(PositionsBodyCache, EveryInputABodyReadsGivesAFreshBody) {
  const auto snap = rich_snapshot();
  pos::PositionsPanelState base;
  base.tab = SmartMoneyTab::Fills;
  base.address = kW2;
  struct Change {
    const char* name;
    std::function<void(pos::PositionsPanelState&)> state;
    std::shared_ptr<const SmartMoneySnapshot> snapshot;
    std::uint64_t now = kCacheNow;
    std::string locale = "zh-CN";
  };
  const std::vector<Change> changes = {
      {"tab", [](auto& s) { s.tab = SmartMoneyTab::Funding; }, snap},
      {"address", [](auto& s) { s.address = kW1; }, snap},
      {"note", [](auto& s) { s.note = "n"; }, snap},
      {"coin filter", [](auto& s) { s.coin_filter = "C0"; }, snap},
      {"linked coin", [](auto& s) { s.linked_coin = "C0"; }, snap},
      {"round focus", [](auto& s) { s.round_focus = pos::round_focus_of(data::RoundTrip{}, kW2, ""); }, snap},
      {"round filter", [](auto& s) { s.round_filter = true; }, snap},
      {"grouping", [](auto& s) { s.group_fills_by_order = true; }, snap},
      {"sort column", [](auto& s) { s.position_sort_column = 3; }, snap},
      {"sort direction", [](auto& s) { s.position_sort_desc = true; }, snap},
      {"time range", [](auto& s) { s.time_range = pos::PositionsTimeRange::Quarter; }, snap},
      {"calendar",
       [](auto& s) {
         s.date_calendar = pos::DateRange{19'000, 19'001};
       },
       snap},
      {"day", [](auto& s) { s.day_filter = 19'000; }, snap},
      {"snapshot", [](auto&) {}, std::make_shared<const SmartMoneySnapshot>(*snap)},
      {"locale", [](auto&) {}, snap, kCacheNow, "en"},
  };
  for (const auto& c : changes) {
    BodyCache cache;
    const auto before = cache.body(pos::body_inputs(snap, base, kCacheNow, "zh-CN"));
    EXPECT_EQ(cache.body(pos::body_inputs(snap, base, kCacheNow, "zh-CN")), before) << c.name;
    pos::PositionsPanelState st = base;
    c.state(st);
    const auto in = pos::body_inputs(c.snapshot, st, c.now, c.locale);
    const auto after = cache.body(in);
    EXPECT_NE(after, before) << c.name;
    EXPECT_EQ(cache.builds(), 2u) << c.name;
    EXPECT_EQ(describe(*after), describe(pos::tab_body(in))) << c.name;
  }
}

// A relative range moves its window with the clock: a body over it is built again when the
// window moved, whatever the tab; with the whole history only the clock-reading tabs are.
TEST(PositionsBodyCache, TheClockRebuildsOnlyWhatMovesWithIt) {
  const auto snap = rich_snapshot();
  struct Case {
    SmartMoneyTab tab;
    pos::PositionsTimeRange range;
    bool rebuilt;
  };
  const Case cases[] = {
      {SmartMoneyTab::Fills, pos::PositionsTimeRange::All, false},
      {SmartMoneyTab::Positions, pos::PositionsTimeRange::All, false},
      {SmartMoneyTab::Assets, pos::PositionsTimeRange::All, false},
      {SmartMoneyTab::Fills, pos::PositionsTimeRange::Day, true},
      {SmartMoneyTab::Funding, pos::PositionsTimeRange::Week, true},
      {SmartMoneyTab::Twap, pos::PositionsTimeRange::All, true},
      {SmartMoneyTab::PositionHistory, pos::PositionsTimeRange::All, true},
  };
  for (const auto& c : cases) {
    pos::PositionsPanelState st;
    st.tab = c.tab;
    st.time_range = c.range;
    BodyCache cache;
    const auto a = cache.body(pos::body_inputs(snap, st, kCacheNow, "zh-CN"));
    const auto b = cache.body(pos::body_inputs(snap, st, kCacheNow + 5, "zh-CN"));
    EXPECT_EQ(a != b, c.rebuilt) << int(c.tab) << "/" << int(c.range);
  }
}

// Through the model: a live update while the body is kept goes to a copy of the snapshot, so
// the kept body is never drawn over a changed picture.
TEST(PositionsBodyCache, ALiveUpdateOfTheShownWalletGivesAFreshBody) {
  auto host = std::make_shared<FakePositionsHost>();
  host->write_book({SmartAddress::make(kW1, "one"), SmartAddress::make(kW2, "two")}, kW2);
  auto model = pos::PositionsModel::create(host);
  auto& fetch = host->fetch_after(300, 1);
  host->deliver(fetch, positions_testing::snapshot_for(kW2));
  ASSERT_EQ(host->subscriptions.size(), 1u);
  model->select_tab(SmartMoneyTab::Fills);
  BodyCache cache;
  const auto shown = cache.body(pos::body_inputs(model->snapshot(), model->state(), kCacheNow, "zh-CN"));
  const auto* picture = model->snapshot().get();
  host->subscriptions[0].tx.send(slice_update(1, 900));
  host->run_posted();
  ASSERT_NE(model->snapshot().get(), picture);
  const auto next = cache.body(pos::body_inputs(model->snapshot(), model->state(), kCacheNow, "zh-CN"));
  EXPECT_NE(next, shown);
  EXPECT_EQ(cache.body(pos::body_inputs(model->snapshot(), model->state(), kCacheNow, "zh-CN")), next);
}

}  // namespace
