#pragma once
// Painting pieces shared by the market panels (UI code only).
#include <cstddef>
#include <functional>
#include <vector>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include <quillmarch/panel_cells.hpp>

class QHBoxLayout;
class QVBoxLayout;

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

// The column a panel lays its body out in: edge to edge, no gaps between its parts.
QVBoxLayout* body_column(QWidget* body);

// A bar of controls 30 pixels high with 12-pixel side margins; the caller fills `layout`.
struct Bar {
  QWidget* widget;
  QHBoxLayout* layout;
};
Bar control_bar(QWidget* parent);

// The strip of column titles over a panel's rows, 20 pixels high with a line along its foot.
// `titles` draws them in the text face of `font_px` pixels with the muted colour it is handed.
using PaintTitles = std::function<void(QPainter&, const QRect&, const QFont&, const QColor&)>;
PaintedStrip* column_titles(int font_px, PaintTitles titles, QWidget* parent);

// Lets `rows` scroll sideways once their viewport is narrower than `min_width` (the canvas keeps
// that width), with `titles` repainted as the rows scroll or their scroll bar comes and goes.
void scroll_sideways(RowList* rows, QWidget* titles, int min_width);
// The width and sideways shift the titles over `rows` lay their cells out with, so that each
// title stands over its column: the rows' canvas width (the strip's own width, at least
// `min_width`, while the rows are hidden) and the rows' scroll offset.
struct TitleFrame {
  int width;
  int shift;
};
TitleFrame title_frame(const RowList* rows, const QRect& strip, int min_width);

// Sets a style sheet only when it differs from the widget's current one: a new sheet makes Qt
// polish the widget again, far dearer than the comparison.
void set_sheet(QWidget* w, const QString& sheet);
// Sets a label's text only when it changed.
void set_text(QLabel* label, const QString& text);

// One line of text in a cell: left- or right-aligned, vertically centred, elided to fit.
void draw_cell(QPainter& p, const QRect& cell, const QString& text, const QColor& colour, const QFont& font,
               bool right);

namespace detail {
// The texts draw_cell holds laid out, and its turn to the next generation as each minute does
// (for tests).
std::size_t laid_out_held();
void laid_out_next_generation();
// While set, each draw_cell adds the cell it was handed to `cells`: the rectangles a paint drew
// its texts into, for tests that hold a panel's paint to its laid-out cells. Unset by nullptr.
void trace_cells(std::vector<QRect>* cells);
}  // namespace detail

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
