#pragma once
// Dragging panels out of the sidebar. Every sidebar item whose id names a panel kind can be
// dragged onto a workspace canvas, which opens that kind where it is dropped; released over
// the item itself before the pointer has moved 8 points, it opens the kind at the focused
// workspace's next cascade place. While a drag is under way a curved connector runs from the
// press point to the pointer (also for market symbols dragged out of the market table).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <QWidget>

#include <quillmarch/focus_bus.hpp>
#include <quillmarch/panels.hpp>
#include <ui_noodle/strategy.hpp>

namespace quillmarch::sidebar_drag {

enum class Phase : std::uint8_t { Pressed = 0, Dragging = 1, Idle = 2 };

struct DragState {
  std::uintptr_t window = 0;  // the window in which the button went down
  float press_x = 0, press_y = 0;
  float x = 0, y = 0;  // the pointer now (window coordinates)
  Phase phase = Phase::Idle;
};

// The two drags that draw a connector: a panel kind dragged out of the sidebar and a market
// symbol dragged out of the market table. One object is shared by every window of the
// application (the shell hooks' context owns it); main thread only.
struct DragStates {
  DragState sidebar;
  DragState market;
};

inline constexpr float kDragThreshold = 8;

// A left-button press over a drag source; other buttons are ignored.
void press(DragState& s, std::uintptr_t window, float x, float y, bool left_button);
// The pointer moved during a drag; the phase becomes dragging 8 points from the press.
void move(DragState& s, float x, float y);

// The payload of a sidebar drag.
struct DragSidebarPanel {
  panels::PanelKind kind;
};

// Owned by the preview of a sidebar drag; dropping it ends the drag state.
class SidebarDragGuard {
 public:
  explicit SidebarDragGuard(DragState& drag) : drag_(drag) {}
  SidebarDragGuard(const SidebarDragGuard&) = delete;
  SidebarDragGuard& operator=(const SidebarDragGuard&) = delete;
  ~SidebarDragGuard() { drag_.phase = Phase::Idle; }

 private:
  DragState& drag_;
};

// A sidebar drag released over its own item: unless it became a real drag, the focused
// workspace opens the kind at its next cascade place. True when a panel was opened.
bool release_over_item(const DragState& drag, const focus_bus::FocusBus& bus, panels::PanelKind kind);

// The decorator the window shell calls for every sidebar item: items that name a panel kind
// become drag sources, tracked in `drags.sidebar`; others are returned unchanged.
std::function<QWidget*(QWidget* row, const std::string& id)> sidebar_decorator(focus_bus::FocusBus bus,
                                                                               std::shared_ptr<DragStates> drags);

// The connector of the drag in progress in one window, laid over the window's content.
class SidebarDragCurve : public QWidget {
 public:
  SidebarDragCurve(QWidget* window, std::shared_ptr<const DragStates> drags);
  // The connector to draw now, in window coordinates; none when no drag is under way here.
  std::optional<ui_noodle::Curve> current_curve() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::shared_ptr<const DragStates> drags_;
};

QWidget* curve_overlay(QWidget* window, std::shared_ptr<const DragStates> drags);

// The connector colour of the current skin.
QColor curve_colour();

}  // namespace quillmarch::sidebar_drag

namespace quillmarch::scroll_list {

// A container that fills its parent and scrolls its content vertically.
QWidget* scroll_body(QWidget* content);
// The same with the element names "scroll-shell" (outer) and "scroll-area" (inner) and a
// vertical scroll bar bound to the area's scrolling, which the caller keeps.
QWidget* scroll_body_tracked(QWidget* content);

}  // namespace quillmarch::scroll_list
