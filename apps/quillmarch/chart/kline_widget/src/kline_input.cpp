/*
 * Applies pointer, wheel and key input to the chart model and derives the context menu, price
 * alerts and view switches from it, without any Qt type. A left press decides what the gesture is:
 * it either finishes at once or leaves a mark, in InputState for a pan or divider drag and in the
 * panel for a draft or drawing drag. Pointer moves read those marks to choose what to move, and
 * the release clears the pan and divider marks and hands drawing work to the panel. A right press
 * stores the price that the menu items are later built from, so it has to come first.
 */
#include <quillmarch/kline_input.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>
#include <variant>

#include <quillmarch/i18n.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::kline_widget {

using kline_panel::KlinePanel;
using kline_panel::kPlotInset;
using kline_panel::kPlotLeft;
using kline_panel::Point;

// The button state is left alone: a running pan or divider drag is not ended here, so callers
// check for one first.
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
  // A delta of 0.25 gives a factor of 1.25, and the zoom call gets the inverse, 0.8, as the scale
  // for the bar count. A delta of -0.9 would give 0.1 and is held at 0.2, which also keeps the
  // division below away from zero.
  const float factor = std::clamp(1 + delta, kPinchMin, kPinchMax);
  // std::clamp passes NaN through, because its comparisons are all false, so the test works after
  // the clamp.
  if (std::isnan(factor)) return false;
  const float plot_w = std::max(b.width - kPlotInset, 1.0f);
  if (!panel.zoom_x_at(plot_w, pos.x - b.x - kPlotLeft, 1 / factor)) return false;
  // Zooming out can bring the oldest loaded bars into view, so more history is requested near the
  // start of the data.
  if (panel.first_visible <= kline_panel::kHistoryPrefetchIndex) panel.fetch_more_history();
  // The zoom moves bars under a resting pointer, so the hovered bar is looked up again after it.
  panel.hovered_bar = panel.hovered_bar_at(pos.x);
  return true;
}

bool right_press(KlinePanel& panel, InputState& st, Point pos) {
  // Cleared first, so a press before the first paint cannot offer the price of an earlier press.
  st.menu_price.reset();
  if (panel.chart_bounds) st.menu_price = panel.price_at_canvas_y(pos.y - panel.chart_bounds->y);
  return true;
}

bool left_release(KlinePanel& panel, InputState& st, bool outside) {
  // Runs on every left release, including those that end a pan, so the panel itself has to tell
  // whether there is drawing work to commit.
  panel.commit_draw();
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
    // Spot with 2 size decimals gives 8 - 2 = 6. The comparison guards the unsigned subtraction,
    // which would wrap to a huge number if the size decimals exceeded the limit.
    return limit > m.sz_decimals ? limit - m.sz_decimals : 0;
  }
  const auto h = panel.hovered_bar;
  // The hovered index can be older than the current bar list, so it is checked against the size
  // before use.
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
    // Replay starts at the hovered bar, or at the left edge of the view when the pointer is on
    // none.
    it.bar = panel.hovered_bar.value_or(panel.first_visible);
    items.push_back(it);
  }
  items.push_back(sep);
  items.push_back({MenuAction::ResetView, quillmarch::t("kline_menu_reset")});
  items.push_back({MenuAction::AutoFit, quillmarch::t("kline_menu_autofit")});
  items.push_back({MenuAction::FitPanes, quillmarch::t("kline_menu_fitpanes")});
  // The separator is added inside the condition, so a press off the main pane leaves no empty
  // group. Copy stays available without an alert store.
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

// ---- press, move, wheel and keys ------------------------------------------------------------

namespace quillmarch::kline_widget {

namespace kd = kline_draw;
namespace kl = kline_layout;

namespace {

// The sub-pane whose separator lies within grab distance of a canvas y. Pointer positions
// travel as 32-bit floats, so the distance allows for their rounding.
std::optional<std::size_t> separator_near(const kl::PaneLayout& layout, double y) {
  // Collapsed panes are passed over, so their separators cannot be grabbed. With two separators in
  // reach, the upper-indexed one loses to the first in pane order.
  for (std::size_t i = 0; i < layout.panes.size() && i < layout.separators.size(); ++i)
    if (layout.panes[i].expanded && std::abs(y - layout.separators[i]) <= kl::kGrabDistance + 1e-3) return i;
  return std::nullopt;
}

kd::Anchor anchor(const std::pair<std::int64_t, double>& a) { return {a.first, a.second}; }

// Returns a pointer into the panel's own list, or null when the id is gone. Use it before anything
// adds or removes drawings.
kd::Drawing* drawing_by_id(KlinePanel& panel, std::uint64_t id) {
  for (auto& d : panel.drawings)
    if (d.id == id) return &d;
  return nullptr;
}

// The window pixel of a data position, for the brush's spacing.
std::optional<Point> pixel_of(const KlinePanel& panel, const kline_panel::Bounds& b, const kd::Anchor& a) {
  const auto ax = panel.axes(b);
  if (!ax || ax->interval_ms == 0) return std::nullopt;
  // Time becomes a fractional bar count from the first bar, and the 0.5 below aims at the middle
  // of a bar. With 10-pixel bars, a point 3 intervals after the first bar and no fractional scroll
  // lands at 35 pixels plus the origins.
  const double bars = static_cast<double>(a.time_ms - ax->first_bar_time) / static_cast<double>(ax->interval_ms);
  const double x = ax->bar_width * (bars - ax->first_bar_frac + 0.5) + ax->bar_origin_x + b.x;
  // Prices grow upwards and pixels downwards: with a top price of 110, a span of 20 and a height
  // of 400, the price 105 lies 5 / 20 * 400 = 100 pixels below the pane's top.
  const double y = ax->pane_top + (ax->top_price - a.price) / ax->price_span * ax->pane_height + b.y;
  return Point{static_cast<float>(x), static_cast<float>(y)};
}

// Needs a draft in the panel, since it dereferences draft_shape without a check. An unsealed draft
// moves its open end; a sealed one has its line fixed, and only a channel still changes, in its
// offset.
void follow_draft(KlinePanel& panel, const kline_panel::Bounds& b, Point pos, kd::Anchor at) {
  auto& shape = *panel.draft_shape;
  if (panel.draft_sealed) {
    if (auto* ch = std::get_if<kd::Channel>(&shape); ch && ch->a.time_ms != ch->b.time_ms) {
      // The base line is interpolated at the pointer's time, and the offset is the price distance
      // from it. From 100 at time 0 to 110 at time 10, the line is 105 at time 5, so a pointer at
      // 108 gives an offset of 3. Equal end times are excluded above because they would divide by
      // zero.
      const double line = ch->a.price + (ch->b.price - ch->a.price) * static_cast<double>(at.time_ms - ch->a.time_ms) /
                                            static_cast<double>(ch->b.time_ms - ch->a.time_ms);
      ch->offset = at.price - line;
    }
    return;
  }
  std::visit(
      [&](auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, kd::HLine>)
          s.price = at.price;
        else if constexpr (std::is_same_v<S, kd::VLine>)
          s.time_ms = at.time_ms;
        else if constexpr (std::is_same_v<S, kd::Text>)
          return;
        else if constexpr (std::is_same_v<S, kd::Path>) {
          if (!s.pts.empty()) {
            if (const auto last = pixel_of(panel, b, s.pts.back())) {
              const float dx = pos.x - last->x, dy = pos.y - last->y;
              // Brush points closer than 3 pixels to the last one are dropped: a step of (2, 2)
              // gives 8 and is skipped, (3, 0) gives 9 and is kept. Without this, slow strokes
              // would pile up points.
              if (dx * dx + dy * dy < 9) return;
            }
          }
          s.pts.push_back(at);
        } else {
          s.b = at;
        }
      },
      static_cast<kd::ShapeVariant&>(shape));
}

}  // namespace

// The tests run from the most specific target to the least: pane header, double-click reset,
// separator, then tools and drawings in the price pane. A press that nothing claims falls through
// to the pan at the end, so a new target has to be tested before that.
bool left_press(KlinePanel& panel, InputState& st, const PressEvent& ev) {
  panel.scroll_axis_lock.reset();
  const Point pos = ev.pos;
  if (panel.chart_bounds) {
    const auto b = *panel.chart_bounds;
    const auto layout = kl::compute(panel.panes, b.height);
    const double y = pos.y - b.y;
    for (std::size_t i = 0; i < layout.panes.size() && i < panel.panes.size(); ++i) {
      const auto& r = layout.panes[i];
      if (y >= r.top && y < r.top + kl::kHeaderHeight) {
        // The first press of a double click has already toggled the pane, so the second is
        // swallowed; otherwise the pane would flip straight back.
        if (ev.clicks != 1) return false;
        panel.panes[i].expanded = !panel.panes[i].expanded;
        return true;
      }
    }
    const auto hit = panel.hit_drawing(b, pos.x, pos.y);
    // With the cursor tool, a double click on a drawing is let through, because it may open a text
    // for editing further down.
    if (ev.clicks == 2 && (panel.active_tool != kd::Tool::Cursor || !hit)) {
      panel.reset_view();
      return true;
    }
    if (const auto k = separator_near(layout, y)) {
      st.divider_drag = k;
      return true;
    }
    if (y >= layout.price_top && y <= layout.price_top + layout.price_height) {
      // An open text is committed before the press acts, so its content is stored before a tool
      // opens another editor or starts a shape.
      if (panel.text_edit) panel.commit_text_edit(ev.editor_text);
      const auto at = panel.anchor_at(b, pos.x, pos.y);
      switch (panel.active_tool) {
        case kd::Tool::Text:
          if (at) panel.open_text_edit(at->first, std::nullopt, "", at->second);
          return true;
        case kd::Tool::Eraser:
          if (hit) panel.erase_drawing(hit->first);
          return true;
        case kd::Tool::Cursor: break;
        default:
          // A sealed draft waits for this one press to fix its last value, so the press completes
          // it and must not begin a new shape.
          if (panel.draft_shape && panel.draft_sealed) {
            panel.finish_shape(std::move(*panel.draft_shape));
            return true;
          }
          if (at) {
            if (auto shape = kd::new_shape(panel.active_tool, anchor(*at))) {
              // A horizontal or vertical line needs one point and is finished by this press. Other
              // shapes stay as a draft that pointer_move() stretches.
              if (std::holds_alternative<kd::HLine>(*shape) || std::holds_alternative<kd::VLine>(*shape)) {
                panel.finish_shape(std::move(*shape));
              } else {
                panel.draft_shape = std::move(*shape);
                panel.draft_sealed = false;
              }
            }
          }
          return true;
      }
      if (hit) {
        panel.selected_drawing = hit->first;
        const auto* d = drawing_by_id(panel, hit->first);
        const auto* text = d ? std::get_if<kd::Text>(&d->shape) : nullptr;
        if (ev.clicks == 2 && text) {
          panel.open_text_edit(text->a.time_ms, hit->first, text->text, text->a.price);
        } else if (at) {
          // Keeps the grabbed handle and the data position of the press, from which the first move
          // measures its shift.
          panel.drawing_drag = kline_panel::DrawingDrag{hit->first, hit->second, anchor(*at)};
        }
        return true;
      }
      // An empty spot clears the selection and then goes on to start a pan, so there is no return
      // here.
      panel.selected_drawing.reset();
    }
  }
  st.panning = true;
  // The pan is later computed from these values and the total pointer distance, so rounding and
  // clamping do not add up over many moves.
  st.drag_origin = pos;
  st.drag_price_offset = panel.price_offset;
  panel.drag_scroll_x = panel.scroll_x;
  panel.drag_first_visible = panel.first_visible;
  return true;
}

bool pointer_move(KlinePanel& panel, InputState& st, Point pos) {
  panel.hover_point = pos;
  const std::size_t n = panel.shown().size();
  if (n == 0) return true;
  if (!panel.chart_bounds) {
    st.divider_hover = false;
    return true;
  }
  const auto b = *panel.chart_bounds;
  const auto layout = kl::compute(panel.panes, b.height);
  const double y = pos.y - b.y;
  if (st.divider_drag) {
    const std::size_t k = *st.divider_drag;
    // The index comes from the press, so it is checked against the present panes and separators
    // before use.
    if (k < panel.panes.size() && k < layout.separators.size()) {
      // A pane reaches from its separator to the next one, or to the bottom of the usable height
      // for the last, so dragging resizes it against that lower edge.
      const double next = k + 1 < layout.separators.size() ? layout.separators[k + 1] : layout.usable_height;
      panel.panes[k].ratio = kl::resize_ratio(next, y, layout.pane_budget);
    }
    return true;
  }
  st.divider_hover = separator_near(layout, y).has_value();
  if (!panel.draft_shape && !panel.drawing_drag) {
    panel.hovered_bar = panel.hovered_bar_at(pos.x);
    if (st.panning) {
      const float last = static_cast<float>(n - 1);
      // The lower bound is capped at the bar count: with 3 bars the clamp runs from 3 to 3,
      // whereas a fixed 6 would exceed the upper bound, which std::clamp does not allow.
      const float lo = static_cast<float>(std::min<std::size_t>(n, 6));
      const float v =
          std::max(std::isnan(panel.visible_bars) ? 1.0f : std::clamp(panel.visible_bars, lo, last + 1), 1.0f);
      const float bar = std::max(std::max(b.width - kPlotInset, 1.0f) / v, 0.01f);
      // With an 800-pixel plot and 100 visible bars a bar is 8 pixels, so dragging 40 pixels to
      // the right scrolls back 5 bars from where the press began.
      float next = panel.drag_scroll_x + (st.drag_origin.x - pos.x) / bar;
      next = std::isnan(next) ? 0.0f : std::clamp(next, 0.0f, last);
      // A purely vertical pan leaves scroll_x unchanged, and then the chart keeps following the
      // newest bar.
      if (std::abs(next - panel.scroll_x) > 1.2e-7f) {
        panel.scroll_x = next;
        panel.follow_latest = false;
        panel.sync_discrete_view();
      }
      if (panel.first_visible < kline_panel::kHistoryPrefetchIndex + 1) panel.fetch_more_history();
      if (panel.price_range) {
        // This is the price span on screen. A range of 100 to 120 at zoom 2 shows 10; over 500
        // pixels, a drag of 50 pixels down adds 1 to the offset. The floors keep a flat range or a
        // tiny pane from dividing by zero.
        const double span = std::max((panel.price_range->high - panel.price_range->low) / panel.price_zoom, 1e-9);
        panel.price_offset =
            st.drag_price_offset + (pos.y - st.drag_origin.y) * span / std::max(layout.price_height, 1.0);
      }
    }
    return true;
  }
  const auto at = panel.anchor_at(b, pos.x, pos.y);
  if (!at) return true;
  if (panel.draft_shape) {
    follow_draft(panel, b, pos, anchor(*at));
  } else if (auto* d = drawing_by_id(panel, panel.drawing_drag->id)) {
    auto& drag = *panel.drawing_drag;
    // Moving the body shifts the shape by the step since the last move, so the last position has
    // to be updated after each one. A single handle is set to the pointer's position directly.
    if (drag.handle == kd::Handle::Body)
      d->shape.translate(at->first - drag.last.time_ms, at->second - drag.last.price);
    else
      d->shape.move_handle(drag.handle, at->first, at->second);
    drag.last = anchor(*at);
  }
  return true;
}

void wheel(KlinePanel& panel, const WheelEvent& ev) {
  if (panel.shown().empty()) return;
  const float scale = ev.lines ? kLinePixels : 1.0f;
  const float dx = ev.dx * scale, dy = ev.dy * scale;
  // Gives true for vertical, false for horizontal and nothing for a step too small or not finite.
  // Equal deltas count as vertical.
  const auto decide = [&]() -> std::optional<bool> {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return std::nullopt;
    if (std::max(std::abs(dx), std::abs(dy)) < kMinWheelDelta) return std::nullopt;
    return std::abs(dy) >= std::abs(dx);
  };
  std::optional<bool> vertical;
  if (ev.phase == WheelPhase::None) {
    vertical = decide();
  } else if (ev.phase == WheelPhase::End) {
    // The deltas of the closing event are not applied; it only frees the axis for the next
    // gesture.
    panel.scroll_axis_lock.reset();
    return;
  } else if (ev.phase == WheelPhase::Update && panel.scroll_axis_lock) {
    vertical = panel.scroll_axis_lock;
    // A locked axis bypasses the checks in decide(), so deltas that are not finite have to be
    // stopped here.
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  } else {
    vertical = decide();
    // A first step that is too small stores no axis, so the next update decides again instead of
    // locking onto noise.
    panel.scroll_axis_lock = vertical;
  }
  if (!vertical) return;
  kline_panel::ScrollInput in;
  in.position = ev.pos;
  in.dx = dx;
  in.dy = dy;
  in.vertical = *vertical;
  if (panel.chart_bounds) {
    const float x = ev.pos.x - panel.chart_bounds->x;
    in.over_axis = x >= panel.chart_bounds->width - kline_panel::kAxisWidth || x <= kPlotLeft - 1;
  }
  panel.apply_and_queue_scroll_frame(in);
}

bool key_press(KlinePanel& panel, Key key) {
  // While a text is being edited, Delete and Backspace must not reach the selected drawing, so
  // everything but Escape is refused.
  if (panel.text_edit) {
    if (key != Key::Escape) return false;
    panel.cancel_text_edit();
    return true;
  }
  switch (key) {
    case Key::Escape:
      panel.draft_shape.reset();
      panel.draft_sealed = false;
      panel.drawing_drag.reset();
      panel.selected_drawing.reset();
      panel.active_tool = kd::Tool::Cursor;
      return true;
    case Key::Delete:
    case Key::Backspace:
      if (!panel.selected_drawing) return false;
      panel.delete_selected();
      return true;
    case Key::Other: break;
  }
  return false;
}

bool toggle_ma(KlinePanel& panel, std::size_t slot) {
  if (slot >= panel.ma_slots.size()) return false;
  panel.ma_slots[slot].visible = !panel.ma_slots[slot].visible;
  return true;
}

}  // namespace quillmarch::kline_widget

// ---- alerts and the view menu ------------------------------------------------------------------

namespace quillmarch::kline_widget {

void create_alert_at(KlinePanel& panel, ChartAlerts& alerts, double price) {
  const std::uint32_t d = menu_price_decimals(panel);
  const double scale = std::pow(10.0, static_cast<double>(d));
  // With 2 decimals, 101.236 becomes 101.24. The rounded value is what gets stored, compared and
  // shown, so the alert fires at the price the user read.
  const double rounded = std::round(price * scale) / scale;  // halves away from zero
  const std::string text = self_tick_lot::format_dp(d, rounded);
  const auto& bars = panel.shown();
  // A price equal to the newest close counts as Above: at a close of 100, 99.5 gives Below, while
  // 100 and 100.5 give Above.
  const AlertOp op = !bars.empty() && rounded < bars.back().close ? AlertOp::Below : AlertOp::Above;
  if (auto added = alerts.add_full(panel.coin, op, rounded, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
      !added) {
    // An empty error leaves the earlier status text standing. A refusal does not touch the stream
    // state either.
    if (!added.error().empty()) panel.status = std::move(added.error());
    return;
  }
  panel.status = quillmarch::t(op == AlertOp::Above ? "kline_alert_up" : "kline_alert_down",
                               {{"coin", panel.coin}, {"price", text}});
  panel.stream_state = kline_panel::kStreamLive;
}

namespace {
// A pointer the program owns, null until set. The atomic covers reading and swapping the pointer,
// not calls on the object behind it.
std::atomic<ChartAlerts*> g_default_alerts{nullptr};
}  // namespace

void set_default_alerts(ChartAlerts* alerts) { g_default_alerts.store(alerts); }
ChartAlerts* default_alerts() { return g_default_alerts.load(); }

void copied_notice(KlinePanel& panel, const std::string& price_text) {
  panel.status = with_price("kline_menu_copied", price_text);
  panel.stream_state = kline_panel::kStreamLive;
}

std::vector<ViewItem> view_menu(const KlinePanel& panel) {
  // The labels and states are copies taken now, so a caller has to ask again after a switch
  // changes. Each row carries its own switch, which is what toggle_view() takes.
  return {
      {ViewSwitch::Grid, quillmarch::t("kline_menu_grid"), panel.show_grid},
      {ViewSwitch::Legend, quillmarch::t("kline_menu_legend"), panel.show_legend},
      {ViewSwitch::DrawRail, quillmarch::t("kline_menu_draw_rail"), panel.show_draw_rail},
      {ViewSwitch::Crosshair, quillmarch::t("kline_menu_crosshair"), panel.show_crosshair},
      {ViewSwitch::Countdown, quillmarch::t("kline_menu_countdown"), panel.show_countdown},
      {ViewSwitch::Rays, quillmarch::t("kline_menu_rays"), panel.show_rays},
      {ViewSwitch::Privacy, quillmarch::t("kline_menu_privacy"), panel.privacy},
  };
}

void toggle_view(KlinePanel& panel, ViewSwitch which) {
  switch (which) {
    case ViewSwitch::Grid: panel.show_grid = !panel.show_grid; break;
    case ViewSwitch::Legend: panel.show_legend = !panel.show_legend; break;
    case ViewSwitch::DrawRail: panel.show_draw_rail = !panel.show_draw_rail; break;
    case ViewSwitch::Crosshair: panel.show_crosshair = !panel.show_crosshair; break;
    case ViewSwitch::Countdown: panel.show_countdown = !panel.show_countdown; break;
    case ViewSwitch::Rays: panel.show_rays = !panel.show_rays; break;
    case ViewSwitch::Privacy:
      // The flip comes first, so the rebuild runs with the new setting in place.
      panel.privacy = !panel.privacy;
      panel.rebuild_rays();
      break;
  }
}

}  // namespace quillmarch::kline_widget
