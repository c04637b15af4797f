#pragma once
// The depth ladder's Qt panel: a toolbar with the coin, the step and unit buttons and the
// re-centre button, an optional settings strip (retention, edge margin, decimals), the column
// titles, the painted rows (the wheel scrolls them) and the status strip. Element ids are
// object names: dom-pg, dom-quote, dom-recenter, dom-set-retention, dom-set-edge,
// dom-set-round-dp, dom-body.
#include <memory>
#include <string_view>

#include <quillmarch/dom_ladder_panel.hpp>
#include <quillmarch/panel.hpp>
#include <quillmarch/panel_status.hpp>

class QLabel;
class QScrollArea;

namespace quillmarch::panel_rows {
class FlatButton;
class PaintedStrip;
}  // namespace quillmarch::panel_rows

namespace quillmarch::dom_ladder_panel {

class DomLadderView : public workspace::Panel {
 public:
  explicit DomLadderView(std::shared_ptr<LadderSources> sources, QWidget* parent = nullptr);
  ~DomLadderView() override;

  void refresh() override;
  void toggle_settings() override;
  void deliver_market(const workspace::MarketSel& sel) override;
  void redraw_texts() override;

  DomLadderPanel& model() const { return *model_; }
  bool drop_symbol(std::string_view bytes);
  void sync();
  QWidget* body_area() const { return body_; }

 private:
  std::shared_ptr<DomLadderPanel> model_;
  panel_rows::ShownStatus shown_status_;
  QLabel* coin_ = nullptr;
  panel_rows::FlatButton* pg_ = nullptr;
  panel_rows::FlatButton* quote_ = nullptr;
  panel_rows::FlatButton* recenter_ = nullptr;
  QWidget* settings_ = nullptr;
  QLabel* retention_label_ = nullptr;
  panel_rows::FlatButton* retention_ = nullptr;
  QLabel* edge_label_ = nullptr;
  panel_rows::FlatButton* edge_ = nullptr;
  QWidget* round_group_ = nullptr;
  QLabel* round_label_ = nullptr;
  panel_rows::FlatButton* round_ = nullptr;
  panel_rows::PaintedStrip* titles_ = nullptr;
  QWidget* body_ = nullptr;
  QScrollArea* body_scroll_ = nullptr;
};

// Installs the panel as the one of PanelKind::DomLadder, fed live from the main network.
void install();

}  // namespace quillmarch::dom_ladder_panel
