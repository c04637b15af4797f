/*
 * Ties the wallet overview model to its Qt panel in both directions. The model reaches the outside
 * through a host object, which passes service calls on to the sources and sends repaints and
 * events back to the view. On a repaint the view builds a frame from the model's state, its
 * snapshot and the current day, and hands it to the widgets. Clicks go the other way: they change
 * the model's filters and publish messages to the workspace. Construction has to run in order:
 * complete sources, model with its host, widgets, first paint.
 */
#include <quillmarch/smart_money/overview_panel.hpp>

#include "widgets.hpp"

#include <chrono>

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <quillmarch/market_logo.hpp>
#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/current_wallet_activity_service.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/qt_wallet_host.hpp>
#include <quillmarch/smart_money/routing.hpp>
#include <ui_floating/status.hpp>

namespace quillmarch::smart_money::overview {

namespace {

// The panel is held weakly: the model shares ownership of this host, and once the view is
// destroyed the QPointer reads null, so a late repaint or event is dropped.
class QtOverviewHost final : public wallet_load::QtWalletHost<OverviewHost, OverviewSources> {
 public:
  QtOverviewHost(const OverviewSources& sources, SmartMoneyOverviewView* panel)
      : QtWalletHost(sources), panel_(panel) {}

  void baseline_activity(const SmartMoneySnapshot& snapshot) override {
    // Calling an empty std::function throws, so a source left unset turns the call into a no-op.
    if (sources_.baseline_activity) sources_.baseline_activity(snapshot);
  }
  void observe_live_update(const std::string& address, const live::LiveUpdate& update) override {
    if (sources_.observe_live_update) sources_.observe_live_update(address, update);
  }
  bool has_logo(const std::string& coin) override { return market_logo::logo(coin) != nullptr; }
  ::channel::WatchReceiver<std::uint64_t> refresh_logos(const std::vector<std::string>& coins) override {
    return market_logo::start_cdn_refresh_with_policy(coins, false);
  }
  void set_clipboard(const std::string& text) override {
    if (auto* cb = QGuiApplication::clipboard()) cb->setText(QString::fromStdString(text));
  }
  void repaint() override {
    if (panel_) panel_->show_state();
  }
  void raise(const OverviewEvent& event) override {
    if (panel_) panel_->raise_event(event);
  }

 private:
  QPointer<SmartMoneyOverviewView> panel_;
};

}  // namespace

OverviewSources live_overview_sources(hl_common::Network network) {
  OverviewSources s;
  // Assigning through the base reference replaces just the WalletSources part; the members
  // OverviewSources adds are filled in one by one below.
  static_cast<wallet_load::WalletSources&>(s) = wallet_load::live_wallet_sources(network);
  namespace cwa = current_wallet_activity_service;
  s.baseline_activity = [](const SmartMoneySnapshot& snapshot) {
    cwa::CurrentWalletActivityService::install()->baseline_snapshot(snapshot);
  };
  s.observe_live_update = [](const std::string& address, const live::LiveUpdate& update) {
    cwa::CurrentWalletActivityService::install()->observe_live_update(address, update);
  };
  // Wall time in milliseconds since the epoch; show_state derives the current day from it.
  s.wall_ms = [] {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  // Monotonic time with an arbitrary start, so its values suit measuring intervals and say nothing
  // about the calendar.
  s.steady_ms = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  return s;
}

SmartMoneyOverviewView::SmartMoneyOverviewView(OverviewSources sources, QWidget* parent)
    : workspace::Panel(panels::PanelKind::SmartMoney, parent), sources_(std::move(sources)) {
  setObjectName("sm-overview-root");
  // Both clocks are filled in before the host and the widgets receive them. show_state calls
  // wall_ms without a check, so an empty one would throw at the first paint.
  if (!sources_.wall_ms) sources_.wall_ms = live_overview_sources().wall_ms;
  if (!sources_.steady_ms) sources_.steady_ms = live_overview_sources().steady_ms;
  model_ = SmartMoneyOverviewPanel::create(std::make_shared<QtOverviewHost>(sources_, this));
  widgets_ = std::make_unique<OverviewWidgets>(*this, sources_.steady_ms);
  // Makes up for repaints that arrived before the widgets existed and were ignored.
  show_state();
}

SmartMoneyOverviewView::~SmartMoneyOverviewView() = default;

// The reference points into the widgets, and the next show_state replaces the frame behind it.
const OverviewFrame& SmartMoneyOverviewView::frame() const { return widgets_->frame(); }

void SmartMoneyOverviewView::show_state() {
  if (!widgets_) return;  // the model repaints while it is being made
  const auto& st = model_->state();
  // The strip's tones follow the load states one up (busy, live, failed); a blank status shows
  // no strip.
  if (!st.status.empty()) {
    // The tone is computed from the numeric value, so load state 1 gives tone 2. Reordering either
    // enum changes the colours without a compile error.
    set_status(ui_floating::status::PanelStatus{
        st.status, static_cast<ui_floating::status::Tone>(static_cast<std::uint8_t>(st.load_state) + 1)});
  } else {
    set_status(std::nullopt);
  }
  // Keeping the pointer in a local holds the snapshot alive while build_frame reads it; without a
  // snapshot a null pointer is passed.
  const auto snapshot = model_->snapshot();
  widgets_->show(build_frame(st, snapshot.get(), today_of(sources_.wall_ms())), st);
}

void SmartMoneyOverviewView::raise_event(const OverviewEvent& e) {
  std::visit(
      [this](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // The last branch takes all remaining alternatives, so a new event type compiles here if
        // it has a publishable change member.
        if constexpr (std::is_same_v<V, event::ChartOverlay>)
          publish(v.overlay);
        else if constexpr (std::is_same_v<V, event::AddressSelected>)
          publish(smart_money::AddressSelected{});
        else
          publish(v.change);
      },
      e);
}

// ---- clicks of the wallet content -------------------------------------------------------------

void SmartMoneyOverviewView::click_coin_card(const CoinCardView& card) {
  // Copied, so that the messages below carry the address and note from before the filter change.
  const std::string address = model_->state().address;
  const std::string note = model_->state().note;
  // A click on the selected card works as a toggle: it lifts the coin filter and leaves the day
  // filter as it is.
  if (card.selected) {
    model_->set_coin_filter(std::nullopt);
    publish(CoinHistoryCleared{address, note});
    return;
  }
  model_->set_coin_filter(card.coin);
  model_->set_day_filter(std::nullopt);
  market_selected.fire(market_sel_for_coin(card.coin));
  if (card.round_focus) publish(*card.round_focus);
  publish(CoinHistorySelection{address, note, card.coin});
}

void SmartMoneyOverviewView::click_round(std::size_t round_index) {
  const auto snapshot = model_->snapshot();
  // The index comes from a painted row, and the snapshot may have gone or shrunk since. With 3
  // rounds, index 3 is ignored.
  if (!snapshot || round_index >= snapshot->rounds.size()) return;
  // A copy, because the coin is needed again after the filter change.
  const data::RoundTrip round = snapshot->rounds[round_index];
  const auto& st = model_->state();
  const SmartMoneyRoundFocus focus = round_click_focus(round, st.address, st.note);
  model_->set_coin_filter(round.coin);
  publish(focus);
  market_selected.fire(market_sel_for_coin(round.coin));
}

void SmartMoneyOverviewView::click_day(DayNumber day) {
  // The toggled value is computed once and given to both the model and the message, so the two
  // agree; an empty value means no day is selected.
  const auto next = toggled_day(model_->state().day_filter, day);
  model_->set_day_filter(next);
  const auto& st = model_->state();
  publish(DaySelection{st.address, st.note, next});
}

void SmartMoneyOverviewView::clear_day() {
  model_->set_day_filter(std::nullopt);
  const auto& st = model_->state();
  publish(DaySelection{st.address, st.note, std::nullopt});
}

void SmartMoneyOverviewView::clear_round_filters() {
  model_->set_coin_filter(std::nullopt);
  model_->set_day_filter(std::nullopt);
  const auto& st = model_->state();
  // Coin and day selections travel as separate messages, so clearing both takes two.
  publish(CoinHistoryCleared{st.address, st.note});
  publish(DaySelection{st.address, st.note, std::nullopt});
}

// ---- the workspace's side ----------------------------------------------------------------------

bool SmartMoneyOverviewView::deliver(const AddressBook& book, const std::optional<SmartAddress>& selected,
                                     const std::optional<SmartMoneyImportOperation>& import) {
  model_->apply_address_book(book, selected, import);
  // Read after the address book is applied: true means the model now shows the selected address,
  // false that nothing was selected or another address is shown.
  return selected && positions::same_address(model_->state().address, selected->address);
}

bool SmartMoneyOverviewView::reload_from_cache_if_current(std::string_view address) {
  return model_->reload_from_cache_if_current(address);
}

workspace::mcp_ui::QuillmarchUiPanelRuntimeState SmartMoneyOverviewView::mcp_ui_runtime_state() const {
  return workspace::mcp_ui_runtime_state(model_->mcp_runtime_state());
}

std::expected<routing::SelectedWallet, std::string> SmartMoneyOverviewView::select_address_for_mcp(
    const std::string& address, const std::optional<std::string>& note, bool user_workspace) {
  // A missing note is passed on as an empty string.
  auto chosen = model_->select_address_for_mcp(address, note.value_or(std::string()), user_workspace);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  return routing::SelectedWallet{chosen->address, chosen->note};
}

void install(OverviewSources sources) {
  // The lambda keeps its own sources and copies them into each panel it makes, so it can be called
  // repeatedly.
  workspace::set_panel_constructor(panels::PanelKind::SmartMoney,
                                   [sources = std::move(sources)] { return new SmartMoneyOverviewView(sources); });
}

}  // namespace quillmarch::smart_money::overview
