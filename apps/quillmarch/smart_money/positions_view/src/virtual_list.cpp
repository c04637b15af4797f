/*
 * Shows a long list of equally high rows by building and painting only those in view. The
 * scrollbar, the wheel, the track hold and the owner all change the offset through move_to, which
 * brings the bar and the indicator into line and then shifts the drawn pixels or repaints the
 * rows. Painting asks the row builder for each row it needs and lays out its cells; hit does the
 * same for a pointer position, so hovering, clicks and text selection work on the layout that is
 * drawn. A header is the same widget with a single row.
 */
#include "virtual_list.hpp"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include "cells_view.hpp"
#include "rows_in_place.hpp"
#include "tones.hpp"

#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/smart_money/view_parts/paint.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::positions {

namespace {

// The column of a hit that is on a row but in none of its cells. It must be tested for before the
// column is used as an index.
constexpr std::size_t kNoCell = static_cast<std::size_t>(-1);

// The leverage badge: 10 px text, a 16 px box with 0.25 rem of padding each side and a 1 px
// border, 0.25 rem after the coin.
constexpr float kBadgeFontPx = 10.0F;
constexpr float kBadgeHeightPx = 16.0F;
constexpr float kBadgePadPx = 4.0F;
constexpr float kBadgeGapPx = 4.0F;
constexpr float kBadgeRadiusPx = 3.0F;
// The progress cell: the track, 0.5 rem, then the label's box.
constexpr float kTrackWidthPx = 196.0F;
constexpr float kTrackHeightPx = 5.0F;
constexpr float kProgressGapPx = 8.0F;
constexpr float kProgressLabelPx = 54.0F;
constexpr float kProgressTrackAlpha = 0.14F;

// The byte offset of the character boundary nearest to `x` within `text`.
std::size_t byte_index_at(const QFontMetricsF& fm, std::string_view text, float x) {
  std::size_t i = 0;
  double before = 0;
  char32_t cp = 0;
  while (i < text.size()) {
    const std::size_t n = unicode_text::decode_utf8(text, i, cp);
    // Measures the whole prefix each time, so kerning between characters counts. With characters 6
    // px wide and x at 8, the midpoints are 3 and 9, so the boundary at 6 px is returned. An x
    // left of the text gives 0, one past it the text's length.
    const double after = fm.horizontalAdvance(q(text.substr(0, i + n)));
    if (x < (before + after) / 2) return i;
    before = after;
    i += n;
  }
  return text.size();
}

double advance_of(const QFontMetricsF& fm, std::string_view text, std::size_t bytes) {
  return fm.horizontalAdvance(q(text.substr(0, std::min(bytes, text.size()))));
}

QColor selection_colour() {
  QColor accent = palette::chrome_palette().colors[6];
  // Translucent because paint_selection lays it over text that is already drawn.
  accent.setAlphaF(accent.alphaF() * 0.28);
  return accent;
}

}  // namespace

// The green rail and thumb over the scrollbar; never takes the pointer.
class TrackIndicator final : public QWidget {
 public:
  explicit TrackIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName("sm-virtual-list-indicator");
  }
  void set(std::optional<GreenIndicator> g, float left) {
    // Only the thumb moved (a scroll or page step): where it was and is now is painted again,
    // the rail around it looks the same.
    const bool thumb_moved = g && g_ && isVisible() && left == left_ && g->track == g_->track &&
                             g->track_alpha == g_->track_alpha && g->thumb_alpha == g_->thumb_alpha;
    // Read before g_ is replaced. thumb_moved is true only if g_ held a value, so the old thumb
    // can be dereferenced below.
    const std::optional<IndicatorRect> was = g_ ? std::optional(g_->thumb) : std::nullopt;
    g_ = g;
    left_ = left;
    setVisible(g.has_value());
    if (!thumb_moved)
      update();
    else if (*was != g_->thumb)
      update(QRegion(around(*was)) + around(g_->thumb));
  }
  const std::optional<GreenIndicator>& look() const { return g_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!g_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The indicator's rectangles are in the list's coordinates and left_ is this widget's x in the
    // list. With left_ at 386, a rail starting at 390 is drawn at 4.
    const auto rect = [this](const IndicatorRect& r) { return QRectF(r.x - left_, r.y, r.width, r.height); };
    p.setBrush(colour_of(Ink{Tone::Up, g_->track_alpha}));
    p.drawRoundedRect(rect(g_->track), 2, 2);
    p.setBrush(colour_of(Ink{Tone::Up, g_->thumb_alpha}));
    p.drawRoundedRect(rect(g_->thumb), 2, 2);
  }

 private:
  // The pixels a rectangle of the indicator touches, and one more each side.
  QRect around(const IndicatorRect& r) const {
    return QRectF(r.x - left_, r.y, r.width, r.height).toAlignedRect().adjusted(-1, -1, 1, 1);
  }
  std::optional<GreenIndicator> g_;
  float left_ = 0;
};

// The plain scrollbar. A change of its value alone repaints where its slider was and where it
// is now: the groove, the arrows and the rest of the track look the same, and repainting the
// whole track on every step hands Qt's style fills as tall as the list to its thread pool and
// waits for them. At either end of the range the whole bar is painted again, as the arrows'
// look may follow it.
class TrackBar final : public QScrollBar {
 public:
  explicit TrackBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

 protected:
  void sliderChange(SliderChange change) override {
    const std::optional<QRect> was = slider_;
    const bool was_end = at_end_;
    // Worked out on each change, of range and page step too, so the next value change compares
    // with the slider as it last stood.
    slider_ = slider();
    at_end_ = value() == minimum() || value() == maximum();
    if (change != SliderValueChange || !was || was_end || at_end_ || !isVisible()) {
      QScrollBar::sliderChange(change);
      return;
    }
    // The base call is left out here, which loses only its full repaint: setValue emits
    // valueChanged itself. In a long list a small step may leave the slider on the same pixels,
    // and then nothing is painted.
    if (*was != *slider_) update(QRegion(*was) + *slider_);
  }
  void resizeEvent(QResizeEvent* e) override {
    QScrollBar::resizeEvent(e);
    // The old slider rectangle belongs to the old size; without it the next change repaints the
    // whole bar.
    slider_.reset();
  }

 private:
  // The slider's rows across the whole bar, two more each side.
  QRect slider() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect r = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
    return QRect(0, r.top() - 2, width(), r.height() + 4);
  }
  std::optional<QRect> slider_;
  bool at_end_ = true;
};

// Made at the start of each paint_rows call, so its rows share fonts, metrics and colours and a
// new skin is taken up at the next paint. normal_fm and badge_fm are made from normal and badge,
// which must be declared before them in the class.
RowPaint::RowPaint()
    : normal(cell_font(CellFont::Default, kExtraSmallPx)),
      normal_fm(normal),
      plex_fm(cell_font(CellFont::Plex, kExtraSmallPx)),
      badge(cell_font(CellFont::Default, kBadgeFontPx)),
      badge_fm(badge),
      colours(kline_render::skin_colours(skin::current_index())),
      dark(skin::current().dark) {}

namespace {

// The counterpart of colour_of for what is drawn through the sink: a new tone needs a case in
// both, and alpha is scaled the same way.
kline_render::Colour sink_colour(const RowPaint& env, const Ink& ink) {
  kline_render::Colour c{};
  const auto& k = env.colours;
  switch (ink.tone) {
    case Tone::Text: c = k.text; break;
    case Tone::Muted: c = k.muted; break;
    case Tone::Up: c = k.up; break;
    case Tone::Down: c = k.down; break;
    case Tone::Gold: c = k.gold; break;
    case Tone::Line: c = k.line; break;
    case Tone::PanelBg: c = k.panel_bg; break;
    case Tone::Overlay: return view_parts::overlay(env.dark, ink.alpha);
    case Tone::None: return c;
  }
  c.a *= ink.alpha;
  return c;
}

}  // namespace

// The text of a progress cell starts 196 + 8 = 204 px in, after the track. Painting, hit testing,
// dragging and the selection all use this, so they agree on where the text begins.
float cell_text_offset(const Cell& cell) { return cell.progress ? kTrackWidthPx + kProgressGapPx : 0.0F; }

// Draws one row by two routes: rectangles and Plex text go through the sink, while other text,
// tracks and badges go straight to the painter. The sink is flushed before each use of the
// painter, so that what it was given earlier lies beneath what the painter draws next. Cells are
// laid out afresh from the row's width.
void paint_row(QPainter& p, kline_render::QPainterSink& sink, const QRectF& rect, const RowLook& row, bool hovered,
               const RowPaint& env, std::optional<std::size_t> hovered_cell) {
  const auto top = static_cast<float>(rect.top());
  const auto left = static_cast<float>(rect.left());
  const auto width = static_cast<float>(rect.width());
  const auto height = static_cast<float>(rect.height());
  const Ink bg = row_background(row, hovered);
  if (bg.tone != Tone::None) sink.rect({left, top, width, height}, sink_colour(env, bg));
  // The border takes the row's last pixel line, so text and shapes are centred in the height less
  // 1: in a row of 33 px the middle is 16 px down.
  sink.rect({left, top + height - 1, width, 1}, sink_colour(env, row.border));
  const std::vector<CellSpan> spans = layout_cells(row.cells, width);
  const float text_top = top + (height - 1 - kExtraSmallPx) / 2;
  const float middle = top + (height - 1) / 2;
  // A text cut to `room`; with `drawn`, sets how wide it was drawn (only a badge asks).
  const auto draw_text = [&](const std::string& text, CellFont font, Tone tone, float x, float room,
                             float* drawn = nullptr) {
    if (font == CellFont::Plex) {
      const std::string shown = view_parts::fit(sink, text, kExtraSmallPx, room);
      sink.text(shown, sink_colour(env, Ink{tone}), x, text_top, kExtraSmallPx);
      if (drawn) *drawn = static_cast<float>(env.plex_fm.horizontalAdvance(q(shown)));
      return;
    }
    sink.flush();
    p.setFont(env.normal);
    p.setPen(colour_of(Ink{tone}));
    const QRectF cell(x, rect.top(), room, rect.height() - 1);
    const QString shown = env.normal_fm.elidedText(q(text), Qt::ElideRight, cell.width());
    p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (drawn) *drawn = static_cast<float>(env.normal_fm.horizontalAdvance(shown));
  };
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    const Cell& c = row.cells[i];
    const float x = left + spans[i].x;
    const float w = spans[i].width;
    // Cells run from left to right, so the ones after this lie outside the row as well.
    if (x >= left + width) break;
    // A sorting header cell under the pointer takes the text colour.
    const Tone tone = c.sort_key && hovered_cell == i ? Tone::Text : c.tone;
    if (c.progress) {
      // A share that is not finite counts as 0 and others are held to 0..1: 0.25 fills 49 of the
      // 196 px, 1.4 fills them all.
      const float share = std::isfinite(*c.progress) ? std::clamp(*c.progress, 0.0F, 1.0F) : 0.0F;
      sink.flush();
      p.save();
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      const QRectF track(x, middle - kTrackHeightPx / 2, kTrackWidthPx, kTrackHeightPx);
      p.setBrush(colour_of(Ink{Tone::Overlay, kProgressTrackAlpha}));
      p.drawRoundedRect(track, kTrackHeightPx / 2, kTrackHeightPx / 2);
      if (share > 0) {
        const QRectF bar(track.left(), track.top(), track.width() * share, track.height());
        // Half the shorter side, so a very short bar stays round: at a share of 0.01 it is 1.96 px
        // wide and the radius 0.98, not 2.5.
        const double r = std::min(bar.width(), bar.height()) / 2;
        p.setBrush(colour_of(Ink{Tone::Up}));
        p.drawRoundedRect(bar, r, r);
      }
      p.restore();
      const float label_x = x + cell_text_offset(c);
      draw_text(c.text, c.font, tone, label_x, std::min(kProgressLabelPx, std::max(w - cell_text_offset(c), 0.0F)));
      continue;
    }
    if (c.badge.empty()) {
      draw_text(c.text, c.font, tone, x, w);
      continue;
    }
    const QString badge = q(c.badge);
    const float badge_w = static_cast<float>(env.badge_fm.horizontalAdvance(badge)) + 2 * kBadgePadPx + 2;
    float drawn = 0;
    // The badge's room is set aside before the text is cut: in a cell of 100 px with a badge of
    // 28, the text gets 68. The badge then follows the text as drawn, not the end of that room.
    draw_text(c.text, c.font, tone, x, std::max(w - badge_w - kBadgeGapPx, 0.0F), &drawn);
    const float bx = x + drawn + kBadgeGapPx;
    if (bx + badge_w > x + w + 0.5F) continue;  // no room left for it
    sink.flush();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A 1 px pen is centred on its path, so the half-pixel shift puts the border on whole pixels
    // and the size less 1 keeps its outer edge within badge_w.
    const QRectF box(bx + 0.5, middle - kBadgeHeightPx / 2 + 0.5, badge_w - 1, kBadgeHeightPx - 1);
    p.setPen(QPen(colour_of(Ink{Tone::Line}), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, kBadgeRadiusPx, kBadgeRadiusPx);
    p.setFont(env.badge);
    p.setPen(colour_of(Ink{Tone::Gold}));
    p.drawText(box, Qt::AlignCenter, badge);
    p.restore();
  }
}

VirtualList::VirtualList(std::string_view suffix, QWidget* parent) : QWidget(parent) {
  setObjectName(q(virtual_list_frame_id(suffix)));
  setMouseTracking(true);
  // A click gives the list the keyboard focus, which keyPressEvent needs to receive the copy
  // shortcut.
  setFocusPolicy(Qt::ClickFocus);
  // It paints its own panel background, which lets a scroll step move the drawn rows.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumHeight(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  bar_ = new TrackBar(this);
  bar_->setObjectName(q(virtual_scrollbar_id(suffix)));
  bar_->installEventFilter(this);
  QObject::connect(bar_, &QScrollBar::valueChanged, this, [this](int v) {
    // sync_bar also changes the bar's value. Without this test its rounded value would come back
    // as a scroll and replace the offset, 10.4 becoming 10, and would be reported to the owner.
    if (!syncing_) scroll_to(v, true);
  });
  indicator_ = new TrackIndicator(this);
  indicator_->hide();
}

VirtualList::~VirtualList() = default;

VirtualList* VirtualList::header(std::vector<Cell> cells, QWidget* parent) {
  auto* h = new VirtualList({}, parent);
  // Clears the name the constructor made from the empty suffix.
  h->setObjectName(QString());
  h->setFixedHeight(static_cast<int>(kHeaderRowHeightPx));
  h->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  h->set_rows(1, kHeaderRowHeightPx, [row = header_row(std::move(cells))](std::size_t) { return row; });
  return h;
}

void VirtualList::set_rows(std::size_t count, float row_height, RowBuilder build) {
  count_ = count;
  // A height of zero or less falls back to the default. The offset, the hovered row and the
  // selection are kept over a change of rows; paint_selection drops the selection if its cell
  // shows another text.
  row_height_ = row_height > 0 ? row_height : kRowHeightPx;
  build_ = std::move(build);
  sync_bar();
  update();
}

void VirtualList::set_row_gap(float gap_px) {
  gap_ = std::max(gap_px, 0.0F);
  sync_bar();
  update();
}

// The gap after the last row does not count: 10 rows at a pitch of 36 with a gap of 4 are 356 px
// high.
float VirtualList::content_height() const { return count_ == 0 ? 0.0F : static_cast<float>(count_) * pitch() - gap_; }

void VirtualList::set_offset(double offset_px) {
  // Unlike scroll_to, this does not call scrolled_, so an owner that sets the offset is not told
  // of its own change.
  if (offset_px == offset_) return;
  move_to(offset_px);
}

// Negative and non-finite offsets show the top. Only the shown position is rounded: offset_ keeps
// its fraction, so small wheel steps add up until the rows move by a pixel.
double VirtualList::shown_top() const {
  // Rows stand on whole pixels, so a scroll step can move what is drawn instead of redrawing it.
  return std::isfinite(offset_) ? std::round(std::max(offset_, 0.0)) : 0.0;
}

void VirtualList::move_to(double offset_px) {
  const double before = shown_top();
  offset_ = offset_px;
  // Comes before the visibility test below, because it may show or hide the bar and so change
  // which area is scrolled.
  sync_bar();
  // Scrolling down moves the rows up: from 100 to 130 this is -30. Offsets that round to the same
  // pixel give 0 and nothing is repainted.
  const double dy = before - shown_top();
  if (dy == 0) return;
  // The rows' pixels left of the scrollbar move; only the rows coming into view are painted.
  if (isVisible() && bar_->isVisible() && std::abs(dy) < height() / 2) {
    scroll(0, static_cast<int>(dy), QRect(0, 0, std::max(width() - bar_->width(), 0), height()));
  } else {
    // Under the scrollbar lies only the background, which no step changes: the bar and the
    // indicator repaint what moved on them.
    update(rows_area());
  }
}

QRect VirtualList::rows_area() const {
  return bar_->isVisible() ? QRect(0, 0, std::max(bar_->x(), 0), height()) : rect();
}

std::optional<ListMeasure> VirtualList::measure() const {
  // There is no measure before the first resize event, so until then the indicator stays hidden
  // and the wheel is ignored.
  if (!measured_) return std::nullopt;
  return ListMeasure{static_cast<float>(height()), content_height()};
}

std::optional<TrackMetrics> VirtualList::metrics() const { return uniform_scroll_track_metrics(measure(), offset_); }

std::optional<std::string> VirtualList::selected_text() const { return sel_cell_ ? sel_.selected() : std::nullopt; }

void VirtualList::enable_track_hold(FillTrackHold::StartTimer timer) {
  hold_ = FillTrackHold::create(
      std::move(timer),
      [this](float y) {
        // The page step works on a copy of the offset and is applied through scroll_to, so paging
        // moves the bar, repaints and reports like other scrolling.
        ListScroll handle{offset_};
        const PageStep step = page_uniform_scroll_toward(handle, measure(), y);
        if (step.moved) scroll_to(handle.offset_px, true);
        return step;
      },
      [this] { update(rows_area()); });
}

void VirtualList::scroll_to(double offset_px, bool report) {
  move_to(offset_px);
  if (report && scrolled_) scrolled_(offset_);
}

void VirtualList::sync_bar() {
  const std::optional<TrackMetrics> m = metrics();
  // Covers setRange as well as setValue, since a smaller range can change the value and emit
  // valueChanged too.
  syncing_ = true;
  const float content = content_height();
  // Rounded up so that the last part of a pixel can be reached: content of 356.4 px in a height of
  // 100 gives 257.
  const int max = std::max(0, static_cast<int>(std::ceil(content - static_cast<float>(height()))));
  bar_->setRange(0, max);
  bar_->setPageStep(std::max(1, height()));
  bar_->setSingleStep(std::max(1, static_cast<int>(pitch())));
  // Only the bar's value is held to the range; offset_ stays as it was given.
  bar_->setValue(static_cast<int>(std::lround(std::clamp(offset_, 0.0, static_cast<double>(max)))));
  bar_->setVisible(max > 0);
  syncing_ = false;
  if (m) {
    const IndicatorThumb t = indicator_thumb(*m);
    indicator_->set(
        green_scroll_indicator(t.offset, t.length, static_cast<float>(width()), static_cast<float>(height())),
        static_cast<float>(indicator_->x()));
  } else {
    indicator_->set(std::nullopt, 0);
  }
}

void VirtualList::resizeEvent(QResizeEvent*) {
  measured_ = true;
  const int w = bar_->sizeHint().width();
  bar_->setGeometry(width() - w, 0, w, height());
  // The indicator lies over the scrollbar (the rail is 6 to 10 px from the right edge).
  const int strip = std::max(w, 10);
  indicator_->setGeometry(width() - strip, 0, strip, height());
  // The bar and the indicator are siblings in the same place, so the indicator has to be lifted
  // above the bar to be seen.
  indicator_->raise();
  sync_bar();
}

void VirtualList::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  const QRegion dirty = e->region().intersected(rect());
  // paint_rows adds to this count and runs once for each rectangle when painting in place, so it
  // is reset here and not there.
  painted_ = 0;
  // A false result means nothing was painted, so the plain way below can start from the beginning.
  in_place_ = !plain_paint_ && paint_rows_in_place(p, dirty, palette::panel_bg(),
                                                   [this](QPainter& ip, const QRegion& d) { paint_rows(ip, d); });
  if (in_place_) return;
  // Rows are drawn over their full width even if only a part is dirty; the clip keeps them from
  // being drawn again over pixels that were not cleared.
  p.setClipRegion(dirty);
  for (const QRect& r : dirty) p.fillRect(r, palette::panel_bg());
  paint_rows(p, dirty);
}

void VirtualList::paint_rows(QPainter& p, const QRegion& dirty) {
  if (!build_) return;
  const RowPaint env;
  kline_render::QPainterSink sink(p);
  const double top = shown_top();
  // The rows that meet the parts to paint: after a scroll step only those coming into view.
  std::vector<RowWindow> windows;
  first_painted_.reset();
  const int bar_left = bar_->isVisible() ? bar_->x() : width();
  for (const QRect& r : dirty)
    // Under the scrollbar (it repaints on every step) only the background is wanted.
    if (r.left() < bar_left)
      windows.push_back(
          visible_rows(count_, pitch(), static_cast<float>(r.height()), top + static_cast<double>(r.top())));
  // Sorted so that next can skip rows already painted: windows 3 to 8 and 6 to 10, ends excluded,
  // paint 3 to 7 and then 8 and 9. Painting a row twice would blend its translucent colours and
  // text edges twice.
  std::sort(windows.begin(), windows.end(), [](const RowWindow& a, const RowWindow& b) { return a.first < b.first; });
  std::size_t next = 0;
  for (const RowWindow& w : windows) {
    for (std::size_t i = std::max(w.first, next); i < w.end; ++i) {
      const RowLook row = build_(i);
      ++painted_;
      if (!first_painted_ || i < first_painted_->index) {
        first_painted_ = PaintedRow{i, {}};
        for (const Cell& c : row.cells) first_painted_->texts.push_back(c.text);
      }
      const QRectF rect(0, static_cast<double>(i) * pitch() - top, width(), row_height_);
      paint_row(p, sink, rect, row, hovered_ == i, env, hovered_ == i ? hovered_cell_ : std::nullopt);
      paint_selection(p, sink, rect, row, i, env);
    }
    next = std::max(next, w.end);
  }
}

void VirtualList::paint_selection(QPainter& p, kline_render::QPainterSink& sink, const QRectF& rect, const RowLook& row,
                                  std::size_t i, const RowPaint& env) {
  if (!sel_cell_ || sel_cell_->first != i || sel_cell_->second >= row.cells.size()) return;
  const Cell& c = row.cells[sel_cell_->second];
  if (c.text != sel_.text) {
    // The cell shows another text now: its selection is gone.
    sel_cell_.reset();
    sel_ = {};
    return;
  }
  if (sel_.start == sel_.end) return;
  const std::vector<CellSpan> spans = layout_cells(row.cells, static_cast<float>(width()));
  const QFontMetricsF& fm = env.metrics(c.font);
  // A drag to the left leaves the end before the start, so the two are put in order first.
  const double x0 = advance_of(fm, c.text, std::min(sel_.start, sel_.end));
  const double x1 = advance_of(fm, c.text, std::max(sel_.start, sel_.end));
  const double left = spans[sel_cell_->second].x + cell_text_offset(c);
  // The offsets are measured on the full text, while the text drawn may have been cut to fit.
  // Holding both ends to this edge keeps the highlight out of the next cell.
  const double right = spans[sel_cell_->second].x + spans[sel_cell_->second].width;
  sink.flush();
  p.fillRect(QRectF(QPointF(std::min(left + x0, right), rect.top() + 3),
                    QPointF(std::min(left + x1, right), rect.bottom() - 3)),
             selection_colour());
}

std::optional<VirtualList::Hit> VirtualList::hit(QPointF at) const {
  if (!build_ || count_ == 0) return std::nullopt;
  const double y = at.y() + shown_top();
  if (y < 0) return std::nullopt;
  // With a pitch of 36 and rows 32 high, y 75 is 3 px into row 2, while y 70 is 34 px into row 1
  // and so falls in the gap, which belongs to no row.
  const auto row = static_cast<std::size_t>(y / pitch());
  if (row >= count_ || y - static_cast<double>(row) * pitch() >= row_height_) return std::nullopt;
  const RowLook look = build_(row);
  const std::vector<CellSpan> spans = layout_cells(look.cells, static_cast<float>(width()));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (at.x() >= spans[i].x && at.x() < spans[i].x + spans[i].width)
      return Hit{row,
                 i,
                 look.cells[i].text,
                 static_cast<float>(at.x() - spans[i].x) - cell_text_offset(look.cells[i]),
                 look.cells[i].font,
                 look.cells[i].sort_key};
  }
  return Hit{row, kNoCell, {}, 0, CellFont::Default, std::nullopt};
}

bool VirtualList::track_press(QPointF at) {
  if (!hold_) return false;
  if (!fill_track_press_pages(metrics(), static_cast<float>(at.x()), static_cast<float>(at.y()),
                              static_cast<float>(width())))
    return false;
  holding_ = true;
  hold_->press(static_cast<float>(at.y()));
  return true;
}

bool VirtualList::eventFilter(QObject* watched, QEvent* e) {
  if (watched != bar_) return false;
  // The track hold goes before the scrollbar's own handling, which it then never sees.
  if (e->type() == QEvent::MouseButtonPress) {
    // The filter sees positions in the bar's coordinates; track_press expects the list's.
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() == Qt::LeftButton && track_press(bar_->mapToParent(me->position()))) return true;
  } else if (e->type() == QEvent::MouseButtonRelease && hold_) {
    // The release is swallowed only if the hold took the press, so the scrollbar sees both or
    // neither.
    const bool was = holding_;
    holding_ = false;
    hold_->release();
    return was;
  }
  return false;
}

void VirtualList::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  // A press that pages the list leaves the selection and pressed_at_ alone, so its release is no
  // click.
  if (track_press(e->position())) return;
  pressed_at_ = e->position();
  const std::optional<Hit> h = hit(e->position());
  if (!h || h->col == kNoCell) {
    sel_cell_.reset();
    sel_ = {};
  } else {
    sel_cell_ = {h->row, h->col};
    sel_.set_text(h->text);
    sel_.press(byte_index_at(QFontMetricsF(cell_font(h->font, kExtraSmallPx)), h->text, h->x));
  }
  update();
}

void VirtualList::mouseMoveEvent(QMouseEvent* e) {
  const std::optional<Hit> h = hit(e->position());
  std::optional<std::size_t> hovered;
  std::optional<std::size_t> hovered_cell;
  bool clickable = false;
  if (h) {
    hovered = h->row;
    clickable = build_(h->row).clickable;
    // Sort keys count only while a sort callback is set; otherwise the cell gets neither highlight
    // nor hand.
    if (h->sort_key && sort_clicked_) hovered_cell = h->col;
  }
  setCursor(clickable || hovered_cell ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (hovered != hovered_ || hovered_cell != hovered_cell_) {
    hovered_ = hovered;
    hovered_cell_ = hovered_cell;
    update();
  }
  if (!(e->buttons() & Qt::LeftButton) || !sel_cell_ || !pressed_at_) return;
  // The rows may have changed under the drag.
  if (!build_ || sel_cell_->first >= count_) return;
  // The drag stays in the pressed cell: the pointer's x within that cell.
  const RowLook row = build_(sel_cell_->first);
  const std::vector<CellSpan> spans = layout_cells(row.cells, static_cast<float>(width()));
  if (sel_cell_->second >= spans.size()) return;
  const Cell& c = row.cells[sel_cell_->second];
  // May lie outside the cell during a drag. byte_index_at then gives the start or the end of the
  // text, so dragging far to the right selects to the end.
  const float x = static_cast<float>(e->position().x()) - spans[sel_cell_->second].x - cell_text_offset(c);
  if (sel_.drag_to(byte_index_at(QFontMetricsF(cell_font(c.font, kExtraSmallPx)), c.text, x))) update();
}

void VirtualList::mouseReleaseEvent(QMouseEvent* e) {
  if (hold_ && holding_) {
    holding_ = false;
    hold_->release();
    return;
  }
  if (hold_) hold_->release();
  if (e->button() != Qt::LeftButton) return;
  sel_.release();
  // Less than 4 px of travel, across and down added, is a click: 2 and 1 are, 2 and 2 are not.
  const bool click = pressed_at_ && (e->position() - *pressed_at_).manhattanLength() < 4;
  pressed_at_.reset();
  if (!click) return;
  const std::optional<Hit> h = hit(e->position());
  if (!h) return;
  // A sorting cell takes the click for itself, even if its row is clickable too.
  if (h->sort_key && sort_clicked_) return sort_clicked_(*h->sort_key);
  if (clicked_ && build_(h->row).clickable) clicked_(h->row);
}

void VirtualList::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Copy)) {
    // With nothing selected the shortcut is still taken, but the clipboard keeps what it had.
    if (const auto text = selected_text()) QGuiApplication::clipboard()->setText(q(*text));
    return;
  }
  QWidget::keyPressEvent(e);
}

void VirtualList::wheelEvent(QWheelEvent* e) {
  const std::optional<TrackMetrics> m = metrics();
  // Nothing to scroll here: the body's scroll area may scroll instead.
  if (!m) return e->ignore();
  // Half the wheel's angle in pixels: one usual notch of 120 moves 60, so a notch down from 100
  // goes to 160. The result is held between the top and max_scroll.
  const double next = std::clamp(offset_ - e->angleDelta().y() / 2.0, 0.0, static_cast<double>(m->max_scroll));
  if (next != offset_) scroll_to(next, true);
}

void VirtualList::leaveEvent(QEvent*) {
  if (hovered_) {
    hovered_.reset();
    hovered_cell_.reset();
    update();
  }
}

}  // namespace quillmarch::smart_money::positions
