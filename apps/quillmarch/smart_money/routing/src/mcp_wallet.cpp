/*
 * Answers the wallet-chart command, reports each group's wallet in the snapshot and thins a stored
 * layout before it is restored. The command is a chain in which each step relies on the one
 * before: panels are ensured and put in the group, then looked up there, the overview selects the
 * wallet, the charts take the interval, and the market goes to the group last. No state is kept
 * here between calls; results go into the caller's records, the workspace and the scopes.
 */
#include "mcp_wallet.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <QPointer>

#include <ui_floating/canvas.hpp>

namespace quillmarch::smart_money::routing {

namespace {

using panels::PanelKind;
using workspace::Panel;
using workspace::PanelId;

// The panels of `kind` in `group`, in the order they were placed (the canvas's ids rise).
std::vector<std::pair<PanelId, QPointer<Panel>>> panels_in_group(workspace::TradingWorkspace& ws, PanelKind kind,
                                                                 std::uint8_t group) {
  std::vector<std::pair<PanelId, QPointer<Panel>>> out;
  if (!ws.canvas_widget()) return out;  // the canvas went with its view
  for (const auto& snap : ws.canvas().snapshot()) {
    Panel* panel = ws.panel(snap.id);
    if (!panel || panel->kind() != kind || ws.canvas().group_of(snap.id) != group) continue;
    out.emplace_back(snap.id, panel);
  }
  // Sorted by id alone, so `front()` is the earliest-placed panel whatever order the snapshot came
  // in.
  std::ranges::sort(out, {}, &std::pair<PanelId, QPointer<Panel>>::first);
  return out;
}

}  // namespace

std::expected<std::size_t, std::string> set_smart_kline_interval(workspace::TradingWorkspace& ws, std::uint8_t group,
                                                                 const std::string& interval) {
  std::size_t changed = 0;
  for (const auto& [id, panel] : panels_in_group(ws, PanelKind::SmartKline, group)) {
    auto* chart = dynamic_cast<workspace::ChartPanel*>(panel.data());
    // A cast from null gives null, so this also skips a panel destroyed since the list was taken.
    if (!chart || !ws.has_kline(id)) continue;
    // Reached only for a live chart: a group without one returns 0, which counts as success.
    if (auto text = workspace::check_mcp_interval(interval)) return std::unexpected(std::move(*text));
    chart->set_interval(interval);
    ++changed;
  }
  return changed;
}

std::expected<void, std::string> open_wallet_chart(workspace::TradingWorkspace& ws,
                                                   const workspace::mcp_ui::command::OpenWalletChart& cmd,
                                                   const std::optional<market_sel::MarketSel>& market,
                                                   workspace::McpWorkspaceMutation& out, WalletScopes* wallets) {
  namespace mcp_ui = workspace::mcp_ui;
  using MK = mcp_ui::QuillmarchPanelKind;
  // Tested first, so a missing market leaves the layout and panels untouched.
  if (!market) return std::unexpected(workspace::mcp_market_unavailable(cmd.coin));
  if (cmd.apply_layout)
    ws.replace_mcp_layout({mcp_ui::QuillmarchUiLayoutSpec::Preset{mcp_ui::QuillmarchLayoutPreset::SmartMoneyResearch}});
  const std::uint8_t g = cmd.link_group;
  static constexpr std::array<PanelKind, 3> kinds{PanelKind::SmartMoney, PanelKind::SmartPositions,
                                                  PanelKind::SmartKline};
  for (PanelKind k : kinds) ws.ensure_mcp_kind(k, g);
  ws.set_groups_for_mcp_kinds(kinds, g);

  // The overview in the group that selects the wallet; any one of them when there are several.
  const auto overviews = panels_in_group(ws, PanelKind::SmartMoney, g);
  QPointer<Panel> overview = overviews.empty() ? nullptr : overviews.front().second;
  auto* target = dynamic_cast<McpWalletTarget*>(overview.data());
  if (!overview || !target) return std::unexpected(std::string("smart-money overview panel is unavailable"));
  // Read before the selection call, so remembering the wallet needs no further look at the panel.
  const std::uint64_t entity = overview->entity_id();
  // An empty note is passed as none, not as an empty text.
  std::optional<std::string> note;
  if (!cmd.note.empty()) note = cmd.note;
  auto wallet = target->select_address_for_mcp(cmd.address, note, !ws.owned_by_mcp());
  if (!wallet) return std::unexpected(std::move(wallet.error()));
  if (workspace::link_scope(ws.canvas_id(), g) && wallets) wallets->remember_selection(entity, *wallet);

  // Only an error stops the command; a count of 0 goes on to the market.
  if (auto changed = set_smart_kline_interval(ws, g, cmd.interval); !changed)
    return std::unexpected(std::move(changed.error()));
  ws.select_mcp_market(g, cmd.interval, *market);
  out.opened_panels = {MK::SmartMoneyOverview, MK::SmartMoneyPositions, MK::SmartMoneyKline};
  return {};
}

// A group without a wallet adds no entry: groups 1, 2, 3 with a wallet only in 2 add one, for 2.
void add_selected_wallets(const WalletScopes& wallets, std::uint64_t canvas, const workspace::McpSnapshotTaken& taken) {
  for (std::uint8_t g : taken.groups)
    if (auto wallet = wallets.group_selection(g, canvas))
      taken.snapshot.selected_wallets.push_back({g, std::move(wallet->address), std::move(wallet->note)});
}

void keep_one_positions_panel(std::vector<layout::PanelEntry>& panels) {
  std::vector<layout::PanelEntry> kept;
  kept.reserve(panels.size());
  bool seen = false;
  for (auto& entry : panels) {
    // `exchange` runs only for positions entries and returns false the first time: positions,
    // chart, positions becomes positions, chart.
    if (PanelKind::from_title(entry.kind) == PanelKind::SmartPositions && std::exchange(seen, true)) continue;
    kept.push_back(std::move(entry));
  }
  panels = std::move(kept);
}

}  // namespace quillmarch::smart_money::routing
