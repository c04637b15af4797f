#pragma once
// The Smart Money routing of a workspace. The Smart Money panels publish their values on the
// workspace's bus; the router attached to every workspace hands them on:
// - a round picked (`SmartMoneyRoundFocus`): to the Smart Money charts of the sender's link
//   group, then to the group's other positions panels;
// - an order picked (`SmartMoneyOrderFocus`), a wallet's overlay (`SmartMoneyChartOverlay`) and
//   a wallet picked (`AddressSelected`, which clears): to the Smart Money charts of the group,
//   in the chart's own overlay records (`smart_money::chart_overlay`);
// - a day, a coin's history and its end: to the group's other positions panels;
// - a panel's change of the address book: to the address hub;
// - an import asked for by a discovery or HyperDash panel: the import flows (address book,
//   hub, context record, toasts, the discovery panel's answer).
// An unlinked sender (group 0) reaches no panel; targets are only panels of the same
// workspace, each receiving its own copy. The router also keeps the Smart Money panels'
// address-hub memberships and replays the wallet of a group into a positions panel that joins
// it or is moved into it. A Smart Money chart that joins a group or is moved into one shows
// the overlay the group's panels sent last (with the round they picked since), and a moved
// chart shows nothing of its old group's wallet.
// The router also runs the Smart Money side of the workspace's MCP commands and snapshot: the
// wallet chart command (the research panels in the command's group, the
// group's overview pointed at the wallet, which the scopes remember, the group's Smart Money
// charts on the interval, the market to the group), the scopes' wallets in the snapshot, and
// the layout restore's rule of one positions panel per tab. Main thread only.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money_workspace_hub.hpp>
#include <quillmarch/workspace.hpp>

namespace quillmarch::smart_money {

// Values the overview and positions panels publish besides the snapshot engine's.
// A calendar day picked for a wallet: days since 1970-01-01 in UTC+8, or none to clear it.
struct DaySelection {
  std::string address, note;
  std::optional<std::int64_t> day;
};
struct CoinHistorySelection {
  std::string address, note, coin;
};
struct CoinHistoryCleared {
  std::string address, note;
};
// A wallet picked in the panel's list (its overlay follows when the wallet has loaded).
struct AddressSelected {};

}  // namespace quillmarch::smart_money

namespace quillmarch::smart_money::routing {

using smart_money_address_hub::PanelAddressHub;
using smart_money_address_hub::SelectedWallet;
using smart_money_address_hub::SmartMoneyImported;
using smart_money_address_hub::WalletScopes;

// What a positions panel takes from the panels of its group.
class PositionsTarget {
 public:
  virtual ~PositionsTarget() = default;
  virtual void set_round_focus(const SmartMoneyRoundFocus& focus) = 0;
  virtual void set_day_filter(const std::string& address, const std::string& note, std::optional<std::int64_t> day) = 0;
  virtual void set_coin_history(const std::string& address, const std::string& note, const std::string& coin) = 0;
  virtual void clear_coin_history(const std::string& address, const std::string& note) = 0;
};

// A discovery panel's answer to its import request: whether a same-group overview was switched
// to the wallet, or the error text.
class ImportAnswerTarget {
 public:
  virtual ~ImportAnswerTarget() = default;
  virtual void apply_import_result(const SmartMoneyImportRequested& request,
                                   const std::expected<bool, std::string>& result) = 0;
};

// What an MCP wallet-chart command asks of the wallet overview panel: select the wallet
// (adding it to the tracked wallets when needed). `user_workspace` is true only when the
// panel's workspace belongs to no MCP principal. The wallet now selected, or the panel's
// error text.
class McpWalletTarget {
 public:
  virtual ~McpWalletTarget() = default;
  [[nodiscard]] virtual std::expected<SelectedWallet, std::string> select_address_for_mcp(
      const std::string& address, const std::optional<std::string>& note, bool user_workspace) = 0;
};

// The Smart Money side of the imports, installed once by the discovery panels' module; the
// router runs the flow around them (the hub broadcast, the context count, the toasts).
struct ImportHooks {
  // A discovery candidate: refuses one without an analysis run, pins the run, adds the
  // wallet to the book and selects it, seeds its history and records the import intent.
  std::function<std::expected<SmartMoneyImported, std::string>(const SmartMoneyImportRequested&)> save_discovery;
  // A HyperDash trader added to the book and selected; a failure is also written to standard
  // error with the trader's address.
  std::function<std::expected<SmartMoneyImported, std::string>(const SmartMoneyHyperdashImportRequested&)>
      import_hyperdash;
  // The number of panels that took a discovery import; a recording error is written to
  // standard error by the hook.
  std::function<void(const SmartMoneyImportRequested&, std::uint64_t linked)> record_linked_overviews;
  // A discovery import that failed with `error`.
  std::function<void(const SmartMoneyImportRequested&, const std::string& error)> record_failed_import;
};
void set_import_hooks(ImportHooks hooks);

// What attaches the routing to each workspace as it is built (`WorkspaceServices::attach`),
// with the process's address hub (none: no panel is linked by wallet) and the scopes' wallets
// the MCP commands remember and the snapshot reads (none: no wallet is remembered or reported).
std::function<std::shared_ptr<void>(workspace::TradingWorkspace&)> attacher(
    std::shared_ptr<PanelAddressHub> hub, std::shared_ptr<WalletScopes> wallets = nullptr);

}  // namespace quillmarch::smart_money::routing
