/*
 * Binds the tabbed window shell to the rest of the application. build_config fills one shell
 * configuration with callbacks, and the shell later comes back through them for tab contents,
 * sidebar clicks, renames and the start. The callbacks share a Context: tab_content registers each
 * workspace it builds on the focus bus, where sidebar_click and tab_renamed look for it again. Tab
 * views, web tab functions and redraw steps sit in process-wide slots without a lock, so they
 * belong to the main thread. application_start sets the state pointer in the Context first,
 * because the two-second saver timer and save_on_quit do nothing without it.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <QApplication>
#include <QPixmapCache>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <json_io/read.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/frame_hud.hpp>
#include <quillmarch/frame_hud_overlay.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/keymap.hpp>
#include <quillmarch/layout.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panels.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <quillmarch/sidebar_drag.hpp>
#include <quillmarch/workspace.hpp>
#include <ui_baseui/colour.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_tab_popout/window.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::shell_hooks {

using panels::PanelKind;

// The order here is the order of the sidebar, since build_config appends the rows as they stand.
// `id` is what a click hands back and what PanelKind::from_sidebar must know; `label_key` is a
// text key, not a text. The size is part of the type: a row more fails to compile, while a row
// less leaves an empty one at the end.
const std::array<SidebarRow, 27>& sidebar_rows() {
  static const std::array<SidebarRow, 27> rows = {{
      {"markets", "trending-up", "side_markets"},
      {"depth", "book-open", "side_depth"},
      {"quote", "activity", "side_quote"},
      {"chart", "candlestick-chart", "side_chart"},
      {"smart_hyperdash", "users", "side_smart_hyperdash"},
      {"smart_discovery", "search", "side_smart_discovery"},
      {"smart_signals", "bell", "side_smart_signals"},
      {"smart_money", "activity", "side_smart_money"},
      {"smart_positions", "wallet", "side_smart_positions"},
      {"smart_chart", "candlestick-chart", "side_smart_chart"},
      {"footprint", "grid-3x3", "side_footprint"},
      {"heatmap", "flame", "side_dom_heatmap"},
      {"liquidations", "zap", "side_liquidations"},
      {"ladder", "align-justify", "side_ladder"},
      {"fundrate", "banknote", "side_fundrate"},
      {"renko", "layout-grid", "side_renko"},
      {"nontime", "bar-chart-3", "side_nontime"},
      {"poswatch", "users", "side_poswatch"},
      {"terminal", "terminal", "side_terminal"},
      {"script", "code", "side_script"},
      {"alerts", "bell", "side_alerts"},
      {"ai", "bot", "side_ai"},
      {"news", "newspaper", "side_news"},
      {"notes", "file-text", "side_notes"},
      {"trades", "scroll-text", "side_trades"},
      {"trade", "arrow-left-right", "side_trade"},
      {"audit", "clipboard", "side_audit"},
  }};
  return rows;
}

// These are text keys: tab_label turns them into the shown words, so the tabs follow a change of
// language.
const std::vector<std::string>& default_tab_titles() {
  static const std::vector<std::string> titles = {"tab_market_watch", "tab_smart_money", "tab_ai_research"};
  return titles;
}

namespace {

bool is_web_address(std::string_view title) { return title.starts_with("http://") || title.starts_with("https://"); }

// One slot for the process, made on first use. Its functions are empty until set_web_tabs fills
// them, so a caller tests the ones it needs before calling.
WebTabs& web_tabs() {
  static WebTabs tabs;
  return tabs;
}

void toast(ui_baseui::ToastKind kind, std::string text) {
  ui_baseui::ToastSpec desc;
  desc.title = std::move(text);
  desc.kind = kind;
  ui_baseui::ToastManager::global().add(desc);
}

std::vector<std::function<void()>>& redraw_steps() {
  static std::vector<std::function<void()>> steps;
  return steps;
}

}  // namespace

std::string tab_label(std::string_view title) {
  if (is_web_address(title)) return web_tabs().host ? web_tabs().host(title) : std::string(title);
  return t(title);
}

std::string panel_label(std::string_view key) { return t(key); }

// The colours are taken by position, so this order must match the one palette::chrome_palette
// fills; toast_palette reads slots 1, 4, 5 and 7 of the same list.
ui_tab_popout::Palette chrome_palette() {
  const palette::ChromePalette c = palette::chrome_palette();
  ui_tab_popout::Palette p;
  auto h = [](const QColor& q) { return ui_baseui::hsla_of(q); };
  p.window_bg = h(c.colors[0]);
  p.sidebar_bg = h(c.colors[1]);
  p.selected_bg = h(c.colors[2]);
  p.hover_bg = h(c.colors[3]);
  p.text = h(c.colors[4]);
  p.muted_text = h(c.colors[5]);
  p.accent = h(c.colors[6]);
  p.border = h(c.colors[7]);
  p.sidebar_border = h(c.colors[8]);
  // An optional colour the skin doesn't give leaves the field as the shell's Palette was
  // constructed.
  if (c.chrome_gradient) p.strip_gradient = std::pair{h(c.chrome_gradient->first), h(c.chrome_gradient->second)};
  if (c.chrome_override_1) p.tab_active_bg = h(*c.chrome_override_1);
  if (c.chrome_override_2) p.tab_hover_bg = h(*c.chrome_override_2);
  if (c.chrome_override_3) p.tab_active_border = h(*c.chrome_override_3);
  p.dark = c.dark;
  p.ui_font = c.font_family.toStdString();
  p.marker_font = c.heading_font_family.toStdString();
  for (const auto& f : c.font_fallbacks) p.fallback_fonts.push_back(f.toStdString());
  return p;
}

namespace {

ui_baseui::ToastPalette toast_palette() {
  const palette::ChromePalette c = palette::chrome_palette();
  ui_baseui::ToastPalette p;  // the kit's own colours for the four kinds
  p.background = c.colors[1];
  p.border = c.colors[7];
  p.text = c.colors[4];
  p.muted = c.colors[5];
  return p;
}

}  // namespace

// An empty function is dropped here, because calling one during a redraw would throw
// std::bad_function_call.
void add_redraw_step(std::function<void()> step) {
  if (step) redraw_steps().push_back(std::move(step));
}

void redraw_every_window() {
  if (!qApp) return;
  // Tab strips and sidebars: chips and rows take their labels afresh.
  if (auto* shell = ui_tab_popout::Shell::instance()) shell->notify();
  // Workspaces, also those of tabs not in front (their views are windows of their own then).
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // findChildren looks only below `top`, so a workspace view that is itself a top-level window
    // is added by the next statement.
    QList<QWidget*> views = top->findChildren<QWidget*>(QStringLiteral("quillmarch-workspace"));
    if (top->objectName() == QStringLiteral("quillmarch-workspace")) views.prepend(top);
    // The object name only narrows the search. The cast decides whether the widget is a workspace
    // view, and a view without a workspace is passed over.
    for (QWidget* v : views)
      if (auto* view = dynamic_cast<workspace::WorkspaceView*>(v); view && view->workspace())
        view->workspace()->redraw_texts();
  }
  // A step may add another; run those known now.
  const auto steps = redraw_steps();
  for (const auto& step : steps) step();
  // The top-level widgets are listed afresh, as a step may have opened or closed some. update()
  // only schedules a paint, so the painting happens after the texts above have changed.
  for (QWidget* w : QApplication::topLevelWidgets()) w->update();
}

void switch_skin() {
  // The switch comes first because chrome_palette and the toast text below are taken from the skin
  // now current.
  const skin::Skin& next = skin::switch_to_next();
  ui_tab_popout::apply_palette_to_theme(chrome_palette());
  toast(ui_baseui::ToastKind::Success, t("toast_skin", {{"name", next.name}}));
  redraw_every_window();
}

// ---- hooks ------------------------------------------------------------------------------------

namespace {

std::map<std::string, std::function<QWidget*(const ui_tab_popout::Tab&)>, std::less<>>& tab_views() {
  static std::map<std::string, std::function<QWidget*(const ui_tab_popout::Tab&)>, std::less<>> views;
  return views;
}

}  // namespace

// A second call for the same title replaces the first. An empty `make` leaves an entry that
// tab_content passes over, so the title falls through to the web tabs or a workspace.
void set_tab_view(std::string title, std::function<QWidget*(const ui_tab_popout::Tab&)> make) {
  tab_views()[std::move(title)] = std::move(make);
}

void set_web_tabs(WebTabs tabs) { web_tabs() = std::move(tabs); }

// Three sources are tried in order: a view registered for the exact title, then a web tab, then a
// new workspace. Only the last touches the focus bus, so tabs of the first two kinds have no
// workspace registered by this function.
QWidget* tab_content(Context& ctx, const ui_tab_popout::Tab& tab) {
  if (auto it = tab_views().find(tab.title); it != tab_views().end() && it->second) return it->second(tab);
  // Both functions are needed: `address` decides whether the key is a web tab, `make` builds it.
  // With either one empty the key gets a workspace.
  if (const WebTabs& web = web_tabs(); web.address && web.make)
    if (auto address = web.address(tab.title)) return web.make(tab, *address);
  auto ws = workspace::TradingWorkspace::create(tab.id, tab.title, tab.fresh, ctx.focus_bus, ctx.link_hub, &panel_label,
                                                workspace::WorkspaceServices{ctx.attach_workspace});
  if (ctx.selected_address) ws->set_mcp_selected_address_source(ctx.selected_address);
  ctx.focus_bus.register_workspace(tab.id, ws);
  // The workspace just built takes the focus, so the next sidebar click adds its panel there. It
  // is registered first, so that the focused id already has a workspace behind it.
  ctx.focus_bus.set_focused(tab.id);
  return workspace::TradingWorkspace::make_view(std::move(ws));
}

bool sidebar_click(Context& ctx, std::string_view item_id) {
  // An id without a row keeps the id itself as its label key.
  std::string label_key(item_id);
  for (const auto& row : sidebar_rows())
    if (row.id == item_id) label_key = std::string(row.label_key);
  const PanelKind kind = PanelKind::from_sidebar(item_id);
  // An id without a panel kind, no focused workspace, and a focused workspace that is already gone
  // all fall through to the same warning and false.
  if (kind != PanelKind::None) {
    if (auto handle = ctx.focus_bus.get()) {
      if (auto ws = handle->lock()) {
        ws->open_at_cascade(kind);
        const std::string label = t(label_key);
        toast(ui_baseui::ToastKind::Success, t("toast_added", {{"name", label}}));
        return true;
      }
    }
  }
  toast(ui_baseui::ToastKind::Warning, t("toast_pick_first"));
  return false;
}

void tab_renamed(Context& ctx, std::uint64_t tab, const std::string& old_title, const std::string& new_title) {
  // The stored layout is renamed whether or not the tab has a live workspace; a web tab, for
  // instance, gets this step only.
  layout::rename_panels(old_title, new_title);
  if (auto handle = ctx.focus_bus.workspace(tab))
    if (auto ws = handle->lock()) ws->set_title(new_title);
}

std::pair<int, int> first_window_size(int available_width, int available_height) {
  // Multiplied before dividing, as 85 / 100 alone is 0 in integers. An area of 1920 x 1040 gives
  // 1632 x 884; 1000 x 700 gives 850 x 595, raised to 960 x 680. On a small screen the result can
  // be larger than the available area.
  return {std::max(available_width * 85 / 100, kMinWindowWidth),
          std::max(available_height * 85 / 100, kMinWindowHeight)};
}

bool tab_is_users(const Context& ctx, std::uint64_t tab) { return !ctx.focus_bus.owner(tab).has_value(); }

std::optional<std::uint64_t> parse_dump_ms(std::string_view text) {
  // std::from_chars takes no leading plus, so one is removed here. "+250" gives 250, while "+" and
  // "++5" give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The digits are already checked, so what can still fail is the range: 18446744073709551616, one
  // past the largest value, gives none.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

int timer_step_ms(std::uint64_t remaining_ms) {
  // The minimum is taken in 64 bits before the cast, so the int can't overflow. A delay of
  // 3000000000 ms gives a first step of 2147483647 and leaves about 852516353 for the next.
  return static_cast<int>(std::min<std::uint64_t>(remaining_ms, std::numeric_limits<int>::max()));
}

namespace {

using Steady = std::chrono::steady_clock;

// One step of run_after: the timer may end early (a coarse Qt timer by up to 5 %), so the
// deadline is checked again and the rest waited out.
void wait_step(Steady::time_point deadline, std::shared_ptr<std::function<void()>> fn) {
  const Steady::time_point now = Steady::now();
  // With a delay of 0 this already holds on the first call, so `fn` runs inside run_after itself,
  // before it returns.
  if (now >= deadline) {
    (*fn)();
    return;
  }
  // Rounded up: a step never ends before the deadline by design.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  // With qApp as the context object, a pending step is dropped when the application object goes.
  // The callable is shared, so each further step copies a pointer and not the function.
  QTimer::singleShot(timer_step_ms(static_cast<std::uint64_t>(left)), Qt::PreciseTimer, qApp,
                     [deadline, fn] { wait_step(deadline, fn); });
}

}  // namespace

void run_after(std::uint64_t ms, std::function<void()> fn) {
  if (!qApp || !fn) return;
  const Steady::time_point now = Steady::now();
  // The milliseconds left until the clock's last time point. Comparing `ms` with it first keeps
  // the addition below from overflowing and makes the cast to a signed number lossless.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::time_point::max() - now).count();
  // A delay past the clock's range is never reached: the deadline is then the range's end.
  const Steady::time_point deadline = ms >= static_cast<std::uint64_t>(room)
                                          ? Steady::time_point::max()
                                          : now + std::chrono::milliseconds(static_cast<std::int64_t>(ms));
  wait_step(deadline, std::make_shared<std::function<void()>>(std::move(fn)));
}

std::optional<std::uint64_t> frame_hud_from_env(const std::optional<std::string>& hud,
                                                const std::optional<std::string>& dump_ms) {
  using event_log::EventLevel;
  // Unset, empty, "0" and invalid UTF-8 all leave the overlay off; other values turn it on,
  // "false" included.
  const bool requested = hud && unicode_text::is_valid_utf8(*hud) && !hud->empty() && *hud != "0";
  if (requested) {
    frame_hud::set_enabled(true);
    event_log::push(EventLevel::Info, "framehud", "帧时 HUD 已由环境变量开启");
    // build_config has added frame_hud::sync_overlays as a redraw step, so this redraw carries the
    // switch to the overlays.
    redraw_every_window();
    if (dump_ms) {
      if (auto n = parse_dump_ms(*dump_ms)) {
        event_log::push(EventLevel::Info, "framehud", "帧时 HUD 定时关断已排程：" + std::to_string(*n) + " ms");
        return n;
      }
      // A delay that can't be read is only logged: the overlay stays on and no switch-off is
      // scheduled.
      event_log::push(
          EventLevel::Info, "framehud",
          "QUILLMARCH_FRAMEHUD_DUMP_MS 解析失败（非合法毫秒数）：" + json_io::debug_quoted(*dump_ms) + "，已忽略");
    }
    return std::nullopt;
  }
  if (dump_ms)
    event_log::push(EventLevel::Info, "framehud",
                    "QUILLMARCH_FRAMEHUD_DUMP_MS 已设置但 QUILLMARCH_FRAMEHUD 未开启，已忽略");
  return std::nullopt;
}

SavedTabs tabs_to_save(const ui_tab_popout::AppState& state, const focus_bus::FocusBus& bus) {
  SavedTabs out;
  bool first = true;
  for (const auto& w : state.windows) {
    std::vector<std::string> titles;
    std::uint64_t active = 0;
    for (std::size_t i = 0; i < w.tabs.size(); ++i) {
      if (bus.owner(w.tabs[i].id)) continue;
      // The index counts kept tabs only. With tabs A, B, C, where B has an owner and C is active,
      // the titles are A, C and `active` is 1. If the active tab is the owned one, `active` stays
      // 0.
      if (i == w.active) active = titles.size();
      titles.push_back(w.tabs[i].title);
    }
    if (titles.empty()) continue;
    // The first contributing window's titles start the joined list, so its index is valid there
    // without an offset.
    if (first) out.active = active;
    first = false;
    out.titles.insert(out.titles.end(), titles.begin(), titles.end());
  }
  return out;
}

void layout_saver_pass(const ui_tab_popout::AppState& state, const focus_bus::FocusBus& bus,
                       std::optional<SavedTabs>& last) {
  // Comes before the early return below, so a new window size is stored even when the tabs are
  // unchanged.
  layout::persist_window_size_if_changed();
  SavedTabs now = tabs_to_save(state, bus);
  // An empty list is never stored: with no user tab open, the tabs stored earlier stay as they
  // are.
  if (now.titles.empty() || (last && *last == now)) return;
  layout::set_tabs(now.titles, now.active);
  last = std::move(now);
}

void save_on_quit(Context& ctx) {
  if (!ctx.state) return;
  // An empty `last` makes the pass store the tabs even if the timer has just stored the same ones.
  std::optional<SavedTabs> none;
  layout_saver_pass(*ctx.state, ctx.focus_bus, none);
}

namespace {

std::optional<std::string> env(const char* name) {
  // The result is copied at once, since a later change to the environment may invalidate the
  // pointer. A variable set to nothing gives an empty string, not none.
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void skipped(std::string_view what) {
  logging::info("quillmarch", "启动步骤尚未构建，已跳过", {{"step", std::string(what)}});
}

// With no stored size the main window takes most of its screen, centred on the available area
// (the window shell's own default is smaller than the top bar needs).
void size_first_window(ui_tab_popout::AppState& state) {
  if (layout::saved_window_size() || state.windows.empty()) return;
  auto* shell = ui_tab_popout::Shell::instance();
  QWidget* win = shell ? shell->window(state.windows.front().id) : nullptr;
  QScreen* screen = win ? win->screen() : nullptr;
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const auto [w, h] = first_window_size(area.width(), area.height());
  win->resize(w, h);
  // The maximum keeps the top left corner on the available area when the window is larger than it.
  // With an area 900 wide starting at 0, the width is 960 and the centred position 449 - 480 =
  // -31, so the window goes to 0.
  win->move(std::max(area.left(), area.center().x() - w / 2), std::max(area.top(), area.center().y() - h / 2));
}

}  // namespace

void application_start(const std::shared_ptr<Context>& ctx, ui_tab_popout::AppState& state) {
  // A plain pointer: the state must outlive the saver timer's passes and save_on_quit, which read
  // it through the Context.
  ctx->state = &state;
  // Under a style sheet the style draws a button from a palette copied afresh on each paint, so
  // every repaint of such a button (a panel beneath a live one repaints with it) caches a new
  // pixmap under a key no later paint asks for: the cache only ever fills to its limit. At
  // Qt's 10 MB that was some 20 MB/h of a long-running window's heap for half an hour; the
  // drawings that are asked for again (the frames' icons, the style's arrows and plain
  // buttons) take a few hundred kilobytes.
  QPixmapCache::setCacheLimit(kPixmapCacheKb);
  size_first_window(state);
  if (ctx->install_alert_services)
    ctx->install_alert_services();
  else
    skipped("smart_money::local_watch_service / current_wallet_activity_service");
  keymap::install(ctx->focus_bus, &redraw_every_window);
  if (auto n = frame_hud_from_env(env("QUILLMARCH_FRAMEHUD"), env("QUILLMARCH_FRAMEHUD_DUMP_MS"))) {
    run_after(*n, [] {
      frame_hud::set_enabled(false);
      redraw_every_window();
    });
  }
  if (auto saved = layout::saved_tabs(); saved && !state.windows.empty()) {
    auto& w = state.windows.front();
    // Without this check, size() - 1 would wrap around for a window with no tabs.
    if (!w.tabs.empty()) {
      const std::size_t last = w.tabs.size() - 1;
      // The stored position may be past the tabs now open: 5 with three tabs open becomes 2.
      const std::size_t index = std::min<std::uint64_t>(saved->second, last);
      state.set_active(w.id, w.tabs[index].id);
      if (auto* shell = ui_tab_popout::Shell::instance()) shell->notify();
    }
  }
  auto* saver = new QTimer(qApp);
  saver->setInterval(2000);
  // Shared with the timer's callback to live from pass to pass. It starts empty, so the first pass
  // with a user tab open stores the tabs.
  auto last = std::make_shared<std::optional<SavedTabs>>();
  // The timer belongs to the application, so it holds the Context weakly and a pass does nothing
  // once the Context is gone.
  std::weak_ptr<Context> weak = ctx;
  QObject::connect(saver, &QTimer::timeout, [weak, last] {
    auto c = weak.lock();
    if (!c || !c->state) return;
    layout_saver_pass(*c->state, c->focus_bus, *last);
  });
  saver->start();
}

ui_tab_popout::Config build_config(std::shared_ptr<Context> ctx, std::vector<std::string> initial_tabs) {
  ui_tab_popout::Config cfg;
  cfg.app_name = "Brackwater";
  // The palette as it is now; the resolver set below lets the shell ask again after a skin switch.
  cfg.palette = chrome_palette();
  cfg.label_resolver = &tab_label;
  cfg.palette_resolver = &chrome_palette;
  cfg.locale = [] { return quillmarch::locale(); };
  for (const auto& row : sidebar_rows())
    cfg.sidebar_items.push_back({std::string(row.label_key), std::string(row.id), std::string(row.icon)});
  cfg.decorate_sidebar_item = sidebar_drag::sidebar_decorator(ctx->focus_bus, ctx->drags);
  cfg.initial_tab_titles = std::move(initial_tabs);
  if (auto size = layout::saved_window_size()) cfg.default_window_size = ui_tab_popout::Size{size->first, size->second};
  // Read once, before the first workspace makes its canvas.
  static const bool no_view_cache = frame_hud::env_switch_on(unicode_text::env_text("QUILLMARCH_NO_VIEW_CACHE"));
  // The static reads the variable once per process, so a later build_config call applies the same
  // answer.
  frame_hud::set_view_cache_disabled(no_view_cache);
  // The frame-time switch reaches the overlays through the one redraw of every window.
  static const bool hud_step = (add_redraw_step(&frame_hud::sync_overlays), true);
  (void)hud_step;
  // Overlays, bottom to top: the drag connector, the frame-time overlay, the toasts. (The MCP
  // approval overlay comes with its own module.)
  cfg.overlay_views.push_back([drags = ctx->drags](ui_tab_popout::BrowserWindow& w) -> QWidget* {
    // The smallest size is set here because this function is handed the window itself.
    w.setMinimumSize(kMinWindowWidth, kMinWindowHeight);
    return sidebar_drag::curve_overlay(&w, drags);
  });
  cfg.overlay_views.push_back([](ui_tab_popout::BrowserWindow& w) -> QWidget* { return frame_hud::overlay(&w); });
  cfg.overlay_views.push_back([](ui_tab_popout::BrowserWindow& w) -> QWidget* {
    // The palette is passed as a function, so asking it again gives the colours of the skin then
    // current.
    return new ui_baseui::ToastViewport([] { return toast_palette(); }, &w);
  });
  // The tab and sidebar callbacks below hold the Context weakly. `state_ready` holds it strongly,
  // so a copy of the configuration that keeps that hook also keeps the Context alive.
  std::weak_ptr<Context> weak = ctx;
  cfg.build_tab_content = [weak](const ui_tab_popout::Tab& tab, ui_tab_popout::BrowserWindow&) -> QWidget* {
    if (auto c = weak.lock()) return tab_content(*c, tab);
    // Without a Context the tab still gets a widget, an empty one, rather than null.
    return new QWidget();
  };
  cfg.on_module_click = [weak](const std::string& id, ui_tab_popout::BrowserWindow&) {
    if (auto c = weak.lock()) sidebar_click(*c, id);
  };
  cfg.on_tab_renamed = [weak](ui_tab_popout::TabId tab, const std::string& old_title, const std::string& new_title) {
    if (auto c = weak.lock()) tab_renamed(*c, tab, old_title, new_title);
  };
  cfg.is_tab_recoverable = [weak](ui_tab_popout::TabId tab) {
    auto c = weak.lock();
    // With the Context gone no owner can be looked up, and the tab counts as the user's.
    return !c || tab_is_users(*c, tab);
  };
  // The top bar of each window comes with its own module; the windows show none until then.
  cfg.state_ready = [ctx](ui_tab_popout::AppState& state) { application_start(ctx, state); };
  return cfg;
}

}  // namespace quillmarch::shell_hooks
