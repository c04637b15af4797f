#include "cell_text.hpp"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>
#include <QGlyphRun>
#include <QPaintDevice>
#include <QTextLayout>

#include <quillmarch/text_generations.hpp>

namespace quillmarch::market_table::cell_text {

namespace {

// No cell shows more than this many bytes of text: a longer one is shaped afresh each paint and
// never held, which bounds each held entry's bytes.
constexpr std::size_t kMaxHeldText = 96;
constexpr int kNotElided = -1;
// The key's width of a line placed as drawText places it: held apart from the cells' texts,
// whose advance comes from their caller's metrics.
constexpr int kLine = -2;

struct Laid {
  int advance = 0;
  // The line as a one-line layout sets it: its advance, its height and its ascent (where
  // drawText(rect, flags) centres it).
  qreal line_advance = 0;
  qreal height = 0;
  qreal ascent = 0;
  std::vector<QGlyphRun> runs;  // placed from a baseline at y = 0
};

struct CellKey {
  int font = 0;  // index into the fonts seen, below
  int elided_to = kNotElided;
  std::string text;
  bool operator==(const CellKey&) const = default;
};
struct CellKeyHash {
  std::size_t operator()(const CellKey& k) const {
    return std::hash<std::string_view>{}(k.text) ^ (static_cast<std::size_t>(k.font) * 0x9E3779B97F4A7C15ull) ^
           static_cast<std::size_t>(k.elided_to + 2);
  }
};
using CellTexts = panel_rows::TextGenerations<CellKey, Laid, CellKeyHash>;

// Main thread only, as painting is.
CellTexts& cell_texts() {
  static CellTexts texts;
  return texts;
}

// The fonts the table drew with, at the resolution of their devices: a handful over a session
// (the view's font at three scales, two faces). A key holds an index here, not a font.
struct SeenFont {
  QFont font;
  int dpi;
};
std::vector<SeenFont>& seen_fonts() {
  static std::vector<SeenFont> fonts;
  return fonts;
}
constexpr std::size_t kMaxSeenFonts = 64;

int font_index(const QFont& font, int dpi) {
  auto& fonts = seen_fonts();
  for (std::size_t i = 0; i < fonts.size(); ++i)
    if (fonts[i].dpi == dpi && fonts[i].font == font) return static_cast<int>(i);
  if (fonts.size() >= kMaxSeenFonts) {
    // Indexes are about to name other fonts: nothing laid out under the old ones may stay.
    fonts.clear();
    cell_texts().next_generation();
    cell_texts().next_generation();
  }
  fonts.push_back({font, dpi});
  return static_cast<int>(fonts.size() - 1);
}

std::size_t laid_bytes(const CellKey& k, const Laid& l) {
  std::size_t b = sizeof(CellKey) + sizeof(Laid) + k.text.capacity() + 64;  // the map's node
  for (const auto& r : l.runs)
    b += 160 + static_cast<std::size_t>(r.glyphIndexes().size()) * (sizeof(quint32) + sizeof(QPointF));
  return b;
}

// Shapes `text` as drawText does on `p`: the painter's device and layout direction, one line.
Laid lay_out(QPainter& p, const QFont& font, const QFontMetrics& fm, const QString& text) {
  Laid l;
  l.advance = fm.horizontalAdvance(text);
  QTextLayout layout(text, font, p.device());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(p.layoutDirection());
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (!line.isValid()) {
    layout.endLayout();
    return l;
  }
  line.setPosition(QPointF(0, 0));
  layout.endLayout();
  const qreal baseline = line.ascent();
  l.line_advance = line.horizontalAdvance();
  l.height = line.ascent() + line.descent();  // unrounded, as drawText's layout adds it up
  l.ascent = baseline;
  for (QGlyphRun run : line.glyphRuns()) {
    QList<QPointF> at = run.positions();
    for (QPointF& pt : at) pt.ry() -= baseline;
    run.setPositions(at);
    l.runs.push_back(std::move(run));
  }
  return l;
}

// Where the text starts and its baseline, for a text `w` pixels wide in `r`.
QPoint place_of(const QRect& r, const QRect& inner, int w, Place place, const QFontMetrics& fm) {
  int x = inner.left();
  if (place == Place::Right) x = inner.right() + 1 - w;
  if (place == Place::Center) x = inner.left() + (inner.width() - w) / 2;
  return {x, r.top() + (r.height() + fm.ascent() - fm.descent()) / 2};
}

}  // namespace

void draw_plain(QPainter& p, const QRect& r, const std::string& text, Place place, const QFont& font,
                const QFontMetrics& fm) {
  if (p.font() != font) p.setFont(font);
  const QRect inner = r.adjusted(8, 0, -8, 0);
  QString s = QString::fromStdString(text);
  int w = fm.horizontalAdvance(s);
  if (w > inner.width()) {
    s = fm.elidedText(s, Qt::ElideRight, inner.width());
    w = fm.horizontalAdvance(s);
  }
  p.drawText(place_of(r, inner, w, place, fm), s);
}

void draw(QPainter& p, const QRect& r, const std::string& text, Place place, const QFont& font,
          const QFontMetrics& fm) {
  if (text.size() > kMaxHeldText) return draw_plain(p, r, text, place, font, fm);
  if (p.font() != font) p.setFont(font);
  const QRect inner = r.adjusted(8, 0, -8, 0);
  const int f = font_index(font, p.device() ? p.device()->logicalDpiY() : 0);
  CellTexts& texts = cell_texts();
  // Laid out on a miss only: a held text is neither converted nor shaped.
  const Laid* l = &texts.get(
      CellKey{f, kNotElided, text}, [&] { return lay_out(p, font, fm, QString::fromStdString(text)); }, laid_bytes);
  if (l->advance > inner.width()) {
    const int width = inner.width();
    l = &texts.get(
        CellKey{f, width, text},
        [&] { return lay_out(p, font, fm, fm.elidedText(QString::fromStdString(text), Qt::ElideRight, width)); },
        laid_bytes);
  }
  const QPoint at = place_of(r, inner, l->advance, place, fm);
  for (const QGlyphRun& run : l->runs) p.drawGlyphRun(at, run);
}

namespace {

// drawText sets such a text on more than one line or at tab stops; one line of runs would not.
bool breaks_or_tabs(std::string_view text) {
  return text.find_first_of("\n\r\t\f\v") != std::string_view::npos ||
         text.find("\xe2\x80\xa8") != std::string_view::npos || text.find("\xe2\x80\xa9") != std::string_view::npos;
}

}  // namespace

void draw_line_plain(QPainter& p, const QRectF& r, int flags, const std::string& text, const QFont& font) {
  if (p.font() != font) p.setFont(font);
  p.drawText(r, flags, QString::fromStdString(text));
}

void draw_line(QPainter& p, const QRectF& r, int flags, const std::string& text, const QFont& font) {
  const bool centred = flags == Qt::AlignCenter;
  if ((!centred && flags != static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter)) || text.size() > kMaxHeldText ||
      p.layoutDirection() != Qt::LeftToRight || breaks_or_tabs(text))
    return draw_line_plain(p, r, flags, text, font);
  if (p.font() != font) p.setFont(font);
  const int f = font_index(font, p.device() ? p.device()->logicalDpiY() : 0);
  const Laid& l = cell_texts().get(
      CellKey{f, kLine, text},
      [&] { return lay_out(p, font, QFontMetrics(font, p.device()), QString::fromStdString(text)); }, laid_bytes);
  // The line's box placed in `r` as drawText's layout places it; one that passes the edges
  // would be clipped to `r` there, which the plain way does.
  const qreal x = centred ? r.x() + (r.width() - l.line_advance) / 2 : r.x();
  const QRectF line(x, r.y() + (r.height() - l.height) / 2, l.line_advance, l.height);
  if (!r.contains(line)) return draw_line_plain(p, r, flags, text, font);
  const QPointF at(line.x(), line.y() + l.ascent);
  for (const QGlyphRun& run : l.runs) p.drawGlyphRun(at, run);
}

namespace detail {
std::size_t held() { return cell_texts().held(); }
void next_generation() { cell_texts().next_generation(); }
}  // namespace detail

}  // namespace quillmarch::market_table::cell_text
