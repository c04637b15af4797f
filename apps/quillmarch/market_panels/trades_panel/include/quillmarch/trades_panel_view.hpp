#pragma once
// The trades tape's Qt panel: a header with the coin, filter, unit and count, an optional
// settings area (decimals and tier editor), a column header, the painted rows and the status
// strip. Element ids are object names: tr-filter, tr-quote, tr-count, tr-set-round-dp, tr-columns,
// tr-rows.
#include <memory>
#include <optional>
#include <utility>

#include <quillmarch/panel.hpp>
#include <quillmarch/panel_cells.hpp>
#include <quillmarch/trades_panel.hpp>

class QLabel;

namespace quillmarch::levels_bar {
class LevelsBar;
}
namespace quillmarch::panel_rows {
class RowList;
class FlatButton;
}  // namespace quillmarch::panel_rows

namespace quillmarch::trades_panel {

// The cells of the header and of every row, left to right: price, size, side, time. The first
// three follow each other from the side padding; the time stands at the right edge but never
// closer than a small gap after the side, so no two cells overlap at any width.
panel_rows::CellSpans cell_spans(int width);
// The narrowest rows that hold every cell; narrower rows scroll sideways.
int min_row_width();

class TradesPanelView : public workspace::Panel {
 public:
  // A panel over `source`; sounds go through `play` (the sound service when empty).
  explicit TradesPanelView(std::shared_ptr<TradesSource> source,
                           std::function<void(sound::CueKind, std::uint8_t)> play = {}, QWidget* parent = nullptr);
  ~TradesPanelView() override;

  void refresh() override;
  void toggle_settings() override;
  void deliver_market(const workspace::MarketSel& sel) override;
  void redraw_texts() override;

  TradesPanel& model() const { return *model_; }
  // A dropped market symbol's bytes: a payload switches the market; other bytes do nothing.
  bool drop_symbol(std::string_view bytes);
  // Brings every label, button and the row list in line with the model.
  void sync();
  // The shown rows' values as a paint builds them.
  std::vector<RowView> row_views() const;
  panel_rows::RowList* row_list() const { return rows_; }
  levels_bar::LevelsBar* levels() const { return levels_; }

 private:
  struct HeaderKey {
    std::string coin;
    std::size_t filter_step;
    bool usd;
    std::size_t count;
    bool settings_open;
    bool decimals_row;
    std::uint32_t decimals;
    std::string levels_message;
    unsigned skin;
    std::string locale;
    bool operator==(const HeaderKey&) const = default;
  };
  void sync_header();
  void paint_row(QPainter& p, int index, const QRect& r) const;

  std::optional<HeaderKey> header_;

  std::optional<std::pair<std::string, std::uint8_t>> shown_status_;
  std::shared_ptr<TradesPanel> model_;
  // Indices into the model's rows of the shown rows; a paint builds the values of the visible
  // ones only.
  std::vector<int> shown_;
  QLabel* coin_ = nullptr;
  QLabel* count_ = nullptr;
  QWidget* settings_ = nullptr;
  QWidget* dp_row_ = nullptr;
  QLabel* dp_label_ = nullptr;
  QWidget* columns_ = nullptr;
  panel_rows::FlatButton* filter_ = nullptr;
  panel_rows::FlatButton* unit_ = nullptr;
  panel_rows::FlatButton* dp_ = nullptr;
  levels_bar::LevelsBar* levels_ = nullptr;
  panel_rows::RowList* rows_ = nullptr;
};

// Installs the tape as the panel of PanelKind::Trades, fed live from the main network.
void install();

}  // namespace quillmarch::trades_panel
