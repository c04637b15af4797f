#pragma once
// The signals panel as a workspace panel ("聪明钱活动提醒"): the three-step alert setup (a
// market, up to five wallets of the address book, the switch) and the live activity list of
// the local watch service, with the status strip at its foot.
#include <memory>
#include <optional>

#include <QRect>
#include <QStringList>

#include <quillmarch/panel.hpp>
#include <quillmarch/smart_money/signals_panel.hpp>

namespace quillmarch::smart_money::signals_panel {

// A new panel over the given service and sources (the application's when null).
workspace::Panel* make_signals_panel(std::shared_ptr<local_watch::LocalWatchService> service = nullptr,
                                     std::shared_ptr<SignalsSources> sources = nullptr);
// The model behind a panel made above (tests); null for another panel.
std::shared_ptr<SignalsModel> signals_model(workspace::Panel* panel);

// A wallet or activity row of a panel made above, or a wallet row's source pill, by its element
// id ("local-watch-candidate0", "local-watch-activity0", "local-watch-source-help0"): the rows
// are painted, so this is where their place and texts are read. host is the widget the row is drawn on, box its place
// there, texts what it paints in paint order. None for an id with no row.
struct PaintedRow {
  QWidget* host = nullptr;
  QRect box;
  QStringList texts;
};
std::optional<PaintedRow> painted_row(workspace::Panel* panel, const QString& id);

// Installs the panel's constructor for its kind in the workspace's factory.
void install();

}  // namespace quillmarch::smart_money::signals_panel
