#pragma once
// Start-up of the windowed application: the application object, the embedded fonts and the
// main loop around a root builder.
#include <functional>
#include <string>

namespace ui_shell {

// Creates the application (named `title`), registers the embedded fonts (a failure is
// skipped), calls `on_quit` once when the application quits, runs `open_root` on the main
// loop's first turn and then the loop itself. When `open_root` fails the program stops with
// "open ui_shell window". Returns the loop's exit code.
int run_root_with_app_init(int& argc, char** argv, const std::string& title, std::function<void()> on_quit,
                           std::function<bool()> open_root);

}  // namespace ui_shell
