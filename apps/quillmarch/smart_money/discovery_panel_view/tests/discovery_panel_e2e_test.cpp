// The discovery panel in a workspace, as a new user meets it: a search against the loopback
// leaderboard and information endpoint ranks the candidates, writes the rankings file,
// publishes the market–address catalog, and a qualified candidate is imported through the
// workspace: saved with its pinned run, its history seeded, broadcast to a same-group
// overview, recorded in the context document and told in toasts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/context.hpp>
#include <quillmarch/smart_money/discovery_live.hpp>
#include <quillmarch/smart_money/discovery_panel_view.hpp>
#include <quillmarch/smart_money/routing.hpp>
#include <quillmarch/smart_money_workspace_hub.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/scoped_env.hpp>
#include <ui_baseui/toast.hpp>

#include "../../smart_money_search_net/tests/fake_exchange.hpp"
#include "../../view_parts/tests/panel_e2e.hpp"

namespace d = quillmarch::smart_money::discovery;
namespace ws = quillmarch::workspace;
using quillmarch::panels::PanelKind;

namespace {

constexpr std::uint64_t kDay = 86'400'000;

// The buffer holds "0x", 40 hex digits and the terminating null, 43 bytes in all. Index 0 gives an
// address ending in 0abc, index 1 one ending in 0abd.
std::string candidate_wallet(int i) {
  char buf[43];
  std::snprintf(buf, sizeof buf, "0x%040x", i + 0xabc);
  return buf;
}

// Builds the leaderboard reply with `n` rows that differ only in address and display name. The
// names run w0, w1 and so on; the import toast checked at the end of the test carries "w0".
std::string leaderboard(int n) {
  std::string rows;
  for (int i = 0; i < n; ++i) {
    if (i) rows += ',';
    rows +=
        R"({"ethAddress":")" + candidate_wallet(i) + R"(","accountValue":"900000","displayName":"w)" +
        std::to_string(i) +
        R"(","windowPerformances":[["month",{"pnl":"20000","roi":"0.2"}],["allTime",{"pnl":"90000","roi":"0.9"}]]})";
  }
  return R"({"leaderboardRows":[)" + rows + "]}";
}

// 25 winning long rounds, one a day, each held 30 minutes: a candidate every filter accepts.
std::vector<fake_exchange::Fill> good_history(std::uint64_t now, int seed) {
  std::vector<fake_exchange::Fill> out;
  for (int k = 0; k < 25; ++k) {
    // Round 0 opens 30 days before `now` and round 24 opens 6 days before it, so every fill lies
    // in the past.
    const std::uint64_t t = now - static_cast<std::uint64_t>(30 - k) * kDay;
    // A recorded fill serves as the template: fields not overwritten below keep their recorded
    // values.
    auto open = fake_exchange::recorded()[0];
    open.coin = "BTC";
    open.side = "B";
    open.dir = "Open Long";
    open.px = "100";
    open.sz = "1";
    open.startPosition = "0";
    open.closedPnl = "0";
    open.fee = "0";
    open.time = t;
    // Each round takes two consecutive ids. With seed 1, round 0 uses 1001 and 1002 and round 24
    // uses 1049 and 1050, so ids stay unique within a history and between different seeds.
    open.oid = static_cast<std::uint64_t>(seed * 1000 + 2 * k + 1);
    open.tid = open.oid;
    // The close starts as a copy of the open and so shares its coin, size and zero fee. One unit
    // bought at 100 and sold at 200 gives the closedPnl of 100 set below.
    auto close = open;
    close.side = "A";
    close.dir = "Close Long";
    close.px = "200";
    close.startPosition = "1";
    close.closedPnl = "100";
    close.time = t + 30 * 60'000;
    close.oid = open.oid + 1;
    close.tid = close.oid;
    out.push_back(open);
    out.push_back(close);
  }
  return out;
}

using smart_money_e2e::wait_until;

namespace hub = quillmarch::smart_money_address_hub;

// An overview panel that takes every wallet it is given.
class TakingOverview final : public ws::Panel, public hub::SmartMoneyAddressSink {
 public:
  TakingOverview() : ws::Panel(PanelKind::SmartMoney) {}
  // Returns true only when a wallet came with the delivery; a delivery of the book alone is not
  // counted as taken. The import operation is noted separately, as it too is optional.
  bool deliver(const hub::AddressBook&, const std::optional<hub::SmartAddress>& selected,
               const std::optional<quillmarch::smart_money::SmartMoneyImportOperation>& import) override {
    if (selected) taken.push_back(selected->address);
    if (import) operations.push_back(import->operation_id);
    return selected.has_value();
  }
  // Accepts any address without comparing it with those taken, so the test has to check the
  // recorded list itself.
  bool reload_from_cache_if_current(std::string_view address) override {
    reloads.emplace_back(address);
    return true;
  }
  std::vector<std::string> taken, operations, reloads;
};

}  // namespace

TEST(DiscoveryPanelEndToEnd, SearchRanksSavesPublishesAndImports) {
  qt_testing::app();
  testkit::TempDir dir;
  // Set before the address book is loaded and the services are built, so that they start from the
  // temporary directory. `env` is declared after `dir` and is therefore destroyed before it.
  testkit::ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
  testkit::HttpServer lb;
  lb.reply_to("GET", "/lb", testkit::HttpReply::json(leaderboard(2)));
  fake_exchange::FakeInfo info;
  const std::uint64_t now = quillmarch::smart_money_search::discovery::now_ms();
  // The two candidates differ only in their fills: the first has the 25 winning rounds, the second
  // has none. Both must appear in the ranking, with the first on top and qualified.
  info.set_history(candidate_wallet(0), good_history(now, 1));
  info.set_history(candidate_wallet(1), {});

  // The toast titles compared at the end are English, while the panel's status and button texts
  // are compared in Chinese under this same locale.
  quillmarch::set_locale("en");
  d::install();  // the workspace's import hooks
  auto services = d::live_discovery_services({.leaderboard_url = lb.url() + "/lb"});
  // Both constructors have to be in place before add_panel asks for these kinds. The overview is
  // replaced by TakingOverview, which records what reaches it.
  ws::set_panel_constructor(PanelKind::SmartDiscovery, [services] { return d::make_discovery_panel(services); });
  ws::set_panel_constructor(PanelKind::SmartMoney, [] { return new TakingOverview; });
  quillmarch::focus_bus::FocusBus bus;
  auto address_hub = std::make_shared<hub::WorkspaceAddressHub>(
      hub::SmartMoneyAddressHub(quillmarch::smart_money::address_prefs::load()));
  auto workspace =
      ws::TradingWorkspace::create(1, "w", true, bus, std::make_shared<quillmarch::link_hub::LinkHub>(), {},
                                   {quillmarch::smart_money::routing::attacher(address_hub, address_hub)});
  // Both panels are added to group 1, which links them: the import made in the discovery panel is
  // expected to reach the overview beside it.
  const auto id = workspace->add_panel(PanelKind::SmartDiscovery, 1, std::nullopt, 0, 0, 900, 620);
  auto* overview = dynamic_cast<TakingOverview*>(
      workspace->panel(workspace->add_panel(PanelKind::SmartMoney, 1, std::nullopt, 900, 0, 400, 620)));
  ASSERT_TRUE(overview);
  auto* panel = workspace->panel(id);
  ASSERT_TRUE(panel);
  auto model = d::discovery_model(panel);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->status, "尚未搜索 · 点击「开始搜索」");

  auto* search = panel->findChild<QPushButton*>("sm-discovery-search");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->text(), QStringLiteral("开始搜索"));
  QTest::mouseClick(search, Qt::LeftButton);
  EXPECT_TRUE(model->searching);
  // Publishing goes on after the search has ended, so both conditions are awaited; the status
  // checked next already speaks of the saved catalog.
  ASSERT_TRUE(wait_until([&] { return !model->searching && !model->has_publish_task(); })) << model->status;
  ASSERT_TRUE(model->report) << model->status;
  EXPECT_TRUE(model->status.starts_with("搜索结果、成交归档与市场—地址目录已保存 · ")) << model->status;
  EXPECT_TRUE(std::filesystem::exists(d::ranking_cache_path()));
  auto cached = d::load_cached_report(d::ranking_cache_path());
  ASSERT_TRUE(cached && *cached);
  ASSERT_EQ((*cached)->addresses.size(), 2u);
  // `top` refers into the model's report and is used through the rest of the test, so no new
  // search may replace the report in the meantime.
  const auto& top = model->report->addresses.front();
  EXPECT_EQ(top.address, candidate_wallet(0));
  EXPECT_TRUE(top.qualified) << (top.rejected_reasons.empty() ? "" : top.rejected_reasons.front());
  EXPECT_NE(search->text(), QStringLiteral("开始搜索"));
  // The workspace's MCP snapshot reports the finished search: ready, its status, the ranking's size.
  const auto reported = workspace->mcp_snapshot().panels.at(0).runtime;
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->phase, ws::mcp_ui::QuillmarchUiRuntimePhase::Ready);
  EXPECT_EQ(reported->status, model->status);
  EXPECT_EQ(reported->item_count, 2u);
  EXPECT_FALSE(reported->coin || reported->interval || reported->address);

  // Import the qualified candidate: the workspace saves it with its analysis run.
  std::uint64_t since = 0;
  // The toast manager is global and may already hold toasts. The highest sequence number so far
  // marks the line, and only toasts above it are counted as the import's.
  for (const auto& t : ui_baseui::ToastManager::global().state().toasts) since = std::max(since, t.seq);
  model->import_candidate(top, 1);
  ASSERT_TRUE(wait_until([&] { return !model->importing.contains(top.address); }));
  EXPECT_TRUE(model->imported.contains(top.address));
  EXPECT_EQ(model->status, "已导入聪明钱观测并切换联动面板");
  const auto book = quillmarch::smart_money::address_prefs::load();
  ASSERT_TRUE(std::ranges::any_of(book.addresses, [&](const auto& a) {
    return a.address == top.address && a.pinned_analysis_run_id == top.analysis_run_id;
  }));
  // Comparing whole lists also catches repeats: the overview must get the wallet once, with one
  // operation, and be told to reload once.
  EXPECT_EQ(overview->taken, std::vector{top.address});
  EXPECT_EQ(overview->operations.size(), 1u);
  EXPECT_EQ(overview->reloads, std::vector{top.address});

  // The context document holds the import with the count of panels that took it and how the
  // wallet's history was seeded from the candidate archive.
  namespace ctx = quillmarch::smart_money::context;
  auto doc = ctx::load_context_at(ctx::context_path());
  ASSERT_TRUE(doc && doc->last_import);
  const auto& last = *doc->last_import;
  EXPECT_EQ(last.import_operation_id, overview->operations.at(0));
  EXPECT_TRUE(last.imported);
  // save_discovery records the import with a count of 0, so a 1 here shows that
  // record_linked_overviews ran afterwards for the same operation.
  EXPECT_EQ(last.linked_overview_count, 1u);
  ASSERT_TRUE(last.history_reuse);
  const auto* seeded = std::get_if<ctx::ReuseSeeded>(&last.history_reuse->value);
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->fills, 50u);  // the candidate's 25 rounds, downloaded by the search

  std::vector<ui_baseui::Toast> toasts;
  for (const auto& t : ui_baseui::ToastManager::global().state().toasts)
    if (t.seq > since) toasts.push_back(t);
  // Sorted by sequence number, so the checks below follow the order in which the toasts were
  // raised: first the import, then the reused history.
  std::ranges::sort(toasts, {}, &ui_baseui::Toast::seq);
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[0].kind, ui_baseui::ToastKind::Success);
  EXPECT_EQ(toasts[0].title, "Added to smart money watch: w0");
  EXPECT_EQ(toasts[1].kind, ui_baseui::ToastKind::Success);
  EXPECT_EQ(toasts[1].title, "Candidate history ready: reused 50 fills across " +
                                 std::to_string(seeded->coverage_intervals) + " coverage intervals");
  // The registered constructors are not tied to this test's scope, and the discovery one holds
  // `services`; clearing both keeps them from reaching later tests.
  ws::set_panel_constructor(PanelKind::SmartMoney, nullptr);
  ws::set_panel_constructor(PanelKind::SmartDiscovery, nullptr);
}
