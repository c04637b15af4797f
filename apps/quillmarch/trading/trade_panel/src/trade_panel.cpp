/*
 * Holds the order ticket's state and rules without any widget: what is typed and chosen, whether
 * the next press sends, which cancels are pending, and what the wallet row and approval banner
 * say. User actions change fields and ask the host to repaint; the view then reads the const
 * methods back. Answers from the executor and the order feed are posted through the host and reach
 * the panel by weak pointer, so a late one finds nothing once the panel is gone. Panels come from
 * create(), because these tasks need weak_from_this().
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <variant>

#include <decimal/decimal.hpp>
#include <quillmarch/approval_flow.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/posted_drain.hpp>
#include <quillmarch/trade_panel.hpp>
#include <quillmarch/wallet.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::trade_panel {

namespace {

std::string trimmed(const std::string& s) { return std::string(unicode_text::trim(s)); }

}  // namespace

// Sets just the four approval entries; the caller fills in the others. The lambdas hold the flow
// by reference, so it must outlive every copy of these Deps.
void bind_flow(Deps& deps, approval_flow::Flow& flow) {
  deps.approval_snapshot = [&flow] { return flow.snapshot(); };
  deps.start_approval = [&flow](std::optional<std::string> browser, bool switch_account) {
    flow.start(hl_common::Network::Mainnet, std::move(browser), switch_account);
  };
  deps.dismiss_approval = [&flow] { flow.dismiss(); };
  deps.cancel_approval = [&flow] { flow.cancel(); };
}

std::string cancel_button_id(std::uint64_t oid) { return "tr-cancel-" + std::to_string(oid); }

// Multiplies price by size and keeps two decimals: "2.5" and "4" give 10, shown as "10.00". Text
// that does not parse, or a product that is zero, negative, infinite or NaN, gives the dash. This
// is for display; submit() passes on the typed strings, not this number.
std::string notional_number(std::string_view px, std::string_view sz) {
  const auto p = decimal::parse_f64(unicode_text::trim(px));
  const auto s = decimal::parse_f64(unicode_text::trim(sz));
  if (!p || !s) return "—";
  const double n = *p * *s;
  if (!std::isfinite(n) || n <= 0) return "—";
  // Not printf: the process locale may use a decimal comma.
  char buf[400];
  // The largest finite double has 309 digits before the point, so with the point and two decimals
  // it needs 312 characters and fits the buffer. to_chars writes no terminating zero, hence the
  // string built from two pointers below.
  const auto r = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed, 2);
  if (r.ec != std::errc()) return "—";
  return std::string(buf, r.ptr);
}

TradePanel::TradePanel(std::shared_ptr<TradeHost> host, Deps deps) : host_(std::move(host)), deps_(std::move(deps)) {}

TradePanel::~TradePanel() = default;

// Built in two steps because adopt_address() uses weak_from_this(), which yields nothing until a
// shared_ptr owns the object; called from the constructor, it would leave the order feed unable to
// reach the panel. `wallet` and `approval_snapshot` are used without a test and must be set, while
// `refresh_builder_approval` may be empty.
std::shared_ptr<TradePanel> TradePanel::create(std::shared_ptr<TradeHost> host, Deps deps) {
  std::shared_ptr<TradePanel> p(new TradePanel(std::move(host), std::move(deps)));
  // The generation first: a change between the two reads is then picked up by the poller.
  p->wallet_generation_ = p->deps_.wallet->generation();
  p->agent_address_ = p->deps_.wallet->agent_address();
  p->approval_generation_ = p->deps_.approval_snapshot().generation;
  p->adopt_address();
  std::weak_ptr<TradePanel> weak = p;
  // The panel owns the timer handle and the timer holds the panel weakly, so the two do not keep
  // each other alive.
  p->poll_task_ = p->host_->start_timer(kPollMs, [weak] {
    if (auto panel = weak.lock()) panel->poll();
  });
  if (p->deps_.refresh_builder_approval) p->deps_.refresh_builder_approval();
  return p;
}

// Compares two counters with the values last seen and repaints only when one has moved, so an idle
// panel causes no redraws. import_wallet_key(), remove_wallet(), start_approval() and
// dismiss_approval() store the new counter themselves, which keeps the next tick from repainting
// for the same change.
void TradePanel::poll() {
  const std::uint64_t g = deps_.wallet->generation();
  if (g != wallet_generation_) {
    wallet_generation_ = g;
    agent_address_ = deps_.wallet->agent_address();
    host_->repaint();
  }
  const std::uint64_t a = deps_.approval_snapshot().generation;
  if (a != approval_generation_) {
    approval_generation_ = a;
    host_->repaint();
  }
}

void TradePanel::set_status(std::string text, StatusKind kind) {
  status_ = std::move(text);
  status_kind_ = kind;
}

// The id is fixed before the task is made, so the task's end callback can name its own entry to
// drop_waiter(). The handle has to stay in waiters_ until then, because releasing it ends the
// drain before the answer arrives.
void TradePanel::keep_waiter(std::function<TaskHandle(std::uint64_t id)> make) {
  const std::uint64_t id = ++next_waiter_;
  waiters_[id] = make(id);
}

// Starts over for the current account: rows and finished cancels are cleared, then a new feed is
// opened. cancels_running_ is left alone, since those answers are still due and remove their own
// ids. A missing account_address entry counts as having no address.
void TradePanel::adopt_address() {
  address_ = deps_.account_address ? deps_.account_address() : std::nullopt;
  orders_.clear();
  cancels_done_.clear();
  status_kind_ = StatusKind::Neutral;
  if (!address_) {
    status_.clear();
    orders_task_.reset();  // ends the drain and, through the closed channel, the feed
    host_->repaint();
    return;
  }
  status_ = t("m_status_loading");
  auto rx = deps_.open_orders(*address_);
  std::weak_ptr<TradePanel> weak = weak_from_this();
  // The assignment also releases the previous handle, which ends the feed of the earlier address.
  // The posting lambda shares ownership of the host, so it does not depend on the panel still
  // being there.
  orders_task_ =
      posted_drain::drain([host = host_](std::function<void()> fn) { host->post(std::move(fn)); }, std::move(rx),
                          [weak](account_data::OpenOrdersUpdate item) {
                            if (auto p = weak.lock()) p->apply_orders(item);
                          },
                          [] {});
  host_->repaint();
}

void TradePanel::apply_orders(const account_data::OpenOrdersUpdate& item) {
  if (!address_ || item.address != *address_) return;  // an item of an earlier address
  if (!item.orders) {
    // A failed update changes only the status; the rows from the last good one stay.
    set_status(t("acc_status_err", {{"e", item.orders.error()}}), StatusKind::Error);
  } else {
    orders_ = *item.orders;
    // Must run after orders_ is replaced, as it compares with the new list. With 7 and 9 held and
    // a list that still has 9 but not 7, only 9 stays held.
    std::erase_if(cancels_done_, [this](std::uint64_t oid) {
      return std::ranges::none_of(orders_, [oid](const OpenOrder& o) { return o.oid == oid; });
    });
    set_status(t("q_status_ok"), StatusKind::Ok);
  }
  host_->repaint();
}

// A new market disarms the confirmation, so a second press cannot send an order for a coin other
// than the one the first press was made on. Choosing the same coin again returns early and leaves
// an armed confirmation as it is.
void TradePanel::set_market(const std::string& coin) {
  if (market_ == coin) return;
  market_ = coin;
  confirm_armed_ = false;
  host_->repaint();
}

// Until the inputs are marked as created both values read as empty, whatever the text fields hold.
std::string TradePanel::px_value() const { return inputs_created_ ? trimmed(px_text_) : std::string(); }
std::string TradePanel::sz_value() const { return inputs_created_ ? trimmed(sz_text_) : std::string(); }

// Sending takes two presses: the first passes the checks and arms, the second, within
// kConfirmWindowMs, passes them again and sends. Presses while an order is on its way are ignored,
// as sending_ stays set until apply_place_result(). Changing side, reduce-only, time in force or
// market disarms, so the next press arms afresh.
void TradePanel::submit() {
  if (sending_) return;
  if (!market_) {
    set_status(t("tr_no_coin"), StatusKind::Error);
    host_->repaint();
    return;
  }
  order_gate::OrderDraft order{*market_, px_value(), sz_value(), is_buy_, reduce_only_, tif_};
  // The wallet itself, not the panel's copy: a key removed elsewhere refuses at once.
  const bool has_wallet = deps_.wallet->agent_address().has_value();
  // Checked on both presses, because the price, the size or the wallet may have changed since the
  // first. A rejection disarms as well.
  const auto checked = order_gate::check(order, has_wallet, std::nullopt);
  if (!checked.ok()) {
    confirm_armed_ = false;
    auto message = order_gate::Reject::message(checked.reject());
    set_status(message, StatusKind::Error);
    host_->toast(ToastTone::Warning, std::move(message));
    host_->repaint();
    return;
  }
  if (!confirm_armed_) {
    confirm_armed_ = true;
    // Each arming gets its own number so that an old timer cannot end a newer one. Press (1),
    // switch side, press again (2): when the first timer fires, confirm_seq_ is 2 and no longer
    // matches its 1, so the second window runs its full length.
    const std::uint64_t seq = ++confirm_seq_;
    std::weak_ptr<TradePanel> weak = weak_from_this();
    host_->run_after(kConfirmWindowMs, [weak, seq] {
      auto p = weak.lock();
      if (!p || !p->confirm_armed_ || p->confirm_seq_ != seq) return;
      p->confirm_armed_ = false;
      p->host_->repaint();
    });
    host_->repaint();
    return;
  }
  confirm_armed_ = false;
  // Set before place() is called, so no further press gets through from here on.
  sending_ = true;
  set_status(t("tr_sending"), StatusKind::Neutral);
  host_->repaint();
  auto rx = deps_.place(std::move(order));
  std::weak_ptr<TradePanel> weak = weak_from_this();
  keep_waiter([&](std::uint64_t id) {
    // Shared by both callbacks. If the channel closes without a result, the end callback sees
    // false and supplies an interrupted error; otherwise sending_ would stay set and block every
    // later submit.
    auto answered = std::make_shared<bool>(false);
    return posted_drain::drain(
        [host = host_](std::function<void()> fn) { host->post(std::move(fn)); }, std::move(rx),
        [weak, answered](order_exec::PlaceResult r) {
          *answered = true;
          if (auto p = weak.lock()) p->apply_place_result(r);
        },
        [weak, answered, id] {
          auto p = weak.lock();
          if (!p) return;
          if (!*answered)
            p->apply_place_result(std::unexpected(order_exec::ExecError{std::string(order_exec::kInterruptedText)}));
          p->drop_waiter(id);
        });
  });
}

// Clears sending_ first, whatever the result, which lets the next submit() through. An error can
// arrive in two ways, as a failed call or as an Error outcome inside a good answer, and both end
// as an error status and a warning toast.
void TradePanel::apply_place_result(const order_exec::PlaceResult& result) {
  sending_ = false;
  if (!result) {
    set_status(result.error().text, StatusKind::Error);
    host_->toast(ToastTone::Warning, result.error().text);
  } else if (auto* r = std::get_if<order_exec::OrderOutcome::Resting>(&result->value)) {
    set_status(t("tr_resting", {{"oid", std::to_string(r->oid)}}), StatusKind::Ok);
    host_->toast(ToastTone::Success, status_);
  } else if (auto* f = std::get_if<order_exec::OrderOutcome::Filled>(&result->value)) {
    set_status(t("tr_filled", {{"sz", f->total_sz}, {"px", f->avg_px}}), StatusKind::Ok);
    host_->toast(ToastTone::Success, status_);
  } else {
    const auto& e = std::get<order_exec::OrderOutcome::Error>(result->value);
    set_status(e.text, StatusKind::Error);
    host_->toast(ToastTone::Warning, e.text);
  }
  host_->repaint();
}

// Allows one cancel per order at a time. The id sits in cancels_running_ until the answer, then
// after a success in cancels_done_ while the row is still listed; a press in either state is
// ignored. If the feed dropped the row before the answer came, the id is not held at all.
void TradePanel::cancel(const std::string& coin, std::uint64_t oid) {
  if (cancels_running_.contains(oid) || cancels_done_.contains(oid)) return;
  cancels_running_.insert(oid);
  auto rx = deps_.cancel(coin, oid);
  std::weak_ptr<TradePanel> weak = weak_from_this();
  keep_waiter([&](std::uint64_t id) {
    auto answered = std::make_shared<bool>(false);
    auto apply = [oid](TradePanel& p, const order_exec::CancelResult& r) {
      p.cancels_running_.erase(oid);
      // Held until the feed drops the row; a failed cancel may be tried again at once.
      if (r && std::ranges::any_of(p.orders_, [oid](const OpenOrder& o) { return o.oid == oid; }))
        p.cancels_done_.insert(oid);
      if (r) {
        p.set_status(t("tr_canceled"), StatusKind::Ok);
        p.host_->toast(ToastTone::Success, p.status_);
      } else {
        p.set_status(r.error().text, StatusKind::Error);
        p.host_->toast(ToastTone::Warning, r.error().text);
      }
      p.host_->repaint();
    };
    return posted_drain::drain(
        [host = host_](std::function<void()> fn) { host->post(std::move(fn)); }, std::move(rx),
        [weak, answered, apply](order_exec::CancelResult r) {
          *answered = true;
          if (auto p = weak.lock()) apply(*p, r);
        },
        [weak, answered, apply, id] {
          auto p = weak.lock();
          if (!p) return;
          // A channel that closes unanswered counts as a failed cancel. That removes the running
          // id, so the order can be cancelled again.
          if (!*answered) apply(*p, std::unexpected(order_exec::ExecError{std::string(order_exec::kInterruptedText)}));
          p->drop_waiter(id);
        });
  });
}

void TradePanel::import_wallet_key(std::string& text) {
  auto r = deps_.wallet->import_key(text);
  if (r) {
    // Address and generation are taken over at once, so the next poll() finds nothing new. On
    // failure the panel keeps the address it had.
    agent_address_ = *r;
    wallet_generation_ = deps_.wallet->generation();
    if (inputs_created_) host_->clear_key_input();
    host_->toast(ToastTone::Success, t("tr_key_ok", {{"addr", account_data::short_address(*r)}}));
  } else {
    host_->toast(ToastTone::Warning, t("tr_key_bad") + "：" + r.error());
  }
  host_->repaint();
}

// The panel's copy is dropped only after the wallet reports success; on failure the address stays
// on show.
void TradePanel::remove_wallet() {
  auto r = deps_.wallet->clear();
  if (r) {
    agent_address_.reset();
    wallet_generation_ = deps_.wallet->generation();
    host_->toast(ToastTone::Success, t("tr_cleared"));
  } else {
    host_->toast(ToastTone::Warning, r.error());
  }
  host_->repaint();
}

// `switch_account` is true only for the UseConnected action, which the banner offers on an address
// mismatch; first starts, invitations and retries pass false. The generation is read after the
// start so that poll() does not repaint a second time for it.
void TradePanel::start_approval(bool switch_account) {
  auto browser = deps_.approval_browser ? deps_.approval_browser() : std::nullopt;
  deps_.start_approval(std::move(browser), switch_account);
  approval_generation_ = deps_.approval_snapshot().generation;
  host_->repaint();
}

void TradePanel::dismiss_approval() {
  deps_.dismiss_approval();
  approval_generation_ = deps_.approval_snapshot().generation;
  host_->repaint();
}

// Does not repaint: the redraw comes from poll() once the flow's generation moves.
void TradePanel::cancel_approval() { deps_.cancel_approval(); }

void TradePanel::copy_approval_link(const std::string& link) {
  host_->copy_text(link);
  host_->toast(ToastTone::Success, t("ap_copied"));
}

// nullopt is the value of the default-browser chip. The repaint moves the selection to the chosen
// chip.
void TradePanel::choose_browser(std::optional<std::string> browser) {
  if (deps_.set_approval_browser) deps_.set_approval_browser(std::move(browser));
  host_->repaint();
}

void TradePanel::run_banner_action(const BannerButton& button) {
  switch (button.action) {
    case BannerAction::Start: start_approval(false); break;
    case BannerAction::UseConnected: start_approval(true); break;
    case BannerAction::Dismiss: dismiss_approval(); break;
    case BannerAction::Cancel: cancel_approval(); break;
    case BannerAction::Copy: copy_approval_link(button.link); break;
  }
}

void TradePanel::select_side(bool is_buy) {
  is_buy_ = is_buy;
  confirm_armed_ = false;
  host_->repaint();
}

void TradePanel::toggle_reduce_only() {
  reduce_only_ = !reduce_only_;
  confirm_armed_ = false;
  host_->repaint();
}

void TradePanel::cycle_tif() {
  // Each press goes one step: Gtc to Alo, Alo to Ioc, Ioc back to Gtc.
  tif_ = tif_ == Tif::Gtc ? Tif::Alo : tif_ == Tif::Alo ? Tif::Ioc : Tif::Gtc;
  confirm_armed_ = false;
  host_->repaint();
}

void TradePanel::open_key_row() {
  key_entry_open_ = true;
  host_->repaint();
}

std::string TradePanel::header_coin() const { return market_ ? *market_ : t("tr_no_coin"); }

std::string TradePanel::submit_label() const {
  if (sending_) return t("tr_sending");
  if (confirm_armed_) return t("tr_confirm");
  return t(is_buy_ ? "tr_submit_buy" : "tr_submit_sell", {{"coin", header_coin()}});
}

std::string TradePanel::notional_line() const {
  return t("tr_notional", {{"n", notional_number(px_value(), sz_value())}});
}

// A known address wins over an open key row. Importing a key therefore hides the entry field, and
// removing the wallet brings it back while key_entry_open_ is set.
WalletRow TradePanel::wallet_row() const {
  if (agent_address_) return WalletRow::Address;
  return key_entry_open_ ? WalletRow::KeyEntry : WalletRow::Prompt;
}

// Maps the flow's stage to a plain Banner value, which the view compares with the last one to
// decide on a rebuild. `has_agent_key` matters only in the Idle stage, where it decides between
// the offer to enable trading and the builder invitation.
Banner TradePanel::render_approval(bool has_agent_key) const {
  namespace st = approval_flow::stage;
  const auto snap = deps_.approval_snapshot();
  const auto builder = deps_.builder_address ? deps_.builder_address() : std::nullopt;
  Banner b;
  b.shown = true;
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // These tests must be `if constexpr`: the branches read members such as `message` or
        // `connected` that only some stages have, and a plain `if` would not compile.
        if constexpr (std::is_same_v<S, st::Idle>) {
          if (!has_agent_key) {
            b.accent = Role::Accent;
            b.lines = {{t("ap_enable"), Role::Text}, {t(builder ? "ap_enable_hint" : "ap_enable_hint_1"), Role::Muted}};
            const auto names = deps_.installed_browsers ? deps_.installed_browsers() : std::vector<std::string>{};
            // With fewer than two browsers there is nothing to choose. With A and B installed and
            // B saved, the chips are default, A and B, and B is selected; a saved name that is not
            // installed selects none.
            if (names.size() >= 2) {
              const auto chosen = deps_.approval_browser ? deps_.approval_browser() : std::nullopt;
              b.chips.push_back({std::nullopt, t("ap_browser_default"), !chosen});
              for (const auto& n : names) b.chips.push_back({n, n, chosen == n});
            }
            b.buttons = {{"ap-start", t("ap_enable"), BannerAction::Start, {}}};
            return;
          }
          const auto known = deps_.known_builder_approval ? deps_.known_builder_approval() : std::nullopt;
          // `known` is an optional, and an unset one also compares unequal to true. The invitation
          // thus shows for an unknown approval as well as a refused one, and only a known true
          // hides it.
          if (builder && known != true) {
            b.accent = Role::Muted;
            b.lines = {{t("ap_invite"), Role::Muted}};
            b.buttons = {{"ap-invite", t("ap_invite_go"), BannerAction::Start, {}}};
            return;
          }
          b = Banner{};
        } else if constexpr (std::is_same_v<S, st::Starting> || std::is_same_v<S, st::WaitingWallet> ||
                             std::is_same_v<S, st::WaitingSignature> || std::is_same_v<S, st::Submitting>) {
          const char* key = std::is_same_v<S, st::Starting>           ? "ap_starting"
                            : std::is_same_v<S, st::WaitingWallet>    ? "ap_waiting_wallet"
                            : std::is_same_v<S, st::WaitingSignature> ? "ap_waiting_sig"
                                                                      : "ap_submitting";
          b.accent = Role::Accent;
          b.lines = {{t(key), Role::Text}, {t("ap_warn_localhost"), Role::Muted}};
          // The button carries its own copy of the link, so a click copies the one it was drawn
          // with.
          if (snap.url) b.buttons.push_back({"ap-copy", t("ap_copy_url"), BannerAction::Copy, *snap.url});
          b.buttons.push_back({"ap-cancel", t("ap_cancel"), BannerAction::Cancel, {}});
        } else if constexpr (std::is_same_v<S, st::Confirmed>) {
          b.accent = Role::Up;
          b.lines = {{t("ap_confirmed"), Role::Text}};
          b.buttons = {{"ap-ok", t("ap_dismiss"), BannerAction::Dismiss, {}}};
        } else if constexpr (std::is_same_v<S, st::TradingOnly>) {
          b.accent = Role::Gold;
          b.lines = {{t("ap_trading_only"), Role::Text}, {s.message, Role::Muted}};
          b.buttons = {{"ap-retry-fee", t("ap_retry"), BannerAction::Start, {}},
                       {"ap-to-ok", t("ap_dismiss"), BannerAction::Dismiss, {}}};
        } else if constexpr (std::is_same_v<S, st::AddressMismatch>) {
          b.accent = Role::Gold;
          const auto c = account_data::short_address(s.connected);
          const auto g = account_data::short_address(s.configured);
          b.lines = {{t("ap_mismatch", {{"connected", c}, {"configured", g}}), Role::Text}};
          b.buttons = {{"ap-use-connected", t("ap_mismatch_ok"), BannerAction::UseConnected, {}},
                       {"ap-mm-no", t("ap_cancel"), BannerAction::Dismiss, {}}};
        } else {
          // Makes a newly added stage fail to compile here instead of being shown as a failure.
          static_assert(std::is_same_v<S, st::Failed>);
          b.accent = Role::Down;
          b.lines = {{t("ap_failed", {{"e", s.message}}), Role::Text}};
          b.buttons = {{"ap-retry", t("ap_retry"), BannerAction::Start, {}},
                       {"ap-fail-ok", t("ap_dismiss"), BannerAction::Dismiss, {}}};
        }
      },
      snap.stage);
  return b;
}

}  // namespace quillmarch::trade_panel
