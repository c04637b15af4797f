// The receiver task on the Qt main thread: a 25 ms timer, the first pass at once.
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <quillmarch/mcp_ui.hpp>
#include <ui_tab_popout/shell.hpp>

namespace quillmarch::mcp_ui {

namespace {

class QtTabShell final : public TabShell {
 public:
  explicit QtTabShell(ui_tab_popout::Shell& shell) : shell_(&shell) {}
  ui_tab_popout::AppState* state() override { return shell_ ? &shell_->state() : nullptr; }
  void activate_tab(ui_tab_popout::TabId tab, bool raise) override {
    if (shell_) shell_->activate_tab(tab, raise);
  }
  void repaint(ui_tab_popout::WindowId) override {
    if (shell_) shell_->notify();
  }

 private:
  QPointer<ui_tab_popout::Shell> shell_;
};

}  // namespace

void install(QuillmarchUiReceiver receiver, focus_bus::FocusBus bus, std::shared_ptr<TabShell> shell,
             const std::filesystem::path& config_dir) {
  auto task = std::make_shared<ReceiverTask>(std::move(receiver), std::move(bus), std::move(shell),
                                             config_dir / "mcp" / "workspaces");
  if (!task->pass()) return;
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(kReceiverPoll);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, task] {
    if (task->pass()) return;
    // The channel has no sender left and nothing waits: the task ends with its handles.
    timer->stop();
    timer->deleteLater();
  });
  timer->start();
}

void install(QuillmarchUiReceiver receiver, focus_bus::FocusBus bus, ui_tab_popout::Shell& shell,
             const std::filesystem::path& config_dir) {
  install(std::move(receiver), std::move(bus), std::make_shared<QtTabShell>(shell), config_dir);
}

}  // namespace quillmarch::mcp_ui
