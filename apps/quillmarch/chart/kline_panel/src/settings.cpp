// The panel's settings: taking a saved record and producing one from the current state.
#include <algorithm>
#include <cmath>
#include <iterator>

#include <hl_candle_snapshot/interval.hpp>
#include <quillmarch/kline_panel.hpp>
#include <quillmarch/layout.hpp>

#include "panel_internal.hpp"

namespace quillmarch::kline_panel {

namespace {

// Saved names of the styles, indexed by the style constants.
constexpr std::string_view kStyleNames[] = {"candle", "heiken_ashi", "line", "area"};
// The index in kStyleNames is the style value itself, so reordering either side would make saved
// names load as another style. The build stops here instead.
static_assert(kStyleNames[kStyleCandles] == "candle" && kStyleNames[kStyleHeikinAshi] == "heiken_ashi" &&
              kStyleNames[kStyleLine] == "line" && kStyleNames[kStyleArea] == "area");

}  // namespace

// Takes over a saved record field by field and repairs what is out of range. An unknown style name
// keeps the current style, and an unknown interval leaves the current one in place.
void KlinePanel::apply_settings(const layout::KlineSettings& s) {
  show_grid = s.show_grid;
  show_legend = s.show_legend;
  show_draw_rail = s.show_draw_rail;
  show_crosshair = s.show_crosshair;
  show_countdown = s.show_countdown;
  show_rays = s.show_rays;
  show_td = s.td;
  show_vp = s.vp;
  show_tpo = s.tpo;
  show_sessions = s.sessions;
  show_vwap = s.vwap;
  show_bubbles = s.bubbles;
  show_stats = s.stats;

  if (const auto it = std::find(std::begin(kStyleNames), std::end(kStyleNames), s.style); it != std::end(kStyleNames))
    style = static_cast<std::uint8_t>(it - std::begin(kStyleNames));

  // There are four slots whatever the record holds. Missing entries keep the slot's present
  // values, and extra ones are ignored. Periods are forced into 1 to 1000, so 0 becomes 1 and 5000
  // becomes 1000.
  ma_slots.resize(4);
  for (std::size_t i = 0; i < std::min<std::size_t>(s.ma.size(), 4); ++i)
    ma_slots[i] = {std::clamp<std::uint64_t>(s.ma[i].period, 1, 1000), s.ma[i].visible};

  std::vector<kline_layout::PaneCfg> next;
  const auto has = [&next](kline_layout::SubPaneKind k) {
    return std::any_of(next.begin(), next.end(), [k](const auto& p) { return p.kind == k; });
  };
  // Saved order is kept. Unknown kinds are skipped, and of two entries of the same kind the first
  // wins.
  for (const auto& cfg : s.panes) {
    const auto kind = kline_layout::parse_str(cfg.kind);
    if (!kind || has(*kind)) continue;
    // NaN is no ratio at all: it takes the smallest share.
    const double ratio = std::isnan(cfg.ratio) ? 0.05 : std::clamp(cfg.ratio, 0.05, 0.5);
    next.push_back({*kind, ratio, cfg.expanded});
  }
  // Kinds missing from the record are appended with their defaults, so a record that names fewer
  // panes still gives a full set.
  for (const auto& def : layout::default_panes())
    if (const auto kind = kline_layout::parse_str(def.kind); kind && !has(*kind))
      next.push_back({*kind, def.ratio, def.expanded});
  panes = std::move(next);

  if (hl_candle_snapshot::is_interval(s.interval)) set_interval(s.interval);

  // Taken after all changes, so it holds the repaired values and not the raw record: a saved ratio
  // of 0.9 is remembered as 0.5.
  saved_settings = settings_snapshot();
  host_.repaint();
}

// Builds the counterpart of the record that apply_settings reads. A field added to one must be
// added to the other, or it is lost between saving and loading.
layout::KlineSettings KlinePanel::settings_snapshot() const {
  layout::KlineSettings s;
  s.interval = interval;
  // The index is limited to the last name, so a style value out of range is written as area
  // instead of reading past the table.
  s.style = std::string(kStyleNames[std::min<std::size_t>(style, std::size(kStyleNames) - 1)]);
  s.show_grid = show_grid;
  s.show_legend = show_legend;
  s.show_draw_rail = show_draw_rail;
  s.show_crosshair = show_crosshair;
  s.show_countdown = show_countdown;
  s.show_rays = show_rays;
  s.td = show_td;
  s.vp = show_vp;
  s.tpo = show_tpo;
  s.sessions = show_sessions;
  s.vwap = show_vwap;
  s.bubbles = show_bubbles;
  s.stats = show_stats;
  s.ma = ma_slots;
  // Clears whatever panes a new record starts with, so the list holds just the panel's own.
  s.panes.clear();
  for (const auto& p : panes) s.panes.push_back({std::string(kline_layout::name(p.kind)), p.ratio, p.expanded});
  return s;
}

}  // namespace quillmarch::kline_panel
