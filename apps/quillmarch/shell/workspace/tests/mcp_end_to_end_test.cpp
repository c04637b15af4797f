// The workspace UI tools end to end: a tool call's arguments become a command, the command runs
// on a real private workspace on the Qt main thread (offscreen), and the snapshot comes back as
// the tool result. The host here is a small stand-in for the desktop's request handler: it
// opens the principal's private tab, restores and saves its layout in memory, checks the
// expected revision and answers from the main thread.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <QCoreApplication>
#include <QMetaObject>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/mcp_private_tab.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/temp_dir.hpp>

#include "fake_wallet_scopes.hpp"
#include "own_settings_fixture.hpp"

namespace ws = quillmarch::workspace;
namespace ui = vorn_mcp::modules::quillmarch_ui;
namespace bj = boost::json;
using quillmarch::market_sel::MarketSel;
using Kind = ui::QuillmarchUiProviderErrorKind;

namespace {

// Runs `fn` on the Qt main thread, from any thread.
void on_main(std::function<void()> fn) { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); }

ui::QuillmarchUiProviderError error(Kind kind, std::string message, bool retryable = false) {
  return {std::move(message), retryable, kind};
}

// A workspace refusal as the request handler reports it.
ui::QuillmarchUiProviderError classify(std::string m) {
  Kind kind = Kind::InvalidArgument;
  if (m.find("no matching panel") != std::string::npos)
    kind = Kind::PanelNotFound;
  else if (m.find("group") != std::string::npos || m.find("private workspace") != std::string::npos)
    kind = Kind::WorkspaceAccessDenied;
  ui::QuillmarchUiProviderError out;
  out.message = std::move(m);
  out.kind = kind;
  return out;
}

class WorkspaceHost final : public ui::QuillmarchUiProvider {
 public:
  // Touched on the main thread only.
  ui_tab_popout::AppState tabs = ui_tab_popout::AppState::new_seeded({"tab_market_watch"});
  quillmarch::focus_bus::FocusBus bus;
  std::shared_ptr<quillmarch::link_hub::LinkHub> hub = std::make_shared<quillmarch::link_hub::LinkHub>();
  std::shared_ptr<workspace_tests::FakeWalletScopes> address_hub =
      std::make_shared<workspace_tests::FakeWalletScopes>();
  std::map<std::uint64_t, std::shared_ptr<ws::TradingWorkspace>> workspaces;  // by tab id
  std::map<std::string, std::vector<ui::QuillmarchUiLayoutPanel>> saved_layouts;
  std::map<std::string, MarketSel> universe{{"ETH", {"ETH", "vorn", 4, false}}, {"BTC", {"BTC", "vorn", 5, false}}};

  std::atomic<int> state_requests{0};

  void get_state(std::string principal, mcp::CancellationToken token,
                 ui::UiReply<ui::QuillmarchUiState> reply) override {
    ++state_requests;
    auto r = std::make_shared<ui::UiReply<ui::QuillmarchUiState>>(std::move(reply));
    on_main([this, principal = std::move(principal), token, r] {
      if (token.is_cancelled()) return (*r)(std::unexpected(ui::QuillmarchUiProviderError::cancelled()));
      ui::QuillmarchUiState state;
      if (auto* w = find(principal)) state.workspace = w->mcp_snapshot();
      (*r)(std::move(state));
    });
  }

  void execute(std::string principal, std::optional<std::uint64_t> expected, ui::QuillmarchUiCommand command,
               mcp::CancellationToken token, ui::UiReply<ui::QuillmarchUiCommandResult> reply) override {
    // The coin of the two market commands is resolved before the command reaches the main thread.
    std::optional<MarketSel> market;
    const std::string* coin = nullptr;
    if (auto* m = std::get_if<ui::command::OpenMarket>(&command)) coin = &m->coin;
    if (auto* w = std::get_if<ui::command::OpenWalletChart>(&command)) coin = &w->coin;
    if (coin) {
      auto it = universe.find(*coin);
      if (it == universe.end())
        return reply(std::unexpected(
            error(Kind::InvalidArgument, "market " + *coin + " is not in Quillmarch's current universe")));
      market = it->second;
    }
    auto r = std::make_shared<ui::UiReply<ui::QuillmarchUiCommandResult>>(std::move(reply));
    auto c = std::make_shared<ui::QuillmarchUiCommand>(std::move(command));
    on_main([this, principal = std::move(principal), expected, c, market, token, r] {
      if (token.is_cancelled()) return (*r)(std::unexpected(ui::QuillmarchUiProviderError::cancelled()));
      auto w = find_or_open(principal);
      if (!w) return (*r)(std::unexpected(std::move(w.error())));
      const auto before = (*w)->mcp_snapshot();
      if (expected && *expected != before.revision)
        return (*r)(std::unexpected(error(Kind::RevisionConflict, "workspace revision changed: expected " +
                                                                      std::to_string(*expected) + ", current " +
                                                                      std::to_string(before.revision))));
      auto mutation = (*w)->apply_mcp_command(std::move(*c), market);
      if (!mutation) return (*r)(std::unexpected(classify(std::move(mutation.error()))));
      ui::QuillmarchUiCommandResult result;
      result.completed_at_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
      result.workspace = (*w)->mcp_snapshot();
      if (mutation->layout_saved) {
        auto& saved = saved_layouts[principal];
        saved.clear();
        for (const auto& p : result.workspace.panels) saved.push_back({p.kind, {p.x, p.y, p.width, p.height, p.group}});
      }
      result.opened_panels = std::move(mutation->opened_panels);
      result.closed_panel_ids = std::move(mutation->closed_panel_ids);
      result.layout_saved = mutation->layout_saved;
      result.account_configured = mutation->account_configured;
      (*r)(std::move(result));
    });
  }

  // The tab of a principal went away (the user closed it).
  void close_private_tab(const std::string& principal) {
    const auto id = bus.principal_workspace_id(principal);
    ASSERT_TRUE(id);
    workspaces.erase(*id);
    if (auto* win = tabs.window_of(*id)) tabs.close_tab(win->id, *id);
    bus.forget_principal_workspace(principal, *id);
  }

 private:
  ws::TradingWorkspace* find(const std::string& principal) {
    const auto id = bus.principal_workspace_id(principal);
    if (!id) return nullptr;
    auto it = workspaces.find(*id);
    return it == workspaces.end() ? nullptr : it->second.get();
  }

  std::expected<ws::TradingWorkspace*, ui::QuillmarchUiProviderError> find_or_open(const std::string& principal) {
    if (auto* w = find(principal)) return w;
    auto tab = ws::create_private_tab(tabs, principal, "MCP · Workspace", bus, {});
    if (!tab) return std::unexpected(std::move(tab.error()));
    // What the tab content factory does when the rebuilt tab is drawn.
    auto w = ws::TradingWorkspace::create(*tab, "MCP · Workspace", false, bus, hub, {}, {address_hub, {}});
    workspaces[*tab] = w;
    address_hub->scope_of = workspace_tests::scope_in(w);
    if (auto saved = saved_layouts.find(principal); saved != saved_layouts.end())
      if (auto restored = w->restore_mcp_layout(saved->second); !restored)
        return std::unexpected(error(Kind::WorkspaceAccessDenied, std::move(restored.error())));
    return w.get();
  }
};

// One tool call's result, filled on whichever thread the module answers from.
struct Outcome {
  std::mutex mutex;
  std::optional<mcp::CallToolResult> result;
  bool done() {
    std::lock_guard lock(mutex);
    return result.has_value();
  }
};

class McpEndToEnd : public workspace_tests::OwnSettingsTest {
 protected:
  McpEndToEnd() : OwnSettingsTest("qm-mcp-e2e") {}

  std::shared_ptr<Outcome> start(std::string_view tool, std::string_view args, std::string principal = "agent-1",
                                 mcp::CancellationToken token = mcp::CancellationToken()) {
    auto out = std::make_shared<Outcome>();
    auto parsed = json_io::parse_value(args);
    EXPECT_TRUE(parsed) << args;
    const json_io::JsonValue a(parsed ? std::move(*parsed) : bj::value());
    module_.call_as(tool, &a, std::move(principal), std::move(token), [out](mcp::CallToolResult r) {
      std::lock_guard lock(out->mutex);
      out->result = std::move(r);
    });
    return out;
  }
  // Runs the main thread's events until the call has answered; its result as JSON.
  bj::value finish(const std::shared_ptr<Outcome>& out) {
    pump_until([&] { return out->done(); });
    std::lock_guard lock(out->mutex);
    if (!out->result || out->result->text_content.empty()) return bj::value();
    return json_io::parse_value(out->result->text_content[0]).value_or(bj::value());
  }
  bj::value call(std::string_view tool, std::string_view args, std::string principal = "agent-1") {
    return finish(start(tool, args, std::move(principal)));
  }
  // The result's text exactly as the client reads it.
  std::string call_text(std::string_view tool, std::string_view args) {
    auto out = start(tool, args);
    pump_until([&] { return out->done(); });
    std::lock_guard lock(out->mutex);
    return out->result && !out->result->text_content.empty() ? out->result->text_content[0] : std::string();
  }
  void pump_until(const std::function<bool()>& ready) {
    // A generous bound so a broken path fails the test instead of hanging it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready() && std::chrono::steady_clock::now() < give_up)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(ready());
  }
  static const bj::value& data(const bj::value& v) { return v.at("data"); }
  static std::string code(const bj::value& v) {
    return v.at("error").is_null() ? std::string() : std::string(v.at("error").at("code").as_string());
  }
  static std::string message(const bj::value& v) { return std::string(v.at("error").at("message").as_string()); }
  static std::uint64_t revision(const bj::value& result) {
    return result.at("data").at("workspace").at("revision").to_number<std::uint64_t>();
  }

  std::shared_ptr<WorkspaceHost> host_ = std::make_shared<WorkspaceHost>();
  ui::QuillmarchUiModule module_{host_};
};

TEST_F(McpEndToEnd, OpensArrangesAndClosesWithExactSnapshotsAndRevisions) {
  // Before any command the principal has no workspace.
  EXPECT_EQ(bj::serialize(call("quillmarch_ui_get_state", "{}")),
            R"({"ok":true,"data":{"schema_version":1,"workspace":null},"error":null})");

  const auto ensured = call("quillmarch_ui_ensure_workspace", "{}");
  ASSERT_EQ(code(ensured), "") << bj::serialize(ensured);
  const auto& w0 = data(ensured).at("workspace");
  const auto workspace_id = w0.at("workspace_id").to_number<std::uint64_t>();
  EXPECT_EQ(workspace_id, 2u);  // a new tab beside the user's one
  EXPECT_EQ(revision(ensured), 1u);
  EXPECT_TRUE(w0.at("panels").as_array().empty());

  const auto opened_text = call_text("quillmarch_ui_open_panel", R"({"panel":"kline","group":0})");
  const auto opened = json_io::parse_value(opened_text).value_or(bj::value());
  ASSERT_EQ(code(opened), "") << bj::serialize(opened);
  EXPECT_EQ(bj::serialize(data(opened).at("opened_panels")), R"(["kline"])");
  EXPECT_EQ(revision(opened), 2u);
  const auto& panel = data(opened).at("workspace").at("panels").at(0);
  const auto chart_id = panel.at("panel_id").to_number<std::uint64_t>();
  EXPECT_NE(opened_text.find(R"({"panel_id":)" + std::to_string(chart_id) +
                             R"(,"kind":"kline","x":70.0,"y":56.0,"width":860.0,"height":420.0,"group":0,"z_index":0,)"
                             R"("runtime":{"phase":"idle","status":"runtime state unavailable","coin":null,)"
                             R"("interval":null,"item_count":null}})"),
            std::string::npos)
      << opened_text;

  // A placed panel keeps its coordinates, widened to doubles in the result.
  const auto placed_text =
      call_text("quillmarch_ui_open_panel", R"({"panel":"quote","x":0.1,"y":10,"width":320,"height":218,"group":99})");
  const auto placed = json_io::parse_value(placed_text).value_or(bj::value());
  ASSERT_EQ(code(placed), "") << placed_text;
  const auto& quote = data(placed).at("workspace").at("panels").at(1);
  EXPECT_NE(placed_text.find(R"("kind":"quote","x":0.10000000149011612,"y":10.0,)"), std::string::npos) << placed_text;
  const auto quote_id = quote.at("panel_id").to_number<std::uint64_t>();

  // Raising the chart changes the stacking and the revision; the same state again does not.
  const auto raised =
      call("quillmarch_ui_update_panel", R"({"panel_id":)" + std::to_string(chart_id) + R"(,"bring_to_front":true})");
  ASSERT_EQ(code(raised), "") << bj::serialize(raised);
  EXPECT_EQ(revision(raised), 4u);
  EXPECT_EQ(data(raised).at("workspace").at("panels").at(1).at("panel_id").to_number<std::uint64_t>(), chart_id);
  EXPECT_EQ(call("quillmarch_ui_get_state", "{}").at("data").at("workspace").at("revision").to_number<std::uint64_t>(),
            4u);

  const auto closed = call("quillmarch_ui_close_panel", R"({"panel":"quote"})");
  ASSERT_EQ(code(closed), "") << bj::serialize(closed);
  EXPECT_EQ(bj::serialize(data(closed).at("closed_panel_ids")), "[" + std::to_string(quote_id) + "]");
  EXPECT_EQ(data(closed).at("workspace").at("panels").as_array().size(), 1u);
  EXPECT_EQ(revision(closed), 5u);

  // The layout replaces everything; the snapshot reports canonical names.
  const auto laid =
      call("quillmarch_ui_apply_layout",
           R"({"panels":[{"panel":"watchlist","placement":{"x":0,"y":0,"width":400,"height":300,"group":99}}]})");
  ASSERT_EQ(code(laid), "") << bj::serialize(laid);
  EXPECT_EQ(bj::serialize(data(laid).at("opened_panels")), R"(["watchlist"])");
  EXPECT_EQ(data(laid).at("workspace").at("panels").at(0).at("kind"), "market_table");

  // Another principal sees nothing of it.
  EXPECT_TRUE(call("quillmarch_ui_get_state", "{}", "agent-2").at("data").at("workspace").is_null());
  // The tab is the private one, named and active in the only window.
  ASSERT_EQ(host_->tabs.windows.size(), 1u);
  EXPECT_EQ(host_->tabs.windows[0].tabs.back().title, "MCP · Workspace");
  EXPECT_EQ(host_->tabs.windows[0].active, 1u);
}

TEST_F(McpEndToEnd, RefusalsReachTheClientWithTheirCodes) {
  ASSERT_EQ(code(call("quillmarch_ui_ensure_workspace", "{}")), "");
  const auto current = revision(call("quillmarch_ui_ensure_workspace", "{}"));
  struct Case {
    std::string tool, args, code, message;
    bool prefix = false;  // the message only starts with the text
  };
  const std::vector<Case> cases = {
      {"quillmarch_ui_open_panel", R"({"panel":"kline","group":2})", "INVALID_ARGUMENT",
       "link group must be 0 or 99 for a private workspace"},
      {"quillmarch_ui_close_panel", R"({"panel_id":12345})", "UI_PANEL_NOT_FOUND",
       "no matching panel is open in the private workspace"},
      {"quillmarch_ui_update_panel", R"({"panel_id":12345,"group":0})", "UI_PANEL_NOT_FOUND",
       "no matching panel is open in the private workspace"},
      {"quillmarch_ui_open_market", R"({"coin":"DOGE"})", "INVALID_ARGUMENT",
       "market DOGE is not in Quillmarch's current universe"},
      {"quillmarch_ui_open_panel", R"({"panel":"kline","expected_revision":)" + std::to_string(current + 5) + "}",
       "UI_REVISION_CONFLICT",
       "workspace revision changed: expected " + std::to_string(current + 5) + ", current " + std::to_string(current)},
      {"quillmarch_ui_open_panel", R"({"panel":"kline","colour":"red"})", "INVALID_ARGUMENT",
       "invalid arguments: ", true},
  };
  for (const auto& c : cases) {
    const auto r = call(c.tool, c.args);
    EXPECT_EQ(code(r), c.code) << c.args;
    if (c.prefix) {
      EXPECT_TRUE(message(r).starts_with(c.message)) << message(r);
    } else {
      EXPECT_EQ(message(r), c.message) << c.args;
    }
    EXPECT_EQ(r.at("error").at("retryable"), false) << c.args;
  }
  // Nothing of that changed the workspace.
  EXPECT_EQ(revision(call("quillmarch_ui_ensure_workspace", "{}")), current);
  EXPECT_TRUE(call("quillmarch_ui_ensure_workspace", "{}").at("data").at("workspace").at("panels").as_array().empty());

  // A request cancelled before the main thread reaches it answers CANCELLED and changes nothing.
  mcp::CancellationToken token;
  auto pending = start("quillmarch_ui_open_panel", R"({"panel":"kline"})", "agent-1", token);
  token.cancel();
  const auto cancelled = finish(pending);
  EXPECT_EQ(code(cancelled), "CANCELLED");
  EXPECT_EQ(cancelled.at("error").at("retryable"), true);
  EXPECT_TRUE(call("quillmarch_ui_ensure_workspace", "{}").at("data").at("workspace").at("panels").as_array().empty());
}

TEST_F(McpEndToEnd, AWaitEndsWithTheSnapshotOfTheRevisionItWaitedFor) {
  const auto current = revision(call("quillmarch_ui_ensure_workspace", "{}"));
  const int asked_before = host_->state_requests;
  auto waiting =
      start("quillmarch_ui_wait", R"({"min_revision":)" + std::to_string(current + 1) + R"(,"timeout_ms":30000})");
  // The wait asks at once; the command comes after its first look.
  pump_until([&] { return host_->state_requests > asked_before; });
  EXPECT_FALSE(waiting->done());
  const auto opened = call("quillmarch_ui_open_market", R"({"coin":"ETH","interval":"4h"})");
  ASSERT_EQ(code(opened), "") << bj::serialize(opened);
  const auto matched = finish(waiting);
  ASSERT_EQ(code(matched), "") << bj::serialize(matched);
  EXPECT_EQ(bj::serialize(data(matched).at("workspace")), bj::serialize(data(opened).at("workspace")));
  EXPECT_EQ(bj::serialize(data(matched).at("workspace").at("selected_markets")),
            R"([{"group":99,"coin":"ETH","interval":"4h"}])");

  // A market already there matches at the first look; the panel named as a number is its id.
  const auto chart = data(opened).at("workspace").at("panels").at(0).at("panel_id").to_number<std::uint64_t>();
  EXPECT_EQ(code(call("quillmarch_ui_wait", R"({"coin":"eth","panel":)" + std::to_string(chart) + "}")), "");

  // Conditions that never hold end in UI_TIMEOUT naming the last revision seen.
  const auto timed_out = call("quillmarch_ui_wait", R"({"min_revision":1000,"timeout_ms":100})");
  EXPECT_EQ(code(timed_out), "UI_TIMEOUT");
  EXPECT_EQ(message(timed_out), "UI conditions were not met within 100 ms; last workspace revision was " +
                                    std::to_string(revision(opened)));
  EXPECT_EQ(message(call("quillmarch_ui_wait", R"({"min_revision":1,"timeout_ms":100})", "agent-2")),
            "UI conditions were not met within 100 ms; no private workspace was visible");
}

TEST_F(McpEndToEnd, ASavedLayoutComesBackWithTheNextPrivateTab) {
  const auto opened = call("quillmarch_ui_open_wallet_chart",
                           R"({"address":"0xABCDEF0123456789abcdef0123456789ABCDEF01","note":" whale ","coin":"BTC"})");
  ASSERT_EQ(code(opened), "") << bj::serialize(opened);
  EXPECT_EQ(bj::serialize(data(opened).at("workspace").at("selected_wallets")),
            R"([{"group":99,"address":"0xabcdef0123456789abcdef0123456789abcdef01","note":"whale"}])");

  // A wait for the wallet finds it in the selection (letters compared without case).
  EXPECT_EQ(code(call("quillmarch_ui_wait", R"({"address":"0xABCDEF0123456789ABCDEF0123456789ABCDEF01"})")), "");

  const auto dashboard = call("quillmarch_ui_open_account_dashboard", R"({"apply_layout":false})");
  EXPECT_EQ(bj::serialize(data(dashboard)),
            R"({"account_configured":false,"opened_panels":["smart_money_positions","audit_log"]})");

  const auto saved = call("quillmarch_ui_save_layout", "{}");
  ASSERT_EQ(code(saved), "") << bj::serialize(saved);
  EXPECT_EQ(data(saved).at("layout_saved"), true);
  const auto before = data(saved).at("workspace").at("panels");

  host_->close_private_tab("agent-1");
  EXPECT_TRUE(call("quillmarch_ui_get_state", "{}").at("data").at("workspace").is_null());

  const auto again = call("quillmarch_ui_ensure_workspace", "{}");
  ASSERT_EQ(code(again), "") << bj::serialize(again);
  EXPECT_EQ(data(again).at("workspace").at("workspace_id").to_number<std::uint64_t>(), 3u);  // a new tab
  const auto& after = data(again).at("workspace").at("panels").as_array();
  ASSERT_EQ(after.size(), before.as_array().size());
  for (std::size_t i = 0; i < after.size(); ++i)
    for (const char* key : {"kind", "x", "y", "width", "height", "group", "z_index"})
      EXPECT_EQ(after[i].at(key), before.as_array()[i].at(key)) << i << " " << key;
}

}  // namespace
