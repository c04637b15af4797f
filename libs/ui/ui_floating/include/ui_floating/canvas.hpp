#pragma once
// The floating panel canvas: panel slots in stacking order, moving with edge snapping,
// resizing by edges, the fill cycle, proportional rescale, link groups and link drags. Plain
// logic; the window layer draws it and routes the pointer into it.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <ui_floating/types.hpp>
#include <ui_geometry/hsla.hpp>

namespace ui_floating {

enum class ResizeEdge : std::uint8_t { Top, Bottom, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight };
const char* edge_name(ResizeEdge e);
inline constexpr std::array<ResizeEdge, 8> kAllEdges{
    ResizeEdge::Top,     ResizeEdge::Bottom,   ResizeEdge::Left,       ResizeEdge::Right,
    ResizeEdge::TopLeft, ResizeEdge::TopRight, ResizeEdge::BottomLeft, ResizeEdge::BottomRight};

using Hsla = ui_geometry::Hsla;

struct CanvasTheme {
  Hsla canvas_bg{0.62f, 0.12f, 0.07f, 1};
  Hsla panel_bg{0.62f, 0.13f, 0.10f, 1};
  Hsla title_bg{0.62f, 0.13f, 0.13f, 1};
  Hsla border{0.62f, 0.12f, 0.20f, 1};
  Hsla title_text{0, 0, 0.92f, 1};
  Hsla icon{0, 0, 0.6f, 1};
  Hsla close_hover{0, 0.8f, 0.6f, 1};
  Hsla button_hover_bg{0, 0, 1, 0.08f};
  Hsla group_1{0.58f, 0.8f, 0.55f, 1};
  Hsla group_2{0.12f, 0.9f, 0.55f, 1};
  Hsla group_3{0.83f, 0.6f, 0.6f, 1};
  Hsla group_other{0, 0, 0.4f, 1};
  bool shadow = true;
};

Hsla group_colour(const CanvasTheme& theme, std::uint8_t group);

struct PanelSlot {
  Bounds bounds;
  PanelId id = 0;
  Size min_size;
  ViewHandle view;
  std::string title;
  std::uint8_t group = 0;
  bool closable = false;
  bool has_settings = false;
};

struct PanelSpec {
  Bounds bounds;
  Size min_size;
  ViewHandle view;
  std::string title;
  std::uint8_t group = 0;
  bool closable = false;
  bool has_settings = false;
};

enum class LinkState { None, Pending, Active };

// Largest empty rectangle inside (0, 0, W, H) that no rectangle overlaps.
std::optional<Bounds> max_empty_rect_global(const std::vector<Bounds>& rects, Size viewport);

class Canvas {
 public:
  explicit Canvas(CanvasTheme theme = {});

  // Subscribers get every event synchronously; `on_repaint` is asked after every change.
  void subscribe(std::function<void(const CanvasEvent&)> handler) { subscribers_.push_back(std::move(handler)); }
  std::function<void()> on_repaint;

  PanelId add(PanelSpec desc);
  void remove(PanelId id);
  void bring_to_front(PanelId id);
  // Pointer pressed on the canvas, window coordinates.
  void bring_to_front_at(Point window_point);
  void set_group(PanelId id, std::uint8_t group);
  std::optional<std::uint8_t> group_of(PanelId id) const;
  void set_refreshing(PanelId id, bool on);
  bool is_refreshing(PanelId id) const { return refreshing_.contains(id); }
  void set_theme(CanvasTheme theme);
  const CanvasTheme& theme() const { return theme_; }
  std::vector<PanelSnapshot> snapshot() const;

  Size viewport_size() const;
  bool update_viewport_size(float width, float height);
  void set_origin(Point window_origin) { origin_ = window_origin; }
  Point origin() const { return origin_; }

  // Moves and resizes name the panel by id: a panel removed or raised meanwhile never makes
  // another panel move.
  void start_move(PanelId id, Point window_point);
  void on_drag_move(PanelId id, Point window_point);
  void start_resize(PanelId id, ResizeEdge edge, Point window_point);
  void on_resize_move(PanelId id, Point window_point);
  // Left release over the canvas: ends a link drag, a move or a resize.
  void release();
  std::optional<PanelId> moving() const { return move_ ? std::optional(move_->id) : std::nullopt; }
  std::optional<PanelId> resizing() const { return resize_ ? std::optional(resize_->id) : std::nullopt; }

  void fill_available_space(PanelId id);

  // Dragged panels.
  void set_drop_hover(Point window_point) { drop_hover_ = window_point; }
  PanelId handle_drop_panel(const DragPanel& payload);

  // Group menu.
  bool menu_open() const { return menu_open_; }
  PanelId menu_panel() const { return menu_panel_; }
  void toggle_menu(PanelId id);
  void close_menu();
  void choose_group(PanelId id, std::uint8_t group);

  // Link drag from a panel's group badge.
  void start_link_drag(PanelId id, Point window_point);
  void link_drag_move(Point window_point);
  void handle_link_drag_drop();
  LinkState link_state() const { return link_state_; }
  PanelId link_source() const { return link_source_; }
  std::uint8_t link_group() const { return link_group_; }
  Point link_anchor() const { return link_anchor_; }
  Point link_cursor() const { return link_cursor_; }
  // Whether the panel is lit as a link target.
  bool link_target_lit(const PanelSlot& slot) const;

  // Panel buttons.
  void press_refresh(PanelId id);
  void press_settings(PanelId id);

  const std::vector<PanelSlot>& panel_slots() const { return slots_; }
  const PanelSlot* slot(PanelId id) const;
  std::optional<std::size_t> index_of(PanelId id) const;

  bool cache_views = false;
  std::optional<Size> saved_viewport;

 private:
  struct MoveState {
    PanelId id;
    Point start;  // canvas coordinates
    Bounds bounds;
  };
  struct ResizeState {
    PanelId id;
    ResizeEdge edge;
    Point start;  // window coordinates
    Bounds bounds;
  };
  struct FillMemory {
    std::optional<PanelId> id;
    int phase = 0;
    std::optional<Bounds> anchor;
    std::optional<Bounds> last;
  };

  void emit_event(const CanvasEvent& e);
  void repaint();
  PanelSlot* slot_mut(PanelId id);
  std::vector<Bounds> others(std::size_t index) const;

  std::vector<PanelSlot> slots_;
  PanelId next_id_ = 0;
  std::set<PanelId> refreshing_;
  CanvasTheme theme_;
  Point origin_;
  Size viewport_;
  std::optional<MoveState> move_;
  std::optional<ResizeState> resize_;
  FillMemory fill_;
  bool menu_open_ = false;
  PanelId menu_panel_ = 0;
  PanelId link_source_ = 0;
  std::uint8_t link_group_ = 0;
  Point link_anchor_, link_start_, link_cursor_;
  LinkState link_state_ = LinkState::None;
  std::optional<Point> drop_hover_;
  std::vector<std::function<void(const CanvasEvent&)>> subscribers_;
};

}  // namespace ui_floating
