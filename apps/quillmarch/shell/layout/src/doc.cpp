// Reading and writing the layout document.
#include <cmath>

#include <json_io/f32.hpp>
#include <json_io/record_io.hpp>
#include <quillmarch/layout.hpp>

namespace quillmarch::layout {

// These slots are also the member default of KlineSettings::ma, so a stored chart without "ma"
// gets all four, visible.
std::vector<MaSlot> default_ma_slots() { return {{7, true}, {25, true}, {99, true}, {200, true}}; }

// Only the volume pane starts expanded. The ratios serve twice: as the default of
// KlineSettings::panes and, through default_ratio, as the replacement for a ratio that cannot be
// written.
std::vector<PaneCfg> default_panes() {
  return {{"volume", 0.22, true}, {"cvd", 0.15, false},  {"oi", 0.15, false}, {"pulse", 0.15, false},
          {"depth", 0.15, false}, {"macd", 0.15, false}, {"rsi", 0.12, false}};
}

// The two maps are handled separately, so a tab with panels but no canvas size moves just its
// panels.
void LayoutDoc::rename_panel_key(const std::string& old_title, const std::string& new_title) {
  if (auto it = panels.find(old_title); it != panels.end()) {
    // The list is moved out before the erase destroys its node. Erasing before inserting also
    // makes a rename to the same title harmless: the entry is taken out and put back.
    auto list = std::move(it->second);
    panels.erase(it);
    panels[new_title] = std::move(list);
  }
  if (auto it = canvases.find(old_title); it != canvases.end()) {
    const CanvasSize c = it->second;
    canvases.erase(it);
    canvases[new_title] = c;
  }
}

namespace {

using json_io::Reader;

// Refuses a magnitude beyond f32's range, which would otherwise become an infinity.
bool read_f32(Reader& r, float& v) { return json_io::read_json(r, v); }

// The reader enforces the limit of 255, so the cast cannot cut off bits: a group of 300 fails the
// read instead of becoming 44. On failure v keeps its old value.
bool read_u8(Reader& r, std::uint8_t& v) {
  std::uint64_t x = 0;
  if (!r.read_uint(x, 255, "u8")) return false;
  v = static_cast<std::uint8_t>(x);
  return true;
}

}  // namespace

// A field read by one of the helpers above.
#define LAYOUT_FIELD_WITH(Type, member, presence, fn)                                       \
  ::json_io::Field {                                                                        \
#member, ::json_io::Presence::presence,                                                 \
        [](::json_io::Reader & r, void* p) { return fn(r, static_cast<Type*>(p)->member); } \
  }

namespace {

// Looks the kind up in default_panes, so "rsi" gives 0.12 and "volume" 0.22. A kind not in that
// list gets 0.15.
double default_ratio(const std::string& kind) {
  for (const auto& p : default_panes())
    if (p.kind == kind) return p.ratio;
  return 0.15;
}

// A JSON number cannot hold a non-finite value: the writer would put null there and the next
// start would refuse the whole file. A pane's ratio that cannot be written is written as its
// default.
double written_ratio(const PaneCfg& p) { return std::isfinite(p.ratio) ? p.ratio : default_ratio(p.kind); }

}  // namespace

// The document and the records inside it are read and written from these tables, in this key
// order; a panel without chart settings has no "kline".
JSON_IO_RECORD_IO(MaSlot);
// Both members must be present; a slot without "visible" makes the whole document unreadable.
JSON_IO_DEFINE_RECORD_IO(MaSlot, "MaSlot", JSON_IO_IO_FIELD(MaSlot, period, Required),
                         JSON_IO_IO_FIELD(MaSlot, visible, Required))

JSON_IO_RECORD_IO(PaneCfg);
// The ratio passes through written_ratio on its way out only. A NaN ratio on a "macd" pane is
// therefore written as 0.15, while the value in memory stays NaN.
JSON_IO_DEFINE_RECORD_IO(PaneCfg, "PaneCfg", JSON_IO_IO_FIELD(PaneCfg, kind, Required),
                         JSON_IO_IO_FIELD_WRITTEN_AS(PaneCfg, ratio, Required, written_ratio),
                         JSON_IO_IO_FIELD(PaneCfg, expanded, Required))

JSON_IO_RECORD_IO(KlineSettings);
// Every member may be missing and then keeps its initialiser from the struct, so {"interval":"1h"}
// alone reads as a default chart on 1h. A new setting should be added here as Default too, or
// files written before it would be refused.
JSON_IO_DEFINE_RECORD_IO(
    KlineSettings, "KlineSettings", JSON_IO_IO_FIELD(KlineSettings, interval, Default),
    JSON_IO_IO_FIELD(KlineSettings, style, Default), JSON_IO_IO_FIELD(KlineSettings, show_grid, Default),
    JSON_IO_IO_FIELD(KlineSettings, show_legend, Default), JSON_IO_IO_FIELD(KlineSettings, show_draw_rail, Default),
    JSON_IO_IO_FIELD(KlineSettings, show_crosshair, Default), JSON_IO_IO_FIELD(KlineSettings, show_countdown, Default),
    JSON_IO_IO_FIELD(KlineSettings, show_rays, Default), JSON_IO_IO_FIELD(KlineSettings, td, Default),
    JSON_IO_IO_FIELD(KlineSettings, vp, Default), JSON_IO_IO_FIELD(KlineSettings, tpo, Default),
    JSON_IO_IO_FIELD(KlineSettings, sessions, Default), JSON_IO_IO_FIELD(KlineSettings, vwap, Default),
    JSON_IO_IO_FIELD(KlineSettings, bubbles, Default), JSON_IO_IO_FIELD(KlineSettings, stats, Default),
    JSON_IO_IO_FIELD(KlineSettings, ma, Default), JSON_IO_IO_FIELD(KlineSettings, panes, Default))

JSON_IO_RECORD_IO(PanelEntry);
// Position, size and group go through the range-checking readers, and all of them are required.
// The chart settings are optional in both directions: they may be missing on reading, and an empty
// optional writes no key at all.
JSON_IO_DEFINE_RECORD_IO(PanelEntry, "PanelEntry", JSON_IO_IO_FIELD(PanelEntry, kind, Required),
                         JSON_IO_IO_ENTRY(PanelEntry, x, LAYOUT_FIELD_WITH(PanelEntry, x, Required, read_f32)),
                         JSON_IO_IO_ENTRY(PanelEntry, y, LAYOUT_FIELD_WITH(PanelEntry, y, Required, read_f32)),
                         JSON_IO_IO_ENTRY(PanelEntry, w, LAYOUT_FIELD_WITH(PanelEntry, w, Required, read_f32)),
                         JSON_IO_IO_ENTRY(PanelEntry, h, LAYOUT_FIELD_WITH(PanelEntry, h, Required, read_f32)),
                         JSON_IO_IO_ENTRY(PanelEntry, group, LAYOUT_FIELD_WITH(PanelEntry, group, Required, read_u8)),
                         JSON_IO_IO_FIELD_OMIT_NONE(PanelEntry, kline, Default))

JSON_IO_RECORD_IO(CanvasSize);
// A canvas needs both sides; half a size is refused on reading.
JSON_IO_DEFINE_RECORD_IO(CanvasSize, "CanvasSize",
                         JSON_IO_IO_ENTRY(CanvasSize, w, LAYOUT_FIELD_WITH(CanvasSize, w, Required, read_f32)),
                         JSON_IO_IO_ENTRY(CanvasSize, h, LAYOUT_FIELD_WITH(CanvasSize, h, Required, read_f32)))

JSON_IO_RECORD_IO(WindowSize);
// This has the same shape as CanvasSize, but the type is separate, so it needs its own table.
JSON_IO_DEFINE_RECORD_IO(WindowSize, "WindowSize",
                         JSON_IO_IO_ENTRY(WindowSize, w, LAYOUT_FIELD_WITH(WindowSize, w, Required, read_f32)),
                         JSON_IO_IO_ENTRY(WindowSize, h, LAYOUT_FIELD_WITH(WindowSize, h, Required, read_f32)))

namespace {

// One infinity or NaN in either value is enough to reject the pair.
bool finite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }

// A panel or a size holding a value that cannot be written is left out: its table would write
// it as null, which the next start refuses.
void write_panels(json_io::Writer& w, const std::map<std::string, std::vector<PanelEntry>>& panels) {
  // A tab whose panels are all left out still gets its key with an empty array, so the tab itself
  // remains known after reading back.
  w.begin_object();
  for (const auto& [tab, list] : panels) {
    w.key(tab);
    w.begin_array();
    for (const auto& e : list)
      if (finite(e.x, e.y) && finite(e.w, e.h)) write_json(w, e);
    w.end_array();
  }
  w.end_object();
}

// The check comes before the key, because a key written without a value would break the JSON. If
// no canvas passes, the result is an empty object.
void write_canvases(json_io::Writer& w, const std::map<std::string, CanvasSize>& canvases) {
  w.begin_object();
  for (const auto& [tab, c] : canvases)
    if (finite(c.w, c.h)) w.key(tab), write_json(w, c);
  w.end_object();
}

// Dereferences without a check of its own and relies on finite_window, given beside it in the
// LayoutDoc table, to accept only a present window.
void write_window(json_io::Writer& w, const std::optional<WindowSize>& window) { write_json(w, *window); }

// Keeps the "panels" key in the document even when the map is empty.
bool always(const std::map<std::string, std::vector<PanelEntry>>&) { return true; }
// The canvases only when there are some.
bool any(const std::map<std::string, CanvasSize>& canvases) { return !canvases.empty(); }
// The presence test must come first, since the sizes are read through the optional.
bool finite_window(const std::optional<WindowSize>& window) { return window && finite(window->w, window->h); }

}  // namespace

JSON_IO_RECORD_IO(LayoutDoc);
// Only "version" is required, so {"version":1} is a complete document with no tabs, no panels and
// no window. The members with a writer of their own take a second function that decides whether
// the key appears at all.
JSON_IO_DEFINE_RECORD_IO(LayoutDoc, "LayoutDoc", JSON_IO_IO_FIELD(LayoutDoc, version, Required),
                         JSON_IO_IO_FIELD(LayoutDoc, tabs, Default), JSON_IO_IO_FIELD(LayoutDoc, active, Default),
                         JSON_IO_IO_FIELD_WRITTEN_BY(LayoutDoc, panels, Default, write_panels, always),
                         JSON_IO_IO_FIELD_WRITTEN_BY(LayoutDoc, canvases, Default, write_canvases, any),
                         JSON_IO_IO_FIELD_WRITTEN_BY(LayoutDoc, window, Default, write_window, finite_window),
                         JSON_IO_IO_FIELD(LayoutDoc, window_maximized, Default))

std::optional<LayoutDoc> parse(std::string_view text, std::string* error) {
  // The text is turned into a document in one go: any bad member fails the whole read, and no
  // partly filled document is returned.
  auto r = json_io::from_text<LayoutDoc>(text);
  if (!r) {
    if (error) *error = r.error().to_string();
    return std::nullopt;
  }
  return std::move(*r);
}

std::string to_json(const LayoutDoc& d) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  // Uses the same tables as parse, so a document made only of writable values reads back equal.
  write_json(w, d);
  return out;
}

namespace {

// The match is exact in number and order. A missing tab is a mismatch, and the size comparison
// comes before the loop so that the index stays inside the list.
bool kinds_are(const LayoutDoc& d, const std::string& tab, std::initializer_list<std::string_view> kinds) {
  auto it = d.panels.find(tab);
  if (it == d.panels.end() || it->second.size() != kinds.size()) return false;
  std::size_t i = 0;
  for (auto k : kinds)
    if (it->second[i++].kind != k) return false;
  return true;
}

}  // namespace

// The two steps are chained: the first may create the "tab_market_watch" key that the second looks
// for, so their order matters. Running it again on its own result changes nothing, because the old
// titles are gone and the trades panel is no longer in group 99.
bool upgrade(LayoutDoc& d) {
  bool save = false;
  // The first generation's default tabs had display titles instead of keys.
  if (d.tabs == std::vector<std::string>{"行情查看", "聪明钱", "新标签"} &&
      kinds_are(d, "行情查看", {"panel_market_table", "panel_orderbook_live", "panel_kline", "panel_trades"}) &&
      kinds_are(d, "聪明钱",
                {"panel_smart_money", "panel_smart_kline", "panel_smart_hyperdash", "panel_smart_positions"}) &&
      kinds_are(d, "新标签", {"panel_ai", "panel_market_table", "panel_kline"})) {
    d.rename_panel_key("行情查看", "tab_market_watch");
    d.rename_panel_key("聪明钱", "tab_smart_money");
    d.rename_panel_key("新标签", "tab_ai_research");
    // The new list has the same length and order as the old one, so the stored active index still
    // points at the same tab.
    d.tabs = {"tab_market_watch", "tab_smart_money", "tab_ai_research"};
    save = true;
  }
  // The market-watch trades panel joins the other three panels' group.
  if (kinds_are(d, "tab_market_watch", {"panel_market_table", "panel_orderbook_live", "panel_kline", "panel_trades"})) {
    auto& list = d.panels["tab_market_watch"];
    // Groups 2, 2, 2, 99 become 2, 2, 2, 2. Any other combination, such as a chart in group 1, is
    // taken as it is. The indexes are valid because kinds_are has just confirmed four panels.
    if (list[0].group == 2 && list[1].group == 2 && list[2].group == 2 && list[3].group == 99) {
      list[3].group = 2;
      save = true;
    }
  }
  return save;
}

}  // namespace quillmarch::layout
