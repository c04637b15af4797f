// One workspace's router: subscriptions on its bus, the Smart Money panels it knows by entity
// (charts, positions and discovery panels, each held weakly), the overlay each panel last sent,
// their address-hub memberships, the import flows and the Smart Money answers to the
// workspace's MCP commands, snapshot and layout restore (`mcp_wallet.hpp`).
#include <quillmarch/smart_money/routing.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <QPointer>

#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_overlay.hpp>
#include <quillmarch/smart_money/chart_overlay.hpp>
#include <ui_baseui/toast.hpp>

#include "mcp_wallet.hpp"

namespace quillmarch::smart_money::routing {

namespace {

using panels::PanelKind;
using workspace::Panel;
using workspace::PanelBus;
using workspace::Sender;

ImportHooks& import_hooks() {
  static ImportHooks hooks;
  return hooks;
}

void toast(ui_baseui::ToastKind kind, std::string text) {
  ui_baseui::ToastSpec record;
  record.kind = kind;
  record.title = std::move(text);
  ui_baseui::ToastManager::global().add(record);
}

// The imported entry's note when it is not blank, else its address.
std::string import_name(const SelectedWallet& wallet) {
  const auto first = wallet.note.find_first_not_of(" \t\r\n\f\v");
  return first == std::string::npos ? wallet.address : wallet.note;
}

void linked_toast(const SelectedWallet& wallet, std::size_t linked) {
  const std::string name = import_name(wallet);
  if (linked > 0)
    toast(ui_baseui::ToastKind::Success, t("toast_smart_imported", {{"name", name}}));
  else
    toast(ui_baseui::ToastKind::Warning, t("toast_smart_import_saved_only", {{"name", name}}));
}

void failed_toast(const std::string& error) {
  toast(ui_baseui::ToastKind::Warning, t("toast_smart_import_failed", {{"error", error}}));
}

const std::string kBookUnavailable = "聪明钱地址簿不可用";

// The overlay a Smart Money panel last sent the charts of its group, so that a chart joining
// the group, or moved into it, is shown the same wallet. The rounds and orders are held weakly:
// they stay the sending panel's and its charts', and a strong hold would keep a wallet's lists
// after all of them let go (and make the panel's next live update copy each list it changes).
struct SentOverlay {
  std::uint64_t order = 0;  // rises with every send of the workspace: the group's latest wins
  std::string wallet, note;
  kline_overlay::ChunkedList<data::RoundTrip>::Weak rounds;  // the list as one: a send holds no chunk one by one
  std::vector<std::pair<std::string, kline_overlay::TailList<data::SmartOrder>::Weak>> orders_by_coin;
  std::optional<SmartMoneyRoundFocus> focus;

  SentOverlay(std::uint64_t n, const SmartMoneyChartOverlay& o)
      : order(n), wallet(o.wallet), note(o.note), rounds(o.rounds), focus(o.focus) {
    for (const auto& [coin, orders] : o.orders_by_coin)
      orders_by_coin.emplace_back(coin, kline_overlay::TailList<data::SmartOrder>::Weak(orders));
  }
  // The overlay again; none once the panel has let go of the picture it was made of (it sends
  // a new overlay or clears its charts when that happens).
  std::optional<SmartMoneyChartOverlay> lock() const {
    SmartMoneyChartOverlay o;
    o.wallet = wallet;
    o.note = note;
    o.focus = focus;
    auto held = rounds.lock();
    if (!held) return std::nullopt;
    o.rounds = std::move(*held);
    for (const auto& [coin, weak] : orders_by_coin) {
      auto orders = weak.lock();
      if (!orders) return std::nullopt;
      o.orders_by_coin.emplace(coin, std::move(*orders));
    }
    return o;
  }
};

class Router {
 public:
  Router(workspace::TradingWorkspace& ws, std::shared_ptr<PanelAddressHub> hub, std::shared_ptr<WalletScopes> wallets)
      : ws_(ws), bus_(ws.bus()), canvas_(ws.canvas_id()), hub_(std::move(hub)), wallets_(std::move(wallets)) {
    on<workspace::StoredPanelsRestoring>(&Router::restoring);
    on<workspace::McpCommandAsked>(&Router::mcp_command);
    on<workspace::McpSnapshotTaken>(&Router::mcp_snapshot);
    on<workspace::PanelJoined>(&Router::joined);
    on<workspace::PanelGroupChanged>(&Router::group_changed);
    on<workspace::PanelLeft>(&Router::left);
    on<SmartMoneyAddressBookChanged>(&Router::book_changed);
    on<SmartMoneyRoundFocus>(&Router::round_selected);
    on<SmartMoneyOrderFocus>(&Router::order_selected);
    on<SmartMoneyChartOverlay>(&Router::overlay);
    on<AddressSelected>(&Router::address_selected);
    on<DaySelection>(&Router::day_selected);
    on<CoinHistorySelection>(&Router::coin_history);
    on<CoinHistoryCleared>(&Router::coin_history_cleared);
    on<SmartMoneyImportRequested>(&Router::import_discovery);
    on<SmartMoneyHyperdashImportRequested>(&Router::import_hyperdash);
  }
  ~Router() {
    subs_.clear();
    if (hub_)
      for (const std::uint64_t entity : members_) hub_->unregister(entity);
  }
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

 private:
  template <class T>
  void on(void (Router::*handler)(const Sender&, const T&)) {
    subs_.push_back(bus_.subscribe<T>([this, handler](const Sender& s, const T& v) { (this->*handler)(s, v); }));
  }

  // The live panels of `from` in the sender's group, the sender itself left out.
  template <class Target>
  std::vector<QPointer<Panel>> targets(const std::map<std::uint64_t, QPointer<Panel>>& from, const Sender& s) const {
    std::vector<QPointer<Panel>> out;
    if (s.group == 0) return out;
    for (const auto& [entity, panel] : from)
      if (entity != s.entity && panel && bus_.in_group(entity, s.group) && dynamic_cast<Target*>(panel.data()))
        out.push_back(panel);
    return out;
  }
  template <class Fn>
  void to_charts(const Sender& s, Fn&& fn) {
    for (auto& p : targets<kline_overlay::OverlaySink>(charts_, s))
      if (auto* c = dynamic_cast<kline_overlay::OverlaySink*>(p.data())) fn(*c);
  }
  template <class Fn>
  void to_positions(const Sender& s, Fn&& fn) {
    for (auto& p : targets<PositionsTarget>(positions_, s))
      if (auto* t = dynamic_cast<PositionsTarget*>(p.data())) fn(*t);
  }

  // ---- the workspace's questions ----
  void restoring(const Sender&, const workspace::StoredPanelsRestoring& r) { keep_one_positions_panel(r.panels); }
  void mcp_command(const Sender&, const workspace::McpCommandAsked& asked) {
    if (auto* cmd = std::get_if<workspace::mcp_ui::command::OpenWalletChart>(&asked.command))
      asked.result = open_wallet_chart(ws_, *cmd, asked.market, asked.out, wallets_.get());
  }
  void mcp_snapshot(const Sender&, const workspace::McpSnapshotTaken& taken) {
    if (wallets_) add_selected_wallets(*wallets_, canvas_, taken);
  }

  // ---- membership ----
  void joined(const Sender& s, const workspace::PanelJoined& j) {
    const std::uint64_t e = s.entity;
    switch (j.kind.value) {
      case PanelKind::SmartKline:
        charts_[e] = j.panel;
        show_group_overlay(e, false);
        break;
      case PanelKind::SmartPositions:
        positions_[e] = j.panel;
        join_hub(e, j.group, j.panel.data());
        replay(e);
        break;
      case PanelKind::SmartMoney: join_hub(e, j.group, j.panel.data()); break;
      case PanelKind::SmartDiscovery:
        discovery_[e] = j.panel;
        join_hub(e, j.group, nullptr);
        break;
      case PanelKind::SmartHyperdash: join_hub(e, j.group, nullptr); break;
      default: break;
    }
  }
  void join_hub(std::uint64_t entity, std::uint8_t group, Panel* receiver) {
    if (!hub_) return;
    hub_->register_panel(entity, canvas_, group, receiver);
    members_.insert(entity);
  }
  void group_changed(const Sender& s, const workspace::PanelGroupChanged& g) {
    if (hub_ && members_.contains(s.entity)) hub_->set_group(s.entity, g.group);
    replay(s.entity);
    show_group_overlay(s.entity, true);
  }
  void left(const Sender& s, const workspace::PanelLeft&) {
    if (hub_ && members_.erase(s.entity)) hub_->unregister(s.entity);
    charts_.erase(s.entity);
    positions_.erase(s.entity);
    discovery_.erase(s.entity);
    sent_.erase(s.entity);
    chart_records_.erase(s.entity);
  }
  // A Smart Money chart that joins a group or is moved into one shows what the group's panels
  // last sent its charts, and nothing of the wallet of a group it left (`moved`).
  void show_group_overlay(std::uint64_t entity, bool moved) {
    auto chart = charts_.find(entity);
    if (chart == charts_.end() || !chart->second) return;
    auto* sink = dynamic_cast<kline_overlay::OverlaySink*>(chart->second.data());
    if (!sink) return;
    const std::uint8_t group = bus_.group_of(entity);
    std::uint64_t latest = 0;
    std::optional<SmartMoneyChartOverlay> shown;
    std::uint64_t shown_source = 0;
    for (const auto& [source, sent] : sent_) {
      if (source == entity || sent.order < latest || !bus_.in_group(source, group)) continue;
      if (auto overlay = sent.lock()) {
        latest = sent.order;
        shown = std::move(overlay);
        shown_source = source;
      }
    }
    if (moved) sink->clear_wallet_overlay();
    if (shown) sink->set_wallet_overlay(chart_records_[shown_source](*shown));
  }
  // The hub holds the scope's selected entry with its snapshot policy; the panel takes it as
  // any delivered selection (an entry whose policy fails changes nothing).
  void replay(std::uint64_t entity) {
    auto it = positions_.find(entity);
    if (!hub_ || it == positions_.end() || !dynamic_cast<PositionsTarget*>(it->second.data())) return;
    hub_->replay_selection(entity);
  }

  // ---- values ----
  void book_changed(const Sender& s, const SmartMoneyAddressBookChanged& change) {
    if (hub_) hub_->address_book_changed(s.entity, change);
  }
  void round_selected(const Sender& s, const SmartMoneyRoundFocus& focus) {
    if (auto sent = sent_.find(s.entity); sent != sent_.end()) sent->second.focus = focus;
    const kline_overlay::RoundFocus chart = chart_focus(focus);
    to_charts(s, [&](kline_overlay::OverlaySink& c) { c.set_wallet_round_focus(chart); });
    to_positions(s, [&](PositionsTarget& p) { p.set_round_focus(focus); });
  }
  void order_selected(const Sender& s, const SmartMoneyOrderFocus& focus) {
    const kline_overlay::OrderFocus chart = chart_focus(focus);
    to_charts(s, [&](kline_overlay::OverlaySink& c) { c.set_wallet_order_focus(chart); });
  }
  void overlay(const Sender& s, const SmartMoneyChartOverlay& overlay) {
    sent_.insert_or_assign(s.entity, SentOverlay(++sends_, overlay));
    if (s.group == 0) return;
    std::optional<kline_overlay::Overlay> chart;  // made once, its lists shared by each chart
    to_charts(s, [&](kline_overlay::OverlaySink& c) {
      if (!chart) chart = chart_records_[s.entity](overlay);
      c.set_wallet_overlay(*chart);
    });
  }
  void address_selected(const Sender& s, const AddressSelected&) {
    sent_.erase(s.entity);
    to_charts(s, [](kline_overlay::OverlaySink& c) { c.clear_wallet_overlay(); });
  }
  void day_selected(const Sender& s, const DaySelection& d) {
    to_positions(s, [&](PositionsTarget& p) { p.set_day_filter(d.address, d.note, d.day); });
  }
  void coin_history(const Sender& s, const CoinHistorySelection& c) {
    to_positions(s, [&](PositionsTarget& p) { p.set_coin_history(c.address, c.note, c.coin); });
  }
  void coin_history_cleared(const Sender& s, const CoinHistoryCleared& c) {
    to_positions(s, [&](PositionsTarget& p) { p.clear_coin_history(c.address, c.note); });
  }

  // ---- imports ----
  void import_discovery(const Sender& s, const SmartMoneyImportRequested& request) {
    const ImportHooks& hooks = import_hooks();
    // The source panel may have closed while the import ran: only a live one is answered.
    const std::uint64_t source = s.entity;
    auto answer = [&](const std::expected<bool, std::string>& result) {
      auto it = discovery_.find(source);
      if (it == discovery_.end() || !it->second) return;
      if (auto* target = dynamic_cast<ImportAnswerTarget*>(it->second.data()))
        target->apply_import_result(request, result);
    };
    auto saved = hooks.save_discovery ? hooks.save_discovery(request)
                                      : std::expected<SmartMoneyImported, std::string>(std::unexpect, kBookUnavailable);
    if (!saved) {
      if (hooks.record_failed_import) hooks.record_failed_import(request, saved.error());
      answer(std::unexpected(saved.error()));
      failed_toast(saved.error());
      return;
    }
    std::size_t linked = 0;
    if (hub_) {
      linked = hub_->import_wallet(source, *saved);
      hub_->reload_address_from_cache(saved->wallet.address);
    }
    if (hooks.record_linked_overviews) hooks.record_linked_overviews(request, linked);
    answer(linked > 0);
    linked_toast(saved->wallet, linked);
    if (saved->history_reused) {
      const auto [fills, intervals] = *saved->history_reused;
      toast(ui_baseui::ToastKind::Success, t("toast_smart_history_reused", {{"fills", std::to_string(fills)},
                                                                            {"intervals", std::to_string(intervals)}}));
    } else if (saved->history_reuse_error) {
      toast(ui_baseui::ToastKind::Warning,
            t("toast_smart_history_reuse_failed", {{"error", *saved->history_reuse_error}}));
    }
  }
  void import_hyperdash(const Sender& s, const SmartMoneyHyperdashImportRequested& request) {
    const ImportHooks& hooks = import_hooks();
    auto saved = hooks.import_hyperdash
                     ? hooks.import_hyperdash(request)
                     : std::expected<SmartMoneyImported, std::string>(std::unexpect, kBookUnavailable);
    if (!saved) {
      failed_toast(saved.error());
      return;
    }
    const std::size_t linked = hub_ ? hub_->import_wallet(s.entity, *saved) : 0;
    linked_toast(saved->wallet, linked);
  }

  workspace::TradingWorkspace& ws_;  // outlives the router, as its bus does
  PanelBus& bus_;                    // the workspace's, which outlives the router
  std::uint64_t canvas_;
  std::shared_ptr<PanelAddressHub> hub_;
  std::shared_ptr<WalletScopes> wallets_;
  std::map<std::uint64_t, QPointer<Panel>> charts_, positions_, discovery_;
  std::set<std::uint64_t> members_;            // registered with the hub
  std::map<std::uint64_t, SentOverlay> sent_;  // by sending panel
  // By sending panel: hands the charts the overlay's own lists.
  std::map<std::uint64_t, ChartOverlayConverter> chart_records_;
  std::uint64_t sends_ = 0;
  std::vector<workspace::Subscription> subs_;
};

}  // namespace

void set_import_hooks(ImportHooks hooks) { import_hooks() = std::move(hooks); }

std::function<std::shared_ptr<void>(workspace::TradingWorkspace&)> attacher(std::shared_ptr<PanelAddressHub> hub,
                                                                            std::shared_ptr<WalletScopes> wallets) {
  return
      [hub = std::move(hub), wallets = std::move(wallets)](workspace::TradingWorkspace& ws) -> std::shared_ptr<void> {
        return std::make_shared<Router>(ws, hub, wallets);
      };
}

}  // namespace quillmarch::smart_money::routing
