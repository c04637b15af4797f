// The workspace command host in process: the provider and the receiver task over real private
// workspaces (offscreen), a fake clock driving the passes, and the market universe from a
// loopback information server.
#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/mcp_ui.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/access.hpp>
#include <vorn_mcp/builtin.hpp>
#include <vorn_mcp/server.hpp>

namespace mu = quillmarch::mcp_ui;
namespace ui = vorn_mcp::modules::quillmarch_ui;
namespace cmd = ui::command;
namespace bj = boost::json;
namespace fs = std::filesystem;
using Kind = ui::QuillmarchUiProviderErrorKind;
using namespace std::chrono_literals;

namespace {

class FakeClock final : public mu::UiClock {
 public:
  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t_.load()));
  }
  std::uint64_t wall_ms() override { return 1'700'000'000'000ull + static_cast<std::uint64_t>(t_.load() / 1'000'000); }
  void advance(std::chrono::nanoseconds d) { t_ += d.count(); }

 private:
  std::atomic<std::int64_t> t_{std::chrono::nanoseconds(1h).count()};
};

// The tab shell over a plain tab state; `build_tabs` does what the shell's tab factory does
// when a claimed tab is first drawn: it builds the tab's workspace, which registers itself.
class FakeShell final : public mu::TabShell {
 public:
  ui_tab_popout::AppState tabs = ui_tab_popout::AppState::new_seeded({"tab_market_watch"});
  quillmarch::focus_bus::FocusBus bus;
  std::shared_ptr<quillmarch::link_hub::LinkHub> hub = std::make_shared<quillmarch::link_hub::LinkHub>();
  std::map<std::uint64_t, std::shared_ptr<quillmarch::workspace::TradingWorkspace>> built;
  std::vector<std::pair<std::uint64_t, bool>> activations;
  std::function<void()> on_activate;

  ui_tab_popout::AppState* state() override { return &tabs; }
  void activate_tab(ui_tab_popout::TabId tab, bool raise) override {
    activations.emplace_back(tab, raise);
    if (on_activate) on_activate();
    if (auto* w = tabs.window_of(tab)) tabs.set_active(w->id, tab);
  }
  void repaint(ui_tab_popout::WindowId) override {}

  void build_tabs() {
    for (const auto& w : tabs.windows)
      for (const auto& t : w.tabs)
        if (!built.contains(t.id) && bus.owner(t.id)) {
          auto ws = quillmarch::workspace::TradingWorkspace::create(t.id, t.title, true, bus, hub);
          bus.register_workspace(t.id, ws);
          built[t.id] = ws;
        }
  }
  // The user closes the tab: the view and its workspace go with it.
  void close(std::uint64_t id) {
    built.erase(id);
    if (auto* w = tabs.window_of(id)) tabs.close_tab(w->id, id);
  }
  const ui_tab_popout::Tab* tab(std::uint64_t id) {
    auto* w = tabs.window_of(id);
    return w ? &w->tabs[*w->index_of(id)] : nullptr;
  }
};

template <class T>
struct Answer {
  std::mutex m;
  std::optional<std::expected<T, ui::QuillmarchUiProviderError>> value;
  bool done() {
    std::lock_guard lk(m);
    return value.has_value();
  }
  std::expected<T, ui::QuillmarchUiProviderError> get() {
    std::lock_guard lk(m);
    return *value;
  }
};
using CommandAnswer = std::shared_ptr<Answer<ui::QuillmarchUiCommandResult>>;

// The recorded universe plus a market whose key differs from BTC only by case.
std::string universe_reply() {
  std::ifstream in(std::string(QM_FIXTURE_DIR) + "/exchange/meta_and_asset_ctxs.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bj::value doc = bj::parse(text);
  bj::array& reply = doc.at("response").as_array();
  bj::array& universe = reply.at(0).at("universe").as_array();
  bj::array& ctxs = reply.at(1).as_array();
  bj::value btc = universe.at(0);
  btc.as_object()["name"] = "btc";
  universe.push_back(btc);
  ctxs.push_back(ctxs.at(0));
  return bj::serialize(reply);
}

class UiHost : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    quillmarch::layout::detail::reset_for_tests();
    quillmarch::config::detail::reset_store_for_tests();
    const std::string markets = universe_reply();
    info_.set_handler([markets](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      const auto body = bj::parse(r.body);
      const std::string type(body.at("type").as_string());
      if (type == "perpDexs") return testkit::HttpReply::json("[null]");
      if (type == "metaAndAssetCtxs") return testkit::HttpReply::json(markets);
      if (type == "spotMetaAndAssetCtxs") return testkit::HttpReply::json(R"([{"universe":[],"tokens":[]},[]])");
      return testkit::HttpReply::json("[]");
    });
    hl_common::set_endpoints(hl_common::Network::Mainnet, {info_.url(), "ws://127.0.0.1:1/ws"});
    quillmarch::market_data::invalidate_universe_cache();
    start();
  }
  void TearDown() override {
    task_.reset();
    hl_common::reset_endpoints();
    quillmarch::market_data::invalidate_universe_cache();
    quillmarch::layout::detail::reset_for_tests();
  }

  // A new run of the program: a new channel and receiver over the same configuration
  // directory.
  void start(mu::HostOptions options = {}) {
    task_.reset();
    shell_ = std::make_shared<FakeShell>();
    if (!options.clock) options.clock = clock_;
    auto [provider, receiver] = mu::channel(contexts_, std::move(options));
    provider_ = provider;
    snapshots_ = receiver.snapshots;
    task_ = std::make_unique<mu::ReceiverTask>(std::move(receiver), shell_->bus, shell_, root_);
  }

  CommandAnswer execute(ui::QuillmarchUiCommand command, std::string principal = "agent-1",
                        std::optional<std::uint64_t> expected = std::nullopt,
                        mcp::CancellationToken token = mcp::CancellationToken()) {
    auto out = std::make_shared<Answer<ui::QuillmarchUiCommandResult>>();
    provider_->execute(std::move(principal), expected, std::move(command), std::move(token), [out](auto r) {
      std::lock_guard lk(out->m);
      out->value = std::move(r);
    });
    return out;
  }
  ui::QuillmarchUiState state(std::string principal = "agent-1") {
    std::optional<std::expected<ui::QuillmarchUiState, ui::QuillmarchUiProviderError>> got;
    provider_->get_state(std::move(principal), mcp::CancellationToken(), [&](auto r) { got = std::move(r); });
    // Answered before the call returns: no pass of the main thread is needed.
    EXPECT_TRUE(got && *got);
    return got && *got ? **got : ui::QuillmarchUiState{};
  }
  // Passes of the receiver (with the tab factory building claimed tabs) until the answer.
  template <class T>
  auto settle(const std::shared_ptr<Answer<T>>& a, bool build = true) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!a->done() && std::chrono::steady_clock::now() < give_up) {
      QCoreApplication::processEvents();
      task_->pass();
      if (build) shell_->build_tabs();
      if (!a->done()) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(a->done());
    return a->done() ? a->get() : std::unexpected(ui::QuillmarchUiProviderError::internal());
  }
  ui::QuillmarchUiCommandResult run(ui::QuillmarchUiCommand command, std::string principal = "agent-1") {
    auto r = settle(execute(std::move(command), std::move(principal)));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : ui::QuillmarchUiCommandResult{};
  }
  ui::QuillmarchUiProviderError refusal(ui::QuillmarchUiCommand command, std::string principal = "agent-1",
                                        std::optional<std::uint64_t> expected = std::nullopt) {
    auto r = settle(execute(std::move(command), std::move(principal), expected));
    EXPECT_FALSE(r);
    return r ? ui::QuillmarchUiProviderError{} : r.error();
  }
  // Waits for a market command's request to reach the channel (its universe comes from the
  // loopback server on another thread), then takes it in.
  void wait_queued(std::size_t n) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (task_->pending() < n && std::chrono::steady_clock::now() < give_up) {
      task_->pass();
      std::this_thread::sleep_for(1ms);
    }
  }

  testkit::TempDir tmp_{"qm-mcp-ui"};
  fs::path root_ = tmp_.path() / "quillmarch" / "mcp" / "workspaces";
  testkit::HttpServer info_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  quillmarch::mcp_host::PrincipalWorkspaceContextStore contexts_;
  std::shared_ptr<FakeShell> shell_;
  std::shared_ptr<mu::QuillmarchUiHostProvider> provider_;
  mu::PrincipalUiSnapshots snapshots_;
  std::unique_ptr<mu::ReceiverTask> task_;
};

TEST_F(UiHost, FirstCommandClaimsATabStaysPendingAndCompletesOnceTheWorkspaceRegisters) {
  EXPECT_FALSE(state().workspace);
  auto a = execute(cmd::EnsureWorkspace{"  Research desk  "});
  task_->pass();
  EXPECT_FALSE(a->done());
  EXPECT_EQ(task_->pending(), 1u);
  const auto id = shell_->bus.principal_workspace_id("agent-1");
  ASSERT_TRUE(id);
  ASSERT_NE(shell_->tab(*id), nullptr);
  EXPECT_EQ(shell_->tab(*id)->title, "MCP · Research desk");
  EXPECT_EQ(shell_->activations, (std::vector<std::pair<std::uint64_t, bool>>{{*id, true}}));
  // Claimed but not built yet: the request stays pending pass after pass.
  task_->pass();
  EXPECT_FALSE(a->done());

  shell_->build_tabs();
  auto r = settle(a);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->workspace.workspace_id, *id);
  EXPECT_EQ(r->completed_at_ms, clock_->wall_ms());
  EXPECT_TRUE(task_->restored("agent-1"));
  // Published for the state tool and the read tools.
  ASSERT_TRUE(state().workspace);
  EXPECT_EQ(state().workspace->workspace_id, *id);
  auto ctx = contexts_.get("agent-1");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->tabs, std::vector<std::string>{r->workspace.title});

  // Another principal gets its own tab and sees nothing of the first one's.
  EXPECT_FALSE(state("agent-2").workspace);
  const auto other = run(cmd::EnsureWorkspace{}, "agent-2");
  EXPECT_NE(other.workspace.workspace_id, *id);
  EXPECT_EQ(shell_->tab(other.workspace.workspace_id)->title, "MCP · Workspace");
}

TEST_F(UiHost, PrincipalIdsOutsideTheRuleAreAnInternalErrorFromBothOperations) {
  for (const std::string& bad : {std::string(), std::string(257, 'p'), std::string("agent\t1"),
                                std::string("agent\xc2\x85")}) {
    auto a = execute(cmd::EnsureWorkspace{}, bad);
    ASSERT_TRUE(a->done());  // refused before anything is queued
    EXPECT_EQ(a->get().error(), ui::QuillmarchUiProviderError::internal());
    std::optional<std::expected<ui::QuillmarchUiState, ui::QuillmarchUiProviderError>> got;
    provider_->get_state(bad, mcp::CancellationToken(), [&](auto r) { got = std::move(r); });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->error(), ui::QuillmarchUiProviderError::internal());
  }
  EXPECT_EQ(task_->pending(), 0u);
  task_->pass();
  EXPECT_TRUE(shell_->bus.principal_workspaces().empty());
}

TEST_F(UiHost, MarketTextsResolveExactlyThenWithoutCase) {
  run(cmd::EnsureWorkspace{});
  struct Case {
    std::string text;
    std::string coin;     // selected market, when resolved
    std::string message;  // refusal otherwise
  };
  const std::vector<Case> cases = {
      {"btc", "btc", ""},
      {"BTC", "BTC", ""},
      {"eth", "ETH", ""},
      {"Btc", "", "market Btc is ambiguous; use the exact case-sensitive raw market key"},
      {"NOPE", "", "market NOPE is not in Quillmarch's current universe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = settle(execute(cmd::OpenMarket{c.text, "15m", true, 99}));
    if (c.coin.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
      EXPECT_EQ(r.error().kind, Kind::InvalidArgument);
      EXPECT_FALSE(r.error().retryable);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_FALSE(r->workspace.selected_markets.empty());
    EXPECT_EQ(r->workspace.selected_markets.front().coin, c.coin);
  }
  // Two rows with the very same key cannot be told apart.
  quillmarch::market_data::MarketRows twins(2);
  twins[0].name = twins[1].name = "DUP";
  EXPECT_EQ(mu::choose_market(twins, "DUP").error().message, "market DUP resolves to multiple raw market keys");
}

TEST_F(UiHost, UniverseFailuresAreUnavailableAndRetryable) {
  struct Case {
    std::function<channel::Receiver<quillmarch::market_data::RowsResult>()> source;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[] {
         auto [tx, rx] = channel::oneshot<quillmarch::market_data::RowsResult>();
         std::move(tx).send(std::unexpected(std::string("perpDexs failed: timeout")));
         return std::move(rx);
       },
       "market universe is unavailable: perpDexs failed: timeout"},
      {[] { return channel::oneshot<quillmarch::market_data::RowsResult>().second; },
       "market universe worker stopped"},
  };
  for (const auto& c : cases) {
    start({clock_, c.source});
    auto a = execute(cmd::OpenWalletChart{"0xabcdef0123456789abcdef0123456789abcdef01", "", "BTC", "15m", true, 99});
    ASSERT_TRUE(a->done());
    EXPECT_EQ(a->get().error(), (ui::QuillmarchUiProviderError{c.message, true, Kind::Unavailable}));
  }
}

TEST_F(UiHost, OnlyTheCommandsOfTheTableRaiseThePrivateWindow) {
  const auto id = run(cmd::EnsureWorkspace{}).workspace.workspace_id;
  const auto chart = run(cmd::OpenPanel{ui::QuillmarchPanelKind::Kline, std::nullopt, 99}).workspace.panels.at(0).panel_id;
  struct Case {
    const char* what;
    ui::QuillmarchUiCommand command;
    bool raises;
  };
  const std::vector<Case> cases = {
      {"ensure", cmd::EnsureWorkspace{}, true},
      {"open panel", cmd::OpenPanel{ui::QuillmarchPanelKind::Quote, std::nullopt, 99}, true},
      {"update without front", cmd::UpdatePanel{chart, 0, false}, false},
      {"update to front", cmd::UpdatePanel{chart, std::nullopt, true}, true},
      {"save", cmd::SaveLayout{}, false},
      {"close", cmd::ClosePanel{ui::QuillmarchPanelKind::Quote, std::nullopt, false}, false},
      {"apply layout", cmd::ApplyLayout{{ui::QuillmarchUiLayoutSpec::Preset{ui::QuillmarchLayoutPreset::Blank}}}, true},
      {"dashboard", cmd::OpenAccountDashboard{false}, true},
      {"market", cmd::OpenMarket{"ETH", "1h", false, 99}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell_->activations.clear();
    run(c.command);
    const std::vector<std::pair<std::uint64_t, bool>> raised = {{id, true}};
    EXPECT_EQ(shell_->activations, c.raises ? raised : decltype(raised){});
  }
}

TEST_F(UiHost, RequestsWaitThirtySecondsThenHalfASecondForTheirWorkspace) {
  auto a = execute(cmd::OpenPanel{});
  task_->pass();  // the tab is claimed; the tab factory never builds it
  clock_->advance(30s);
  task_->pass();  // old enough: a last 500 ms
  EXPECT_FALSE(a->done());
  clock_->advance(499ms);
  task_->pass();
  EXPECT_FALSE(a->done());
  clock_->advance(1ms);
  task_->pass();
  ASSERT_TRUE(a->done());
  EXPECT_EQ(a->get().error(), (ui::QuillmarchUiProviderError{"private workspace did not become ready in time", true,
                                                             Kind::WorkspaceUnavailable}));
  EXPECT_EQ(task_->pending(), 0u);

  // Past 30 s a principal without a workspace fails at its first look.
  auto late = execute(cmd::EnsureWorkspace{}, "agent-2");
  clock_->advance(31s);
  task_->pass();
  ASSERT_TRUE(late->done());
  EXPECT_EQ(late->get().error().message, "private workspace did not become ready in time");
  EXPECT_FALSE(shell_->bus.principal_workspace_id("agent-2"));
}

TEST_F(UiHost, ACancelledRequestIsAnsweredAndNeverApplied) {
  run(cmd::EnsureWorkspace{});
  mcp::CancellationToken token;
  auto a = execute(cmd::OpenPanel{}, "agent-1", std::nullopt, token);
  token.cancel();
  ASSERT_TRUE(a->done());
  EXPECT_EQ(a->get().error(), ui::QuillmarchUiProviderError::cancelled());
  task_->pass();
  EXPECT_EQ(task_->pending(), 0u);
  EXPECT_TRUE(state().workspace->panels.empty());

  // A token cancelled before the call never reaches the channel.
  auto early = execute(cmd::OpenPanel{}, "agent-1", std::nullopt, token);
  EXPECT_EQ(early->get().error().kind, Kind::Cancelled);

  // Cancelled after the request was looked at but before the command runs (here while its
  // window is raised): the token is asked again just before applying.
  mcp::CancellationToken late;
  auto b = execute(cmd::OpenPanel{}, "agent-1", std::nullopt, late);
  shell_->on_activate = [late] { late.cancel(); };
  task_->pass();
  shell_->on_activate = nullptr;
  ASSERT_TRUE(b->done());
  EXPECT_EQ(b->get().error().kind, Kind::Cancelled);
  EXPECT_TRUE(state().workspace->panels.empty());
}

TEST_F(UiHost, AStaleExpectedRevisionIsAConflictAndChangesNothing) {
  run(cmd::EnsureWorkspace{});
  std::uint64_t revision = 0;
  for (int i = 0; i < 6; ++i)
    revision = run(cmd::OpenPanel{ui::QuillmarchPanelKind::Quote, std::nullopt, 99}).workspace.revision;
  ASSERT_EQ(revision, 7u);
  const auto e = refusal(cmd::OpenPanel{}, "agent-1", 4);
  EXPECT_EQ(e, (ui::QuillmarchUiProviderError{"workspace revision changed: expected 4, current 7", false,
                                              Kind::RevisionConflict}));
  EXPECT_EQ(state().workspace->panels.size(), 6u);
  EXPECT_EQ(state().workspace->revision, 7u);
  // The matching revision goes through.
  auto ok = settle(execute(cmd::OpenPanel{}, "agent-1", 7));
  EXPECT_TRUE(ok);
}

TEST_F(UiHost, WorkspaceRefusalsKeepTheirTextsAndClasses) {
  run(cmd::EnsureWorkspace{});
  // The workspace's missing-panel text names the private workspace, so the group and
  // private-workspace rule, which is looked at first, classes it as access denied.
  const auto missing = refusal(cmd::ClosePanel{std::nullopt, 12345, false});
  EXPECT_EQ(missing.message, "no matching panel is open in the private workspace");
  EXPECT_EQ(missing.kind, Kind::WorkspaceAccessDenied);
  const auto group = refusal(cmd::OpenPanel{ui::QuillmarchPanelKind::Kline, std::nullopt, 2});
  EXPECT_EQ(group.kind, Kind::WorkspaceAccessDenied);
  EXPECT_FALSE(group.retryable);
}

TEST_F(UiHost, SavedLayoutReturnsOncePerRunAndAfterTheTabIsClosed) {
  const auto id = run(cmd::EnsureWorkspace{}).workspace.workspace_id;
  run(cmd::OpenPanel{ui::QuillmarchPanelKind::Kline, ui::QuillmarchUiPanelPlacement{100, 50, 600, 400, 0}, 0});
  run(cmd::OpenPanel{ui::QuillmarchPanelKind::Quote, std::nullopt, 99});
  const auto saved = run(cmd::SaveLayout{});
  EXPECT_TRUE(saved.layout_saved);
  const auto file = mu::store::path_for(root_, "agent-1");
  ASSERT_TRUE(fs::exists(*file));

  // Within the run the layout is not put back again: a command after closing a panel keeps it
  // closed.
  run(cmd::ClosePanel{ui::QuillmarchPanelKind::Quote, std::nullopt, false});
  EXPECT_EQ(run(cmd::EnsureWorkspace{}).workspace.panels.size(), 1u);

  // The user closes the tab: from the next pass the principal has no workspace.
  shell_->close(id);
  task_->pass();
  EXPECT_FALSE(state().workspace);
  EXPECT_FALSE(task_->restored("agent-1"));
  EXPECT_FALSE(shell_->bus.principal_workspace_id("agent-1"));
  EXPECT_TRUE(contexts_.get("agent-1")->tabs.empty());

  // The next command claims a new tab, and the saved layout comes back in it.
  const auto again = run(cmd::EnsureWorkspace{});
  EXPECT_NE(again.workspace.workspace_id, id);
  ASSERT_EQ(again.workspace.panels.size(), 2u);
  EXPECT_EQ(again.workspace.panels[0].kind, ui::QuillmarchPanelKind::Kline);
  EXPECT_EQ(again.workspace.panels[0].x, 100.0f);
  EXPECT_EQ(again.workspace.panels[0].group, 0u);

  // A new run restores it on first use too.
  start();
  const auto restarted = run(cmd::OpenPanel{ui::QuillmarchPanelKind::Trades, std::nullopt, 99});
  EXPECT_EQ(restarted.workspace.panels.size(), 3u);
  EXPECT_EQ(restarted.workspace.panels[0].x, 100.0f);
}

TEST_F(UiHost, ARefusedSavedLayoutIsNotRestoredAndIsTriedAgain) {
  ASSERT_TRUE(mu::store::ensure_private_directory(root_.parent_path()));
  ASSERT_TRUE(mu::store::ensure_private_directory(root_));
  const auto file = *mu::store::path_for(root_, "agent-1");
  {
    std::ofstream(file) << mu::store::layout_text(
        {1, {{ui::QuillmarchPanelKind::Kline, {0, 0, 400, 300, 99}}, {ui::QuillmarchPanelKind::Quote, {0, 0, 400, 300, 2}}}});
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  const auto e = refusal(cmd::EnsureWorkspace{});
  EXPECT_EQ(e, (ui::QuillmarchUiProviderError{"saved private workspace layout contains a process-global link group",
                                              false, Kind::WorkspaceAccessDenied}));
  EXPECT_FALSE(task_->restored("agent-1"));
  // Nothing of the refused list was applied.
  EXPECT_TRUE(state().workspace->panels.empty());

  // A planted FIFO is refused at once instead of blocking the main thread.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(refusal(cmd::EnsureWorkspace{}).message, "private workspace layout is not a bounded regular file");

  fs::remove(file);
  run(cmd::EnsureWorkspace{});
  EXPECT_TRUE(task_->restored("agent-1"));
}

TEST_F(UiHost, AClosedChannelAndAStoppedReceiverAreUnavailable) {
  // Requests left pending when the receiver stops never get a reply.
  auto a = execute(cmd::EnsureWorkspace{});
  task_->pass();
  EXPECT_FALSE(a->done());
  task_.reset();
  ASSERT_TRUE(a->done());
  EXPECT_EQ(a->get().error(), (ui::QuillmarchUiProviderError{"Quillmarch UI receiver stopped before replying", true,
                                                             Kind::Unavailable}));
  auto b = execute(cmd::EnsureWorkspace{});
  ASSERT_TRUE(b->done());
  EXPECT_EQ(b->get().error(),
            (ui::QuillmarchUiProviderError{"Quillmarch UI receiver is not installed", true, Kind::Unavailable}));
}

TEST_F(UiHost, TheTaskEndsOnceNoSenderIsLeftAndNothingWaits) {
  auto a = execute(cmd::EnsureWorkspace{});
  provider_.reset();
  EXPECT_TRUE(task_->pass());  // one request still pending
  shell_->build_tabs();
  EXPECT_FALSE(task_->pass());
  ASSERT_TRUE(a->done());
  EXPECT_TRUE(a->get());
}

TEST_F(UiHost, TheInstalledReceiverRunsOnTheMainThreadsTimer) {
  task_.reset();
  shell_ = std::make_shared<FakeShell>();
  auto [provider, receiver] = mu::channel(contexts_);
  mu::install(std::move(receiver), shell_->bus, shell_, tmp_.path() / "quillmarch");
  auto a = std::make_shared<Answer<ui::QuillmarchUiCommandResult>>();
  provider->execute("agent-1", std::nullopt, cmd::EnsureWorkspace{"timer"}, mcp::CancellationToken(), [a](auto r) {
    std::lock_guard lk(a->m);
    a->value = std::move(r);
  });
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!a->done() && std::chrono::steady_clock::now() < give_up) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    shell_->build_tabs();
  }
  ASSERT_TRUE(a->done());
  ASSERT_TRUE(a->get()) << a->get().error().message;
  EXPECT_EQ(shell_->tab(a->get()->workspace.workspace_id)->title, "MCP · timer");
  // The store root is "mcp/workspaces" of the configuration directory.
  EXPECT_TRUE(fs::is_directory(root_));
  // Once the provider is gone and nothing waits, the task ends with its timer.
  provider.reset();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
}

// Through the gateway: an MCP client's tool calls reach the real providers and the receiver.
class UiThroughGateway : public UiHost {
 protected:
  void SetUp() override {
    UiHost::SetUp();
    gateway();
  }
  void gateway() {
    auto module = std::make_shared<ui::QuillmarchUiModule>(provider_);
    handler_ = vorn_mcp::server::VornMcpServer::embedded_with_providers({}, {module}).value();
    server_ = std::make_unique<mcp::Server>(handler_);
  }
  // One tools/call as the client sends it; the result record of its text content.
  bj::value call(std::string_view tool, std::string_view args, const std::string& credential = "agent-a") {
    mcp::RequestContext ctx;
    ctx.extensions.insert(vorn_mcp::access::ClientPrincipal::bearer(credential, vorn_mcp::access::Toolset::FullSafe));
    auto out = std::make_shared<Answer<std::string>>();
    server_->handle(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + std::string(tool) +
                        R"(","arguments":)" + std::string(args) + "}}",
                    std::move(ctx), [out](std::optional<std::string> text) {
                      std::lock_guard lk(out->m);
                      out->value = text.value_or("");
                    });
    auto text = settle(out);
    if (!text) return bj::value();
    const auto reply = bj::parse(*text);
    const auto* result = reply.as_object().if_contains("result");
    EXPECT_TRUE(result) << *text;
    if (!result) return bj::value();
    return bj::parse(result->at("content").at(0).at("text").as_string());
  }
  static std::string code(const bj::value& v) {
    return v.at("error").is_null() ? std::string() : std::string(v.at("error").at("code").as_string());
  }

  std::shared_ptr<vorn_mcp::server::VornMcpServer> handler_;
  std::unique_ptr<mcp::Server> server_;
};

TEST_F(UiThroughGateway, AClientEnsuresOpensSavesReadsAndGetsItsLayoutBackAfterARestart) {
  const auto ensured = call("quillmarch_ui_ensure_workspace", "{}");
  ASSERT_EQ(code(ensured), "") << bj::serialize(ensured);
  const auto id = ensured.at("data").at("workspace").at("workspace_id").to_number<std::uint64_t>();
  ASSERT_NE(shell_->tab(id), nullptr);
  EXPECT_EQ(shell_->tab(id)->title, "MCP · Workspace");

  const auto market = call("quillmarch_ui_open_market", R"({"coin":"eth","interval":"1h","apply_layout":false})");
  ASSERT_EQ(code(market), "") << bj::serialize(market);
  EXPECT_EQ(bj::serialize(market.at("data").at("workspace").at("selected_markets")),
            R"([{"group":99,"coin":"ETH","interval":"1h"}])");
  const auto saved = call("quillmarch_ui_save_layout", "{}");
  ASSERT_EQ(code(saved), "") << bj::serialize(saved);
  EXPECT_EQ(saved.at("data").at("layout_saved"), true);
  const auto revision = saved.at("data").at("workspace").at("revision");
  const auto panels = saved.at("data").at("workspace").at("panels").as_array().size();
  ASSERT_GT(panels, 0u);

  const auto read = call("quillmarch_ui_get_state", "{}");
  EXPECT_EQ(read.at("data").at("workspace").at("revision"), revision);
  // Another client sees no workspace of its own and nothing of this one.
  EXPECT_TRUE(call("quillmarch_ui_get_state", "{}", "agent-b").at("data").at("workspace").is_null());
  // A stale revision is refused with its code.
  const auto stale = call("quillmarch_ui_open_panel", R"({"panel":"quote","expected_revision":1})");
  EXPECT_EQ(code(stale), "UI_REVISION_CONFLICT");

  // The program restarts: the first use restores the saved layout in a new private tab.
  start();
  gateway();
  const auto again = call("quillmarch_ui_ensure_workspace", "{}");
  ASSERT_EQ(code(again), "") << bj::serialize(again);
  EXPECT_EQ(again.at("data").at("workspace").at("panels").as_array().size(), panels);
}

}  // namespace
