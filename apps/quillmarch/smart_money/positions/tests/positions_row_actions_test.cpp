#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/positions/body.hpp>

#include "positions_fake_host.hpp"

namespace {

using namespace positions_testing;
using pos::PositionsModel;
using pos::SmartMoneyTab;
using quillmarch::smart_money::SmartMoneyOrderFocus;
using quillmarch::smart_money::SmartMoneyRoundFocus;
using quillmarch::smart_money::data::RoundTrip;
namespace event = pos::event;

RoundTrip round_on(std::string coin, std::uint64_t open, std::optional<std::uint64_t> close,
                   std::vector<std::uint64_t> oids, bool twap = false) {
  RoundTrip r;
  r.coin = std::move(coin);
  r.opened_at_ms = open;
  r.closed_at_ms = close;
  r.is_open = !close;
  r.twap_summary = twap;
  r.order_ids = std::move(oids);
  return r;
}

// A panel showing kW2 ("two") with an ETH position, a closed and an open ETH round and a
// BTC TWAP summary.
struct Panel {
  std::shared_ptr<FakePositionsHost> host = std::make_shared<FakePositionsHost>();
  std::shared_ptr<PositionsModel> model;
  Panel() {
    host->write_book({SmartAddress::make(kW1, "one"), SmartAddress::make(kW2, "two")}, kW2);
    model = PositionsModel::create(host);
    auto s = snapshot_for(kW2, 0);
    quillmarch::smart_money::data::PositionSnapshot eth;
    eth.coin = "ETH";
    eth.size = 1;
    s.positions["ETH"] = eth;
    s.rounds = {round_on("ETH", 10, 20, {4}), round_on("ETH", 30, std::nullopt, {5}),
                round_on("BTC", 40, 50, {99}, true)};
    host->deliver(host->fetch_after(300, 1), std::move(s));
    host->events.clear();
  }
  const pos::PositionsPanelState& st() const { return model->state(); }
  SmartMoneyRoundFocus focus_of(std::size_t round) const {
    return pos::round_focus_of(model->snapshot()->rounds[round], kW2, "two");
  }
};

TEST(PositionsRowActions, EachKindReachesItsClick) {
  Panel p;

  p.model->apply_row_action(pos::ShowPositionCoin{"ETH"});
  EXPECT_EQ(p.st().coin_filter, "ETH");
  EXPECT_EQ(p.st().tab, SmartMoneyTab::PositionHistory);
  EXPECT_EQ(p.st().round_focus, p.focus_of(1));  // the coin's open round
  ASSERT_EQ(p.host->events.size(), 2U);
  EXPECT_EQ(std::get<event::RoundSelected>(p.host->events[0]).focus, p.focus_of(1));
  EXPECT_EQ(std::get<event::MarketSelected>(p.host->events[1]).market.coin, "ETH");

  // Outside a coin view an order row moves only the linked coin; inside one it filters.
  p.host->events.clear();
  p.model->apply_row_action(pos::FocusOrderRow{"BTC", 77, 9, false});
  EXPECT_EQ(p.st().linked_coin, "BTC");
  EXPECT_EQ(p.st().coin_filter, "ETH");
  p.model->apply_row_action(pos::FocusOrderRow{"SOL", 78, 10, true});
  EXPECT_EQ(p.st().coin_filter, "SOL");
  ASSERT_EQ(p.host->events.size(), 4U);
  EXPECT_EQ(std::get<event::MarketSelected>(p.host->events[2]).market.coin, "SOL");
  EXPECT_EQ(std::get<event::OrderSelected>(p.host->events[3]).focus, (SmartMoneyOrderFocus{kW2, "two", "SOL", 78, 10}));

  // A TWAP row: the linked market and nothing more.
  p.host->events.clear();
  p.model->apply_row_action(pos::LinkMarketRow{"HYPE"});
  EXPECT_EQ(p.st().linked_coin, "HYPE");
  EXPECT_EQ(p.st().coin_filter, "SOL");
  ASSERT_EQ(p.host->events.size(), 1U);
  EXPECT_EQ(std::get<event::MarketSelected>(p.host->events[0]).market.coin, "HYPE");

  // A round: focused, its coin the filter, the fills tab shown with every list at the top.
  auto& st = const_cast<pos::PositionsPanelState&>(p.st());
  st.scroll_handles[6].offset_px = 240;
  st.round_filter = true;
  p.host->events.clear();
  p.model->apply_row_action(pos::FocusRoundRow{0});
  EXPECT_EQ(p.st().coin_filter, "ETH");
  EXPECT_EQ(p.st().round_focus, p.focus_of(0));
  EXPECT_EQ(p.st().round_focus->order_ids, (std::vector<std::uint64_t>{4}));
  EXPECT_FALSE(p.st().round_filter);
  EXPECT_EQ(p.st().tab, SmartMoneyTab::Fills);
  EXPECT_EQ(p.st().scroll_handles[6].offset_px, 0);
  ASSERT_EQ(p.host->events.size(), 2U);
  EXPECT_EQ(std::get<event::RoundSelected>(p.host->events[0]).focus, p.focus_of(0));
  EXPECT_EQ(std::get<event::MarketSelected>(p.host->events[1]).market.coin, "ETH");

  // A TWAP summary is matched by its time span: the focus carries no order ids.
  p.host->events.clear();
  p.model->apply_row_action(pos::FocusRoundRow{2});
  ASSERT_TRUE(p.st().round_focus);
  EXPECT_TRUE(p.st().round_focus->order_ids.empty());
  EXPECT_EQ(p.st().round_focus->span_start_ms, 40U);
  EXPECT_EQ(p.st().round_focus->span_end_ms, 50U);
  EXPECT_EQ(p.st().coin_filter, "BTC");
  EXPECT_EQ(p.host->events.size(), 2U);
}

TEST(PositionsRowActions, NothingToDoChangesNothing) {
  Panel p;
  p.model->apply_row_action(pos::FocusRoundRow{1});
  p.host->run_posted();
  p.host->events.clear();
  const pos::PositionsPanelState before = p.st();
  const int repaints = p.host->repaints;
  for (const pos::RowAction& a :
       {pos::RowAction{pos::FocusRoundRow{3}}, pos::RowAction{pos::FocusRoundRow{~0UL}}, pos::RowAction{}}) {
    p.model->apply_row_action(a);
    p.host->run_posted();
  }
  EXPECT_TRUE(p.host->events.empty());
  EXPECT_EQ(p.host->repaints, repaints);
  EXPECT_EQ(p.st().round_focus, before.round_focus);
  EXPECT_EQ(p.st().coin_filter, before.coin_filter);
  EXPECT_EQ(p.st().tab, before.tab);

  // Before any snapshot there is no round to focus.
  auto host = std::make_shared<FakePositionsHost>();
  host->write_book({SmartAddress::make(kW1, "one")}, kW1);
  auto model = PositionsModel::create(host);
  model->apply_row_action(pos::FocusRoundRow{0});
  EXPECT_TRUE(host->events.empty());
  EXPECT_FALSE(model->state().round_focus);
}

// The position history list hands the click the round's place in the snapshot, not in the
// filtered list, and the focused round's row is marked on the next build.
TEST(PositionsRowActions, APositionHistoryClickFocusesTheClickedRound) {
  Panel p;
  p.model->select_tab(SmartMoneyTab::PositionHistory);
  p.model->apply_row_action(pos::ShowPositionCoin{"ETH"});
  pos::TabBody body = pos::tab_body(pos::body_inputs(p.model->snapshot(), p.st(), p.model->wall_ms(), "zh-CN"));
  ASSERT_EQ(body.tables.at(0).row_count, 2U);
  EXPECT_TRUE(body.tables[0].row(1).selected);  // the open round, focused by the position click
  p.model->apply_row_action(body.tables[0].action(0));
  EXPECT_EQ(p.st().round_focus, p.focus_of(0));

  p.model->select_tab(SmartMoneyTab::PositionHistory);
  auto& st = const_cast<pos::PositionsPanelState&>(p.st());
  st.coin_filter = "BTC";
  body = pos::tab_body(pos::body_inputs(p.model->snapshot(), p.st(), p.model->wall_ms(), "zh-CN"));
  ASSERT_EQ(body.tables[0].row_count, 1U);
  EXPECT_EQ(body.tables[0].action(0), pos::RowAction{pos::FocusRoundRow{2}});
  p.model->apply_row_action(body.tables[0].action(0));
  EXPECT_EQ(p.st().round_focus, p.focus_of(2));
  st.tab = SmartMoneyTab::PositionHistory;
  body = pos::tab_body(pos::body_inputs(p.model->snapshot(), p.st(), p.model->wall_ms(), "zh-CN"));
  EXPECT_TRUE(body.tables[0].row(0).selected);
}

}  // namespace
