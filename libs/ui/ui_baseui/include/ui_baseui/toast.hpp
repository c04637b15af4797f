#pragma once
// The process-wide toast service and the per-window toast area. Every window shows the same
// list; pointing at any toast area pauses every toast.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <ui_baseui/toast_state.hpp>

class QTimer;

namespace ui_baseui {

struct ToastPalette {
  QColor background = QColor::fromHslF(220.0 / 360, 0.13, 0.12);
  QColor border = QColor::fromHslF(220.0 / 360, 0.10, 0.25);
  QColor text = QColor::fromHslF(0, 0, 0.95);
  QColor muted = QColor::fromHslF(0, 0, 0.60);
  QColor info = QColor::fromHslF(210.0 / 360, 0.90, 0.62);
  QColor success = QColor::fromHslF(150.0 / 360, 0.65, 0.50);
  QColor warning = QColor::fromHslF(40.0 / 360, 0.95, 0.55);
  QColor error = QColor::fromHslF(0, 0.80, 0.60);
  friend bool operator==(const ToastPalette&, const ToastPalette&) = default;
};

struct ToastAction {
  QString label;
  std::function<void()> on_click;
};

struct ToastExtras {
  std::optional<ToastAction> action;
  // Builds a view that replaces the standard body; called for every card that shows it.
  std::function<QWidget*(QWidget* parent)> content;
  bool empty() const { return !action && !content; }
};

class ToastManager : public QObject {
  Q_OBJECT
 public:
  // The one manager of the process, created on first use (main thread).
  static ToastManager& global();

  std::string add(const ToastSpec& desc) { return add_with(desc, {}); }
  std::string add_with(const ToastSpec& desc, ToastExtras extras);
  void close(const std::string& id);
  void set_paused(bool paused);
  // Hover of one toast area; an area releases its hold when it goes away.
  void set_area_hovered(std::uint64_t area, bool hovered);
  const ToastExtras* extras(const std::string& id) const;

  const ToastState& state() const { return state_; }
  bool ticking() const { return ticking_; }
  // Runs one tick now (the ticker does this every 100 ms).
  void tick_now();
  // Replaces the clock, for tests.
  std::function<Instant()> now = [] { return Clock::now(); };

 signals:
  void changed();

 private:
  ToastManager() = default;
  void ensure_ticker();
  ToastState state_;
  std::map<std::string, ToastExtras> extras_;
  bool ticking_ = false;
  QTimer* timer_ = nullptr;
};

// The toast column in the bottom-right corner of a window; lay it over the window's content.
class ToastViewport : public QWidget {
  Q_OBJECT
 public:
  explicit ToastViewport(std::function<ToastPalette()> palette, QWidget* parent = nullptr);
  ~ToastViewport() override;
  void rebuild();
  std::uint64_t area_id() const { return area_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void place();
  std::function<ToastPalette()> palette_;
  std::uint64_t area_;
  std::optional<ToastPalette> last_palette_;
};

}  // namespace ui_baseui
