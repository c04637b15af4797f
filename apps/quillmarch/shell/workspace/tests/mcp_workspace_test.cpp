// The commands, layouts and snapshots of an MCP client's private workspace, run on a real
// workspace and canvas offscreen.
#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_floating/canvas.hpp>
#include <ui_floating/widgets.hpp>

#include "mcp_workspace_fixture.hpp"

namespace ws = quillmarch::workspace;
namespace ui = vorn_mcp::modules::quillmarch_ui;
namespace cmd = ui::command;
using quillmarch::panels::PanelKind;
using MK = ui::QuillmarchPanelKind;

namespace {

// Every test starts from workspace 7, already claimed for agent-1 and without panels. services()
// is not overridden, so a command that needs a module above the shell has nobody to take it.
class McpWorkspace : public workspace_tests::McpWorkspaceTest {};

using workspace_tests::kEth;

TEST_F(McpWorkspace, OpenPanelWithoutPlacementTakesTheSharedCascadeInTheRequestedGroup) {
  EXPECT_EQ(run(cmd::OpenPanel{MK::Kline, std::nullopt, 0}).opened_panels, std::vector{MK::Kline});
  // The second chart goes to group 99, so the two charts can be told apart by group as well as by
  // place.
  run(cmd::OpenPanel{MK::Kline, std::nullopt, 99});
  w_->open_at_cascade(PanelKind::Quote);  // a sidebar click takes the next place of the same cascade
  // With the two charts and the quote placed, these five take places four to eight and complete
  // the first round of the cascade.
  for (int i = 0; i < 5; ++i) run(cmd::OpenPanel{MK::Trades, std::nullopt, 0});
  run(cmd::OpenPanel{MK::Kline, std::nullopt, 0});  // the ninth place repeats the first
  const auto ps = panels();
  ASSERT_EQ(ps.size(), 9u);
  EXPECT_EQ(ps[0].kind, MK::Kline);
  EXPECT_EQ(ps[1].kind, MK::Kline);  // never reused
  // Each place lies 26 to the right of and below the one before: k = 0 gives (70, 56), k = 2 gives
  // (122, 108) and k = 7, the last before the wrap, gives (252, 238).
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(ps[k].x, 70 + 26.0f * k) << k;
    EXPECT_EQ(ps[k].y, 56 + 26.0f * k) << k;
  }
  EXPECT_EQ((std::pair{ps[0].width, ps[0].height}), (std::pair{860.0f, 420.0f}));  // the kind's sidebar size
  EXPECT_EQ(ps[0].group, 0);
  EXPECT_EQ(ps[1].group, 99);
  EXPECT_EQ((std::pair{ps[8].x, ps[8].y}), (std::pair{70.0f, 56.0f}));
  // The counter runs on past the wrap: it is 9 although the ninth panel stands at the first place
  // again.
  EXPECT_EQ(w_->cascade_count(), 9u);
}

TEST_F(McpWorkspace, OpenPanelWithPlacementAndAliasesKeepTheRequestedNameInTheResultOnly) {
  // The placement is taken as given, including the fractional x and the negative y. The result
  // answers with the name the client asked for, while the snapshot names the kind that was really
  // opened.
  const auto m = run(cmd::OpenPanel{MK::Watchlist, ui::QuillmarchUiPanelPlacement{10.5f, -20, 300, 200, 0}, 0});
  EXPECT_EQ(m.opened_panels, std::vector{MK::Watchlist});
  const auto ps = panels();
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].kind, MK::MarketTable);
  EXPECT_EQ((std::tuple{ps[0].x, ps[0].y, ps[0].width, ps[0].height, ps[0].group}),
            (std::tuple{10.5f, -20.0f, 300.0f, 200.0f, std::uint8_t{0}}));
  // A panel with its own placement uses up no cascade place, so the next one without a placement
  // still starts at the first.
  EXPECT_EQ(w_->cascade_count(), 0u);
  // Runtime of a panel without its own report.
  ASSERT_TRUE(ps[0].runtime);
  EXPECT_EQ(ps[0].runtime->phase, ui::QuillmarchUiRuntimePhase::Idle);
  EXPECT_EQ(ps[0].runtime->status, "runtime state unavailable");
}

TEST_F(McpWorkspace, ClosesByIdByKindAndAll) {
  // Three of these four names, all but Kline, end up as the same positions panel. The closes below
  // therefore see matches at indexes 0, 2 and 3, with the chart at 1 as the one that must survive.
  run(cmd::ApplyLayout{
      {ui::QuillmarchUiLayoutSpec::Panels{{lp(MK::SmartMoneyPositions, 0, 0, 400, 300), lp(MK::Kline, 10, 10, 400, 300),
                                           lp(MK::Positions, 20, 20, 400, 300), lp(MK::Account, 30, 30, 400, 300)}}}});
  // Reads a new snapshot at each call, back-most panel first, so the result follows the closes
  // made in between.
  auto ids = [&] {
    std::vector<std::uint64_t> out;
    for (const auto& p : panels()) out.push_back(p.panel_id);
    return out;
  };
  const auto all = ids();
  ASSERT_EQ(all.size(), 4u);

  // "fills" stands for the Smart Money positions panel: the front-most one goes.
  EXPECT_EQ(run(cmd::ClosePanel{MK::Fills, std::nullopt, false}).closed_panel_ids, std::vector{all[3]});
  // With all, every one of them, back-most first.
  EXPECT_EQ(run(cmd::ClosePanel{MK::SmartMoneyPositions, std::nullopt, true}).closed_panel_ids,
            (std::vector{all[0], all[2]}));
  EXPECT_EQ(ids(), std::vector{all[1]});
  EXPECT_FALSE(w_->panel(all[0]));

  // No match is an error and not an empty success. It reads the same for a kind with no open
  // panel, for the id of a closed panel and for an update of such an id.
  EXPECT_EQ(fails(cmd::ClosePanel{MK::Fills, std::nullopt, false}), ws::kMcpNoMatchingPanel);
  EXPECT_EQ(fails(cmd::ClosePanel{std::nullopt, all[0], false}), ws::kMcpNoMatchingPanel);
  EXPECT_EQ(fails(cmd::UpdatePanel{all[0], 0, false}), ws::kMcpNoMatchingPanel);
  EXPECT_EQ(run(cmd::ClosePanel{std::nullopt, all[1], false}).closed_panel_ids, std::vector{all[1]});
  EXPECT_TRUE(panels().empty());
}

TEST_F(McpWorkspace, PresetsReplaceEveryPanelAndForgetMarketSelections) {
  using P = ui::QuillmarchLayoutPreset;
  struct Case {
    P preset;
    std::vector<MK> kinds;
  };
  const std::vector<Case> cases = {
      {P::MarketOverview, {MK::Kline, MK::OrderbookLive, MK::Quote, MK::Trades}},
      {P::PositionsOverview, {MK::SmartMoneyPositions, MK::AuditLog}},
      {P::ChartFocus, {MK::Kline}},
      {P::OrderFlow, {MK::OrderbookLive, MK::Trades, MK::Footprint}},
      {P::SmartMoneyResearch, {MK::SmartMoneyOverview, MK::SmartMoneyPositions, MK::SmartMoneyKline}},
      {P::SmartMoneyMonitor,
       {MK::SmartMoneySignals, MK::SmartMoneyOverview, MK::SmartMoneyKline, MK::SmartMoneyPositions}},
      {P::Blank, {}},
  };
  for (const auto& c : cases) {
    // Gives the preset something to remove. Without this step the selections would be empty anyway
    // and the check after the layout would prove nothing; for Blank it also supplies the panels
    // that have to go.
    run(cmd::OpenMarket{"ETH", "1h", false, 99}, kEth);
    ASSERT_FALSE(w_->mcp_market_selections().empty());
    // The kinds are compared in order, both in the result and in the snapshot, because a preset's
    // order is also its stacking from back to front.
    const auto m = run(cmd::ApplyLayout{{ui::QuillmarchUiLayoutSpec::Preset{c.preset}}});
    EXPECT_EQ(m.opened_panels, c.kinds) << ui::to_json_text(c.preset);
    const auto ps = panels();
    EXPECT_EQ(kinds(ps), c.kinds) << ui::to_json_text(c.preset);
    for (const auto& p : ps) EXPECT_EQ(p.group, 99);
    EXPECT_TRUE(w_->mcp_market_selections().empty());
  }
  run(cmd::ApplyLayout{{ui::QuillmarchUiLayoutSpec::Preset{P::SmartMoneyMonitor}}});
  const auto ps = panels();
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ((std::tuple{ps[3].x, ps[3].y, ps[3].width, ps[3].height}), (std::tuple{700.0f, 430.0f, 485.0f, 314.0f}));
  run(cmd::ApplyLayout{{ui::QuillmarchUiLayoutSpec::Preset{P::MarketOverview}}});
  const auto mo = panels();
  ASSERT_EQ(mo.size(), 4u);
  EXPECT_EQ((std::tuple{mo[3].x, mo[3].y, mo[3].width, mo[3].height}), (std::tuple{1112.0f, 250.0f, 320.0f, 226.0f}));
}

TEST_F(McpWorkspace, ProcessGlobalGroupsAreRefusedBeforeAnythingChanges) {
  run(cmd::OpenPanel{MK::Kline, std::nullopt, 99});
  const auto before = panels();
  const auto id = before.at(0).panel_id;
  struct Case {
    ui::QuillmarchUiCommand command;
    std::string group;
  };
  // Each command is valid apart from its group: the update names a live panel, and the layout's
  // first panel is in 99 with only the second in 2. The refusal can thus come from nothing but the
  // group.
  const std::vector<Case> cases = {
      {cmd::OpenPanel{MK::Quote, std::nullopt, 1}, "1"},
      {cmd::UpdatePanel{id, 3, true}, "3"},
      {cmd::ApplyLayout{
           {ui::QuillmarchUiLayoutSpec::Panels{{lp(MK::Kline, 0, 0, 100, 100), lp(MK::Quote, 0, 0, 100, 100, 2)}}}},
       "2"},
      {cmd::OpenMarket{"ETH", "1h", true, 2}, "2"},
  };
  // The market is passed to all of them so that OpenMarket cannot fail for want of one. The
  // comparison covers whole panel snapshots, so a changed id, place or group would show as well.
  for (const auto& c : cases) {
    EXPECT_EQ(fails(c.command, kEth),
              "private MCP workspaces may only use link group 0 or 99; group " + c.group + " is process-global");
    EXPECT_EQ(panels(), before);
  }
}

TEST_F(McpWorkspace, RestoredLayoutIsCheckedWholeBeforeAnyPanelCloses) {
  run(cmd::OpenPanel{MK::Kline, std::nullopt, 99});
  const auto before = panels();
  // lp puts a panel in group 99 unless told otherwise, so this list uses both allowed groups, 99
  // for the quote and 0 for the trades.
  std::vector<ui::QuillmarchUiLayoutPanel> good{lp(MK::Quote, 0, 0, 300, 200), lp(MK::Trades, 300, 0, 300, 200, 0)};

  // The bad lists of three start with the two good panels and fail only at the last. A check made
  // panel by panel while opening would have closed the chart before reaching the fault.
  auto third_in_group_2 = good;
  third_in_group_2.push_back(lp(MK::Kline, 0, 200, 600, 300, 2));
  auto too_narrow = good;
  too_narrow.push_back(lp(MK::Kline, 0, 200, 79, 300));
  auto too_far = good;
  // A float holds 16384.5 exactly, so the value does not round back to 16384 before it is checked.
  too_far.push_back(lp(MK::Kline, 16384.5f, 0, 600, 300));
  auto not_finite = good;
  // NaN compares false with every bound, so a test for "below the least or above the greatest"
  // alone would let it pass.
  not_finite.push_back(lp(MK::Kline, 0, std::numeric_limits<float>::quiet_NaN(), 600, 300));
  // One more than the 32 panels accepted at the end of this test. The entries are identical and
  // valid, so only their number can be refused.
  std::vector<ui::QuillmarchUiLayoutPanel> too_many(33, lp(MK::Quote, 0, 0, 300, 200));

  for (const auto* bad : {&third_in_group_2, &too_narrow, &too_far, &not_finite, &too_many}) {
    auto r = w_->restore_mcp_layout(*bad);
    ASSERT_FALSE(r.has_value()) << bad->size();
    EXPECT_EQ(panels(), before) << r.error();
  }
  EXPECT_NE(w_->restore_mcp_layout(third_in_group_2).error().find("group 2"), std::string::npos);

  // The refusals leave the workspace usable: the good list now replaces the chart, which is
  // missing from the kinds that follow.
  ASSERT_TRUE(w_->restore_mcp_layout(good));
  EXPECT_EQ(kinds(panels()), (std::vector{MK::Quote, MK::Trades}));
  std::vector<ui::QuillmarchUiLayoutPanel> limit(32, lp(MK::Quote, 0, 0, 300, 200));
  ASSERT_TRUE(w_->restore_mcp_layout(limit));
  EXPECT_EQ(panels().size(), 32u);
}

TEST_F(McpWorkspace, UpdatePanelMovesGroupAndStacking) {
  run(cmd::OpenPanel{MK::Kline, std::nullopt, 99});
  run(cmd::OpenPanel{MK::Quote, std::nullopt, 99});
  auto ps = panels();
  const auto chart = ps[0].panel_id;
  // Moves the chart to group 0 and raises it. Panels are listed from back to front, so it passes
  // from index 0 to index 1, which is also its z_index.
  run(cmd::UpdatePanel{chart, 0, true});
  ps = panels();
  EXPECT_EQ(ps[1].panel_id, chart);
  EXPECT_EQ(ps[1].z_index, 1u);
  EXPECT_EQ(ps[1].group, 0);
  EXPECT_EQ(hub_->group_of(*w_->entity_of(chart)), 0);  // the hub follows the canvas
}

TEST_F(McpWorkspace, OpenMarketReusesPanelsLinksThemAndStoresTheSelection) {
  // Without a market nothing changes, not even with the layout step.
  run(cmd::OpenPanel{MK::Kline, std::nullopt, 0});
  const auto before = panels();
  EXPECT_EQ(fails(cmd::OpenMarket{"ETH", "1h", true, 99}),
            "market ETH is not available in Quillmarch's current universe");
  EXPECT_EQ(panels(), before);

  // The chart from group 0 is reused, yet the result names it beside the three panels that are
  // new: opened_panels tells what the command provides, not only what it created.
  const auto m = run(cmd::OpenMarket{"ETH", "1h", false, 99}, kEth);
  EXPECT_EQ(m.opened_panels, (std::vector{MK::Kline, MK::OrderbookLive, MK::Quote, MK::Trades}));
  const auto snap = w_->mcp_snapshot();
  ASSERT_EQ(snap.panels.size(), 4u);
  EXPECT_EQ(snap.panels[0].panel_id, before[0].panel_id);  // the chart moved into 99, not a second one
  for (const auto& p : snap.panels) EXPECT_EQ(p.group, 99);
  // The cast gives null both for a missing panel and for one of another kind, so the assertion
  // below covers the two cases.
  auto* chart = dynamic_cast<ws::ChartPanel*>(w_->panel(before[0].panel_id));
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->settings_snapshot().interval, "1h");
  EXPECT_EQ(chart->coin(), "ETH");  // the market went out to the group
  EXPECT_EQ(snap.selected_markets, (std::vector<ui::QuillmarchUiMarketSelection>{{99, "ETH", "1h"}}));
  ASSERT_TRUE(snap.panels[1].runtime);
  EXPECT_EQ(snap.panels[1].runtime->coin, "ETH");
  EXPECT_EQ(snap.panels[1].runtime->interval, "1h");
}

// A panel that keeps its own runtime report.
class ReportingPanel : public ws::Panel, public ws::McpRuntimeSource {
 public:
  explicit ReportingPanel(PanelKind kind) : Panel(kind) {}
  ui::QuillmarchUiPanelRuntimeState mcp_ui_runtime_state() const override { return state; }
  // Static because the workspace builds the panel through the constructor hook and the test holds
  // no pointer to it. All instances share it, so a test must set it before use.
  inline static ui::QuillmarchUiPanelRuntimeState state{ui::QuillmarchUiRuntimePhase::Loading, "loading"};
};

TEST_F(McpWorkspace, RevisionRisesOnlyWhenTheSnapshotChanges) {
  ws::set_panel_constructor(PanelKind::SmartSignals, [] { return new ReportingPanel(PanelKind::SmartSignals); });
  ReportingPanel::state = {ui::QuillmarchUiRuntimePhase::Loading, "loading"};
  const auto r0 = w_->mcp_snapshot().revision;
  EXPECT_EQ(w_->mcp_snapshot().revision, r0);
  run(cmd::OpenPanel{MK::SmartMoneySignals, std::nullopt, 99});
  const auto s1 = w_->mcp_snapshot();
  EXPECT_EQ(s1.revision, r0 + 1);
  EXPECT_EQ(s1.panels.at(0).runtime->status, "loading");
  EXPECT_EQ(w_->mcp_snapshot().revision, r0 + 1);
  // No command runs and nothing tells the workspace of this change. The next snapshot has to find
  // it by comparing itself with the last one, and then raises the revision once, from r0 + 1 to r0
  // + 2.
  ReportingPanel::state = {ui::QuillmarchUiRuntimePhase::Ready, "ready", std::nullopt, std::nullopt, std::nullopt, 3};
  EXPECT_EQ(w_->mcp_snapshot().revision, r0 + 2);
  EXPECT_EQ(w_->mcp_snapshot().revision, r0 + 2);
  // These two commands succeed but alter nothing a snapshot shows, so the revision stays at r0 +
  // 2.
  run(cmd::EnsureWorkspace{});
  run(cmd::SaveLayout{});
  EXPECT_EQ(w_->mcp_snapshot().revision, r0 + 2);
  ws::set_panel_constructor(PanelKind::SmartSignals, {});

  // Only the kinds that keep a report are asked for one: the same panel as a Markdown panel is
  // reported as any other.
  ws::set_panel_constructor(PanelKind::Markdown, [] { return new ReportingPanel(PanelKind::Markdown); });
  run(cmd::OpenPanel{MK::Markdown, std::nullopt, 99});
  // The hook is needed only while the panel is being opened; the panel already made stays in the
  // workspace.
  ws::set_panel_constructor(PanelKind::Markdown, {});
  const auto s2 = w_->mcp_snapshot();
  ASSERT_EQ(s2.panels.size(), 2u);
  EXPECT_EQ(s2.panels[1].runtime->status, "runtime state unavailable");

  // A workspace the focus bus does not hold always reports 0.
  quillmarch::focus_bus::FocusBus other;
  auto lone = ws::TradingWorkspace::create(8, "lone", true, other, hub_);
  // Makes the bus forget workspace 8 while the object lives on. Its panels are still reported;
  // only the revision falls back to 0.
  other.workspace_dropped(8, lone);
  lone->open_at_cascade(PanelKind::Quote);
  EXPECT_EQ(lone->mcp_snapshot().revision, 0u);
  EXPECT_EQ(lone->mcp_snapshot().panels.size(), 1u);
}

TEST_F(McpWorkspace, AccountDashboardOpensItsPanelsAndReadsTheAddressBook) {
  const auto m = run(cmd::OpenAccountDashboard{false});
  EXPECT_EQ(m.opened_panels, (std::vector{MK::SmartMoneyPositions, MK::AuditLog}));
  EXPECT_EQ(m.account_configured, false);  // no address book: empty
  EXPECT_EQ(kinds(panels()), (std::vector{MK::SmartMoneyPositions, MK::AuditLog}));
  run(cmd::OpenAccountDashboard{false});
  EXPECT_EQ(panels().size(), 2u);  // reused

  w_->set_mcp_selected_address_source([] { return std::string("0x") + std::string(40, 'a'); });
  EXPECT_EQ(run(cmd::OpenAccountDashboard{true}).account_configured, true);
  // The source is asked again at each command, so the answer follows the newest one: 0x with 40
  // digits counts as configured, the short 0x12 does not.
  w_->set_mcp_selected_address_source([] { return std::string("0x12"); });
  EXPECT_EQ(run(cmd::OpenAccountDashboard{true}).account_configured, false);
  EXPECT_TRUE(run(cmd::SaveLayout{}).layout_saved);
}

// The wallet chart is the Smart Money tier's: a workspace that nothing above the shell serves
// refuses it before any step.
TEST_F(McpWorkspace, ACommandNoModuleAboveTheShellTakesIsRefusedAndChangesNothing) {
  // A well-formed address, together with a known market and an allowed group, leaves the missing
  // service as the only ground for refusal.
  const std::string wallet = "0x" + std::string(40, 'b');
  EXPECT_EQ(fails(cmd::OpenWalletChart{wallet, "", "ETH", "1h", true, 99}, kEth), ws::kMcpCommandUnavailable);
  EXPECT_TRUE(panels().empty());
  EXPECT_TRUE(w_->mcp_market_selections().empty());
}

}  // namespace
