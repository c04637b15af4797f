/*
 * Shows the footprint model as a Qt panel with a header of controls, a painted chart and a text
 * for when there are no bars. Clicks, drops and mouse events go to the model, which changes its
 * state and asks its host to repaint; the host calls sync(), which takes one snapshot, updates the
 * widgets from it and schedules a paint of the chart. The canvas then draws that stored snapshot,
 * so painting does not lock the model's store. These calls touch widgets and belong on the UI
 * thread.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/footprint_view.hpp>
#include <quillmarch/frame_hud.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_render.hpp>
#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <ui_baseui/post.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::footprint_panel {
namespace {

using panel_rows::FlatButton;
using panel_rows::neutral;

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString colour_sheet(const QColor& c) { return "color:" + c.name(QColor::HexArgb) + ";"; }

// The host reaches the view weakly: a model outliving its view repaints nothing.
class ViewHost : public FootprintHost {
 public:
  QPointer<FootprintView> view;
  void repaint() override {
    if (view) view->sync();
  }
  std::int64_t now_ms() override { return feed_runtime::now_ms(); }
  // The returned handle owns the timer, so the ticks end when its last copy is dropped.
  TaskHandle every(std::chrono::milliseconds period, std::function<void()> tick) override {
    auto timer = std::make_shared<QTimer>();
    timer->setInterval(period);
    QObject::connect(timer.get(), &QTimer::timeout, std::move(tick));
    timer->start();
    return timer;
  }
};

// The painted chart: mouse input goes to the model, every paint draws the view's snapshot.
class ChartCanvas : public QWidget {
 public:
  ChartCanvas(FootprintView* view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName("fp-chart-interaction");
    // Without tracking, Qt reports moves only while a button is held, and the crosshair would not
    // follow a free pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    const frame_hud::PaintTimer timer("footprint");
    auto& m = view_->model();
    const Bounds b{0, 0, static_cast<float>(width()), static_cast<float>(height())};
    // The model needs the canvas size to turn pixels into prices in wheel() and move(); until it
    // has bounds, both ignore zooming and dragging.
    m.set_bounds(b);
    const auto env = kline_render::current_env();
    PaintContext ctx{&env.colours, palette::kit_theme().dark, env.text, local_utc_offset_s};
    // The same choice as the model's effective_y_range(), but made from the stored snapshot, so
    // the range matches the bars being drawn.
    const auto range = m.y_override() ? *m.y_override() : std::pair{view_->snap().y_min, view_->snap().y_max};
    const auto paint = [&](QPainter& p) {
      kline_render::QPainterSink sink(p);
      paint_footprint(sink, ctx, view_->snap(), m.timeframe(), b, m.hover(), range);
    };
    QPainter p(this);
    if (devicePixelRatioF() != 1.0) {
      // Scaled pixels take the painter's general path either way: no gain from a frame image.
      paint(p);
      return;
    }
    // Into an unclipped image of its own the sink blends rectangles straight into the pixels,
    // which the widget's clipped painter never allows; the frame then goes onto the widget in
    // one blend over whatever lies behind the canvas. Only the exposed part is put back.
    if (frame_.size() != size() || !frame_.isDetached()) frame_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    // The reused image still holds the last frame, and translucent fills would build up on it from
    // paint to paint.
    frame_.fill(Qt::transparent);
    {
      // The inner scope ends this painter before the image is read below.
      QPainter ip(&frame_);
      paint(ip);
    }
    const QRect r = e->rect();
    p.drawImage(r.topLeft(), frame_, r);
  }
  void resizeEvent(QResizeEvent*) override {
    view_->model().set_bounds({0, 0, static_cast<float>(width()), static_cast<float>(height())});
  }
  void wheelEvent(QWheelEvent* e) override {
    // Touchpads that report pixels are preferred over wheel steps, where one usual notch of 120
    // gives 1. The model uses just the sign, so the size of the step does not change the zoom
    // factor.
    const double d = !e->pixelDelta().isNull() ? e->pixelDelta().y() / 50.0 : e->angleDelta().y() / 120.0;
    view_->model().wheel(d, static_cast<float>(e->position().y()));
    e->accept();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    setFocus();
    view_->model().press(static_cast<float>(e->position().y()), false);
  }
  // Qt sends an ordinary press before the double click, so a drag has already begun; the model
  // ends it and returns to the automatic price range.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    view_->model().press(static_cast<float>(e->position().y()), true);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) view_->model().release();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    view_->model().move(static_cast<float>(e->position().x()), static_cast<float>(e->position().y()));
  }
  void leaveEvent(QEvent*) override { view_->model().leave(); }

 private:
  FootprintView* view_;
  QImage frame_;  // the last frame, kept so its buffer is reused
};

}  // namespace

FootprintView::FootprintView(std::shared_ptr<FootprintSources> sources, QWidget* parent)
    : workspace::Panel(panels::PanelKind::Footprint, parent) {
  auto host = std::make_shared<ViewHost>();
  // Set before the model exists, because creating the model can already call repaint() on this
  // host.
  host->view = this;
  // This and the button handlers read model_ when they run, not when they are connected, so they
  // can be set up before the model is created.
  market_table::accept_market_drops(this, [this](market_sel::MarketSel sel) { model_->set_market(sel); });
  auto* col = panel_rows::body_column(body());

  const auto [header, hl] = panel_rows::control_bar(body());
  header->setObjectName("fp-header");
  hl->setContentsMargins(8, 0, 8, 0);
  hl->setSpacing(4);
  coin_ = new QLabel(header);
  coin_->setObjectName("fp-coin");
  coin_->setTextFormat(Qt::PlainText);
  hl->addWidget(coin_);
  for (std::size_t i = 0; i < tfs_.size(); ++i) {
    tfs_[i] = new FlatButton(QString("fp-tf%1").arg(i), header);
    tfs_[i]->setCursor(Qt::PointingHandCursor);
    hl->addWidget(tfs_[i]);
    // The button index is used as the Timeframe value here and as the index into kTimeframes in
    // sync(), so the three must keep the same order.
    connect(tfs_[i], &QPushButton::clicked, this, [this, i] { model_->set_timeframe(static_cast<Timeframe>(i)); });
  }
  tick_ = new FlatButton("fp-tickmult", header);
  tick_->setCursor(Qt::PointingHandCursor);
  hl->addWidget(tick_);
  hl->addStretch(1);
  cells_ = new QLabel(header);
  cells_->setObjectName("fp-cells");
  cells_->setTextFormat(Qt::PlainText);
  hl->addWidget(cells_);
  col->addWidget(header);

  chart_ = new ChartCanvas(this, body());
  col->addWidget(chart_, 1);
  empty_ = new QLabel(body());
  empty_->setObjectName("fp-empty");
  empty_->setTextFormat(Qt::PlainText);
  empty_->setAlignment(Qt::AlignCenter);
  col->addWidget(empty_, 1);

  connect(tick_, &QPushButton::clicked, this, [this] { model_->cycle_tick_mult(); });

  // Created last, when the widgets that sync() fills are in place. The call after it does the
  // first full update, since repaints during creation return early.
  model_ = FootprintPanel::create(host, std::move(sources));
  sync();
}

FootprintView::~FootprintView() = default;

void FootprintView::refresh() { model_->refresh(); }
void FootprintView::deliver_market(const workspace::MarketSel& sel) { model_->set_market(sel); }
void FootprintView::redraw_texts() { model_->retranslate(); }

// The one place that brings the widgets in line with the model. It can run for every mouse move,
// so it should stay cheap, and it must not change the model: a change would repaint and come back
// here.
void FootprintView::sync() {
  if (!model_) return;  // the model's creation repaints before it is stored
  {
    const frame_hud::PaintTimer timer("footprint_render");
    snap_ = model_->snapshot();
  }
  const auto& m = *model_;
  panel_rows::set_text(coin_, qs(m.coin()));
  panel_rows::set_sheet(coin_, colour_sheet(palette::text()) + "font-size:14px;");
  const QString tick_label = QString("tick ×%1").arg(m.tick_mult());
  // The multiplier button stands out while levels are merged, and looks like an unselected
  // timeframe at ×1.
  if (m.tick_mult() == 1)
    tick_->set_look(tick_label, palette::muted(), QColor(0, 0, 0, 0), palette::text());
  else
    tick_->set_look(tick_label, palette::text(), neutral(0.1), palette::text());
  for (std::size_t i = 0; i < tfs_.size(); ++i) {
    const bool current = static_cast<std::size_t>(m.timeframe()) == i;
    const QString label = footprint_data::kTimeframes[i].name;
    if (current)
      tfs_[i]->set_look(label, palette::text(), neutral(0.1));
    else
      tfs_[i]->set_look(label, palette::muted(), QColor(0, 0, 0, 0), palette::text());
  }
  panel_rows::set_text(cells_, QString("cells=%1").arg(snap_.total_rows));
  panel_rows::set_sheet(cells_, colour_sheet(palette::muted()) + "font-size:12px;");
  const bool has_bars = !snap_.bars.empty();
  // Chart and message have the same stretch and are never shown together, so one takes the other's
  // place in the column.
  chart_->setVisible(has_bars);
  empty_->setVisible(!has_bars);
  if (!has_bars) {
    panel_rows::set_text(empty_, qs(m.status()));
    panel_rows::set_sheet(empty_, colour_sheet(palette::muted()) + "font-size:14px;");
  }
  chart_->setCursor(m.dragging() ? Qt::SizeVerCursor : Qt::ArrowCursor);
  chart_->update();  // coalesced: a burst of changes paints once
  const auto tone = static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.status_kind()) + 1);
  panel_rows::show_status(shown_status_, m.status(), tone,
                          [this](const std::optional<ui_floating::status::PanelStatus>& s) { set_status(s); });
}

// Returns false for bytes that do not decode, leaving the market alone. A valid drop of the
// current coin returns true but changes nothing.
bool FootprintView::drop_symbol(std::string_view bytes) {
  const auto payload = market_table::decode_drag(bytes);
  if (!payload) return false;
  model_->set_market(payload->sel);
  return true;
}

void install() {
  workspace::set_panel_constructor(panels::PanelKind::Footprint, [] {
    // Built on the first panel's creation and shared by later ones, so several footprint panels
    // use one set of sources.
    static const auto sources = live_sources(ui_baseui::post_to_ui);
    return new FootprintView(sources);
  });
}

}  // namespace quillmarch::footprint_panel
