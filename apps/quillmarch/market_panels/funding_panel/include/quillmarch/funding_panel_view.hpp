#pragma once
// The funding panel's Qt view: the legend and sort button, a column header, the painted rate
// rows, the history caption and bar strip, and the status strip. The whole panel takes a dropped
// market symbol. Element ids are object names: fd-legend, fd-sort, fd-columns, fd-rows, fd-history.
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <quillmarch/funding_panel.hpp>
#include <quillmarch/panel.hpp>
#include <quillmarch/panel_cells.hpp>

class QLabel;
class QColor;

namespace quillmarch::panel_rows {
class RowList;
class FlatButton;
}  // namespace quillmarch::panel_rows

namespace quillmarch::funding_panel {

// The cells of the header and of every row, left to right: coin, hourly rate, yearly rate, open
// interest. The first three follow each other from the side padding; the open interest stands
// at the right edge but never closer than a small gap after the yearly rate.
panel_rows::CellSpans cell_spans(int width);
// The narrowest rows that hold every cell; narrower rows scroll sideways.
int min_row_width();

// A rate's colour: positive (longs pay) falling, negative rising, zero or NaN muted.
QColor rate_color(double rate);

class FundingPanelView : public workspace::Panel {
 public:
  FundingPanelView(std::shared_ptr<FundingHost> host, std::shared_ptr<FundingSource> source, QWidget* parent = nullptr);
  ~FundingPanelView() override;

  void refresh() override;
  void deliver_market(const workspace::MarketSel& sel) override;
  void redraw_texts() override;

  FundingPanel& model() const { return *model_; }
  bool drop_symbol(std::string_view bytes);
  void sync();
  panel_rows::RowList* row_list() const { return rows_; }
  QWidget* history_strip() const { return history_; }

 private:
  void paint_row(QPainter& p, int index, const QRect& r) const;
  void paint_history(QPainter& p, const QRect& r) const;

  std::optional<std::pair<std::string, std::uint8_t>> shown_status_;
  std::shared_ptr<FundingPanel> model_;
  QLabel* legend_ = nullptr;
  panel_rows::FlatButton* sort_ = nullptr;
  QWidget* columns_ = nullptr;
  panel_rows::RowList* rows_ = nullptr;
  QWidget* history_ = nullptr;
};

// Installs the panel for PanelKind::FundingRadar, fed from the main network.
void install();

}  // namespace quillmarch::funding_panel
