#pragma once
// The live order book's Qt panel: a header with the market name, the price-grouping menu and
// the unit switch, an optional settings strip (heat window, colour map, decimals, column
// switches), the column titles, the painted book and the status strip. Element ids are object
// names: ob-pg-popover (its menu ob-pg-menu), ob-quote, ob-set-heat, ob-set-cmap,
// ob-set-round-dp, ob-col-heat … ob-col-sum, ob-titles, ob-book (in ob-book-scroll, which
// scrolls it sideways).
#include <array>
#include <memory>
#include <string_view>

#include <quillmarch/orderbook_live.hpp>
#include <quillmarch/panel.hpp>
#include <quillmarch/panel_status.hpp>

class QLabel;
class QMenu;
class QScrollArea;

namespace quillmarch::panel_rows {
class FlatButton;
class PaintedStrip;
}  // namespace quillmarch::panel_rows

namespace quillmarch::orderbook_live {

class OrderbookLiveView : public workspace::Panel {
 public:
  explicit OrderbookLiveView(std::shared_ptr<BookSources> sources, QWidget* parent = nullptr);
  ~OrderbookLiveView() override;

  void refresh() override;
  void toggle_settings() override;
  void deliver_market(const workspace::MarketSel& sel) override;
  void redraw_texts() override;

  OrderbookLivePanel& model() const { return *model_; }
  // A dropped market symbol's bytes: a payload switches the market; other bytes do nothing.
  bool drop_symbol(std::string_view bytes);
  // Brings every label and button in line with the model and schedules one paint of the book.
  void sync();
  // The grouping menu as it opens now (rebuilt on every opening).
  QMenu* build_pg_menu();
  QWidget* book_area() const { return book_; }

 private:
  std::shared_ptr<OrderbookLivePanel> model_;
  panel_rows::ShownStatus shown_status_;
  QLabel* name_ = nullptr;
  panel_rows::FlatButton* pg_ = nullptr;
  panel_rows::FlatButton* quote_ = nullptr;
  QWidget* settings_ = nullptr;
  QLabel* heat_label_ = nullptr;
  panel_rows::FlatButton* heat_ = nullptr;
  panel_rows::FlatButton* cmap_ = nullptr;
  QWidget* round_group_ = nullptr;
  QLabel* round_label_ = nullptr;
  panel_rows::FlatButton* round_ = nullptr;
  std::array<panel_rows::FlatButton*, 5> chips_{};
  panel_rows::PaintedStrip* titles_ = nullptr;
  QWidget* book_ = nullptr;
  QScrollArea* book_scroll_ = nullptr;
  QMenu* menu_ = nullptr;
};

// Installs the panel as the one of PanelKind::OrderbookLive, fed live from the main network.
void install();

}  // namespace quillmarch::orderbook_live
