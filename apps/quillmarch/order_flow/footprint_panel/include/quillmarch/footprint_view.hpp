#pragma once
// The footprint's Qt panel: a header with the coin, the row-size control (fp-tickmult), the
// timeframe buttons (fp-tf0 … fp-tf3) and the cell count (fp-cells), then the painted chart
// (fp-chart-interaction) or the centred status text (fp-empty), and the status strip. Element
// ids are object names.
#include <array>
#include <memory>
#include <string_view>

#include <quillmarch/footprint_panel.hpp>
#include <quillmarch/panel.hpp>
#include <quillmarch/panel_status.hpp>

class QLabel;

namespace quillmarch::panel_rows {
class FlatButton;
}  // namespace quillmarch::panel_rows

namespace quillmarch::footprint_panel {

class FootprintView : public workspace::Panel {
 public:
  explicit FootprintView(std::shared_ptr<FootprintSources> sources, QWidget* parent = nullptr);
  ~FootprintView() override;

  void refresh() override;
  void deliver_market(const workspace::MarketSel& sel) override;
  void redraw_texts() override;

  FootprintPanel& model() const { return *model_; }
  // A dropped market symbol's bytes: a payload switches the market; other bytes do nothing.
  bool drop_symbol(std::string_view bytes);
  // Rebuilds the snapshot, brings the header and body in line and schedules one paint.
  void sync();
  const ViewSnap& snap() const { return snap_; }
  QWidget* chart() const { return chart_; }

 private:
  std::shared_ptr<FootprintPanel> model_;
  ViewSnap snap_;
  panel_rows::ShownStatus shown_status_;
  QLabel* coin_ = nullptr;
  panel_rows::FlatButton* tick_ = nullptr;
  std::array<panel_rows::FlatButton*, kTimeframeButtons> tfs_{};
  QLabel* cells_ = nullptr;
  QWidget* chart_ = nullptr;
  QLabel* empty_ = nullptr;
};

// Installs the panel as the one of PanelKind::Footprint, fed live from the main network.
void install();

}  // namespace quillmarch::footprint_panel
