#pragma once
// The workspace UI tools end to end: a tool call's arguments become a command, the command runs
// on a real private workspace on the Qt main thread (offscreen), and the snapshot comes back as
// the tool result. The host here is a small stand-in for the desktop's request handler: it
// opens the principal's private tab, restores and saves its layout in memory, checks the
// expected revision and answers from the main thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>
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

#include "own_settings_fixture.hpp"

namespace workspace_tests {

namespace ws = quillmarch::workspace;
namespace ui = vorn_mcp::modules::quillmarch_ui;
namespace bj = boost::json;
using quillmarch::market_sel::MarketSel;
using Kind = ui::QuillmarchUiProviderErrorKind;

// Runs `fn` on the Qt main thread, from any thread.
inline void on_main(std::function<void()> fn) { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); }

inline ui::QuillmarchUiProviderError error(Kind kind, std::string message, bool retryable = false) {
  return {std::move(message), retryable, kind};
}

// A workspace refusal as the request handler reports it.
inline ui::QuillmarchUiProviderError classify(std::string m) {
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
  // What serves each workspace the host builds from above the shell (none here), and what a
  // test does with a workspace once it is built.
  std::function<ws::WorkspaceServices()> services;
  std::function<void(const std::shared_ptr<ws::TradingWorkspace>&)> opened;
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
    // The coin of the two market commands (the only ones naming a coin) is resolved before the
    // command reaches the main thread.
    std::optional<MarketSel> market;
    const std::string* coin = std::visit(
        [](const auto& c) -> const std::string* {
          if constexpr (requires { c.coin.size(); }) return &c.coin;
          return nullptr;
        },
        command);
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
    auto w = ws::TradingWorkspace::create(*tab, "MCP · Workspace", false, bus, hub, {},
                                          services ? services() : ws::WorkspaceServices{});
    workspaces[*tab] = w;
    if (opened) opened(w);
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

class McpEndToEndTest : public OwnSettingsTest {
 protected:
  McpEndToEndTest() : OwnSettingsTest("qm-mcp-e2e") {}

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

}  // namespace workspace_tests
