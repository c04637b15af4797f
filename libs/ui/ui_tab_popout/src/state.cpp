/*
 * Holds the model of windows and tabs without touching native windows. Tabs change windows through
 * take_tab, which removes a tab with its chip bounds and rename state; moving, popping out and
 * closing build on it and decide where the tab goes next. A window may be left with no tabs until
 * remove_empty_windows is called, which returns the handles the caller must close. Pointers to
 * windows, tabs or chip bounds hold only until the list behind them changes.
 */
#include <algorithm>

#include <ui_tab_popout/state.hpp>

namespace ui_tab_popout {

const Rect* WinState::chip_of(TabId tab) const {
  for (const auto& [id, r] : chip_bounds)
    if (id == tab) return &r;
  return nullptr;
}

// Keeps one entry per tab by overwriting an existing one, so chip_of never meets an outdated
// duplicate.
void WinState::set_chip_bounds(TabId tab, Rect r) {
  for (auto& [id, old] : chip_bounds)
    if (id == tab) {
      old = r;
      return;
    }
  chip_bounds.emplace_back(tab, r);
}

std::optional<std::size_t> WinState::index_of(TabId tab) const {
  for (std::size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i].id == tab) return i;
  return std::nullopt;
}

// The result is an insertion index from 0 to the number of tabs: with centres at 50, 150 and 250,
// x = 160 gives 2. A tab with no known bounds counts as lying to the left.
std::size_t WinState::count_left_of(float x) const {
  std::size_t n = 0;
  for (const auto& t : tabs) {
    const Rect* r = chip_of(t.id);
    if (r == nullptr || x > r->centre_x()) ++n;
  }
  return n;
}

AppState AppState::new_seeded(const std::vector<std::string>& titles) {
  AppState s;
  WinState w;
  w.id = s.next_window_id++;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    Tab t;
    t.title = titles[i];
    t.id = s.next_tab_id++;
    // The first 26 tabs get A to Z; from the 27th on they share '#'.
    t.marker = i < 26 ? static_cast<char>('A' + i) : '#';
    t.fresh = false;
    w.tabs.push_back(std::move(t));
  }
  s.windows.push_back(std::move(w));
  return s;
}

bool AppState::marker_in_use(char m) const {
  for (const auto& w : windows)
    for (const auto& t : w.tabs)
      if (t.marker == m) return true;
  return false;
}

// Only tabs in open windows count, so the marker of a closed tab can be given out again.
char AppState::free_marker() const {
  for (char c = 'A'; c <= 'Y'; ++c)
    if (!marker_in_use(c)) return c;
  return marker_in_use('Z') ? '#' : 'Z';
}

WinState* AppState::win(WindowId window) {
  for (auto& w : windows)
    if (w.id == window) return &w;
  return nullptr;
}

const WinState* AppState::win(WindowId window) const {
  for (const auto& w : windows)
    if (w.id == window) return &w;
  return nullptr;
}

WinState* AppState::window_of(TabId tab) {
  for (auto& w : windows)
    if (w.index_of(tab)) return &w;
  return nullptr;
}

std::pair<bool, TabId> AppState::new_tab(WindowId window) {
  Tab t;
  t.marker = free_marker();
  t.title = new_tab_title ? new_tab_title() : std::string("\u65b0\u6807\u7b7e");
  t.id = next_tab_id;
  t.fresh = true;
  WinState* w = win(window);
  // The id in a failed result is not used up; the counter moves on only once a tab has been added.
  if (w == nullptr) return {false, t.id};
  w->tabs.push_back(std::move(t));
  w->active = w->tabs.size() - 1;
  ++next_tab_id;
  return {true, w->tabs.back().id};
}

std::optional<Tab> AppState::take_tab(WindowId window, TabId tab) {
  WinState* w = win(window);
  if (w == nullptr) return std::nullopt;
  auto idx = w->index_of(tab);
  if (!idx) return std::nullopt;
  Tab out = std::move(w->tabs[*idx]);
  w->tabs.erase(w->tabs.begin() + static_cast<std::ptrdiff_t>(*idx));
  std::erase_if(w->chip_bounds, [&](const auto& e) { return e.first == tab; });
  // Keeps the active index inside the list: taking the last of three tabs while it is active moves
  // it from 2 to 1, and an empty window has 0.
  if (w->active >= w->tabs.size()) w->active = w->tabs.empty() ? 0 : w->tabs.size() - 1;
  if (renaming && renaming->window == window && renaming->tab == tab) renaming.reset();
  return out;
}

void AppState::close_tab(WindowId window, TabId tab) { (void)take_tab(window, tab); }

void AppState::push_closed(ClosedTab entry) {
  // A full list drops its oldest entry to make room.
  if (closed.size() >= kMaxClosed) closed.erase(closed.begin());
  closed.push_back(std::move(entry));
}

bool AppState::close_tab_recoverable(WindowId window, TabId tab) {
  WinState* w = win(window);
  if (w == nullptr) return false;
  auto idx = w->index_of(tab);
  if (!idx) return false;
  auto t = take_tab(window, tab);
  // The index was read before take_tab, since afterwards the tab's old place is no longer known.
  push_closed(ClosedTab{window, *idx, std::move(*t)});
  return true;
}

// The tab returns to its old window at its old index, cut to the tabs there now: index 3 with two
// tabs left becomes 2. If that window is gone, it goes to the end of the current window or else of
// the first one.
std::optional<std::pair<WindowId, TabId>> AppState::reopen_last_closed_tab(WindowId current) {
  if (closed.empty() || windows.empty()) return std::nullopt;
  WinState* target = win(closed.back().window);
  const bool home = target != nullptr;
  if (target == nullptr) target = win(current);
  if (target == nullptr) target = &windows.front();
  ClosedTab entry = std::move(closed.back());
  closed.pop_back();
  // Another tab may have received this marker while the tab was closed.
  if (marker_in_use(entry.tab.marker)) entry.tab.marker = free_marker();
  const TabId id = entry.tab.id;
  std::size_t at = home ? std::min(entry.index, target->tabs.size()) : target->tabs.size();
  target->tabs.insert(target->tabs.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry.tab));
  target->active = at;
  return std::pair{target->id, id};
}

void AppState::set_active(WindowId window, TabId tab) {
  WinState* w = win(window);
  if (w == nullptr) return;
  if (auto idx = w->index_of(tab)) w->active = *idx;
}

void AppState::set_tab_content(WindowId window, TabId tab, ViewHandle view) {
  WinState* w = win(window);
  if (w == nullptr) return;
  auto idx = w->index_of(tab);
  if (!idx) return;
  w->tabs[*idx].content = std::move(view);
  w->tabs[*idx].fresh = false;
}

void AppState::rename_tab_and_rebuild(WindowId window, TabId tab, std::string title) {
  WinState* w = win(window);
  if (w == nullptr) return;
  auto idx = w->index_of(tab);
  if (!idx) return;
  w->tabs[*idx].title = std::move(title);
  // The old view is dropped, so the tab has no content until set_tab_content supplies a new one.
  w->tabs[*idx].content.reset();
}

// The index counts the target's tabs after the tab has been taken out, which matters when from and
// to are the same window. If the target does not exist, the tab goes to the end of its source
// window and is not lost.
void AppState::move_tab(TabId tab, WindowId from, WindowId to, std::size_t index) {
  auto t = take_tab(from, tab);
  if (!t) return;
  if (WinState* dst = win(to)) {
    std::size_t at = std::min(index, dst->tabs.size());
    dst->tabs.insert(dst->tabs.begin() + static_cast<std::ptrdiff_t>(at), std::move(*t));
    dst->active = at;
  } else if (WinState* src = win(from)) {
    src->tabs.push_back(std::move(*t));
    src->active = src->tabs.size() - 1;
  }
}

void AppState::reorder_within_window(WindowId window, TabId tab, float pointer_x) {
  WinState* w = win(window);
  if (w == nullptr) return;
  auto c = w->index_of(tab);
  std::size_t n = w->count_left_of(pointer_x);
  // The count includes the dragged tab when that lies left of the drop point, so one is taken off.
  // With A, B, C centred at 50, 150 and 250, dropping A at 160 counts 2, inserts at 1 and gives B,
  // A, C.
  std::size_t target = (c && *c < n) ? n - 1 : n;
  move_tab(tab, window, window, target);
}

// The source window may be left empty, and the new one has no handle until it is opened. Adding it
// can move the window list in memory.
std::optional<WindowId> AppState::pop_out(TabId tab, WindowId window) {
  auto t = take_tab(window, tab);
  if (!t) return std::nullopt;
  WinState w;
  w.id = next_window_id++;
  w.tabs.push_back(std::move(*t));
  windows.push_back(std::move(w));
  return windows.back().id;
}

// Unknown or repeated ids are skipped. The tabs go with their window and are not put on the closed
// list.
bool AppState::remove_windows_gone(const std::vector<WindowId>& gone) {
  bool any = false;
  for (WindowId id : gone) {
    if (win(id) == nullptr) continue;
    any = true;
    if (renaming && renaming->window == id) renaming.reset();
    std::erase_if(windows, [&](const WinState& x) { return x.id == id; });
    if (drop_hint && drop_hint->window == id) drop_hint.reset();
  }
  return any;
}

std::vector<NativeHandle> AppState::remove_empty_windows() {
  std::vector<NativeHandle> handles;
  std::erase_if(windows, [&](const WinState& w) {
    if (!w.tabs.empty()) return false;
    // A window that was never opened has no handle, so it is removed without being reported.
    if (w.handle) handles.push_back(*w.handle);
    return true;
  });
  return handles;
}

bool AppState::claim_private_tab(TabId tab) {
  WinState* w = window_of(tab);
  if (w == nullptr) return false;
  const Tab& t = w->tabs[*w->index_of(tab)];
  // A title that already has the prefix is kept along with the tab's content; any other is
  // replaced, which also drops the content.
  if (!std::string_view(t.title).starts_with(kPrivateTabPrefix))
    rename_tab_and_rebuild(w->id, tab, std::string(kPrivateTabTitle));
  set_active(w->id, tab);
  return true;
}

Placement place_on_display(const std::vector<Rect>& displays, bool relative, Point pointer, Point desired, Size size) {
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const Rect& d = displays[i];
    if (!d.contains(pointer)) continue;
    auto clamp = [](float want, float lo, float extent, float len) {
      if (want < lo) return lo;
      // A window larger than the display is aligned to its left or top edge. For a display at 1920
      // with width 1000, a 400 wide window wanted at 2700 lands at 2520, or 600 when relative.
      return std::max(std::min(want, lo + extent - len), lo);
    };
    Point o{clamp(desired.x, d.x, d.width, size.width), clamp(desired.y, d.y, d.height, size.height)};
    if (relative) o = Point{o.x - d.x, o.y - d.y};
    return Placement{i, o};
  }
  // With the pointer on no display, the wish is returned unclamped and global, even if a relative
  // origin was asked for.
  return Placement{std::nullopt, desired};
}

}  // namespace ui_tab_popout
