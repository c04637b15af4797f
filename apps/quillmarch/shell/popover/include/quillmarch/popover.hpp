#pragma once
// The program's popovers (the top bar's pickers and bell panel, the positions panel's date
// picker): a popup under its anchor whose content is made afresh on every opening and rebuild.
#include <functional>
#include <QFrame>
#include <QImage>
#include <QString>

class QPoint;
class QRect;
class QSize;

namespace quillmarch::popover {

// Where a popup of `size` opens whose wanted top-left is `wanted` (global): there when it lies
// inside `area`, else shifted left and up just enough to fit, never past the area's left or top
// edge. `popup_position` takes the available area of the screen that shows `anchor`'s window.
QPoint fit_into(const QRect& area, const QPoint& wanted, const QSize& size);
QPoint popup_position(const QWidget* anchor, const QPoint& wanted, const QSize& size);

// A popup under its anchor whose content is made by `build` on every opening and rebuild. It
// stays inside the available area of its screen, shifted left or up where it would not fit.
class Popover : public QFrame {
 public:
  using Builder = std::function<QWidget*(Popover*)>;
  Popover(QWidget* anchor, const QString& name, Builder build);
  void open();
  // Replaces the content with a fresh one (the old one goes away after the current event).
  void rebuild();
  QWidget* content() const { return content_; }

  // The content made by the first opening stays: later openings and rebuilds only lay it out
  // again, and its owner restyles it in place (an opening then makes no widgets).
  void keep_content() { keep_content_ = true; }
  // With kept content: makes it, lays it out and draws the shadow now, while hidden, so that
  // the first opening costs what later ones do (for an owner to call when it is idle).
  void prepare();

  // Casts the large drop shadow around content whose box has corners of `radius` (the content
  // paints its own box), where the window system shows translucent windows: the popover then
  // grows by the shadow's reach and its box keeps the place it would have had; where it does
  // not, the popover stays as it was. Call before the first opening.
  void cast_large_shadow(double radius);
  bool casts_shadow() const { return shadow_; }
  // The content's box in the popover (all of it without a shadow).
  QRect box_rect() const;

  // Keeps the popover `margin` px inside the anchor's window rather than its screen.
  void keep_inside_window(int margin);
  // A press outside no longer closes the popover; a release outside calls `handler`, which
  // decides (the owner's state says whether the popover stays).
  void close_on_release_outside(std::function<void()> handler);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void place();
  void make_shadow_image();
  QWidget* anchor_;
  Builder build_;
  QWidget* content_ = nullptr;
  int window_margin_ = -1;  // below 0: the screen
  bool keep_content_ = false;
  bool shadow_ = false;
  double shadow_radius_ = 0;
  QImage shadow_image_;
  std::function<void()> release_outside_;
};

}  // namespace quillmarch::popover
