// The market table's live sources: the market-data feeds, drained on the UI thread.

#include <channel/channel.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/market_logo.hpp>
#include <quillmarch/market_table_view.hpp>
#include <quillmarch/sidebar_drag.hpp>
#include <quillmarch/ui_drain.hpp>

namespace quillmarch::market_table {

namespace {

// Connects the panel to the live market-data and logo services and registers the constructor that
// builds market table panels. Each request starts a service stream or fetch and hands it to a
// UI-thread helper together with the panel's callback. The task handle goes back to the panel,
// which keeps or drops it.
class LiveSources : public MarketTableSources {
 public:
  TaskHandle fetch_perps(std::function<void(RowsAnswer)> done) override {
    return first_on_ui(market_data::fetch_perps(hl_common::Network::Mainnet),
                       [done = std::move(done)](std::optional<market_data::RowsResult> r) { done(std::move(r)); });
  }
  TaskHandle market_updates(std::function<void(MarketWsUpdate)> update, std::function<void()> closed) override {
    return drain_on_ui(market_data::stream_market_updates(hl_common::Network::Mainnet), std::move(update),
                       std::move(closed));
  }
  void invalidate_universe() override { market_data::invalidate_universe_cache(); }
  TaskHandle request_icons(const std::vector<std::string>& names, int policy, std::function<void()> changed) override {
    // Policy 1, which the panel uses for a retry after a selection, becomes true; other values
    // become false.
    return watch_on_ui(market_logo::start_cdn_refresh_with_policy(names, policy == 1), std::move(changed));
  }
  bool logo_loaded(std::string_view icon_name) override { return market_logo::logo(icon_name) != nullptr; }
};

}  // namespace

std::unique_ptr<MarketTableSources> live_sources() { return std::make_unique<LiveSources>(); }

void install_panel(std::shared_ptr<sidebar_drag::DragStates> drags) {
  // Each panel gets sources of its own, while all share one set of drag states. Without drag
  // states a coin can still be dragged, but the connector is not tracked.
  workspace::set_panel_constructor(panels::PanelKind::MarketTable, [drags] {
    auto* view = new MarketTableView(live_sources());
    if (drags) view->set_drag_states(drags);
    return view;
  });
}

}  // namespace quillmarch::market_table
