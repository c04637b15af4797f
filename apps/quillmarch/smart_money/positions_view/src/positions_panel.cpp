/*
 * Puts the positions model and its frame into a workspace panel. The model holds the state and
 * reaches outward through QtPositionsHost, which gives it the clock and the address book and takes
 * its repaints and events. Calls on the panel are handed to the model; when the model asks for a
 * repaint, show_state sets the status strip and passes the state to the frame, while raise_event
 * publishes the model's events to the workspace. install registers the function that makes the
 * panel.
 */
#include <quillmarch/smart_money/positions_panel.hpp>

#include "frame_view.hpp"

#include <quillmarch/smart_money/positions/cells.hpp>

#include <chrono>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/qt_wallet_host.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::smart_money::positions {

namespace {

namespace ap = address_prefs;

class QtPositionsHost final : public wallet_load::QtWalletHost<PositionsHost, PanelSources> {
 public:
  QtPositionsHost(PanelSources sources, SmartMoneyPositionsPanel* panel)
      : QtWalletHost(std::move(sources)), panel_(panel) {
    if (sources_.book_path.empty()) sources_.book_path = ap::AddressPaths::current();
  }

  std::uint64_t wall_ms() override {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge time.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  AddressBook load_book() override {
    auto book = ap::load_checked_from(sources_.book_path);
    // A book that cannot be loaded becomes a normalised empty one and its error is dropped here;
    // load_book_checked hands the error on.
    return book ? std::move(*book) : ap::normalize(ap::AddressFile{});
  }
  std::expected<AddressBook, std::string> load_book_checked() override {
    return ap::load_checked_from(sources_.book_path);
  }
  std::expected<AddressBook, std::string> select_existing(std::string_view address) override {
    return ap::at::select_existing(sources_.book_path, address);
  }
  std::expected<AddressBook, std::string> add_or_update_and_select(const SmartAddress& entry) override {
    return ap::at::add_or_update_and_select(sources_.book_path, entry);
  }
  void repaint() override {
    if (panel_) panel_->show_state();
  }
  void raise(const PanelEvent& event) override {
    if (panel_) panel_->raise_event(event);
  }

 private:
  // Turns null when the panel is destroyed, so a repaint or event from a host that outlives it
  // does nothing.
  QPointer<SmartMoneyPositionsPanel> panel_;
};

}  // namespace

PanelSources live_sources(hl_common::Network network) {
  PanelSources s;
  // Assigns only the WalletSources part; what PanelSources adds keeps its default values.
  static_cast<wallet_load::WalletSources&>(s) = wallet_load::live_wallet_sources(network);
  return s;
}

SmartMoneyPositionsPanel::SmartMoneyPositionsPanel(PanelSources sources, QWidget* parent)
    : workspace::Panel(panels::PanelKind::SmartPositions, parent) {
  setObjectName("sm-positions-root");
  model_ = PositionsModel::create(std::make_shared<QtPositionsHost>(std::move(sources), this));
  model_->set_address_input_text(std::string());
  // The frame is built on the model, so the model comes first. Until this line frame_ is null,
  // which show_state tests for.
  frame_ = std::make_unique<PositionsFrame>(body(), *model_);
  show_state();
}

QLineEdit* SmartMoneyPositionsPanel::address_input() const { return frame_->input(); }

// Defaulted here because deleting the frame needs PositionsFrame to be a complete type, which it
// is in this file.
SmartMoneyPositionsPanel::~SmartMoneyPositionsPanel() = default;

void SmartMoneyPositionsPanel::show_state() {
  // Runs before the state is read, so what the hook changes in the model shows in this same pass.
  // The weak pointer keeps the hook from owning the model.
  if (prepaint_) prepaint_(std::weak_ptr<PositionsModel>(model_));
  // The render's one change of state: a history tab on Custom makes the picker's range.
  if (model_->snapshot() && is_history_tab(model_->state().tab) &&
      model_->state().time_range == PositionsTimeRange::Custom)
    model_->ensure_date_range_picker();
  const auto& st = model_->state();
  // The strip's tones follow the load states one up (busy, live, failed); a blank status shows
  // no strip.
  if (const auto tone = status_tone(st)) {
    // The cast carries the number over, so the two tone enums must give the same number to the
    // same tone.
    set_status(ui_floating::status::PanelStatus{st.status, static_cast<ui_floating::status::Tone>(*tone)});
  } else {
    set_status(std::nullopt);
  }
  // The frame's widgets repaint themselves where they change; the panel has nothing of its
  // own to paint, and repainting all of it would redraw every row in view on each change.
  if (frame_) frame_->show(st);
}

void SmartMoneyPositionsPanel::raise_event(const PanelEvent& e) {
  std::visit(
      [this](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // The alternatives have different members, so the tests must be made at compile time. The
        // last branch takes every alternative not named before it and compiles only if that has a
        // focus member.
        if constexpr (std::is_same_v<V, event::ChartOverlay>)
          publish(v.overlay);
        else if constexpr (std::is_same_v<V, event::AddressSelected>)
          publish(smart_money::AddressSelected{});
        else if constexpr (std::is_same_v<V, event::AddressBookChanged>)
          publish(v.change);
        else if constexpr (std::is_same_v<V, event::RoundSelected>)
          publish(v.focus);
        else if constexpr (std::is_same_v<V, event::MarketSelected>)
          market_selected.fire(v.market);
        else
          publish(v.focus);
      },
      e);
}

void SmartMoneyPositionsPanel::refresh() { model_->refresh(); }
void SmartMoneyPositionsPanel::deliver_market(const workspace::MarketSel& market) {
  model_->set_linked_market(market.coin);
}
void SmartMoneyPositionsPanel::set_round_focus(const SmartMoneyRoundFocus& focus) { model_->set_round_focus(focus); }
void SmartMoneyPositionsPanel::set_day_filter(const std::string& address, const std::string& note,
                                              std::optional<std::int64_t> day) {
  model_->set_day_filter(address, note, day);
}
void SmartMoneyPositionsPanel::set_coin_history(const std::string& address, const std::string& note,
                                                const std::string& coin) {
  model_->set_coin_history(address, note, coin);
}
void SmartMoneyPositionsPanel::clear_coin_history(const std::string& address, const std::string& note) {
  model_->clear_coin_history(address, note);
}

bool SmartMoneyPositionsPanel::deliver(const AddressBook& book, const std::optional<SmartAddress>& selected,
                                       const std::optional<SmartMoneyImportOperation>&) {
  // The import operation is not used; the result is the model's own answer.
  return model_->apply_address_book(book, selected);
}
bool SmartMoneyPositionsPanel::reload_from_cache_if_current(std::string_view address) {
  return model_->reload_from_cache_if_current(address);
}

workspace::mcp_ui::QuillmarchUiPanelRuntimeState SmartMoneyPositionsPanel::mcp_ui_runtime_state() const {
  return workspace::mcp_ui_runtime_state(model_->mcp_runtime_state());
}

void install(PanelSources sources) {
  // The lambda owns the sources and each panel gets a copy, so it can be called again for another
  // panel.
  workspace::set_panel_constructor(panels::PanelKind::SmartPositions,
                                   [sources = std::move(sources)] { return new SmartMoneyPositionsPanel(sources); });
}

}  // namespace quillmarch::smart_money::positions
