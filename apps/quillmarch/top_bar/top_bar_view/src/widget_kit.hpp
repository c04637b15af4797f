#pragma once
// Small painted pieces the pickers and the bell panel share: a hoverable box, plain-text
// labels, an elided label, and a scrolling list with the bar's green scroll indicator.
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>
#include <QColor>
#include <QFrame>
#include <QLabel>

#include <quillmarch/popover.hpp>

class QHBoxLayout;
class QScrollBar;
class QPoint;
class QRect;
class QSize;

namespace quillmarch::top_bar_view::kit {

QString qs(std::string_view s);
QColor with_alpha(QColor c, double alpha);
QColor hover_bg();
QColor sidebar_bg();
// White at `alpha` on dark skins, black on the light one.
QColor overlay(double alpha);
bool dark_skin();

// Every popover and menu of the bar opens through the shared placement.
using popover::fit_into;
using popover::popup_position;

// A label that never reads its text as markup.
QLabel* plain_label(const QString& text, double px, const QColor& colour, QWidget* parent = nullptr,
                    const char* family = nullptr);
void set_label_colour(QLabel* label, const QColor& colour);

class HoverBox;

// A picker row of the given height: tinted green with a tick when it is the chosen one, the
// bar's hover otherwise. Its layout (padding 8, gap 8) already holds the tick.
std::pair<HoverBox*, QHBoxLayout*> check_row(const QString& id, int height, bool selected);

// One line cut with an ellipsis at the label's width; text() keeps the whole text.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// A rounded box that paints its resting or hover background and border and reports clicks.
class HoverBox : public QFrame {
 public:
  explicit HoverBox(QWidget* parent = nullptr) : QFrame(parent) {}
  std::function<QColor()> rest;    // none: transparent
  std::function<QColor()> hover;   // none: the resting look
  std::function<QColor()> border;  // none: no border
  std::function<void(bool hovered)> on_hover;
  std::function<void()> on_click;
  double radius = 6;
  bool hovered() const { return hovered_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  bool hovered_ = false;
};

// A column of fixed-height rows that makes each row the first time it comes into view, so a
// long list opens at the cost of the rows shown.
class LazyRows : public QWidget {
 public:
  struct Row {
    int top;
    int height;
    std::function<QWidget*()> make;
    QWidget* made = nullptr;
  };
  std::vector<Row> rows;

  // Makes the rows that reach into the view at `top` (content pixels) or the view below it.
  void reveal(int top, int view);

 protected:
  void resizeEvent(QResizeEvent* e) override;
};

// A fixed-height view over a taller content, scrolled by the wheel or by its scroll bar.
// The offset is 0 at the top and negative when scrolled down. With `indicator` the view also
// holds the bar's green track and thumb, placed from the offset.
class ScrollList : public QWidget {
 public:
  struct Names {
    const char* viewport;
    const char* area;
    const char* bar;  // nullptr: no scroll bar
  };
  using Indicator = std::function<std::pair<float, float>(float offset)>;  // thumb top, length
  ScrollList(Names names, QWidget* content, int content_height, int view_height, float offset, Indicator indicator,
             std::function<void(float)> on_scroll);
  float offset() const { return offset_; }
  void set_offset(float offset);
  // The thumb shown now (top, length); none without an indicator.
  std::optional<std::pair<float, float>> thumb() const;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QWidget* area_;
  QWidget* content_;
  QScrollBar* bar_ = nullptr;
  QWidget* track_ = nullptr;
  int content_height_;
  int view_height_;
  float offset_ = 0;
  Indicator indicator_;
  std::function<void(float)> on_scroll_;
};

}  // namespace quillmarch::top_bar_view::kit
