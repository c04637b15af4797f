#pragma once
// A toast card's fade: the card and its children drawn at an opacity, as Qt's opacity effect
// draws them, from a picture kept between paints.
//
// Qt's opacity effect renders a widget and every child of it into a fresh pixmap on each paint
// that reaches the widget, whatever caused the paint. The toast column lies over the live
// panels, so each book or trade repaint beneath a stacked card (drawn at 75, 50 or 25 %) or a
// fading one rendered that card again: 7 % of the window thread's time in the busy workspace.
// The kept picture is rendered again only when what it shows can differ: the card's size in
// device pixels, its pixel ratio, the window's active state, or any child's geometry,
// visibility, pointer hover, press, check, focus or enabled state. A card whose content is the
// caller's own widget (which may change in ways that list does not see) is drawn the plain way.
#include <QByteArray>
#include <QGraphicsOpacityEffect>
#include <QPixmap>

class QWidget;

namespace ui_baseui::toast_fade {

class KeptFade : public QGraphicsOpacityEffect {
 public:
  // `keep` false: every paint renders the card afresh, as the plain effect does.
  KeptFade(QWidget* card, bool keep);

  // How many times the card was rendered into the picture (for tests).
  int renders() const { return renders_; }

 protected:
  void draw(QPainter* painter) override;

 private:
  QByteArray shown_state(const QSize& device_size, qreal dpr) const;

  QWidget* card_;
  bool keep_;
  QPixmap kept_;
  QByteArray kept_state_;
  int renders_ = 0;
};

}  // namespace ui_baseui::toast_fade
