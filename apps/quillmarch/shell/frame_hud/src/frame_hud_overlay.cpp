/*
 * Draws the frame-time box over a window and drives the sampling behind it. While the switch is
 * on, a timer repaints the window, and each paint of the overlay records an interval in its
 * FrameHud before drawing the label. After the switch goes off, sync() stops the timer and asks
 * for one more paint, which starts the report and then hides the overlay. Changing the switch does
 * not notify the overlays, so sync_overlays has to run afterwards.
 */
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <quillmarch/frame_hud_overlay.hpp>
#include <quillmarch/palette.hpp>

namespace quillmarch::frame_hud {
namespace {

constexpr int kMargin = 8;   // from the window's right and bottom edges
constexpr int kPadX = 8;     // 0.5 rem
constexpr int kPadY = 4;     // 0.25 rem
constexpr int kTextPx = 12;  // 0.75 rem
constexpr int kRadius = 4;
constexpr int kPaceMs = 16;

// OverlayView has no Q_OBJECT, so findChildren sees it as a plain QWidget and this name does the
// selecting. No other widget may use it.
const char* const kObjectName = "quillmarch-frame-hud";

class OverlayView : public QWidget {
 public:
  OverlayView(QWidget* window, std::function<Clock::time_point()> now) : QWidget(window), hud_(std::move(now)) {
    setObjectName(kObjectName);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    pacer_ = new QTimer(this);
    pacer_->setInterval(kPaceMs);
    pacer_->setTimerType(Qt::PreciseTimer);
    // Repaints the whole window and not just the overlay, so that the intervals reflect the
    // window's own drawing.
    connect(pacer_, &QTimer::timeout, this, [this] {
      if (QWidget* w = parentWidget()) w->update();
    });
    if (window) {
      window->installEventFilter(this);
      setGeometry(window->rect());
    }
    setVisible(false);
    // Runs last, so an overlay made while the switch is on appears and starts pacing at once.
    sync();
  }

  const FrameHud& hud() const { return hud_; }
  const std::shared_future<std::optional<std::filesystem::path>>& report() const { return report_; }

  void sync() {
    if (enabled()) {
      if (QWidget* w = parentWidget()) setGeometry(w->rect());
      // setVisible, not show(): a child shown before its window would open it.
      if (!isVisibleTo(parentWidget())) setVisible(true);
      if (!nopin() && !pacer_->isActive()) pacer_->start();
      update();
    } else {
      pacer_->stop();
      // An overlay that is already hidden has nothing left to report.
      if (isVisibleTo(parentWidget())) update();  // the report is written on that paint
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // The event is passed on, so the window still handles its own resize.
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    if (!enabled()) {
      pacer_->stop();
      // With an empty ring there is no text, and report_ keeps the previous report.
      if (auto text = hud_.render_off(nopin())) report_ = dump(std::move(*text)).share();
      // Hiding waits for the event loop, outside the running paint. By then the overlay may be
      // gone or the switch on again, so both are checked.
      QTimer::singleShot(0, this, [self = QPointer<OverlayView>(this)] {
        if (self && !enabled()) self->setVisible(false);
      });
      return;
    }
    hud_.render_on();
    // Starts pacing even when a paint arrives before sync() has run.
    if (!nopin() && !pacer_->isActive()) pacer_->start();
    paint_box();
  }

 private:
  void paint_box() {
    const skin::Skin& s = skin::current();
    QFont font = QApplication::font();
    font.setPixelSize(kTextPx);
    const QString text = QString::fromStdString(hud_.label());
    const QFontMetrics fm(font);
    // Text, padding on both sides and a 1 px border: 100 px of text gives 100 + 16 + 2 = 118, so
    // in an 800 px window the box starts at 674.
    const int w = fm.horizontalAdvance(text) + 2 * kPadX + 2;
    const int h = fm.height() + 2 * kPadY + 2;
    const QRect box(width() - kMargin - w, height() - kMargin - h, w, h);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QColor bg = palette::to_color(s.panel_bg);
    bg.setAlphaF(bg.alphaF() * 0.85f);
    p.setPen(QPen(palette::to_color(s.line), 1));
    p.setBrush(bg);
    // The half-pixel inset centres the 1 px pen on whole pixels, which keeps the antialiased
    // border sharp.
    p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p.setFont(font);
    p.setPen(palette::to_color(s.muted));
    p.drawText(box.adjusted(1 + kPadX, 1 + kPadY, -1 - kPadX, -1 - kPadY), Qt::AlignCenter, text);
  }

  FrameHud hud_;
  QTimer* pacer_ = nullptr;
  std::shared_future<std::optional<std::filesystem::path>> report_;
};

}  // namespace

// The window owns the overlay as its Qt parent and deletes it.
QWidget* overlay(QWidget* window, std::function<Clock::time_point()> now) {
  return new OverlayView(window, std::move(now));
}

void sync_overlays() {
  if (!qApp) return;
  for (QWidget* top : QApplication::topLevelWidgets())
    for (auto* o : top->findChildren<OverlayView*>(QString::fromLatin1(kObjectName))) o->sync();
}

const FrameHud* overlay_state(const QWidget* overlay) {
  auto* v = dynamic_cast<const OverlayView*>(overlay);
  return v ? &v->hud() : nullptr;
}

std::shared_future<std::optional<std::filesystem::path>> last_report(const QWidget* overlay) {
  auto* v = dynamic_cast<const OverlayView*>(overlay);
  return v ? v->report() : std::shared_future<std::optional<std::filesystem::path>>{};
}

}  // namespace quillmarch::frame_hud
