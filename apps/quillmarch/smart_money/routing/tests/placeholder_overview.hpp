#pragma once
// An overview panel for the wallet chart command's tests: it records the wallet it was asked to
// select and shows the address in its status strip.
#include <expected>
#include <optional>
#include <string>

#include <quillmarch/panel.hpp>
#include <quillmarch/smart_money/routing.hpp>
#include <ui_floating/status.hpp>

namespace routing_tests {

class PlaceholderOverview : public quillmarch::workspace::PlaceholderPanel,
                            public quillmarch::smart_money::routing::McpWalletTarget {
 public:
  PlaceholderOverview() : PlaceholderPanel(quillmarch::panels::PanelKind::SmartMoney) {}
  [[nodiscard]] std::expected<quillmarch::smart_money::routing::SelectedWallet, std::string> select_address_for_mcp(
      const std::string& address, const std::optional<std::string>& note, bool user_workspace) override {
    selected = quillmarch::smart_money::routing::SelectedWallet{address, note.value_or(std::string())};
    selected_for_user_workspace = user_workspace;
    set_status(ui_floating::status::PanelStatus{address, ui_floating::status::Tone::Muted});
    return *selected;
  }
  std::optional<quillmarch::smart_money::routing::SelectedWallet> selected;
  std::optional<bool> selected_for_user_workspace;
};

}  // namespace routing_tests
