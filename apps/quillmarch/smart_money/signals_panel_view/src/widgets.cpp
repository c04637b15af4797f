/*
 * Provides the panel's building blocks: market buttons that wrap into lines, lists that paint
 * their rows instead of holding a widget for each, and step cards. ChipArea places the buttons by
 * their cached size hints. PaintedRows keeps the row count, hover, press and text selection, and
 * hands the rows that need drawing to a caller's painter, such as one that calls paint_candidate()
 * or paint_activity(). Those painters pass their texts through the selection, which is how
 * dragging, copying and row_texts() get at painted text. Colours come from the current skin, so
 * they are looked up again on each paint or restyle.
 */
#include "widgets.hpp"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include <quillmarch/market_logo.hpp>
#include <quillmarch/market_table_view.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/smart_money/view_parts/paint.hpp>
#include <quillmarch/smart_money/view_parts/painted_selection_qt.hpp>
#include <quillmarch/smart_money/view_parts/qt_style.hpp>

namespace quillmarch::smart_money::signals_panel::view {

using view_parts::css;
using view_parts::overlay;
using view_parts::q;

namespace {

// Sizing, wrapping and painting all rely on this height. The panel's limit for the market area
// repeats both numbers.
constexpr int kChipHeight = 40;
constexpr int kChipGap = 6;

// Sizes are in pixels because the painted texts sit at fixed pixel offsets. Measuring and painting
// both take their fonts from here, so a width computed in sizeHint() holds in paintEvent().
QFont sized(const QWidget* w, int px, bool bold = false) {
  QFont f = w->font();
  f.setPixelSize(px);
  if (bold) f.setWeight(QFont::DemiBold);
  return f;
}

// Skin and state in one key, so a button is restyled only when its look changes.
int look_key(int state) { return static_cast<int>(skin::current_index()) * 16 + state; }

}  // namespace

// Each half is applied only on a difference, because setting a palette or font sends change events
// and a new font can start a layout. Only WindowText is compared, so WindowText and Text must
// always be set together, as they are here.
void set_colour(QWidget* w, const QColor& c, int px, bool bold) {
  // Through the palette and font: the many texts of a paint carry no style sheet of their own.
  if (w->palette().color(QPalette::WindowText) != c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    w->setPalette(pal);
  }
  QFont f = w->font();
  const QFont::Weight weight = bold ? QFont::DemiBold : QFont::Normal;
  // A font sized in points reports a pixel size of -1, so the first call on such a widget always
  // sets it.
  if (f.pixelSize() != px || f.weight() != weight) {
    f.setPixelSize(px);
    f.setWeight(weight);
    w->setFont(f);
  }
}

// There is no default case, which lets the compiler warn when a new Ink is not handled. The return
// after the switch covers a value outside the enum.
QColor ink_colour(Ink ink) {
  switch (ink) {
    case Ink::Text: return palette::text();
    case Ink::Muted: return palette::muted();
    case Ink::Gold: return palette::gold();
    case Ink::Up: return palette::up();
    case Ink::Down: return palette::down();
    case Ink::Line: return palette::line();
  }
  return palette::text();
}

// ---- market buttons ---------------------------------------------------------------------------

MarketChip::MarketChip(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(kChipHeight);
}

// Tells the caller whether anything changed, so that show_markets() can skip the layout when all
// buttons are the same as before.
bool MarketChip::show_market(const MarketButton& b) {
  if (b.first_line == market_.first_line && b.second_line == market_.second_line && b.selected == market_.selected &&
      b.market == market_.market)
    return false;
  // Only the two texts decide the width. A change of selection keeps the measured value; -1 means
  // it has to be measured again.
  if (b.first_line != market_.first_line || b.second_line != market_.second_line) hint_width_ = -1;
  market_ = b;
  // Painting reads market_ and not this text, which only gives the base button its label.
  setText(q(b.first_line));
  updateGeometry();
  update();
  return true;
}

// Measures on first use and remembers the result, since the layout asks for each button's hint
// more than once per pass.
QSize MarketChip::sizeHint() const {
  if (hint_width_ < 0) {
    const QFontMetrics first(sized(this, 12, true));
    const QFontMetrics second(sized(this, 11));
    const int text =
        std::max(first.horizontalAdvance(q(market_.first_line)), second.horizontalAdvance(q(market_.second_line)));
    // The 44 px around the text are an 8 px edge, the 18 px logo, an 8 px gap and 10 px at the
    // right. A 60 px text gives 104; a 300 px text would give 344, is capped at 320 and gets
    // shortened when painted.
    hint_width_ = std::min(text + 8 + 18 + 8 + 10, 320);
  }
  return {hint_width_, kChipHeight};
}

// sized() fixes the pixel size but takes the family from the widget, so a new font can still
// change the text widths.
void MarketChip::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange) {
    hint_width_ = -1;
    updateGeometry();
  }
  QAbstractButton::changeEvent(e);
}

void MarketChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards puts the 1 px pen on whole pixels; on the edge itself it would blur over
  // two and be clipped.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(market_.selected ? palette::gold() : palette::line(), 1));
  QColor fill = skin::current().dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
  // Hover wins over selection, so a selected button still brightens under the pointer.
  fill.setAlphaF(hovered_ ? 0.10 : (market_.selected ? 0.06 : 0.0));
  p.setBrush(fill);
  p.drawRoundedRect(r, 6, 6);

  const QRectF circle(8, (height() - 18) / 2.0, 18, 18);
  const std::string& icon = market_.market.icon_name;
  // Without a logo to draw, a coloured circle with a letter takes the same place, so the text
  // beside it does not move.
  if (!market_table::paint_round_logo(p, circle, icon)) {
    const auto badge = market_logo::badge(icon);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(badge.background_color[0], badge.background_color[1], badge.background_color[2],
                      badge.background_color[3]));
    p.drawEllipse(circle);
    p.setFont(sized(this, 10, true));
    p.setPen(QColor(badge.text_color[0], badge.text_color[1], badge.text_color[2], badge.text_color[3]));
    p.drawText(circle, Qt::AlignCenter, QString(QChar::fromLatin1(badge.letter)));
  }
  const int x = 8 + 18 + 8;
  // Leaves 8 px at the right. A button at its full hint of 104 px has 62 px here for its 60 px
  // text, so nothing is elided until the cap or a narrow area shortens it.
  const int w = width() - x - 8;
  const QFont first = sized(this, 12, true);
  p.setFont(first);
  p.setPen(market_.selected ? palette::text() : palette::muted());
  p.drawText(QRect(x, 4, w, 17), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(first).elidedText(q(market_.first_line), Qt::ElideRight, w));
  const QFont second = sized(this, 11);
  p.setFont(second);
  p.setPen(palette::muted());
  p.drawText(QRect(x, 20, w, 16), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(second).elidedText(q(market_.second_line), Qt::ElideRight, w));
}

void MarketChip::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void MarketChip::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

// Flows the visible children from left to right and returns the height they need; with apply false
// it only measures. In a width of 300, hints of 140, 140 and 100 put two buttons on the first
// line, ending at 286. The third would end at 392, so it starts a line at y = 46 and the result is
// 86.
int ChipArea::arrange(int width, bool apply) const {
  int x = 0, y = 0;
  bool any = false;
  for (QObject* o : children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w->isHidden()) continue;
    const QSize hint = w->sizeHint();
    // The test of any keeps a first button wider than the area on the first line instead of
    // leaving that line empty. setGeometry() below then cuts it to the area's width.
    if (any && x + hint.width() > width) {
      x = 0;
      y += kChipHeight + kChipGap;
    }
    if (apply) w->setGeometry(x, y, std::min(hint.width(), width), kChipHeight);
    x += hint.width() + kChipGap;
    any = true;
  }
  return any ? y + kChipHeight : 0;
}

// The minimum height makes the enclosing scroll area give the buttons their full height and
// scroll, rather than squeeze them.
void ChipArea::relayout() {
  arrange(width(), true);
  setMinimumHeight(arrange(width(), false));
  updateGeometry();
}

// Setting the minimum height in relayout() can cause another resize. That one has the same width
// and so the same arrangement, and the process settles.
void ChipArea::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  relayout();
}

// ---- painted rows -----------------------------------------------------------------------------

PaintedRows::PaintedRows(QWidget* parent, QString id_prefix, int row_height, int gap)
    : QWidget(parent), id_prefix_(std::move(id_prefix)), row_height_(row_height), gap_(gap) {
  // The list is named with the plural of its row prefix. row_of() does not take that name for a
  // row, because "s" is not a number.
  setObjectName(id_prefix_ + QStringLiteral("s"));
  // Without tracking, move events arrive only while a button is held, and hover and tooltips would
  // not work.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);  // the copy key reaches the selected text
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The painter is replaced and a repaint requested even at an equal count, since the rows' contents
// may have changed. The height and a hover past the new end matter only when the count differs.
void PaintedRows::set_rows(std::size_t count, PaintRow paint) {
  paint_ = std::move(paint);
  if (count != count_) {
    count_ = count;
    if (hovered_ && *hovered_ >= count_) hovered_.reset();
    // The last row has no gap after it: three rows of 50 with a gap of 6 take 3 * 56 - 6 = 162.
    // Zero rows are handled apart, as the formula would give a negative height.
    setFixedHeight(count_ == 0 ? 0 : static_cast<int>(count_) * (row_height_ + gap_) - gap_);
  }
  update();
}

// The inverse of prefix plus index. A bare prefix, other text after it or an index past the end
// gives nullopt.
std::optional<std::size_t> PaintedRows::row_of(const QString& id) const {
  if (!id.startsWith(id_prefix_)) return std::nullopt;
  bool ok = false;
  const auto i = id.mid(id_prefix_.size()).toULongLong(&ok);
  if (!ok || i >= count_) return std::nullopt;
  return static_cast<std::size_t>(i);
}

// Does not check i, so callers compare it with count_ themselves.
QRect PaintedRows::row_box(std::size_t i) const {
  return {0, static_cast<int>(i) * (row_height_ + gap_), width(), row_height_};
}

// Negative positions are turned away before the cast, because converting a negative double to an
// unsigned type is undefined.
std::optional<std::size_t> PaintedRows::row_at(QPointF p) const {
  if (p.y() < 0 || p.x() < 0 || p.x() >= width()) return std::nullopt;
  const auto i = static_cast<std::size_t>(p.y()) / static_cast<std::size_t>(row_height_ + gap_);
  // QRect::bottom() is the last pixel inside, so one more is the first outside. With rows of 50
  // and a gap of 6, y = 52 divides to row 0 but lies past its 50 px and hits nothing.
  if (i >= count_ || p.y() >= row_box(i).bottom() + 1) return std::nullopt;  // the gap is no row
  return i;
}

// Finds a row's texts by painting it into an off-screen image with a separate selection, so the
// user's own is untouched. The texts are those handed over while painting, after any shortening to
// the row's width.
QStringList PaintedRows::row_texts(std::size_t i) const {
  QStringList out;
  if (i >= count_ || !paint_) return out;
  // At least 1 px wide, because an image of zero width is null and cannot be painted on.
  QImage image(std::max(width(), 1), row_height_, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  Selection texts;
  {
    QPainter p(&image);
    kline_render::QPainterSink sink(p);
    paint_(p, sink, QRectF(0, 0, width(), row_height_), i, false, &texts);
  }
  for (const auto& run : texts.runs()) out << q(run.text);
  return out;
}

void PaintedRows::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.setClipRect(e->rect());
  kline_render::QPainterSink sink(p);
  // The order matters: begin() opens the pass, the rows then hand their texts to selection_, and
  // the highlight is painted last from that record.
  selection_.begin();
  painted_ = 0;
  if (!paint_) return;
  const int stride = row_height_ + gap_;
  // Only the rows touching the dirty rectangle are painted. With a stride of 56, a rectangle from
  // 100 to 200 covers rows 1 to 3.
  const auto first = static_cast<std::size_t>(std::max(0, e->rect().top()) / stride);
  const auto last = static_cast<std::size_t>(std::max(0, e->rect().bottom()) / stride);
  for (std::size_t i = first; i < count_ && i <= last; ++i) {
    // A row that does not react gets no hover look even under the pointer.
    paint_(p, sink, QRectF(row_box(i)), i, hovered_ == i && reacts(i), &selection_);
    ++painted_;
  }
  view_parts::paint_highlight(sink, selection_, kline_render::skin_colours(skin::current_index()).accent);
}

void PaintedRows::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Kept for mouseReleaseEvent(), which needs the starting point to tell a click from a drag.
  pressed_ = e->position();
  const bool changed = view_parts::with_measure([&](const Selection::Measure& m) {
    return selection_.press(static_cast<float>(e->position().x()), static_cast<float>(e->position().y()), m);
  });
  if (changed) update();
}

void PaintedRows::mouseMoveEvent(QMouseEvent* e) {
  if (e->buttons() & Qt::LeftButton) {
    const bool changed = view_parts::with_measure([&](const Selection::Measure& m) {
      return selection_.drag(static_cast<float>(e->position().x()), static_cast<float>(e->position().y()), m);
    });
    if (changed) update();
  }
  const auto now = row_at(e->position());
  if (now != hovered_) {
    hovered_ = now;
    setCursor(now && clicked_ && reacts(*now) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
  // Asked on each move and not only on a new row, because a tip may belong to just part of a row.
  // The position is passed relative to the row's corner.
  if (now && tooltip_) {
    const QString tip = tooltip_(*now, e->position() - QPointF(row_box(*now).topLeft()));
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(e->globalPosition().toPoint(), tip, this);
  }
}

void PaintedRows::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (selection_.release()) update();
  // Taking the value and clearing it together means one press can serve only one release.
  const auto pressed = std::exchange(pressed_, std::nullopt);
  // A drag over a text stays a selection; only a press and release in place clicks.
  if (!pressed || (e->position() - *pressed).manhattanLength() >= 4) return;
  // Pressed and released rows must match as well, since a short move can still cross into the next
  // row. The handler is the last thing called, so it may replace the rows without this method
  // reading old state afterwards.
  const auto at = row_at(e->position());
  if (at && at == row_at(*pressed) && clicked_ && reacts(*at)) clicked_(*at);  // may repaint the panel
}

// Keys other than the copy key go to the base class, which lets them travel on to the parent.
void PaintedRows::keyPressEvent(QKeyEvent* e) {
  if (!view_parts::copy_selection(e, selection_)) QWidget::keyPressEvent(e);
}

void PaintedRows::leaveEvent(QEvent*) {
  if (!hovered_) return;
  hovered_.reset();
  update();
}

namespace {

kline_render::Colour sink_colour(const QColor& c) {
  return kline_render::hsla_of_rgba(static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                                    static_cast<std::uint8_t>(c.blue()), static_cast<std::uint8_t>(c.alpha()));
}

// The rounded frame the rows had as styled frames: a 1 px edge, radius 6, an optional fill.
void frame(QPainter& p, const QRectF& box, const QColor& edge, const QColor& fill) {
  // Saving and restoring keeps the pen, brush and antialiasing from leaking into whatever the
  // caller draws next.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(edge, 1));
  p.setBrush(fill.alpha() == 0 ? QBrush(Qt::NoBrush) : QBrush(fill));
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.restore();
}

// White on dark skins and black on light ones, so the same opacity lifts a row from the background
// in both.
QColor tint(double a) {
  QColor c = skin::current().dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
  c.setAlphaF(a);
  return c;
}

constexpr float kPad = 10;
constexpr float kSourceMax = 180;

}  // namespace

// Lays out from the right: in a 500 px row with a 44 px state text, that text starts at 446, and a
// 120 px source spans 318 to 438. Painting, tooltips and painted_row() share this result, so the
// pill seen and the area that responds agree. The state words and their size of 11 must match
// those in paint_candidate().
QRectF candidate_source_box(kline_render::PaintSink& sink, const CandidateRow& row, float width) {
  const std::string state = row.selected ? "已选择" : "点击选择";
  const float state_x = width - kPad - sink.measure(state, 11);
  const float w = std::min(kSourceMax, sink.measure(row.candidate.source, 11));
  return {state_x - 8 - w, 0, w, static_cast<qreal>(kCandidateRowHeight)};
}

void paint_candidate(QPainter& p, kline_render::QPainterSink& sink, const QRectF& box, const CandidateRow& row,
                     bool hovered, view_parts::PaintedSelection* selection) {
  const bool sel = row.selected;
  // Fades the whole row; the opacity is put back to 1 at the end, so the next row painted with the
  // same painter is not affected.
  if (!row.reacts) p.setOpacity(0.72);
  frame(p, box, sel ? palette::gold() : palette::line(), sel ? tint(hovered ? 0.12 : 0.07) : tint(hovered ? 0.06 : 0));
  // The tick box.
  const QRectF check(box.left() + kPad, box.top() + (kCandidateRowHeight - 16) / 2.0, 16, 16);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(sel ? palette::gold() : palette::line(), 1));
  p.setBrush(sel ? QBrush(palette::gold()) : QBrush(Qt::NoBrush));
  p.drawRoundedRect(check.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  p.restore();
  if (sel)
    sink.text("✓", sink_colour(palette::panel_bg()), static_cast<float>(check.left()) + 3,
              static_cast<float>(check.top()) + 2, 11);

  const float left = static_cast<float>(box.left()), top = static_cast<float>(box.top());
  const float width = static_cast<float>(box.width());
  const std::string state = row.selected ? "已选择" : "点击选择";
  const QRectF source = candidate_source_box(sink, row, width);
  const float text_x = left + kPad + 16 + 8;
  // What lies between the tick box and the source, less an 8 px gap. A 500 px row at x = 0 whose
  // source starts at 318 leaves 318 - 8 - 34 = 276. A narrow row ends at 0 instead of going
  // negative.
  const float text_w = std::max(0.f, left + static_cast<float>(source.left()) - 8 - text_x);
  auto text = [&](std::string_view s, const QColor& c, float x, float y, float size, float w) {
    view_parts::selectable_text(sink, selection, view_parts::fit(sink, s, size, w), sink_colour(c), x, y, size);
  };
  text(row.candidate.label, palette::text(), text_x, top + 6, 12, text_w);
  text(row.candidate.address, palette::muted(), text_x, top + 23, 11, text_w);
  // Gold sets apart a wallet that is not in the address book.
  text(row.candidate.source, row.candidate.in_address_book ? palette::muted() : palette::gold(),
       left + static_cast<float>(source.left()), top + (kCandidateRowHeight - 11) / 2.f, 11,
       static_cast<float>(source.width()));
  text(state, sel ? palette::gold() : palette::muted(), left + width - kPad - sink.measure(state, 11),
       top + (kCandidateRowHeight - 11) / 2.f, 11, width);
  // Has to come before the opacity is reset, or text still held by the sink would be drawn at full
  // strength.
  sink.flush();
  p.setOpacity(1);
}

void paint_activity(QPainter& p, kline_render::QPainterSink& sink, const QRectF& box, const ActivityRow& row,
                    view_parts::PaintedSelection* selection) {
  frame(p, box, palette::line(), QColor(Qt::transparent));
  const float left = static_cast<float>(box.left()) + kPad, top = static_cast<float>(box.top());
  const float width = std::max(0.f, static_cast<float>(box.width()) - 2 * kPad);
  auto text = [&](std::string_view s, const QColor& c, float x, float y, float size, float w) {
    view_parts::selectable_text(sink, selection, view_parts::fit(sink, s, size, w), sink_colour(c), x, y, size);
  };
  // The tag is served first and oid gets the rest: with 280 px inside the padding and a 60 px tag,
  // oid starts 68 px in and has 212. When the tag takes everything, oid's width is 0.
  const float tag_w = std::min(width, sink.measure(row.tag, 12));
  text(row.tag, ink_colour(row.tag_ink), left, top + 6, 12, tag_w);
  text(row.oid, palette::muted(), left + tag_w + 8, top + 7, 11, std::max(0.f, width - tag_w - 8));
  text(row.title, palette::text(), left, top + 26, 12, width);
  text(row.detail, palette::muted(), left, top + 47, 11, width);
}

// ---- step cards -------------------------------------------------------------------------------

StepCardWidget::StepCardWidget(QWidget* parent, int step) : QFrame(parent), step_(step) {
  setObjectName(QStringLiteral("local-watch-step%1").arg(step));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(8);
  mark_ = new QLabel(this);
  mark_->setFixedSize(22, 22);
  mark_->setAlignment(Qt::AlignCenter);
  row->addWidget(mark_);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(1);
  title_ = new QLabel(this);
  // Plain text keeps a title containing angle brackets from being read as markup.
  title_->setTextFormat(Qt::PlainText);
  detail_ = selectable_text::selectable_text_with_key("step-detail", "", this);
  // Room for one 11 px line whether or not there is a detail, so the cards keep an even height.
  detail_->setFixedHeight(QFontMetrics(sized(this, 11)).height() + 2);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
}

// Texts are brought up to date on each call, while the style sheets below are rebuilt only when
// the skin, highlight or done state changes.
void StepCardWidget::show_card(const StepCard& card) {
  title_->setText(q(card.title));
  if (detail_->text() != q(card.detail)) detail_->set_text(q(card.detail));
  mark_->setText(card.done ? QStringLiteral("✓") : QString::number(step_));
  if (!view_parts::restyle(this, look_key((card.highlighted ? 1 : 0) | (card.done ? 2 : 0)))) return;
  const QColor edge = card.highlighted ? palette::gold() : palette::line();
  // The selector uses the object name because QLabel derives from QFrame: a bare QFrame rule would
  // draw the border around the labels inside too.
  setStyleSheet(QStringLiteral("QFrame#%1{border:1px solid %2;border-radius:8px;background:%3;}")
                    .arg(objectName(), css(edge), card.highlighted ? overlay(0.06) : QStringLiteral("transparent")));
  mark_->setStyleSheet(QStringLiteral("border:1px solid %1;border-radius:11px;color:%2;background:%3;font-size:12px;")
                           .arg(css(card.done || card.highlighted ? palette::gold() : palette::line()),
                                css(card.done ? palette::panel_bg() : palette::text()),
                                card.done ? css(palette::gold()) : QStringLiteral("transparent")));
  set_colour(title_, palette::text(), 12, true);
  set_colour(detail_, palette::muted(), 11);
}

}  // namespace quillmarch::smart_money::signals_panel::view
