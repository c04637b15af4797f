// The commands an MCP client runs on its private workspace, the layouts it applies and the
// revisioned snapshot it reads. Everything here runs on the main thread.
#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include <quillmarch/workspace.hpp>
#include <ui_floating/canvas.hpp>
#include <ui_floating/widgets.hpp>
#include <vorn_mcp/ui_control.hpp>

namespace quillmarch::workspace {

namespace {

using MK = mcp_ui::QuillmarchPanelKind;

// The order here is also the order in which check_mcp_interval lists the intervals. "1m" and "1M"
// differ only in case, so lookups must stay case-sensitive.
constexpr std::array<std::string_view, 14> kIntervals{"1m", "3m", "5m",  "15m", "30m", "1h", "2h",
                                                      "4h", "8h", "12h", "1d",  "3d",  "1w", "1M"};

// Counts groups outside the named 1 to 3 as well: 4 or 98 is refused just like 2, so an unknown
// group number can't slip through.
bool process_global(std::uint8_t group) { return group != 0 && group != link_hub::kCanvasGroup; }

// The first group of a command that a private workspace may not use.
std::optional<std::uint8_t> refused_group(const mcp_ui::QuillmarchUiCommand& command) {
  namespace c = mcp_ui::command;
  if (auto* open = std::get_if<c::OpenPanel>(&command)) {
    if (process_global(open->group)) return open->group;
  } else if (auto* update = std::get_if<c::UpdatePanel>(&command)) {
    // An absent group means the update leaves the panel's group alone, so there is nothing to
    // refuse.
    if (update->group && process_global(*update->group)) return update->group;
  } else if (auto* apply = std::get_if<c::ApplyLayout>(&command)) {
    // A preset needs no look here, because lp() puts its panels in the canvas's own group. In a
    // custom list the first offending panel decides which group the refusal names.
    if (auto* custom = std::get_if<mcp_ui::QuillmarchUiLayoutSpec::Panels>(&apply->layout.value))
      for (const auto& p : custom->panels)
        if (process_global(p.placement.group)) return p.placement.group;
  } else if (auto* market = std::get_if<c::OpenMarket>(&command)) {
    if (process_global(market->link_group)) return market->link_group;
  } else if (auto* wallet = std::get_if<c::OpenWalletChart>(&command)) {
    if (process_global(wallet->link_group)) return wallet->link_group;
  }
  // Reached by commands that carry no group, such as ClosePanel or SaveLayout, and by those whose
  // groups passed.
  return std::nullopt;
}

// Builds one preset entry from position and size. Fixing the group to the canvas's own is what
// lets presets skip the group check in refused_group.
mcp_ui::QuillmarchUiLayoutPanel lp(MK kind, float x, float y, float w, float h) {
  return {kind, {x, y, w, h, link_hub::kCanvasGroup}};
}

}  // namespace

// Several names fold into one kind, so the way back through mcp_kind_name may give another name:
// Fills becomes SmartPositions, which reads back as SmartMoneyPositions. The switch has no
// default, which lets a compiler warn when a new name isn't mapped; a value outside the
// enumeration ends as None.
PanelKind workspace_kind(mcp_ui::QuillmarchPanelKind kind) {
  switch (kind) {
    case MK::Watchlist:
    case MK::MarketTable: return PanelKind::MarketTable;
    case MK::Kline: return PanelKind::Kline;
    case MK::Positions:
    case MK::Account:
    case MK::Fills:
    case MK::SmartMoneyPositions: return PanelKind::SmartPositions;
    case MK::Trades: return PanelKind::Trades;
    case MK::Quote: return PanelKind::Quote;
    case MK::OrderbookLive: return PanelKind::OrderbookLive;
    case MK::Trade: return PanelKind::Trade;
    case MK::AuditLog: return PanelKind::Audit;
    case MK::Footprint: return PanelKind::Footprint;
    case MK::Alerts: return PanelKind::Alerts;
    case MK::DomHeatmap: return PanelKind::DomHeatmap;
    case MK::Liquidations: return PanelKind::Liquidations;
    case MK::Renko: return PanelKind::Renko;
    case MK::NonTime: return PanelKind::NonTime;
    case MK::PositionWatch: return PanelKind::PosWatch;
    case MK::Terminal: return PanelKind::Terminal;
    case MK::Script: return PanelKind::Script;
    case MK::AiCopilot: return PanelKind::Ai;
    case MK::Markdown: return PanelKind::Markdown;
    case MK::DomLadder: return PanelKind::DomLadder;
    case MK::FundingRadar: return PanelKind::FundingRadar;
    case MK::SmartMoneyKline: return PanelKind::SmartKline;
    case MK::SmartMoneyHyperdash: return PanelKind::SmartHyperdash;
    case MK::SmartMoneyDiscovery: return PanelKind::SmartDiscovery;
    case MK::SmartMoneySignals: return PanelKind::SmartSignals;
    case MK::SmartMoneyOverview: return PanelKind::SmartMoney;
    case MK::News: return PanelKind::News;
  }
  return PanelKind::None;
}

// Looks the name up by the kind's numeric value, so the table must follow the order of PanelKind
// exactly. A table that is too short still compiles, with the missing tail filled by the
// enumeration's zero value, so add an entry in the right place along with each new kind.
std::optional<mcp_ui::QuillmarchPanelKind> mcp_kind_name(PanelKind kind) {
  // In workspace kind order.
  static constexpr std::array<MK, PanelKind::kCount> names{MK::Kline,
                                                           MK::Trades,
                                                           MK::MarketTable,
                                                           MK::Quote,
                                                           MK::OrderbookLive,
                                                           MK::SmartMoneyKline,
                                                           MK::SmartMoneyHyperdash,
                                                           MK::SmartMoneyDiscovery,
                                                           MK::SmartMoneySignals,
                                                           MK::SmartMoneyOverview,
                                                           MK::SmartMoneyPositions,
                                                           MK::Trade,
                                                           MK::AuditLog,
                                                           MK::Footprint,
                                                           MK::Alerts,
                                                           MK::DomHeatmap,
                                                           MK::Liquidations,
                                                           MK::DomLadder,
                                                           MK::FundingRadar,
                                                           MK::Renko,
                                                           MK::NonTime,
                                                           MK::PositionWatch,
                                                           MK::Terminal,
                                                           MK::Script,
                                                           MK::AiCopilot,
                                                           MK::Markdown,
                                                           MK::News};
  // Keeps a value beyond the table from reading past the array; mcp_snapshot leaves out panels
  // that get no name here.
  if (kind.value >= PanelKind::kCount) return std::nullopt;
  return names[kind.value];
}

// Places are canvas coordinates, given as x, y, width, height. A change to one panel usually has
// to be carried over to its neighbours, since their edges are written out as plain numbers.
std::vector<mcp_ui::QuillmarchUiLayoutPanel> preset_panels(mcp_ui::QuillmarchLayoutPreset preset) {
  using P = mcp_ui::QuillmarchLayoutPreset;
  switch (preset) {
    // Columns and rows stand 16 apart: the chart ends at 20 + 760 = 780 and the order book starts
    // at 796; the quote ends at 16 + 218 = 234 and the trades start at 250, ending at 476 like the
    // chart.
    case P::MarketOverview:
      return {lp(MK::Kline, 20, 16, 760, 460), lp(MK::OrderbookLive, 796, 16, 300, 460),
              lp(MK::Quote, 1112, 16, 320, 218), lp(MK::Trades, 1112, 250, 320, 226)};
    case P::PositionsOverview:
      return {lp(MK::SmartMoneyPositions, 20, 16, 1336, 460), lp(MK::AuditLog, 20, 492, 1336, 200)};
    case P::ChartFocus: return {lp(MK::Kline, 20, 16, 1220, 680)};
    case P::OrderFlow:
      return {lp(MK::OrderbookLive, 20, 16, 320, 620), lp(MK::Trades, 356, 16, 360, 620),
              lp(MK::Footprint, 732, 16, 680, 620)};
    // These panels touch without gaps: 360 + 825 = 1185 is the right edge, and 260 + 484 = 744
    // matches the height of the left column.
    case P::SmartMoneyResearch:
      return {lp(MK::SmartMoneyOverview, 0, 0, 360, 744), lp(MK::SmartMoneyPositions, 360, 0, 825, 260),
              lp(MK::SmartMoneyKline, 360, 260, 825, 484)};
    case P::SmartMoneyMonitor:
      return {lp(MK::SmartMoneySignals, 0, 0, 400, 744), lp(MK::SmartMoneyOverview, 400, 0, 300, 744),
              lp(MK::SmartMoneyKline, 700, 0, 485, 430), lp(MK::SmartMoneyPositions, 700, 430, 485, 314)};
    // An empty list is a valid layout: replace_mcp_layout then closes the open panels and opens
    // none.
    case P::Blank: return {};
  }
  return {};
}

// Takes just the coin from the market; the interval is passed separately because the market
// selection doesn't supply one.
mcp_ui::QuillmarchUiMarketSelection mcp_market_selection(std::uint8_t group, std::string interval,
                                                         const MarketSel& market) {
  return {group, market.coin, std::move(interval)};
}

std::string mcp_market_unavailable(const std::string& coin) {
  return "market " + coin + " is not available in Quillmarch's current universe";
}

// A returned text means refusal, so callers test for a value and pass it on as the error.
std::optional<std::string> check_mcp_interval(std::string_view interval) {
  if (std::ranges::find(kIntervals, interval) != kIntervals.end()) return std::nullopt;
  std::string text = "interval must be one of ";
  // Built from the table used for the lookup, so the message and the accepted values can't drift
  // apart: "1m, 3m, 5m" and so on up to "1M".
  for (std::size_t i = 0; i < kIntervals.size(); ++i) {
    if (i) text += ", ";
    text += kIntervals[i];
  }
  return text;
}

// std::to_string promotes the 8-bit group to int, so group 2 is printed as the digit 2 and not as
// a character code.
std::string mcp_group_refusal(std::uint8_t group) {
  return "private MCP workspaces may only use link group 0 or 99; group " + std::to_string(group) +
         " is process-global";
}

std::optional<std::uint64_t> link_scope(std::uint64_t canvas_id, std::uint8_t group) {
  if (group == link_hub::kUnlinked) return std::nullopt;
  if (group == link_hub::kCanvasGroup) return canvas_id;
  // The group is widened before the shift, as shifting an int by 32 bits would be undefined. Group
  // 1 gives 4294967296 and group 2 gives 8589934592, so shared scopes stay apart from canvas
  // scopes as long as canvas ids are below 4294967296.
  return std::uint64_t{group} << 32;
}

// ---- panels -----------------------------------------------------------------------------------

PanelId TradingWorkspace::open_mcp_at_cascade(PanelKind kind, std::uint8_t group) {
  // Takes the size from the kind's sidebar defaults and the position from the shared cascade
  // counter. With a count of 9, k is 1 and the panel lands at (96, 82).
  const KindSpec& desc = kind_spec(kind);
  auto [x, y] = cascade_place(cascade_count_);
  // Stops at the maximum instead of wrapping to 0; from then on new panels share the place for k =
  // 7.
  if (cascade_count_ != std::numeric_limits<std::uint64_t>::max()) ++cascade_count_;
  return add_panel(kind, group, std::nullopt, x, y, desc.sidebar_w, desc.sidebar_h);
}

// Records the id without checking that the panel exists, so callers confirm that first. The
// registries drop the panel before the canvas does; the canvas's own removal event arrives later
// through the queue.
void TradingWorkspace::close_mcp_panel(PanelId id, McpWorkspaceMutation& out) {
  out.closed_panel_ids.push_back(id);
  unregister_panel(id);
  if (canvas_) canvas_->canvas().remove(id);
}

PanelId TradingWorkspace::ensure_mcp_kind(PanelKind kind, std::uint8_t group) {
  // 0 stands for "no panel" once the canvas widget is gone.
  if (!canvas_) return 0;
  const auto panels = canvas_->canvas().snapshot();
  // The canvas lists its panels from back to front, so walking in reverse meets the front-most
  // match first.
  for (auto it = panels.rbegin(); it != panels.rend(); ++it) {
    if (PanelKind::from_title(it->title) != kind) continue;
    // A reused panel keeps its position, size and stacking; just its group changes.
    canvas_->canvas().set_group(it->id, group);
    return it->id;
  }
  return open_mcp_at_cascade(kind, group);
}

// Moves all canvas panels of the given kinds, where ensure_mcp_kind moves a single one, so a
// second chart ends up in the same group as the first.
void TradingWorkspace::set_groups_for_mcp_kinds(std::span<const PanelKind> kinds, std::uint8_t group) {
  if (!canvas_) return;
  for (const auto& snap : canvas_->canvas().snapshot()) {
    if (std::ranges::find(kinds, PanelKind::from_title(snap.title)) == kinds.end()) continue;
    canvas_->canvas().set_group(snap.id, group);
    // Runs the group change at once instead of leaving it to the queued canvas event: OpenMarket
    // broadcasts its market to the group before the queue is drained.
    if (auto it = panel_entities_.find(snap.id); it != panel_entities_.end()) group_changed(it->second, group);
  }
}

std::optional<std::string> TradingWorkspace::set_mcp_chart_intervals(std::uint8_t group, const std::string& interval) {
  if (!canvas_) return std::nullopt;
  for (const auto& [id, chart] : klines_) {
    // Skips charts whose widget has been destroyed and charts in other groups.
    if (!chart || canvas_->canvas().group_of(id) != group) continue;
    // The text is the same for each chart, so a bad interval is refused at the first match, before
    // a chart has been changed.
    if (auto text = check_mcp_interval(interval)) return text;
    chart->set_interval(interval);
  }
  return std::nullopt;
}

// Broadcasts through the link hub and also keeps the selection here, because the snapshot needs
// the command's interval, which the broadcast doesn't carry. A later selection for the same group
// replaces the earlier one.
void TradingWorkspace::select_mcp_market(std::uint8_t group, const std::string& interval, const MarketSel& market) {
  auto sel = mcp_market_selection(group, interval, market);
  link_hub_->broadcast_group(canvas_id_, group, market);
  mcp_market_selections_[group] = std::move(sel);
}

std::vector<mcp_ui::QuillmarchPanelKind> TradingWorkspace::replace_mcp_layout(
    const mcp_ui::QuillmarchUiLayoutSpec& layout) {
  // Every panel closes and up to 32 open: the frames follow the canvas once, at the end, and
  // the canvas repaints once, instead of a pass over all frames at every step.
  struct Hold {
    // A QPointer turns null if the widget is destroyed while the hold lasts, and the destructor
    // then skips the release.
    QPointer<ui_floating::CanvasWidget> canvas;
    explicit Hold(ui_floating::CanvasWidget* c) : canvas(c) {
      if (canvas) canvas->hold_sync();
    }
    // Releasing in the destructor pairs each hold with one release on every way out, exceptions
    // included.
    ~Hold() {
      if (canvas) canvas->release_sync();
    }
    // A copy would release the same hold twice.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
  } hold(canvas_.data());
  if (canvas_) {
    for (const auto& snap : canvas_->canvas().snapshot()) {
      unregister_panel(snap.id);
      canvas_->canvas().remove(snap.id);
    }
  }
  // Selections are kept by group, not by panel. Without this, a new panel in group 99 could be
  // reported with the coin chosen for the layout just closed.
  mcp_market_selections_.clear();
  std::vector<mcp_ui::QuillmarchUiLayoutPanel> list;
  if (auto* preset = std::get_if<mcp_ui::QuillmarchUiLayoutSpec::Preset>(&layout.value))
    list = preset_panels(preset->preset);
  else
    list = std::get<mcp_ui::QuillmarchUiLayoutSpec::Panels>(layout.value).panels;
  std::vector<mcp_ui::QuillmarchPanelKind> names;
  names.reserve(list.size());
  for (const auto& p : list) {
    const auto& pl = p.placement;
    // Entries aren't merged by kind: a list with both Positions and Fills opens two SmartPositions
    // panels. The resulting canvas events stay queued; restore_mcp_layout and apply_mcp_command
    // drain them afterwards.
    add_panel(workspace_kind(p.panel), pl.group, std::nullopt, pl.x, pl.y, pl.width, pl.height);
    // Keeps the name as requested, so an alias such as Fills is reported back as Fills.
    names.push_back(p.panel);
  }
  return names;
}

std::expected<void, std::string> TradingWorkspace::restore_mcp_layout(
    std::span<const mcp_ui::QuillmarchUiLayoutPanel> panels) {
  // A layout read back from disk has passed no command check: its groups, placements and
  // length are all checked here, and a bad list changes nothing.
  for (const auto& p : panels)
    if (process_global(p.placement.group)) return std::unexpected(mcp_group_refusal(p.placement.group));
  // Runs after the group check, so a list with both faults is answered with the group refusal.
  if (auto text = mcp_ui::check_layout_panels(panels)) return std::unexpected(std::move(*text));
  replace_mcp_layout({mcp_ui::QuillmarchUiLayoutSpec::Panels{{panels.begin(), panels.end()}}});
  // This path doesn't pass through apply_mcp_command, so it has to drain the queue itself.
  process_canvas_events();
  return {};
}

// ---- commands ---------------------------------------------------------------------------------

std::expected<McpWorkspaceMutation, std::string> TradingWorkspace::apply_mcp_command(
    mcp_ui::QuillmarchUiCommand command, std::optional<MarketSel> market) {
  namespace c = mcp_ui::command;
  // Tested before the command is dispatched, so a command refused here has changed nothing.
  if (auto g = refused_group(command)) return std::unexpected(mcp_group_refusal(*g));
  // Filled in by the branches as they work, and dropped if the command ends in an error.
  McpWorkspaceMutation out;
  auto result = std::visit(
      [&](auto& cmd) -> std::expected<void, std::string> {
        using T = std::decay_t<decltype(cmd)>;
        // Nothing to do: the workspace exists by the time a command reaches it.
        if constexpr (std::is_same_v<T, c::EnsureWorkspace>) {
          return {};
        } else if constexpr (std::is_same_v<T, c::OpenPanel>) {
          const PanelKind kind = workspace_kind(cmd.kind);
          // An explicit placement leaves the cascade counter alone, so the next unplaced panel
          // still gets the next cascade place.
          if (cmd.placement) {
            const auto& pl = *cmd.placement;
            add_panel(kind, pl.group, std::nullopt, pl.x, pl.y, pl.width, pl.height);
          } else {
            open_mcp_at_cascade(kind, cmd.group);
          }
          out.opened_panels.push_back(cmd.kind);
          return {};
        } else if constexpr (std::is_same_v<T, c::ClosePanel>) {
          // With the canvas gone the list is empty, and both forms of the command end in the "no
          // matching panel" refusal.
          const auto panels = canvas_ ? canvas_->canvas().snapshot() : std::vector<ui_floating::PanelSnapshot>{};
          // An id takes precedence: the panel name and the `all` flag are then ignored.
          if (cmd.panel_id) {
            if (std::ranges::none_of(panels, [&](const auto& p) { return p.id == *cmd.panel_id; }))
              return std::unexpected(std::string(kMcpNoMatchingPanel));
            close_mcp_panel(*cmd.panel_id, out);
            return {};
          }
          // The ids are gathered before closing starts, in back-to-front order. If 4, 9 and 7
          // match, `all` closes the three in that order, and otherwise just 7, the front-most, is
          // closed.
          std::vector<PanelId> matching;
          const PanelKind kind = cmd.panel ? workspace_kind(*cmd.panel) : PanelKind(PanelKind::None);
          for (const auto& p : panels)
            if (PanelKind::from_title(p.title) == kind) matching.push_back(p.id);
          if (matching.empty()) return std::unexpected(std::string(kMcpNoMatchingPanel));
          if (cmd.all) {
            for (PanelId id : matching) close_mcp_panel(id, out);
          } else {
            close_mcp_panel(matching.back(), out);
          }
          return {};
        } else if constexpr (std::is_same_v<T, c::UpdatePanel>) {
          // Asking for the panel's group doubles as the test that the canvas still holds it.
          if (!canvas_ || !canvas_->canvas().group_of(cmd.panel_id))
            return std::unexpected(std::string(kMcpNoMatchingPanel));
          if (cmd.group) canvas_->canvas().set_group(cmd.panel_id, *cmd.group);
          if (cmd.bring_to_front) canvas_->canvas().bring_to_front(cmd.panel_id);
          return {};
        } else if constexpr (std::is_same_v<T, c::ApplyLayout>) {
          out.opened_panels = replace_mcp_layout(cmd.layout);
          return {};
        } else if constexpr (std::is_same_v<T, c::OpenMarket>) {
          // Checked before the layout is replaced, so an unresolved coin leaves the open panels as
          // they were.
          if (!market) return std::unexpected(mcp_market_unavailable(cmd.coin));
          if (cmd.apply_layout)
            replace_mcp_layout(
                {mcp_ui::QuillmarchUiLayoutSpec::Preset{mcp_ui::QuillmarchLayoutPreset::MarketOverview}});
          // After apply_layout the preset's four panels sit in group 99. The steps below find them
          // there and move them to the requested group instead of opening more.
          const std::uint8_t g = cmd.link_group;
          static constexpr std::array<PanelKind, 4> kinds{PanelKind::Kline, PanelKind::OrderbookLive, PanelKind::Quote,
                                                          PanelKind::Trades};
          // Makes sure one panel of each kind exists; the call after it brings along further
          // panels of the same kinds.
          for (PanelKind k : kinds) ensure_mcp_kind(k, g);
          set_groups_for_mcp_kinds(kinds, g);
          // Has to follow the regrouping, since charts are picked by their current group, and to
          // precede the broadcast, so a refused interval sends no market out.
          if (auto text = set_mcp_chart_intervals(g, cmd.interval)) return std::unexpected(std::move(*text));
          select_mcp_market(g, cmd.interval, *market);
          // Names the four kinds whether their panels were newly opened or reused.
          out.opened_panels = {MK::Kline, MK::OrderbookLive, MK::Quote, MK::Trades};
          return {};
        } else if constexpr (std::is_same_v<T, c::OpenAccountDashboard>) {
          if (cmd.apply_layout) {
            replace_mcp_layout(
                {mcp_ui::QuillmarchUiLayoutSpec::Preset{mcp_ui::QuillmarchLayoutPreset::PositionsOverview}});
          } else {
            ensure_mcp_kind(PanelKind::SmartPositions, link_hub::kCanvasGroup);
            ensure_mcp_kind(PanelKind::Audit, link_hub::kCanvasGroup);
          }
          out.opened_panels = {MK::SmartMoneyPositions, MK::AuditLog};
          const std::string address = mcp_selected_address_ ? mcp_selected_address_() : std::string();
          // validate_address returns a value when it objects to the address, so "configured" means
          // that it had no objection.
          out.account_configured = !mcp_ui::validate_address(address).has_value();
          return {};
        } else if constexpr (std::is_same_v<T, c::SaveLayout>) {
          // Just raises the flag for the caller; nothing is written to disk here.
          out.layout_saved = true;
          return {};
        } else {
          // The Smart Money wallet chart is run by the Smart Money tier on the bus.
          static_assert(std::is_same_v<T, c::OpenWalletChart>);
          // Stays empty unless a subscriber takes the command, which separates "nobody ran it"
          // from "it ran and failed". The published record refers to locals of this call, so a
          // subscriber must answer during publish and not keep the record.
          std::optional<std::expected<void, std::string>> result;
          bus_->publish(0, McpCommandAsked{command, market, out, result});
          if (!result) return std::unexpected(std::string(kMcpCommandUnavailable));
          return std::move(*result);
        }
      },
      command);
  // The canvas events the command raised (removals, group changes) are handled now, so the
  // snapshot that follows already shows them.
  process_canvas_events();
  // Comes after the events are handled because a failed command may already have changed panels,
  // as when OpenMarket opens its charts and then refuses the interval.
  if (!result) return std::unexpected(std::move(result.error()));
  return out;
}

// ---- snapshot ---------------------------------------------------------------------------------

static_assert(static_cast<std::uint8_t>(vorn_mcp::ui_control::UiRuntimePhase::Error) ==
              static_cast<std::uint8_t>(mcp_ui::QuillmarchUiRuntimePhase::Error));

mcp_ui::QuillmarchUiPanelRuntimeState mcp_ui_runtime_state(const vorn_mcp::ui_control::UiPanelRuntimeState& r) {
  mcp_ui::QuillmarchUiPanelRuntimeState out;
  // The cast goes by number, so both enumerations must keep the same values in the same order; the
  // assertion above compares just their Error entries.
  out.phase = static_cast<mcp_ui::QuillmarchUiRuntimePhase>(static_cast<std::uint8_t>(r.phase));
  out.status = r.status;
  out.coin = r.coin;
  out.interval = r.interval;
  out.address = r.address;
  out.item_count = r.item_count;
  return out;
}

// The runtime record of one canvas panel, from the first registry that holds it live: the
// charts by canvas id, then the other report-keeping kinds by entity in their fixed order. A
// registered panel that is gone, or that keeps no report, counts as absent. Only reads.
std::optional<mcp_ui::QuillmarchUiPanelRuntimeState> TradingWorkspace::mcp_panel_runtime(PanelId id) const {
  // A chart that is gone or implements no report falls through to the entity registries below.
  if (auto chart = klines_.find(id); chart != klines_.end() && chart->second)
    if (auto* source = dynamic_cast<const McpRuntimeSource*>(chart->second.data()))
      return source->mcp_ui_runtime_state();
  const auto entity = panel_entities_.find(id);
  if (entity == panel_entities_.end()) return std::nullopt;
  for (const auto& registry : runtime_panels_) {
    const auto it = registry.find(entity->second);
    // A null pointer here is a panel destroyed while still registered; the search moves on to the
    // next registry.
    if (it == registry.end() || !it->second) continue;
    if (auto* source = dynamic_cast<const McpRuntimeSource*>(it->second.data())) return source->mcp_ui_runtime_state();
  }
  return std::nullopt;
}

mcp_ui::QuillmarchUiWorkspaceSnapshot TradingWorkspace::mcp_snapshot() {
  mcp_ui::QuillmarchUiWorkspaceSnapshot snap;
  snap.workspace_id = id_;
  snap.title = title_;
  std::set<std::uint8_t> groups;
  if (canvas_) {
    const auto panels = canvas_->canvas().snapshot();
    // The index is the stacking order, 0 at the back. It also counts panels skipped for lack of an
    // MCP name, so z_index may have gaps: with the middle one of three unnamed, the snapshot holds
    // 0 and 2.
    for (std::size_t z = 0; z < panels.size(); ++z) {
      const auto& p = panels[z];
      const auto name = mcp_kind_name(PanelKind::from_title(p.title));
      if (!name) continue;
      mcp_ui::QuillmarchUiPanelSnapshot ps;
      ps.panel_id = p.id;
      ps.kind = *name;
      ps.x = p.bounds.x;
      ps.y = p.bounds.y;
      ps.width = p.bounds.width;
      ps.height = p.bounds.height;
      ps.group = p.group;
      ps.z_index = z;
      if (auto runtime = mcp_panel_runtime(p.id)) {
        ps.runtime = std::move(*runtime);
      } else {
        mcp_ui::QuillmarchUiPanelRuntimeState rt;
        rt.status = "runtime state unavailable";
        // Even without a report of its own, the panel shows the coin and interval that a command
        // last selected for its group.
        if (auto it = mcp_market_selections_.find(p.group); it != mcp_market_selections_.end()) {
          rt.coin = it->second.coin;
          rt.interval = it->second.interval;
        }
        ps.runtime = std::move(rt);
      }
      // Groups of reported panels only; the set removes duplicates and puts selected_markets in
      // ascending group order.
      groups.insert(p.group);
      snap.panels.push_back(std::move(ps));
    }
  }
  for (std::uint8_t g : groups) {
    // A market selected by command wins over the link hub's, because it comes with its interval.
    if (auto it = mcp_market_selections_.find(g); it != mcp_market_selections_.end()) {
      snap.selected_markets.push_back(it->second);
      continue;
    }
    // Falls back to what the group currently shows, for instance a market picked in a panel by
    // hand.
    auto market = link_hub_->group_selection(canvas_id_, g);
    if (!market) continue;
    mcp_ui::QuillmarchUiMarketSelection sel{g, market->coin, std::nullopt};
    // The map is ordered by panel id, so the chart with the lowest id in the group supplies the
    // interval. Without a live chart the interval stays absent.
    for (const auto& [id, chart] : klines_)
      if (chart && canvas_ && canvas_->canvas().group_of(id) == g) {
        sel.interval = chart->settings_snapshot().interval;
        break;
      }
    snap.selected_markets.push_back(std::move(sel));
  }
  // Subscribers must add their part before the next line, or a change in it wouldn't raise the
  // revision.
  bus_->publish(0, McpSnapshotTaken{snap, groups});
  // The text is taken before the revision is assigned, so the new number doesn't itself count as a
  // change of content.
  snap.revision = focus_bus_.record_snapshot(id_, mcp_ui::snapshot_text(snap));
  return snap;
}

}  // namespace quillmarch::workspace
