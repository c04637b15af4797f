#pragma once
// The public face of the tabbed window shell: what the application hands over (Config,
// Palette, sidebar items and hooks, the label and palette resolvers among them), the entry
// into the window system's main loop, the shell's keyboard actions and its own small text
// table.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <QObject>
#include <QPointer>

#include <ui_geometry/hsla.hpp>
#include <ui_tab_popout/drag.hpp>
#include <ui_tab_popout/state.hpp>

class QWidget;
class QColor;
class QPainter;
class QTimer;

namespace ui_tab_popout {

class BrowserWindow;

using Hsla = ui_geometry::Hsla;

struct Palette {
  std::vector<std::string> fallback_fonts;
  std::string ui_font;
  std::string marker_font;
  Hsla window_bg{0.62f, 0.12f, 0.09f, 1};
  Hsla sidebar_bg{0.62f, 0.13f, 0.12f, 1};
  Hsla selected_bg{0.62f, 0.15f, 0.22f, 1};
  Hsla hover_bg{0.62f, 0.15f, 0.18f, 1};
  Hsla text{0, 0, 0.95f, 1};
  Hsla muted_text{0, 0, 0.6f, 1};
  Hsla accent{0.45f, 0.7f, 0.5f, 1};
  Hsla border{0.62f, 0.12f, 0.2f, 1};
  Hsla sidebar_border{0.62f, 0.12f, 0.2f, 1};
  std::optional<std::pair<Hsla, Hsla>> strip_gradient;
  std::optional<Hsla> tab_active_bg, tab_hover_bg, tab_active_border;
  bool dark = true;
};

struct SidebarItem {
  std::string label;
  std::string id;
  std::string icon;
};

enum class WindowBackground { Opaque, Transparent, Blurred };

struct Config {
  Palette palette;
  std::vector<std::string> initial_tab_titles;
  std::vector<SidebarItem> sidebar_items;
  // Each factory makes one view laid over the whole of every window (parented to it).
  std::vector<std::function<QWidget*(BrowserWindow&)>> overlay_views;
  std::string app_name = "Brackwater";
  // Builds the view of a tab that becomes active without one; always returns a widget.
  std::function<QWidget*(const Tab&, BrowserWindow&)> build_tab_content;
  std::function<QWidget*(BrowserWindow&)> header_view;
  std::function<void(const std::string&, BrowserWindow&)> on_module_click;
  Size popout_window_size{1100, 720};
  std::function<QWidget*(QWidget* row, const std::string& id)> decorate_sidebar_item;
  std::function<void(AppState&)> state_ready;
  std::function<bool(TabId)> is_tab_recoverable;
  std::function<void(TabId, const std::string& old_title, const std::string& new_title)> on_tab_renamed;
  std::function<QWidget*(bool expanded, BrowserWindow&)> sidebar_footer;
  std::optional<Size> default_window_size;
  WindowBackground window_background = WindowBackground::Opaque;
  // Turns tab titles and sidebar labels into display texts (empty: shown as they are). Its
  // presence also switches the shell's own texts from the Chinese fallbacks to `locale`.
  std::function<std::string(std::string_view)> label_resolver;
  // The current colours, asked whenever a window opens or redraws (empty: `palette`).
  std::function<Palette()> palette_resolver;
  // The application's current interface locale ("en", "zh-CN", ...); empty means "en".
  std::function<std::string()> locale;
};

// The shell's actions by name, with their key bindings (command maps to Control).
struct ActionBinding {
  const char* name;
  const char* keys;
};
const std::vector<ActionBinding>& tab_actions();

// Copies the palette into the application's widget theme (palette roles and font).
void apply_palette_to_theme(const Palette& palette);

// A tab badge: a square with a 1 px border holding the letter (or the icon) centred.
void paint_tab_marker(QPainter& p, float x, float y, char marker, const QColor& colour, const std::string& family,
                      float size);
void paint_tab_marker_icon(QPainter& p, float x, float y, const std::string& icon, const QColor& colour, float size);

// The shell: the one shared state, its windows and the timers that work on them.
class Shell : public QObject {
  Q_OBJECT
 public:
  Shell(std::shared_ptr<Config> config, std::unique_ptr<PointerSource> pointer = nullptr,
        std::unique_ptr<DisplaySource> displays = nullptr);
  ~Shell() override;
  static Shell* instance();

  AppState& state() { return state_; }
  const Config& config() const { return *config_; }
  // The colours through the palette resolver, else the configured palette.
  Palette palette() const;
  // A tab title or sidebar label as shown, through the label resolver.
  std::string label(std::string_view text) const;
  // The shell's own text of `key`, with the Chinese `fallback` used when no label resolver
  // is configured.
  std::string chrome(std::string_view key, std::string_view fallback) const;
  PointerSource& pointer() { return *pointer_; }
  DisplaySource& displays() { return *displays_; }

  // Opens the first window: seeds the state, starts the cleanup timer, calls state_ready.
  BrowserWindow* open_main_window();
  // Opens the native window for a window state (on the next turn of the event loop unless
  // `now`); bounds relative to the display when one is named.
  BrowserWindow* open_window(WindowId id, Bounds bounds, bool now = false);
  BrowserWindow* window(WindowId id) const;
  std::vector<BrowserWindow*> windows() const;

  // Every window redraws from the state.
  void notify();

  // Tab operations of the windows.
  void close_tab(WindowId window, TabId tab);
  void close_window(WindowId window);
  std::optional<WindowId> do_pop_out(WindowId window, TabId tab);
  bool activate_tab(TabId tab, bool focus_window);

  // Tab drag-out.
  void start_drag(TabId tab, WindowId window, Point press_global);
  // One poll of the drag (the 16 ms timer calls it).
  void poll_drag_once();
  bool drag_became_active() const { return drag_became_active_; }

  // One pass of the window cleanup (the 1 s timer calls it).
  void cleanup_windows();
  // Closes native windows after the current event has finished.
  void defer_remove_windows(std::vector<NativeHandle> handles);

 signals:
  void changed();

 private:
  void apply_drop(const DropOutcome& out);
  std::shared_ptr<Config> config_;
  std::unique_ptr<PointerSource> pointer_;
  std::unique_ptr<DisplaySource> displays_;
  AppState state_;
  std::map<WindowId, QPointer<BrowserWindow>> windows_;
  QTimer* cleanup_ = nullptr;
  QTimer* drag_poll_ = nullptr;
  bool drag_became_active_ = false;
};

// Enters the window system: creates the application, opens the main window with the
// restored tabs and runs until the application quits; `on_quit` is called once then.
int run_with_app_quit(int& argc, char** argv, Config config, std::function<void()> on_quit = {});

// The pointer and displays as the window system reports them.
std::unique_ptr<PointerSource> qt_pointer_source();
std::unique_ptr<DisplaySource> qt_display_source();

}  // namespace ui_tab_popout
