#pragma once
// The liquidations panel's Qt view: a toolbar with the scope and size-filter buttons, the tier
// editor while settings are open, a column header, the painted rows (or the empty text) and the
// status strip. Element ids are object names: liq-scope, liq-filter, liq-rows, liq-empty.
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <quillmarch/liquidations_panel.hpp>
#include <quillmarch/panel.hpp>
#include <quillmarch/panel_cells.hpp>

class QLabel;

namespace quillmarch::levels_bar {
class LevelsBar;
}
namespace quillmarch::panel_rows {
class RowList;
class FlatButton;
}  // namespace quillmarch::panel_rows

namespace quillmarch::liquidations_panel {

// The cells of the header and of every row, left to right: time, coin, side, price, value,
// account. The first five follow each other from the side padding; the account cell stands at
// the right edge, but never closer than a small gap after the value cell, so no two cells overlap
// at any width.
panel_rows::CellSpans cell_spans(int width);
// The narrowest width that holds every cell and both side paddings; a narrower panel scrolls its
// rows sideways.
int min_row_width();

class LiquidationsPanelView : public workspace::Panel {
 public:
  LiquidationsPanelView(std::shared_ptr<LiqHost> host, std::shared_ptr<LiqSource> source,
                        std::optional<std::string> own_account, QWidget* parent = nullptr);
  ~LiquidationsPanelView() override;

  void refresh() override;
  void toggle_settings() override;
  void deliver_market(const workspace::MarketSel& sel) override;
  void redraw_texts() override;

  LiquidationsPanel& model() const { return *model_; }
  void sync();
  const std::vector<RowView>& row_views() const { return views_; }
  panel_rows::RowList* row_list() const { return rows_; }
  levels_bar::LevelsBar* levels() const { return levels_; }

 private:
  void paint_row(QPainter& p, int index, const QRect& r) const;

  std::optional<std::pair<std::string, std::uint8_t>> shown_status_;
  std::shared_ptr<LiqHost> host_;
  std::shared_ptr<LiquidationsPanel> model_;
  std::vector<RowView> views_;
  panel_rows::FlatButton* scope_ = nullptr;
  panel_rows::FlatButton* filter_ = nullptr;
  levels_bar::LevelsBar* levels_ = nullptr;
  QWidget* columns_ = nullptr;
  QLabel* empty_ = nullptr;
  panel_rows::RowList* rows_ = nullptr;
};

// The host the installed panel uses: the system clock and time zone, the sound service, the
// process-wide toasts and the program's log; it repaints nothing itself.
std::shared_ptr<LiqHost> system_host();

// Installs the panel for PanelKind::Liquidations, fed live from the main network.
void install();

}  // namespace quillmarch::liquidations_panel
