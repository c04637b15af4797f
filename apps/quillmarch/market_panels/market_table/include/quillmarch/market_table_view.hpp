#pragma once
// The market table panel as a workspace panel: toolbar (search, tabs, column chooser), the
// kit's painted table or an empty state, and the status strip. Include from UI code only.
#include <memory>
#include <string>

#include <quillmarch/market_table.hpp>
#include <quillmarch/panel.hpp>

class QPainter;
class QRectF;

namespace quillmarch::sidebar_drag {
struct DragStates;
}

namespace quillmarch::market_table {

class MarketTableView : public workspace::Panel, private MarketTableHost {
 public:
  explicit MarketTableView(std::unique_ptr<MarketTableSources> sources, QWidget* parent = nullptr);
  ~MarketTableView() override;

  void refresh() override;
  void redraw_texts() override;

  MarketTablePanel& model() { return *model_; }
  // The drags whose connector the windows draw; a symbol drag records itself there.
  void set_drag_states(std::shared_ptr<sidebar_drag::DragStates> drags);
  // Brings widgets in line with the model (the render step); runs on every repaint request.
  void render();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void repaint() override;
  void request_next_frame(std::function<void()> fn) override;
  TaskHandle start_timer(std::int64_t delay_ms, std::function<void()> fn) override;
  void log_stderr(std::string_view line) override;
  void log_icon_retry(std::string_view icon) override;
  void open_columns_menu();

  struct Ui;
  std::unique_ptr<MarketTableSources> sources_;
  std::shared_ptr<MarketTablePanel> model_;
  std::unique_ptr<Ui> ui_;
  bool render_pending_ = false;
};

// The live sources: the market-data feeds drained on the UI thread.
std::unique_ptr<MarketTableSources> live_sources();

// Installs the market table's constructor in the workspace's panel factory; symbol drags
// record themselves in `drags` when given (the shell context's drag states).
void install_panel(std::shared_ptr<sidebar_drag::DragStates> drags = nullptr);

// Paints the coin's loaded logo into `circle`, clipped round (or on a white disc for the logos
// drawn for a light backdrop); false, with nothing painted, while the logo is not loaded.
bool paint_round_logo(QPainter& p, const QRectF& circle, const std::string& icon_name);

// `QPainter::drawText(r, flags, text)` in `font` with the table's held glyph runs: the same
// pixels, the text shaped once while it is shown (see src/cell_text.hpp for the flags it holds).
void draw_text_line(QPainter& p, const QRectF& r, int flags, const std::string& text, const QFont& font);

}  // namespace quillmarch::market_table
