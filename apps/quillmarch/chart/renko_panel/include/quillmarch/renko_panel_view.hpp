#pragma once
// The Renko panel as a workspace panel: a header with the coin, the brick size, the source
// interval and the brick count; the brick canvas (object name "renko-canvas"), or the
// not-enough-history text while no size is set; and the status strip while the stream is not
// live.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <quillmarch/panel.hpp>
#include <quillmarch/renko_panel.hpp>

class QLabel;

namespace quillmarch::renko_panel {

class RenkoPanelView : public workspace::Panel {
 public:
  explicit RenkoPanelView(std::shared_ptr<CandleSource> source, QWidget* parent = nullptr);
  ~RenkoPanelView() override;

  void refresh() override;
  void deliver_market(const workspace::MarketSel& sel) override;
  void redraw_texts() override;

  RenkoPanel& model() const { return *model_; }
  // A dropped market symbol's bytes: a payload switches the market; other bytes do nothing.
  bool drop_symbol(std::string_view bytes);
  // Brings the header, the canvas and the status strip in line with the model.
  void sync();
  QWidget* canvas() const { return canvas_; }
  QLabel* no_data() const { return no_data_; }
  QLabel* header() const { return header_; }

 private:
  std::shared_ptr<RenkoPanel> model_;
  std::optional<std::pair<std::string, std::uint8_t>> shown_status_;
  QLabel* coin_ = nullptr;
  QLabel* header_ = nullptr;
  QLabel* no_data_ = nullptr;
  QWidget* canvas_ = nullptr;
};

// Installs the Renko panel as the panel of PanelKind::Renko, fed live from the main network.
void install();

}  // namespace quillmarch::renko_panel
