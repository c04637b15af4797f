/*
 * Draws the market panels' tables: fonts and colours, a scrolling list that paints just the rows
 * in view, the arithmetic that places cells, and text drawn from cached layouts. A RowList scrolls
 * a RowCanvas, whose paint event calls the list's paint function once per visible row. Column
 * titles are a separate strip, kept over the rows by title_frame and repainted through the
 * connections scroll_sideways makes. The font, layout and trace statics have no locking, so this
 * code belongs to the main thread.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <QHBoxLayout>
#include <QHashFunctions>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QVBoxLayout>

#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/text_generations.hpp>

namespace quillmarch::panel_rows {

// Fonts are made once per size (main thread only): painters ask for them on every row.
QFont mono_font(int pixel_size) {
  static std::array<std::optional<QFont>, 40> cache;
  // The clamp keeps the index inside the 40 slots, slot 0 staying empty: a request for 60 pixels
  // gets the 39-pixel font.
  const auto i = static_cast<std::size_t>(std::clamp(pixel_size, 1, 39));
  if (!cache[i]) {
    QFont f(QStringLiteral("Binance PLEX"));
    f.setPixelSize(static_cast<int>(i));
    cache[i] = f;
  }
  return *cache[i];
}

QFont text_font(int pixel_size) {
  static std::array<std::optional<QFont>, 40> cache;
  const auto i = static_cast<std::size_t>(std::clamp(pixel_size, 1, 39));
  if (!cache[i]) {
    QFont f;
    f.setPixelSize(static_cast<int>(i));
    cache[i] = f;
  }
  return *cache[i];
}

QColor with_alpha(QColor c, double alpha) {
  // Clamped to the range setAlphaF accepts, so 1.2 gives an opaque colour.
  c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  return c;
}

QColor neutral(double alpha) { return with_alpha(skin::current().dark ? QColor(Qt::white) : QColor(Qt::black), alpha); }

class RowCanvas : public QWidget {
 public:
  RowCanvas(RowList* list) : list_(list) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    const int h = list_->row_height_;
    const QRect area = e->rect();
    // Row height must be above zero, as it divides here. With 20-pixel rows and a dirty area from
    // y 45 to 99, first is 2 and last is 4. An empty list makes last -1, and the loop does not
    // run.
    const int first = std::max(0, area.top() / h);
    const int last = std::min(list_->count_ - 1, area.bottom() / h);
    int painted = 0;
    for (int i = first; i <= last; ++i, ++painted) {
      // A pen, font or clip set while painting one row must not carry over into the next.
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
  // The canvas follows the viewport's width, while set_count alone fixes its height.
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
  // This height gives the vertical scroll bar its range. The update is still needed when the count
  // is unchanged, since the rows' contents may differ.
  widget()->setFixedHeight(count_ * row_height_);
  widget()->update();
}

void RowList::refresh() { widget()->update(); }

namespace {
// A min_width above the width is capped at the width, so the amount spans takes from a cell is
// never negative.
int narrowest(const Columns::Cell& c) { return c.min_width > 0 ? std::min(c.min_width, c.width) : c.width; }

// The padding, the gaps and the cells at their widths, or at their narrowest.
int row_width(const Columns& cols, bool narrowest_cells) {
  int w = cols.left_pad + cols.right_pad;
  for (std::size_t i = 0; i < cols.count; ++i)
    w += (narrowest_cells ? narrowest(cols.cells[i]) : cols.cells[i].width) +
         (i == cols.first_right ? cols.min_gap : cols.cells[i].gap_before);
  return w;
}
}  // namespace

// Two cells of 60 and 80 (min_width 50), first_right 1, min_gap 4, pads of 8 and no other gaps
// need 160. At width 200 the second cell starts at 112, against the right padding. At 140 the row
// is 20 short: the second cell shrinks to 60 and starts at 72, exactly min_gap after the first.
CellSpans Columns::spans(int width) const {
  std::array<int, kMaxCells> w{};
  for (std::size_t i = 0; i < count; ++i) w[i] = cells[i].width;
  // Too narrow for every cell at its width: the narrowable cells give way, the rightmost first.
  for (int short_by = row_width(*this, false) - width, i = static_cast<int>(count) - 1; short_by > 0 && i >= 0; --i) {
    const auto k = static_cast<std::size_t>(i);
    const int take = std::min(short_by, w[k] - narrowest(cells[k]));
    w[k] -= take;
    short_by -= take;
  }
  CellSpans out;
  out.count = count;
  int x = left_pad;
  for (std::size_t i = 0; i < first_right && i < count; ++i) {
    x += cells[i].gap_before;
    out.at[i] = {x, w[i]};
    x += w[i];
  }
  if (first_right >= count) return out;
  int right_group = 0;
  for (std::size_t i = first_right; i < count; ++i) right_group += (i > first_right ? cells[i].gap_before : 0) + w[i];
  // Below min_width() the second term falls left of the first; the maximum then lets the right
  // group run past the row's edge instead of over the left cells.
  int rx = std::max(x + min_gap, width - right_pad - right_group);
  for (std::size_t i = first_right; i < count; ++i) {
    if (i > first_right) rx += cells[i].gap_before;
    out.at[i] = {rx, w[i]};
    rx += w[i];
  }
  return out;
}

int Columns::min_width() const { return row_width(*this, true); }

void scroll_sideways(RowList* rows, QWidget* titles, int min_width) {
  rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A resizable scroll area does not shrink its widget below this minimum, so a narrower viewport
  // gains a range to scroll through.
  rows->canvas()->setMinimumWidth(min_width);
  // Passing `titles` as the context ends the connection when that widget is destroyed.
  QObject::connect(rows->horizontalScrollBar(), &QScrollBar::valueChanged, titles, [titles] { titles->update(); });
  // The vertical scroll bar coming or going narrows or widens the rows.
  QObject::connect(rows->verticalScrollBar(), &QScrollBar::rangeChanged, titles, [titles] { titles->update(); });
}

TitleFrame title_frame(const RowList* rows, const QRect& strip, int min_width) {
  if (!rows || !rows->isVisible()) return {std::max(strip.width(), min_width), 0};
  return {rows->canvas()->width(), rows->horizontalScrollBar()->value()};
}

PaintedStrip::PaintedStrip(int height, Paint paint, QWidget* parent) : QWidget(parent), paint_(std::move(paint)) {
  setFixedHeight(height);
}

void PaintedStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (paint_) paint_(p, rect());
}

QVBoxLayout* body_column(QWidget* body) {
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  return col;
}

Bar control_bar(QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setFixedHeight(30);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(12, 0, 12, 0);
  return {bar, layout};
}

PaintedStrip* column_titles(int font_px, PaintTitles titles, QWidget* parent) {
  return new PaintedStrip(
      20,
      [font_px, titles = std::move(titles)](QPainter& p, const QRect& r) {
        // The line's pen is still set when `titles` runs, so text in the muted colour needs its
        // own setPen, which draw_cell does.
        p.setPen(palette::line());
        p.drawLine(r.bottomLeft(), r.bottomRight());
        titles(p, r, text_font(font_px), palette::muted());
      },
      parent);
}

void set_sheet(QWidget* w, const QString& sheet) {
  if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

void set_text(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

namespace {

// Laid-out texts by font and text, held in two generations (text_generations.hpp).
struct StaticKey {
  // Colour is left out of the key: the painter's pen supplies it at drawing, so one layout serves
  // a text in several colours.
  QString family;
  int pixel_size;
  QString text;
  bool operator==(const StaticKey&) const = default;
};
struct StaticKeyHash {
  std::size_t operator()(const StaticKey& k) const { return qHashMulti(0, k.family, k.pixel_size, k.text); }
};
using StaticTexts = TextGenerations<StaticKey, QStaticText, StaticKeyHash>;

StaticTexts& laid_out_cache() {
  static StaticTexts cache;  // main thread only, as painting is
  return cache;
}

// The reference points into the cache and holds only until the next lookup, which may clear the
// generation it lives in.
const QStaticText& laid_out(const QFont& font, const QString& text) {
  return laid_out_cache().get(
      StaticKey{font.family(), font.pixelSize(), text},
      [&] {
        QStaticText st(text);
        // Without this Qt would guess the format, and text resembling markup could be laid out as
        // rich text.
        st.setTextFormat(Qt::PlainText);
        st.setPerformanceHint(QStaticText::AggressiveCaching);
        // Laying out with this font now makes size() match what is drawn; draw_cell measures
        // before it draws.
        st.prepare(QTransform(), font);
        return st;
      },
      [](const StaticKey&, const QStaticText&) { return std::size_t(0); });  // held by count
}

}  // namespace

namespace {
std::vector<QRect>* traced_cells = nullptr;  // main thread only, as painting is
}  // namespace

void draw_cell(QPainter& p, const QRect& cell, const QString& text, const QColor& colour, const QFont& font,
               bool right) {
  if (traced_cells) traced_cells->push_back(cell);
  // Must come before the eliding below, which measures with the painter's current font.
  if (p.font() != font) p.setFont(font);
  p.setPen(colour);
  const QStaticText* st = &laid_out(font, text);
  double w = st->size().width();
  if (w > cell.width()) {
    // The shortened text is a cache entry of its own. The lookup may invalidate the earlier
    // pointer, so both `st` and `w` are replaced.
    st = &laid_out(font, p.fontMetrics().elidedText(text, Qt::ElideRight, cell.width()));
    w = st->size().width();
  }
  // QRect::right() is left + width - 1, hence the 1: a cell at 100 of width 60 ends at 160, and a
  // text 45 wide starts at 115.
  const double x = right ? cell.right() + 1 - w : cell.left();
  const double y = cell.top() + (cell.height() - st->size().height()) / 2;
  p.drawStaticText(QPointF(x, y), *st);
}

namespace detail {
std::size_t laid_out_held() { return laid_out_cache().held(); }
void laid_out_next_generation() { laid_out_cache().next_generation(); }
// The vector stays the caller's and must outlive the tracing; pass nullptr before it goes.
void trace_cells(std::vector<QRect>* cells) { traced_cells = cells; }
}  // namespace detail

FlatButton::FlatButton(const QString& object_name, QWidget* parent) : QPushButton(parent) {
  setObjectName(object_name);
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  // A click leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
}

void FlatButton::set_look(const QString& label, const QColor& text, const QColor& background, const QColor& hover_text,
                          const QColor& hover_background) {
  if (this->text() != label) setText(label);
  // HexArgb writes the alpha into the sheet, so translucent tints survive.
  QString sheet = QStringLiteral(
                      "QPushButton{color:%1;background:%2;border:none;border-radius:4px;padding:1px 4px;"
                      "font-size:12px;}")
                      .arg(text.name(QColor::HexArgb), background.name(QColor::HexArgb));
  // One hover colour is enough to add the rule; the other then repeats the normal colour.
  if (hover_text.isValid() || hover_background.isValid())
    sheet += QStringLiteral("QPushButton:hover{color:%1;background:%2;}")
                 .arg((hover_text.isValid() ? hover_text : text).name(QColor::HexArgb),
                      (hover_background.isValid() ? hover_background : background).name(QColor::HexArgb));
  if (sheet != sheet_) {
    sheet_ = std::move(sheet);
    setStyleSheet(sheet_);
  }
}

}  // namespace quillmarch::panel_rows
