#include <quillmarch/panel_rows.hpp>

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include <quillmarch/palette.hpp>

namespace quillmarch::panel_rows {

QFont mono_font(int pixel_size) {
  QFont f(QStringLiteral("Binance PLEX"));
  f.setPixelSize(pixel_size);
  return f;
}

QFont text_font(int pixel_size) {
  QFont f;
  f.setPixelSize(pixel_size);
  return f;
}

QColor with_alpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  return c;
}

QColor neutral(double alpha) {
  return with_alpha(skin::current().dark ? QColor(Qt::white) : QColor(Qt::black), alpha);
}

class RowCanvas : public QWidget {
 public:
  RowCanvas(RowList* list) : list_(list) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    const int h = list_->row_height_;
    const QRect area = e->rect();
    const int first = std::max(0, area.top() / h);
    const int last = std::min(list_->count_ - 1, area.bottom() / h);
    int painted = 0;
    for (int i = first; i <= last; ++i, ++painted) {
      p.save();
      list_->paint_row_(p, i, QRect(0, i * h, width(), h));
      p.restore();
    }
    list_->last_painted_ = painted;
  }

 private:
  RowList* list_;
};

RowList::RowList(int row_height, PaintRow paint_row, QWidget* parent)
    : QScrollArea(parent), row_height_(row_height), paint_row_(std::move(paint_row)) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* canvas = new RowCanvas(this);
  canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setWidget(canvas);
  viewport()->setAutoFillBackground(false);
  canvas->setAutoFillBackground(false);
}

void RowList::set_count(int count) {
  count_ = std::max(0, count);
  widget()->setFixedHeight(count_ * row_height_);
  widget()->update();
}

void RowList::refresh() { widget()->update(); }

PaintedStrip::PaintedStrip(int height, Paint paint, QWidget* parent) : QWidget(parent), paint_(std::move(paint)) {
  setFixedHeight(height);
}

void PaintedStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (paint_) paint_(p, rect());
}

void draw_cell(QPainter& p, const QRect& cell, const QString& text, const QColor& colour, const QFont& font,
               bool right) {
  p.setFont(font);
  p.setPen(colour);
  const QString shown = p.fontMetrics().elidedText(text, Qt::ElideRight, cell.width());
  p.drawText(cell, Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft), shown);
}

FlatButton::FlatButton(const QString& object_name, QWidget* parent) : QPushButton(parent) {
  setObjectName(object_name);
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

void FlatButton::set_look(const QString& label, const QColor& text, const QColor& background) {
  setText(label);
  setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:none;border-radius:4px;padding:1px 4px;"
                               "font-size:12px;}")
                    .arg(text.name(QColor::HexArgb), background.name(QColor::HexArgb)));
}

}  // namespace quillmarch::panel_rows
