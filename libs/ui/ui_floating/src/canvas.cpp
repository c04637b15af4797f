/*
 * Keeps the panels in one vector, slots_, whose order is the stacking order with the topmost panel
 * last; drawing order, hit tests and snapping all depend on it. Pointer gestures run as a start
 * call, any number of move calls and then release(), with their state held between calls and tied
 * to a panel id, since raising or removing a panel shifts the indices. Changes are written to the
 * slots first, then announced to subscribers where an event applies, and then a repaint is asked
 * for. Bounds are in canvas coordinates, so window points have origin_ subtracted before they are
 * compared with them.
 */
#include <algorithm>
#include <cmath>

#include <ui_floating/canvas.hpp>

namespace ui_floating {

const char* group_label(std::uint8_t g) {
  switch (g) {
    case 1: return "1";
    case 2: return "2";
    case 3: return "3";
    case 99: return "L";
    default: return "N";
  }
}

const char* edge_name(ResizeEdge e) {
  switch (e) {
    case ResizeEdge::Top: return "Top";
    case ResizeEdge::Bottom: return "Bottom";
    case ResizeEdge::Left: return "Left";
    case ResizeEdge::Right: return "Right";
    case ResizeEdge::TopLeft: return "TopLeft";
    case ResizeEdge::TopRight: return "TopRight";
    case ResizeEdge::BottomLeft: return "BottomLeft";
    case ResizeEdge::BottomRight: return "BottomRight";
  }
  return "BottomRight";
}

// Group 99 shares the fallback colour with unknown groups, although group_label gives it a letter
// of its own.
Hsla group_colour(const CanvasTheme& t, std::uint8_t g) {
  switch (g) {
    case 1: return t.group_1;
    case 2: return t.group_2;
    case 3: return t.group_3;
    default: return t.group_other;
  }
}

namespace {
// Total order of floats: -0 sorts below +0, as coordinates are compared throughout.
bool total_less(float a, float b) {
  if (a == b && a == 0.0f) return std::signbit(a) && !std::signbit(b);
  return a < b;
}
}  // namespace

// The top and bottom of a largest empty rectangle can be taken from panel edges or the viewport's
// own, so each pair of levels is tried as a horizontal band. Within a band, the gaps between the
// panels crossing it are the candidates. With a 100 x 100 viewport and one panel at (0, 0, 40,
// 100), the band 0..100 has a gap from 40 to 100, giving {40, 0, 60, 100}. Returns nullopt when no
// gap has a positive area.
std::optional<Bounds> max_empty_rect_global(const std::vector<Bounds>& rects, Size vp) {
  const float W = vp.width, H = vp.height;
  std::vector<float> levels{0.0f, H};
  for (const auto& r : rects) {
    levels.push_back(r.y);
    levels.push_back(r.bottom());
  }
  std::sort(levels.begin(), levels.end(), total_less);
  levels.erase(std::unique(levels.begin(), levels.end(),
                           [](float a, float b) { return !total_less(a, b) && !total_less(b, a); }),
               levels.end());
  std::optional<Bounds> best;
  float best_area = 0;
  std::vector<std::pair<float, float>> spans;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    for (std::size_t j = i + 1; j < levels.size(); ++j) {
      const float ya = levels[i], yb = levels[j], h = yb - ya;
      spans.clear();
      for (const auto& r : rects)
        if (r.bottom() > ya && r.y < yb) spans.emplace_back(r.x, r.right());
      std::stable_sort(spans.begin(), spans.end(),
                       [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
      float cursor = 0;
      auto consider = [&](float x, float w) {
        // The strict comparison keeps the first of equally large candidates and rejects those with
        // no area.
        if (w * h > best_area) {
          best_area = w * h;
          best = Bounds{x, ya, w, h};
        }
      };
      for (const auto& [l, r] : spans) {
        if (l > cursor) consider(cursor, l - cursor);
        // Spans can overlap or nest, so the cursor must not go back: after 0..50, a span 10..20
        // would otherwise make 20..50 look free.
        cursor = std::max(cursor, r);
      }
      if (cursor < W) consider(cursor, W - cursor);
    }
  }
  return best;
}

Canvas::Canvas(CanvasTheme theme) : theme_(theme) {}

void Canvas::emit_event(const CanvasEvent& e) {
  // A subscriber may subscribe another while handling; iterate over a copy of the count.
  for (std::size_t i = 0; i < subscribers_.size(); ++i) subscribers_[i](e);
}

void Canvas::repaint() {
  if (on_repaint) on_repaint();
}

std::optional<std::size_t> Canvas::index_of(PanelId id) const {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].id == id) return i;
  return std::nullopt;
}

const PanelSlot* Canvas::slot(PanelId id) const {
  auto i = index_of(id);
  return i ? &slots_[*i] : nullptr;
}

PanelSlot* Canvas::slot_mut(PanelId id) {
  auto i = index_of(id);
  return i ? &slots_[*i] : nullptr;
}

std::vector<Bounds> Canvas::others(std::size_t index) const {
  std::vector<Bounds> v;
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (i != index) v.push_back(slots_[i].bounds);
  return v;
}

// The slot is in place before the events go out, so a subscriber can look the new id up. Ids come
// from a growing counter and are not reused after a removal.
PanelId Canvas::add(PanelSpec desc) {
  PanelSlot s;
  s.bounds = desc.bounds;
  s.id = next_id_++;
  s.min_size = desc.min_size;
  s.view = std::move(desc.view);
  s.title = std::move(desc.title);
  s.group = desc.group;
  s.closable = desc.closable;
  s.has_settings = desc.has_settings;
  const PanelId id = s.id;
  slots_.push_back(std::move(s));
  emit_event(event::PanelAdded{id});
  emit_event(event::LayoutChanged{});
  repaint();
  return id;
}

void Canvas::remove(PanelId id) {
  auto i = index_of(id);
  if (!i) return;
  // The slot is moved out so that its view handle lives until the function ends, after the
  // subscribers and the repaint have run. A move or resize of this panel may still be set; its
  // handlers find no slot and do nothing until release() clears it.
  PanelSlot dropped = std::move(slots_[*i]);
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(*i));
  refreshing_.erase(id);
  emit_event(event::PanelRemoved{id});
  emit_event(event::LayoutChanged{});
  repaint();
}

// Raising A in the order A, B, C gives B, C, A. This shifts slots, so an index or slot pointer
// taken earlier must be looked up again afterwards.
void Canvas::bring_to_front(PanelId id) {
  auto i = index_of(id);
  if (!i || *i + 1 == slots_.size()) return;
  PanelSlot s = std::move(slots_[*i]);
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(*i));
  slots_.push_back(std::move(s));
  repaint();
}

void Canvas::bring_to_front_at(Point wp) {
  if (menu_open_) {
    menu_open_ = false;
    repaint();
  }
  if (move_ || resize_) return;
  const Point p{wp.x - origin_.x, wp.y - origin_.y};
  // Walks from the topmost panel down, so where panels overlap the visible one is raised.
  for (std::size_t i = slots_.size(); i-- > 0;) {
    if (slots_[i].bounds.contains(p)) {
      bring_to_front(slots_[i].id);
      return;
    }
  }
}

void Canvas::set_group(PanelId id, std::uint8_t group) {
  PanelSlot* s = slot_mut(id);
  if (s == nullptr || s->group == group) return;
  s->group = group;
  emit_event(event::GroupChanged{id, group});
  repaint();
}

std::optional<std::uint8_t> Canvas::group_of(PanelId id) const {
  const PanelSlot* s = slot(id);
  return s ? std::optional(s->group) : std::nullopt;
}

void Canvas::set_refreshing(PanelId id, bool on) {
  const bool changed = on ? refreshing_.insert(id).second : refreshing_.erase(id) > 0;
  if (changed) repaint();
}

void Canvas::set_theme(CanvasTheme theme) {
  theme_ = theme;
  repaint();
}

std::vector<PanelSnapshot> Canvas::snapshot() const {
  std::vector<PanelSnapshot> v;
  for (const auto& s : slots_) v.push_back(PanelSnapshot{s.title, s.id, s.bounds, s.group});
  return v;
}

Size Canvas::viewport_size() const {
  if (viewport_.width > 1 && viewport_.height > 1) return viewport_;
  if (saved_viewport) return *saved_viewport;
  return viewport_;
}

// Scales every panel from a reference size to the new one, and returns true only when that scaling
// ran. The reference is the current viewport, else the saved one, else a size worked out from the
// panels. Going from 1000 to 500 wide gives sx = 0.5, so a panel at x = 200 with width 300 ends at
// x = 100 with width 150.
bool Canvas::update_viewport_size(float w, float h) {
  if (w <= 1 || h <= 1) return false;
  Size old;
  if (viewport_.width > 1 && viewport_.height > 1) {
    // The stored size is left alone here, so small steps add up: from 800, a width of 800.4 is
    // ignored, but a following 800.8 is compared with 800 and rescales.
    if (std::fabs(viewport_.width - w) <= 0.5f && std::fabs(viewport_.height - h) <= 0.5f) return false;
    old = viewport_;
  } else {
    std::optional<Size> saved = saved_viewport;
    // The saved size serves as a reference once; from then on the live viewport takes over.
    saved_viewport.reset();
    if (saved) {
      if (saved->width <= 1 || saved->height <= 1) {
        viewport_ = Size{w, h};
        return false;
      }
      old = *saved;
    } else {
      if (slots_.empty()) {
        viewport_ = Size{w, h};
        return false;
      }
      float right = 1, bottom = 1;
      for (const auto& s : slots_) {
        right = std::max(right, s.bounds.right());
        bottom = std::max(bottom, s.bounds.bottom());
      }
      // The reference is never smaller than the new size, so this path can shrink panels but not
      // enlarge them. Panels reaching to 1000 in a window 800 wide are scaled by 0.8.
      old = Size{std::max(right, w), std::max(bottom, h)};
    }
    if (std::fabs(old.width - w) <= 0.5f && std::fabs(old.height - h) <= 0.5f) {
      viewport_ = Size{w, h};
      return false;
    }
  }
  viewport_ = Size{w, h};
  const float nw = std::max(w, 1.0f), nh = std::max(h, 1.0f);
  const float sx = nw / std::max(old.width, 1.0f), sy = nh / std::max(old.height, 1.0f);
  for (auto& s : slots_) {
    Bounds& b = s.bounds;
    const float wd = std::min(sx * std::max(b.width, 0.0f), nw);
    const float ht = std::min(sy * std::max(b.height, 0.0f), nh);
    // The position is limited using the size already scaled, which keeps the far edge inside the
    // viewport.
    b.x = std::min(sx * std::max(b.x, 0.0f), std::max(nw - wd, 0.0f));
    b.y = std::min(sy * std::max(b.y, 0.0f), std::max(nh - ht, 0.0f));
    b.width = wd;
    b.height = ht;
  }
  // The remembered rectangles belong to the old scale, so the next fill starts its cycle afresh.
  fill_ = FillMemory{};
  return true;
}

void Canvas::start_move(PanelId id, Point wp) {
  // Raising comes first because it moves slots within the vector and would leave an earlier slot
  // pointer on the wrong panel.
  bring_to_front(id);
  const PanelSlot* s = slot(id);
  if (s == nullptr) return;
  move_ = MoveState{id, Point{wp.x - origin_.x, wp.y - origin_.y}, s->bounds};
  repaint();
}

void Canvas::on_drag_move(PanelId id, Point p) {
  if (!move_ || move_->id != id) return;
  auto index = index_of(id);
  if (!index) return;  // removed while it was being moved
  const Bounds b0 = move_->bounds;
  const float w = b0.width, h = b0.height;
  // The position is worked out from the bounds at the start of the move, not from the last
  // position. Otherwise a snapped panel would lose the pointer travel absorbed by each snap.
  const float nx = p.x - origin_.x - move_->start.x + b0.x;
  const float ny = p.y - origin_.y - move_->start.y + b0.y;
  std::optional<float> sx, sy;
  float bx = 8, by = 8;
  // The canvas's left and top edges take precedence: once an axis snaps to 0, panels are not
  // considered for it.
  if (std::fabs(nx) < 8) sx = 0.0f, bx = std::fabs(nx);
  if (std::fabs(ny) < 8) sy = 0.0f, by = std::fabs(ny);
  // The first panel in stacking order with an edge within 8 settles an axis, and its nearest edge
  // wins. A panel 100 wide at nx = 205 has its right edge at 305; a neighbour starting at 310 is 5
  // away, so x becomes 210.
  for (std::size_t i = 0; i < slots_.size() && !(sx && sy); ++i) {
    if (i == *index) continue;
    const Bounds& o = slots_[i].bounds;
    if (!sx) {
      std::optional<float> got;
      auto test = [&](float d, float v) {
        if (d < bx) bx = d, got = v;
      };
      test(std::fabs(nx - o.x), o.x);
      test(std::fabs(nx - o.right()), o.right());
      test(std::fabs(nx + w - o.x), o.x - w);
      test(std::fabs(nx + w - o.right()), o.right() - w);
      if (got) sx = got;
    }
    if (!sy) {
      std::optional<float> got;
      auto test = [&](float d, float v) {
        if (d < by) by = d, got = v;
      };
      test(std::fabs(ny - o.y), o.y);
      test(std::fabs(ny - o.bottom()), o.bottom());
      test(std::fabs(ny + h - o.y), o.y - h);
      test(std::fabs(ny + h - o.bottom()), o.bottom() - h);
      if (got) sy = got;
    }
  }
  Bounds& b = slots_[*index].bounds;
  b.x = sx.value_or(nx);
  b.y = sy.value_or(ny);
  // Only the top is held at the canvas edge; x may go negative.
  if (!(b.y > 0.0f)) b.y = 0.0f;  // also turns -0 into +0
  repaint();
}

void Canvas::start_resize(PanelId id, ResizeEdge edge, Point wp) {
  bring_to_front(id);
  const PanelSlot* s = slot(id);
  if (s == nullptr) return;
  resize_ = ResizeState{id, edge, wp, s->bounds};
  repaint();
}

void Canvas::on_resize_move(PanelId id, Point p) {
  if (!resize_ || resize_->id != id) return;
  PanelSlot* s = slot_mut(id);
  if (s == nullptr) return;
  const Bounds b0 = resize_->bounds;
  // Only the difference between two window points is used, so the canvas origin does not matter
  // here.
  const float dx = p.x - resize_->start.x, dy = p.y - resize_->start.y;
  const float mw = s->min_size.width, mh = s->min_size.height;
  Bounds b = b0;
  using E = ResizeEdge;
  const E e = resize_->edge;
  if (e == E::Left || e == E::TopLeft || e == E::BottomLeft) {
    b.width = (b0.width - dx > mw) ? b0.width - dx : mw;
    // The right edge stays fixed even when the minimum width stops the drag. With x = 100, width
    // 300, minimum 200 and dx = 150, the width stops at 200 and x becomes 200, keeping the right
    // edge at 400.
    b.x = b0.x + b0.width - b.width;
  } else if (e == E::Right || e == E::TopRight || e == E::BottomRight) {
    b.width = (b0.width + dx > mw) ? b0.width + dx : mw;
    b.x = b0.x;
  }
  if (e == E::Top || e == E::TopLeft || e == E::TopRight) {
    b.height = (b0.height - dy > mh) ? b0.height - dy : mh;
    b.y = b0.y + b0.height - b.height;
  } else if (e == E::Bottom || e == E::BottomLeft || e == E::BottomRight) {
    b.height = (b0.height + dy > mh) ? b0.height + dy : mh;
    b.y = b0.y;
  }
  s->bounds = b;
  repaint();
}

// LayoutChanged is sent once here, at the end of a gesture; the move handlers only repaint.
void Canvas::release() {
  handle_link_drag_drop();
  if (move_) {
    move_.reset();
    resize_.reset();
    emit_event(event::LayoutChanged{});
  } else if (resize_) {
    resize_.reset();
    emit_event(event::LayoutChanged{});
  }
  repaint();
}

namespace {
bool strictly_inside(const Bounds& o, Point c) { return o.x < c.x && c.x < o.right() && o.y < c.y && c.y < o.bottom(); }
Point centre(const Bounds& b) { return Point{b.x + b.width * 0.5f, b.y + b.height * 0.5f}; }
}  // namespace

// Repeated calls on one panel step through four phases: fill both directions, fill the width only,
// fill the height only, and return to the anchor.
void Canvas::fill_available_space(PanelId id) {
  auto index = index_of(id);
  const Size vp = viewport_size();
  const float W = vp.width, H = vp.height;
  if (!index || !(W > 0) || !(H > 0)) return;
  const std::vector<Bounds> others_b = others(*index);
  Bounds& b = slots_[*index].bounds;
  int phase = 0;
  // The cycle advances only if the panel still has exactly the bounds the last fill gave it; a
  // different panel or changed bounds start again at phase 0.
  if (fill_.id == id && fill_.last && b == *fill_.last) phase = (fill_.phase + 1) % 4;
  if (phase == 0) {
    auto covered = [&](Point c) {
      for (const auto& o : others_b)
        if (strictly_inside(o, c)) return true;
      return false;
    };
    // A panel whose centre lies under another is first moved into the largest free rectangle. The
    // anchor is taken after that, so phase 3 returns to this place and not to the covered one.
    if (covered(centre(b))) {
      if (auto r = max_empty_rect_global(others_b, vp)) {
        b = Bounds{r->x, r->y, std::max(std::min(r->width, b.width), 200.0f),
                   std::max(std::min(r->height, b.height), 120.0f)};
      }
    }
    fill_.anchor = b;
    const Point c = centre(b);
    std::optional<Bounds> found;
    if (!covered(c)) {
      // Looks for the largest free rectangle around the centre. Bands run from a neighbour's
      // bottom above the centre, or 0, to a neighbour's top below it, or H. A neighbour across the
      // centre's x rules a band out; others narrow it from the left or right.
      std::vector<float> tops{0.0f}, bottoms{H};
      for (const auto& o : others_b)
        if (o.bottom() <= c.y) tops.push_back(o.bottom());
      for (const auto& o : others_b)
        if (o.y >= c.y) bottoms.push_back(o.y);
      float best = 0;
      for (float t : tops) {
        for (float bt : bottoms) {
          if (!(bt - t > 0)) continue;
          float left = 0, right = W;
          bool unusable = false;
          for (const auto& o : others_b) {
            if (!(o.bottom() > t && o.y < bt)) continue;
            if (o.x < c.x && c.x < o.right()) {
              unusable = true;
              break;
            }
            if (o.right() <= c.x) left = std::max(left, o.right());
            if (o.x >= c.x) right = std::min(right, o.x);
          }
          if (unusable || !(right - left > 0)) continue;
          const float area = (bt - t) * (right - left);
          if (area > best) {
            best = area;
            found = Bounds{left, t, right - left, bt - t};
          }
        }
      }
    }
    if (!found) found = max_empty_rect_global(others_b, vp);
    // The minimum of 200 x 120 outranks the free space, so in a gap 150 wide the panel still
    // becomes 200 wide.
    if (found) b = Bounds{found->x, found->y, std::max(found->width, 200.0f), std::max(found->height, 120.0f)};
  } else if (phase == 1) {
    // Measures from the anchor, since the current bounds are the enlarged ones from phase 0. With
    // the anchor's centre at 400, a neighbour ending at 250 and another starting at 700, the panel
    // spans 250 to 700.
    const Bounds a = fill_.anchor.value_or(b);
    const float cx = a.x + a.width * 0.5f;
    float left = 0, right = W;
    for (const auto& o : others_b) {
      if (!(o.bottom() > a.y && o.y < a.bottom())) continue;
      if (o.right() <= cx) left = std::max(left, o.right());
      if (o.x >= cx) right = std::min(right, o.x);
    }
    b = Bounds{left, a.y, std::max(right - left, 200.0f), a.height};
  } else if (phase == 2) {
    const Bounds a = fill_.anchor.value_or(b);
    const float cy = a.y + a.height * 0.5f;
    float top = 0, bottom = H;
    for (const auto& o : others_b) {
      if (!(o.right() > a.x && o.x < a.right())) continue;
      if (o.bottom() <= cy) top = std::max(top, o.bottom());
      if (o.y >= cy) bottom = std::min(bottom, o.y);
    }
    b = Bounds{a.x, top, a.width, std::max(bottom - top, 120.0f)};
  } else {
    if (fill_.anchor) b = *fill_.anchor;
  }
  fill_.id = id;
  fill_.phase = phase;
  // This is the last use of b, a reference into slots_. It must come before the event, because a
  // subscriber may add or remove panels.
  fill_.last = b;
  emit_event(event::LayoutChanged{});
  repaint();
}

PanelId Canvas::handle_drop_panel(const DragPanel& payload) {
  const Point hover = drop_hover_.value_or(origin_);
  PanelSlot s;
  s.id = next_id_++;
  s.title = payload.title;
  s.view = payload.make_view ? payload.make_view() : nullptr;
  const float w = payload.size.width, h = payload.size.height;
  // Centres the panel under the pointer and puts its top 17 above it. With the origin at 0, a drop
  // at (300, 100) of a panel 400 wide lands at (100, 83). Without a recorded hover the panel goes
  // to the canvas corner.
  const float x = drop_hover_ ? hover.x - origin_.x - w / 2 : 0.0f;
  const float y = drop_hover_ ? hover.y - origin_.y - 17 : 0.0f;
  s.bounds = Bounds{std::max(x, 0.0f), std::max(y, 0.0f), w, h};
  s.min_size = Size{200, 120};
  s.group = 99;
  s.closable = true;
  s.has_settings = false;
  const PanelId id = s.id;
  slots_.push_back(std::move(s));
  drop_hover_.reset();
  emit_event(event::PanelAdded{id});
  emit_event(event::LayoutChanged{});
  repaint();
  return id;
}

void Canvas::toggle_menu(PanelId id) {
  if (link_state_ == LinkState::Active) return;
  bring_to_front(id);
  if (menu_open_ && menu_panel_ == id) {
    menu_open_ = false;
  } else {
    menu_open_ = true;
    menu_panel_ = id;
  }
  repaint();
}

void Canvas::close_menu() {
  if (!menu_open_) return;
  menu_open_ = false;
  repaint();
}

void Canvas::choose_group(PanelId id, std::uint8_t group) {
  set_group(id, group);
  // set_group returns early when the group is unchanged, so closing the menu and repainting cannot
  // be left to it.
  menu_open_ = false;
  repaint();
}

// The drag starts as Pending, and a release in that state changes no group. The source's group is
// copied now, so a later change to it does not affect this drag.
void Canvas::start_link_drag(PanelId id, Point wp) {
  const PanelSlot* s = slot(id);
  if (s == nullptr) return;
  link_source_ = id;
  link_group_ = s->group;
  link_start_ = link_cursor_ = wp;
  link_anchor_ = Point{s->bounds.x + 14 + origin_.x, s->bounds.y + 17 + origin_.y};
  link_state_ = LinkState::Pending;
}

void Canvas::link_drag_move(Point wp) {
  if (link_state_ == LinkState::None) return;
  link_cursor_ = wp;
  // Travel of (5, 6) is about 7.8 and stays Pending, while (6, 6) is about 8.5 and becomes Active.
  // Moving back towards the start does not undo this.
  if (link_state_ == LinkState::Pending && std::hypot(wp.x - link_start_.x, wp.y - link_start_.y) >= 8.0f)
    link_state_ = LinkState::Active;
  repaint();
}

bool Canvas::link_target_lit(const PanelSlot& s) const {
  if (link_state_ != LinkState::Active || s.id == link_source_) return false;
  return s.bounds.contains(Point{link_cursor_.x - origin_.x, link_cursor_.y - origin_.y});
}

void Canvas::handle_link_drag_drop() {
  const LinkState was = link_state_;
  // The state is cleared before set_group sends its event, so subscribers see the drag as finished
  // and a repeated call does nothing.
  link_state_ = LinkState::None;
  if (was != LinkState::Active) return;
  const Point p{link_cursor_.x - origin_.x, link_cursor_.y - origin_.y};
  for (std::size_t i = slots_.size(); i-- > 0;) {
    if (slots_[i].id == link_source_ || !slots_[i].bounds.contains(p)) continue;
    // The topmost panel under the cursor, the source excepted, takes the source's group.
    set_group(slots_[i].id, link_group_);
    break;
  }
  repaint();
}

void Canvas::press_refresh(PanelId id) {
  bring_to_front(id);
  // The mark is set before the event, so a subscriber that finishes at once can clear it through
  // set_refreshing without it being set again.
  refreshing_.insert(id);
  emit_event(event::RefreshRequested{id});
  repaint();
}

void Canvas::press_settings(PanelId id) {
  bring_to_front(id);
  emit_event(event::SettingsRequested{id});
  repaint();
}

}  // namespace ui_floating
