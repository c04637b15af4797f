#include <quillmarch/window_setup.hpp>

#include <hl_common/network.hpp>
#include <quillmarch/ai_panel_view.hpp>
#include <quillmarch/alerts_data.hpp>
#include <quillmarch/alerts_panel_view.hpp>
#include <quillmarch/audit_panel_view.hpp>
#include <quillmarch/bar_services.hpp>
#include <quillmarch/depth_recorder.hpp>
#include <quillmarch/dom_heatmap_view.hpp>
#include <quillmarch/dom_ladder_view.hpp>
#include <quillmarch/footprint_view.hpp>
#include <quillmarch/funding_panel_view.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/ip_data.hpp>
#include <quillmarch/kline_input.hpp>
#include <quillmarch/kline_widget.hpp>
#include <quillmarch/liquidations_panel_view.hpp>
#include <quillmarch/markdown_panel.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/market_pulse.hpp>
#include <quillmarch/market_quote_view.hpp>
#include <quillmarch/market_table_view.hpp>
#include <quillmarch/news_panel_view.hpp>
#include <quillmarch/nontime_panel_view.hpp>
#include <quillmarch/orderbook_live_view.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/position_panel_view.hpp>
#include <quillmarch/renko_panel_view.hpp>
#include <quillmarch/script_panel.hpp>
#include <quillmarch/script_store_chart.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/current_wallet_activity_service.hpp>
#include <quillmarch/smart_money/discovery_panel_view.hpp>
#include <quillmarch/smart_money/hyperdash_panel_view.hpp>
#include <quillmarch/smart_money/local_watch_service.hpp>
#include <quillmarch/smart_money/overview_panel.hpp>
#include <quillmarch/smart_money/positions_panel.hpp>
#include <quillmarch/smart_money/routing.hpp>
#include <quillmarch/smart_money/signals_panel_view.hpp>
#include <quillmarch/smart_money_workspace_hub.hpp>
#include <quillmarch/terminal_panel_view.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <quillmarch/trade_panel_view.hpp>
#include <quillmarch/trade_tape.hpp>
#include <quillmarch/trades_panel_view.hpp>
#include <ui_tab_popout/window.hpp>

namespace quillmarch::window_setup {

namespace {

namespace sm = quillmarch::smart_money;

// The address book's changes reach both alert services: the local watch checks its watched
// wallets again and the current wallet follows the selected one.
class AlertWatchServices final : public smart_money_address_hub::WatchServices {
 public:
  void revalidate_address_book(const smart_money_address_hub::AddressBook& book) override {
    sm::local_watch::LocalWatchService::install()->revalidate_address_book(book);
  }
  void select_from_address_book(const smart_money_address_hub::AddressBook& book) override {
    sm::current_wallet_activity_service::CurrentWalletActivityService::install()->select_from_address_book(book);
  }
};

}  // namespace

void start_background_services() {
  trade_tape::init_from_config();
  alerts_data::alert_store().start_engine(hl_common::Network::Mainnet);
  market_pulse::start_probe(hl_common::Network::Mainnet);
  market_data::ensure_market_registry_feed(hl_common::Network::Mainnet);
  depth_recorder::start();
  ip_data::start_engine();
}

void install_panel_kinds() {
  // Price alerts: the panel, and every chart offering its alerts to the alert book. The event
  // log's console.
  kline_widget::set_default_alerts(&alerts_panel::chart_alerts());
  alerts_panel::install();
  sm::discovery::install();
  sm::hyperdash_panel::install();
  terminal_panel::install();

  // The market panels' own kinds replace their placeholders in the panel factory.
  trades_panel::install();
  liquidations_panel::install();
  position_panel::install();
  funding_panel::install();
  // The order-flow panels.
  orderbook_live::install();
  dom_ladder_panel::install();
  dom_heatmap_panel::install();
  footprint_panel::install();
  // The charts: candlesticks, Renko and tick/volume bars.
  kline_widget::install(script_store::chart_scripts());
  renko_panel::install();
  nontime_panel::install();
  // The order ticket.
  trade_panel::install();
  // The order audit log.
  audit_panel::install();
  // The indicator script editor (the charts run its script, see above).
  script_panel::install();
  // Markdown notes.
  markdown_panel::install();
  // The AI copilot.
  ai_panel_view::install();
  // The news feed.
  news_render::install();

  set_locale("zh-CN");
  skin::load_persisted();
}

std::shared_ptr<shell_hooks::Context> make_shell_context() {
  auto ctx = std::make_shared<shell_hooks::Context>();
  market_table::install_panel(ctx->drags);
  market_quote::install_panel();
  // Its scopes' wallets serve the MCP commands, and the Smart Money routing is attached to each
  // workspace; the MCP account check reads the book fresh each time.
  auto address_hub = std::make_shared<smart_money_address_hub::WorkspaceAddressHub>(
      smart_money_address_hub::SmartMoneyAddressHub(sm::address_prefs::load()), std::make_shared<AlertWatchServices>());
  ctx->attach_workspace = sm::routing::attacher(address_hub, address_hub);
  ctx->install_alert_services = [] {
    sm::local_watch::LocalWatchService::install();
    sm::current_wallet_activity_service::CurrentWalletActivityService::install();
  };
  ctx->selected_address = [] { return sm::address_prefs::load().selected; };
  // The Smart Money positions and overview panels replace their placeholders in the panel factory.
  sm::positions::install();
  // The signals panel: opening one starts the local watch's monitor.
  sm::signals_panel::install();
  sm::overview::install();
  return ctx;
}

void install_top_bar(ui_tab_popout::Config& config, const std::shared_ptr<shell_hooks::Context>& ctx) {
  auto bar_services = std::make_shared<bar_services::LiveBarServices>(bar_services::qt_main_thread_post(),
                                                                      top_bar_view::refresh_every_bar);
  std::weak_ptr<shell_hooks::Context> bar_ctx = ctx;
  config.header_view = [bar_services, bar_ctx, drags = ctx->drags](ui_tab_popout::BrowserWindow& window) -> QWidget* {
    top_bar_view::BarDeps deps;
    deps.services = bar_services;
    deps.shell_state = [bar_ctx]() -> ui_tab_popout::AppState* {
      auto c = bar_ctx.lock();
      return c ? c->state : nullptr;
    };
    deps.window_id = window.window_id();
    deps.drags = drags;  // a market pill dragged out draws the shell's connector
    return top_bar_view::make_address_bar(std::move(deps));
  };
}

}  // namespace quillmarch::window_setup
