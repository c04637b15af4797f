/*
 * Sets up the application object, style, fonts and quit hook in that order, then queues the root
 * builder and blocks in the main loop until it exits.
 */
#include <cstdio>
#include <QApplication>
#include <QTimer>

#include <ui_fonts/ui_fonts.hpp>
#include <ui_shell/steady_palette_style.hpp>
#include <ui_shell/ui_shell.hpp>

namespace ui_shell {

int run_root_with_app_init(int& argc, char** argv, const std::string& title, std::function<void()> on_quit,
                           std::function<bool()> open_root) {
  QApplication app(argc, argv);
  // Before any widget: every widget takes the application's style when it is made.
  QApplication::setStyle(make_steady_palette_style());
  QApplication::setApplicationName(QString::fromStdString(title));
  (void)ui_fonts::register_with_qt();
  if (on_quit) {
    // The callback is emptied before it is called, so a repeated quit signal finds nothing to run.
    auto once = std::make_shared<std::function<void()>>(std::move(on_quit));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [once] {
      if (*once) std::exchange(*once, nullptr)();
    });
  }
  bool failed = false;
  // Queued because exit() has no effect before the loop runs. Capturing locals by reference works
  // since exec() returns before this frame ends.
  QTimer::singleShot(0, &app, [&] {
    if (!open_root || !open_root()) {
      failed = true;
      std::fputs("open ui_shell window\n", stderr);
      QCoreApplication::exit(1);
    }
  });
  const int rc = app.exec();
  return failed ? 1 : rc;
}

}  // namespace ui_shell
