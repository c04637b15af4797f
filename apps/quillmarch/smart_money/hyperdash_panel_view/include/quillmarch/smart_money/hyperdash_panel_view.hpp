#pragma once
// The HyperDash curated-traders panel as a workspace panel: header, group bar, notice, the
// painted trader table and coin list with their sort cells, and the live-position card that
// a hovered trader row opens.
#include <memory>

#include <quillmarch/panel.hpp>
#include <quillmarch/smart_money/hyperdash_panel.hpp>

class QWidget;

namespace quillmarch::smart_money::hyperdash_panel {

// A new panel over the given services (the live ones when null); its first load starts.
workspace::Panel* make_hyperdash_panel(std::shared_ptr<HyperdashServices> services = nullptr);
std::shared_ptr<HyperdashPreviewPanel> hyperdash_model(workspace::Panel* panel);
// Hovers the visible trader row `index` as the pointer would (tests); the card it opens.
QWidget* hover_trader_row(workspace::Panel* panel, std::size_t index);

void install();

}  // namespace quillmarch::smart_money::hyperdash_panel
