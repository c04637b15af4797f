/*
 * Supplies the painted widgets and colour helpers that the bar's pickers share. Colours are read
 * from the current skin when asked for, and HoverBox asks for its own at every paint. ScrollList
 * keeps one negative offset as the source of truth: wheel, scroll bar and callers go through
 * set_offset, which clamps it, syncs the bar, calls place to move the content and thumb, and then
 * reports the change. LazyRows does not watch scrolling itself, so its owner has to call reveal
 * whenever the visible part moves.
 */
#include "widget_kit.hpp"

#include <algorithm>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <quillmarch/palette.hpp>
#include <quillmarch/top_bar_widgets.hpp>
#include <ui_baseui/qstring.hpp>

namespace quillmarch::top_bar_view {

namespace kit {

QString qs(std::string_view s) { return ui_baseui::to_qstring(s); }

QColor with_alpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

QColor hover_bg() { return palette::to_color(skin::current().hover_bg); }
QColor sidebar_bg() { return palette::to_color(skin::current().surface); }
bool dark_skin() { return skin::current().dark; }
QColor overlay(double alpha) { return dark_skin() ? with_alpha(Qt::white, alpha) : with_alpha(Qt::black, alpha); }

QLabel* plain_label(const QString& text, double px, const QColor& colour, QWidget* parent, const char* family) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  QFont f = family ? QFont(QString::fromLatin1(family)) : l->font();
  // Rounds to the nearest whole pixel, so 10.5 becomes 11. The floor of 1 is there because Qt
  // refuses a pixel size of zero or less.
  f.setPixelSize(std::max(1, static_cast<int>(px + 0.5)));
  l->setFont(f);
  set_label_colour(l, colour);
  return l;
}

std::pair<HoverBox*, QHBoxLayout*> check_row(const QString& id, int height, bool selected) {
  // Made without a parent, so the caller has to put it into a widget or layout that will own it.
  auto* row = new HoverBox;
  row->setObjectName(id);
  row->setFixedHeight(height);
  row->setCursor(Qt::PointingHandCursor);
  if (selected) {
    // Passed as functions rather than colours, so the box works out its tint again at each paint.
    row->rest = [] { return with_alpha(palette::up(), 0.10); };
    row->hover = [] { return with_alpha(palette::up(), 0.16); };
  } else {
    row->hover = [] { return hover_bg(); };
  }
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 0, 8, 0);
  layout->setSpacing(8);
  auto* check = plain_label(selected ? QStringLiteral("✓") : QString(), 11, palette::up(), row);
  // The tick column keeps its width even when the text is empty, so chosen and other rows line up.
  check->setFixedWidth(14);
  layout->addWidget(check);
  return {row, layout};
}

void set_label_colour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  // Setting a palette triggers a change event and a repaint, so a repeated call with the same
  // colour stops here.
  if (p.color(QPalette::WindowText) == colour) return;
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

// A zero minimum width lets a layout squeeze the label below its text's width; the ellipsis then
// takes up the loss.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(font());
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
  p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

void HoverBox::paintEvent(QPaintEvent*) {
  QColor fill = Qt::transparent;
  // A hovered box without a hover colour falls through to its resting one, and stays transparent
  // if it has neither.
  if (hovered_ && hover)
    fill = hover();
  else if (rest)
    fill = rest();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  // The half-pixel inset centres the one-pixel border on whole pixels and keeps it from being cut
  // at the widget's edge.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (fill.alpha() > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
  }
  if (border) {
    p.setPen(QPen(border(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, radius, radius);
  }
}

void HoverBox::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  if (on_hover) on_hover(true);
  update();
  QFrame::enterEvent(e);
}

void HoverBox::leaveEvent(QEvent* e) {
  hovered_ = false;
  if (on_hover) on_hover(false);
  update();
  QFrame::leaveEvent(e);
}

void HoverBox::mouseReleaseEvent(QMouseEvent* e) {
  // A press dragged out of the box and released there is no click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && on_click) {
    // The handler may replace the popover content this box belongs to: call a copy.
    auto click = on_click;
    // The box may be gone once this returns, so nothing after it touches a member or the base
    // class.
    click();
    return;
  }
  QFrame::mouseReleaseEvent(e);
}

void LazyRows::reveal(int top, int view) {
  // The window is two views tall. With top 300 and view 200 it spans 300 to 700: a row at 280 of
  // height 30 is made, one starting at 700 waits.
  const int bottom = top + 2 * view;
  for (auto& r : rows) {
    if (r.made || r.top + r.height <= top || r.top >= bottom) continue;
    r.made = r.make();
    // Changing the parent hides a widget, hence the explicit show below.
    r.made->setParent(this);
    r.made->setGeometry(0, r.top, width(), r.height);
    r.made->show();
  }
}

// Only the width follows a resize. Rows not made yet take the current width when reveal makes
// them.
void LazyRows::resizeEvent(QResizeEvent*) {
  for (auto& r : rows)
    if (r.made) r.made->setGeometry(0, r.top, width(), r.height);
}

namespace {

// The green track and thumb, painted over the list's right edge.
class Track : public QWidget {
 public:
  explicit Track(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents, true); }
  float top = 0, length = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    const qreal r = width() / 2.0;
    p.setBrush(with_alpha(palette::up(), 0.22));
    p.drawRoundedRect(QRectF(rect()), r, r);
    p.setBrush(with_alpha(palette::up(), 0.95));
    p.drawRoundedRect(QRectF(0, top, width(), length), r, r);
  }
};

}  // namespace

ScrollList::ScrollList(Names names, QWidget* content, int content_height, int view_height, float offset,
                       Indicator indicator, std::function<void(float)> on_scroll)
    : content_(content),
      content_height_(content_height),
      view_height_(view_height),
      indicator_(std::move(indicator)),
      on_scroll_(std::move(on_scroll)) {
  setObjectName(names.viewport);
  setFixedHeight(view_height);
  area_ = new QWidget(this);
  area_->setObjectName(names.area);
  content_->setParent(area_);
  area_->installEventFilter(this);
  if (names.bar) {
    bar_ = new QScrollBar(Qt::Vertical, this);
    bar_->setObjectName(names.bar);
    // The green indicator shows the position; the bar stays draggable over it.
    if (indicator_)
      bar_->setStyleSheet(
          "QScrollBar{background:transparent;width:10px;margin:0;}"
          "QScrollBar::handle{background:transparent;min-height:20px;}"
          "QScrollBar::add-line,QScrollBar::sub-line{height:0;}"
          "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}");
    bar_->setRange(0, std::max(0, content_height - view_height));
    bar_->setPageStep(view_height);
    bar_->setSingleStep(30);
    // The bar counts down from 0 and the offset is negative, so bar value 120 means offset -120.
    connect(bar_, &QScrollBar::valueChanged, this, [this](int v) { set_offset(-static_cast<float>(v)); });
  }
  if (indicator_) track_ = new Track(this);
  // Runs last because it needs the area, bar and track in place. A starting offset other than 0 is
  // already reported to on_scroll here.
  set_offset(offset);
}

void ScrollList::set_offset(float offset) {
  const float max_scroll = static_cast<float>(std::max(0, content_height_ - view_height_));
  // With content 500 and view 200 the limit is 300, so -450 becomes -300. Content shorter than the
  // view always gives 0.
  const float clamped = std::clamp(offset, -max_scroll, 0.0f);
  const bool changed = clamped != offset_;
  offset_ = clamped;
  // Moving the bar re-enters this method through valueChanged. The offset is stored beforehand, so
  // the inner call finds the bar in step and does not move it again.
  if (bar_ && bar_->value() != static_cast<int>(-offset_)) bar_->setValue(static_cast<int>(-offset_));
  place();
  if (changed && on_scroll_) on_scroll_(offset_);
}

std::optional<std::pair<float, float>> ScrollList::thumb() const {
  if (!indicator_) return std::nullopt;
  return indicator_(offset_);
}

void ScrollList::place() {
  area_->setGeometry(0, 0, width(), height());
  // The negative offset shifts the content up behind the area's edge. Short content is stretched
  // to fill the view.
  content_->setGeometry(0, static_cast<int>(offset_), width(), std::max(content_height_, view_height_));
  if (bar_) {
    bar_->setGeometry(width() - 10, 0, 10, height());
    bar_->raise();
  }
  if (track_) {
    auto* t = static_cast<Track*>(track_);
    t->setGeometry(width() - 6 - 4, 4, 4, std::max(0, height() - 8));
    // The track exists only when an indicator was given, so this call has a target.
    const auto [top, length] = indicator_(offset_);
    t->top = top;
    t->length = length;
    t->update();
    if (bar_) bar_->raise();
  }
}

void ScrollList::resizeEvent(QResizeEvent*) { place(); }

bool ScrollList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == area_ && event->type() == QEvent::Wheel) {
    auto* we = static_cast<QWheelEvent*>(event);
    // One wheel notch is 120 units, which makes 30 pixels, the same as the bar's single step.
    set_offset(offset_ + static_cast<float>(we->angleDelta().y()) / 4.0f);
    return true;
  }
  return false;
}

}  // namespace kit

}  // namespace quillmarch::top_bar_view
