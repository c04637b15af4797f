#include <quillmarch/kline_widget.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <quillmarch/chart_feeds.hpp>
#include <quillmarch/chart_stats.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/frame_hud.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_canvas.hpp>
#include <quillmarch/kline_input.hpp>
#include <quillmarch/kline_view.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/palette.hpp>
#include <self_tick_lot/format.hpp>
#include <ui_floating/status.hpp>

#include "flow_layout.hpp"
#include "line_layout.hpp"

namespace quillmarch::kline_widget {

namespace {

using kline_panel::Point;

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QColor with_alpha(QColor c, double factor) {
  c.setAlphaF(static_cast<float>(std::clamp(c.alphaF() * factor, 0.0, 1.0)));
  return c;
}

QColor skin_colour(skin::Rgba c) { return palette::to_color(c); }

// White on a dark skin, black on a light one, at `alpha`.
QColor tint(double alpha) {
  QColor c = skin::current().dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

QColor role_colour(Role r) {
  const auto& s = skin::current();
  switch (r) {
    case Role::Text: return palette::text();
    case Role::Muted: return palette::muted();
    case Role::Gold: return palette::gold();
    case Role::Accent: return skin_colour(s.accent);
    case Role::Up: return palette::up();
    case Role::Down: return palette::down();
    case Role::Vwap: return QColor::fromHslF(185.0f / 360.0f, 0.85f, 0.62f, 1.0f);
    case Role::Compare: return QColor::fromHslF(100.0f / 360.0f, 0.75f, 0.62f, 1.0f);
    case Role::Series1: return skin_colour(s.series_1);
    case Role::Series2: return skin_colour(s.series_2);
    case Role::Series3: return skin_colour(s.series_3);
    case Role::SoftText: return with_alpha(palette::text(), 0.72);
  }
  return palette::text();
}

QColor tone_colour(chart_stats::Tone tone) {
  switch (tone) {
    case chart_stats::Tone::Text: return palette::text();
    case chart_stats::Tone::Muted: return palette::muted();
    case chart_stats::Tone::Up: return palette::up();
    case chart_stats::Tone::Down: return palette::down();
    case chart_stats::Tone::Gold: return palette::gold();
  }
  return palette::muted();
}

// A colour for a style sheet, alpha as 0 to 255. Built on every region update: no QString::arg.
QString rgba(const QColor& c) {
  const QRgb v = c.rgba();
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%d)", qRed(v), qGreen(v), qBlue(v), qAlpha(v));
  return QString::fromLatin1(buf, n);
}

// Cursors and tooltips are set only when they change: setting one is not free.
void set_cursor(QWidget* w, Qt::CursorShape shape) {
  if (w->cursor().shape() != shape) w->setCursor(shape);
}
void set_tip(QWidget* w, const QString& tip) {
  if (w->toolTip() != tip) w->setToolTip(tip);
}

// A style sheet is parsed on every set: set it only when it changes.
void set_style(QWidget* w, const QString& sheet) {
  if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

void set_text(QLabel* l, const std::string& text) {
  const QString q = qs(text);
  if (l->text() != q) l->setText(q);
}

// Outside text (coins, names, notes, feed errors) stays text: never guessed as markup.
QLabel* plain_label(QWidget* parent, const char* name = nullptr) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

// A label that reacts to a left press (and stops it there).
class PressLabel final : public QLabel {
 public:
  explicit PressLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }
  std::function<void(QMouseEvent*)> on_press;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && on_press) {
      on_press(e);
      e->accept();
      return;
    }
    QLabel::mousePressEvent(e);
  }
};

// The replay strip: a track with its filled share; a press seeks.
class ReplayScrub final : public QWidget {
 public:
  explicit ReplayScrub(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("replay-scrub"));
    setFixedHeight(14);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
  }
  double fill = 1;
  std::function<void(double)> on_seek;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, (height() - 4) / 2.0, width(), 4);
    p.setPen(Qt::NoPen);
    p.setBrush(tint(0.18));
    p.drawRoundedRect(track, 2, 2);
    p.setBrush(palette::gold());
    p.drawRoundedRect(QRectF(track.x(), track.y(), track.width() * fill, 4), 2, 2);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    e->accept();
    if (width() <= 0 || !on_seek) return;  // not laid out yet
    on_seek(e->position().x() / width());
  }
};

// The model's services on the UI thread. Timers and the next-frame call are tied to the
// panel widget, so nothing reaches it once it is gone.
class QtHost final : public kline_panel::ChartHost {
 public:
  explicit QtHost(QWidget* owner) : owner_(owner) { clock_.start(); }

  std::function<void()> on_repaint;

  void request_next_frame(std::function<void()> fn) override {
    frames_.push_back(std::move(fn));
    if (frames_.size() > 1) return;  // one call per frame runs them all
    QTimer::singleShot(0, owner_, [this] {
      auto pending = std::exchange(frames_, {});
      for (auto& f : pending) f();
    });
  }
  void repaint() override {
    if (on_repaint) on_repaint();
  }
  kline_panel::TaskHandle start_timer(std::int64_t period_ms, std::function<void()> fn) override {
    auto* timer = new QTimer(owner_);
    QObject::connect(timer, &QTimer::timeout, owner_, std::move(fn));
    timer->start(static_cast<int>(period_ms));
    // Dropping the handle stops the timer; the widget deletes any still held at its end.
    return std::shared_ptr<void>(nullptr, [t = QPointer<QTimer>(timer)](void*) { delete t.data(); });
  }
  std::int64_t wall_ms() override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : ms;
  }
  std::int64_t monotonic_ms() override { return clock_.elapsed(); }

 private:
  QWidget* owner_;
  std::vector<std::function<void()>> frames_;
  QElapsedTimer clock_;
};

constexpr int kRem = 16;
constexpr int kSmallPx = 12;  // 0.75 rem

QFont small_font(const QFont& base) {
  QFont f = base;
  f.setPixelSize(kSmallPx);
  return f;
}

struct LabelledWidgets {
  QLabel* label = nullptr;
  QLabel* value = nullptr;
};

}  // namespace

struct KlineChartPanel::Impl {
  KlineChartPanel* self;
  std::unique_ptr<kline_panel::ChartFeeds> feeds;
  std::unique_ptr<kline_panel::ChartStores> stores;
  QtHost host;
  std::unique_ptr<kline_panel::KlinePanel> model;
  kline_canvas::KlineCanvas* canvas = nullptr;
  QTimer settings_timer;
  bool sync_scheduled = false;
  InputState input;
  ChartAlerts* alerts = nullptr;
  QPointer<QMenu> menu;

  // Regions.
  QWidget* readout = nullptr;
  QLabel* name = nullptr;
  LabelledWidgets ohlc[4];
  LabelledWidgets mark;
  PressLabel* funding = nullptr;
  QWidget* stats = nullptr;
  LabelledWidgets stat[4];
  QWidget* countdown = nullptr;
  QLabel* countdown_text = nullptr;

  QWidget* legend = nullptr;
  PressLabel* ma[4] = {};
  QLabel* compare = nullptr;
  QLabel* large = nullptr;

  QWidget* toolbar = nullptr;
  std::vector<QToolButton*> tool_buttons;

  QWidget* replay_bar = nullptr;
  QToolButton* replay_back = nullptr;
  QToolButton* replay_play = nullptr;
  QToolButton* replay_fwd = nullptr;
  QToolButton* replay_speed = nullptr;
  ReplayScrub* scrub = nullptr;
  QLabel* replay_pos = nullptr;
  QToolButton* replay_exit = nullptr;
  QLabel* replay_badge = nullptr;

  QWidget* rail = nullptr;
  std::vector<QToolButton*> rail_buttons;
  QToolButton* rail_delete = nullptr;

  // Overlays over the canvas.
  QWidget* guide = nullptr;
  PressLabel* pill = nullptr;
  QLineEdit* editor = nullptr;
  std::uint64_t editor_serial = 0;

  std::optional<StatusLine> shown_status;
  bool status_set = false;
  // What the toolbar and the rail were last drawn from, with the skin and language: unchanged,
  // they are left alone.
  std::vector<ToolbarButton> shown_toolbar;
  std::tuple<int, bool, bool> shown_rail{-1, false, false};
  std::pair<unsigned, std::string> shown_look;

  Impl(KlineChartPanel* s, std::unique_ptr<kline_panel::ChartFeeds> f, std::unique_ptr<kline_panel::ChartStores> st)
      : self(s), feeds(std::move(f)), stores(std::move(st)), host(s) {}

  kline_panel::KlinePanel& m() { return *model; }

  // A change of the model: repaint the canvas and bring the regions up to date next turn.
  void changed() {
    if (canvas) canvas->refresh();
    if (sync_scheduled) return;
    sync_scheduled = true;
    QTimer::singleShot(0, self, [this] {
      if (sync_scheduled) sync();
    });
  }

  Point window_point(QWidget* w, QPointF local) const {
    const QPoint origin = w->isWindow() ? QPoint(0, 0) : w->mapTo(w->window(), QPoint(0, 0));
    return {static_cast<float>(origin.x() + local.x()), static_cast<float>(origin.y() + local.y())};
  }

  void gesture() {
    canvas->set_gesture({input.divider_drag.has_value(), input.divider_hover, model->draft_shape.has_value(),
                         model->active_tool != kline_draw::Tool::Cursor, input.panning});
  }

  void build_regions(QVBoxLayout* root);
  void build_readout();
  void build_legend();
  void build_toolbar();
  void build_replay_bar();
  void build_rail();
  void build_overlays();
  void sync();
  void sync_readout(std::uint32_t d);
  void sync_legend(std::uint32_t d);
  void sync_toolbar();
  void sync_replay();
  void sync_rail();
  void sync_status();
  void sync_settings();
  void sync_overlays();
  void open_menu(QPoint global);
};

// ---- input -------------------------------------------------------------------------------------

namespace {

class CanvasInput final : public QObject {
 public:
  CanvasInput(KlineChartPanel::Impl& d, QObject* parent) : QObject(parent), d_(d) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    auto& d = d_;
    auto* canvas = d.canvas;
    if (watched == d.editor && e->type() == QEvent::KeyPress) {
      if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        key_press(d.m(), Key::Escape);
        d.changed();
        return true;
      }
      return false;
    }
    if (watched != canvas) return false;
    bool repaint = false;
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(e);
        const Point p = d.window_point(canvas, me->position());
        if (me->button() == Qt::LeftButton) {
          canvas->setFocus(Qt::MouseFocusReason);
          PressEvent ev{p, e->type() == QEvent::MouseButtonDblClick ? 2 : 1, {}};
          if (d.editor) ev.editor_text = d.editor->text().toStdString();
          repaint = left_press(d.m(), d.input, ev);
        } else if (me->button() == Qt::RightButton && e->type() == QEvent::MouseButtonPress) {
          right_press(d.m(), d.input, p);
          d.changed();
          d.open_menu(me->globalPosition().toPoint());
          return true;
        }
        break;
      }
      case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(e);
        repaint = pointer_move(d.m(), d.input, d.window_point(canvas, me->position()));
        break;
      }
      case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton)
          repaint = left_release(d.m(), d.input, !canvas->rect().contains(me->position().toPoint()));
        break;
      }
      case QEvent::Leave: {
        // Entering the pill or the editor leaves the canvas for a child of its own: the pointer
        // is still over the chart, and dropping its hover would hide the pill under it.
        const QPoint at = canvas->mapFromGlobal(QCursor::pos());
        if (canvas->rect().contains(at) && canvas->childAt(at)) break;
        if (!d.input.panning && !d.input.divider_drag) repaint = pointer_left(d.m(), d.input);
        break;
      }
      case QEvent::Wheel: {
        auto* we = static_cast<QWheelEvent*>(e);
        WheelEvent ev;
        ev.pos = d.window_point(canvas, we->position());
        const auto phase = we->phase();
        if (!we->pixelDelta().isNull() && phase != Qt::NoScrollPhase) {
          ev.dx = static_cast<float>(we->pixelDelta().x());
          ev.dy = static_cast<float>(we->pixelDelta().y());
          ev.phase = phase == Qt::ScrollBegin ? WheelPhase::Begin
                     : phase == Qt::ScrollEnd ? WheelPhase::End
                                              : WheelPhase::Update;
        } else if (phase == Qt::ScrollEnd) {
          ev.phase = WheelPhase::End;
        } else {
          // 120 eighths of a degree are one notch: one line.
          ev.lines = true;
          ev.dx = static_cast<float>(we->angleDelta().x()) / 120.0f;
          ev.dy = static_cast<float>(we->angleDelta().y()) / 120.0f;
        }
        wheel(d.m(), ev);
        e->accept();
        return true;
      }
      case QEvent::NativeGesture: {
        auto* ge = static_cast<QNativeGestureEvent*>(e);
        if (ge->gestureType() == Qt::ZoomNativeGesture)
          repaint = pinch(d.m(), d.window_point(canvas, ge->position()), static_cast<float>(ge->value()));
        break;
      }
      case QEvent::KeyPress: {
        auto* ke = static_cast<QKeyEvent*>(e);
        const Key k = ke->key() == Qt::Key_Escape      ? Key::Escape
                      : ke->key() == Qt::Key_Backspace ? Key::Backspace
                      : ke->key() == Qt::Key_Delete    ? Key::Delete
                                                       : Key::Other;
        repaint = key_press(d.m(), k);
        break;
      }
      default: return false;
    }
    if (repaint) d.changed();
    d.gesture();
    return false;
  }

 private:
  KlineChartPanel::Impl& d_;
};

}  // namespace

void KlineChartPanel::Impl::open_menu(QPoint global) {
  if (menu) menu->close();
  auto* mn = new QMenu(self);
  mn->setObjectName(QStringLiteral("kline-context-menu"));
  mn->setAttribute(Qt::WA_DeleteOnClose);
  const auto items = context_menu(m(), input, alerts != nullptr);
  for (const auto& it : items) {
    if (it.action == MenuAction::Separator) {
      mn->addSeparator();
      continue;
    }
    if (it.action == MenuAction::Settings) {
      auto* sub = mn->addMenu(qs(it.label));
      sub->setObjectName(QStringLiteral("kline-view-menu"));
      auto fill = [this, sub] {
        sub->clear();
        for (const auto& v : view_menu(m())) {
          auto* a = sub->addAction(qs(v.label));
          a->setCheckable(true);
          a->setChecked(v.checked);
          QObject::connect(a, &QAction::triggered, self, [this, which = v.which] {
            toggle_view(m(), which);
            changed();
          });
        }
      };
      fill();
      QObject::connect(sub, &QMenu::aboutToShow, sub, fill);
      continue;
    }
    auto* a = mn->addAction(qs(it.label));
    QObject::connect(a, &QAction::triggered, self, [this, it] {
      auto& p = m();
      switch (it.action) {
        case MenuAction::EnterReplay:
        case MenuAction::ExitReplay:
          if (!p.replay) p.enter_replay(it.bar);
          else p.exit_replay();
          break;
        case MenuAction::ResetView: p.reset_view(); break;
        case MenuAction::AutoFit: p.auto_fit_price(); break;
        case MenuAction::FitPanes: p.fit_all_panes(); break;
        case MenuAction::Alert:
          if (alerts) create_alert_at(p, *alerts, it.price);
          break;
        case MenuAction::Copy:
          QGuiApplication::clipboard()->setText(qs(it.price_text));
          copied_notice(p, it.price_text);
          break;
        case MenuAction::ClearDrawings: p.clear_drawings(); break;
        case MenuAction::Separator:
        case MenuAction::Settings: break;
      }
      changed();
    });
  }
  // The open menu holds the pointer, so the chart hears no leave: when the menu closes with the
  // pointer elsewhere, the crosshair and the readout would keep showing the bar under the press.
  QObject::connect(mn, &QMenu::aboutToHide, self, [this] {
    QTimer::singleShot(0, self, [this] {
      if (!canvas || canvas->rect().contains(canvas->mapFromGlobal(QCursor::pos()))) return;
      if (input.panning || input.divider_drag) return;
      if (pointer_left(m(), input)) changed();
    });
  });
  menu = mn;
  mn->popup(global);
}

// ---- regions -----------------------------------------------------------------------------------

void KlineChartPanel::Impl::build_readout() {
  readout = new QWidget(self->body());
  readout->setObjectName(QStringLiteral("kline-readout"));
  readout->setFixedHeight(30);
  auto* row = new LineLayout(readout, 12, 12);
  name = plain_label(readout, "kline-readout-name");
  QFont nf = name->font();
  nf.setPixelSize(14);
  name->setFont(nf);
  row->addWidget(name);
  const auto labelled = [&](LabelledWidgets& w, QWidget* parent, QLayout* into, const char* id) {
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromLatin1(id));
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    w.label = plain_label(box);
    w.value = plain_label(box);
    w.label->setFont(small_font(w.label->font()));
    QFont vf = small_font(w.value->font());
    vf.setFamilies({QStringLiteral("Binance PLEX"), QStringLiteral("monospace")});
    w.value->setFont(vf);
    h->addWidget(w.label);
    h->addWidget(w.value);
    into->addWidget(box);
  };
  static const char* kOhlcIds[] = {"kline-readout-o", "kline-readout-h", "kline-readout-l", "kline-readout-c"};
  for (int i = 0; i < 4; ++i) labelled(ohlc[i], readout, row, kOhlcIds[i]);
  labelled(mark, readout, row, "kline-readout-mark");
  funding = new PressLabel(readout);
  funding->setObjectName(QStringLiteral("kline-funding-mode"));
  funding->setFont(small_font(funding->font()));
  funding->setCursor(Qt::PointingHandCursor);
  funding->on_press = [this](QMouseEvent*) {
    config::toggle_funding_rate_display();
    // Every panel that shows funding switches together.
    for (QWidget* w : QApplication::topLevelWidgets()) w->update();
    changed();
  };
  row->addWidget(funding);
  stats = new QWidget(readout);
  stats->setObjectName(QStringLiteral("kline-stats"));
  auto* sh = new QHBoxLayout(stats);
  sh->setContentsMargins(0, 0, 0, 0);
  sh->setSpacing(12);
  static const char* kStatIds[] = {"kline-stat-body", "kline-stat-range", "kline-stat-wicks", "kline-stat-volume"};
  for (int i = 0; i < 4; ++i) labelled(stat[i], stats, sh, kStatIds[i]);
  row->addWidget(stats);
  countdown = new QWidget(readout);
  countdown->setObjectName(QStringLiteral("kline-countdown"));
  auto* ch = new QHBoxLayout(countdown);
  ch->setContentsMargins(0, 0, 0, 0);
  ch->setSpacing(4);
  auto* clock = plain_label(countdown);
  clock->setText(QStringLiteral("⏱"));
  clock->setFont(small_font(clock->font()));
  set_style(clock, QStringLiteral("color:%1;").arg(rgba(palette::muted())));
  countdown_text = plain_label(countdown, "kline-countdown-text");
  countdown_text->setFont(small_font(countdown_text->font()));
  ch->addWidget(clock);
  ch->addWidget(countdown_text);
  row->addWidget(countdown);
}

void KlineChartPanel::Impl::build_legend() {
  legend = new QWidget(self->body());
  legend->setObjectName(QStringLiteral("kline-legend"));
  legend->setFixedHeight(20);
  auto* row = new LineLayout(legend, 12, 12);
  for (int i = 0; i < 4; ++i) {
    ma[i] = new PressLabel(legend);
    ma[i]->setObjectName(QStringLiteral("kline-ma-legend-%1").arg(i));
    ma[i]->setFont(small_font(ma[i]->font()));
    ma[i]->on_press = [this, i](QMouseEvent* e) {
      if (e->type() == QEvent::MouseButtonDblClick) return;
      if (toggle_ma(m(), static_cast<std::size_t>(i))) changed();
    };
    row->addWidget(ma[i]);
  }
  compare = plain_label(legend, "kline-compare-label");
  compare->setFont(small_font(compare->font()));
  row->addWidget(compare);
  large = plain_label(legend, "kline-large-trade-label");
  large->setFont(small_font(large->font()));
  row->addWidget(large);
}

void KlineChartPanel::Impl::build_toolbar() {
  toolbar = new QWidget(self->body());
  toolbar->setObjectName(QStringLiteral("kline-toolbar"));
  toolbar->setMinimumHeight(30);
  auto* flow = new FlowLayout(toolbar, 8, 4, 4);
  for (const auto& b : kline_widget::toolbar(m())) {
    auto* btn = new QToolButton(toolbar);
    btn->setObjectName(qs(b.id));
    btn->setAutoRaise(true);
    btn->setCursor(Qt::PointingHandCursor);
    btn->setFont(small_font(btn->font()));
    QSizePolicy sp = btn->sizePolicy();
    sp.setRetainSizeWhenHidden(true);
    btn->setSizePolicy(sp);
    QObject::connect(btn, &QToolButton::clicked, self, [this, id = b.id] {
      if (toolbar_click(m(), id)) changed();
    });
    flow->addWidget(btn);
    tool_buttons.push_back(btn);
  }
}

void KlineChartPanel::Impl::build_replay_bar() {
  replay_bar = new QWidget(self->body());
  replay_bar->setObjectName(QStringLiteral("kline-replay-bar"));
  replay_bar->setFixedHeight(30);
  replay_bar->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(replay_bar);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);
  replay_badge = plain_label(replay_bar, "replay-badge");
  replay_badge->setFont(small_font(replay_badge->font()));
  row->addWidget(replay_badge);
  const auto button = [&](const char* id, const char* label, void (kline_panel::KlinePanel::*op)()) {
    auto* b = new QToolButton(replay_bar);
    b->setObjectName(QString::fromLatin1(id));
    b->setText(QString::fromUtf8(label));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(small_font(b->font()));
    QObject::connect(b, &QToolButton::clicked, self, [this, op] {
      (m().*op)();
      changed();
    });
    row->addWidget(b);
    return b;
  };
  replay_back = button("replay-back", "◀|", &kline_panel::KlinePanel::replay_back);
  replay_play = button("replay-play", "▶", &kline_panel::KlinePanel::replay_play);
  replay_fwd = button("replay-fwd", "|▶", &kline_panel::KlinePanel::replay_forward);
  replay_speed = button("replay-speed", "", &kline_panel::KlinePanel::replay_speed);
  scrub = new ReplayScrub(replay_bar);
  scrub->on_seek = [this](double f) {
    m().replay_seek(f);
    changed();
  };
  row->addWidget(scrub, 1);
  replay_pos = plain_label(replay_bar, "replay-position");
  replay_pos->setFont(small_font(replay_pos->font()));
  row->addWidget(replay_pos);
  replay_exit = button("replay-exit", "", &kline_panel::KlinePanel::exit_replay);
  replay_bar->hide();
}

void KlineChartPanel::Impl::build_rail() {
  rail = new QWidget(self->body());
  rail->setObjectName(QStringLiteral("kline-draw-rail"));
  rail->setAttribute(Qt::WA_StyledBackground);
  // 22-pixel buttons, 3 px apart, continuing in a further column on a short panel.
  auto* flow = new ColumnFlow(rail, QSize(22, 22), 3, QMargins(3, 4, 3, 4));
  rail->setFixedWidth(28);
  for (const auto tool : kline_draw::kTools) {
    auto* b = new QToolButton(rail);
    b->setObjectName(qs(rail_id(tool)));
    b->setText(qs(kline_draw::glyph(tool)));
    b->setFixedSize(22, 22);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(small_font(b->font()));
    QObject::connect(b, &QToolButton::clicked, self, [this, tool] {
      m().select_tool(tool);
      changed();
    });
    flow->addWidget(b);
    rail_buttons.push_back(b);
  }
  // The delete box keeps its place (and its 4 px top margin) with or without a selection.
  auto* cell = new QWidget(rail);
  cell->setFixedSize(22, 26);
  rail_delete = new QToolButton(cell);
  rail_delete->setObjectName(QStringLiteral("kline-draw-delete"));
  rail_delete->setGeometry(0, 4, 22, 22);
  rail_delete->setAutoRaise(true);
  rail_delete->setFont(small_font(rail_delete->font()));
  QObject::connect(rail_delete, &QToolButton::clicked, self, [this] {
    if (!m().selected_drawing) return;
    m().delete_selected();
    changed();
  });
  flow->addWidget(cell);
}

void KlineChartPanel::Impl::build_overlays() {
  guide = new QWidget(canvas);
  guide->setObjectName(QStringLiteral("kline-axis-guide"));
  guide->setAttribute(Qt::WA_StyledBackground);
  guide->setAttribute(Qt::WA_TransparentForMouseEvents);
  guide->hide();
  pill = new PressLabel(canvas);
  pill->setObjectName(QStringLiteral("kline-axis-alert"));
  pill->setAlignment(Qt::AlignCenter);
  pill->setFixedSize(66, 18);
  pill->setCursor(Qt::PointingHandCursor);
  pill->setFont(small_font(pill->font()));
  pill->on_press = [this](QMouseEvent*) {
    const auto price = pill->property("price");
    if (alerts && price.isValid()) create_alert_at(m(), *alerts, price.toDouble());
    changed();
  };
  pill->hide();
}

void KlineChartPanel::Impl::build_regions(QVBoxLayout* root) {
  build_readout();
  build_legend();
  build_toolbar();
  build_replay_bar();
  root->addWidget(readout);
  root->addWidget(legend);
  root->addWidget(toolbar);
  root->addWidget(replay_bar);
  auto* main_row = new QHBoxLayout();
  main_row->setContentsMargins(0, 0, 0, 0);
  main_row->setSpacing(0);
  build_rail();
  main_row->addWidget(rail);
  main_row->addWidget(canvas, 1);
  root->addLayout(main_row, 1);
  build_overlays();
}

// ---- updates -----------------------------------------------------------------------------------

void KlineChartPanel::Impl::sync_readout(std::uint32_t d) {
  auto& p = m();
  chart_stats::ReadoutInput in;
  in.bars = p.shown();
  in.hovered_bar = p.hovered_bar;
  in.replay = p.replay.has_value();
  in.mark_price = p.mark_price;
  in.funding_rate = p.funding_rate;
  in.funding_mode = config::funding_rate_display();
  in.interval = p.interval;
  in.show_stats = p.show_stats;
  in.show_countdown = p.show_countdown;
  in.last_flow_ms = p.last_flow_ms;
  in.decimals = d;
  in.now_ms = host.wall_ms();
  const auto r = chart_stats::readout(in);
  // One sheet per tone, made once per update.
  QString sheets[5];
  const auto sheet = [&](chart_stats::Tone tone) -> const QString& {
    QString& s = sheets[static_cast<int>(tone)];
    if (s.isEmpty()) s = QStringLiteral("color:") + rgba(tone_colour(tone)) + QLatin1Char(';');
    return s;
  };
  set_text(name, p.display_name.value_or(p.coin));
  set_style(name, sheet(chart_stats::Tone::Text));
  const auto put = [&](LabelledWidgets& w, const chart_stats::Labelled& l) {
    set_text(w.label, l.label);
    set_style(w.label, sheet(chart_stats::Tone::Muted));
    set_text(w.value, l.value.text);
    set_style(w.value, sheet(l.value.tone));
  };
  for (int i = 0; i < 4; ++i) put(ohlc[i], r.ohlc[static_cast<std::size_t>(i)]);
  put(mark, r.mark);
  set_text(funding, "F " + r.funding.text);
  set_style(funding, QStringLiteral("QLabel{color:%1;padding:0 4px;border-radius:3px;}QLabel:hover{background:%2;}")
                         .arg(rgba(tone_colour(r.funding.tone)), rgba(skin_colour(skin::current().hover_bg))));
  stats->setVisible(r.stats.has_value());
  if (r.stats)
    for (int i = 0; i < 4; ++i) put(stat[i], (*r.stats)[static_cast<std::size_t>(i)]);
  countdown->setVisible(r.countdown.has_value());
  if (r.countdown) {
    set_text(countdown_text, r.countdown->text);
    set_style(countdown_text, sheet(r.countdown->tone));
  }
}

void KlineChartPanel::Impl::sync_legend(std::uint32_t d) {
  auto& p = m();
  legend->setVisible(p.show_legend);
  if (!p.show_legend) return;
  const auto set = p.indicator_set();
  const auto entries = ma_legend(p, *set, d);
  for (std::size_t i = 0; i < 4; ++i) {
    if (i >= entries.size()) {
      ma[i]->hide();
      continue;
    }
    ma[i]->show();
    set_text(ma[i], entries[i].text);
    QColor c = role_colour(entries[i].role);
    if (entries[i].dim) c = with_alpha(c, 0.4);
    set_style(ma[i], QStringLiteral("color:%1;").arg(rgba(c)));
  }
  const std::string cmp = compare_label(p);
  compare->setVisible(!cmp.empty());
  set_text(compare, cmp);
  set_style(compare, QStringLiteral("color:%1;").arg(rgba(role_colour(Role::Compare))));
  const auto lt = large_trade_label(p, kline_panel::local_offset_s(host.wall_ms()));
  large->setVisible(lt.has_value());
  if (lt) set_text(large, *lt);
  set_style(large, QStringLiteral("color:%1;").arg(rgba(palette::gold())));
}

void KlineChartPanel::Impl::sync_toolbar() {
  auto buttons = kline_widget::toolbar(m());
  if (buttons == shown_toolbar) return;
  for (std::size_t i = 0; i < buttons.size() && i < tool_buttons.size(); ++i) {
    const auto& b = buttons[i];
    auto* w = tool_buttons[i];
    const QString label = qs(b.label);
    if (w->text() != label) w->setText(label);
    QString sheet;
    if (!b.enabled) {
      sheet = QStringLiteral("QToolButton{color:%1;padding:1px 8px;border:none;border-radius:3px;}")
                  .arg(rgba(with_alpha(palette::muted(), 0.35)));
    } else if (b.active) {
      sheet = QStringLiteral("QToolButton{color:%1;background:%2;padding:1px 8px;border:none;border-radius:3px;}")
                  .arg(rgba(role_colour(b.role)), rgba(tint(0.10)));
    } else {
      sheet = QStringLiteral(
                  "QToolButton{color:%1;padding:1px 8px;border:none;border-radius:3px;}QToolButton:hover{color:%2;}")
                  .arg(rgba(palette::muted()), rgba(palette::text()));
    }
    set_style(w, sheet);
    set_cursor(w, b.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    w->setVisible(b.visible);
  }
  shown_toolbar = std::move(buttons);
}

void KlineChartPanel::Impl::sync_replay() {
  auto& p = m();
  replay_bar->setVisible(p.replay.has_value());
  if (!p.replay) return;
  set_style(replay_bar, QStringLiteral("#kline-replay-bar{background:%1;border-bottom:1px solid %2;}")
                            .arg(rgba(with_alpha(palette::gold(), 0.10)), rgba(with_alpha(palette::gold(), 0.35))));
  set_text(replay_badge, t("kline_replay_badge"));
  set_style(replay_badge, QStringLiteral("color:%1;").arg(rgba(palette::gold())));
  const QString inactive =
      QStringLiteral("QToolButton{color:%1;padding:1px 6px;border:none;border-radius:3px;}QToolButton:hover{color:%2;}")
          .arg(rgba(palette::muted()), rgba(palette::text()));
  for (auto* b : {replay_back, replay_fwd, replay_speed, replay_exit}) set_style(b, inactive);
  const bool playing = p.replay->playing;
  replay_play->setText(playing ? QStringLiteral("⏸") : QStringLiteral("▶"));
  QString play_sheet = playing ? QStringLiteral("QToolButton{color:%1;background:%2;padding:1px 6px;border:none;"
                                                "border-radius:3px;}")
                                     .arg(rgba(palette::gold()), rgba(tint(0.14)))
                               : inactive;
  if (replay_at_end(p))
    play_sheet = QStringLiteral("QToolButton{color:%1;padding:1px 6px;border:none;border-radius:3px;}").arg(rgba(tint(0.35)));
  set_style(replay_play, play_sheet);
  replay_speed->setText(qs(speed_name(p.replay->speed)));
  replay_exit->setText(qs(t("kline_replay_exit")));
  scrub->fill = replay_fill(p);
  scrub->update();
  set_text(replay_pos, replay_position(p));
  set_style(replay_pos, QStringLiteral("color:%1;").arg(rgba(palette::text())));
}

void KlineChartPanel::Impl::sync_rail() {
  auto& p = m();
  rail->setVisible(p.show_draw_rail);
  if (!p.show_draw_rail) return;
  const std::tuple<int, bool, bool> key{static_cast<int>(p.active_tool), p.selected_drawing.has_value(), true};
  if (key == shown_rail) return;
  shown_rail = key;
  set_style(rail, QStringLiteral("#kline-draw-rail{border-right:1px solid %1;}").arg(rgba(tint(0.08))));
  for (std::size_t i = 0; i < rail_buttons.size() && i < kline_draw::kTools.size(); ++i) {
    const auto tool = kline_draw::kTools[i];
    auto* b = rail_buttons[i];
    set_tip(b, qs(t(kline_draw::text_key(tool))));
    const bool active = p.active_tool == tool;
    set_style(b, active ? QStringLiteral("QToolButton{color:%1;background:%2;border:none;border-radius:3px;}")
                              .arg(rgba(palette::gold()), rgba(tint(0.14)))
                        : QStringLiteral("QToolButton{color:%1;border:none;border-radius:3px;}"
                                         "QToolButton:hover{color:%2;background:%3;}")
                              .arg(rgba(palette::muted()), rgba(palette::text()), rgba(tint(0.08))));
  }
  const bool selected = p.selected_drawing.has_value();
  rail_delete->setText(selected ? QStringLiteral("✕") : QString());
  set_tip(rail_delete, selected ? qs(t("draw_delete")) : QString());
  set_cursor(rail_delete, selected ? Qt::PointingHandCursor : Qt::ArrowCursor);
  set_style(rail_delete, QStringLiteral("QToolButton{color:%1;border:none;border-radius:3px;}%2")
                             .arg(rgba(palette::down()),
                                  selected ? QStringLiteral("QToolButton:hover{background:%1;}").arg(rgba(tint(0.12)))
                                           : QString()));
}

void KlineChartPanel::Impl::sync_status() {
  auto line = status_line(m());
  if (status_set && line == shown_status) return;
  status_set = true;
  shown_status = line;
  if (!line) {
    self->set_status(std::nullopt);
    return;
  }
  self->set_status(ui_floating::status::PanelStatus{line->text, static_cast<ui_floating::status::Tone>(line->kind)});
}

void KlineChartPanel::Impl::sync_settings() {
  auto& p = m();
  auto s = p.settings_snapshot();
  if (!p.saved_settings) {
    p.saved_settings = std::move(s);
    return;
  }
  if (s == *p.saved_settings) return;
  p.saved_settings = std::move(s);
  self->note_settings_changed();
}

void KlineChartPanel::Impl::sync_overlays() {
  auto& p = m();
  // The price tag over the price axis: only where alerts are kept.
  bool tag = false;
  if (alerts && p.hover_point && p.chart_bounds && p.price_range && std::isfinite(p.price_range->low) &&
      std::isfinite(p.price_range->high) && !p.shown().empty()) {
    const auto& b = *p.chart_bounds;
    const float plot_w = std::max(b.width - kline_panel::kPlotInset, 1.0f);
    const float lx = p.hover_point->x - b.x;
    if (lx <= b.width && lx >= plot_w + kline_panel::kPlotLeft) {
      const auto layout = kline_layout::compute(p.panes, b.height);
      const double pane_h = std::max(layout.price_height, 1.0);
      const double span = std::max((p.price_range->high - p.price_range->low) / p.price_zoom, 1e-9);
      const double top = (p.price_range->low + p.price_range->high) / 2 + p.price_offset + span / 2;
      if (const auto price = p.price_at_canvas_y(p.hover_point->y - b.y)) {
        const double y = layout.price_top + pane_h * (top - *price) / span;
        const QColor c = *price >= p.shown().back().close ? palette::up() : palette::down();
        const std::string text = self_tick_lot::format_dp(menu_price_decimals(p), *price);
        const int iy = static_cast<int>(std::lround(y));
        guide->setGeometry(static_cast<int>(kline_panel::kPlotLeft), iy, static_cast<int>(plot_w), 1);
        set_style(guide, QStringLiteral("background:%1;").arg(rgba(with_alpha(c, 0.55))));
        pill->move(static_cast<int>(plot_w) + 55, iy - 9);
        pill->setText(QStringLiteral("＋%1").arg(qs(text)));
        pill->setProperty("price", *price);
        set_style(pill, QStringLiteral("QLabel{background:%1;color:%2;border-radius:3px;}")
                            .arg(rgba(with_alpha(c, 0.9)), rgba(palette::text())));
        tag = true;
      }
    }
  }
  guide->setVisible(tag);
  pill->setVisible(tag);
  if (tag) {
    guide->raise();
    pill->raise();
  }

  // The text editor at its anchor.
  if (!p.text_edit) {
    if (editor) {
      // The keys after a note is saved or dropped (delete, escape) are the chart's: a focused
      // editor going away would otherwise leave the window with no focused widget.
      if (editor->hasFocus()) canvas->setFocus(Qt::OtherFocusReason);
      editor->deleteLater();
      editor = nullptr;
    }
    return;
  }
  if (!editor || editor_serial != p.text_edit->serial) {
    if (editor) editor->deleteLater();
    editor = new QLineEdit(canvas);
    editor->setObjectName(QStringLiteral("kline-text-edit"));
    editor->setPlaceholderText(qs(t("draw_text_ph")));
    editor->setText(qs(p.text_edit->initial));
    editor->setFixedWidth(220);
    editor->installEventFilter(canvas->findChild<QObject*>(QStringLiteral("kline-input"), Qt::FindDirectChildrenOnly));
    editor_serial = p.text_edit->serial;
    QObject::connect(editor, &QLineEdit::returnPressed, self, [this, e = QPointer<QLineEdit>(editor)] {
      if (!e || e != editor) return;
      m().commit_text_edit(e->text().toStdString());
      changed();
    });
    editor->show();
    QTimer::singleShot(0, editor, [e = QPointer<QLineEdit>(editor)] {
      if (e) e->setFocus(Qt::OtherFocusReason);
    });
  }
  if (p.chart_bounds) {
    if (const auto a = p.axes(*p.chart_bounds); a && a->interval_ms != 0) {
      const double x = a->bar_width * (static_cast<double>(p.text_edit->time_ms - a->first_bar_time) /
                                           static_cast<double>(a->interval_ms) -
                                       a->first_bar_frac + 0.5) +
                       a->bar_origin_x;
      const double y = a->pane_top + (a->top_price - p.text_edit->price) / a->price_span * a->pane_height;
      editor->move(static_cast<int>(std::lround(x)) - 4, static_cast<int>(std::lround(y)) - 13);
    }
  }
  editor->raise();
}

void KlineChartPanel::Impl::sync() {
  // The regions' upkeep is timed for the frame-time overlay.
  const frame_hud::PaintTimer timer("kline_render");
  sync_scheduled = false;
  // A new skin or language redraws every region.
  std::pair<unsigned, std::string> look{skin::current_index(), quillmarch::locale()};
  if (look != shown_look) {
    shown_look = std::move(look);
    shown_toolbar.clear();
    shown_rail = {-1, false, false};
  }
  const std::uint32_t d = view_decimals(m());
  sync_readout(d);
  sync_legend(d);
  sync_toolbar();
  sync_replay();
  sync_rail();
  sync_status();
  sync_overlays();
  sync_settings();
}

// ---- panel -------------------------------------------------------------------------------------

KlineChartPanel::KlineChartPanel(std::unique_ptr<kline_panel::ChartFeeds> feeds,
                                 std::unique_ptr<kline_panel::ChartStores> stores, QWidget* parent)
    : ChartPanel(panels::PanelKind::Kline, parent), d_(std::make_unique<Impl>(this, std::move(feeds), std::move(stores))) {
  setObjectName("kline-panel");
  // A dropped market switches this chart only.
  market_table::accept_market_drops(this, [d = d_.get()](market_sel::MarketSel sel) {
    logging::info("quillmarch::kline_panel", "行情币种已拖放到 K 线模块", {{"coin", sel.coin}});
    d->model->set_market(sel);
    d->changed();
  });
  d_->host.on_repaint = [d = d_.get()] { d->changed(); };
  d_->model = std::make_unique<kline_panel::KlinePanel>(d_->host, *d_->feeds, *d_->stores);
  d_->canvas = new kline_canvas::KlineCanvas(*d_->model, kline_panel::scripts_off(), body());
  d_->canvas->setMouseTracking(true);
  d_->canvas->setContextMenuPolicy(Qt::PreventContextMenu);
  d_->canvas->setAttribute(Qt::WA_AcceptTouchEvents);
  auto* input = new CanvasInput(*d_, d_->canvas);
  input->setObjectName(QStringLiteral("kline-input"));
  d_->canvas->installEventFilter(input);
  auto* box = new QVBoxLayout(body());
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  d_->build_regions(box);
  d_->settings_timer.setSingleShot(true);
  // A coarse timer may fire up to 5 % early; the notification waits the whole interval.
  d_->settings_timer.setTimerType(Qt::PreciseTimer);
  d_->settings_timer.setInterval(kSettingsNotifyMs);
  QObject::connect(&d_->settings_timer, &QTimer::timeout, this, [this] { settings_changed.fire(true); });
  d_->sync();
}

KlineChartPanel::~KlineChartPanel() {
  // The canvas paints from the model: it goes first, then the model ends its feeds and timers.
  d_->host.on_repaint = nullptr;
  d_->sync_scheduled = false;
  if (d_->menu) delete d_->menu.data();
  delete d_->canvas;
  d_->canvas = nullptr;
  d_->model.reset();
}

void KlineChartPanel::apply_settings(const layout::KlineSettings& settings) {
  d_->model->apply_settings(settings);
  // A restored chart has nothing to report: the baseline is what was applied.
  d_->model->saved_settings = d_->model->settings_snapshot();
  d_->changed();
}
layout::KlineSettings KlineChartPanel::settings_snapshot() const { return d_->model->settings_snapshot(); }
std::string KlineChartPanel::coin() const { return d_->model->coin; }
std::string KlineChartPanel::market_provider() const { return d_->model->market.provider; }
std::uint32_t KlineChartPanel::market_sz_decimals() const { return d_->model->market.sz_decimals; }
bool KlineChartPanel::market_is_spot() const { return d_->model->market.spot; }

void KlineChartPanel::set_interval(const std::string& interval) {
  d_->model->set_interval(interval);
  d_->changed();
}

void KlineChartPanel::refresh() { d_->model->refresh(); }

void KlineChartPanel::deliver_market(const workspace::MarketSel& sel) {
  d_->model->set_market(sel);
  d_->changed();
}

void KlineChartPanel::redraw_texts() { d_->changed(); }

kline_panel::KlinePanel& KlineChartPanel::model() { return *d_->model; }

void KlineChartPanel::note_settings_changed() {
  if (!d_->settings_timer.isActive()) d_->settings_timer.start();
}

void KlineChartPanel::set_alerts(ChartAlerts* alerts) {
  d_->alerts = alerts;
  d_->changed();
}

QMenu* KlineChartPanel::open_menu() const { return d_->menu.data(); }

void KlineChartPanel::sync_now() { d_->sync(); }

void install() {
  workspace::set_panel_constructor(panels::PanelKind::Kline, [] {
    auto post = [](std::function<void()> fn) {
      QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    };
    return new KlineChartPanel(std::make_unique<chart_feeds::LiveChartFeeds>(post),
                               std::make_unique<chart_feeds::FileChartStores>());
  });
}

}  // namespace quillmarch::kline_widget
