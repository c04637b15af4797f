/*
 * Builds the chart panel around one model and one canvas, and forwards the public calls to that
 * model. Callers change the model, then call changed(), which refreshes the canvas at once and
 * queues a single sync of the surrounding regions for the next event loop turn. The model asks for
 * the same path through the host's on_repaint. Feeds, stores, host and model live in Impl, and the
 * model refers to the first three, so teardown order matters. install() registers constructors for
 * both chart kinds.
 */
#include "kline_widget_internal.hpp"

#include <quillmarch/workspace.hpp>
#include <ui_baseui/post.hpp>

namespace quillmarch::kline_widget {

KlineChartPanel::KlineChartPanel(std::unique_ptr<kline_panel::ChartFeeds> feeds,
                                 std::unique_ptr<kline_panel::ChartStores> stores, QWidget* parent)
    : KlineChartPanel(std::move(feeds), std::move(stores), kline_panel::scripts_off(), parent) {}

KlineChartPanel::KlineChartPanel(std::unique_ptr<kline_panel::ChartFeeds> feeds,
                                 std::unique_ptr<kline_panel::ChartStores> stores,
                                 kline_panel::IndicatorScripts& scripts, QWidget* parent)
    : KlineChartPanel(panels::PanelKind::Kline, std::move(feeds), std::move(stores), scripts, parent) {}

// The other constructors end here. Impl takes ownership of feeds and stores before the model is
// created, because the model is given references to them.
KlineChartPanel::KlineChartPanel(panels::PanelKind kind, std::unique_ptr<kline_panel::ChartFeeds> feeds,
                                 std::unique_ptr<kline_panel::ChartStores> stores,
                                 kline_panel::IndicatorScripts& scripts, QWidget* parent)
    : ChartPanel(kind, parent), d_(std::make_unique<Impl>(this, std::move(feeds), std::move(stores))) {
  setObjectName(kind == panels::PanelKind::SmartKline ? "smart-kline-panel" : "kline-panel");
  // A dropped market switches this chart only.
  market_table::accept_market_drops(this, [d = d_.get()](market_sel::MarketSel sel) {
    logging::info("quillmarch::kline_panel", "行情币种已拖放到 K 线模块", {{"coin", sel.coin}});
    d->model->set_market(sel);
    d->changed();
  });
  // Set before the model exists, so a repaint asked for during its construction is not lost.
  // changed() copes with the canvas still being null.
  d_->host.on_repaint = [d = d_.get()] { d->changed(); };
  d_->model = std::make_unique<kline_panel::KlinePanel>(d_->host, *d_->feeds, *d_->stores);
  if (kind == panels::PanelKind::SmartKline) {
    // A wallet's rounds read best on hourly bars with only the volume pane under them.
    d_->model->apply_settings(workspace::seed_kline("1h", true));
    // The seeded defaults become the baseline, taken after they are applied so that they are not
    // measured against older values.
    d_->model->saved_settings = d_->model->settings_snapshot();
  }
  d_->canvas = new kline_canvas::KlineCanvas(*d_->model, scripts, body());
  // Makes Qt deliver mouse moves with no button held, which hover handling depends on.
  d_->canvas->setMouseTracking(true);
  // Right button events then reach the canvas as ordinary mouse events, and no context menu event
  // is passed up to a parent.
  d_->canvas->setContextMenuPolicy(Qt::PreventContextMenu);
  d_->canvas->setAttribute(Qt::WA_AcceptTouchEvents);
  // Owned by the canvas and deleted with it. It holds a reference to Impl, so it must not outlive
  // d_.
  auto* input = new CanvasInput(*d_, d_->canvas);
  input->setObjectName(QStringLiteral("kline-input"));
  d_->canvas->installEventFilter(input);
  auto* box = new QVBoxLayout(body());
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  d_->build_regions(box);
  d_->settings_timer.setSingleShot(true);
  // A coarse timer may fire up to 5 % early; the notification waits the whole interval.
  d_->settings_timer.setTimerType(Qt::PreciseTimer);
  d_->settings_timer.setInterval(kSettingsNotifyMs);
  QObject::connect(&d_->settings_timer, &QTimer::timeout, this, [this] { settings_changed.fire(true); });
  // Fills the regions directly, without waiting for the event loop.
  d_->sync();
}

KlineChartPanel::~KlineChartPanel() {
  // The canvas paints from the model: it goes first, then the model ends its feeds and timers.
  d_->host.on_repaint = nullptr;
  // Turns a sync that is still queued into a no-op.
  d_->sync_scheduled = false;
  // The QPointer is null if the menu has already been deleted, so it is not deleted twice.
  if (d_->menu) delete d_->menu.data();
  // Left to Qt, the canvas would be deleted as a child in the base destructor, after d_ and the
  // model it paints from are gone.
  delete d_->canvas;
  d_->canvas = nullptr;
  // Reset while feeds, stores and host are still alive, since the model may use them as it shuts
  // down.
  d_->model.reset();
}

void KlineChartPanel::apply_settings(const layout::KlineSettings& settings) {
  d_->model->apply_settings(settings);
  // A restored chart has nothing to report: the baseline is what was applied.
  d_->model->saved_settings = d_->model->settings_snapshot();
  d_->changed();
}
layout::KlineSettings KlineChartPanel::settings_snapshot() const { return d_->model->settings_snapshot(); }
std::string KlineChartPanel::coin() const { return d_->model->coin; }
std::string KlineChartPanel::market_provider() const { return d_->model->market.provider; }
std::uint32_t KlineChartPanel::market_sz_decimals() const { return d_->model->market.sz_decimals; }
bool KlineChartPanel::market_is_spot() const { return d_->model->market.spot; }

void KlineChartPanel::set_interval(const std::string& interval) {
  d_->model->set_interval(interval);
  d_->changed();
}

void KlineChartPanel::refresh() { d_->model->refresh(); }

void KlineChartPanel::deliver_market(const workspace::MarketSel& sel) {
  d_->model->set_market(sel);
  d_->changed();
}

void KlineChartPanel::redraw_texts() { d_->changed(); }

// The wallet setters do not call changed(); a repaint comes only if the model asks the host for
// one.
void KlineChartPanel::set_wallet_round_focus(const kline_overlay::RoundFocus& focus) {
  d_->model->set_smart_money_focus(focus);
}
void KlineChartPanel::set_wallet_order_focus(const kline_overlay::OrderFocus& focus) {
  d_->model->set_smart_money_order_focus(focus);
}
void KlineChartPanel::set_wallet_overlay(kline_overlay::Overlay overlay) {
  d_->model->set_smart_money_overlay(std::move(overlay));
}
void KlineChartPanel::clear_wallet_overlay() { d_->model->clear_smart_money_overlay(); }

kline_panel::KlinePanel& KlineChartPanel::model() { return *d_->model; }

workspace::mcp_ui::QuillmarchUiPanelRuntimeState KlineChartPanel::mcp_ui_runtime_state() const {
  return workspace::mcp_ui_runtime_state(d_->model->mcp_runtime_state());
}

// The first change starts the wait and later ones do not restart it, so a steady run of changes
// still gets reported, once per interval, instead of being put off until it ends.
void KlineChartPanel::note_settings_changed() {
  if (!d_->settings_timer.isActive()) d_->settings_timer.start();
}

void KlineChartPanel::set_alerts(ChartAlerts* alerts) {
  // A plain pointer that the panel does not own or delete; it has to stay valid while it is set
  // here.
  d_->alerts = alerts;
  d_->changed();
}

// Null when no menu exists, because the QPointer clears itself on deletion.
QMenu* KlineChartPanel::open_menu() const { return d_->menu.data(); }

void KlineChartPanel::sync_now() { d_->sync(); }

namespace {

// The scripts are captured by reference, so they must outlive the registered constructor and the
// panels it makes. Each call builds new feeds and stores, so panels share neither, and returns a
// widget without a parent, which the caller must take over.
workspace::PanelConstructor chart_constructor(kline_panel::IndicatorScripts& scripts, panels::PanelKind kind) {
  return [&scripts, kind] {
    auto post = ui_baseui::post_to_ui;
    return new KlineChartPanel(kind, std::make_unique<chart_feeds::LiveChartFeeds>(post),
                               std::make_unique<chart_feeds::FileChartStores>(), scripts);
  };
}

}  // namespace

// The candlestick chart and the Smart Money chart are one widget; the kind picks its defaults.
void install(kline_panel::IndicatorScripts& scripts) {
  workspace::set_panel_constructor(panels::PanelKind::Kline, chart_constructor(scripts, panels::PanelKind::Kline));
  workspace::set_panel_constructor(panels::PanelKind::SmartKline,
                                   chart_constructor(scripts, panels::PanelKind::SmartKline));
}

}  // namespace quillmarch::kline_widget
