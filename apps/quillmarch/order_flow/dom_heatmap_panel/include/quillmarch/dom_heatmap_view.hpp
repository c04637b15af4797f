#pragma once
// The depth heat map's Qt panel: a header (coin, state badge, mid and spread, the record,
// replay, span, colour-map and reset buttons), the painted chart area, the replay bar (rewind,
// play, speed, the painted scrubber, the cursor's clock time and the archive span) and the
// status strip. Element ids are object names: dh-rec, dh-replay, dh-range-0 … dh-range-3,
// dh-cmap, dh-reset, dh-chart-area, dh-rw, dh-play, dh-speed, dh-scrub.
#include <memory>
#include <string_view>

#include <quillmarch/dom_heatmap_panel.hpp>
#include <quillmarch/panel.hpp>
#include <quillmarch/panel_status.hpp>

class QLabel;

namespace quillmarch::panel_rows {
class FlatButton;
}  // namespace quillmarch::panel_rows

namespace quillmarch::dom_heatmap_panel {

class DomHeatmapView : public workspace::Panel {
 public:
  explicit DomHeatmapView(std::shared_ptr<HeatmapSources> sources, PanelOptions options = {},
                          QWidget* parent = nullptr);
  ~DomHeatmapView() override;

  void refresh() override;
  void deliver_market(const workspace::MarketSel& sel) override;
  void redraw_texts() override;

  DomHeatmapPanel& model() const { return *model_; }
  bool drop_symbol(std::string_view bytes);
  // Brings the widgets in line with the model and schedules a paint of the canvases.
  void sync();
  QWidget* chart_area() const { return chart_; }
  QWidget* scrub_bar() const { return scrub_; }
  QWidget* replay_bar() const { return replay_bar_; }

 private:
  std::shared_ptr<DomHeatmapPanel> model_;
  panel_rows::ShownStatus shown_status_;
  QLabel* coin_ = nullptr;
  QLabel* badge_ = nullptr;
  QLabel* mid_ = nullptr;
  QLabel* spread_ = nullptr;
  panel_rows::FlatButton* rec_ = nullptr;
  panel_rows::FlatButton* replay_ = nullptr;
  panel_rows::FlatButton* spans_[4] = {};
  panel_rows::FlatButton* cmap_ = nullptr;
  panel_rows::FlatButton* reset_ = nullptr;
  QWidget* chart_ = nullptr;
  QWidget* replay_bar_ = nullptr;
  panel_rows::FlatButton* rw_ = nullptr;
  panel_rows::FlatButton* play_ = nullptr;
  panel_rows::FlatButton* speed_ = nullptr;
  QWidget* scrub_ = nullptr;
  QLabel* clock_ = nullptr;
  QLabel* archive_ = nullptr;
};

// Installs the panel as the one of PanelKind::DomHeatmap, fed live from the main network.
void install();

}  // namespace quillmarch::dom_heatmap_panel
