#pragma once
// The trade panel's Qt view: one column of the ticket (header, sides, price and size, time in
// force and reduce-only, notional, submit), the approval banner, the trading-wallet row, the
// open orders and the status strip. The whole panel takes a dropped market symbol. Element ids
// are object names: tr-coin, tr-tif-name, tr-buy, tr-sell, tr-px, tr-sz, tr-tif, tr-reduce,
// tr-notional, tr-submit, ap-banner (and the banner's buttons, ap-*), tr-agent, tr-clear-key,
// tr-key, tr-import, tr-key-prompt, tr-none, tr-orders and tr-cancel-{oid} per order row.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>
#include <QScrollArea>

#include <quillmarch/panel.hpp>
#include <quillmarch/trade_panel.hpp>

class QLabel;
class QLineEdit;

namespace quillmarch::panel_rows {
class FlatButton;
}

namespace quillmarch::trade_panel {

class ReduceToggle;
class ClickLabel;

// The open orders: rows painted as they scroll into view, each with a cancel button made only
// while its row is visible.
class OrdersList : public QScrollArea {
 public:
  static constexpr int kRowHeight = 24;
  using Cancel = std::function<void(const OpenOrder&)>;
  explicit OrdersList(Cancel on_cancel, QWidget* parent = nullptr);
  ~OrdersList() override;
  // Takes the list; an unchanged list changes nothing.
  void set_orders(const std::vector<OpenOrder>& orders);
  const std::vector<OpenOrder>& orders() const { return orders_; }
  // Rows painted by the last paint.
  int last_painted() const { return last_painted_; }
  void set_texts(QString cancel_label);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  class Canvas;
  void place_buttons();
  void paint_rows(QPainter& p, const QRect& clip);
  Cancel on_cancel_;
  std::vector<OpenOrder> orders_;
  std::vector<panel_rows::FlatButton*> pool_;
  std::vector<int> pool_rows_;
  QString cancel_label_;
  int last_painted_ = 0;
};

// Timers, posting and the clipboard of the Qt application; toasts through the toast service.
std::shared_ptr<TradeHost> system_host();

class TradePanelView : public workspace::Panel {
 public:
  // `base` supplies everything but the redraw and the key input, which the view answers.
  TradePanelView(std::shared_ptr<TradeHost> base, Deps deps, QWidget* parent = nullptr);
  ~TradePanelView() override;

  void refresh() override;
  void deliver_market(const workspace::MarketSel& sel) override;
  void redraw_texts() override;

  TradePanel& model() const { return *model_; }
  std::shared_ptr<TradePanel> model_handle() const { return model_; }
  bool drop_symbol(std::string_view bytes);
  void sync();
  // What the banner shows now.
  const Banner& banner() const { return banner_shown_; }
  OrdersList* orders_list() const { return orders_; }

 private:
  class Host;
  void build_banner(const Banner& banner);
  void import_from_input();

  std::shared_ptr<TradePanel> model_;
  std::optional<std::pair<std::string, StatusKind>> shown_status_;
  Banner banner_shown_;
  QLabel* coin_ = nullptr;
  QLabel* tif_name_ = nullptr;
  panel_rows::FlatButton* buy_ = nullptr;
  panel_rows::FlatButton* sell_ = nullptr;
  QLineEdit* px_ = nullptr;
  QLineEdit* sz_ = nullptr;
  panel_rows::FlatButton* tif_ = nullptr;
  ReduceToggle* reduce_ = nullptr;
  QLabel* notional_ = nullptr;
  panel_rows::FlatButton* submit_ = nullptr;
  QWidget* banner_slot_ = nullptr;
  QWidget* banner_ = nullptr;
  QLabel* wallet_label_ = nullptr;
  QWidget* address_row_ = nullptr;
  QLabel* agent_ = nullptr;
  panel_rows::FlatButton* clear_ = nullptr;
  QWidget* key_row_ = nullptr;
  QLineEdit* key_ = nullptr;
  panel_rows::FlatButton* import_ = nullptr;
  ClickLabel* prompt_ = nullptr;
  QLabel* orders_label_ = nullptr;
  QLabel* none_ = nullptr;
  OrdersList* orders_ = nullptr;
};

// Installs the panel for PanelKind::Trade over the process's wallet, ceremony and executor.
void install();

}  // namespace quillmarch::trade_panel
