#pragma once
// The shared model of the tabbed window shell: every shell window, its ordered tabs and
// active tab, the stack of recently closed tabs, the tab being dragged, the insertion point
// shown during a drag and the tab whose title is being edited. Plain logic, no window system:
// the windows read it on every frame and route their gestures into it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ui_geometry/ui_geometry.hpp>

namespace ui_tab_popout {

using WindowId = std::uint64_t;
using TabId = std::uint64_t;

// The content view of a tab, owned by the tab. The window layer puts its widget in here;
// the state never looks inside. Dropping the last reference releases the view.
using ViewHandle = std::shared_ptr<void>;

// Opaque token of the native window that shows a window state, handed out by the window
// layer; the state only stores it.
using NativeHandle = std::uint64_t;

using Point = ui_geometry::Point;
using Size = ui_geometry::Size;
// Origin and size in global screen points.
using Rect = ui_geometry::Rect;

// An icon in place of the letter marker: embedded icon name and an RGBA colour.
struct TabIcon {
  std::string name;
  std::uint32_t rgba = 0xffffffff;
  friend bool operator==(const TabIcon&, const TabIcon&) = default;
};

struct Tab {
  std::string title;
  TabId id = 0;
  ViewHandle content;
  char marker = 'A';  // 'A'..'Z' or '#'
  std::optional<TabIcon> icon;
  bool fresh = false;
};

struct WinState {
  std::vector<Tab> tabs;
  std::vector<std::pair<TabId, Rect>> chip_bounds;
  WindowId id = 0;
  std::optional<NativeHandle> handle;
  std::size_t active = 0;
  Rect strip_bounds;

  const Rect* chip_of(TabId tab) const;
  void set_chip_bounds(TabId tab, Rect r);
  std::optional<std::size_t> index_of(TabId tab) const;
  // Number of tabs whose chip centre lies left of x (pointer strictly right of the centre);
  // tabs without a recorded chip count as left.
  std::size_t count_left_of(float x) const;
};

struct ClosedTab {
  WindowId window = 0;
  std::size_t index = 0;
  Tab tab;
};

struct TabDrag {
  TabId tab = 0;
  WindowId window = 0;
  Point origin;
  bool active = false;
};

struct DropHint {
  WindowId window = 0;
  std::size_t index = 0;
  friend bool operator==(const DropHint&, const DropHint&) = default;
};

struct Renaming {
  WindowId window = 0;
  TabId tab = 0;
  friend bool operator==(const Renaming&, const Renaming&) = default;
};

inline constexpr std::size_t kMaxClosed = 25;

// Title of a new tab; set by the shell to its localised "new_tab" text. Defaults to Chinese.
using NewTabTitle = std::function<std::string()>;

class AppState {
 public:
  std::optional<DropHint> drop_hint;
  std::optional<Renaming> renaming;
  std::vector<WinState> windows;
  std::vector<ClosedTab> closed;
  std::optional<TabDrag> drag;
  WindowId next_window_id = 1;
  TabId next_tab_id = 1;
  NewTabTitle new_tab_title;

  static AppState new_seeded(const std::vector<std::string>& titles);

  // (added, tab id); a missing window adds nothing and uses up no id.
  std::pair<bool, TabId> new_tab(WindowId window);
  void close_tab(WindowId window, TabId tab);
  bool close_tab_recoverable(WindowId window, TabId tab);
  std::optional<std::pair<WindowId, TabId>> reopen_last_closed_tab(WindowId current);
  void set_active(WindowId window, TabId tab);
  void set_tab_content(WindowId window, TabId tab, ViewHandle view);
  void rename_tab_and_rebuild(WindowId window, TabId tab, std::string title);
  void reorder_within_window(WindowId window, TabId tab, float pointer_x);
  void move_tab(TabId tab, WindowId from, WindowId to, std::size_t index);
  std::optional<Tab> take_tab(WindowId window, TabId tab);
  std::optional<WindowId> pop_out(TabId tab, WindowId window);

  // Removes every window left without tabs (order kept) and returns their native handles.
  std::vector<NativeHandle> remove_empty_windows();

  // Removes windows whose native window has gone (closed as a whole, or by other means). Their
  // tabs are released with them, not put on the reopen stack: that stack holds the tabs the
  // user closed one by one, and a window's worth would push those out.
  bool remove_windows_gone(const std::vector<WindowId>& gone);

  WinState* win(WindowId window);
  const WinState* win(WindowId window) const;
  // The first window (in order) holding the tab.
  WinState* window_of(TabId tab);

  // MCP private-tab claim: gives the tab the private workspace title unless it already has
  // one, activates it; false when no window holds the tab.
  bool claim_private_tab(TabId tab);

  // Marker for a new tab: the first letter A..Y no tab carries, else Z when free, else '#'.
  char free_marker() const;
  bool marker_in_use(char m) const;

 private:
  void push_closed(ClosedTab entry);
};

// Title that the private-tab claim gives a workspace tab not yet marked private.
inline constexpr std::string_view kPrivateTabTitle = "MCP \u00b7 Workspace";
inline constexpr std::string_view kPrivateTabPrefix = "MCP \u00b7 ";

struct Placement {
  std::optional<std::size_t> display;
  Point origin;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// Places a window rectangle of `size` at `desired` on the first display containing `pointer`,
// pushed inside it; `relative` expresses the origin relative to that display.
Placement place_on_display(const std::vector<Rect>& displays, bool relative, Point pointer, Point desired, Size size);

}  // namespace ui_tab_popout
