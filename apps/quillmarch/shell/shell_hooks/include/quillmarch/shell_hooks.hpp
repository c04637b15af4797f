#pragma once
// How the application drives the tabbed window shell: the 27 sidebar items, the label and
// palette resolvers, the shell configuration with its hooks (tab contents, sidebar click,
// tab rename, tab owner, application start), the frame-time overlay switched on from the
// environment, and the layout saver that keeps the open tabs in layout.json.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/focus_bus.hpp>
#include <quillmarch/link_hub.hpp>
#include <quillmarch/sidebar_drag.hpp>
#include <ui_tab_popout/shell.hpp>

namespace quillmarch::workspace {
class TradingWorkspace;
}  // namespace quillmarch::workspace

namespace quillmarch::shell_hooks {

struct SidebarRow {
  std::string_view id;
  std::string_view icon;
  std::string_view label_key;
};
const std::array<SidebarRow, 27>& sidebar_rows();

// The three tabs opened when the layout stores none.
const std::vector<std::string>& default_tab_titles();

// Resolvers: a tab title that is an http(s) address shows the web tabs' host label (the title
// itself until they are set); any other title, and every panel label, is a text key looked up
// in the current language (a key without a text shows unchanged). build_config hands the tab
// label and palette resolvers and the current locale to the window shell; tab_content hands
// the panel label resolver to each workspace.
std::string tab_label(std::string_view title);
std::string panel_label(std::string_view key);
ui_tab_popout::Palette chrome_palette();

// The smallest size of a shell window.
inline constexpr int kMinWindowWidth = 960;
inline constexpr int kMinWindowHeight = 680;

// The main window's size on a first start (no size stored): 85 % of the screen's available
// area on each axis, so that the whole top bar shows, and never below the smallest size.
std::pair<int, int> first_window_size(int available_width, int available_height);

// What the shared objects of the windows are.
struct Context {
  focus_bus::FocusBus focus_bus;
  std::shared_ptr<link_hub::LinkHub> link_hub = std::make_shared<link_hub::LinkHub>();
  // The address book's selected address read fresh from its file.
  std::function<std::string()> selected_address;
  // What the modules above the shell attach to every workspace as it is built (the routing of
  // the panels' values on its bus, the commands and snapshot parts of theirs); what it returns
  // lives as long as the workspace.
  std::function<std::shared_ptr<void>(workspace::TradingWorkspace&)> attach_workspace;
  // The drags whose connector every window draws.
  std::shared_ptr<sidebar_drag::DragStates> drags = std::make_shared<sidebar_drag::DragStates>();
  ui_tab_popout::AppState* state = nullptr;  // the shell's state, once the application runs
  // Installs the activity alert services at start (local watch, then current wallet); they
  // live above the shell, so the program hands them in.
  std::function<void()> install_alert_services;
};

// Redraws every window at once, so that a new language, skin or frame-time display reaches
// every widget that shows a catalogue text or a skin colour: the tab strips and sidebars, every
// workspace's panel titles and panel texts (status strips among them), the steps added with
// `add_redraw_step`, then a repaint of every window. The language switch, the skin switch and
// the frame-time switch all call it. Main thread.
void redraw_every_window();
// Adds a step to every such redraw, for widgets above the shell that keep texts of their own
// (the top bars). Steps stay for the life of the process.
void add_redraw_step(std::function<void()> step);

// The skin switch (the top bar's skin button): the next skin is stored and reaches every
// widget: the Qt palette and font of every window, menu and input, a "toast_skin" toast with
// the skin's name, and a redraw of every window, on which the workspaces take the new canvas
// theme, backdrop and panel colours. Main thread.
void switch_skin();

// The window shell configuration with every hook of this module.
ui_tab_popout::Config build_config(std::shared_ptr<Context> ctx, std::vector<std::string> initial_tabs);

// Hooks, callable on their own.
QWidget* tab_content(Context& ctx, const ui_tab_popout::Tab& tab);
// A tab kind whose view comes from a module above the shell (the chart report, the web bridge
// demo): `make` builds the view of every tab with that title from then on. Main thread.
void set_tab_view(std::string title, std::function<QWidget*(const ui_tab_popout::Tab&)> make);
// Web tabs come from a module above the shell: `address` gives the address a tab key opens
// (none: not a web tab, the key builds a workspace), `make` the view of a tab with its address,
// and `host` the title of a tab whose key is an http(s) address. Main thread.
struct WebTabs {
  std::function<std::optional<std::string>(std::string_view key)> address;
  std::function<QWidget*(const ui_tab_popout::Tab& tab, const std::string& address)> make;
  std::function<std::string(std::string_view address)> host;
};
void set_web_tabs(WebTabs tabs);
// Adds the clicked item's panel to the focused workspace and says so in a toast; warns when
// there is no usable workspace. True when a panel was added.
bool sidebar_click(Context& ctx, std::string_view item_id);
void tab_renamed(Context& ctx, std::uint64_t tab, const std::string& old_title, const std::string& new_title);
bool tab_is_users(const Context& ctx, std::uint64_t tab);
// The limit of Qt's pixmap cache the window system's first hook sets, in kilobytes.
inline constexpr int kPixmapCacheKb = 2048;
void application_start(const std::shared_ptr<Context>& ctx, ui_tab_popout::AppState& state);

// The frame-time overlay from QUILLMARCH_FRAMEHUD and QUILLMARCH_FRAMEHUD_DUMP_MS (the
// values as read; none when unset). Sets the overlay switch, records what it did in the event
// log, and gives the switch-off delay in milliseconds when one is to be scheduled.
std::optional<std::uint64_t> frame_hud_from_env(const std::optional<std::string>& hud,
                                                const std::optional<std::string>& dump_ms);
// An unsigned 64-bit decimal: optional leading "+", digits only, no overflow.
std::optional<std::uint64_t> parse_dump_ms(std::string_view text);

// Runs `fn` on the main thread once `ms` milliseconds have passed, never earlier. A Qt timer
// holds at most an int of milliseconds, so a longer delay is waited out in steps; each step
// ends by checking the deadline again.
void run_after(std::uint64_t ms, std::function<void()> fn);
// One step's length: the rest of the delay, at most the largest int.
int timer_step_ms(std::uint64_t remaining_ms);

// The tabs the layout saver stores: every window's tabs that belong to the user, in order,
// and the position of the first contributing window's active tab among its kept tabs.
struct SavedTabs {
  std::vector<std::string> titles;
  std::uint64_t active = 0;
  friend bool operator==(const SavedTabs&, const SavedTabs&) = default;
};
SavedTabs tabs_to_save(const ui_tab_popout::AppState& state, const focus_bus::FocusBus& bus);

// One pass of the layout saver; `last` is what the previous pass stored.
void layout_saver_pass(const ui_tab_popout::AppState& state, const focus_bus::FocusBus& bus,
                       std::optional<SavedTabs>& last);

// At quit: the open tabs and the window size are stored once more, so that a change made
// since the saver's last pass is not lost.
void save_on_quit(Context& ctx);

}  // namespace quillmarch::shell_hooks
