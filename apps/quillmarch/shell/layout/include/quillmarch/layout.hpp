#pragma once
// The layout document `layout.json` in the configuration directory: open tabs, each tab's
// floating panels with places, sizes, link groups and chart settings, canvas sizes, and the
// main window's size and maximised state. One process-wide copy behind one lock; every
// change is written at once.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmarch::layout {

struct MaSlot {
  std::uint64_t period = 0;
  bool visible = true;
  friend bool operator==(const MaSlot&, const MaSlot&) = default;
};

struct PaneCfg {
  std::string kind;  // "volume", "macd", "rsi", "cvd", "oi", "pulse", "depth"
  double ratio = 0;
  bool expanded = false;
  friend bool operator==(const PaneCfg&, const PaneCfg&) = default;
};

std::vector<MaSlot> default_ma_slots();
std::vector<PaneCfg> default_panes();

struct KlineSettings {
  std::string interval = "15m";
  std::string style = "candle";
  bool show_grid = true;
  bool show_legend = true;
  bool show_draw_rail = true;
  bool show_crosshair = true;
  bool show_countdown = true;
  bool show_rays = true;
  bool td = true;
  bool vp = true;
  bool tpo = false;
  bool sessions = false;
  bool vwap = true;
  bool bubbles = false;
  bool stats = false;
  std::vector<MaSlot> ma = default_ma_slots();
  std::vector<PaneCfg> panes = default_panes();
  friend bool operator==(const KlineSettings&, const KlineSettings&) = default;
};

struct PanelEntry {
  std::string kind;  // the panel kind's title key, such as "panel_kline"
  float x = 0, y = 0, w = 0, h = 0;
  std::uint8_t group = 0;
  std::optional<KlineSettings> kline;
  friend bool operator==(const PanelEntry&, const PanelEntry&) = default;
};

struct CanvasSize {
  float w = 0, h = 0;
  friend bool operator==(const CanvasSize&, const CanvasSize&) = default;
};
struct WindowSize {
  float w = 0, h = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct LayoutDoc {
  std::uint32_t version = 1;
  std::vector<std::string> tabs;
  std::uint64_t active = 0;
  std::map<std::string, std::vector<PanelEntry>> panels;
  std::map<std::string, CanvasSize> canvases;
  std::optional<WindowSize> window;
  bool window_maximized = false;

  // Moves the panel list and canvas size stored under `old_title` to `new_title`, replacing
  // what is stored there; nothing happens for a title without an entry.
  void rename_panel_key(const std::string& old_title, const std::string& new_title);
};

// The document text: two-space pretty JSON, map members in ascending byte order.
std::string to_json(const LayoutDoc& doc);
// Parses layout.json text (without the upgrades); the error is the reader's message.
std::optional<LayoutDoc> parse(std::string_view text, std::string* error = nullptr);
// Applies the upgrades of older layouts; true when the result should be saved.
bool upgrade(LayoutDoc& doc);

// ---- the process-wide document -----------------------------------------------------------

std::optional<std::vector<PanelEntry>> panels_for(const std::string& tab);
std::optional<std::pair<float, float>> canvas_size_for(const std::string& tab);
std::optional<std::pair<std::vector<std::string>, std::uint64_t>> saved_tabs();
void set_tabs(const std::vector<std::string>& titles, std::uint64_t active);
void set_panels(const std::string& tab, std::vector<PanelEntry> entries,
                std::optional<std::pair<float, float>> canvas = std::nullopt);
void rename_panels(const std::string& old_title, const std::string& new_title);
void note_window_state(bool maximized, float w, float h);
void persist_window_size_if_changed();
std::optional<std::pair<float, float>> saved_window_size();
bool saved_window_maximized();

namespace detail {
// Forgets the loaded document and the last-seen window state (tests change directories).
void reset_for_tests();
}  // namespace detail

}  // namespace quillmarch::layout
