#pragma once
// The top bar's market pills with their market picker, the clock zone picker and the Smart
// Money bell with its notification panel. Each popover builds its content afresh whenever it
// opens or its data changes; what outlives a popover (the picker's tab and scroll position, the
// custom offset text, the expanded row) is kept by the widget that owns it, one per window.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <QFrame>
#include <QString>

#include <quillmarch/address_bar_services.hpp>
#include <quillmarch/popover.hpp>

class QLabel;

namespace quillmarch::sidebar_drag {
struct DragStates;
}
namespace quillmarch::smart_money::current_wallet_activity_service {
class CurrentWalletActivityService;
}

namespace quillmarch::top_bar_view {

// The program's one popover class, shared with the panels below the bar.
using Popover = popover::Popover;

// What the pills, pickers and bell read and call.
struct WidgetDeps {
  std::shared_ptr<address_bar::AddressBarServices> services;
  std::function<std::int64_t()> now_ms;
  std::function<void()> redraw_all;
  // The market-drag tracker shared by every window (its connector is drawn by the shell).
  std::shared_ptr<sidebar_drag::DragStates> drags;
};

// The open letter tab and the list's scroll offset (0 at the top, negative when scrolled down).
struct MarketPickerState {
  std::uint32_t group = 0;
  float scroll = 0;
};

// The picker shown under a pill: the top ten by volume, six letter tabs and the open tab's
// list. A row pins its market in `slot` and closes `popover` when the settings accept it.
QWidget* market_picker(std::size_t slot, const std::string& pinned, MarketPickerState& state, Popover* popover,
                       const WidgetDeps& deps);

// One pinned market: name, price and chevron; a click opens the picker, a dropped market
// pins that market here, and a known market can be dragged onto panels.
class MarketPill : public QFrame {
 public:
  MarketPill(std::size_t slot, WidgetDeps deps, QWidget* parent = nullptr);
  ~MarketPill() override;
  // Looks the symbol up again and updates the texts in place.
  void refresh(const std::string& symbol);
  const std::string& symbol() const { return symbol_; }
  bool draggable() const { return selection_.has_value(); }
  Popover* popover() const { return popover_; }
  const MarketPickerState& picker_state() const { return *state_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void start_drag();
  std::size_t slot_;
  WidgetDeps deps_;
  std::string symbol_;
  std::string name_;
  std::optional<market_sel::MarketSel> selection_;
  std::optional<MarketPickerState> state_;
  struct Widgets;
  std::unique_ptr<Widgets> w_;
  Popover* popover_ = nullptr;
  bool pressed_ = false;
  bool hovered_ = false;
};

// The clock picker's state that survives closing: the custom offset as typed and the list's
// scroll offset.
struct ClockPickerState {
  QString offset_text;
  float scroll = 0;
};

// The 17 zones with their offsets now, and the custom offset field with its apply button.
QWidget* clock_zone_picker(ClockPickerState& state, Popover* popover, const WidgetDeps& deps);

// Per window: the one row shown with its details and the list's scroll offset.
struct NotificationUiState {
  std::optional<std::string> expanded;
  float scroll = 0;
};

// The Smart Money bell: quiet, unread (red dot) or muted; a click marks everything read and
// opens the panel of recent fills and rounds with the mute buttons.
class SmartMoneyBell : public QFrame {
 public:
  using Service = smart_money::current_wallet_activity_service::CurrentWalletActivityService;
  SmartMoneyBell(std::shared_ptr<Service> activity, WidgetDeps deps, QWidget* parent = nullptr);
  ~SmartMoneyBell() override;
  // Reads the service again: icon, dot and tooltip; an open panel follows a change of state.
  void refresh();
  Popover* popover() const { return popover_; }
  const NotificationUiState& ui_state() const { return ui_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QWidget* build_panel(Popover* popover);
  std::shared_ptr<Service> activity_;
  WidgetDeps deps_;
  NotificationUiState ui_;
  std::uint64_t observer_ = 0;
  Popover* popover_ = nullptr;
  QLabel* icon_ = nullptr;
  QWidget* dot_ = nullptr;
  int shown_state_ = -1;
  int panel_state_ = -1;
  bool hovered_ = false;
};

}  // namespace quillmarch::top_bar_view
