#include <quillmarch/popover.hpp>

#include <algorithm>
#include <cmath>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <QPainter>

#include "translucency.hpp"

#include <quillmarch/palette.hpp>
#include <ui_baseui/drop_shadow.hpp>

namespace quillmarch::popover {

using ui_baseui::drop_shadow_image;
using ui_baseui::kLargeShadow;
using ui_baseui::shadow_reach;

QPoint fit_into(const QRect& area, const QPoint& wanted, const QSize& size) {
  const int x = std::max(area.left(), std::min(wanted.x(), area.right() + 1 - size.width()));
  const int y = std::max(area.top(), std::min(wanted.y(), area.bottom() + 1 - size.height()));
  return {x, y};
}

QPoint popup_position(const QWidget* anchor, const QPoint& wanted, const QSize& size) {
  const QScreen* screen = anchor ? anchor->screen() : nullptr;
  return screen ? fit_into(screen->availableGeometry(), wanted, size) : wanted;
}

Popover::Popover(QWidget* anchor, const QString& name, Builder build)
    : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint), anchor_(anchor), build_(std::move(build)) {
  setObjectName(name);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  setAutoFillBackground(true);
}

void Popover::rebuild() {
  QPalette p = palette();
  p.setColor(QPalette::Window, palette::panel_bg());
  setPalette(p);
  if (keep_content_ && content_) {
    layout()->activate();
    adjustSize();
    if (isVisible()) place();
    return;
  }
  if (content_) {
    // A click inside the old content may be what asked for this: let it finish first.
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  content_ = build_(this);
  layout()->addWidget(content_);
  // A child added to a shown window is shown only by a queued call: show and lay the new
  // content out now, so that its rows stand where they are drawn before the next pointer event.
  if (isVisible()) content_->show();
  layout()->activate();
  adjustSize();
  // Content that grew while shown stays on the screen too.
  if (isVisible()) place();
}

void Popover::cast_large_shadow(double radius) {
  if (shadow_ || !translucent_windows_shown()) return;
  shadow_ = true;
  shadow_radius_ = radius;
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  layout()->setContentsMargins(shadow_reach(kLargeShadow));
}

QRect Popover::box_rect() const { return shadow_ ? rect().marginsRemoved(shadow_reach(kLargeShadow)) : rect(); }

void Popover::make_shadow_image() {
  // Made again only when the box or the screen's scale changes.
  const double dpr = devicePixelRatioF();
  const QSize want(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
  if (shadow_image_.isNull() || shadow_image_.devicePixelRatio() != dpr || shadow_image_.size() != want)
    shadow_image_ = drop_shadow_image(box_rect().size(), shadow_radius_, kLargeShadow, dpr);
}

void Popover::prepare() {
  if (!keep_content_ || content_ || isVisible()) return;
  rebuild();
  if (shadow_) make_shadow_image();
}

void Popover::paintEvent(QPaintEvent* e) {
  if (!shadow_) {
    QFrame::paintEvent(e);
    return;
  }
  make_shadow_image();
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(QPoint(0, 0), shadow_image_);
}

void Popover::keep_inside_window(int margin) { window_margin_ = std::max(margin, 0); }

void Popover::close_on_release_outside(std::function<void()> handler) { release_outside_ = std::move(handler); }

void Popover::place() {
  // Under the anchor, left edges aligned, unless that runs off the screen (or the window).
  // The box is placed; a shadow around it may reach past the window or the screen.
  const QPoint wanted = anchor_->mapToGlobal(QPoint(0, anchor_->height() + 4));
  const QRect box = box_rect();
  if (window_margin_ >= 0) {
    const QWidget* window = anchor_->window();
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    move(fit_into(area.adjusted(window_margin_, window_margin_, -window_margin_, -window_margin_), wanted, box.size()) -
         box.topLeft());
    return;
  }
  move(popup_position(anchor_, wanted, box.size()) - box.topLeft());
}

void Popover::open() {
  rebuild();
  place();
  show();
  raise();
}

void Popover::mousePressEvent(QMouseEvent* e) {
  // A popup closes on a press outside by default; with a release handler that is its call.
  if (release_outside_ && !box_rect().contains(e->position().toPoint())) {
    e->accept();
    return;
  }
  QFrame::mousePressEvent(e);
}

void Popover::mouseReleaseEvent(QMouseEvent* e) {
  if (release_outside_ && !box_rect().contains(e->position().toPoint())) {
    e->accept();
    release_outside_();
    return;
  }
  QFrame::mouseReleaseEvent(e);
}

}  // namespace quillmarch::popover
