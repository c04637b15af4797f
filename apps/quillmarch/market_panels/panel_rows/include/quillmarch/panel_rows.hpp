#pragma once
// Painting pieces shared by the market panels (UI code only).
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <functional>

namespace quillmarch::panel_rows {

// The embedded number face ("Binance PLEX") at a pixel size.
QFont mono_font(int pixel_size);
// A text face of the interface at a pixel size.
QFont text_font(int pixel_size);
// White over a dark skin, black over the light one, at `alpha`.
QColor neutral(double alpha);
// `c` at `alpha`.
QColor with_alpha(QColor c, double alpha);

// A vertical list of `count` rows of one height in a scroll area; a paint calls `paint_row` for
// the visible rows only, each with its rectangle in the list's coordinates.
class RowList : public QScrollArea {
 public:
  using PaintRow = std::function<void(QPainter&, int index, const QRect& rect)>;
  RowList(int row_height, PaintRow paint_row, QWidget* parent = nullptr);
  void set_count(int count);
  int count() const { return count_; }
  int row_height() const { return row_height_; }
  // The rows painted by the last paint, for tests of the visible-rows-only rule.
  int last_painted() const { return last_painted_; }
  QWidget* canvas() const { return widget(); }
  void refresh();

 private:
  friend class RowCanvas;
  int row_height_;
  int count_ = 0;
  int last_painted_ = 0;
  PaintRow paint_row_;
};

// A fixed-height strip painted by a function (column headers, bar strips).
class PaintedStrip : public QWidget {
 public:
  using Paint = std::function<void(QPainter&, const QRect&)>;
  PaintedStrip(int height, Paint paint, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Paint paint_;
};

// Sets a style sheet only when it differs from the widget's current one: a new sheet makes Qt
// polish the widget again, far dearer than the comparison.
void set_sheet(QWidget* w, const QString& sheet);
// Sets a label's text only when it changed.
void set_text(QLabel* label, const QString& text);

// One line of text in a cell: left- or right-aligned, vertically centred, elided to fit.
void draw_cell(QPainter& p, const QRect& cell, const QString& text, const QColor& colour, const QFont& font,
               bool right);

// A small flat button with a tinted background; the label colour and background set per state.
class FlatButton : public QPushButton {
 public:
  explicit FlatButton(const QString& object_name, QWidget* parent = nullptr);
  // Changes nothing when the label and colours are those already shown.
  // A hover colour, when given, replaces the text or background colour under the pointer.
  void set_look(const QString& label, const QColor& text, const QColor& background, const QColor& hover_text = QColor(),
                const QColor& hover_background = QColor());

 private:
  QString sheet_;
};

}  // namespace quillmarch::panel_rows
