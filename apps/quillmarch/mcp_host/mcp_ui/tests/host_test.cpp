// The workspace command host in process: the provider and the receiver task over real private
// workspaces (offscreen), a fake clock driving the passes, and the market universe from a
// loopback information server; end to end, an MCP client over HTTP through the embedded gateway.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <QCoreApplication>
#include <QEventLoop>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/kline_widget.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/mcp_runtime.hpp>
#include <quillmarch/mcp_ui.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/http_server.hpp>
#include <testkit/port.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>
#include <ui_floating/canvas.hpp>
#include <vorn_mcp/access.hpp>
#include <vorn_mcp/builtin.hpp>
#include <vorn_mcp/credentials.hpp>
#include <vorn_mcp/quillmarch_module.hpp>
#include <vorn_mcp/server.hpp>

#include "candle_loopback_feeds.hpp"

namespace mu = quillmarch::mcp_ui;
namespace ui = vorn_mcp::modules::quillmarch_ui;
namespace cmd = ui::command;
namespace bj = boost::json;
namespace fs = std::filesystem;
using UiKind = ui::QuillmarchUiProviderErrorKind;
using namespace std::chrono_literals;

namespace {

// Time stands still until a test calls advance, and both readings come from the one counter t_, so
// they move together. At the start wall_ms() is 1,700,000,000,000 + 3,600,000 = 1,700,003,600,000;
// after advance(30s) it is 30,000 more.
class FakeClock final : public mu::UiClock {
 public:
  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t_.load()));
  }
  // The division drops the part below a millisecond, so an advance of less than 1 ms can leave the
  // wall time as it was.
  std::uint64_t wall_ms() override { return 1'700'000'000'000ull + static_cast<std::uint64_t>(t_.load() / 1'000'000); }
  void advance(std::chrono::nanoseconds d) { t_ += d.count(); }

 private:
  // Held in nanoseconds and starting one hour in, so code that subtracts a timeout of up to an
  // hour from now() does not go below zero. Being atomic, it may be read on another thread while a
  // test advances it.
  std::atomic<std::int64_t> t_{std::chrono::nanoseconds(1h).count()};
};

// The tab shell over a plain tab state; `build_tabs` does what the shell's tab factory does
// when a claimed tab is first drawn: it builds the tab's workspace, which registers itself.
class FakeShell final : public mu::TabShell {
 public:
  // Seeded with one ordinary tab that no principal has claimed. build_tabs passes it over, and the
  // HTTP test uses it as the trader's own tab.
  ui_tab_popout::AppState tabs = ui_tab_popout::AppState::new_seeded({"tab_market_watch"});
  quillmarch::focus_bus::FocusBus bus;
  std::shared_ptr<quillmarch::link_hub::LinkHub> hub = std::make_shared<quillmarch::link_hub::LinkHub>();
  // Workspaces by tab id. An entry keeps its workspace alive and also marks the tab as built, so
  // close has to erase it.
  std::map<std::uint64_t, std::shared_ptr<quillmarch::workspace::TradingWorkspace>> built;
  // The activate_tab calls in order, with their raise flag. Tests clear it and compare it whole,
  // so a second, surplus raise would show as well.
  std::vector<std::pair<std::uint64_t, bool>> activations;
  // Runs inside activate_tab, in the middle of a receiver pass, which lets a test change something
  // between the look at a request and its application.
  std::function<void()> on_activate;

  ui_tab_popout::AppState* state() override { return &tabs; }
  void activate_tab(ui_tab_popout::TabId tab, bool raise) override {
    activations.emplace_back(tab, raise);
    if (on_activate) on_activate();
    // A tab id that no window holds is still recorded above, but makes no tab active.
    if (auto* w = tabs.window_of(tab)) tabs.set_active(w->id, tab);
  }
  void repaint(ui_tab_popout::WindowId) override {}

  // Can be called as often as wanted: a tab is built once it has an owner on the bus and has no
  // entry in built yet. Calling it after a receiver pass is what moves a claimed tab on, since the
  // request waits for the registration made here.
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
    // The shell's reference to the workspace is dropped before the tab leaves its window. If no
    // window holds the id, the tab state is left alone.
    built.erase(id);
    if (auto* w = tabs.window_of(id)) tabs.close_tab(w->id, id);
  }
  // The result points into the window's own tab list, so use it before the tabs change again. It
  // is null when no window holds the id; otherwise index_of is dereferenced without a check,
  // because window_of has just found the tab there.
  const ui_tab_popout::Tab* tab(std::uint64_t id) {
    auto* w = tabs.window_of(id);
    return w ? &w->tabs[*w->index_of(id)] : nullptr;
  }
};

// A slot shared between a test and the callback that fills it, possibly from another thread, hence
// the lock around each access. It is empty until the answer arrives, and get() dereferences it
// unchecked, so done() must have returned true first. get() returns a copy, which stays valid
// after the lock is released.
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
  // The fixture keeps the exchange's reply under "response": element 0 carries the universe and
  // element 1 the market contexts. The references below point into doc, so doc has to outlive
  // them.
  bj::value doc = bj::parse(text);
  bj::array& reply = doc.at("response").as_array();
  bj::array& universe = reply.at(0).at("universe").as_array();
  bj::array& ctxs = reply.at(1).as_array();
  // A copy, not a reference: renaming it leaves the original BTC row as it was, and the push_back
  // cannot invalidate it.
  bj::value btc = universe.at(0);
  btc.as_object()["name"] = "btc";
  universe.push_back(btc);
  // Contexts belong to markets by position, so the added market needs a context at the same index.
  // A copy of the first one serves, as the market itself is a copy of the first.
  ctxs.push_back(ctxs.at(0));
  return bj::serialize(reply);
}

// Owns the whole in-process setup and drives it by hand: no timer runs, so a queued command moves
// when a test calls task_->pass(), directly or through settle. provider_ is the sending end, task_
// the receiving end, and shell_ stands in for the window code between them.
class UiHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt widgets need an application object, so it has to exist before a workspace is built.
    qt_testing::app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    // The directory variable is changed before these resets, so state loaded after them does not
    // come from the directory of the previous test.
    quillmarch::layout::detail::reset_for_tests();
    quillmarch::config::detail::reset_store_for_tests();
    const std::string markets = universe_reply();
    // The handler outlives this function, so it holds its own copy of the universe text. Request
    // types it does not know get an empty array rather than an error.
    info_.set_handler([markets](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      const auto body = bj::parse(r.body);
      const std::string type(body.at("type").as_string());
      if (type == "perpDexs") return testkit::HttpReply::json("[null]");
      if (type == "metaAndAssetCtxs") return testkit::HttpReply::json(markets);
      if (type == "spotMetaAndAssetCtxs") return testkit::HttpReply::json(R"([{"universe":[],"tokens":[]},[]])");
      return testkit::HttpReply::json("[]");
    });
    // The WebSocket address is a placeholder that this fixture does not serve. The live chart test
    // replaces it with a loopback server.
    hl_common::set_endpoints(hl_common::Network::Mainnet, {info_.url(), "ws://127.0.0.1:1/ws"});
    // Comes after the endpoints are set: a universe cached earlier would otherwise be used in
    // place of the loopback one.
    quillmarch::market_data::invalidate_universe_cache();
    start();
  }
  void TearDown() override {
    // The receiver stops before the endpoints and stores it works with are put back. The cache is
    // dropped after the endpoints are reset, so the next test does not inherit the loopback
    // markets.
    task_.reset();
    hl_common::reset_endpoints();
    quillmarch::market_data::invalidate_universe_cache();
    quillmarch::layout::detail::reset_for_tests();
  }

  // A new run of the program: a new channel and receiver over the same configuration
  // directory.
  void start(mu::HostOptions options = {}) {
    // The old receiver goes before its replacement is made, so requests it still holds are
    // answered as stopped. contexts_ and root_ are kept on purpose: they are what a restart shares
    // with the run before it, while tabs, bus and built workspaces begin anew.
    task_.reset();
    shell_ = std::make_shared<FakeShell>();
    // A test that passes its own options may leave the clock out and still gets the fake one,
    // which keeps timeouts under its control.
    if (!options.clock) options.clock = clock_;
    auto [provider, receiver] = mu::channel(contexts_, std::move(options));
    provider_ = provider;
    // Taken before the receiver is moved into the task on the next line.
    snapshots_ = receiver.snapshots;
    task_ = std::make_unique<mu::ReceiverTask>(std::move(receiver), shell_->bus, shell_, root_);
  }

  // Returns without waiting. The answer may already be there, for a refusal made inside the call,
  // or may need passes of the receiver. The callback shares ownership of the slot, so an answer
  // that comes late, even after the test has dropped its own pointer, still has somewhere to go.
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
    // Capturing a local by reference is sound here because the callback runs before get_state
    // returns. A callback that ran later would write to a dead variable.
    provider_->get_state(std::move(principal), mcp::CancellationToken(), [&](auto r) { got = std::move(r); });
    // Answered before the call returns: no pass of the main thread is needed.
    EXPECT_TRUE(got && *got);
    return got && *got ? **got : ui::QuillmarchUiState{};
  }
  // Passes of the receiver (with the tab factory building claimed tabs) until the answer.
  template <class T>
  auto settle(const std::shared_ptr<Answer<T>>& a, bool build = true) {
    // The deadline uses the real clock, while requests age on the fake one. Waiting here therefore
    // does not push a request towards its 30 s timeout; it just keeps a stuck test from hanging.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!a->done() && std::chrono::steady_clock::now() < give_up) {
      QCoreApplication::processEvents();
      // The order within a round matters. The pass claims a tab, build_tabs then registers its
      // workspace, and the pass of the next round can complete the request. With build false a
      // claimed tab stays unbuilt.
      task_->pass();
      if (build) shell_->build_tabs();
      if (!a->done()) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(a->done());
    // After a timeout the slot is empty, so an internal error stands in for it and the test fails
    // by its expectations instead of reading an empty optional.
    return a->done() ? a->get() : std::unexpected(ui::QuillmarchUiProviderError::internal());
  }
  // For commands that must succeed. A failure is recorded with its message and an empty result is
  // returned, so a caller that goes on sees no panels and no workspace.
  ui::QuillmarchUiCommandResult run(ui::QuillmarchUiCommand command, std::string principal = "agent-1") {
    auto r = settle(execute(std::move(command), std::move(principal)));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : ui::QuillmarchUiCommandResult{};
  }
  // The counterpart of run for commands that must be refused. A command that succeeds is recorded
  // as a failure, and a default error is returned.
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

  // Declared first because root_ is computed from it. Members are destroyed in reverse order, so
  // the directory also outlives the receiver that stores layouts in it.
  testkit::TempDir tmp_{"qm-mcp-ui"};
  // Where the layout files live. The receiver gets this directory directly; mu::install is given
  // the configuration directory two levels up and arrives at the same place, as the timer test
  // checks.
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
  // The blanks around the name are there to be trimmed: the tab's title below is "MCP · Research
  // desk", with one space after the dot.
  auto a = execute(cmd::EnsureWorkspace{"  Research desk  "});
  task_->pass();
  EXPECT_FALSE(a->done());
  // A request that has claimed its tab still counts as pending until its workspace has registered.
  EXPECT_EQ(task_->pending(), 1u);
  const auto id = shell_->bus.principal_workspace_id("agent-1");
  ASSERT_TRUE(id);
  ASSERT_NE(shell_->tab(*id), nullptr);
  EXPECT_EQ(shell_->tab(*id)->title, "MCP · Research desk");
  // Raised exactly once, at the moment of the claim and before a workspace exists in the tab.
  EXPECT_EQ(shell_->activations, (std::vector<std::pair<std::uint64_t, bool>>{{*id, true}}));
  // Claimed but not built yet: the request stays pending pass after pass.
  task_->pass();
  EXPECT_FALSE(a->done());

  shell_->build_tabs();
  auto r = settle(a);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->workspace.workspace_id, *id);
  // The fake clock has not moved since the command was sent, so the completion time can be
  // compared exactly.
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
  // With no name given, the title falls back to "Workspace".
  EXPECT_EQ(shell_->tab(other.workspace.workspace_id)->title, "MCP · Workspace");
}

TEST_F(UiHost, PrincipalIdsOutsideTheRuleAreAnInternalErrorFromBothOperations) {
  // The four ids are an empty one, one of 257 characters, one with a tab character, and one ending
  // in the bytes C2 85, the UTF-8 form of the control character U+0085. The last shows that the
  // rule looks at code points beyond ASCII.
  for (const std::string& bad :
       {std::string(), std::string(257, 'p'), std::string("agent\t1"), std::string("agent\xc2\x85")}) {
    auto a = execute(cmd::EnsureWorkspace{}, bad);
    ASSERT_TRUE(a->done());  // refused before anything is queued
    EXPECT_EQ(a->get().error(), ui::QuillmarchUiProviderError::internal());
    std::optional<std::expected<ui::QuillmarchUiState, ui::QuillmarchUiProviderError>> got;
    provider_->get_state(bad, mcp::CancellationToken(), [&](auto r) { got = std::move(r); });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->error(), ui::QuillmarchUiProviderError::internal());
  }
  // Nothing was queued, so the pass that follows finds no work and no principal comes to own a
  // tab.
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
  // The universe holds both "BTC" and the added "btc", so either spelling finds its own row
  // exactly. "Btc" has no exact match and fits both rows without case, so it is refused. "eth"
  // fits ETH alone and resolves to it.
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
      EXPECT_EQ(r.error().kind, UiKind::InvalidArgument);
      EXPECT_FALSE(r.error().retryable);
      // A refusal carries no workspace to look at, so the checks below are for resolved markets.
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_FALSE(r->workspace.selected_markets.empty());
    EXPECT_EQ(r->workspace.selected_markets.front().coin, c.coin);
  }
  // Two rows with the very same key cannot be told apart.
  quillmarch::market_data::MarketRows twins(2);
  // Called directly with rows made by hand. The exact comparison finds two equal keys, which no
  // change of spelling could separate, so the message differs from the one about case.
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
         // The first source has its answer ready: a failure sent before the receiving end is
         // returned. The second returns the receiving end alone; its sender is destroyed along
         // with the temporary pair, so the wait ends with no value at all. Each way has its own
         // message.
         auto [tx, rx] = channel::oneshot<quillmarch::market_data::RowsResult>();
         std::move(tx).send(std::unexpected(std::string("perpDexs failed: timeout")));
         return std::move(rx);
       },
       "market universe is unavailable: perpDexs failed: timeout"},
      {[] { return channel::oneshot<quillmarch::market_data::RowsResult>().second; }, "market universe worker stopped"},
  };
  for (const auto& c : cases) {
    // A fresh channel for each case, since the universe source is fixed when the channel is made.
    start({clock_, c.source});
    auto a = execute(cmd::OpenWalletChart{"0xabcdef0123456789abcdef0123456789abcdef01", "", "BTC", "15m", true, 99});
    // Already answered without a pass: the universe is looked up before the command would be
    // queued, and the source's outcome is known at once.
    ASSERT_TRUE(a->done());
    EXPECT_EQ(a->get().error(), (ui::QuillmarchUiProviderError{c.message, true, UiKind::Unavailable}));
  }
}

TEST_F(UiHost, OnlyTheCommandsOfTheTableRaiseThePrivateWindow) {
  const auto id = run(cmd::EnsureWorkspace{}).workspace.workspace_id;
  // Opened before the table runs, because the two update rows need the id of a panel that exists.
  const auto chart =
      run(cmd::OpenPanel{ui::QuillmarchPanelKind::Kline, std::nullopt, 99}).workspace.panels.at(0).panel_id;
  struct Case {
    const char* what;
    ui::QuillmarchUiCommand command;
    bool raises;
  };
  // The rows run in order on one workspace and lean on each other. "close" takes away the quote
  // panel that the second row opened, and the blank layout comes after the updates, which still
  // need the chart.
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
    // Setting up and earlier rows have raised the window too, so the record is emptied before the
    // command under test.
    shell_->activations.clear();
    run(c.command);
    const std::vector<std::pair<std::uint64_t, bool>> raised = {{id, true}};
    EXPECT_EQ(shell_->activations, c.raises ? raised : decltype(raised){});
  }
}

TEST_F(UiHost, RequestsWaitThirtySecondsThenHalfASecondForTheirWorkspace) {
  // Driven by bare passes and not by settle, which would build the claimed tab and let the request
  // complete.
  auto a = execute(cmd::OpenPanel{});
  task_->pass();  // the tab is claimed; the tab factory never builds it
  // Traced on the fake clock: at 30 s the request is old enough and gets its last 500 ms. At
  // 30.499 s it still waits, and at 30.500 s it fails. The grace period counts from the pass that
  // noticed the age, so that pass cannot be left out.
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
                                                             UiKind::WorkspaceUnavailable}));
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
  // The token is passed by copy, yet cancelling the test's own copy reaches the request: copies
  // share one state.
  auto a = execute(cmd::OpenPanel{}, "agent-1", std::nullopt, token);
  token.cancel();
  // The answer comes from cancel() itself, before the receiver has made a pass. The pass below
  // then clears the dead request away without opening a panel.
  ASSERT_TRUE(a->done());
  EXPECT_EQ(a->get().error(), ui::QuillmarchUiProviderError::cancelled());
  task_->pass();
  EXPECT_EQ(task_->pending(), 0u);
  EXPECT_TRUE(state().workspace->panels.empty());

  // A token cancelled before the call never reaches the channel.
  auto early = execute(cmd::OpenPanel{}, "agent-1", std::nullopt, token);
  EXPECT_EQ(early->get().error().kind, UiKind::Cancelled);

  // Cancelled after the request was looked at but before the command runs (here while its
  // window is raised): the token is asked again just before applying.
  mcp::CancellationToken late;
  auto b = execute(cmd::OpenPanel{}, "agent-1", std::nullopt, late);
  // Opening a panel raises the window first, and the hook fires at that point, after the request
  // was first checked and before it is applied. Without the second check the panel would open
  // although its caller has been told of the cancellation.
  shell_->on_activate = [late] { late.cancel(); };
  task_->pass();
  // Cleared so that a later raise does not run the hook again.
  shell_->on_activate = nullptr;
  ASSERT_TRUE(b->done());
  EXPECT_EQ(b->get().error().kind, UiKind::Cancelled);
  EXPECT_TRUE(state().workspace->panels.empty());
}

TEST_F(UiHost, AStaleExpectedRevisionIsAConflictAndChangesNothing) {
  run(cmd::EnsureWorkspace{});
  std::uint64_t revision = 0;
  for (int i = 0; i < 6; ++i)
    revision = run(cmd::OpenPanel{ui::QuillmarchPanelKind::Quote, std::nullopt, 99}).workspace.revision;
  // One ensure and six opened panels bring the revision to 7. The figures in the conflict message
  // below, expected 4 and current 7, depend on this count.
  ASSERT_EQ(revision, 7u);
  const auto e = refusal(cmd::OpenPanel{}, "agent-1", 4);
  EXPECT_EQ(e, (ui::QuillmarchUiProviderError{"workspace revision changed: expected 4, current 7", false,
                                              UiKind::RevisionConflict}));
  // Six panels and revision 7, as before: the comparison comes ahead of the change, so a refused
  // command leaves neither a panel nor a new revision behind.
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
  EXPECT_EQ(missing.kind, UiKind::WorkspaceAccessDenied);
  // The command goes straight to the provider here, so the group is refused as access denied.
  // Through the gateway the same group 2 is turned down as an invalid argument, as the HTTP test
  // shows.
  const auto group = refusal(cmd::OpenPanel{ui::QuillmarchPanelKind::Kline, std::nullopt, 2});
  EXPECT_EQ(group.kind, UiKind::WorkspaceAccessDenied);
  EXPECT_FALSE(group.retryable);
}

TEST_F(UiHost, SavedLayoutReturnsOncePerRunAndAfterTheTabIsClosed) {
  const auto id = run(cmd::EnsureWorkspace{}).workspace.workspace_id;
  // A placement unlike the default, in group 0, so that the restored panel can be recognised by
  // its x of 100 and its group.
  run(cmd::OpenPanel{ui::QuillmarchPanelKind::Kline, ui::QuillmarchUiPanelPlacement{100, 50, 600, 400, 0}, 0});
  run(cmd::OpenPanel{ui::QuillmarchPanelKind::Quote, std::nullopt, 99});
  // Saved while both panels are open. The file keeps two panels, whatever is closed afterwards.
  const auto saved = run(cmd::SaveLayout{});
  EXPECT_TRUE(saved.layout_saved);
  const auto file = mu::store::path_for(root_, "agent-1");
  ASSERT_TRUE(fs::exists(*file));

  // Within the run the layout is not put back again: a command after closing a panel keeps it
  // closed.
  run(cmd::ClosePanel{ui::QuillmarchPanelKind::Quote, std::nullopt, false});
  // One panel, not two: the layout was marked as restored when the first command ran, so this
  // ensure does not read it back over the user's changes.
  EXPECT_EQ(run(cmd::EnsureWorkspace{}).workspace.panels.size(), 1u);

  // The user closes the tab: from the next pass the principal has no workspace.
  shell_->close(id);
  // The receiver notices the closed tab during a pass. Until then the published state and the
  // principal's claim would still speak of the old workspace.
  task_->pass();
  EXPECT_FALSE(state().workspace);
  EXPECT_FALSE(task_->restored("agent-1"));
  EXPECT_FALSE(shell_->bus.principal_workspace_id("agent-1"));
  // The principal's entry stays in the context store with an empty list of tabs; it is not
  // removed.
  EXPECT_TRUE(contexts_.get("agent-1")->tabs.empty());

  // The next command claims a new tab, and the saved layout comes back in it.
  const auto again = run(cmd::EnsureWorkspace{});
  EXPECT_NE(again.workspace.workspace_id, id);
  // Two panels come back although one was open when the tab was closed: the content is that of the
  // saved file, not of the last state.
  ASSERT_EQ(again.workspace.panels.size(), 2u);
  EXPECT_EQ(again.workspace.panels[0].kind, ui::QuillmarchPanelKind::Kline);
  EXPECT_EQ(again.workspace.panels[0].x, 100.0f);
  EXPECT_EQ(again.workspace.panels[0].group, 0u);

  // A new run restores it on first use too.
  start();
  // The first command of the new run is an open and not an ensure. The two saved panels are put
  // back before it is applied, which gives three with the new one.
  const auto restarted = run(cmd::OpenPanel{ui::QuillmarchPanelKind::Trades, std::nullopt, 99});
  EXPECT_EQ(restarted.workspace.panels.size(), 3u);
  EXPECT_EQ(restarted.workspace.panels[0].x, 100.0f);
}

TEST_F(UiHost, ARefusedSavedLayoutIsNotRestoredAndIsTriedAgain) {
  // The store directory does not exist before the first save, so the test makes it itself, parent
  // first and with the store's own function.
  ASSERT_TRUE(mu::store::ensure_private_directory(root_.parent_path()));
  ASSERT_TRUE(mu::store::ensure_private_directory(root_));
  const auto file = *mu::store::path_for(root_, "agent-1");
  {
    // The first panel is acceptable and the second, in group 2, is not. The stream is a temporary,
    // so the file is written and closed when the statement ends, before its permissions are set.
    std::ofstream(file) << mu::store::layout_text({1,
                                                   {{ui::QuillmarchPanelKind::Kline, {0, 0, 400, 300, 99}},
                                                    {ui::QuillmarchPanelKind::Quote, {0, 0, 400, 300, 2}}}});
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  const auto e = refusal(cmd::EnsureWorkspace{});
  EXPECT_EQ(e, (ui::QuillmarchUiProviderError{"saved private workspace layout contains a process-global link group",
                                              false, UiKind::WorkspaceAccessDenied}));
  // A refused restore does not mark the principal as restored, so the next command reads the file
  // again. That is what lets the cases below meet a changed file within one run.
  EXPECT_FALSE(task_->restored("agent-1"));
  // Nothing of the refused list was applied.
  EXPECT_TRUE(state().workspace->panels.empty());

  // A planted FIFO is refused at once instead of blocking the main thread.
  fs::remove(file);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // store that opened it that way would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(refusal(cmd::EnsureWorkspace{}).message, "private workspace layout is not a bounded regular file");

  fs::remove(file);
  // Having no file is not an error: the command succeeds with nothing to restore, and the
  // principal counts as restored.
  run(cmd::EnsureWorkspace{});
  EXPECT_TRUE(task_->restored("agent-1"));
}

TEST_F(UiHost, AClosedChannelAndAStoppedReceiverAreUnavailable) {
  // Requests left pending when the receiver stops never get a reply.
  auto a = execute(cmd::EnsureWorkspace{});
  task_->pass();
  EXPECT_FALSE(a->done());
  // Destroying the receiver answers what it still held, so a caller does not wait for ever. The
  // later command meets a channel that is already closed and gets a different message.
  task_.reset();
  ASSERT_TRUE(a->done());
  EXPECT_EQ(a->get().error(), (ui::QuillmarchUiProviderError{"Quillmarch UI receiver stopped before replying", true,
                                                             UiKind::Unavailable}));
  auto b = execute(cmd::EnsureWorkspace{});
  ASSERT_TRUE(b->done());
  EXPECT_EQ(b->get().error(),
            (ui::QuillmarchUiProviderError{"Quillmarch UI receiver is not installed", true, UiKind::Unavailable}));
}

TEST_F(UiHost, TheTaskEndsOnceNoSenderIsLeftAndNothingWaits) {
  auto a = execute(cmd::EnsureWorkspace{});
  // The provider is the sending end, and dropping it closes the channel. The request sent before
  // is still owed an answer, so pass() goes on returning true until that is given.
  provider_.reset();
  EXPECT_TRUE(task_->pass());  // one request still pending
  shell_->build_tabs();
  // The workspace is now registered, so this pass completes the last request and reports the end
  // at the same time.
  EXPECT_FALSE(task_->pass());
  ASSERT_TRUE(a->done());
  EXPECT_TRUE(a->get());
}

TEST_F(UiHost, TheInstalledReceiverRunsOnTheMainThreadsTimer) {
  // The fixture's own receiver is taken out of the way, so the answer below can come from the
  // installed one alone.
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
    // There is no call to pass() in this loop: the timer fires while events are processed, and
    // that is what moves the request on. Tabs are still built by hand, as no real shell is
    // running.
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
  // The module keeps the provider it is given. After start() has replaced provider_, this has to
  // be called again, or tool calls would go to a channel whose receiver is gone.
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
    // The text is put together around the arguments: the final "}}" closes params and then the
    // request itself.
    server_->handle(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + std::string(tool) +
                        R"(","arguments":)" + std::string(args) + "}}",
                    std::move(ctx), [out](std::optional<std::string> text) {
                      std::lock_guard lk(out->m);
                      out->value = text.value_or("");
                    });
    // Tool calls that queue a command need receiver passes to be answered, so this waits through
    // settle like a direct command.
    auto text = settle(out);
    if (!text) return bj::value();
    const auto reply = bj::parse(*text);
    const auto* result = reply.as_object().if_contains("result");
    EXPECT_TRUE(result) << *text;
    if (!result) return bj::value();
    // The text content of a tool result is itself a JSON document, hence the second parse.
    return bj::parse(result->at("content").at(0).at("text").as_string());
  }
  // An empty string means success, so a test can compare with "" and have the actual code shown
  // when that fails.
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
  // Sent as "eth" and reported as "ETH": the state carries the market's raw key, not the text of
  // the request.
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
  // Must follow start(), so that the new module gets the new provider.
  gateway();
  const auto again = call("quillmarch_ui_ensure_workspace", "{}");
  ASSERT_EQ(code(again), "") << bj::serialize(again);
  EXPECT_EQ(again.at("data").at("workspace").at("panels").as_array().size(), panels);
}

// ---- end to end: the embedded gateway on a free loopback port --------------------------
//
// The program's gateway serves the real UI provider to an MCP client that connects over HTTP
// with a credential from the credential store, as an agent does; the main thread keeps making
// passes of the receiver while the client runs.
// The trading tools' host stays out of these runs: every one of its calls is unavailable.
class UiOverHttp : public UiHost {
 protected:
  void SetUp() override {
    UiHost::SetUp();
    if (!fs::exists(kNode)) GTEST_SKIP() << "node is required at /usr/bin/node; scripts/install-deps installs it";
    if (!fs::exists(modules_ / "@modelcontextprotocol/sdk/package.json"))
      GTEST_SKIP() << "the npm package @modelcontextprotocol/sdk is missing; scripts/install-deps installs it";
    // Opened under the same base directory the gateway is started with, and filled before serve(),
    // so the tokens issued here are the ones the gateway will find.
    auto store = vorn_mcp::credentials::CredentialStore::open_or_create_with_parent_policy(
        quillmarch::mcp_runtime::McpPaths::under(base_).credential_store_file, true);
    ASSERT_TRUE(store.has_value());
    const auto issue = [&](std::string label, vorn_mcp::access::Toolset toolset) {
      auto issued = store->create({std::move(label), toolset, {}, std::nullopt});
      EXPECT_TRUE(issued.has_value());
      return issued ? std::pair{std::string(issued->token.view()), issued->summary.principal_id}
                    : std::pair{std::string(), std::string()};
    };
    // The principal id is kept next to the token because the layout file is named by principal,
    // and the test looks that file up.
    std::tie(agent_, agent_principal_) = issue("desk agent", vorn_mcp::access::Toolset::FullSafe);
    other_ = issue("other agent", vorn_mcp::access::Toolset::FullSafe).first;
    reader_ = issue("market reader", vorn_mcp::access::Toolset::MarketRead).first;
    serve();
  }
  void TearDown() override {
    // The gateway stops before the receiver behind it goes. GoogleTest runs TearDown after a
    // skipped SetUp too, so this is also called on a runtime that was never started.
    runtime_.shutdown_inner();
    UiHost::TearDown();
  }

  // The gateway of this run over the current provider.
  void serve() {
    // Each run of the gateway uses the same port, so the previous one has to release it first.
    runtime_.shutdown_inner();
    quillmarch::mcp_runtime::EmbeddedMcpRuntime::Providers providers{
        std::make_shared<const vorn_mcp::modules::quillmarch::QuillmarchModule>(
            std::make_shared<vorn_mcp::modules::quillmarch::RefusingProvider>(
                vorn_mcp::modules::quillmarch::QuillmarchProviderError::unavailable("terminal is starting"))),
        std::make_shared<const ui::QuillmarchUiModule>(provider_)};
    auto rt = quillmarch::mcp_runtime::EmbeddedMcpRuntime::start(std::move(providers), nullptr, {base_, port_});
    // A failed start is read from the runtime's status, which also supplies the message for the
    // test log.
    const auto s = quillmarch::mcp_runtime::status();
    ASSERT_TRUE(std::holds_alternative<quillmarch::mcp_runtime::McpReady>(s))
        << (std::holds_alternative<quillmarch::mcp_runtime::McpDegraded>(s)
                ? std::get<quillmarch::mcp_runtime::McpDegraded>(s).message
                : std::string(quillmarch::mcp_runtime::text_key(s)));
    runtime_ = std::move(rt);
  }

  struct Step {
    std::string as;  // the credential
    std::string tool;
    bj::object arguments;
  };
  // What the client saw for one step: the tool's answer record, or the client's refusal text.
  struct Seen {
    // Stays null when the client was refused outright or the tool's text was not JSON. code()
    // turns both into a "no answer" text.
    bj::value answer;
    bool is_error = false;
    std::string refused;
  };

  // Runs the client over `steps` while the main thread makes passes (building claimed tabs as
  // the shell does).
  std::vector<Seen> client(const std::vector<Step>& steps) {
    bj::array program;
    for (const auto& s : steps)
      program.push_back(bj::object{{"as", s.as}, {"tool", s.tool}, {"arguments", s.arguments}});
    const fs::path root = fs::path(QM_FIXTURE_DIR).parent_path().parent_path();
    std::vector<std::string> args{kNode, (root / "apps/quillmarch/mcp_host/mcp_ui/tests/ui_client.cjs").string(),
                                  bj::serialize(program)};
    // This is the whole environment of the client: execve hands over these two variables and
    // nothing is inherited from the test process.
    std::vector<std::string> env{"GATEWAY_URL=http://127.0.0.1:" + std::to_string(port_) + "/mcp",
                                 "NODE_PATH=" + modules_.string()};
    // These arrays hold pointers into the strings of args and env, so those must stay unchanged
    // until execve. The closing null pointers mark the ends of the lists.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Paths and argument lists are made before the fork. Server threads may be running, and a
    // forked child has just the calling thread, so it should get by with plain system calls until
    // execve and must not depend on a lock another thread held.
    const fs::path out = tmp_.path() / "client.out", err = tmp_.path() / "client.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Truncated on opening, because a test may run the client twice over the same two paths.
      // Standard output has to hold the JSON result alone, so diagnostics go to a file of their
      // own.
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::alarm(120);  // never hang the test run
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    int status = 0;
    // Polls instead of blocking: the client waits for tool answers that depend on passes made in
    // this very loop, so a blocking wait would stall both sides. The alarm set in the child
    // outlasts execve, so a client that hangs is killed by the signal, the loop ends, and the exit
    // check below fails.
    while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
      QCoreApplication::processEvents();
      task_->pass();
      shell_->build_tabs();
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testkit::read_file(err);
    std::vector<Seen> seen;
    const std::string text = testkit::read_file(out);
    boost::system::error_code ec;
    const auto doc = bj::parse(text, ec);
    if (ec || !doc.is_array()) {
      ADD_FAILURE() << "client output: " << text << testkit::read_file(err);
      // One empty entry per step, so the caller can index the result by step even after a failure.
      // The resize further down serves the same end when the counts differ.
      return std::vector<Seen>(steps.size());
    }
    for (const auto& v : doc.as_array()) {
      Seen s;
      if (const auto* r = v.as_object().if_contains("refused")) {
        s.refused = r->as_string();
      } else {
        s.is_error = v.at("isError").as_bool();
        // With the error code passed, text that is not JSON leaves a null answer instead of
        // throwing.
        s.answer = bj::parse(v.at("text").as_string(), ec);
      }
      seen.push_back(std::move(s));
    }
    EXPECT_EQ(seen.size(), steps.size());
    seen.resize(steps.size());
    return seen;
  }
  static std::string code(const Seen& s) {
    if (!s.answer.is_object()) return "no answer: " + s.refused;
    const auto& e = s.answer.at("error");
    return e.is_null() ? std::string() : std::string(e.at("code").as_string());
  }

  static constexpr const char* kNode = "/usr/bin/node";
  fs::path modules_ = fs::path(QM_FIXTURE_DIR).parent_path().parent_path() / "third_party_assets/node_modules";
  fs::path base_ = tmp_.path() / "quillmarch";
  // Picked once per test and kept over a restart, so the second client connects to the same
  // address as the first.
  std::uint16_t port_ = testkit::free_loopback_port();
  std::string agent_, agent_principal_, other_, reader_;
  quillmarch::mcp_runtime::EmbeddedMcpRuntime runtime_;
};

TEST_F(UiOverHttp, AnAgentWorksInItsOwnWorkspaceOnlyAndFindsItsLayoutAgainAfterARestart) {
  // The trader's own tab, with a panel open in it.
  const auto user_tab = shell_->tabs.windows.at(0).tabs.at(0).id;
  auto user_ws =
      quillmarch::workspace::TradingWorkspace::create(user_tab, "Market Watch", true, shell_->bus, shell_->hub);
  shell_->bus.register_workspace(user_tab, user_ws);
  const auto user_panel = user_ws->open_at_cascade(quillmarch::workspace::PanelKind::Quote);
  const auto user_panels = user_ws->mcp_snapshot().panels.size();

  const auto seen = client({
      {agent_, "quillmarch_ui_ensure_workspace", {}},
      {agent_, "quillmarch_ui_open_market", {{"coin", "eth"}, {"interval", "1h"}, {"apply_layout", false}}},
      {agent_, "quillmarch_ui_save_layout", {}},
      {agent_, "quillmarch_ui_get_state", {}},
      {agent_, "quillmarch_ui_close_panel", {{"panel_id", 12345}}},
      {agent_, "quillmarch_ui_open_panel", {{"panel", "quote"}, {"group", 2}}},
      {other_, "quillmarch_ui_get_state", {}},
      {other_, "quillmarch_ui_close_panel", {{"panel_id", "$panel"}}},
      {agent_, "quillmarch_ui_get_state", {}},
      {reader_, "quillmarch_ui_get_state", {}},
  });
  // Fatal on a wrong count, because the checks below pick answers by their position in the list
  // above.
  ASSERT_EQ(seen.size(), 10u);
  ASSERT_EQ(code(seen[0]), "") << bj::serialize(seen[0].answer);
  const auto id = seen[0].answer.at("data").at("workspace").at("workspace_id").to_number<std::uint64_t>();
  ASSERT_NE(shell_->tab(id), nullptr);
  EXPECT_EQ(shell_->tab(id)->title, "MCP · Workspace");
  EXPECT_NE(id, user_tab);

  ASSERT_EQ(code(seen[1]), "") << bj::serialize(seen[1].answer);
  EXPECT_EQ(bj::serialize(seen[1].answer.at("data").at("workspace").at("selected_markets")),
            R"([{"group":99,"coin":"ETH","interval":"1h"}])");
  ASSERT_EQ(code(seen[2]), "") << bj::serialize(seen[2].answer);
  EXPECT_EQ(seen[2].answer.at("data").at("layout_saved"), true);
  // A copy, kept to be compared with the layout that comes back after the restart.
  const auto saved = seen[2].answer.at("data").at("workspace");
  const auto panels = saved.at("panels").as_array().size();
  ASSERT_GT(panels, 0u);
  EXPECT_EQ(seen[3].answer.at("data").at("workspace").at("revision"), saved.at("revision"));
  // The layout file is the credential's principal's own, owner-only, and the only one.
  const auto file = mu::store::path_for(root_, agent_principal_);
  ASSERT_TRUE(file);
  EXPECT_EQ(fs::status(*file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Exactly one file, though three credentials made calls: neither looking at the state nor a
  // refused command leaves a layout file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);

  // Nothing outside the private workspace is reachable: a panel id it does not hold and the
  // process-global link group the trader's tabs share are refused, and the trader's tab is
  // as it was.
  struct Refusal {
    const Seen& seen;
    std::string code, message;
  };
  // The two refusals come from different places. The unknown panel id is turned down by the
  // workspace, the group by the check of the arguments, so their codes differ.
  for (const auto& r :
       {Refusal{seen[4], "UI_WORKSPACE_ACCESS_DENIED", "no matching panel is open in the private workspace"},
        Refusal{seen[5], "INVALID_ARGUMENT", "link group must be 0 or 99 for a private workspace"}}) {
    EXPECT_EQ(code(r.seen), r.code) << bj::serialize(r.seen.answer);
    EXPECT_TRUE(r.seen.is_error);
    if (r.seen.answer.is_object()) {
      EXPECT_EQ(r.seen.answer.at("error").at("message").as_string(), r.message);
    }
  }
  // The trader's workspace is inspected directly, not through a tool, since no client can see it.
  EXPECT_EQ(user_ws->mcp_snapshot().panels.size(), user_panels);
  EXPECT_NE(user_ws->panel(user_panel), nullptr);
  // Another principal sees no workspace and cannot close the first one's panel.
  EXPECT_EQ(code(seen[6]), "");
  EXPECT_TRUE(seen[6].answer.at("data").at("workspace").is_null()) << bj::serialize(seen[6].answer);
  EXPECT_EQ(code(seen[7]), "UI_WORKSPACE_ACCESS_DENIED") << bj::serialize(seen[7].answer);
  EXPECT_EQ(seen[8].answer.at("data").at("workspace").at("panels").as_array().size(), panels);
  // A credential without the UI scope gets no UI tool at all.
  EXPECT_NE(seen[9].refused.find("tool is not available to this MCP principal"), std::string::npos)
      << seen[9].refused << bj::serialize(seen[9].answer);

  // The program restarts: the agent's first call brings the saved layout back.
  start();
  serve();
  const auto again = client({{agent_, "quillmarch_ui_ensure_workspace", {}}});
  ASSERT_EQ(code(again[0]), "") << bj::serialize(again[0].answer);
  const auto& ws = again[0].answer.at("data").at("workspace");
  EXPECT_EQ(ws.at("panels").as_array().size(), panels);
  EXPECT_EQ(ws.at("title"), "MCP · Workspace");
  // The same panels in the same places (the layout keeps placements, not markets).
  const auto placements = [](const bj::value& w) {
    std::vector<std::string> out;
    for (const auto& p : w.at("panels").as_array())
      out.push_back(bj::serialize(bj::object{{"kind", p.at("kind")},
                                             {"x", p.at("x")},
                                             {"y", p.at("y")},
                                             {"width", p.at("width")},
                                             {"height", p.at("height")},
                                             {"group", p.at("group")}}));
    return out;
  };
  EXPECT_EQ(placements(ws), placements(saved));
}

// Candles for whatever window a snapshot request names, at most the newest 300 of it.
std::string candle_reply(const bj::object& req) {
  static const std::map<std::string, std::int64_t> kIntervalMs{
      {"1m", 60'000}, {"15m", 900'000}, {"1h", 3'600'000}, {"4h", 14'400'000}, {"1d", 86'400'000}};
  const std::string interval(req.at("interval").as_string());
  const auto found = kIntervalMs.find(interval);
  // An interval missing from the table is treated as one hour.
  const std::int64_t iv = found == kIntervalMs.end() ? 3'600'000 : found->second;
  const std::int64_t end = req.at("endTime").to_number<std::int64_t>();
  // A wide window is cut to its newest end. For one-hour candles 300 * 3,600,000 ms is 12.5 days,
  // so an earlier start moves up to that point.
  const std::int64_t start = std::max(req.at("startTime").to_number<std::int64_t>(), end - 300 * iv);
  bj::array bars;
  // Candles start on whole multiples of the interval, so the start is rounded up. With one-minute
  // candles and a start of 90,000 it becomes (90,000 + 59,999) / 60,000 = 2, times 60,000 =
  // 120,000. A start already on a multiple stays where it is.
  for (std::int64_t t = (start + iv - 1) / iv * iv; t <= end; t += iv)
    bars.push_back(bj::object{{"t", t},
                              {"T", t + iv - 1},
                              {"s", req.at("coin")},
                              {"i", interval},
                              {"o", "100"},
                              {"c", "101"},
                              {"h", "102"},
                              {"l", "99"},
                              {"v", "10"},
                              {"n", 5}});
  return bj::serialize(bars);
}

TEST_F(UiOverHttp, TheStateToolReportsEachLiveChartsPhaseMarketWalletAndCandleCount) {
  // The loopback exchange: the universe and the candle history over HTTP, the live candles over
  // WebSocket; both chart kinds are the real chart on those feeds.
  const std::string markets = universe_reply();
  // Takes the place of the handler from SetUp and adds candle snapshots. It parses with an error
  // code and checks the shape first, so an unexpected body gets an empty array instead of an
  // exception on the server's side.
  info_.set_handler([markets](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    boost::system::error_code ec;
    const auto body = bj::parse(r.body, ec);
    if (ec || !body.is_object() || !body.as_object().contains("type")) return testkit::HttpReply::json("[]");
    const std::string type(body.at("type").as_string());
    if (type == "perpDexs") return testkit::HttpReply::json("[null]");
    if (type == "metaAndAssetCtxs") return testkit::HttpReply::json(markets);
    if (type == "spotMetaAndAssetCtxs") return testkit::HttpReply::json(R"([{"universe":[],"tokens":[]},[]])");
    if (type == "candleSnapshot") return testkit::HttpReply::json(candle_reply(body.at("req").as_object()));
    return testkit::HttpReply::json("[]");
  });
  testkit::WsServer ws;
  // The server waits for the client's first message and then leaves the connection open, so the
  // stream does not drop while the charts are being read.
  ws.set_default_script(testkit::WsScript().wait_for_messages(1).keep_open());
  ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (info_.url() + "/info").c_str(), 1);
  hl_common::set_endpoints(hl_common::Network::Mainnet, {info_.url(), ws.url()});
  namespace kw = quillmarch::kline_widget;
  using quillmarch::panels::PanelKind;
  for (PanelKind kind : {PanelKind::Kline, PanelKind::SmartKline})
    quillmarch::workspace::set_panel_constructor(kind, [kind] {
      // Feed results are queued to the application's thread. They reach a chart when the main
      // thread processes events, which is why the waiting loop below has to do so.
      auto post = [](std::function<void()> fn) {
        QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
      };
      return new kw::KlineChartPanel(kind, std::make_unique<chart_feeds_testing::CandleLoopbackFeeds>(post),
                                     std::make_unique<quillmarch::chart_feeds::FileChartStores>(),
                                     quillmarch::kline_panel::scripts_off());
    });

  const auto opened = client({
      {agent_, "quillmarch_ui_ensure_workspace", {}},
      {agent_, "quillmarch_ui_open_panel", {{"panel", "kline"}, {"group", 99}}},
      {agent_, "quillmarch_ui_open_panel", {{"panel", "smart_money_kline"}, {"group", 0}}},
  });
  for (const auto& s : opened) ASSERT_EQ(code(s), "") << bj::serialize(s.answer);
  // One workspace, the agent's, so taking the first entry below is unambiguous.
  ASSERT_EQ(shell_->built.size(), 1u);
  // This extra reference keeps the workspace, and with it the chart pointers collected next,
  // alive. It has to be released by hand at the end.
  auto w = shell_->built.begin()->second;
  std::map<std::string, kw::KlineChartPanel*> charts;  // by MCP kind
  for (const auto& p : w->canvas().snapshot())
    if (auto* c = dynamic_cast<kw::KlineChartPanel*>(w->panel(p.id)))
      charts[c->kind() == PanelKind::SmartKline ? "smart_money_kline" : "kline"] = c;
  ASSERT_EQ(charts.size(), 2u);

  // Both charts draw live candles, and the Smart Money chart a wallet as its group would send it.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  // A chart counts once its stream is live and it has candles. The two arrive separately, and
  // reading the state after just one of them could catch a chart still loading.
  const auto live = [&] {
    for (const auto& [kind, c] : charts)
      if (c->model().stream_state != quillmarch::kline_panel::kStreamLive || c->model().candles->empty()) return false;
    return true;
  };
  while (!live() && std::chrono::steady_clock::now() < give_up) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(live());
  const std::string wallet = "0x4444444444444444444444444444444444444444";
  // Set on the Smart Money chart alone, so the other chart serves as the check that no address is
  // reported without a wallet.
  charts["smart_money_kline"]->set_wallet_overlay({wallet, "whale", {}, {}, std::nullopt});

  const auto read = client({{agent_, "quillmarch_ui_get_state", {}}});
  ASSERT_EQ(code(read[0]), "") << bj::serialize(read[0].answer);
  std::size_t reported = 0;
  for (const auto& p : read[0].answer.at("data").at("workspace").at("panels").as_array()) {
    const std::string kind(p.at("kind").as_string());
    const auto it = charts.find(kind);
    ASSERT_NE(it, charts.end()) << kind;
    const auto& m = it->second->model();
    const auto& rt = p.at("runtime").as_object();
    // Gives a string field as it is, and a field of another type or a missing one in angle
    // brackets. A missing address then reads "<absent>", which is exactly what the plain chart is
    // expected to have.
    const auto text = [&](const char* key) {
      const auto* v = rt.if_contains(key);
      return v && v->is_string() ? std::string(v->as_string()) : "<" + (v ? bj::serialize(*v) : "absent") + ">";
    };
    SCOPED_TRACE(kind);
    EXPECT_EQ(text("phase"), "ready");
    EXPECT_EQ(text("status"), m.status);
    EXPECT_EQ(text("coin"), "BTC");
    EXPECT_EQ(text("coin"), m.coin);
    EXPECT_EQ(text("interval"), m.interval);
    EXPECT_EQ(bj::serialize(rt.at("item_count")), std::to_string(m.candles->size()));
    EXPECT_EQ(text("address"), kind == "smart_money_kline" ? wallet : "<absent>");
    ++reported;
  }
  // Without this count the loop above would pass on an empty list of panels.
  EXPECT_EQ(reported, 2u);

  // The charts close before the loopback exchange does.
  w.reset();
  shell_->built.clear();
  // Releasing the workspace may leave widgets marked for later deletion, and no event loop runs
  // here to carry that out. Sending those events now destroys them while the servers declared in
  // this test still exist.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The constructors were registered outside the fixture's members, so they are taken back here
  // and do not reach later tests.
  for (PanelKind kind : {PanelKind::Kline, PanelKind::SmartKline})
    quillmarch::workspace::set_panel_constructor(kind, nullptr);
  ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
}

}  // namespace
