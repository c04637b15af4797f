/*
 * Turns pointer events on sidebar items into panel drags, draws the curve that follows them, and
 * builds the two scroll containers. sidebar_decorator attaches an ItemDragSource to an item that
 * names a panel kind; its event filter feeds press and move, which take the shared DragState from
 * Idle through Pressed to Dragging. A short move ends in release_over_item, a long one in
 * start_drag, which blocks until the drop. SidebarDragCurve only reads that state, so the code
 * that changes it must also ask for a repaint. The phase has to return to Idle after a drag, or
 * the curve would stay on screen.
 */
#include <cmath>
#include <QAbstractButton>
#include <QCursor>
#include <QDrag>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <quillmarch/palette.hpp>
#include <quillmarch/sidebar_drag.hpp>
#include <quillmarch/workspace.hpp>
#include <ui_noodle/paint.hpp>

namespace quillmarch::sidebar_drag {

void press(DragState& s, std::uintptr_t window, float x, float y, bool left_button) {
  if (!left_button) return;
  s.window = window;
  // Press point and pointer start out equal; the release handler relies on this to recognise a
  // click without movement.
  s.press_x = s.x = x;
  s.press_y = s.y = y;
  s.phase = Phase::Pressed;
}

void move(DragState& s, float x, float y) {
  // Without a press there is no start point to measure from, so stray moves leave the state
  // untouched.
  if (s.phase == Phase::Idle) return;
  s.x = x;
  s.y = y;
  // Straight-line distance, threshold included: from (10, 10), a move to (15, 10) is 5 and stays
  // Pressed, (18, 10) is 8 and becomes Dragging. Coming back towards the press point does not undo
  // it.
  if (s.phase == Phase::Pressed && std::hypot(x - s.press_x, y - s.press_y) >= kDragThreshold)
    s.phase = Phase::Dragging;
}

bool release_over_item(const DragState& drag, const focus_bus::FocusBus& bus, panels::PanelKind kind) {
  // Only Dragging is refused. Idle passes as well, so a caller must check for itself that a press
  // came first, as the item's event filter does.
  if (drag.phase == Phase::Dragging) return false;
  auto handle = bus.get();
  if (!handle) return false;
  auto ws = handle->lock();
  if (!ws) return false;
  if (kind == panels::PanelKind::None) return false;
  ws->open_at_cascade(kind);
  return true;
}

namespace {

// The top-level window's address serves purely as an identity to compare; a null widget gives 0,
// the same value as a DragState that was never pressed.
std::uintptr_t window_key(QWidget* w) { return reinterpret_cast<std::uintptr_t>(w ? w->window() : nullptr); }

void redraw_overlays(QWidget* window) {
  if (!window) return;
  for (auto* c : window->findChildren<SidebarDragCurve*>()) c->update();
}

// Watches one sidebar item.
class ItemDragSource : public QObject {
 public:
  // The row is the QObject parent, so this filter is deleted with the row and row_ cannot outlive
  // it.
  ItemDragSource(QWidget* row, focus_bus::FocusBus bus, std::shared_ptr<DragStates> drags, panels::PanelKind kind,
                 std::string id)
      : QObject(row), row_(row), bus_(std::move(bus)), drags_(std::move(drags)), kind_(kind), id_(std::move(id)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    DragState& drag = drags_->sidebar;
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        // Positions are stored in window coordinates because the connector is drawn across the
        // whole window, not inside the row.
        const QPointF p = row_->mapTo(row_->window(), me->position());
        press(drag, window_key(row_), static_cast<float>(p.x()), static_cast<float>(p.y()),
              me->button() == Qt::LeftButton);
        return false;
      }
      case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        // The shared state may belong to a press in another window; such a move must not alter it.
        if (!(me->buttons() & Qt::LeftButton) || drag.window != window_key(row_)) return false;
        const QPointF p = row_->mapTo(row_->window(), me->position());
        move(drag, static_cast<float>(p.x()), static_cast<float>(p.y()));
        if (drag.phase == Phase::Dragging) {
          // Returns only after the drop. The phase is Idle by then, so later moves with the button
          // still reported down cannot start a second drag.
          start_drag();
          return true;
        }
        return false;
      }
      case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton || drag.phase != Phase::Pressed || drag.window != window_key(row_))
          return false;
        const QPointF p = row_->mapTo(row_->window(), me->position());
        // The release may be further away than the last move seen. If it is 8 points or more from
        // the press, this turns the phase to Dragging and release_over_item opens nothing.
        move(drag, static_cast<float>(p.x()), static_cast<float>(p.y()));
        if (drag.x == drag.press_x && drag.y == drag.press_y) return false;  // a plain click
        // Released over the item after a small movement: a drop on the item itself.
        release_over_item(drag, bus_, kind_);
        drag.phase = Phase::Idle;
        // The release is consumed below, so the button never sees it: it emits no click and has to
        // be raised by hand.
        if (auto* b = qobject_cast<QAbstractButton*>(row_)) b->setDown(false);
        return true;
      }
      default: return false;
    }
  }

 private:
  void start_drag() {
    QPointer<QWidget> window = row_->window();
    auto* drag = new QDrag(row_);
    auto* mime = new QMimeData;
    // The payload is the item's id as bytes, stored under the workspace's own MIME type.
    mime->setData(workspace::kSidebarPanelMime, QByteArray::fromStdString(id_));
    drag->setMimeData(mime);
    // Declared before the timer, so it is destroyed after it: no tick can run once the phase is
    // Idle.
    SidebarDragGuard guard(drags_->sidebar);
    // The drag runs its own loop; the pointer is followed from here for the connector.
    QTimer follow;
    follow.setInterval(16);
    // The window is held through a QPointer, which becomes null if the window is destroyed while
    // the drag loop runs.
    QObject::connect(&follow, &QTimer::timeout, [window, drags = drags_] {
      if (!window) return;
      const QPointF p = window->mapFromGlobal(QCursor::pos());
      move(drags->sidebar, static_cast<float>(p.x()), static_cast<float>(p.y()));
      redraw_overlays(window);
    });
    follow.start();
    redraw_overlays(window);
    drag->exec(Qt::CopyAction);
    follow.stop();
    if (auto* b = qobject_cast<QAbstractButton*>(row_)) b->setDown(false);
    // The guard ends the drag state here; the connector goes away.
    QTimer::singleShot(0, window, [window] { redraw_overlays(window); });
  }

  QWidget* row_;
  focus_bus::FocusBus bus_;
  std::shared_ptr<DragStates> drags_;
  panels::PanelKind kind_;
  std::string id_;
};

std::optional<ui_noodle::Curve> curve_of(const DragState& s) {
  const ui_noodle::Point start{s.press_x, s.press_y};
  const ui_noodle::Point end{s.x, s.y};
  // Window y grows downwards, so a pointer level with or below the press point is entered from its
  // top and one above it from its bottom: (10, 10) to (100, 200) uses Top.
  const auto end_side = end.y >= start.y ? ui_noodle::strategy::Side::Top : ui_noodle::strategy::Side::Bottom;
  return ui_noodle::strategy::route(ui_noodle::strategy::Side::Right, end_side, start, end, 60, 0.5f);
}

}  // namespace

std::function<QWidget*(QWidget* row, const std::string& id)> sidebar_decorator(focus_bus::FocusBus bus,
                                                                               std::shared_ptr<DragStates> drags) {
  return [bus, drags](QWidget* row, const std::string& id) -> QWidget* {
    const panels::PanelKind kind = panels::PanelKind::from_sidebar(id);
    if (kind == panels::PanelKind::None || row == nullptr) return row;
    // installEventFilter takes no ownership; the parent given to the constructor keeps the filter
    // alive as long as the row.
    row->installEventFilter(new ItemDragSource(row, bus, drags, kind, id));
    return row;
  };
}

QColor curve_colour() {
  // The remainder repeats the three colours over any further skins: index 4 gives 1, the second
  // colour.
  switch (skin::current_index() % 3) {
    case 0: return QColor(0x50, 0xD2, 0xC1);
    case 1: return QColor(0x0A, 0x99, 0x81);
    default: return QColor(0xFC, 0xD5, 0x35);
  }
}

SidebarDragCurve::SidebarDragCurve(QWidget* window, std::shared_ptr<const DragStates> drags)
    : QWidget(window), drags_(std::move(drags)) {
  setObjectName("sidebar-drag-curve");
  // The overlay covers the whole window, so without this it would swallow the clicks meant for the
  // content below.
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  setAttribute(Qt::WA_NoSystemBackground, true);
  if (window) {
    setGeometry(window->rect());
    window->installEventFilter(this);
  }
  raise();
}

bool SidebarDragCurve::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    // No layout manages the overlay, so it copies the parent's size itself and goes back on top of
    // its siblings.
    setGeometry(parentWidget()->rect());
    raise();
  }
  return false;
}

std::optional<ui_noodle::Curve> SidebarDragCurve::current_curve() const {
  const std::uintptr_t me = window_key(const_cast<SidebarDragCurve*>(this));
  // The sidebar drag wins if both states are Dragging in this window.
  for (const DragState* s : {&drags_->sidebar, &drags_->market})
    if (s->phase == Phase::Dragging && s->window == me) return curve_of(*s);
  return std::nullopt;
}

void SidebarDragCurve::paintEvent(QPaintEvent*) {
  auto curve = current_curve();
  if (!curve) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  ui_noodle::paint::GlowStyle style;
  style.layers[0] = {2.0f, 1.0f};
  style.count = 1;
  // The curve is in window coordinates; this view covers the window from its origin.
  const QPoint origin = mapTo(window(), QPoint(0, 0));
  // If the parent sits at (0, 30) in its window, window point (10, 40) is painted at (10, 10)
  // here.
  p.translate(-origin);
  ui_noodle::paint::paint_noodle(p, *curve, curve_colour(), style);
}

QWidget* curve_overlay(QWidget* window, std::shared_ptr<const DragStates> drags) {
  return new SidebarDragCurve(window, std::move(drags));
}

}  // namespace quillmarch::sidebar_drag

namespace quillmarch::scroll_list {

QWidget* scroll_body(QWidget* content) {
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  area->setWidget(content);
  return area;
}

QWidget* scroll_body_tracked(QWidget* content) {
  auto* shell = new QWidget;
  shell->setObjectName("scroll-shell");
  auto* row = new QHBoxLayout(shell);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* area = static_cast<QScrollArea*>(scroll_body(content));
  area->setObjectName("scroll-area");
  // The inner bar is hidden but still holds the scroll position and range, which the outer bar
  // mirrors.
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* bar = new QScrollBar(Qt::Vertical, shell);
  bar->setObjectName("scroll-bar");
  // The bar follows the area's own scrolling and moves it.
  QScrollBar* inner = area->verticalScrollBar();
  QObject::connect(inner, &QScrollBar::rangeChanged, bar, &QScrollBar::setRange);
  QObject::connect(inner, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
  // The two value connections do not loop, because setValue emits nothing when the value is
  // unchanged.
  QObject::connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
  row->addWidget(area, 1);
  row->addWidget(bar, 0);
  return shell;
}

}  // namespace quillmarch::scroll_list
