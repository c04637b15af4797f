#pragma once
// An MCP principal's private workspace on a real canvas offscreen, with the steps its tests
// take: run a command that must succeed, one that must fail, read the snapshot's panels.
// `services` is what serves the workspace from above the shell (none here; a tier's tests
// attach theirs).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/focus_bus.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/workspace.hpp>

#include "own_settings_fixture.hpp"

namespace workspace_tests {

inline const quillmarch::market_sel::MarketSel kEth{"ETH", "vorn", 4, false};

class McpWorkspaceTest : public OwnSettingsTest {
 protected:
  using Command = vorn_mcp::modules::quillmarch_ui::QuillmarchUiCommand;
  using PanelSnapshot = vorn_mcp::modules::quillmarch_ui::QuillmarchUiPanelSnapshot;
  using PanelName = vorn_mcp::modules::quillmarch_ui::QuillmarchPanelKind;
  using MarketSel = quillmarch::market_sel::MarketSel;

  McpWorkspaceTest() : OwnSettingsTest("qm-mcp-ws") {}
  virtual quillmarch::workspace::WorkspaceServices services() { return {}; }
  void SetUp() override {
    OwnSettingsTest::SetUp();
    hub_ = std::make_shared<quillmarch::link_hub::LinkHub>();
    ASSERT_TRUE(bus_.claim_mcp_workspace(7, "agent-1"));
    w_ = quillmarch::workspace::TradingWorkspace::create(7, "MCP · agent", false, bus_, hub_, {}, services());
    w_->process_canvas_events();
  }

  quillmarch::workspace::McpWorkspaceMutation run(Command c, std::optional<MarketSel> m = {}) {
    auto r = w_->apply_mcp_command(std::move(c), std::move(m));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(quillmarch::workspace::McpWorkspaceMutation{});
  }
  std::string fails(Command c, std::optional<MarketSel> m = {}) {
    auto r = w_->apply_mcp_command(std::move(c), std::move(m));
    EXPECT_FALSE(r.has_value());
    return r ? std::string() : r.error();
  }
  std::vector<PanelSnapshot> panels() { return w_->mcp_snapshot().panels; }
  static vorn_mcp::modules::quillmarch_ui::QuillmarchUiLayoutPanel lp(PanelName k, float x, float y, float w, float h,
                                                                      std::uint8_t g = 99) {
    return {k, {x, y, w, h, g}};
  }
  static std::vector<PanelName> kinds(const std::vector<PanelSnapshot>& ps) {
    std::vector<PanelName> out;
    for (const auto& p : ps) out.push_back(p.kind);
    return out;
  }

  quillmarch::focus_bus::FocusBus bus_;
  std::shared_ptr<quillmarch::link_hub::LinkHub> hub_;
  std::shared_ptr<quillmarch::workspace::TradingWorkspace> w_;
};

}  // namespace workspace_tests
