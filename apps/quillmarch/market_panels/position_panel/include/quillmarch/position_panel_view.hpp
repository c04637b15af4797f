#pragma once
// The observed-positions panel's Qt view: the floor and coin buttons, a header, the painted rows
// (or the two empty lines) and the status strip. Element ids are object names: min-notional,
// coin-filter, pos-rows, pos-empty, pos-empty-note.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QColor>

#include <quillmarch/panel.hpp>
#include <quillmarch/position_panel.hpp>

class QLabel;

namespace quillmarch::panel_rows {
class RowList;
class FlatButton;
}  // namespace quillmarch::panel_rows

namespace quillmarch::position_panel {

class PositionPanelView : public workspace::Panel {
 public:
  explicit PositionPanelView(std::shared_ptr<PosSource> source, QWidget* parent = nullptr);
  ~PositionPanelView() override;

  void deliver_market(const workspace::MarketSel& sel) override;

  PositionPanel& model() const { return *model_; }
  void sync();
  const std::vector<RowView>& row_views() const { return views_; }
  panel_rows::RowList* row_list() const { return rows_; }

 private:
  void paint_row(QPainter& p, int index, const QRect& r) const;

  std::pair<std::string, bool> shown_status_;
  std::shared_ptr<PositionPanel> model_;
  std::vector<RowView> views_;
  std::vector<QColor> views_tones_;  // the colours the shown rows were painted in
  panel_rows::FlatButton* floor_ = nullptr;
  panel_rows::FlatButton* coin_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* empty_text_ = nullptr;
  QLabel* empty_note_ = nullptr;
  panel_rows::RowList* rows_ = nullptr;
};

// Installs the panel for PanelKind::PosWatch, fed by the index on the main network.
void install();

}  // namespace quillmarch::position_panel
