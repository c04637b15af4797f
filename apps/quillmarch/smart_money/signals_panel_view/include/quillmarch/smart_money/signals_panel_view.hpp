#pragma once
// The signals panel as a workspace panel ("聪明钱活动提醒"): the three-step alert setup (a
// market, up to five wallets of the address book, the switch) and the live activity list of
// the local watch service, with the status strip at its foot.
#include <memory>

#include <quillmarch/panel.hpp>
#include <quillmarch/smart_money/signals_panel.hpp>

namespace quillmarch::smart_money::signals_panel {

// A new panel over the given service and sources (the application's when null).
workspace::Panel* make_signals_panel(std::shared_ptr<local_watch::LocalWatchService> service = nullptr,
                                     std::shared_ptr<SignalsSources> sources = nullptr);
// The model behind a panel made above (tests); null for another panel.
std::shared_ptr<SignalsModel> signals_model(workspace::Panel* panel);

// Installs the panel's constructor for its kind in the workspace's factory.
void install();

}  // namespace quillmarch::smart_money::signals_panel
