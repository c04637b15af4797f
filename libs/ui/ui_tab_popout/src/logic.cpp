/*
 * Works out numbers and texts for the tab strip and its windows: chip sizes, scroll offsets, tab
 * indexes, window positions and sizes, checked titles and chrome texts. The functions change no
 * state and answer from their arguments; an empty optional tells the caller that there is nothing
 * to do or show.
 */
#include <algorithm>
#include <cmath>

#include <ui_tab_popout/logic.hpp>
#include <unicode_text/unicode_text.hpp>

namespace ui_tab_popout {

ChipLayout chip_layout(float window_width, std::size_t n, std::optional<float> frozen) {
  const float w = std::max(window_width, 0.0f);
  ChipLayout out;
  if (n == 0) {
    out = ChipLayout{kChipMax, false};
  } else {
    const float nf = static_cast<float>(n);
    const float gaps = 4.0f * (nf - 1);
    // The chips at minimum width are tested against the window width less 154. If they fit, 800 px
    // with 4 chips gives (800 - 102 - 12) / 4 = 171.5 before clamping.
    if (nf * kChipMin + gaps > w - 60 - 44 - 26 - 16 - 8) {
      out = ChipLayout{kChipMin, true};
    } else {
      out = ChipLayout{std::clamp((w - 60 - 26 - 8 - 8 - gaps) / nf, kChipMin, kChipMax), false};
    }
  }
  // A frozen width replaces only the width; the flag stays as computed.
  if (frozen) out.width = *frozen;
  return out;
}

std::optional<Rect> drop_marker(const WinState& w, std::size_t i) {
  const std::size_t n = w.tabs.size();
  if (i < n) {
    if (const Rect* r = w.chip_of(w.tabs[i].id)) return Rect{r->x - 3, r->y, 2, r->height};
    return std::nullopt;
  }
  if (n > 0) {
    if (const Rect* r = w.chip_of(w.tabs.back().id)) return Rect{r->x + r->width + 1, r->y, 2, r->height};
  }
  return std::nullopt;
}

float scroll_into_view(float o, float view_left, float view_right, float chip_left, float chip_right) {
  float out = o;
  if (chip_right > view_right) out = o - (chip_right - view_right);
  if (chip_left < view_left) out = out + (view_left - chip_left);
  return out;
}

std::optional<float> wheel_to_horizontal(float dx, float dy, bool in_lines) {
  // Equal deltas also give no value, and so does NaN.
  if (!(std::fabs(dy) > std::fabs(dx))) return std::nullopt;
  return in_lines ? kWheelLine * dy : dy;
}

std::optional<std::size_t> next_tab_index(std::size_t a, std::size_t n) {
  if (n < 2) return std::nullopt;
  // An index past the end counts as the last tab, so a = 7 with n = 3 wraps to 0.
  return (std::min(a, n - 1) + 1) % n;
}

std::optional<std::size_t> previous_tab_index(std::size_t a, std::size_t n) {
  if (n < 2) return std::nullopt;
  // Adding n before taking 1 keeps the unsigned value from going below zero: a = 0 with n = 3
  // gives 2.
  return (std::min(a, n - 1) + n - 1) % n;
}

// From 9 up, k means the last tab, so 9 with four tabs gives index 3. The tab already at index a
// gives nothing.
std::optional<std::size_t> numbered_tab_index(int k, std::size_t a, std::size_t n) {
  std::size_t kk = k >= 9 ? n : static_cast<std::size_t>(std::max(k, 0));
  if (kk >= 1 && kk <= n && kk != a + 1) return kk - 1;
  return std::nullopt;
}

Point popout_origin(Point o, std::size_t windows) {
  const float step = 28.0f * static_cast<float>(windows);
  return Point{o.x + 40 + step, o.y + 56 + step};
}

bool fullscreen_controls_after(bool shown, bool fullscreen, Point p) {
  if (!fullscreen) return false;
  if (p.x <= 8 || p.y <= 8) return true;
  // Once shown, the controls stay over a larger area than the 8 px edge that brings them up.
  return shown && (p.x <= 176 || p.y <= 64);
}

std::optional<std::string> rename_result(const AppState& state, WindowId window, TabId tab, std::string_view text) {
  const std::string_view t = unicode_text::trim(text);
  if (t.empty()) return std::nullopt;
  std::string_view old;
  if (const WinState* w = state.win(window))
    if (auto i = w->index_of(tab)) old = w->tabs[*i].title;
  // A title that another tab has in any window is refused.
  for (const auto& w : state.windows)
    for (const auto& x : w.tabs)
      if (!(w.id == window && x.id == tab) && x.title == t) return std::nullopt;
  if (t == old) return std::nullopt;
  return std::string(t);
}

namespace {
struct ChromeRow {
  std::string_view key, en, zh;
};
constexpr ChromeRow kChrome[] = {
    {"menu_close", "Close Window", "\u5173\u95ed\u7a97\u53e3"},
    {"menu_popout", "Pop Out Window", "\u5f39\u51fa\u7a97\u53e3"},
    {"menu_rename", "Rename", "\u91cd\u547d\u540d"},
    {"new_tab", "New Tab", "\u65b0\u6807\u7b7e"},
    {"sidebar_collapse", "Collapse", "\u6536\u8d77"},
};
std::optional<std::string_view> chrome_lookup(std::string_view locale, std::string_view key) {
  for (const auto& r : kChrome) {
    if (r.key != key) continue;
    if (locale == "en") return r.en;
    if (locale == "zh-CN") return r.zh;
    return std::nullopt;
  }
  return std::nullopt;
}
}  // namespace

std::string chrome_in(std::string_view locale, std::string_view key, std::string_view fallback, bool has_resolver) {
  if (!has_resolver) return std::string(fallback);
  // The locale is cut back at its last dash until it matches: en-US becomes en, while zh-TW
  // becomes zh, matches nothing and ends up with English.
  std::string_view loc = locale;
  while (true) {
    if (auto v = chrome_lookup(loc, key)) return std::string(*v);
    auto dash = loc.rfind('-');
    if (dash == std::string_view::npos) break;
    loc = loc.substr(0, dash);
  }
  if (auto v = chrome_lookup("en", key)) return std::string(*v);
  return std::string(key);
}

Size resolve_default_window_size(std::optional<Size> configured, std::optional<Size> main_display) {
  if (configured) return *configured;
  // A 1000 x 600 display gives 618 x 370.8, which is raised to 640 x 420.
  if (main_display)
    return Size{std::max(0.618f * main_display->width, 640.0f), std::max(0.618f * main_display->height, 420.0f)};
  return Size{1186.56f, 667.44f};
}

}  // namespace ui_tab_popout
