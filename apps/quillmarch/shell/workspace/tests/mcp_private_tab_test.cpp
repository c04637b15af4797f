// Opening a principal's private tab in the window shell's tab state.
#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/focus_bus.hpp>
#include <quillmarch/mcp_private_tab.hpp>
#include <quillmarch/workspace.hpp>

namespace ws = quillmarch::workspace;
namespace tp = ui_tab_popout;
namespace ui = vorn_mcp::modules::quillmarch_ui;

namespace {

class McpPrivateTab : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_testing::app();
    state_ = tp::AppState::new_seeded({"tab_market_watch", "tab_smart_money"});  // window 1: tabs 1, 2
    tp::WinState second;
    second.id = state_.next_window_id++;
    second.tabs.push_back(tp::Tab{"tab_ai_research", state_.next_tab_id++});  // window 2: tab 3
    state_.windows.push_back(std::move(second));
  }
  // A user workspace of tab `id` that took the focus.
  void focus_user_workspace(std::uint64_t id) {
    user_ = ws::TradingWorkspace::create(id, "user", true, bus_, hub_);
    user_->focus_self();
  }
  std::expected<std::uint64_t, ui::QuillmarchUiProviderError> create(std::string_view principal) {
    return ws::create_private_tab(state_, principal, "MCP · agent", bus_,
                                  [this](tp::WindowId w) { repainted_.push_back(w); });
  }
  std::vector<std::uint64_t> tab_ids(std::size_t window) const {
    std::vector<std::uint64_t> out;
    for (const auto& t : state_.windows.at(window).tabs) out.push_back(t.id);
    return out;
  }

  tp::AppState state_;
  quillmarch::focus_bus::FocusBus bus_;
  std::shared_ptr<quillmarch::link_hub::LinkHub> hub_ = std::make_shared<quillmarch::link_hub::LinkHub>();
  std::shared_ptr<ws::TradingWorkspace> user_;
  std::vector<tp::WindowId> repainted_;
};

TEST_F(McpPrivateTab, OpensInTheFocusedWorkspacesWindowClaimedRenamedAndActive) {
  focus_user_workspace(3);
  const auto id = create("agent-1");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, 4u);
  EXPECT_EQ(tab_ids(1), (std::vector<std::uint64_t>{3, 4}));
  const auto& tab = state_.windows[1].tabs[1];
  EXPECT_EQ(tab.title, "MCP · agent");
  EXPECT_FALSE(tab.content);  // rebuilt on the next draw, after the claim
  EXPECT_EQ(state_.windows[1].active, 1u);
  EXPECT_EQ(bus_.principal_workspace_id("agent-1"), 4u);
  ASSERT_TRUE(bus_.owner(4));
  EXPECT_EQ(bus_.owner(4)->principal_id, "agent-1");
  EXPECT_EQ(repainted_, std::vector<tp::WindowId>{2});

  // The workspace the rebuilt tab makes sees its owner and starts empty.
  auto priv = ws::TradingWorkspace::create(*id, "MCP · agent", false, bus_, hub_);
  EXPECT_TRUE(priv->mcp_snapshot().panels.empty());
}

TEST_F(McpPrivateTab, WithoutAFocusedTabInAnyWindowTheFirstWindowIsUsed) {
  ASSERT_TRUE(create("agent-1"));  // nothing focused
  EXPECT_EQ(tab_ids(0), (std::vector<std::uint64_t>{1, 2, 4}));

  focus_user_workspace(42);  // focused, but no window has its tab
  ASSERT_TRUE(create("agent-2"));
  EXPECT_EQ(tab_ids(0), (std::vector<std::uint64_t>{1, 2, 4, 5}));
  EXPECT_EQ(state_.windows[0].active, 3u);
}

TEST_F(McpPrivateTab, RefusalsTellTheirCodesAndLeaveNoTab) {
  // No window at all.
  tp::AppState empty;
  const auto none = ws::create_private_tab(empty, "agent-1", "t", bus_, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (ui::QuillmarchUiProviderError{"Quillmarch has no window for a private MCP workspace", true,
                                                         ui::QuillmarchUiProviderErrorKind::WorkspaceUnavailable}));
  EXPECT_EQ(ui::error_code(none.error().kind), "UI_WORKSPACE_UNAVAILABLE");

  // A refused claim closes the new tab again and repaints its window.
  struct Case {
    std::string principal;
    std::string text;
  };
  ASSERT_TRUE(bus_.claim_mcp_workspace(77, "owner-elsewhere"));
  const std::vector<Case> cases = {
      {"owner-elsewhere", "an MCP principal may own only one private workspace"},
      {std::string(129, 'p'), "principal_id must contain 1 to 128 non-control characters"},
  };
  for (const auto& c : cases) {
    repainted_.clear();
    const auto r = create(c.principal);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(),
              (ui::QuillmarchUiProviderError{c.text, false, ui::QuillmarchUiProviderErrorKind::WorkspaceAccessDenied}));
    EXPECT_EQ(tab_ids(0), (std::vector<std::uint64_t>{1, 2})) << c.text;
    EXPECT_TRUE(state_.closed.empty());  // not offered for reopening
    EXPECT_EQ(repainted_, std::vector<tp::WindowId>{1});
  }
  EXPECT_EQ(bus_.principal_workspace_id("owner-elsewhere"), 77u);
}

TEST_F(McpPrivateTab, HasWorkspaceTabAndRevealFindTabsInEveryWindow) {
  EXPECT_TRUE(ws::has_workspace_tab(state_, 1));
  EXPECT_TRUE(ws::has_workspace_tab(state_, 3));
  EXPECT_FALSE(ws::has_workspace_tab(state_, 4));

  // A tab of the second window that is not yet private takes the private title and becomes
  // active there; its window is repainted.
  EXPECT_TRUE(ws::reveal_private_workspace_tab(state_, 3, [this](tp::WindowId w) { repainted_.push_back(w); }));
  EXPECT_EQ(state_.windows[1].tabs[0].title, "MCP · Workspace");
  EXPECT_EQ(repainted_, std::vector<tp::WindowId>{2});
  // A title that already carries the prefix is kept.
  state_.windows[0].tabs[1].title = "MCP · Research";
  EXPECT_TRUE(ws::reveal_private_workspace_tab(state_, 2, {}));
  EXPECT_EQ(state_.windows[0].tabs[1].title, "MCP · Research");
  EXPECT_EQ(state_.windows[0].active, 1u);
  EXPECT_FALSE(ws::reveal_private_workspace_tab(state_, 99, {}));
}

}  // namespace
