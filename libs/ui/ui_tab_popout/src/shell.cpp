/*
 * Ties the tab state to real Qt windows. Shell owns the AppState and a map from window id to
 * BrowserWindow; an operation changes the state first, then calls notify so that every open window
 * syncs, and leaves closing native windows to a later turn of the event loop. A drag is driven by
 * a fast timer through poll_drag, and a slow timer drops state entries whose native window has
 * gone. run_with_app_quit builds the shell and the application menu, runs the application and
 * tears both down again.
 */
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <ui_baseui/colour.hpp>
#include <ui_baseui/icon.hpp>
#include <ui_shell/ui_shell.hpp>
#include <ui_tab_popout/logic.hpp>
#include <ui_tab_popout/shell.hpp>
#include <ui_tab_popout/window.hpp>

namespace ui_tab_popout {

using ui_baseui::to_qcolor;

// The table is built on the first call and lives until the program ends, so the reference may be
// kept.
const std::vector<ActionBinding>& tab_actions() {
  static const std::vector<ActionBinding> table{
      {"ui_tab_popout::NewTab", "Ctrl+T"},
      {"ui_tab_popout::CloseActiveTab", "Ctrl+W"},
      {"ui_tab_popout::ReopenClosedTab", "Ctrl+Shift+T"},
      {"ui_tab_popout::ActivateNextTab", "Ctrl+Tab"},
      {"ui_tab_popout::ActivatePreviousTab", "Ctrl+Shift+Tab"},
      {"ui_tab_popout::ActivateTab1", "Ctrl+1"},
      {"ui_tab_popout::ActivateTab2", "Ctrl+2"},
      {"ui_tab_popout::ActivateTab3", "Ctrl+3"},
      {"ui_tab_popout::ActivateTab4", "Ctrl+4"},
      {"ui_tab_popout::ActivateTab5", "Ctrl+5"},
      {"ui_tab_popout::ActivateTab6", "Ctrl+6"},
      {"ui_tab_popout::ActivateTab7", "Ctrl+7"},
      {"ui_tab_popout::ActivateTab8", "Ctrl+8"},
      {"ui_tab_popout::ActivateTab9", "Ctrl+9"},
      {"ui_tab_popout::QuitApp", "Ctrl+Q"},
  };
  return table;
}

namespace {
// Mode of the palette applied last; empty until the first one, which therefore starts from the
// style's standard palette.
std::optional<bool> g_theme_dark;
}

void apply_palette_to_theme(const Palette& p) {
  if (!qApp) return;
  // A change of mode starts again from the style's own palette.
  QPalette pal =
      (g_theme_dark && *g_theme_dark == p.dark) ? QApplication::palette() : QApplication::style()->standardPalette();
  // Stored only after the comparison above, which needs the previous mode.
  g_theme_dark = p.dark;
  pal.setColor(QPalette::Highlight, to_qcolor(p.accent));
  pal.setColor(QPalette::Window, to_qcolor(p.window_bg));
  pal.setColor(QPalette::Base, to_qcolor(p.window_bg));
  pal.setColor(QPalette::WindowText, to_qcolor(p.text));
  pal.setColor(QPalette::Text, to_qcolor(p.text));
  pal.setColor(QPalette::ButtonText, to_qcolor(p.text));
  pal.setColor(QPalette::PlaceholderText, to_qcolor(p.muted_text));
  pal.setColor(QPalette::Button, to_qcolor(p.hover_bg));
  pal.setColor(QPalette::AlternateBase, to_qcolor(p.hover_bg));
  pal.setColor(QPalette::Mid, to_qcolor(p.border));
  pal.setColor(QPalette::Dark, to_qcolor(p.strip_gradient ? p.strip_gradient->second : p.sidebar_bg));
  QApplication::setPalette(pal);
  // Without a main font the fallback list is ignored too and the application font stays as it is.
  if (!p.ui_font.empty()) {
    QFont f = QApplication::font();
    QStringList families{QString::fromStdString(p.ui_font)};
    for (const auto& fb : p.fallback_fonts) families << QString::fromStdString(fb);
    f.setFamilies(families);
    QApplication::setFont(f);
  }
}

void paint_tab_marker(QPainter& p, float x, float y, char marker, const QColor& colour, const std::string& family,
                      float size) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  // The half pixel inset centres the 1 px pen on whole pixels, so a marker of size 16 has its
  // outline inside its 16 x 16 square.
  QRectF r(x + 0.5, y + 0.5, size - 1, size - 1);
  p.setPen(QPen(colour, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r, 0.15 * size, 0.15 * size);
  QFont f = p.font();
  if (!family.empty()) f.setFamily(QString::fromStdString(family));
  // Rounded to whole pixels, so size 16 gives 10; the lower bound of 1 is there because Qt rejects
  // a pixel size of zero or less.
  f.setPixelSize(std::max(1, static_cast<int>(0.6f * size + 0.5f)));
  p.setFont(f);
  p.drawText(QRectF(x, y, size, size), Qt::AlignCenter, QString(QChar(marker)));
  p.restore();
}

void paint_tab_marker_icon(QPainter& p, float x, float y, const std::string& icon, const QColor& colour, float size) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(colour, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(x + 0.5, y + 0.5, size - 1, size - 1), 0.15 * size, 0.15 * size);
  // The icon takes 65 percent of the square: at size 16 that is 10.4, drawn as a 10 px pixmap
  // starting 2.8 px in from the corner.
  const float inner = 0.65f * size;
  QPixmap pm = ui_baseui::icon_pixmap(icon, colour, static_cast<int>(inner + 0.5f), p.device()->devicePixelRatioF());
  p.drawPixmap(QPointF(x + (size - inner) / 2, y + (size - inner) / 2), pm);
  p.restore();
}

namespace {

// The shell constructed last, or null. It is not owned here; the destructor of that shell clears
// it.
Shell* g_shell = nullptr;

class QtPointer : public PointerSource {
 public:
  Point position() override {
    const QPoint p = QCursor::pos();
    return Point{static_cast<float>(p.x()), static_cast<float>(p.y())};
  }
  // Qt keeps this button state from the mouse events it has processed, so it does not query the
  // hardware.
  bool left_button_down() override { return QGuiApplication::mouseButtons() & Qt::LeftButton; }
};

class QtDisplays : public DisplaySource {
 public:
  std::vector<Display> displays() override {
    std::vector<Display> out;
    const auto screens = QGuiApplication::screens();
    // The display id is the index in the screen list, and open_window looks it up in the same list
    // again. Screens past the first 32 are left out.
    for (int i = 0; i < screens.size() && i < 32; ++i) {
      const QRect g = screens[i]->geometry();
      out.push_back(
          Display{static_cast<std::uint32_t>(i), Rect{static_cast<float>(g.x()), static_cast<float>(g.y()),
                                                      static_cast<float>(g.width()), static_cast<float>(g.height())}});
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<PointerSource> qt_pointer_source() { return std::make_unique<QtPointer>(); }
std::unique_ptr<DisplaySource> qt_display_source() { return std::make_unique<QtDisplays>(); }

// A null pointer or display source is replaced by the Qt one, so callers can pass their own to
// drive drags without a real mouse or screen.
Shell::Shell(std::shared_ptr<Config> config, std::unique_ptr<PointerSource> pointer,
             std::unique_ptr<DisplaySource> displays)
    : config_(std::move(config)),
      pointer_(pointer ? std::move(pointer) : qt_pointer_source()),
      displays_(displays ? std::move(displays) : qt_display_source()) {
  g_shell = this;
  state_.new_tab_title = [this] { return chrome("new_tab", "\u65b0\u6807\u7b7e"); };
  drag_poll_ = new QTimer(this);
  // About 60 polls a second; the timer runs only between start_drag and the end of that drag.
  drag_poll_->setInterval(16);
  connect(drag_poll_, &QTimer::timeout, this, &Shell::poll_drag_once);
  cleanup_ = new QTimer(this);
  cleanup_->setInterval(1000);
  connect(cleanup_, &QTimer::timeout, this, &Shell::cleanup_windows);
}

// The windows hold a reference to this shell, so they are deleted while its members still exist.
Shell::~Shell() {
  for (auto& [id, w] : windows_)
    if (w) delete w.data();
  // If a newer shell has registered itself since, its entry is left alone.
  if (g_shell == this) g_shell = nullptr;
}

Shell* Shell::instance() { return g_shell; }

// The resolver is asked on each call, so its colours can change while the program runs.
Palette Shell::palette() const { return config_->palette_resolver ? config_->palette_resolver() : config_->palette; }

std::string Shell::label(std::string_view text) const {
  return config_->label_resolver ? config_->label_resolver(text) : std::string(text);
}

// Without a label resolver the fallback text is returned unchanged and the locale plays no part.
std::string Shell::chrome(std::string_view key, std::string_view fallback) const {
  const bool hooked = static_cast<bool>(config_->label_resolver);
  const std::string locale = hooked && config_->locale ? config_->locale() : std::string("en");
  return chrome_in(locale, key, fallback, hooked);
}

BrowserWindow* Shell::open_main_window() {
  apply_palette_to_theme(palette());
  AppState seeded = AppState::new_seeded(config_->initial_tab_titles);
  // The seeded state replaces the old one completely, so the title callback set in the constructor
  // has to be carried over first.
  seeded.new_tab_title = std::move(state_.new_tab_title);
  state_ = std::move(seeded);
  cleanup_->start();
  std::optional<Size> display;
  if (QScreen* s = QGuiApplication::primaryScreen())
    display = Size{static_cast<float>(s->geometry().width()), static_cast<float>(s->geometry().height())};
  const Size size = resolve_default_window_size(config_->default_window_size, display);
  QRect screen =
      QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 1920, 1080);
  const int w = static_cast<int>(size.width + 0.5f), h = static_cast<int>(size.height + 0.5f);
  // Centred on the primary screen: 1187 x 667 on 1920 x 1080 starts at 366, 206. The empty display
  // marks the origin as global, so open_window adds no offset.
  Bounds b{{static_cast<float>(screen.center().x() - w / 2), static_cast<float>(screen.center().y() - h / 2)},
           size,
           std::nullopt};
  // The id has to be the one new_seeded gave its window; if the state does not know it,
  // open_window returns null.
  BrowserWindow* win = open_window(1, b, true);
  if (config_->state_ready) config_->state_ready(state_);
  return win;
}

// With now unset the window opens in a later turn of the event loop and the result is null, which
// then does not mean failure.
BrowserWindow* Shell::open_window(WindowId id, Bounds b, bool now) {
  auto open = [this, id, b]() -> BrowserWindow* {
    // A deferred call can run after the window has left the state, for example because its last
    // tab was closed meanwhile.
    if (state_.win(id) == nullptr) return nullptr;
    auto* w = new BrowserWindow(*this, id);
    windows_[id] = w;
    // Set only once the map holds the window: cleanup_windows skips entries with no handle, so a
    // window still waiting to open is not taken for a closed one.
    state_.win(id)->handle = id;  // the window id doubles as the native handle token
    QPoint origin(static_cast<int>(b.origin.x), static_cast<int>(b.origin.y));
    if (b.display) {
      const auto screens = QGuiApplication::screens();
      // Turns the display-relative origin back into a global one. If the screen has been removed
      // since, the origin is used as it is.
      if (*b.display < static_cast<std::uint32_t>(screens.size())) origin += screens[*b.display]->geometry().topLeft();
    }
    w->resize(static_cast<int>(b.size.width), static_cast<int>(b.size.height));
    w->move(origin);  // the window's outer origin
    w->show();
    w->raise();
    w->activateWindow();
    w->sync();
    return w;
  };
  if (now) return open();
  // Passing this as context drops the call if the shell is destroyed first.
  QTimer::singleShot(0, this, [open] { (void)open(); });
  return nullptr;
}

// Null stands both for an id that was never opened and for a window that has been destroyed.
BrowserWindow* Shell::window(WindowId id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.data();
}

std::vector<BrowserWindow*> Shell::windows() const {
  std::vector<BrowserWindow*> v;
  for (const auto& [id, w] : windows_)
    if (w) v.push_back(w.data());
  return v;
}

void Shell::notify() {
  // windows() returns a copy, so the loop does not depend on the map staying unchanged during
  // sync.
  for (BrowserWindow* w : windows()) w->sync();
  emit changed();
}

void Shell::close_tab(WindowId window, TabId tab) {
  // Without a hook every tab counts as recoverable. The hook is asked while the tab is still in
  // the state.
  const bool recoverable = !config_->is_tab_recoverable || config_->is_tab_recoverable(tab);
  if (recoverable)
    state_.close_tab_recoverable(window, tab);
  else
    state_.close_tab(window, tab);
  // An emptied window leaves the state at once but stays in the map until the deferred close, so
  // notify can sync a window that has no state entry any more.
  auto handles = state_.remove_empty_windows();
  notify();
  defer_remove_windows(std::move(handles));
}

void Shell::close_window(WindowId window) {
  // Only the native window is closed here; its entry, tabs and all, leaves the state once the
  // window is gone, and its tabs do not go onto the reopen stack.
  const WinState* w = state_.win(window);
  // A window that has not opened yet has no handle, and the call does nothing.
  if (w == nullptr || !w->handle) return;
  defer_remove_windows({*w->handle});
}

std::optional<WindowId> Shell::do_pop_out(WindowId window, TabId tab) {
  BrowserWindow* src = this->window(window);
  auto id = state_.pop_out(tab, window);
  if (!id) return std::nullopt;
  const QPoint o = src ? src->pos() : QPoint(0, 0);
  const Point anchor{static_cast<float>(o.x()), static_cast<float>(o.y())};
  // The count already includes the new window: popping out of a single window at 100, 100 asks for
  // 196, 212.
  const Point desired = popout_origin(anchor, state_.windows.size());
  // The source window's corner takes the place of the pointer, so the new window is kept on the
  // display that holds this corner.
  Bounds b = window_bounds_on_display(displays_->displays(), anchor, desired, config_->popout_window_size);
  notify();
  open_window(*id, b);
  return id;
}

bool Shell::activate_tab(TabId tab, bool focus_window) {
  WinState* w = state_.window_of(tab);
  if (w == nullptr) return false;
  state_.set_active(w->id, tab);
  if (focus_window) {
    if (BrowserWindow* bw = window(w->id)) {
      bw->raise();
      bw->activateWindow();
    }
  }
  notify();
  return true;
}

void Shell::start_drag(TabId tab, WindowId window, Point press_global) {
  begin_drag(state_, tab, window, press_global);
  // Cleared here and not at the end of a drag, so it still tells after the release whether the
  // last press became a drag.
  drag_became_active_ = false;
  drag_poll_->start();
}

void Shell::poll_drag_once() {
  std::optional<DropOutcome> drop;
  // Read before poll_drag, which may activate the drag or clear it.
  const bool was_active = state_.drag && state_.drag->active;
  PollResult r = poll_drag(state_, *pointer_, *displays_, config_->popout_window_size, drop);
  if (state_.drag && state_.drag->active && !was_active) drag_became_active_ = true;
  // Stopped before the windows are notified, so no further poll runs for a drag that has ended.
  if (r.step != PollStep::Continue) drag_poll_->stop();
  if (r.changed) notify();
  if (drop) apply_drop(*drop);
}

void Shell::apply_drop(const DropOutcome& out) {
  switch (out.kind) {
    case DropOutcome::Kind::Click:
    case DropOutcome::Kind::Reorder: break;
    case DropOutcome::Kind::Move:
      if (out.target)
        if (BrowserWindow* w = window(*out.target)) {
          w->raise();
          w->activateWindow();
        }
      break;
    case DropOutcome::Kind::NewWindow:
      if (out.new_window && out.new_window_bounds) open_window(*out.new_window, *out.new_window_bounds);
      break;
  }
  notify();
  // Native windows emptied by the drop are closed last, after the target is raised and all windows
  // have synced.
  defer_remove_windows(out.close);
}

void Shell::cleanup_windows() {
  // The ids are collected first because removing entries changes the list being walked.
  std::vector<WindowId> gone;
  for (const auto& w : state_.windows) {
    if (!w.handle) continue;
    if (window(*w.handle) == nullptr) gone.push_back(w.id);
  }
  if (gone.empty()) return;
  state_.remove_windows_gone(gone);
  notify();
}

void Shell::defer_remove_windows(std::vector<NativeHandle> handles) {
  if (handles.empty()) return;
  // Closing waits for the event loop because the caller may be running inside an event handler of
  // the very window to be closed.
  QTimer::singleShot(0, this, [this, handles] {
    for (NativeHandle h : handles) {
      if (BrowserWindow* w = window(h)) {
        // Makes close() also delete the widget, which the map does not do when its entry is
        // erased.
        w->setAttribute(Qt::WA_DeleteOnClose, true);
        w->close();
      }
      windows_.erase(h);
    }
  });
}

int run_with_app_quit(int& argc, char** argv, Config config, std::function<void()> on_quit) {
  auto shared = std::make_shared<Config>(std::move(config));
  std::unique_ptr<Shell> shell;
  QMenuBar* menu_bar = nullptr;
  const int rc = ui_shell::run_root_with_app_init(argc, argv, shared->app_name, std::move(on_quit), [&]() -> bool {
    // The shell and the menu are built in this callback because timers, windows and qApp need the
    // application object.
    shell = std::make_unique<Shell>(shared);
    // The application menu: a parentless menu bar is the global one where the platform has
    // one; "Quit" is bound application-wide either way.
    menu_bar = new QMenuBar(nullptr);
    QMenu* app_menu = menu_bar->addMenu(QString::fromStdString(shared->app_name));
    QMenu* services = app_menu->addMenu("Services");
    services->setEnabled(false);
    app_menu->addSeparator();
    QAction* quit = app_menu->addAction(QString::fromStdString("Quit " + shared->app_name));
    quit->setObjectName("ui_tab_popout::QuitApp");
    quit->setMenuRole(QAction::QuitRole);
    // Queued, so the action's own signal handling finishes before the application quits.
    QObject::connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return shell->open_main_window() != nullptr;
  });
  // Both are still null if the callback never ran, which reset and delete accept. The menu bar has
  // no parent, so it is deleted by hand.
  shell.reset();
  delete menu_bar;
  return rc;
}

}  // namespace ui_tab_popout
