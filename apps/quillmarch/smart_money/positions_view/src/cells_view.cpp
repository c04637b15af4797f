/*
 * Draws the small parts of the positions tables and toolbars: buttons, notes, title rows and the
 * summary toolbar. Each widget takes a look through its set method and turns the tones in it into
 * colours. A button keeps its look and paints from it, with the drawing in a free function so that
 * it also works without a widget. The note, the title row and the toolbar put their text into
 * selectable text widgets instead, and the toolbar does so through a note of its own. Fonts all
 * come from one helper, so measuring and drawing agree.
 */
#include "cells_view.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "tones.hpp"

#include <quillmarch/smart_money/positions/position_rows.hpp>
#include <ui_baseui/icon.hpp>

namespace quillmarch::smart_money::positions {

QFont cell_font(CellFont font, float px) {
  // Starts from the application's font, so only Plex names a family. The size is cut to whole
  // pixels: 11.5 gives 11.
  QFont f = QApplication::font();
  if (font == CellFont::Plex) f.setFamily(q(kPlexFamily));
  f.setPixelSize(static_cast<int>(px));
  return f;
}

CellButton::CellButton(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void CellButton::set_look(const ButtonLook& look) {
  // An equal look costs neither a layout pass nor a repaint. A changed one needs both, because the
  // size hint depends on the text, the icon and the font.
  if (look == look_) return;
  look_ = look;
  updateGeometry();
  update();
}

void CellButton::set_tip(std::string_view tip) {
  // Qt guesses whether a tooltip is rich text, so the tip is converted first and characters such
  // as < show as written.
  setToolTip(tip.empty() ? QString() : Qt::convertFromPlainText(q(tip)));
}

// An icon of 14 px asks for 26 by 26. A text asks for its width plus 16, which is the left inset
// of 8 in paint_button and as much again on the right. The weight is set before measuring because
// it changes the width.
QSize CellButton::sizeHint() const {
  if (!look_.icon.empty()) return {look_.icon_px + 12, look_.icon_px + 12};
  QFont f = cell_font(CellFont::Default, look_.font_px);
  f.setWeight(static_cast<QFont::Weight>(look_.weight));
  return {QFontMetrics(f).horizontalAdvance(q(look_.text)) + 16, static_cast<int>(look_.font_px) + 10};
}

void paint_button(QPainter& p, const QRect& area, const ButtonLook& look, bool hovered, qreal dpr) {
  p.setRenderHint(QPainter::Antialiasing);
  // A hover ink without a tone falls back to the resting ink, so a look names only what changes
  // under the pointer.
  const auto pick = [hovered](const Ink& hover, const Ink& rest) {
    return hovered && hover.tone != Tone::None ? hover : rest;
  };
  // A 1 px pen is centred on its path, so moving the edges in by half a pixel puts the line on
  // whole pixels and inside the area.
  const QRectF r = QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5);
  const Ink border = pick(look.hover_border, look.border);
  const Ink bg = pick(look.hover_background, look.background);
  if (border.tone != Tone::None || bg.tone != Tone::None) {
    p.setPen(border.tone == Tone::None ? QPen(Qt::NoPen) : QPen(colour_of(border), 1));
    p.setBrush(bg.tone == Tone::None ? QBrush(Qt::NoBrush) : QBrush(colour_of(bg)));
    p.drawRoundedRect(r, look.radius, look.radius);
  }
  const QColor ink = colour_of(pick(look.hover_text, look.text_ink));
  if (!look.icon.empty()) {
    const QPixmap pm = ui_baseui::icon_pixmap(look.icon, ink, look.icon_px, dpr);
    // The pixmap's size counts device pixels. At a ratio of 2, a 28 px pixmap is 14 wide here, and
    // in an area 26 wide it starts 6 from the left.
    const QSizeF s = QSizeF(pm.size()) / pm.devicePixelRatio();
    p.drawPixmap(QPointF(area.x() + (area.width() - s.width()) / 2, area.y() + (area.height() - s.height()) / 2), pm);
    return;
  }
  QFont f = cell_font(CellFont::Default, look.font_px);
  f.setWeight(static_cast<QFont::Weight>(look.weight));
  p.setFont(f);
  p.setPen(ink);
  const QRectF text = look.centred ? QRectF(area) : QRectF(area).adjusted(8, 0, -look.right_pad, 0);
  const int align = look.centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter;
  p.drawText(text, align,
             look.elide ? QFontMetricsF(f).elidedText(q(look.text), Qt::ElideRight, text.width()) : q(look.text));
}

void CellButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_button(p, rect(), look_, hovered_, devicePixelRatioF());
}

void CellButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}
void CellButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}
void CellButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) pressed_ = true;
}
void CellButton::mouseReleaseEvent(QMouseEvent* e) {
  // A click needs the left button pressed on this widget and released inside it, so dragging off
  // before letting go cancels it. The press is cleared before the handler runs.
  const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_ = false;
  if (click && click_) click_();
}

NoteView::NoteView(QWidget* parent, bool one_line) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  text_ = one_line ? selectable_text::selectable_line_with_key("note", "", this)
                   : selectable_text::selectable_text_with_key("note", "", this);
  col->addWidget(text_);
}

void NoteView::set(const NoteLook& look) {
  if (look.text != shown_.text) text_->set_text(q(look.text));
  text_->setFont(cell_font(look.font, look.size_px));
  QPalette pal = text_->palette();
  pal.setColor(QPalette::WindowText, colour_of(Ink{look.tone}));
  text_->setPalette(pal);
  // The empty shown text lets the first call through even when the fill equals its initial false,
  // so alignment and size policy get set once in any case.
  if (look.fill != fill_ || shown_.text.empty()) {
    fill_ = look.fill;
    auto* col = static_cast<QVBoxLayout*>(layout());
    // A filling note's text takes the whole width and centres its lines there, so it wraps
    // only where the body is narrower than the text.
    col->setAlignment(text_, look.fill ? Qt::AlignVCenter : Qt::Alignment());
    text_->set_alignment(look.fill ? Qt::AlignHCenter : Qt::AlignLeft);
    setSizePolicy(sizePolicy().horizontalPolicy(), look.fill ? QSizePolicy::Expanding : QSizePolicy::Preferred);
  }
  shown_ = look;
}

TitleRowView::TitleRowView(QWidget* parent) : QWidget(parent) {
  setFixedHeight(static_cast<int>(kRowHeightPx));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  left_ = selectable_text::selectable_line_with_key("table-title", "", this);
  right_ = selectable_text::selectable_line_with_key("table-title-count", "", this);
  row->addWidget(left_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(right_, 0, Qt::AlignVCenter);
}

void TitleRowView::set(const NoteLook& look) {
  // The title's two ends travel as one text.
  const auto [left, right] = title_ends(look.text);
  const QString l = q(left);
  const QString r = q(right);
  // Fonts first: each end's width comes from its text measured in its own font.
  QFont bold = cell_font(look.font, look.size_px);
  bold.setWeight(QFont::DemiBold);
  left_->setFont(bold);
  right_->setFont(cell_font(look.font, look.size_px));
  if (left_->text() != l) left_->set_text(l);
  if (right_->text() != r) right_->set_text(r);
  right_->setVisible(!r.isEmpty());
  left_->updateGeometry();
  right_->updateGeometry();
  // Only the left end follows the look's tone; the right end stays muted whatever the look says.
  for (auto [w, tone] : {std::pair{left_, look.tone}, std::pair{right_, Tone::Muted}}) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour_of(Ink{tone}));
    w->setPalette(pal);
  }
}

SummaryToolbarView::SummaryToolbarView(QWidget* parent) : QWidget(parent) {
  setFixedHeight(static_cast<int>(kToolbarHeightPx));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  note_ = new NoteView(this, true);
  // The text takes what is left and is clipped there.
  note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(note_, 1, Qt::AlignVCenter);
}

void SummaryToolbarView::set(const SummaryToolbar& toolbar) {
  // The object name follows the toolbar shown, so a lookup by name finds this widget under the
  // current id only.
  setObjectName(q(toolbar.id));
  note_->set(toolbar.text);
}

}  // namespace quillmarch::smart_money::positions
