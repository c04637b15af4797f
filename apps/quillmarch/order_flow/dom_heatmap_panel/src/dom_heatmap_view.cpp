/*
 * Builds the Qt side of the heat map: a header row, the chart and a replay bar, all driven by one
 * DomHeatmapPanel model. Clicks, drags and wheel turns go straight to the model, which calls back
 * through ViewHost::repaint; that runs sync(), which copies the model's state into the labels and
 * buttons and schedules the painted areas. The view holds the model, while the painted children
 * hold it weakly and the host refers to the view through a pointer that clears itself. Everything
 * here touches widgets and so belongs on the UI thread.
 */
#include <chrono>
#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <quillmarch/dom_heatmap_view.hpp>
#include <quillmarch/frame_hud.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_render.hpp>
#include <quillmarch/kline_render_qt.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <ui_baseui/post.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::dom_heatmap_panel {
namespace {

using panel_rows::FlatButton;
using panel_rows::neutral;
using panel_rows::with_alpha;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Asks the palette on each call, so the next sync uses whatever colours it returns then. The
// return after the switch covers a value outside the listed roles.
QColor role_colour(Role r) {
  switch (r) {
    case Role::Text: return palette::text();
    case Role::Muted: return palette::muted();
    case Role::Up: return palette::up();
    case Role::Down: return palette::down();
    case Role::Gold: return palette::gold();
  }
  return palette::muted();
}

// HexArgb keeps the alpha channel: opaque white at 12 px gives
// "color:#ffffffff;font-size:12px;font-weight:400;".
QString colour_sheet(const QColor& c, int px, int weight = 400) {
  return QString("color:%1;font-size:%2px;font-weight:%3;").arg(c.name(QColor::HexArgb)).arg(px).arg(weight);
}

void show_look(FlatButton* b, const Look& look) {
  const QColor c = role_colour(look.role);
  // A tinted look puts its own text colour at 12% opacity behind the text; otherwise the
  // background is fully transparent.
  b->set_look(qs(look.text), c, look.tinted ? with_alpha(c, 0.12) : QColor(Qt::transparent), palette::gold(),
              neutral(0.08));
}

class ViewHost : public HeatmapHost {
 public:
  // Becomes null when the widget is destroyed, so repaint() and focus() then do nothing even if
  // something still holds the host.
  QPointer<DomHeatmapView> view;
  void repaint() override {
    if (view) view->sync();
  }
  // Wall time in Unix milliseconds, so it can jump when the system clock is set. A clock before
  // 1970 reads as 0.
  std::int64_t now_ms() override {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return std::max<std::int64_t>(ms, 0);
  }
  // The timer has no parent: it lives until the last copy of the returned handle goes. The tick
  // and its captures stay alive a little longer, until the deferred delete runs in the event loop.
  TaskHandle every(std::chrono::milliseconds period, std::function<void()> tick) override {
    auto* timer = new QTimer();
    timer->setInterval(static_cast<int>(period.count()));
    QObject::connect(timer, &QTimer::timeout, timer, std::move(tick));
    timer->start();
    // Dropping the handle stops the timer; deleting it later is safe inside its own tick.
    return std::shared_ptr<QTimer>(timer, [](QTimer* t) {
      t->stop();
      t->deleteLater();
    });
  }
  void focus() override {
    if (view) view->chart_area()->setFocus(Qt::MouseFocusReason);
  }
};

// The picture's bytes wrapped as an image once, without a copy; the image lives as long as the
// cached picture.
void draw_picture(QPainter& p, dom_heatmap_render::SpritePicture& pic, kline_render::RectF r) {
  if (!pic.native) {
    // Format_ARGB32 is a 32-bit word that lies in memory as B, G, R, A on a little-endian machine,
    // with alpha not premultiplied. Rows are packed, so a width of 300 means a stride of 1200
    // bytes. The image reads pic.bgra in place, so that buffer must not be moved or freed while
    // native is set.
    pic.native = std::make_shared<QImage>(static_cast<const uchar*>(pic.bgra.data()), static_cast<int>(pic.width),
                                          static_cast<int>(pic.height), static_cast<qsizetype>(pic.width) * 4,
                                          QImage::Format_ARGB32);
  }
  // Scales the whole image into the rectangle. The cast relies on native holding a QImage whenever
  // it is set.
  p.drawImage(QRectF(r.x, r.y, r.w, r.h), *static_cast<const QImage*>(pic.native.get()));
}

dom_heatmap_render::Env paint_env() {
  const auto env = kline_render::current_env();
  return {env.colours, env.text};
}

// Paints the heat map and forwards the mouse in widget-local pixels. It keeps no view state
// itself; without a model each handler returns early.
class ChartArea : public QWidget {
 public:
  ChartArea(std::weak_ptr<DomHeatmapPanel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    setObjectName("dh-chart-area");
    // Makes Qt send moves with no button held, which the hover and the column-edge cursor depend
    // on.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto m = model_.lock();
    if (!m) return;
    QPainter p(this);
    kline_render::QPainterSink sink(p);
    // One frame serves both the cursor and the picture, so the two agree within a paint.
    const auto f = m->frame();
    const auto in = m->paint_input(f);
    // The resize cursor is part of the frame, so it changes at a paint and not directly on a mouse
    // move.
    setCursor(f.resize_cursor ? Qt::SizeHorCursor : Qt::ArrowCursor);
    dom_heatmap_render::paint_heatmap(
        sink, paint_env(), in, {0, 0, static_cast<float>(width()), static_cast<float>(height())},
        [&p](dom_heatmap_render::SpritePicture& pic, kline_render::RectF r) { draw_picture(p, pic, r); });
  }
  void mousePressEvent(QMouseEvent* e) override {
    const auto m = model_.lock();
    if (!m) return;
    if (e->button() != Qt::LeftButton) return;
    const QPointF pos = e->position();
    m->press(static_cast<float>(pos.x()), static_cast<float>(pos.y()), 1);
  }
  // Qt sends press, release, double click, release, so the model sees a count of 1 first and then
  // 2, which resets the view. Without this override the base class would treat the second click as
  // another plain press.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    const auto m = model_.lock();
    if (!m) return;
    if (e->button() != Qt::LeftButton) return;
    const QPointF pos = e->position();
    m->press(static_cast<float>(pos.x()), static_cast<float>(pos.y()), 2);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const auto m = model_.lock();
    if (!m) return;
    const QPointF pos = e->position();
    m->pointer_move(static_cast<float>(pos.x()), static_cast<float>(pos.y()), (e->buttons() & Qt::LeftButton) != 0);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const auto m = model_.lock();
    if (!m) return;
    if (e->button() == Qt::LeftButton) m->release();
  }
  void leaveEvent(QEvent*) override {
    if (const auto m = model_.lock()) m->hover_leave();
  }
  void wheelEvent(QWheelEvent* e) override {
    const auto m = model_.lock();
    if (!m) return;
    const QPoint px = e->pixelDelta();
    // A mouse notch is 120 angle units and becomes 1.0; a trackpad's pixel delta is preferred when
    // present, and 30 px becomes 0.6. A purely horizontal trackpad move gives 0, which the model
    // ignores.
    const float dy =
        px.isNull() ? static_cast<float>(e->angleDelta().y()) / 120.0f : static_cast<float>(px.y()) / 50.0f;
    m->wheel(dy, static_cast<float>(e->position().x()));
    // Accepted even when the model does nothing, so that a parent widget does not scroll instead.
    e->accept();
  }

 private:
  // Weak: the panel's model goes before its child widgets do.
  std::weak_ptr<DomHeatmapPanel> model_;
};

// The replay position bar. It passes the raw x on and the model maps it to a time: with the bar
// starting at 10 and 100 wide, x = 35 lands a quarter of the way through the recording, and an x
// beyond either end is clamped.
class ScrubBar : public QWidget {
 public:
  ScrubBar(std::weak_ptr<DomHeatmapPanel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    setObjectName("dh-scrub");
    setFixedHeight(16);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto m = model_.lock();
    if (!m) return;
    const auto in = m->scrub_input();
    if (!in) return;
    QPainter p(this);
    kline_render::QPainterSink sink(p);
    dom_heatmap_render::paint_scrubber(sink, kline_render::current_env().colours, *in,
                                       {0, 0, static_cast<float>(width()), static_cast<float>(height())});
  }
  void mousePressEvent(QMouseEvent* e) override {
    const auto m = model_.lock();
    if (!m) return;
    if (e->button() == Qt::LeftButton) m->scrub_press(static_cast<float>(e->position().x()));
  }
  // Mouse tracking is off here, so Qt sends moves only while some button is held; the flag tells
  // the left one from the others.
  void mouseMoveEvent(QMouseEvent* e) override {
    const auto m = model_.lock();
    if (!m) return;
    m->scrub_move(static_cast<float>(e->position().x()), (e->buttons() & Qt::LeftButton) != 0);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const auto m = model_.lock();
    if (!m) return;
    if (e->button() == Qt::LeftButton) m->scrub_release();
  }

 private:
  // Weak: the panel's model goes before its child widgets do.
  std::weak_ptr<DomHeatmapPanel> model_;
};

QLabel* plain_label(QWidget* parent) {
  auto* l = new QLabel(parent);
  // QLabel otherwise guesses whether a string is rich text. Coin names and error messages must
  // appear literally, even if they contain markup.
  l->setTextFormat(Qt::PlainText);
  return l;
}

}  // namespace

DomHeatmapView::DomHeatmapView(std::shared_ptr<HeatmapSources> sources, PanelOptions options, QWidget* parent)
    : workspace::Panel(panels::PanelKind::DomHeatmap, parent) {
  auto host = std::make_shared<ViewHost>();
  host->view = this;
  // Reads model_ when a drop arrives, not now, so it can be registered before the model is
  // created.
  market_table::accept_market_drops(this, [this](market_sel::MarketSel sel) { model_->set_market(sel); });
  model_ = DomHeatmapPanel::create(host, std::move(sources), std::move(options));
  // The click handlers below capture this bare pointer. It stays valid because model_ holds the
  // model for the life of the view, so model_ must not be pointed at another model later.
  DomHeatmapPanel* m = model_.get();

  auto* col = panel_rows::body_column(body());
  const auto [bar, bl] = panel_rows::control_bar(body());
  bar->setObjectName("dh-header");
  bl->setContentsMargins(8, 0, 8, 0);
  bl->setSpacing(8);
  coin_ = plain_label(bar);
  badge_ = plain_label(bar);
  mid_ = plain_label(bar);
  mid_->setFont(panel_rows::mono_font(12));
  spread_ = plain_label(bar);
  spread_->setFont(panel_rows::mono_font(12));
  bl->addWidget(coin_);
  bl->addWidget(badge_);
  bl->addWidget(mid_);
  bl->addWidget(spread_);
  bl->addStretch(1);
  rec_ = new FlatButton("dh-rec", bar);
  replay_ = new FlatButton("dh-replay", bar);
  bl->addWidget(rec_);
  bl->addWidget(replay_);
  for (std::size_t i = 0; i < kSpans.size(); ++i) {
    spans_[i] = new FlatButton(QString("dh-range-%1").arg(i), bar);
    bl->addWidget(spans_[i]);
    // The index is captured by value, since the handler runs long after the loop has ended.
    connect(spans_[i], &QPushButton::clicked, this, [m, i] { m->set_span(kSpans[i].first); });
  }
  cmap_ = new FlatButton("dh-cmap", bar);
  reset_ = new FlatButton("dh-reset", bar);
  bl->addWidget(cmap_);
  bl->addWidget(reset_);
  col->addWidget(bar);

  chart_ = new ChartArea(model_, body());
  // The only stretching row: the chart takes all the height left over, including the replay bar's
  // 30 px while that is hidden.
  col->addWidget(chart_, 1);

  // Built once and kept; sync() shows it only while a replay is open.
  replay_bar_ = new QWidget(body());
  replay_bar_->setObjectName("dh-replay-bar");
  replay_bar_->setFixedHeight(30);
  auto* rl = new QHBoxLayout(replay_bar_);
  rl->setContentsMargins(8, 0, 8, 0);
  rl->setSpacing(8);
  rw_ = new FlatButton("dh-rw", replay_bar_);
  play_ = new FlatButton("dh-play", replay_bar_);
  speed_ = new FlatButton("dh-speed", replay_bar_);
  scrub_ = new ScrubBar(model_, replay_bar_);
  clock_ = plain_label(replay_bar_);
  clock_->setFont(panel_rows::mono_font(12));
  archive_ = plain_label(replay_bar_);
  rl->addWidget(rw_);
  rl->addWidget(play_);
  rl->addWidget(speed_);
  rl->addWidget(scrub_, 1);
  rl->addWidget(clock_);
  rl->addWidget(archive_);
  col->addWidget(replay_bar_);

  connect(rec_, &QPushButton::clicked, this, [m] { m->toggle_recording(); });
  connect(replay_, &QPushButton::clicked, this, [m] { m->toggle_replay(); });
  connect(cmap_, &QPushButton::clicked, this, [m] { m->cycle_colormap(); });
  connect(reset_, &QPushButton::clicked, this, [m] { m->reset_view(); });
  connect(rw_, &QPushButton::clicked, this, [m] { m->rewind(); });
  connect(play_, &QPushButton::clicked, this, [m] { m->toggle_play(); });
  connect(speed_, &QPushButton::clicked, this, [m] { m->cycle_speed(); });
  sync();
}

DomHeatmapView::~DomHeatmapView() = default;

void DomHeatmapView::refresh() { model_->refresh(); }
void DomHeatmapView::deliver_market(const workspace::MarketSel& sel) { model_->set_market(sel); }
// The model rewrites its own catalogue texts first, because sync() then copies status_text from
// it. A text from elsewhere, such as a recorder message, stays as it was.
void DomHeatmapView::redraw_texts() {
  model_->retranslate();
  sync();
}

// Rebuilds the whole visible state from the model, so it can be called after any change and in any
// order. It reads the model and sets widgets, but takes no input back from them.
void DomHeatmapView::sync() {
  frame_hud::PaintTimer timer("dom_heatmap_render");
  auto& m = *model_;
  const FrameValues f = m.frame();
  panel_rows::set_text(coin_, qs(m.coin));
  panel_rows::set_sheet(coin_, colour_sheet(palette::text(), 14, 600));
  const Look badge = m.badge(f);
  panel_rows::set_text(badge_, qs(badge.text));
  panel_rows::set_sheet(badge_, colour_sheet(role_colour(badge.role), 12));
  // There is no readout unless the book has both sides, so the two labels hide rather than show
  // old numbers. A bid of 100.25 and an ask of 100.75 at tick 0.01 read "100.50" and "Δ0.50".
  mid_->setVisible(f.readout.has_value());
  spread_->setVisible(f.readout.has_value());
  if (f.readout) {
    panel_rows::set_text(mid_, qs(f.readout->mid));
    panel_rows::set_sheet(mid_, colour_sheet(palette::text(), 12, 600));
    panel_rows::set_text(spread_, qs(f.readout->spread));
    panel_rows::set_sheet(spread_, colour_sheet(palette::muted(), 12));
  }
  // The recorder's state is not part of the model, so a change in it shows at the next sync.
  show_look(rec_, recorder_look(depth_recorder::status(), m.coin));
  show_look(replay_, m.replay_look());
  for (std::size_t i = 0; i < kSpans.size(); ++i) show_look(spans_[i], m.span_look(i));
  // The remainder keeps the index within the five names: 5 would show the first again.
  cmap_->set_look(qs(std::string(kColormapNames[m.colormap % 5])), palette::muted(), QColor(Qt::transparent),
                  palette::gold(), neutral(0.08));
  show_look(reset_, m.reset_look(f));

  replay_bar_->setVisible(m.replay.has_value());
  if (m.replay) {
    const Replay& r = *m.replay;
    // The id selector keeps the border off the buttons and labels inside the bar.
    panel_rows::set_sheet(replay_bar_,
                          "#dh-replay-bar{border-top:1px solid " + neutral(0.10).name(QColor::HexArgb) + ";}");
    show_look(rw_, {"⏮", Role::Muted, false});
    // Shows what a click will do, so the pause sign and the gold tint appear while playing.
    show_look(play_, {r.playing ? "⏸" : "▶", r.playing ? Role::Gold : Role::Muted, r.playing});
    // Speeds cycle through 1, 4 and 16, so normal speed is muted and the faster ones are gold.
    show_look(speed_, {std::to_string(r.speed) + "×", r.speed >= 2 ? Role::Gold : Role::Muted, r.speed >= 2});
    panel_rows::set_text(clock_, qs(dom_heatmap_render::fmt_clock(r.cursor_ms)));
    panel_rows::set_sheet(clock_, colour_sheet(palette::text(), 12));
    // A failed load takes over the label of the recorded span; the picture loaded earlier stays on
    // the chart, and a later load that succeeds clears the error.
    if (r.load_error) {
      panel_rows::set_text(archive_, qs("⚠ " + *r.load_error));
      panel_rows::set_sheet(archive_, colour_sheet(palette::down(), 12));
    } else {
      // Time from the first frame to the last, holes included: frames at seconds 0 to 9 and 100 to
      // 109 give 109 s, not 20.
      panel_rows::set_text(archive_,
                           qs(t("dh_replay_span", {{"span", dom_heatmap_render::fmt_span(r.last_ms - r.first_ms)}})));
      panel_rows::set_sheet(archive_, colour_sheet(palette::muted(), 12));
    }
    scrub_->update();
  }
  // Only schedules a paint, and Qt merges repeated requests. The paint asks the model for a new
  // frame, so it may be later than the one used for the header.
  chart_->update();

  // Status 0 (loading), 1 (live) and 2 (error) become tones 1, 2 and 3.
  const auto tone = static_cast<std::uint8_t>(m.status + 1);
  panel_rows::show_status(shown_status_, m.status_text, tone,
                          [this](const std::optional<ui_floating::status::PanelStatus>& s) { set_status(s); });
}

// Bytes that do not decode leave the market alone and return false. True means the payload was
// understood, even if its coin is the one already shown and the model does nothing.
bool DomHeatmapView::drop_symbol(std::string_view bytes) {
  const auto payload = market_table::decode_drag(bytes);
  if (!payload) return false;
  model_->set_market(payload->sel);
  return true;
}

void install() {
  workspace::set_panel_constructor(panels::PanelKind::DomHeatmap, [] {
    // Created when the first panel of this kind is opened, then shared by all later ones until the
    // program ends. Each panel still opens its own streams.
    static const auto sources = live_sources(ui_baseui::post_to_ui);
    return new DomHeatmapView(sources);
  });
}

}  // namespace quillmarch::dom_heatmap_panel
