// Drawing edits: finishing and committing drafts, hit testing, the text editor's state, the
// rail's tool and delete, and saving the coin's drawings.
#include <algorithm>
#include <cmath>
#include <limits>

#include <quillmarch/kline_panel.hpp>
#include <unicode_text/unicode_text.hpp>

#include "panel_internal.hpp"

namespace quillmarch::kline_panel {

namespace kd = kline_draw;

namespace {

// Turns drafts, drags and text edits into the coin's stored drawings. New shapes go through
// finish_shape, which checks them with shape_valid, gives them an id, selects them and saves;
// commit_draw and commit_text_edit both hand their results to it. Edits to existing drawings
// change the list in place and then call persist_drawings. Selection and drag refer to drawings by
// id, so code that removes a drawing must clear them too.
bool distinct(const kd::Anchor& a, const kd::Anchor& b) {
  // At equal times the prices decide. From 1 upwards neighbouring doubles lie at least an epsilon
  // apart, so any price difference counts there; a NaN difference compares false and the anchors
  // count as the same.
  return a.time_ms != b.time_ms || std::abs(a.price - b.price) >= std::numeric_limits<double>::epsilon();
}

}  // namespace

// A channel needs two different times, as a price difference alone does not suffice, while a
// vertical line has nothing to check. Text of only whitespace and a path of one point are
// rejected.
bool shape_valid(const kd::Shape& shape) {
  return std::visit(
      [](const auto& s) -> bool {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, kd::HLine>)
          return std::isfinite(s.price);
        else if constexpr (std::is_same_v<S, kd::VLine>)
          return true;
        else if constexpr (std::is_same_v<S, kd::Channel>)
          return s.a.time_ms != s.b.time_ms && std::isfinite(s.offset);
        else if constexpr (std::is_same_v<S, kd::Text>)
          return !unicode_text::trim(s.text).empty();
        else if constexpr (std::is_same_v<S, kd::Path>)
          return s.pts.size() >= 2;
        else
          return distinct(s.a, s.b);
      },
      static_cast<const kd::ShapeVariant&>(shape));
}

// An invalid shape is dropped without a message, but the draft and the tool are reset either way.
void KlinePanel::finish_shape(kd::Shape shape) {
  if (shape_valid(shape)) {
    // Ids are unique among present drawings, not over time: with 3 and 7 the next is 8, but once 7
    // is erased it is 4. An empty list starts at 1.
    std::uint64_t top = 0;
    for (const auto& d : drawings) top = std::max(top, d.id);
    const std::uint64_t id = top + 1;
    drawings.push_back({id, std::move(shape), 0});
    selected_drawing = id;
    persist_drawings();
  }
  draft_shape.reset();
  draft_sealed = false;
  active_tool = kd::Tool::Cursor;
}

void KlinePanel::commit_draw() {
  if (draft_shape && !draft_sealed) {
    kd::Shape draft = std::move(*draft_shape);
    draft_shape.reset();
    // A valid channel is not stored yet. It goes back as a sealed draft, which the check above
    // makes later calls leave alone.
    if (active_tool == kd::Tool::Channel && shape_valid(draft)) {
      draft_shape = std::move(draft);
      draft_sealed = true;
    } else {
      finish_shape(std::move(draft));
    }
  }
  // A drag is saved once, when it ends here.
  if (drawing_drag) {
    drawing_drag.reset();
    persist_drawings();
  }
}

std::optional<std::pair<std::uint64_t, kd::Handle>> KlinePanel::hit_drawing(const Bounds& bounds, float x,
                                                                            float y) const {
  const auto a = axes(bounds);
  if (!a) return std::nullopt;
  const kd::TimeAxis time{a->first_bar_time, a->interval_ms, a->first_bar_frac, a->bar_origin_x, a->bar_width};
  const kd::PriceAxis price{a->top_price, a->price_span, a->pane_top, a->pane_height};
  // Hit testing works relative to the panel's corner: x 150 with bounds.x 100 becomes 50.
  const kd::Point p{x - bounds.x, y - bounds.y};
  // Walks from the back, so the later drawing wins where two overlap.
  for (auto it = drawings.rbegin(); it != drawings.rend(); ++it) {
    const auto screen = kd::project(it->shape, time, price, kPlotLeft, kPlotLeft + a->plot_width);
    if (auto h = kd::hit(screen, p)) return std::pair{it->id, *h};
  }
  return std::nullopt;
}

void KlinePanel::open_text_edit(std::int64_t time_ms, std::optional<std::uint64_t> target, std::string initial,
                                double price) {
  // The serial rises on each opening, so reopening the same drawing still yields a different edit.
  text_edit = TextEdit{target, time_ms, price, std::move(initial), ++text_edit_serial};
  host_.repaint();
}

void KlinePanel::commit_text_edit(std::string_view value) {
  if (!text_edit) return;
  const TextEdit edit = std::move(*text_edit);
  // Cleared before the commit goes on, so a second call returns at the top instead of adding the
  // text twice.
  text_edit.reset();
  kd::Text text{{edit.time_ms, edit.price}, std::string(value)};
  if (edit.target) {
    const auto it =
        std::find_if(drawings.begin(), drawings.end(), [&](const kd::Drawing& d) { return d.id == *edit.target; });
    if (it != drawings.end()) {
      // Blanking an existing text deletes its drawing; a blank new text is turned away by
      // shape_valid in finish_shape.
      if (unicode_text::trim(value).empty()) {
        drawings.erase(it);
        selected_drawing.reset();
      } else {
        it->shape = std::move(text);
      }
      persist_drawings();
    }
  } else {
    finish_shape(std::move(text));
  }
  host_.repaint();
}

void KlinePanel::cancel_text_edit() {
  text_edit.reset();
  active_tool = kd::Tool::Cursor;
  host_.repaint();
}

void KlinePanel::select_tool(kd::Tool tool) {
  // Choosing the active tool again switches back to the cursor.
  active_tool = active_tool == tool ? kd::Tool::Cursor : tool;
  draft_shape.reset();
  draft_sealed = false;
  host_.repaint();
}

void KlinePanel::erase_drawing(std::uint64_t id) {
  const auto before = drawings.size();
  std::erase_if(drawings, [&](const kd::Drawing& d) { return d.id == id; });
  // A stale id must not linger in the selection or the drag, since finish_shape can hand the same
  // number to a later drawing.
  if (selected_drawing == id) selected_drawing.reset();
  if (drawing_drag && drawing_drag->id == id) drawing_drag.reset();
  if (drawings.size() != before) persist_drawings();
}

void KlinePanel::delete_selected() {
  const auto id = std::exchange(selected_drawing, std::nullopt);
  if (!id) return;
  erase_drawing(*id);
  host_.repaint();
}

void KlinePanel::clear_drawings() {
  drawings.clear();
  reset_drawing_edit();
  persist_drawings();
  host_.repaint();
}

void KlinePanel::reset_drawing_edit() {
  draft_shape.reset();
  draft_sealed = false;
  selected_drawing.reset();
  drawing_drag.reset();
  text_edit.reset();
  active_tool = kd::Tool::Cursor;
}

// Files the list under the current coin, so coin and drawings must change together, as they do in
// set_market before anything is saved.
void KlinePanel::persist_drawings() { stores_.save_drawings(coin, drawings); }

}  // namespace quillmarch::kline_panel
