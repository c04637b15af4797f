#include <cstdlib>
#include <fstream>
#include <sstream>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_floating/canvas.hpp>
#include <ui_floating/widgets.hpp>

#include "fake_address_hub.hpp"

// The Smart Money values are opaque to the workspace; a test gives them a body.
namespace quillmarch::smart_money {
struct SmartMoneyRoundFocus {
  int round = 0;
};
struct SmartMoneyAddressBookChanged {
  int book = 0;
};
struct SmartMoneyImportRequested {
  std::string operation_id, address, note;
};
struct SmartMoneyHyperdashImportRequested {
  std::string address, label;
};
}  // namespace quillmarch::smart_money

namespace ws = quillmarch::workspace;
namespace lay = quillmarch::layout;
using quillmarch::panels::PanelKind;

namespace {

using qt_testing::app;

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    lay::detail::reset_for_tests();
    quillmarch::config::detail::reset_store_for_tests();
    hub_ = std::make_shared<quillmarch::link_hub::LinkHub>();
  }
  void TearDown() override { lay::detail::reset_for_tests(); }

  std::shared_ptr<ws::TradingWorkspace> make(std::uint64_t id, std::string title, bool empty = false) {
    auto w = ws::TradingWorkspace::create(id, std::move(title), empty, bus_, hub_);
    w->process_canvas_events();
    return w;
  }
  std::string layout_text() const {
    std::ifstream f(tmp_.path() / "quillmarch" / "layout.json");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static std::vector<std::string> titles(const ws::TradingWorkspace& w) {
    std::vector<std::string> out;
    for (const auto& s : w.canvas().snapshot()) out.push_back(s.title);
    return out;
  }

  testkit::TempDir tmp_{"qm-ws"};
  quillmarch::focus_bus::FocusBus bus_;
  std::shared_ptr<quillmarch::link_hub::LinkHub> hub_;
};

TEST_F(Workspace, SeedsByTitleAndSavesThem) {
  struct Case {
    const char* title;
    std::vector<std::string> kinds;
    std::uint8_t group;
    float canvas_w;
  };
  const std::vector<Case> cases = {
      {"tab_market_watch", {"panel_market_table", "panel_orderbook_live", "panel_kline", "panel_trades"}, 2, 1243},
      {"tab_smart_money",
       {"panel_smart_money", "panel_smart_kline", "panel_smart_hyperdash", "panel_smart_positions"},
       99,
       2385},
      {"tab_ai_research", {"panel_ai", "panel_market_table", "panel_kline"}, 99, 2385},
      {"my tab", {"panel_market_table", "panel_kline", "panel_orderbook_live"}, 1, 1196},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    auto w = make(id++, c.title);
    EXPECT_EQ(titles(*w), c.kinds) << c.title;
    for (const auto& s : w->canvas().snapshot()) EXPECT_EQ(s.group, c.group) << c.title;
    auto stored = lay::panels_for(c.title);
    ASSERT_TRUE(stored) << c.title;
    ASSERT_EQ(stored->size(), c.kinds.size());
    auto size = lay::canvas_size_for(c.title);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, c.canvas_w);
  }
  // The smart chart seed: interval 1h, only the volume pane expanded.
  auto stored = lay::panels_for("tab_smart_money");
  ASSERT_TRUE((*stored)[1].kline);
  EXPECT_EQ((*stored)[1].kline->interval, "1h");
  for (const auto& p : (*stored)[1].kline->panes) EXPECT_EQ(p.expanded, p.kind == "volume");
  auto mw = lay::panels_for("tab_market_watch");
  EXPECT_EQ((*mw)[2].kline->interval, "15m");
  for (const auto& p : (*mw)[2].kline->panes) EXPECT_FALSE(p.expanded);
}

TEST_F(Workspace, RestoresStoredPanelsAndDropsDuplicatesAndUnknowns) {
  lay::set_panels("t", {{"panel_positions", 1, 2, 300, 200, 3, std::nullopt},
                        {"panel_smart_positions", 5, 5, 300, 200, 99, std::nullopt},
                        {"panel_watchlist", 0, 0, 400, 300, 2, std::nullopt},
                        {"panel_nonsense", 0, 0, 400, 300, 2, std::nullopt},
                        {"panel_kline", 10, 20, 500, 400, 1, ws::seed_kline("4h", true)}});
  auto w = make(7, "t");
  EXPECT_EQ(titles(*w), (std::vector<std::string>{"panel_smart_positions", "panel_market_table", "panel_kline"}));
  const auto snap = w->canvas().snapshot();
  EXPECT_EQ(snap[0].group, 3);
  EXPECT_EQ(snap[0].bounds, (ui_floating::Bounds{1, 2, 300, 200}));
  // Nothing saved yet the list was restored; the next save writes the canonical keys.
  w->persist_layout();
  auto stored = lay::panels_for("t");
  ASSERT_EQ(stored->size(), 3u);
  EXPECT_EQ((*stored)[1].kind, "panel_market_table");
  ASSERT_TRUE((*stored)[2].kline);
  EXPECT_EQ((*stored)[2].kline->interval, "4h");
}

TEST_F(Workspace, EmptyStoredListAndNewTabStayEmpty) {
  lay::set_panels("empty", {});
  auto a = make(1, "empty");
  EXPECT_TRUE(titles(*a).empty());
  auto b = make(2, "tab_market_watch", /*empty=*/true);
  EXPECT_TRUE(titles(*b).empty());
  EXPECT_FALSE(lay::panels_for("tab_market_watch"));
}

TEST_F(Workspace, McpPrivateWorkspaceStartsEmptyKeepsLocalGroupsAndIsNeverSaved) {
  ASSERT_TRUE(bus_.claim_mcp_workspace(5, "agent-1"));
  auto w = make(5, "MCP · Workspace");
  EXPECT_TRUE(titles(*w).empty());
  const auto id = w->add_panel(PanelKind::Kline, 99, std::nullopt, 0, 0, 400, 300);
  w->canvas().set_group(id, 2);
  w->process_canvas_events();
  EXPECT_EQ(w->canvas().group_of(id), 99);
  w->canvas().set_group(id, 0);
  w->process_canvas_events();
  EXPECT_EQ(w->canvas().group_of(id), 0);
  EXPECT_FALSE(lay::panels_for("MCP · Workspace"));
}

TEST_F(Workspace, RegistrationFollowsTheFactoryTable) {
  auto w = make(1, "x", true);
  const auto chart = w->add_panel(PanelKind::Kline, 1, std::nullopt, 0, 0, 400, 300);
  const auto audit = w->add_panel(PanelKind::Audit, 1, std::nullopt, 0, 0, 400, 300);
  const auto trades = w->add_panel(PanelKind::Trades, 1, std::nullopt, 0, 0, 400, 300);
  const auto nontime = w->add_panel(PanelKind::NonTime, 1, std::nullopt, 0, 0, 400, 300);
  const auto alerts = w->add_panel(PanelKind::Alerts, 1, std::nullopt, 0, 0, 400, 300);
  EXPECT_TRUE(w->has_kline(chart) && w->has_refresh_sink(chart) && w->entity_of(chart) && w->has_selection_sub(chart));
  EXPECT_TRUE(w->has_refresh_sink(audit) && !w->entity_of(audit));
  EXPECT_TRUE(w->has_settings_sink(trades) && !w->has_settings_sink(chart));
  EXPECT_TRUE(!w->has_refresh_sink(nontime) && w->entity_of(nontime));
  EXPECT_TRUE(!w->has_refresh_sink(alerts) && !w->entity_of(alerts));
  EXPECT_TRUE(w->canvas().slot(trades)->has_settings);
  EXPECT_FALSE(w->canvas().slot(chart)->has_settings);
  EXPECT_EQ(w->canvas().slot(chart)->min_size, (ui_floating::Size{200, 120}));

  // Closing a chart forgets every entry of it and unregisters it from the link hub.
  const auto entity = *w->entity_of(chart);
  w->canvas().remove(chart);
  w->process_canvas_events();
  EXPECT_FALSE(w->has_kline(chart) || w->has_refresh_sink(chart) || w->entity_of(chart) || w->has_selection_sub(chart));
  EXPECT_FALSE(hub_->group_of(entity));
  w->canvas().remove(audit);
  w->process_canvas_events();
  EXPECT_FALSE(w->has_refresh_sink(audit));
}

TEST_F(Workspace, RefreshAndSettingsButtonsReachThePanelThroughItsSink) {
  auto w = make(1, "x", true);
  const auto chart = w->add_panel(PanelKind::Kline, 1, std::nullopt, 0, 0, 400, 300);
  const auto trades = w->add_panel(PanelKind::Trades, 1, std::nullopt, 0, 0, 400, 300);
  const auto nontime = w->add_panel(PanelKind::NonTime, 1, std::nullopt, 0, 0, 400, 300);
  auto* c = static_cast<ws::PlaceholderChart*>(w->panel(chart));
  w->canvas().press_refresh(chart);
  w->process_canvas_events();
  EXPECT_EQ(c->refreshes, 1);
  EXPECT_FALSE(w->canvas().is_refreshing(chart));
  // No sink: the refreshing state is cleared all the same.
  w->canvas().press_refresh(nontime);
  w->process_canvas_events();
  EXPECT_FALSE(w->canvas().is_refreshing(nontime));
  auto* t = static_cast<ws::PlaceholderPanel*>(w->panel(trades));
  w->canvas().press_settings(trades);
  w->process_canvas_events();
  EXPECT_TRUE(t->settings_open);
  w->canvas().press_settings(trades);
  w->process_canvas_events();
  EXPECT_FALSE(t->settings_open);
  // A sink whose panel is gone does nothing.
  delete w->panel(chart);
  w->canvas().press_refresh(chart);
  w->process_canvas_events();
  EXPECT_FALSE(w->canvas().is_refreshing(chart));
}

TEST_F(Workspace, CascadeAndDropPlaces) {
  auto w = make(1, "x", true);
  std::vector<ui_floating::PanelId> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(w->open_at_cascade(PanelKind::Quote));
  const auto snap = w->canvas().snapshot();
  EXPECT_EQ(snap[0].bounds, (ui_floating::Bounds{70, 56, 340, 360}));
  EXPECT_EQ(snap[1].bounds.x, 96);
  EXPECT_EQ(snap[7].bounds.y, 56 + 26 * 7);
  EXPECT_EQ(snap[8].bounds.x, 70);
  EXPECT_EQ(snap[8].group, 99);
  EXPECT_EQ(w->cascade_count(), 9u);

  EXPECT_EQ(ws::drop_place(PanelKind::Quote, 5, 10), (std::pair<float, float>{0, 0}));
  EXPECT_EQ(ws::drop_place(PanelKind::Quote, 500, 117), (std::pair<float, float>{330, 100}));
  const auto d = w->drop_sidebar_panel(PanelKind::Kline, 1000, 300);
  EXPECT_EQ(w->canvas().slot(d)->bounds, (ui_floating::Bounds{570, 283, 860, 420}));
  EXPECT_EQ(w->canvas().slot(d)->group, 99);
}

TEST_F(Workspace, TimeFrameKeysReachOnlyThisWorkspacesCharts) {
  auto a = make(1, "a", true);
  auto b = make(2, "b", true);
  EXPECT_EQ(a->set_kline_interval("1h"), 0u);
  const auto ca = a->add_panel(PanelKind::Kline, 1, std::nullopt, 0, 0, 400, 300);
  a->add_panel(PanelKind::SmartKline, 99, std::nullopt, 0, 0, 400, 300);
  const auto cb = b->add_panel(PanelKind::Kline, 1, std::nullopt, 0, 0, 400, 300);
  a->process_canvas_events();
  EXPECT_EQ(a->set_kline_interval("15m"), 2u);
  a->process_canvas_events();
  EXPECT_EQ(static_cast<ws::ChartPanel*>(a->panel(ca))->settings_snapshot().interval, "15m");
  EXPECT_EQ(static_cast<ws::ChartPanel*>(b->panel(cb))->settings_snapshot().interval, "15m");  // the default
  EXPECT_EQ(b->set_kline_interval("1w"), 1u);
  EXPECT_EQ(static_cast<ws::ChartPanel*>(a->panel(ca))->settings_snapshot().interval, "15m");
  // A chart's settings change saves the layout.
  b->process_canvas_events();
  EXPECT_EQ((*lay::panels_for("b"))[0].kline->interval, "1w");
  // A chart that went away is dropped from the count.
  delete a->panel(ca);
  EXPECT_EQ(a->set_kline_interval("1d"), 1u);
}

TEST_F(Workspace, MarketSelectionsTravelWithinTheLinkGroup) {
  auto a = make(1, "a", true);
  auto b = make(2, "b", true);
  const auto table = a->add_panel(PanelKind::MarketTable, 2, std::nullopt, 0, 0, 400, 300);
  const auto quote_a = a->add_panel(PanelKind::Quote, 2, std::nullopt, 0, 0, 400, 300);
  const auto quote_b = b->add_panel(PanelKind::Quote, 2, std::nullopt, 0, 0, 400, 300);
  const auto local_b = b->add_panel(PanelKind::Quote, 99, std::nullopt, 0, 0, 400, 300);
  a->panel(table)->market_selected.fire(ws::MarketSel{"ETH", "vorn", 1, false});
  auto coin = [](ws::Panel* p) {
    auto* q = static_cast<ws::PlaceholderPanel*>(p);
    return q->market ? q->market->coin : std::string();
  };
  EXPECT_EQ(coin(a->panel(quote_a)), "ETH");
  EXPECT_EQ(coin(b->panel(quote_b)), "ETH");
  EXPECT_EQ(coin(b->panel(local_b)), "");
  EXPECT_EQ(a->panel(quote_a)->status_text(), "ETH");
}

TEST_F(Workspace, SmartMoneyFocusReachesSameGroupPanelsOfTheSameWorkspaceOnly) {
  auto a = make(1, "a", true);
  auto b = make(2, "b", true);
  const auto src = a->add_panel(PanelKind::SmartPositions, 2, std::nullopt, 0, 0, 400, 300);
  const auto other = a->add_panel(PanelKind::SmartPositions, 2, std::nullopt, 0, 0, 400, 300);
  const auto elsewhere = a->add_panel(PanelKind::SmartPositions, 3, std::nullopt, 0, 0, 400, 300);
  const auto chart = a->add_panel(PanelKind::SmartKline, 2, std::nullopt, 0, 0, 400, 300);
  const auto foreign = b->add_panel(PanelKind::SmartPositions, 2, std::nullopt, 0, 0, 400, 300);
  const auto src_entity = *a->entity_of(src);
  EXPECT_EQ(a->same_group_smart_kline_targets(src_entity).size(), 1u);
  EXPECT_EQ(a->same_group_smart_kline_targets(src_entity)[0].data(), a->panel(chart));
  quillmarch::smart_money::SmartMoneyRoundFocus focus{3};
  a->panel(src)->smart.round_selected.fire(focus);
  auto pos = [](ws::Panel* p) { return static_cast<ws::PlaceholderSmartPositions*>(p); };
  EXPECT_EQ(pos(a->panel(src))->round_focuses, 0);
  EXPECT_EQ(pos(a->panel(other))->round_focuses, 1);
  EXPECT_EQ(pos(a->panel(elsewhere))->round_focuses, 0);
  EXPECT_EQ(pos(b->panel(foreign))->round_focuses, 0);
  // Unlinked: drives only itself.
  a->canvas().set_group(src, 0);
  a->process_canvas_events();
  a->panel(src)->smart.round_selected.fire(focus);
  EXPECT_EQ(pos(a->panel(other))->round_focuses, 1);
  a->sync_smart_money_day(*a->entity_of(other), ws::DaySelection{"0xabc", "", 19'785});
  EXPECT_FALSE(pos(a->panel(src))->day);
}

TEST_F(Workspace, DroppedWorkspaceLeavesTheFocusBusAndTheHub) {
  auto w = make(4, "a", true);
  const auto id = w->add_panel(PanelKind::Quote, 2, std::nullopt, 0, 0, 400, 300);
  const auto entity = *w->entity_of(id);
  w->focus_self();
  ASSERT_TRUE(bus_.get());
  w.reset();
  EXPECT_FALSE(bus_.get());
  EXPECT_FALSE(bus_.workspace(4));
  EXPECT_FALSE(hub_->group_of(entity));
}

TEST_F(Workspace, SmartMoneyPanelsJoinTheAddressHubAndRelayTheirBookChanges) {
  auto hub = std::make_shared<workspace_tests::FakeAddressHub>();
  auto w = ws::TradingWorkspace::create(5, "a", true, bus_, hub_, {}, hub);
  struct Case {
    PanelKind kind;
    std::optional<bool> receiver;  // none: not a member
  };
  const std::vector<Case> cases = {{PanelKind::SmartMoney, true},
                                   {PanelKind::SmartPositions, true},
                                   {PanelKind::SmartHyperdash, false},
                                   {PanelKind::SmartDiscovery, false},
                                   {PanelKind::SmartSignals, {}},
                                   {PanelKind::SmartKline, {}},
                                   {PanelKind::Quote, {}}};
  std::map<PanelKind, ws::PanelId> ids;
  for (const auto& c : cases) {
    const auto id = w->add_panel(c.kind, 2, std::nullopt, 0, 0, 400, 300);
    ids[c.kind] = id;
    const auto entity = w->panel(id)->entity_id();
    auto reg = hub->registrations.find(entity);
    ASSERT_EQ(reg != hub->registrations.end(), c.receiver.has_value()) << c.kind.title_key();
    if (!c.receiver) continue;
    EXPECT_EQ(reg->second.receiver, *c.receiver) << c.kind.title_key();
    EXPECT_EQ((std::pair{reg->second.workspace, reg->second.group}), (std::pair{w->canvas_id(), std::uint8_t{2}}));
  }
  const auto overview = *w->entity_of(ids[PanelKind::SmartMoney]);
  const auto positions = *w->entity_of(ids[PanelKind::SmartPositions]);
  w->panel(ids[PanelKind::SmartMoney])->smart.address_book_changed.fire({1});
  w->panel(ids[PanelKind::SmartPositions])->smart.address_book_changed.fire({2});
  EXPECT_EQ(hub->changes_from, (std::vector{overview, positions}));

  w->canvas().set_group(ids[PanelKind::SmartPositions], 99);
  w->process_canvas_events();
  EXPECT_EQ(hub->registrations.at(positions).group, 99);
  w->canvas().remove(ids[PanelKind::SmartPositions]);
  w->process_canvas_events();
  EXPECT_FALSE(hub->registrations.contains(positions));
  w.reset();
  EXPECT_TRUE(hub->registrations.empty());
}

}  // namespace

namespace {

TEST_F(Workspace, SidebarPanelDroppedOnTheCanvasOpensWhereItLands) {
  auto w = make(1, "x", true);
  QWidget window;
  auto* view = ws::TradingWorkspace::make_view(w, &window);
  view->setGeometry(0, 0, 1200, 800);
  window.resize(1200, 800);
  window.show();
  QMimeData mime;
  mime.setData(ws::kSidebarPanelMime, "depth");
  // The canvas takes only its own drags; the workspace underneath takes the sidebar's.
  QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(w->canvas_widget(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(view, &drop);
  ASSERT_EQ(w->canvas().snapshot().size(), 1u);
  EXPECT_EQ(w->canvas().snapshot()[0].title, "panel_orderbook_live");
  EXPECT_EQ(w->canvas().snapshot()[0].bounds, (ui_floating::Bounds{250, 283, 300, 480}));
  EXPECT_EQ(w->canvas().snapshot()[0].group, 99);
  // An id that names no panel kind opens nothing.
  mime.setData(ws::kSidebarPanelMime, "settings");
  QDropEvent bad(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(view, &bad);
  EXPECT_EQ(w->canvas().snapshot().size(), 1u);
}

}  // namespace

namespace {

using quillmarch::smart_money::SmartMoneyHyperdashImportRequested;
using quillmarch::smart_money::SmartMoneyImportRequested;

// A discovery panel that keeps the workspace's answers.
class AnsweredPanel : public ws::Panel {
 public:
  AnsweredPanel() : ws::Panel(PanelKind::SmartDiscovery) {}
  void apply_import_result(const SmartMoneyImportRequested&, const std::expected<bool, std::string>& r) override {
    answers.push_back(r);
  }
  std::vector<std::expected<bool, std::string>> answers;
};

// The kind and text of every toast shown since the recorder was made, oldest first.
class ToastRecorder {
 public:
  ToastRecorder() {
    for (const auto& t : ui_baseui::ToastManager::global().state().toasts) since_ = std::max(since_, t.seq);
  }
  std::vector<std::pair<ui_baseui::ToastKind, std::string>> shown() const {
    std::vector<ui_baseui::Toast> list;
    for (const auto& t : ui_baseui::ToastManager::global().state().toasts)
      if (t.seq > since_) list.push_back(t);
    std::ranges::sort(list, {}, &ui_baseui::Toast::seq);
    std::vector<std::pair<ui_baseui::ToastKind, std::string>> out;
    for (const auto& t : list) out.emplace_back(t.kind, t.title);
    return out;
  }

 private:
  std::uint64_t since_ = 0;
};

struct ImportHooksLog {
  std::vector<std::pair<std::string, std::uint64_t>> linked;
  std::vector<std::pair<std::string, std::string>> failed;
};

using ui_baseui::ToastKind;

TEST_F(Workspace, DiscoveryImportBroadcastsRecordsAnswersAndToasts) {
  quillmarch::set_locale("en");
  auto hub = std::make_shared<workspace_tests::FakeAddressHub>();
  ws::set_panel_constructor(PanelKind::SmartDiscovery, [] { return new AnsweredPanel; });
  auto w = ws::TradingWorkspace::create(5, "a", true, bus_, hub_, {}, hub);
  const auto id = w->add_panel(PanelKind::SmartDiscovery, 1, std::nullopt, 0, 0, 400, 300);
  auto* panel = dynamic_cast<AnsweredPanel*>(w->panel(id));
  ASSERT_TRUE(panel);
  const auto entity = panel->entity_id();

  struct Case {
    std::string name;
    std::expected<ws::SmartMoneyImported, std::string> saved;
    std::size_t takers;
    std::expected<bool, std::string> answer;
    std::vector<std::pair<ToastKind, std::string>> toasts;
  };
  auto ok = [](std::string note, std::optional<std::pair<std::uint64_t, std::uint64_t>> reused,
               std::optional<std::string> reuse_error) {
    ws::SmartMoneyImported i;
    i.wallet = {"0xabc", std::move(note)};
    i.history_reused = reused;
    i.history_reuse_error = std::move(reuse_error);
    return std::expected<ws::SmartMoneyImported, std::string>(std::move(i));
  };
  const std::vector<Case> cases = {
      {"saved only, history reused",
       ok("w0", std::pair{42, 3}, std::nullopt),
       0,
       false,
       {{ToastKind::Warning, "Saved w0, but no Smart Money Overview is linked in the same group"},
        {ToastKind::Success, "Candidate history ready: reused 42 fills across 3 coverage intervals"}}},
      {"linked, reuse failed, blank note names the address",
       ok("  ", std::nullopt, "disk full"),
       2,
       true,
       {{ToastKind::Success, "Added to smart money watch: 0xabc"},
        {ToastKind::Warning,
         "Address was imported, but candidate history reuse failed; local backfill will continue: "
         "disk full"}}},
      {"linked, nothing to tell of the history",
       ok("w0", std::nullopt, std::nullopt),
       1,
       true,
       {{ToastKind::Success, "Added to smart money watch: w0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportHooksLog log;
    ws::SmartMoneyImportHooks hooks;
    hooks.save_discovery = [&](const SmartMoneyImportRequested&) { return c.saved; };
    hooks.record_linked_overviews = [&](const SmartMoneyImportRequested& r, std::uint64_t n) {
      log.linked.emplace_back(r.operation_id, n);
    };
    hooks.record_failed_import = [&](const SmartMoneyImportRequested& r, const std::string& e) {
      log.failed.emplace_back(r.operation_id, e);
    };
    ws::set_smart_money_import_hooks(std::move(hooks));
    hub->import_takers = c.takers;
    hub->imports.clear();
    hub->reloaded.clear();
    panel->answers.clear();
    ToastRecorder toasts;
    panel->smart.import_requested.fire({"op-1", "0xABC", "w0"});
    EXPECT_EQ(hub->imports.size(), 1u);
    EXPECT_EQ(hub->imports.at(0).first, entity);
    EXPECT_EQ(hub->reloaded, std::vector<std::string>{"0xabc"});
    EXPECT_EQ(log.linked, (std::vector<std::pair<std::string, std::uint64_t>>{{"op-1", c.takers}}));
    EXPECT_TRUE(log.failed.empty());
    ASSERT_EQ(panel->answers.size(), 1u);
    EXPECT_EQ(panel->answers[0], c.answer);
    EXPECT_EQ(toasts.shown(), c.toasts);
  }

  // A failed import records the failure, answers the error and touches no hub.
  ImportHooksLog log;
  ws::SmartMoneyImportHooks hooks;
  hooks.save_discovery = [](const SmartMoneyImportRequested&) {
    return std::expected<ws::SmartMoneyImported, std::string>(std::unexpected(std::string("没有 analysis_run")));
  };
  hooks.record_linked_overviews = [&](const SmartMoneyImportRequested& r, std::uint64_t n) {
    log.linked.emplace_back(r.operation_id, n);
  };
  hooks.record_failed_import = [&](const SmartMoneyImportRequested& r, const std::string& e) {
    log.failed.emplace_back(r.operation_id, e);
  };
  ws::set_smart_money_import_hooks(std::move(hooks));
  hub->imports.clear();
  hub->reloaded.clear();
  panel->answers.clear();
  ToastRecorder toasts;
  panel->smart.import_requested.fire({"op-2", "0xabc", "w0"});
  EXPECT_TRUE(hub->imports.empty());
  EXPECT_TRUE(hub->reloaded.empty());
  EXPECT_TRUE(log.linked.empty());
  EXPECT_EQ(log.failed, (std::vector<std::pair<std::string, std::string>>{{"op-2", "没有 analysis_run"}}));
  ASSERT_EQ(panel->answers.size(), 1u);
  EXPECT_EQ(panel->answers[0], (std::expected<bool, std::string>(std::unexpected(std::string("没有 analysis_run")))));
  EXPECT_EQ(toasts.shown(), (std::vector<std::pair<ToastKind, std::string>>{
                                {ToastKind::Warning, "Smart money import failed: 没有 analysis_run"}}));
  ws::set_smart_money_import_hooks({});
  ws::set_panel_constructor(PanelKind::SmartDiscovery, {});
}

TEST_F(Workspace, HyperdashImportBroadcastsFromItsPanelAndToasts) {
  quillmarch::set_locale("en");
  auto hub = std::make_shared<workspace_tests::FakeAddressHub>();
  auto w = ws::TradingWorkspace::create(5, "a", true, bus_, hub_, {}, hub);
  const auto id = w->add_panel(PanelKind::SmartHyperdash, 2, std::nullopt, 0, 0, 400, 300);
  auto* panel = w->panel(id);
  std::expected<ws::SmartMoneyImported, std::string> saved = std::unexpected(std::string("地址无效"));
  ws::SmartMoneyImportHooks hooks;
  hooks.import_hyperdash = [&](const SmartMoneyHyperdashImportRequested&) { return saved; };
  ws::set_smart_money_import_hooks(std::move(hooks));

  {
    ToastRecorder toasts;
    panel->smart.hyperdash_import_requested.fire({"0xbad", "x"});
    EXPECT_TRUE(hub->imports.empty());
    EXPECT_EQ(
        toasts.shown(),
        (std::vector<std::pair<ToastKind, std::string>>{{ToastKind::Warning, "Smart money import failed: 地址无效"}}));
  }
  ws::SmartMoneyImported ok;
  ok.wallet = {"0xdef", ""};
  saved = ok;
  for (std::size_t takers : {0u, 1u}) {
    hub->import_takers = takers;
    hub->imports.clear();
    ToastRecorder toasts;
    panel->smart.hyperdash_import_requested.fire({"0xdef", ""});
    ASSERT_EQ(hub->imports.size(), 1u);
    EXPECT_EQ(hub->imports[0].first, panel->entity_id());
    EXPECT_TRUE(hub->reloaded.empty());  // only a discovery import reloads from the cache
    const auto expected = takers ? std::pair{ToastKind::Success, std::string("Added to smart money watch: 0xdef")}
                                 : std::pair{ToastKind::Warning, std::string("Saved 0xdef, but no Smart Money Overview "
                                                                             "is linked in the same group")};
    EXPECT_EQ(toasts.shown(), (std::vector{expected}));
  }
  ws::set_smart_money_import_hooks({});
}

}  // namespace
