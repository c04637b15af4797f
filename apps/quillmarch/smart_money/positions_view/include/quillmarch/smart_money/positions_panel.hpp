#pragma once
// The Smart Money positions panel of a workspace: a thin widget over `PositionsModel`. It is
// its link group's market sink, its refresh target, an address-hub receiver and a target of the
// Smart Money routing; it publishes the model's events on the workspace's bus and reports the
// model's MCP record. Its body is
// the frame: the header row with the tabs, the account switch and the toggles, the account
// popover with the address input, and the tab body's scroll area; the status strip shows the
// status line.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <hl_common/network.hpp>
#include <quillmarch/panel.hpp>
#include <quillmarch/smart_money/positions/model.hpp>
#include <quillmarch/smart_money/routing.hpp>
#include <quillmarch/smart_money_address_hub.hpp>
#include <quillmarch/workspace.hpp>

class QLineEdit;

namespace quillmarch::smart_money::positions {

class PositionsFrame;

// Where the panel's outside work goes; the defaults are the process's own.
// Snapshots and live updates (`fetch`, `subscribe`) and what this panel adds.
struct PanelSources : wallet_load::WalletSources {
  std::filesystem::path book_path;  // empty: the address book's usual place
};
// The snapshot engine on `network` and the process's live sessions.
PanelSources live_sources(hl_common::Network network = hl_common::Network::Mainnet);

class SmartMoneyPositionsPanel final : public workspace::Panel,
                                       public routing::PositionsTarget,
                                       public smart_money_address_hub::SmartMoneyAddressSink,
                                       public workspace::McpRuntimeSource {
 public:
  explicit SmartMoneyPositionsPanel(PanelSources sources, QWidget* parent = nullptr);
  ~SmartMoneyPositionsPanel() override;

  PositionsModel& model() { return *model_; }

  // The workspace: refresh, redraw and the link group's market.
  void refresh() override;
  void redraw_texts() override { show_state(); }
  void deliver_market(const workspace::MarketSel& market) override;
  // The Smart Money routing: what the other panels of the group picked.
  void set_round_focus(const SmartMoneyRoundFocus& focus) override;
  void set_day_filter(const std::string& address, const std::string& note, std::optional<std::int64_t> day) override;
  void set_coin_history(const std::string& address, const std::string& note, const std::string& coin) override;
  void clear_coin_history(const std::string& address, const std::string& note) override;

  // The address hub.
  bool deliver(const AddressBook& book, const std::optional<SmartAddress>& selected,
               const std::optional<SmartMoneyImportOperation>& import) override;
  bool reload_from_cache_if_current(std::string_view address) override;

  workspace::mcp_ui::QuillmarchUiPanelRuntimeState mcp_ui_runtime_state() const override;

  QLineEdit* address_input() const;

  // Runs before every render with the panel's model, held weakly.
  using PrepaintHook = std::function<void(const std::weak_ptr<PositionsModel>&)>;
  void set_prepaint_hook(PrepaintHook hook) { prepaint_ = std::move(hook); }
  PositionsFrame& frame() { return *frame_; }

  // Called by the host.
  void show_state();
  void raise_event(const PanelEvent& event);

 private:
  std::shared_ptr<PositionsModel> model_;
  std::unique_ptr<PositionsFrame> frame_;
  PrepaintHook prepaint_;
};

// Installs the panel in the workspace's factory.
void install(PanelSources sources = live_sources());

}  // namespace quillmarch::smart_money::positions
