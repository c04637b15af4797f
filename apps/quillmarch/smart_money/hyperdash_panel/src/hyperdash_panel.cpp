/*
 * Drives the state of a snapshot panel: which group, trader and asset are selected, the loaded
 * preview, and the positions of one wallet at a time. Loads start from create, refresh and the
 * hover, tooltip or trader-click handlers; each gets a channel from the services and waits on it
 * through a Task whose callback is posted by the host. A number taken when a load starts is
 * compared when its answer arrives, so that an overtaken answer changes nothing. Callbacks hold
 * the panel weakly, and state changes end in a repaint request to the host.
 */
#include <quillmarch/smart_money/hyperdash_panel.hpp>

#include <log_sink/log_sink.hpp>
#include <quillmarch/posted_drain.hpp>
#include <quillmarch/smart_money.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::hyperdash_panel {

using Panel = HyperdashPreviewPanel;
using log_sink::Level;

namespace {

const char* flag(bool v) { return v ? "true" : "false"; }

}  // namespace

// A foreground wait: one channel drained on wake-ups posted to the UI thread. Dropping it
// cancels the wait; a late answer then finds nobody.
struct Panel::Task {
  posted_drain::Handle drain;
};

Panel::HyperdashPreviewPanel(std::shared_ptr<HyperdashServices> services, HyperdashHost host)
    : services_(std::move(services)), host_(std::move(host)) {}

Panel::~HyperdashPreviewPanel() = default;

// The first load starts here and not in the constructor, because begin calls weak_from_this, which
// yields an empty pointer until a shared_ptr owns the panel.
std::shared_ptr<Panel> Panel::create(std::shared_ptr<HyperdashServices> services, HyperdashHost host) {
  std::shared_ptr<Panel> panel(new Panel(std::move(services), std::move(host)));
  panel->start_load();
  return panel;
}

// The host may leave this callback unset; state still changes then, with no repaint requested.
void Panel::repaint() const {
  if (host_.repaint) host_.repaint();
}

// Shared by the first load and refresh. The preview and selection stay as they are while the new
// load runs. If a refresh starts while generation 1 is pending, the counter becomes 2 and an
// answer carrying 1 is ignored.
void Panel::begin(channel::Receiver<LoadResult> rx, std::string lost_text) {
  ++load_generation;
  loading = true;
  error.reset();
  auto task = std::make_shared<Task>();
  // Replacing the member releases the previous Task and so its wait. The local reference keeps the
  // new Task alive while its drain is assigned, even if the member is reset meanwhile.
  load_task_ = task;
  task->drain = posted_drain::first(host_.post, std::move(rx),
                                    [weak = weak_from_this(), generation = load_generation,
                                     lost = std::move(lost_text)](std::optional<LoadResult> got) {
                                      // An empty optional means the channel gave no result; it is
                                      // turned into an error carrying the lost text, so that
                                      // loading still ends.
                                      auto panel = weak.lock();
                                      if (panel && panel->load_generation == generation) {
                                        panel->load_task_.reset();
                                        panel->finish_load(got ? std::move(*got) : LoadResult(std::unexpected(lost)));
                                      }
                                    });
  repaint();
}

void Panel::start_load() { begin(services_->load(), "Hyperdash 快照读取任务意外结束"); }

void Panel::refresh() { begin(services_->refresh(), "Hyperdash 刷新任务意外结束"); }

void Panel::finish_load(LoadResult outcome) {
  loading = false;
  // A failed load leaves the former preview, selection and positions in place and adds the error
  // beside them.
  if (!outcome) {
    error = std::move(outcome.error());
    repaint();
    return;
  }
  HyperdashPreview& p = *outcome;
  const bool group_kept =
      selected_group && std::ranges::any_of(p.groups, [&](const auto& g) { return g.id == *selected_group; });
  // A selected group that is gone falls back to the first one: with "b" selected and groups a and
  // c arriving, "a" is selected and the trader and asset are cleared. With no groups at all,
  // nothing is selected.
  if (!group_kept) {
    selected_group = p.groups.empty() ? std::nullopt : std::optional(p.groups.front().id);
    selected_trader.reset();
    selected_asset.reset();
  }
  // Wallets match without regard to ASCII case, since the projection lists them in lower case. An
  // unset wallet counts as not listed.
  auto lists = [&](const std::optional<std::string>& wallet) {
    return wallet && std::ranges::any_of(
                         p.traders, [&](const auto& t) { return unicode_text::equal_ascii_nocase(t.wallet, *wallet); });
  };
  if (!lists(selected_trader)) selected_trader.reset();
  // Positions survive a refresh, even one that changes the group, as long as their wallet is still
  // listed.
  if (!lists(position_wallet)) clear_position_preview();
  if (selected_asset && std::ranges::none_of(p.assets, [&](const auto& a) { return a.coin == *selected_asset; }))
    selected_asset.reset();
  std::vector<std::string> coins;
  for (const auto& a : p.assets) coins.push_back(a.coin);
  ensure_logo_coins(coins);
  // Moved last, because p refers into the outcome and the checks above still read its groups,
  // traders and assets.
  preview = std::move(p);
  error.reset();
  repaint();
}

void Panel::select_group(const std::string& id) {
  if (selected_group == id) return;
  selected_group = id;
  selected_trader.reset();
  selected_asset.reset();
  clear_position_preview();
  repaint();
}

// The host hears of a selection but not of a deselection. Its own coin-to-market mapping, when
// set, takes precedence over the default one.
void Panel::toggle_asset(const std::string& coin) {
  if (selected_asset == coin) {
    selected_asset.reset();
  } else {
    selected_asset = coin;
    if (host_.market_selected)
      host_.market_selected(host_.market_for_coin ? host_.market_for_coin(coin) : market_sel_for_coin(coin));
  }
  repaint();
}

// Deselecting leaves the position preview standing. The repaint after selecting is needed because
// the position request returns without one when it reuses existing state.
void Panel::toggle_trader(const std::string& wallet) {
  if (selected_trader == wallet) {
    selected_trader.reset();
    repaint();
    return;
  }
  selected_trader = wallet;
  preview_trader_positions(wallet);
  repaint();
}

void Panel::ensure_logo_coins(const std::vector<std::string>& coins) {
  std::vector<std::string> request;
  // Insertion doubles as the duplicate test: with BTC known and BTC, ETH, ETH given, just ETH is
  // requested. Later calls skip it too, whether or not its logo arrived.
  for (const auto& c : coins)
    if (logo_coins.insert(c).second) request.push_back(c);
  if (request.empty()) return;
  auto updates = services_->request_logos(request);
  // One listener serves all requests, so while it runs a further update channel is dropped.
  if (!updates || logo_task_) return;
  auto task = std::make_shared<Task>();
  logo_task_ = task;
  // A closed broadcast ends the listener, so that the next request starts a new one.
  task->drain = posted_drain::watch(
      host_.post, std::move(*updates),
      [weak = weak_from_this()] {
        if (auto panel = weak.lock()) panel->repaint();
      },
      [weak = weak_from_this(), raw = task.get()] {
        auto panel = weak.lock();
        // The raw pointer is compared, not dereferenced: a listener that ends late must not reset
        // the one that replaced it.
        if (panel && panel->logo_task_.get() == raw) panel->logo_task_.reset();
      });
  // Closed before it was armed: end it now, so that the next request listens again.
  if (task->drain.channel_ended() && logo_task_ == task) logo_task_.reset();
}

// Hover, tooltip and trader click all come through here, so several of them for one wallet cause
// one load. A repeat is reused while loading or after success, including an empty list; after an
// error it loads again.
void Panel::preview_trader_positions(const std::string& wallet) {
  const std::string label = hover_wallet_label(wallet);
  if (position_wallet == wallet && (position_loading || !position_error)) {
    log_sink::write(Level::Info, kHoverTarget, "HyperDash 悬停持仓读取复用现有状态",
                    {{"event", "position_load_deduplicated"},
                     {"wallet", label},
                     {"load_seq", std::to_string(load_seq)},
                     {"loading", flag(position_loading)},
                     {"cached", flag(!position_loading)}});
    return;
  }
  log_sink::write(Level::Info, kHoverTarget, "HyperDash 悬停请求读取持仓",
                  {{"event", "position_load_requested"},
                   {"wallet", label},
                   {"retry_after_error", flag(position_wallet == wallet)}});
  ++load_seq;
  position_wallet = wallet;
  position_loading = true;
  position_error.reset();
  position_warning.reset();
  position_previews.clear();
  // The timeout is merely logged here; whether it struck is told by the message that comes back.
  log_sink::write(Level::Info, kHoverTarget, "HyperDash 悬停持仓读取开始",
                  {{"event", "position_load_started"},
                   {"wallet", label},
                   {"load_seq", std::to_string(load_seq)},
                   {"timeout_ms", std::to_string(kPositionTimeoutSecs * 1000)}});
  auto task = std::make_shared<Task>();
  auto rx = services_->load_positions(wallet);
  position_task_ = task;
  task->drain = posted_drain::first(
      host_.post, std::move(rx), [weak = weak_from_this(), seq = load_seq, wallet](std::optional<PositionMessage> got) {
        // A lost channel becomes an ordinary failed message, so the loading flag is cleared and
        // the next hover can retry.
        if (!got)
          got = PositionMessage{std::unexpected(std::string("当前持仓读取任务意外结束，请重新悬停该地址")), false, 0};
        if (auto panel = weak.lock()) panel->apply_position_message(seq, wallet, std::move(*got));
      });
  repaint();
}

void Panel::apply_position_message(std::uint64_t seq, const std::string& wallet, PositionMessage m) {
  const std::string label = hover_wallet_label(wallet);
  const std::string elapsed = std::to_string(m.elapsed_ms);
  // The wallet alone would not do: after hovering A, B and A again as loads 1, 2 and 3, the answer
  // to load 1 names the right wallet but is still stale.
  if (seq != load_seq || position_wallet != wallet) {
    log_sink::write(Level::Info, kHoverTarget, "HyperDash 悬停持仓旧结果已丢弃",
                    {{"event", "position_load_stale_dropped"},
                     {"wallet", label},
                     {"load_seq", std::to_string(seq)},
                     {"current_load_seq", std::to_string(load_seq)},
                     {"elapsed_ms", elapsed}});
    return;
  }
  position_loading = false;
  position_task_.reset();
  if (!m.result) {
    log_sink::write(Level::Warn, kHoverTarget,
                    m.timed_out ? "HyperDash 悬停持仓读取超时" : "HyperDash 悬停持仓读取失败",
                    {{"event", m.timed_out ? "position_load_timed_out" : "position_load_failed"},
                     {"wallet", label},
                     {"load_seq", std::to_string(seq)},
                     {"elapsed_ms", elapsed},
                     {"error", m.result.error()}});
    // Moved out after the log entry has read it. The wallet stays set, which together with the
    // error lets the same address be retried.
    position_error = std::move(m.result.error());
    position_warning.reset();
    position_previews.clear();
  } else {
    log_sink::write(Level::Info, kHoverTarget, "HyperDash 悬停持仓读取成功",
                    {{"event", "position_load_succeeded"},
                     {"wallet", label},
                     {"load_seq", std::to_string(seq)},
                     {"elapsed_ms", elapsed},
                     {"position_count", std::to_string(m.result->positions.size())},
                     {"partial", flag(m.result->warning.has_value())}});
    position_previews = std::move(m.result->positions);
    // A partial result counts as success: its positions are shown with the warning and reused on
    // the next hover.
    position_warning = std::move(m.result->warning);
    position_error.reset();
    std::vector<std::string> coins;
    for (const auto& r : position_previews) coins.push_back(r.coin);
    ensure_logo_coins(coins);
  }
  repaint();
}

// Requests no repaint; both callers do so once their own changes are complete.
void Panel::clear_position_preview() {
  if (position_wallet)
    log_sink::write(Level::Info, kHoverTarget, "HyperDash 悬停持仓预览已清除",
                    {{"event", "position_preview_cleared"},
                     {"wallet", hover_wallet_label(*position_wallet)},
                     {"load_seq", std::to_string(load_seq)},
                     {"was_loading", flag(position_loading)}});
  // Advancing the number makes any answer still on its way stale, even if the same wallet is
  // requested again.
  ++load_seq;
  position_wallet.reset();
  position_error.reset();
  position_warning.reset();
  position_loading = false;
  position_previews.clear();
  position_task_.reset();
}

void Panel::click_trader_sort(TraderSortKey key) {
  trader_sort = trader_sort_after_click(trader_sort, key);
  repaint();
}

void Panel::click_asset_sort(AssetSortKey key) {
  asset_sort = asset_sort_after_click(asset_sort, key);
  repaint();
}

void Panel::request_import(const std::string& wallet, const std::string& label) {
  if (host_.import_requested) host_.import_requested(wallet, label);
}

void Panel::hover_entered(const std::string& wallet) {
  log_sink::write(Level::Info, kHoverTarget, "HyperDash 交易员行收到悬停进入事件",
                  {{"event", "trader_row_hover_enter"}, {"wallet", hover_wallet_label(wallet)}});
  preview_trader_positions(wallet);
}

void Panel::tooltip_opened(const std::string& wallet) {
  log_sink::write(Level::Info, kHoverTarget, "HyperDash tooltip 兜底触发持仓读取",
                  {{"event", "tooltip_fallback_invoked"}, {"wallet", hover_wallet_label(wallet)}});
  preview_trader_positions(wallet);
}

// Error outranks loading, and loading outranks a preview already held. Because begin clears the
// error, a retry after a failure reports Loading. Failed position loads do not show here.
vorn_mcp::ui_control::UiPanelRuntimeState Panel::mcp_runtime_state() const {
  using vorn_mcp::ui_control::UiRuntimePhase;
  vorn_mcp::ui_control::UiPanelRuntimeState s;
  if (error) {
    s.phase = UiRuntimePhase::Error;
    s.status = *error;
  } else if (loading) {
    s.phase = UiRuntimePhase::Loading;
    s.status = "Hyperdash snapshot loading";
  } else if (!preview) {
    s.phase = UiRuntimePhase::Idle;
    s.status = "Hyperdash snapshot unavailable";
  } else {
    s.phase = UiRuntimePhase::Ready;
    s.status = "Hyperdash snapshot ready · " + std::to_string(preview->record_count) + " records";
  }
  // Set in every phase that has a preview: refreshing one of 1200 records reports Loading with an
  // item count of 1200.
  if (preview) s.item_count = preview->record_count;
  s.coin = selected_asset;
  s.address = selected_trader;
  return s;
}

}  // namespace quillmarch::smart_money::hyperdash_panel
