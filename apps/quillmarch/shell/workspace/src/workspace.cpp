/*
 * Runs a trading workspace: a canvas of floating panels, each known by a canvas panel id and, for
 * most kinds, by an entity id used on the link hub and the panel bus. Restored, seeded, dropped
 * and cascaded panels go through add_panel, so registration happens in one place. Canvas events
 * are queued and handled later from the event loop, where they save the layout, retire closed
 * panels or reach a panel's sinks. The view hosts the canvas, paints the backdrop and grid under
 * it, and uses its paints to follow focus, window state and skin.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <quillmarch/event_log.hpp>
#include <quillmarch/frame_hud.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/workspace.hpp>
#include <quillmarch/workspace_grid.hpp>
#include <ui_floating/canvas.hpp>
#include <ui_floating/widgets.hpp>

namespace quillmarch::workspace {

namespace {

// The smallest size of a panel, given to the canvas for every panel that add_panel places.
constexpr float kMinW = 200, kMinH = 120;

using LR = LinkRole;

// In PanelKind order, one row per kind; fields left out keep their defaults (false, None).
// clang-format off
const std::array<KindSpec, PanelKind::kCount> kSpecs = {{
    /* Kline          */ {.sidebar_w = 860, .sidebar_h = 420, .entity = true, .refresh = true, .link = LR::Sink},
    /* Trades         */ {.sidebar_w = 320, .sidebar_h = 340, .entity = true, .refresh = true, .settings = true, .link = LR::Sink},
    /* MarketTable    */ {.sidebar_w = 960, .sidebar_h = 560, .entity = true, .refresh = true, .link = LR::Member, .market_selected = true},
    /* Quote          */ {.sidebar_w = 340, .sidebar_h = 360, .entity = true, .refresh = true, .link = LR::Sink},
    /* OrderbookLive  */ {.sidebar_w = 300, .sidebar_h = 480, .entity = true, .refresh = true, .settings = true, .link = LR::Sink},
    /* SmartKline     */ {.sidebar_w = 860, .sidebar_h = 480, .entity = true, .refresh = true, .link = LR::Sink},
    /* SmartHyperdash */ {.sidebar_w = 900, .sidebar_h = 620, .entity = true, .refresh = true, .link = LR::Member, .market_selected = true},
    /* SmartDiscovery */ {.sidebar_w = 900, .sidebar_h = 620, .entity = true, .refresh = true, .link = LR::Member},
    /* SmartSignals   */ {.sidebar_w = 560, .sidebar_h = 620, .entity = true, .refresh = true, .link = LR::Member, .market_selected = true},
    /* SmartMoney     */ {.sidebar_w = 360, .sidebar_h = 620, .entity = true, .refresh = true, .link = LR::Member, .market_selected = true},
    /* SmartPositions */ {.sidebar_w = 820, .sidebar_h = 420, .entity = true, .refresh = true, .link = LR::Sink, .market_selected = true},
    /* Trade          */ {.sidebar_w = 340, .sidebar_h = 560, .entity = true, .refresh = true, .link = LR::Sink},
    /* Audit          */ {.sidebar_w = 640, .sidebar_h = 320, .refresh = true},
    /* Footprint      */ {.sidebar_w = 620, .sidebar_h = 440, .entity = true, .refresh = true, .link = LR::Sink},
    /* Alerts         */ {.sidebar_w = 420, .sidebar_h = 320},
    /* DomHeatmap     */ {.sidebar_w = 760, .sidebar_h = 480, .entity = true, .refresh = true, .link = LR::Sink},
    /* Liquidations   */ {.sidebar_w = 560, .sidebar_h = 400, .entity = true, .refresh = true, .settings = true, .link = LR::Sink},
    /* DomLadder      */ {.sidebar_w = 500, .sidebar_h = 640, .entity = true, .refresh = true, .settings = true, .link = LR::Sink},
    /* FundingRadar   */ {.sidebar_w = 480, .sidebar_h = 520, .entity = true, .refresh = true, .link = LR::Sink},
    /* Renko          */ {.sidebar_w = 620, .sidebar_h = 420, .entity = true, .refresh = true, .link = LR::Sink},
    /* NonTime        */ {.sidebar_w = 680, .sidebar_h = 440, .entity = true, .link = LR::Sink},
    /* PosWatch       */ {.sidebar_w = 560, .sidebar_h = 420, .entity = true, .link = LR::Sink},
    /* Terminal       */ {.sidebar_w = 620, .sidebar_h = 320},
    /* Script         */ {.sidebar_w = 600, .sidebar_h = 480},
    /* Ai             */ {.sidebar_w = 420, .sidebar_h = 460},
    /* Markdown       */ {.sidebar_w = 640, .sidebar_h = 480},
    /* News           */ {.sidebar_w = 400, .sidebar_h = 560, .entity = true, .refresh = true, .link = LR::Member, .market_selected = true},
}};
// clang-format on

// The registry of runtime-report panels a kind is kept in (see `runtime_panels_`), if any.
std::optional<std::size_t> runtime_registry(PanelKind kind) {
  // The number is an index into runtime_panels_, so it must stay below that container's size.
  // register_panel files the panel under it, and unregister_panel erases the entity from every
  // registry without asking for the kind.
  switch (kind.value) {
    case PanelKind::SmartMoney: return 0;
    case PanelKind::SmartPositions: return 1;
    case PanelKind::SmartDiscovery: return 2;
    case PanelKind::SmartSignals: return 3;
    case PanelKind::SmartHyperdash: return 4;
    default: return std::nullopt;
  }
}

// The three sinks hold their panel through a QPointer. A sink may be kept by a map or by the link
// hub after Qt has deleted the widget, and a call then does nothing.
class PanelRefreshSink : public RefreshSink {
 public:
  explicit PanelRefreshSink(Panel* p) : panel_(p) {}
  void refresh() override {
    if (QPointer<Panel> p = panel_) p->refresh();
  }

 private:
  QPointer<Panel> panel_;
};

class PanelSettingsSink : public SettingsSink {
 public:
  explicit PanelSettingsSink(Panel* p) : panel_(p) {}
  void toggle_settings() override {
    if (QPointer<Panel> p = panel_) {
      p->toggle_settings();
      p->update();
    }
  }

 private:
  QPointer<Panel> panel_;
};

class PanelLinkSink : public link_hub::LinkSink {
 public:
  explicit PanelLinkSink(Panel* p) : panel_(p) {}
  void deliver(const MarketSel& sel) override {
    if (QPointer<Panel> p = panel_) p->deliver_market(sel);
  }

 private:
  QPointer<Panel> panel_;
};

// QUILLMARCH_BENCH_NO_SHADOW (any value, read once) leaves the panels' drop shadow out, so that
// the window's CPU benchmark can run the real program with and without it; no setting offers it.
bool panel_shadow_enabled() {
  static const bool enabled = std::getenv("QUILLMARCH_BENCH_NO_SHADOW") == nullptr;
  return enabled;
}

// The flag reaches the canvas only when the palette sets it and the environment variable has not
// switched shadows off.
ui_floating::CanvasTheme canvas_theme_now() {
  const palette::CanvasTheme p = palette::canvas_theme();
  return ui_floating::canvas_theme_from(p.colors, p.flag && panel_shadow_enabled());
}

// Shared by all views in the process: the first one to paint restores the maximized state, and
// views made later leave their windows alone.
bool g_maximize_checked = false;

}  // namespace

// A kind outside the table gets a row of defaults, so callers can read the flags without a range
// check of their own. Both results are static, and the reference stays valid.
const KindSpec& kind_spec(PanelKind kind) {
  static const KindSpec none{};
  return kind.value < PanelKind::kCount ? kSpecs[kind.value] : none;
}

// With volume_only set, the volume pane is the one left expanded; without it every pane starts
// collapsed.
layout::KlineSettings seed_kline(std::string_view interval, bool volume_only) {
  layout::KlineSettings s;
  s.interval = std::string(interval);
  for (auto& p : s.panes) p.expanded = volume_only && p.kind == "volume";
  return s;
}

// The title is a tab key, and the first two numbers are the canvas size the rectangles were laid
// out for. In the market watch layout the table is 391.06 wide and the chart 502.07, which puts
// the order book at 893.13; its 349.87 then reaches the full width of 1243. Changing one rectangle
// means changing its neighbours too.
SeedLayout seed_layout(std::string_view title) {
  using K = PanelKind;
  if (title == "tab_market_watch") {
    return {1243,
            847,
            {{std::nullopt, 0, 0, 391.06406f, 846.9998f, K::MarketTable, 2},
             {std::nullopt, 893.13367f, 0, 349.8663f, 541.26935f, K::OrderbookLive, 2},
             {seed_kline("15m", false), 391.06406f, 0, 502.0696f, 847, K::Kline, 2},
             {std::nullopt, 893.13367f, 541.26935f, 349.86633f, 305.73065f, K::Trades, 2}}};
  }
  if (title == "tab_smart_money") {
    return {2385,
            965,
            {{std::nullopt, 1801.8164f, 0, 583.18353f, 965, K::SmartMoney, 99},
             {seed_kline("1h", true), 881.4648f, 0, 920.35156f, 609.8086f, K::SmartKline, 99},
             {std::nullopt, 0, 0, 881.57416f, 609.7814f, K::SmartHyperdash, 99},
             {std::nullopt, 0, 609.8086f, 1801.8164f, 355.19144f, K::SmartPositions, 99}}};
  }
  if (title == "tab_ai_research") {
    return {2385,
            965,
            {{std::nullopt, 1814.3867f, 0, 570.6133f, 965, K::Ai, 99},
             {std::nullopt, 0, 0, 640.35547f, 965, K::MarketTable, 99},
             {seed_kline("1w", true), 640.35547f, 0, 1174.0312f, 965, K::Kline, 99}}};
  }
  // Any other title gets this layout. Its chart carries no settings, so the chart keeps the ones
  // it was constructed with.
  return {1196,
          662,
          {{std::nullopt, 40, 30, 520, 400, K::MarketTable, 1},
           {std::nullopt, 580, 30, 600, 300, K::Kline, 1},
           {std::nullopt, 580, 346, 300, 300, K::OrderbookLive, 1}}};
}

// Each step moves 26 right and down and the eighth wraps round: count 0 gives (70, 56), count 7
// gives (252, 238), and count 8 is back at (70, 56).
std::pair<float, float> cascade_place(std::uint64_t count) {
  const float k = static_cast<float>(count % 8);
  return {70 + 26 * k, 56 + 26 * k};
}

// Centres the panel's width on the pointer and puts its top edge 17 above it, held to the canvas's
// left and top edges. A Quote panel is 340 wide, so a drop at (500, 100) lands at (330, 83), while
// one at (100, 10) lands at (0, 0).
std::pair<float, float> drop_place(PanelKind kind, float pointer_x, float pointer_y) {
  const KindSpec& s = kind_spec(kind);
  return {std::max(pointer_x - s.sidebar_w / 2, 0.0f), std::max(pointer_y - 17, 0.0f)};
}

// ---- construction -----------------------------------------------------------------------------

TradingWorkspace::TradingWorkspace(std::uint64_t id, std::string title, FocusBus focus_bus,
                                   std::shared_ptr<LinkHub> link_hub, WorkspaceServices services)
    : id_(id),
      title_(std::move(title)),
      canvas_id_(next_entity_id()),
      focus_bus_(std::move(focus_bus)),
      link_hub_(std::move(link_hub)),
      services_(std::move(services)),
      bus_(std::make_shared<PanelBus>([this](std::uint64_t entity) -> std::uint8_t {
        // The bus asks for a group each time it needs one, so the canvas stays the one place that
        // holds it. An unknown entity or a canvas that has gone counts as group 0.
        auto it = entity_panels_.find(entity);
        if (it == entity_panels_.end() || !canvas_) return 0;
        return canvas_->canvas().group_of(it->second).value_or(0);
      })) {}

std::shared_ptr<TradingWorkspace> TradingWorkspace::create(std::uint64_t id, std::string title, bool start_empty,
                                                           FocusBus focus_bus, std::shared_ptr<LinkHub> link_hub,
                                                           ui_floating::LabelResolver panel_label,
                                                           WorkspaceServices services) {
  std::shared_ptr<TradingWorkspace> ws(
      new TradingWorkspace(id, std::move(title), std::move(focus_bus), std::move(link_hub), std::move(services)));
  // build uses weak_from_this, which gives a usable handle only once a shared_ptr owns the object.
  // That is why this work is not done in the constructor.
  ws->build(start_empty, std::move(panel_label));
  return ws;
}

void TradingWorkspace::build(bool start_empty, ui_floating::LabelResolver panel_label) {
  canvas_ = new ui_floating::CanvasWidget(canvas_theme_now());
  canvas_->set_label_resolver(std::move(panel_label));
  canvas_->canvas().cache_views = !frame_hud::view_cache_disabled();
  std::weak_ptr<TradingWorkspace> weak = weak_from_this();
  // Events are only queued here, so handlers that call back into the canvas do not run inside its
  // notification. The flag allows one pending timer: three events in a row lead to a single drain.
  // The weak handle keeps the subscription from holding the workspace alive, and the canvas as the
  // timer's context cancels the drain if the widget is deleted first.
  canvas_->canvas().subscribe([weak](const ui_floating::CanvasEvent& e) {
    if (auto self = weak.lock()) {
      self->pending_events_.push_back(e);
      if (!self->drain_scheduled_ && self->canvas_) {
        self->drain_scheduled_ = true;
        QTimer::singleShot(0, self->canvas_.data(), [weak] {
          if (auto s = weak.lock()) s->process_canvas_events();
        });
      }
    }
  });
  // Remembered next to the theme the canvas was just built with, so that frame_steps sets a new
  // theme only after the skin has changed.
  skin_index_ = skin::current_index() % 3;
  // What serves the panels from above the shell is in place before the first panel joins.
  if (services_.attach) attachment_ = services_.attach(*this);

  // A workspace owned through MCP starts empty, whatever its title. The owner is looked up on the
  // focus bus by id, so the claim has to be in place before the workspace is created.
  if (!owned_by_mcp() && !start_empty) {
    auto design = [this](float w, float h) {
      // Sizes of 1 or less are not usable as a viewport, so the canvas keeps what it has.
      if (w > 1 && h > 1) canvas_->canvas().saved_viewport = ui_floating::Size{w, h};
    };
    if (auto size = layout::canvas_size_for(title_)) design(size->first, size->second);
    // The seed is used only when nothing is stored for the title. A stored list without entries
    // counts as stored and leaves the canvas empty.
    if (auto stored = layout::panels_for(title_)) {
      // The modules above the shell drop the entries their kinds refuse, then the rest is placed
      // in stored order.
      bus_->publish(0, StoredPanelsRestoring{*stored});
      for (const auto& entry : *stored) {
        const PanelKind kind = PanelKind::from_title(entry.kind);
        // A stored title that matches no kind is passed over, and the remaining entries are still
        // placed.
        if (kind == PanelKind::None) continue;
        add_panel(kind, entry.group, entry.kline, entry.x, entry.y, entry.w, entry.h);
      }
    } else {
      SeedLayout seed = seed_layout(title_);
      for (auto& p : seed.panels) add_panel(p.kind, p.group, p.settings, p.x, p.y, p.w, p.h);
      design(seed.canvas_w, seed.canvas_h);
    }
  }
  // Registration waits until the panels are in place, so whoever finds the workspace through the
  // focus bus during normal use sees it built.
  focus_bus_.register_workspace(id_, weak_from_this());
}

TradingWorkspace::~TradingWorkspace() {
  // What serves the panels ends first (it lets go of their memberships), then the bus: a panel
  // that outlives the workspace publishes nowhere.
  attachment_.reset();
  bus_.reset();
  // The link hub is shared and can outlive this workspace, so its entries are removed by hand. No
  // PanelLeft is published for them, since the bus has already been let go.
  for (const auto& [panel, entity] : panel_entities_) link_hub_->unregister(entity);
  // The focus bus forgets this workspace only if its registration still names it; a
  // registration that a newer workspace of the same id replaced stays. (The weak handle of
  // an object being destroyed still names it.)
  focus_bus_.workspace_dropped(id_, weak_from_this());
  pending_events_.clear();
  selection_subs_.clear();
  // Until a view adopts the canvas it belongs to the workspace. Once it has a parent, Qt deletes
  // it with that parent, and deleting it here as well would take it out of a view still in use.
  if (canvas_ && !canvas_->parent()) delete canvas_.data();
}

ui_floating::Canvas& TradingWorkspace::canvas() const { return canvas_->canvas(); }
ui_floating::CanvasWidget* TradingWorkspace::canvas_widget() const { return canvas_.data(); }

bool TradingWorkspace::owned_by_mcp() const { return focus_bus_.owner(id_).has_value(); }

WorkspaceView* TradingWorkspace::make_view(std::shared_ptr<TradingWorkspace> ws, QWidget* parent) {
  return new WorkspaceView(std::move(ws), parent);
}

// ---- the panel factory ------------------------------------------------------------------------

PanelId TradingWorkspace::add_panel(PanelKind kind, std::uint8_t group, std::optional<layout::KlineSettings> settings,
                                    float x, float y, float w, float h) {
  // An id of 0 tells the caller that no panel was added.
  if (!canvas_ || kind.value >= PanelKind::kCount) return 0;
  Panel* panel = construct_panel(kind);
  if (!panel) return 0;
  const KindSpec& desc = kind_spec(kind);
  ui_floating::PanelSpec ps;
  ps.bounds = {x, y, w, h};
  ps.min_size = {kMinW, kMinH};
  ps.view = ui_floating::wrap_view(panel);
  ps.title = std::string(kind.title_key());
  ps.group = group;
  ps.closable = true;
  ps.has_settings = desc.settings;
  // The panel enters the canvas before it is registered: registration needs the id the canvas
  // hands out, and the bus reads a panel's group from the canvas when PanelJoined goes out.
  const PanelId id = canvas_->canvas().add(std::move(ps));
  register_panel(id, panel, kind, group, settings);
  return id;
}

void TradingWorkspace::register_panel(PanelId id, Panel* panel, PanelKind kind, std::uint8_t group,
                                      const std::optional<layout::KlineSettings>& settings) {
  const KindSpec& desc = kind_spec(kind);
  const std::uint64_t entity = panel->entity_id();
  std::weak_ptr<TradingWorkspace> weak = weak_from_this();
  panels_[id] = panel;
  // Done for every kind, including those without an entity row, which can therefore use the bus
  // although they are never announced on it.
  panel->attach_bus(bus_);

  // Both tests must hold. If the constructor installed for a chart kind returns something other
  // than a ChartPanel, the panel is registered by the general path below, without chart settings
  // or a place in klines_.
  if (auto* chart = dynamic_cast<ChartPanel*>(panel);
      chart && (kind == PanelKind::Kline || kind == PanelKind::SmartKline)) {
    // Stored settings go in before settings_changed is subscribed, so restoring a chart cannot
    // start a save through that signal. They also come before the market is read from the chart.
    if (settings) chart->apply_settings(*settings);
    const MarketSel market{chart->coin(), chart->market_provider(), chart->market_sz_decimals(),
                           chart->market_is_spot()};
    klines_[id] = chart;
    panel_entities_[id] = entity;
    entity_panels_[entity] = id;
    refresh_sinks_[id] = std::make_shared<PanelRefreshSink>(panel);
    selection_subs_[id] = chart->settings_changed.subscribe([weak](const bool&) {
      if (auto s = weak.lock()) s->persist_layout();
    });
    // The hub receives the chart's own market for the group before the chart is registered there
    // with its sink.
    link_hub_->seed_canvas_selection(canvas_id_, group, market);
    link_hub_->register_inner(entity, canvas_id_, group, std::make_shared<PanelLinkSink>(panel), false);
    // Announced last, when the maps and the hub already know the panel, so a subscriber can look
    // it up at once.
    bus_->publish(entity, PanelJoined{kind, group, panel});
    return;
  }

  if (desc.entity) {
    panel_entities_[id] = entity;
    entity_panels_[entity] = id;
    if (auto registry = runtime_registry(kind)) runtime_panels_[*registry][entity] = panel;
  }
  if (desc.refresh) refresh_sinks_[id] = std::make_shared<PanelRefreshSink>(panel);
  if (desc.settings) settings_sinks_[id] = std::make_shared<PanelSettingsSink>(panel);
  if (desc.link != LinkRole::None) {
    // A Member is registered with a null sink: it can broadcast a selection but has nothing to
    // receive one with. A Sink gets deliveries. SmartPositions does both, and it is the one kind
    // that passes true as the last argument.
    std::shared_ptr<link_hub::LinkSink> sink;
    if (desc.link == LinkRole::Sink) sink = std::make_shared<PanelLinkSink>(panel);
    link_hub_->register_inner(entity, canvas_id_, group, std::move(sink), kind == PanelKind::SmartPositions);
  }
  if (desc.market_selected) {
    // The entity id is captured by value and names the panel as the source of the broadcast. The
    // weak handle lets the signal fire harmlessly after the workspace has gone.
    selection_subs_[id] = panel->market_selected.subscribe([weak, entity](const MarketSel& sel) {
      if (auto s = weak.lock()) s->link_hub_->broadcast(entity, sel);
    });
  }
  // Kinds without an entity row are not announced, and unregister_panel likewise sends no
  // PanelLeft for them.
  if (desc.entity) bus_->publish(entity, PanelJoined{kind, group, panel});
}

void TradingWorkspace::unregister_panel(PanelId panel) {
  // The hub registration is found only through this map. A row in kSpecs with a link role
  // therefore has to set entity too, or closing the panel would leave it in the hub.
  if (auto it = panel_entities_.find(panel); it != panel_entities_.end()) {
    const std::uint64_t entity = it->second;
    // Published while the entity is still in the maps, so subscribers can look it up one last
    // time. The id was copied first because erasing the entry ends the iterator.
    bus_->publish(entity, PanelLeft{});
    panel_entities_.erase(it);
    entity_panels_.erase(entity);
    for (auto& registry : runtime_panels_) registry.erase(entity);
    link_hub_->unregister(entity);
  }
  // These erasures also run for panels without an entity; a key that is not there is simply
  // ignored.
  selection_subs_.erase(panel);
  refresh_sinks_.erase(panel);
  settings_sinks_.erase(panel);
  klines_.erase(panel);
  panels_.erase(panel);
}

// ---- canvas events ----------------------------------------------------------------------------

void TradingWorkspace::process_canvas_events() {
  // Cleared before the work starts, so an event raised by a handler can schedule a new timer. The
  // loop below usually takes that event in this same drain, and the timer then finds an empty
  // queue.
  drain_scheduled_ = false;
  auto self = shared_from_this();  // a handler may drop the last other reference
  while (!pending_events_.empty()) {
    // The batch is moved out because handlers may queue more events, and growing the vector being
    // walked would invalidate the loop.
    auto batch = std::move(pending_events_);
    pending_events_.clear();
    for (const auto& e : batch) on_canvas_event(e);
  }
}

void TradingWorkspace::on_canvas_event(const ui_floating::CanvasEvent& event) {
  namespace ev = ui_floating::event;
  if (std::holds_alternative<ev::LayoutChanged>(event)) {
    persist_layout();
  } else if (auto* closed = std::get_if<ev::PanelRemoved>(&event)) {
    unregister_panel(closed->id);
  } else if (auto* g = std::get_if<ev::GroupChanged>(&event)) {
    on_group_changed(g->id, g->group);
  } else if (auto* r = std::get_if<ev::RefreshRequested>(&event)) {
    if (auto it = refresh_sinks_.find(r->id); it != refresh_sinks_.end()) {
      // The copy keeps the sink alive should the call lead to its map entry being erased. The
      // settings branch does the same.
      std::shared_ptr<RefreshSink> sink = it->second;
      sink->refresh();
    }
    // Cleared as soon as refresh returns, and also for a panel without a sink, so the mark does
    // not stay on. It says nothing about whether data the panel requested has arrived.
    if (canvas_) canvas_->canvas().set_refreshing(r->id, false);
  } else if (auto* st = std::get_if<ev::SettingsRequested>(&event)) {
    if (auto it = settings_sinks_.find(st->id); it != settings_sinks_.end()) {
      std::shared_ptr<SettingsSink> sink = it->second;
      sink->toggle_settings();
    }
  }
}

void TradingWorkspace::on_group_changed(PanelId panel, std::uint8_t group) {
  // A private workspace may use only group 0 and the canvas group, since the other groups link
  // panels across the process. A request for group 2, say, is put back to the canvas group on the
  // canvas, and it returns before the hub or the bus hears of group 2.
  if (owned_by_mcp() && group != 0 && group != link_hub::kCanvasGroup) {
    logging::warn("mcp", "rejected process-global link group in MCP private workspace",
                  {{"workspace_id", std::to_string(id_)},
                   {"panel_id", std::to_string(panel)},
                   {"requested_group", std::to_string(group)},
                   {"fallback_group", "99"}});
    if (canvas_) canvas_->canvas().set_group(panel, link_hub::kCanvasGroup);
    return;
  }
  if (auto it = panel_entities_.find(panel); it != panel_entities_.end()) group_changed(it->second, group);
  persist_layout();
}

void TradingWorkspace::group_changed(std::uint64_t entity, std::uint8_t group) {
  // The hub moves first, so subscribers to PanelGroupChanged find the new membership already in
  // force.
  link_hub_->set_group(entity, group);
  bus_->publish(entity, PanelGroupChanged{group});
}

// ---- layout -----------------------------------------------------------------------------------

void TradingWorkspace::persist_layout() {
  // Private workspaces leave no trace in the stored layouts. Without a canvas there is no
  // snapshot, and going on would store an empty list over the real one.
  if (owned_by_mcp() || !canvas_) return;
  std::vector<layout::PanelEntry> entries;
  for (const auto& snap : canvas_->canvas().snapshot()) {
    layout::PanelEntry e;
    // The title is the kind's key set by add_panel, not translated text; build turns it back into
    // a kind with from_title.
    e.kind = snap.title;
    e.x = snap.bounds.x;
    e.y = snap.bounds.y;
    e.w = snap.bounds.width;
    e.h = snap.bounds.height;
    e.group = snap.group;
    // Only charts in klines_ carry settings; the second test covers a chart whose widget has
    // already been deleted.
    if (auto it = klines_.find(snap.id); it != klines_.end() && it->second) e.kline = it->second->settings_snapshot();
    entries.push_back(std::move(e));
  }
  std::optional<std::pair<float, float>> size;
  const ui_floating::Size vp = canvas_->canvas().viewport_size();
  // A viewport of 1 or less, as before the widget has been laid out, is passed on as no size.
  if (vp.width > 1 && vp.height > 1) size = std::make_pair(vp.width, vp.height);
  // Layouts are keyed by title, not by workspace id, so workspaces with the same title write to
  // the same entry.
  layout::set_panels(title_, std::move(entries), size);
}

void TradingWorkspace::focus_self() {
  // Registering again first makes sure the id names this object when it takes the focus, even if
  // another workspace of the same id had registered since.
  focus_bus_.register_workspace(id_, weak_from_this());
  focus_bus_.set_focused(id_);
}

std::map<std::uint64_t, std::uint8_t> TradingWorkspace::entity_groups() const {
  std::map<std::uint64_t, std::uint8_t> out;
  if (!canvas_) return out;
  for (const auto& [entity, panel] : entity_panels_)
    if (auto g = canvas_->canvas().group_of(panel)) out[entity] = *g;
  return out;
}

PanelId TradingWorkspace::drop_sidebar_panel(PanelKind kind, float canvas_x, float canvas_y) {
  const KindSpec& desc = kind_spec(kind);
  auto [x, y] = drop_place(kind, canvas_x, canvas_y);
  return add_panel(kind, link_hub::kCanvasGroup, std::nullopt, x, y, desc.sidebar_w, desc.sidebar_h);
}

PanelId TradingWorkspace::open_at_cascade(PanelKind kind) {
  const KindSpec& desc = kind_spec(kind);
  auto [x, y] = cascade_place(cascade_count_);
  // The count moves on whether or not the panel can be added, so the next one takes the next step
  // of the cascade.
  ++cascade_count_;
  return add_panel(kind, link_hub::kCanvasGroup, std::nullopt, x, y, desc.sidebar_w, desc.sidebar_h);
}

// Returns how many live charts were asked, not how many changed: a chart may refuse the interval,
// as the placeholder does with an unknown one. Entries whose widget has gone are dropped on the
// way, and erase supplies the next iterator.
std::size_t TradingWorkspace::set_kline_interval(const std::string& interval) {
  std::size_t n = 0;
  for (auto it = klines_.begin(); it != klines_.end();) {
    if (QPointer<ChartPanel> chart = it->second) {
      chart->set_interval(interval);
      ++n;
      ++it;
    } else {
      it = klines_.erase(it);
    }
  }
  return n;
}

void TradingWorkspace::redraw_texts() {
  if (canvas_) canvas_->sync();
  // A panel may close itself while it redraws: walk a copy.
  const auto panels = panels_;
  for (const auto& [id, p] : panels)
    if (p) p->redraw_texts();
}

Panel* TradingWorkspace::panel(PanelId id) const {
  // Null stands both for an id that was never registered and for a panel whose widget has been
  // deleted.
  auto it = panels_.find(id);
  return it == panels_.end() ? nullptr : it->second.data();
}

std::optional<std::uint64_t> TradingWorkspace::entity_of(PanelId id) const {
  // Empty for an unknown id and also for kinds without an entity, such as Terminal or Markdown.
  auto it = panel_entities_.find(id);
  return it == panel_entities_.end() ? std::nullopt : std::optional(it->second);
}

// ---- the view ---------------------------------------------------------------------------------

WorkspaceView::WorkspaceView(std::shared_ptr<TradingWorkspace> ws, QWidget* parent)
    : QWidget(parent), ws_(std::move(ws)) {
  setObjectName("quillmarch-workspace");
  setAcceptDrops(true);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  if (ws_->canvas_) {
    ws_->canvas_->setParent(this);
    ws_->canvas_->setAttribute(Qt::WA_TranslucentBackground, false);
    col->addWidget(ws_->canvas_);
  }
  // The filter sits on the application because a click inside a panel goes to that child widget,
  // and this view's own mouse handlers might never see it.
  qApp->installEventFilter(this);
}

WorkspaceView::~WorkspaceView() {
  // The shell may drop its windows after the application object has gone.
  if (qApp) qApp->removeEventFilter(this);
  // Released before the base class deletes the child widgets. If this was the last reference, the
  // workspace ends while the canvas still has its parent and so leaves the deletion to Qt.
  ws_.reset();
}

bool WorkspaceView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && ws_) {
    auto* me = static_cast<QMouseEvent*>(event);
    // The application filter also sees objects that are not widgets, for which the cast gives
    // null. Clicks outside this view's own widget tree are passed over.
    auto* w = qobject_cast<QWidget*>(watched);
    if (me->button() == Qt::LeftButton && w && (w == this || isAncestorOf(w))) ws_->focus_self();
  }
  // The click is only observed; returning true would keep it from reaching the widget under the
  // pointer.
  return false;
}

void WorkspaceView::frame_steps() {
  if (!ws_) return;
  QWidget* win = window();
  const auto focused = ws_->focus_bus_.get();
  const bool is_focused = focused && focused->lock().get() == ws_.get();
  // An active window takes the focus for the workspace it is painting, so switching windows is
  // enough and no click is needed.
  if (win->isActiveWindow() && !is_focused) ws_->focus_self();
  // The focus is read again because the line above may have just changed it. Only the focused
  // workspace notes its window, which keeps several windows from overwriting each other's state.
  if (auto f = ws_->focus_bus_.get(); f && f->lock().get() == ws_.get())
    layout::note_window_state(win->isMaximized(), static_cast<float>(win->width()), static_cast<float>(win->height()));
  if (!g_maximize_checked) {
    g_maximize_checked = true;
    if (layout::saved_window_maximized() && !win->isMaximized()) {
      QPointer<QWidget> w = win;
      // Put off to the event loop because this runs inside a paint event, where changing the
      // window's state would be out of place.
      QTimer::singleShot(0, win, [w] {
        if (w) w->showMaximized();
      });
    }
  }
  // The same reduction as in build, so the two numbers can be compared.
  const unsigned skin_now = skin::current_index() % 3;
  if (skin_now != ws_->skin_index_ && ws_->canvas_) {
    ws_->skin_index_ = skin_now;
    ws_->canvas_->canvas().set_theme(canvas_theme_now());
  }
  palette::apply_widget_theme();
}

void WorkspaceView::paintEvent(QPaintEvent*) {
  // Runs before the painter is opened, so the colours read below already reflect this frame's
  // steps.
  frame_steps();
  QPainter p(this);
  const backdrop::Backdrop b = backdrop::backdrop_bg();
  if (b.flat) {
    p.fillRect(rect(), b.color);
  } else {
    // A linear gradient at the backdrop's angle (degrees clockwise from "up", CSS style).
    const double a = b.angle_degrees * M_PI / 180.0;
    const QPointF c = QRectF(rect()).center();
    // Half the gradient's length, chosen so that the end colours meet the corners. For an area 800
    // by 600 at 90 degrees the sine is 1 and half is 400, which runs from the left edge to the
    // right; at 0 degrees half is 300 and the gradient runs from bottom to top.
    const double half = 0.5 * (std::abs(width() * std::sin(a)) + std::abs(height() * std::cos(a)));
    const QPointF d(std::sin(a) * half, -std::cos(a) * half);
    QLinearGradient g(c - d, c + d);
    for (const auto& [pos, colour] : b.stops) g.setColorAt(pos, colour);
    // Pins the last colour to the end of the line even if the listed positions stop short of 1.
    // This needs at least one stop in a backdrop that is not flat.
    g.setColorAt(1.0, b.stops.back().second);
    p.fillRect(rect(), g);
  }
  // The grid over the backdrop, under the canvas and its panels, in the skin's grid colour.
  struct PainterSink final : GridSink {
    QPainter& p;
    QColor colour;
    PainterSink(QPainter& painter, QColor c) : p(painter), colour(c) {}
    void fill(float x, float y, float w, float h, float alpha) override {
      // The sink keeps one colour and changes only its alpha for each fill, so the grid can vary
      // in strength but not in hue.
      colour.setAlphaF(alpha);
      p.fillRect(QRectF(x, y, w, h), colour);
    }
  } sink(p, palette::to_color(skin::current().series_1));
  paint_grid(0, 0, static_cast<float>(width()), static_cast<float>(height()), skin::current().flat_backdrop, sink);
}

void WorkspaceView::resizeEvent(QResizeEvent* e) { QWidget::resizeEvent(e); }

void WorkspaceView::dragEnterEvent(QDragEnterEvent* e) {
  // Only drags that carry the sidebar's panel format are accepted; the move and drop handlers make
  // the same test.
  if (e->mimeData()->hasFormat(kSidebarPanelMime)) e->acceptProposedAction();
}

void WorkspaceView::dragMoveEvent(QDragMoveEvent* e) {
  if (e->mimeData()->hasFormat(kSidebarPanelMime)) e->acceptProposedAction();
}

void WorkspaceView::dropEvent(QDropEvent* e) {
  if (!ws_ || !e->mimeData()->hasFormat(kSidebarPanelMime)) return;
  const QByteArray id = e->mimeData()->data(kSidebarPanelMime);
  // The view points into the byte array and takes its explicit length, so id has to live until the
  // kind has been read. An unknown name gives None, and the drop is left unaccepted.
  const PanelKind kind = PanelKind::from_sidebar(std::string_view(id.constData(), static_cast<std::size_t>(id.size())));
  if (kind == PanelKind::None) return;
  QPointF at = e->position();
  // The event's position is relative to this view, while panels are placed in canvas coordinates.
  // mapFrom needs the view to be an ancestor of the canvas, which the constructor arranged.
  if (ws_->canvas_) at = ws_->canvas_->mapFrom(this, at);
  ws_->drop_sidebar_panel(kind, static_cast<float>(at.x()), static_cast<float>(at.y()));
  e->acceptProposedAction();
}

}  // namespace quillmarch::workspace
