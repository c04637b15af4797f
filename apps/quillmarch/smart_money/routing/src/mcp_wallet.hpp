#pragma once
// The Smart Money side of a workspace's MCP commands, snapshot and layout restore, which the
// router answers on the workspace's bus.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <quillmarch/smart_money/routing.hpp>

namespace quillmarch::smart_money::routing {

// The wallet chart command on `ws`: the Smart Money research panels in the command's group
// (after the research preset when asked), the group's overview pointed at the wallet (the
// scopes, when given, remember it for a linked group), the group's Smart Money charts on the
// command's interval and the market to the group. Not transactional: a step that fails ends
// the command with its text and leaves what the earlier steps did.
[[nodiscard]] std::expected<void, std::string> open_wallet_chart(workspace::TradingWorkspace& ws,
                                                                 const workspace::mcp_ui::command::OpenWalletChart& cmd,
                                                                 const std::optional<market_sel::MarketSel>& market,
                                                                 workspace::McpWorkspaceMutation& out,
                                                                 WalletScopes* wallets);

// Sets the interval of every live chart of the "panel_smart_kline" kind in `group`; the number
// changed, or the interval check's text.
[[nodiscard]] std::expected<std::size_t, std::string> set_smart_kline_interval(workspace::TradingWorkspace& ws,
                                                                               std::uint8_t group,
                                                                               const std::string& interval);

// The wallets of the scopes of `groups` as the canvas `canvas` sees them, in group order.
void add_selected_wallets(const WalletScopes& wallets, std::uint64_t canvas, const workspace::McpSnapshotTaken& taken);

// A tab holds one Smart Money positions panel: of the stored entries, every positions panel
// after the first (legacy names included) is dropped.
void keep_one_positions_panel(std::vector<layout::PanelEntry>& panels);

}  // namespace quillmarch::smart_money::routing
