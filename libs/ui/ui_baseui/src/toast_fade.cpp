/*
 * Paints a card at partial opacity from a stored pixmap, which is rendered again only when a byte
 * record of the card's visible state differs from the one saved with it. Full, zero, masked or
 * non-translated drawing goes to the base effect.
 */
#include "toast_fade.hpp"

#include <QAbstractButton>
#include <QDataStream>
#include <QPaintDevice>
#include <QPainter>
#include <QTransform>
#include <QWidget>

namespace ui_baseui::toast_fade {

KeptFade::KeptFade(QWidget* card, bool keep) : QGraphicsOpacityEffect(card), card_(card), keep_(keep) {}

// Opacity and the card's own position are left out, so fading or moving the card reuses the
// picture. Anything new that alters a card's look has to be added here, or an outdated picture
// stays on screen.
QByteArray KeptFade::shown_state(const QSize& device_size, qreal dpr) const {
  QByteArray out;
  QDataStream s(&out, QIODevice::WriteOnly);
  s << device_size << dpr << card_->window()->isActiveWindow() << card_->underMouse();
  for (const QWidget* w : card_->findChildren<QWidget*>()) {
    s << w->geometry() << w->isVisibleTo(card_) << w->underMouse() << w->hasFocus() << w->isEnabled();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) s << b->isDown() << b->isChecked();
  }
  return out;
}

void KeptFade::draw(QPainter* painter) {
  const qreal o = opacity();
  // The plain effect's own shortcuts (nothing drawn, or drawn directly) and what the kept
  // picture does not cover: a mask, or a painter that scales or turns.
  if (!keep_ || qFuzzyIsNull(o) || qFuzzyIsNull(o - 1) || opacityMask().style() != Qt::NoBrush ||
      painter->worldTransform().type() > QTransform::TxTranslate) {
    QGraphicsOpacityEffect::draw(painter);
    return;
  }
  const QRect device = painter->worldTransform().mapRect(QRectF(card_->rect())).toAlignedRect();
  const qreal dpr = painter->device()->devicePixelRatio();
  QByteArray state = shown_state(device.size(), dpr);
  QPoint offset = device.topLeft();
  if (kept_.isNull() || state != kept_state_) {
    kept_ = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    kept_state_ = std::move(state);
    ++renders_;
  }
  if (kept_.isNull()) return;
  painter->save();
  painter->setOpacity(o);
  // The offset is already in device pixels, so the painter's translation is cleared to avoid
  // applying it twice.
  painter->setWorldTransform(QTransform());
  painter->drawPixmap(offset, kept_);
  painter->restore();
}

}  // namespace ui_baseui::toast_fade
