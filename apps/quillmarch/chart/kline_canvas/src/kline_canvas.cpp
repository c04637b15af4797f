// The chart canvas widget.
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_canvas.hpp>
#include <quillmarch/kline_render.hpp>
#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/palette.hpp>

namespace quillmarch::kline_canvas {

using kline_panel::ChartFrame;
using kline_render::ChartPaintInput;

ChartCursor chart_cursor(const GestureState& g) {
  if (g.divider_drag || g.divider_hover) return ChartCursor::ResizeUpDown;
  if (g.drafting || g.drawing_tool) return ChartCursor::Crosshair;
  return g.panning ? ChartCursor::ResizeLeftRight : ChartCursor::Arrow;
}

namespace {

Qt::CursorShape qt_cursor(ChartCursor c) {
  switch (c) {
    case ChartCursor::ResizeUpDown: return Qt::SizeVerCursor;
    case ChartCursor::Crosshair: return Qt::CrossCursor;
    case ChartCursor::ResizeLeftRight: return Qt::SizeHorCursor;
    case ChartCursor::Arrow: break;
  }
  return Qt::ArrowCursor;
}

// The status text shown while there are no bars; a left press focuses the panel.
class EmptyState final : public QLabel {
 public:
  EmptyState(QWidget* focus_target, QWidget* parent) : QLabel(parent), focus_target_(focus_target) {
    setObjectName(QStringLiteral("kline-empty"));
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFocusProxy(focus_target);
    QFont f = font();
    f.setPixelSize(14);  // 0.875 of the 16-pixel base size
    setFont(f);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) focus_target_->setFocus(Qt::MouseFocusReason);
    QLabel::mousePressEvent(e);
  }

 private:
  QWidget* focus_target_;
};

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

// Everything but the pointer that a kept picture depends on. Holding the frame keeps its shared
// caches alive, so one rebuilt since then can never share its address. The bars are matched by
// the panel's series revision instead: holding them would make the panel copy its whole series
// on every live update.
struct KeptKey {
  std::unique_ptr<ChartFrame> frame;
  const void* series = nullptr;
  bool heikin_ashi = false;
  std::uint64_t series_revision = 0;
  unsigned skin = 0;
  std::string locale;
  QSize size;

  bool matches(const ChartFrame& f, std::uint64_t revision, unsigned skin_now, const std::string& locale_now,
               QSize size_now) const {
    if (!frame || revision != series_revision || skin_now != skin || size_now != size || locale_now != locale)
      return false;
    const ChartFrame& k = *frame;
    const ChartPaintInput& a = k.input;
    const ChartPaintInput& b = f.input;
    // Heikin-Ashi bars are rebuilt every frame but depend on the series alone.
    return series == f.series.get() && heikin_ashi == (f.drawn != f.series) && a.bars.size() == b.bars.size() &&
           a.first_index == b.first_index && a.style == b.style && k.interval == f.interval &&
           a.visible_bars == b.visible_bars && a.bar_frac == b.bar_frac && same_bits(a.price_lo, b.price_lo) &&
           same_bits(a.price_hi, b.price_hi) && a.price_zoom == b.price_zoom &&
           same_bits(a.price_offset, b.price_offset) && same_bits(a.ref_price, b.ref_price) &&
           same_bits(a.live_price, b.live_price) && a.price_decimals == b.price_decimals &&
           a.project_live_volume == b.project_live_volume && k.bids == f.bids && k.asks == f.asks &&
           k.indicators == f.indicators && a.ma_visible == b.ma_visible && k.panes == f.panes && k.flow == f.flow &&
           k.compare_line == f.compare_line && k.drawings.items == f.drawings.items &&
           k.drawings.selected == f.drawings.selected && k.drawings.draft == f.drawings.draft && k.vwap == f.vwap &&
           k.td_marks == f.td_marks && a.show_vp == b.show_vp && a.show_tpo == b.show_tpo &&
           a.show_sessions == b.show_sessions && a.show_grid == b.show_grid && k.rays == f.rays &&
           a.rays.size() == b.rays.size() && k.script_plots == f.script_plots && k.rounds == f.rounds &&
           k.markers == f.markers;
  }

  // Whether the view is the kept one (the same bars in the same place and scale, size, skin and
  // language): what changed then is likely a few shapes (a trade, a book, a mark), which
  // KeptFrame::keep_changes makes again alone. A pan or zoom moves every shape.
  bool same_view(const ChartFrame& f, unsigned skin_now, const std::string& locale_now, QSize size_now) const {
    if (!frame || skin_now != skin || size_now != size || locale_now != locale) return false;
    const ChartPaintInput& a = frame->input;
    const ChartPaintInput& b = f.input;
    return a.bars.size() == b.bars.size() && a.first_index == b.first_index && a.style == b.style &&
           frame->interval == f.interval && a.visible_bars == b.visible_bars && a.bar_frac == b.bar_frac &&
           same_bits(a.price_lo, b.price_lo) && same_bits(a.price_hi, b.price_hi) && a.price_zoom == b.price_zoom &&
           same_bits(a.price_offset, b.price_offset);
  }
};

}  // namespace

struct KlineCanvas::Impl {
  kline_panel::KlinePanel& panel;
  kline_panel::IndicatorScripts& scripts;
  EmptyState* empty = nullptr;
  kline_render::KeptFrame kept;
  KeptKey key;
  QImage image;         // the last frame, in device pixels
  bool opaque = false;  // image was filled with an opaque background
  bool scheduled = false;
  bool stale = true;
  bool hidden = false;  // hidden since it was last shown: no frames until shown again
  Counters counters;
  GestureState gesture;

  Impl(kline_panel::KlinePanel& p, kline_panel::IndicatorScripts& s) : panel(p), scripts(s) {}
};

KlineCanvas::KlineCanvas(kline_panel::KlinePanel& panel, kline_panel::IndicatorScripts& scripts, QWidget* parent)
    : QWidget(parent), d_(std::make_unique<Impl>(panel, scripts)) {
  setObjectName(QStringLiteral("kline-chart-interaction"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  d_->empty = new EmptyState(this, this);
  QPalette pal = d_->empty->palette();
  pal.setColor(QPalette::WindowText, palette::muted());
  d_->empty->setPalette(pal);
  layout->addWidget(d_->empty);
  d_->empty->hide();
}

KlineCanvas::~KlineCanvas() = default;

const KlineCanvas::Counters& KlineCanvas::counters() const { return d_->counters; }

void KlineCanvas::set_gesture(const GestureState& gesture) {
  d_->gesture = gesture;
  setCursor(qt_cursor(chart_cursor(gesture)));
}

void KlineCanvas::refresh() {
  d_->stale = true;
  if (d_->scheduled) return;
  d_->scheduled = true;
  QTimer::singleShot(0, this, [this] {
    if (!d_->scheduled) return;
    if (d_->hidden) {
      d_->scheduled = false;  // still stale: the frame is made once the chart is shown
      return;
    }
    flush();
  });
}

void KlineCanvas::flush() {
  Impl& d = *d_;
  d.scheduled = false;
  d.stale = false;
  auto& panel = d.panel;
  const QPoint origin = isWindow() ? QPoint(0, 0) : mapTo(window(), QPoint(0, 0));
  const QSize size = this->size();
  if (panel.shown().empty()) {
    // Only the status text; no canvas.
    d.empty->setText(QString::fromStdString(panel.status));
    d.empty->show();
    d.key = {};
    d.kept.clear();
    d.image = QImage();
    d.counters.last_dirty = QRegion(rect());
    update();
    return;
  }
  d.empty->hide();
  panel.chart_bounds = kline_panel::Bounds{static_cast<float>(origin.x()), static_cast<float>(origin.y()),
                                           static_cast<float>(size.width()), static_cast<float>(size.height())};
  auto frame = panel.build_frame(panel.indicator_set(), panel.script_plots(d.scripts));
  ChartPaintInput& in = frame->input;
  // The painter works in the widget's own pixels.
  in.bounds = {0, 0, static_cast<float>(size.width()), static_cast<float>(size.height())};
  if (in.cursor)
    in.cursor = kline_render::PointF{in.cursor->x - static_cast<float>(origin.x()),
                                     in.cursor->y - static_cast<float>(origin.y())};
  const kline_render::PaintEnv env = kline_render::current_env();
  const QColor background = palette::panel_bg();
  d.opaque = background.alpha() == 255;
  const qreal dpr = devicePixelRatioF();

  if (dpr != 1.0) {
    // The kept picture is painted at one device pixel per pixel: paint every layer. Into the
    // last frame's buffer when nothing else holds it: a new one costs its page faults on every
    // frame (some 8,100 for a 4K screen's 33 MB), and only an image painted again is moved
    // onto huge pages.
    QImage img;
    if (d.image.size() == size * dpr && d.image.format() == QImage::Format_ARGB32_Premultiplied && d.image.isDetached())
      img = std::move(d.image);
    else
      img = QImage(size * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    kline_render::fill_background(img, background);
    {
      QPainter p(&img);
      kline_render::QPainterSink sink(p);
      kline_render::paint_chart(in, sink, env);
    }
    d.image = std::move(img);
    d.key = {};
    ++d.counters.full_paints;
    d.counters.last_dirty = QRegion(rect());
    update();
    return;
  }

  const unsigned skin = skin::current_index();
  const std::string loc = quillmarch::locale();
  const bool pointer_only = d.kept.has_kept() && d.key.matches(*frame, panel.series_revision, skin, loc, size);
  QRegion dirty;
  bool only_changes = false;  // the kept frame made again only where its shapes changed
  if (!pointer_only) {
    if (d.kept.has_kept() && d.key.same_view(*frame, skin, loc, size))
      only_changes = d.kept.keep_changes(in, env, size, background);
    else
      d.kept.keep(in, env, size, background);
    d.kept.paint(in, env, d.image);
    if (only_changes)
      ++d.counters.change_paints;
    else
      ++d.counters.full_paints;
    dirty = QRegion(rect());
  } else {
    d.kept.paint(in, env, d.image);
    ++d.counters.pointer_paints;
  }
  std::optional<QRegion> changed = pointer_only || only_changes ? d.kept.changed() : std::nullopt;
  if (changed) {
    // Only the tiles made again differ from the frame on screen: Qt copies only those.
    dirty = std::move(*changed);
  } else if (pointer_only) {
    const ChartPaintInput& old = d.key.frame->input;
    const auto g = kline_render::chart_geometry(in);
    const int w = size.width(), h = size.height();
    const auto column = [&](float x) { return QRect(static_cast<int>(std::floor(x)) - 2, 0, 5, h); };
    const auto row = [&](float y) { return QRect(0, static_cast<int>(std::floor(y)) - 10, w, 21); };
    for (const ChartPaintInput* p : {&old, static_cast<const ChartPaintInput*>(&in)}) {
      if (p->cursor) {
        dirty += column(p->cursor->x);
        dirty += row(p->cursor->y);
      } else if (p->hovered_bar) {
        dirty += column(g.bar_centre(*p->hovered_bar, p->bar_frac));
      }
    }
    // The time axis with its tag, and the sub-panes whose readouts follow the hovered bar.
    const int axis = static_cast<int>(std::floor(g.axis_top)) - 1;
    dirty += QRect(0, axis, w, h - axis);
    for (const auto& pane : g.layout.panes)
      dirty += QRect(0, static_cast<int>(std::floor(g.oy + pane.top)) - 1, w, static_cast<int>(pane.height) + 3);
  }
  d.key.series = frame->series.get();
  d.key.heikin_ashi = frame->drawn != frame->series;
  frame->series.reset();
  frame->drawn.reset();
  d.key.frame = std::move(frame);
  d.key.series_revision = panel.series_revision;
  d.key.skin = skin;
  d.key.locale = loc;
  d.key.size = size;
  d.counters.last_dirty = dirty;
  update(dirty);
}

void KlineCanvas::paintEvent(QPaintEvent* event) {
  if (d_->stale) flush();
  QPainter p(this);
  if (d_->image.isNull()) {
    p.fillRect(event->rect(), palette::panel_bg());
    return;
  }
  // Over an opaque background every pixel of the picture is opaque (the layers paint over it),
  // and an opaque pixel drawn over another is the pixel itself: copied instead of blended, the
  // dirty rectangles cost Qt about half as much (0.15 -> 0.085 ms a pointer move at 1920x1080).
  if (d_->opaque) p.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& r : event->region()) {
    const qreal dpr = d_->image.devicePixelRatio();
    p.drawImage(r, d_->image, QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr));
  }
}

void KlineCanvas::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  Impl& d = *d_;
  d.hidden = true;
  d.stale = true;
  d.key = {};
  d.kept.clear();
  d.image = QImage();
}

void KlineCanvas::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  d_->hidden = false;
  if (d_->stale) refresh();
}

void KlineCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refresh();
}

void KlineCanvas::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  refresh();
}

void KlineCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

}  // namespace quillmarch::kline_canvas
