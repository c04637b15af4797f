#pragma once
// The Smart Money overview panel of a workspace: a widget over `SmartMoneyOverviewPanel`. It is
// an address-hub receiver, its refresh target, an MCP wallet target and runtime source; it
// raises the model's events and its own clicks (coin, round, day) as the workspace's panel
// events. Its body is the header row and one scroll area holding the address section and the
// selected wallet's summary, heat map, coin cards and recent rounds; the status strip shows
// the status line.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <hl_common/network.hpp>
#include <quillmarch/panel.hpp>
#include <quillmarch/smart_money/overview/frame.hpp>
#include <quillmarch/smart_money/overview/model.hpp>
#include <quillmarch/smart_money/routing.hpp>
#include <quillmarch/smart_money_address_hub.hpp>
#include <quillmarch/workspace.hpp>

namespace quillmarch::smart_money::overview {

class OverviewWidgets;

// Where the panel's outside work goes; `live_overview_sources` gives the process's own.
// Snapshots and live updates (`fetch`, `subscribe`) and what this panel adds.
struct OverviewSources : wallet_load::WalletSources {
  // The current-wallet activity service's two inputs.
  std::function<void(const SmartMoneySnapshot&)> baseline_activity;
  std::function<void(const std::string& address, const live::LiveUpdate&)> observe_live_update;
  // Wall clock (the heat map's today) and steady clock (the coverage pulse), in ms.
  std::function<std::int64_t()> wall_ms;
  std::function<std::uint64_t()> steady_ms;
};
// The snapshot engine on `network`, the live sessions, the activity service and the clocks.
OverviewSources live_overview_sources(hl_common::Network network = hl_common::Network::Mainnet);

class SmartMoneyOverviewView final : public workspace::Panel,
                                     public smart_money_address_hub::SmartMoneyAddressSink,
                                     public workspace::McpRuntimeSource,
                                     public routing::McpWalletTarget {
 public:
  explicit SmartMoneyOverviewView(OverviewSources sources, QWidget* parent = nullptr);
  ~SmartMoneyOverviewView() override;

  SmartMoneyOverviewPanel& model() { return *model_; }
  // The last frame shown.
  const OverviewFrame& frame() const;

  // The workspace's routing.
  void refresh() override { model_->refresh(); }
  void redraw_texts() override { show_state(); }

  // The address hub.
  bool deliver(const AddressBook& book, const std::optional<SmartAddress>& selected,
               const std::optional<SmartMoneyImportOperation>& import) override;
  bool reload_from_cache_if_current(std::string_view address) override;

  workspace::mcp_ui::QuillmarchUiPanelRuntimeState mcp_ui_runtime_state() const override;
  [[nodiscard]] std::expected<routing::SelectedWallet, std::string> select_address_for_mcp(
      const std::string& address, const std::optional<std::string>& note, bool user_workspace) override;

  // The clicks of the wallet content, as the widgets make them.
  void click_coin_card(const CoinCardView& card);
  void click_round(std::size_t round_index);
  void click_day(DayNumber day);
  void clear_day();
  void clear_round_filters();

  // Called by the host.
  void show_state();
  void raise_event(const OverviewEvent& event);

 private:
  OverviewSources sources_;
  std::shared_ptr<SmartMoneyOverviewPanel> model_;
  std::unique_ptr<OverviewWidgets> widgets_;
};

// Installs the panel in the workspace's factory.
void install(OverviewSources sources = live_overview_sources());

}  // namespace quillmarch::smart_money::overview
