// The chart panel widget's parts: the helpers, small widgets and Qt host they share, the
// panel's state (Impl) and the canvas's input filter. Internal to the module.
#pragma once

#include <quillmarch/kline_widget.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
#include <ui_baseui/qstring.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::kline_widget {

// Helpers, small widgets and the Qt host the panel's parts share.
namespace internal {

using kline_panel::Point;

inline QString qs(std::string_view s) { return ui_baseui::to_qstring(s); }

inline QColor with_alpha(QColor c, double factor) {
  c.setAlphaF(static_cast<float>(std::clamp(c.alphaF() * factor, 0.0, 1.0)));
  return c;
}

inline QColor skin_colour(skin::Rgba c) { return palette::to_color(c); }

// White on a dark skin, black on a light one, at `alpha`.
inline QColor tint(double alpha) {
  QColor c = skin::current().dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

inline QColor role_colour(Role r) {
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

inline QColor tone_colour(chart_stats::Tone tone) {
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
inline QString rgba(const QColor& c) {
  const QRgb v = c.rgba();
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%d)", qRed(v), qGreen(v), qBlue(v), qAlpha(v));
  return QString::fromLatin1(buf, n);
}

// Cursors and tooltips are set only when they change: setting one is not free.
inline void set_cursor(QWidget* w, Qt::CursorShape shape) {
  if (w->cursor().shape() != shape) w->setCursor(shape);
}
inline void set_tip(QWidget* w, const QString& tip) {
  if (w->toolTip() != tip) w->setToolTip(tip);
}

// A style sheet is parsed on every set: set it only when it changes.
inline void set_style(QWidget* w, const QString& sheet) {
  if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

inline void set_text(QLabel* l, const std::string& text) {
  const QString q = qs(text);
  if (l->text() != q) l->setText(q);
}

// Outside text (coins, names, notes, feed errors) stays text: never guessed as markup.
inline QLabel* plain_label(QWidget* parent, const char* name = nullptr) {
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
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : ms;
  }
  std::int64_t monotonic_ms() override { return clock_.elapsed(); }

 private:
  QWidget* owner_;
  std::vector<std::function<void()>> frames_;
  QElapsedTimer clock_;
};

inline constexpr int kRem = 16;
inline constexpr int kSmallPx = 12;  // 0.75 rem

inline QFont small_font(const QFont& base) {
  QFont f = base;
  f.setPixelSize(kSmallPx);
  return f;
}

struct LabelledWidgets {
  QLabel* label = nullptr;
  QLabel* value = nullptr;
};
}  // namespace internal

using namespace internal;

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
  ChartAlerts* alerts = default_alerts();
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

namespace internal {

class CanvasInput final : public QObject {
 public:
  CanvasInput(KlineChartPanel::Impl& d, QObject* parent) : QObject(parent), d_(d) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  KlineChartPanel::Impl& d_;
};

}  // namespace internal

}  // namespace quillmarch::kline_widget
