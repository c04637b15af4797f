#pragma once
// The window's start-up pieces, shared by the program's entry and the long-run window benchmark
// so that what the benchmark measures is what the program starts.
#include <memory>

#include <quillmarch/shell_hooks.hpp>
#include <ui_tab_popout/shell.hpp>

namespace quillmarch::window_setup {

// The background services, in their order: the trade tape's settings, the alert engine, the
// market pulse probe, the market registry feed, the depth recorder and the IP engine (all on
// the main network).
void start_background_services();

// Every panel kind's constructor in the panel factory (the web tabs' pages excepted: they need
// the embedded browser, which the program prepares itself), then the locale and the saved skin.
void install_panel_kinds();

// The shell context every window shares: the market panels (the table's symbol drags draw the
// shell's connector), the one address hub of the process from the address book as it stands,
// whose changes reach both alert services, the Smart Money routing attached to each workspace,
// and the Smart Money positions, signals and overview panels.
std::shared_ptr<shell_hooks::Context> make_shell_context();

// One top bar per window, all reading the same live services; registry and logo changes
// refresh every bar. Until the shell state arrives a bar sees no tab.
void install_top_bar(ui_tab_popout::Config& config, const std::shared_ptr<shell_hooks::Context>& ctx);

}  // namespace quillmarch::window_setup
