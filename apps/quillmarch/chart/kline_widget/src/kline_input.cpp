#include <quillmarch/kline_input.hpp>

#include <algorithm>
#include <cmath>

#include <quillmarch/i18n.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::kline_widget {

using kline_panel::kPlotInset;
using kline_panel::kPlotLeft;
using kline_panel::KlinePanel;
using kline_panel::Point;

bool pointer_left(KlinePanel& panel, InputState& st) {
  panel.hover_point.reset();
  panel.hovered_bar.reset();
  st.divider_hover = false;
  panel.scroll_axis_lock.reset();
  return true;
}

bool pinch(KlinePanel& panel, Point pos, float delta) {
  panel.hover_point = pos;
  panel.scroll_axis_lock.reset();
  if (!panel.chart_bounds) return false;
  const auto& b = *panel.chart_bounds;
  const float factor = std::clamp(1 + delta, kPinchMin, kPinchMax);
  if (std::isnan(factor)) return false;
  const float plot_w = std::max(b.width - kPlotInset, 1.0f);
  if (!panel.zoom_x_at(plot_w, pos.x - b.x - kPlotLeft, 1 / factor)) return false;
  if (panel.first_visible <= kline_panel::kHistoryPrefetchIndex) panel.fetch_more_history();
  panel.hovered_bar = panel.hovered_bar_at(pos.x);
  return true;
}

bool right_press(KlinePanel& panel, InputState& st, Point pos) {
  st.menu_price.reset();
  if (panel.chart_bounds) st.menu_price = panel.price_at_canvas_y(pos.y - panel.chart_bounds->y);
  return true;
}

bool left_release(KlinePanel& panel, InputState& st, bool outside) {
  st.panning = false;
  st.divider_drag.reset();
  if (outside) {
    st.divider_hover = false;
    panel.hover_point.reset();
    panel.hovered_bar.reset();
    panel.scroll_axis_lock.reset();
  }
  return true;
}

std::uint32_t menu_price_decimals(const KlinePanel& panel) {
  const auto& bars = panel.shown();
  const auto& m = panel.market;
  if (bars.empty()) {
    const std::uint32_t limit = m.spot ? 8 : 6;
    return limit > m.sz_decimals ? limit - m.sz_decimals : 0;
  }
  const auto h = panel.hovered_bar;
  const double close = h && *h < bars.size() ? bars[*h].close : bars.back().close;
  return self_tick_lot::display_decimals(m.sz_decimals, m.spot, close);
}

namespace {

std::string with_price(std::string_view key, const std::string& price) {
  return quillmarch::t(key, {{"price", price}});
}

}  // namespace

std::vector<MenuItem> context_menu(const KlinePanel& panel, const InputState& st, bool alerts) {
  std::vector<MenuItem> items;
  const MenuItem sep{};
  if (panel.replay) {
    items.push_back({MenuAction::ExitReplay, quillmarch::t("kline_menu_replay_exit")});
  } else {
    MenuItem it{MenuAction::EnterReplay, quillmarch::t("kline_menu_replay")};
    it.bar = panel.hovered_bar.value_or(panel.first_visible);
    items.push_back(it);
  }
  items.push_back(sep);
  items.push_back({MenuAction::ResetView, quillmarch::t("kline_menu_reset")});
  items.push_back({MenuAction::AutoFit, quillmarch::t("kline_menu_autofit")});
  items.push_back({MenuAction::FitPanes, quillmarch::t("kline_menu_fitpanes")});
  if (st.menu_price) {
    const double p = *st.menu_price;
    const std::string text = self_tick_lot::format_dp(menu_price_decimals(panel), p);
    items.push_back(sep);
    if (alerts) items.push_back({MenuAction::Alert, with_price("kline_menu_alert", text), 0, p, text});
    items.push_back({MenuAction::Copy, with_price("kline_menu_copy", text), 0, p, text});
  }
  if (!panel.drawings.empty()) {
    items.push_back(sep);
    items.push_back({MenuAction::ClearDrawings,
                     quillmarch::t("kline_menu_clear_draw") + " (" + std::to_string(panel.drawings.size()) + ")"});
  }
  items.push_back(sep);
  items.push_back({MenuAction::Settings, quillmarch::t("kline_menu_settings")});
  return items;
}

}  // namespace quillmarch::kline_widget
