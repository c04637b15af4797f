/*
 * Turns Alt+0 to Alt+9 into actions on the focused workspace or on the frame-time overlay. One
 * table drives everything: install() creates a single Installer, which makes a QAction for each
 * row and adds them to the application's windows, both those that exist and those shown later.
 * When a shortcut fires, the row's digit picks the handler.
 */
#include <string>
#include <vector>
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <quillmarch/event_log.hpp>
#include <quillmarch/frame_hud.hpp>
#include <quillmarch/keymap.hpp>
#include <quillmarch/workspace.hpp>
#include <ui_baseui/qstring.hpp>

namespace quillmarch::keymap {

const std::array<Action, 10>& actions() {
  // run_interval_action indexes this table by digit - 1, so the interval rows must stay first and
  // in digit order.
  static const std::array<Action, 10> table = {{
      {"quillmarch::Tf1", "alt-1", "1m", 1},
      {"quillmarch::Tf2", "alt-2", "5m", 2},
      {"quillmarch::Tf3", "alt-3", "15m", 3},
      {"quillmarch::Tf4", "alt-4", "30m", 4},
      {"quillmarch::Tf5", "alt-5", "1h", 5},
      {"quillmarch::Tf6", "alt-6", "2h", 6},
      {"quillmarch::Tf7", "alt-7", "4h", 7},
      {"quillmarch::Tf8", "alt-8", "1d", 8},
      {"quillmarch::Tf9", "alt-9", "1w", 9},
      {"quillmarch::ToggleFrameHud", "alt-0", "", 0},
  }};
  return table;
}

std::size_t run_interval_action(int digit, const focus_bus::FocusBus& bus) {
  if (digit < 1 || digit > 9) return 0;
  // Digit 5 reads index 4, the "1h" row. The range check above keeps 0, the overlay toggle, out of
  // here.
  const Action& a = actions()[static_cast<std::size_t>(digit - 1)];
  auto handle = bus.get();
  // With no focused workspace, or one that can no longer be locked, nothing is set and nothing is
  // logged; the log entry below is for a workspace that has no chart.
  if (!handle) return 0;
  auto ws = handle->lock();
  if (!ws) return 0;
  const std::string interval(a.interval);
  const std::size_t n = ws->set_kline_interval(interval);
  if (n == 0) {
    event_log::push(event_log::EventLevel::Info, "hotkey",
                    "Alt+" + std::to_string(digit) + " → " + interval + "：当前工作区没有 K 线图");
  }
  return n;
}

void toggle_frame_hud(const std::function<void()>& redraw_all) {
  const bool on = !frame_hud::enabled();
  // The switch changes before the redraw, so that the repainted windows already see the new state.
  frame_hud::set_enabled(on);
  event_log::push(event_log::EventLevel::Info, "framehud",
                  on ? "帧时 HUD 开（Alt+0 关；关断自动落盘场景报告）" : "帧时 HUD 关");
  if (redraw_all) redraw_all();
}

namespace {

// "alt-1" -> Alt+1.
QKeySequence to_sequence(std::string_view key) {
  QString text = ui_baseui::to_qstring(key);
  text.replace("alt-", "Alt+");
  return QKeySequence(text);
}

}  // namespace

namespace {

// Owns the ten actions and gives them to every application window that is shown, so that the
// bindings work in every window (unless the focused element takes the key first). Popups,
// tooltips and dialogs are left alone: a menu shows every action it holds as a row.
class Installer : public QObject {
 public:
  Installer(focus_bus::FocusBus bus, std::function<void()> redraw_all) {
    setObjectName("quillmarch-keymap");
    for (const Action& a : actions()) {
      auto* action = new QAction(this);
      action->setObjectName(ui_baseui::to_qstring(a.name));
      action->setShortcut(to_sequence(a.key));
      // This context fires only in a window that holds the action, which is why adopt() has to add
      // the actions to each window.
      action->setShortcutContext(Qt::WindowShortcut);
      const int digit = a.digit;
      // Captured by value, since the constructor's parameters are gone by the time a key is
      // pressed.
      QObject::connect(action, &QAction::triggered, this, [digit, bus, redraw_all] {
        if (digit == 0)
          toggle_frame_hud(redraw_all);
        else
          run_interval_action(digit, bus);
      });
      actions_.push_back(action);
    }
    for (QWidget* w : QApplication::topLevelWidgets())
      if (is_app_window(w)) adopt(w);
    // A filter on the application object sees the events of its widgets, so windows created later
    // are caught when they are shown.
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* w = qobject_cast<QWidget*>(watched); w && is_app_window(w)) adopt(w);
    // The event is only observed and goes on to its receiver.
    return false;
  }

 private:
  static bool is_app_window(const QWidget* w) {
    // Comparing the exact type excludes dialogs, popups and tooltips, which are windows too.
    return w->isWindow() && w->windowType() == Qt::Window && qobject_cast<const QMenu*>(w) == nullptr;
  }
  void adopt(QWidget* w) {
    // The mark on the widget keeps a window that is hidden and shown again from being given the
    // actions twice.
    if (w->property("quillmarch_keymap").toBool()) return;
    w->setProperty("quillmarch_keymap", true);
    for (QAction* a : actions_) w->addAction(a);
  }
  std::vector<QAction*> actions_;
};

}  // namespace

void install(focus_bus::FocusBus bus, std::function<void()> redraw_all) {
  // QPointer turns null when the application deletes its child, so a later QApplication in the
  // same process can install again.
  static QPointer<Installer> installer;
  if (installer || !qApp) return;
  installer = new Installer(std::move(bus), std::move(redraw_all));
  installer->setParent(qApp);
}

}  // namespace quillmarch::keymap
