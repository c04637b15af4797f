#pragma once
// The discovery panel as a workspace panel: its controls as real widgets named by their
// element ids, the result rows painted, the status strip at its foot.
#include <memory>

#include <quillmarch/panel.hpp>
#include <quillmarch/smart_money/discovery.hpp>

namespace quillmarch::smart_money::discovery {

// A new panel over the given services (the live ones when null).
workspace::Panel* make_discovery_panel(std::shared_ptr<DiscoveryServices> services = nullptr);
// The model behind a panel made above (tests); null for another panel.
std::shared_ptr<SmartMoneyDiscoveryPanel> discovery_model(workspace::Panel* panel);

// Installs the panel's constructor for its kind and the workspace's import hooks.
void install();

}  // namespace quillmarch::smart_money::discovery
