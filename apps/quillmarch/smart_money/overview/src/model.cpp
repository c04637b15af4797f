/*
 * Runs the overview panel's state: which wallet is shown, its snapshot, and what the view and
 * other panels are told. Choosing a wallet goes through select_address_inner, which compares
 * address, policy and note with the current state and decides between a new load and a mere
 * announcement. The loader answers through apply_snapshot, which installs the result and starts
 * following the live stream; each live update then changes that snapshot and advances the live
 * counters. Those counters let a later load tell whether updates arrived while it was fetching.
 * Changes of state end in notify, and old snapshots are handed to the host for release instead of
 * being dropped in place.
 */
#include <quillmarch/smart_money/overview/model.hpp>

#include <algorithm>
#include <utility>

#include <quillmarch/posted_drain.hpp>
#include <quillmarch/smart_money/live/apply.hpp>
#include <quillmarch/smart_money/live/shared_snapshots.hpp>
#include <quillmarch/smart_money/overview/context_gate.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::overview {

using positions::same_address;

namespace {

// Serves both as the text searched for in the warnings and as the text shown in the status line.
constexpr std::string_view kRateLimited = "API过多限流警告";

// An entry whose policy cannot be read falls back to the default policy instead of failing the
// selection.
SnapshotPolicy policy_of(const SmartAddress& entry) {
  auto p = entry.snapshot_policy();
  return p ? std::move(*p) : SnapshotPolicy{};
}

const SmartAddress* find_address_in(const std::vector<SmartAddress>& entries, std::string_view address) {
  for (const auto& e : entries)
    if (same_address(e.address, address)) return &e;
  return nullptr;
}

const SmartAddress* selected_entry(const AddressBook& book) { return find_address_in(book.addresses, book.selected); }

// Null for any policy other than a pinned analysis, so callers test the pointer before comparing
// run ids.
const SnapshotPolicy::PinnedAnalysis* pinned(const SnapshotPolicy& p) {
  return std::get_if<SnapshotPolicy::PinnedAnalysis>(&p.value);
}

}  // namespace

std::string snapshot_status(const SmartMoneySnapshot& s) {
  std::string out = short_addr(s.address);
  out += " · ";
  out += std::to_string(s.account.coin_count);
  out += "币种 · ";
  out += std::to_string(s.account.order_count);
  out += "订单";
  out += data::history_state_suffix(s.history_state);
  // A rate-limit warning takes the place of the count. Three warnings with one of them about rate
  // limits show " · API过多限流警告"; three others show " · 3警告".
  const bool limited = std::any_of(s.warnings.begin(), s.warnings.end(),
                                   [](const std::string& w) { return w.find(kRateLimited) != std::string::npos; });
  if (limited) {
    out += " · ";
    out += kRateLimited;
  } else if (!s.warnings.empty()) {
    out += " · ";
    out += std::to_string(s.warnings.size());
    out += "警告";
  }
  return out;
}

// Relies on member order: host_ and state_ are declared before loader_ and so exist when it is
// built from them. The loader gets host_, not the parameter, which has already been moved from.
SmartMoneyOverviewPanel::SmartMoneyOverviewPanel(std::shared_ptr<OverviewHost> host)
    : host_(std::move(host)),
      loader_(
          host_,
          {state_.load_generation, state_.address, state_.note, state_.policy, state_.live_counters, state_.live_key},
          {[this](const std::string& address, SnapshotResult result, const data::LiveCounters& at_fetch_start) {
             apply_snapshot(address, std::move(result), at_fetch_start);
           },
           [this](const live::SharedUpdate& update) { apply_live_update(update); }},
          // A stream's end drops the reader and keeps the key: the running subscription is
          // judged by its key alone.
          wallet_load::LiveKeyOnEnd::Keep) {}
SmartMoneyOverviewPanel::~SmartMoneyOverviewPanel() = default;

std::shared_ptr<SmartMoneyOverviewPanel> SmartMoneyOverviewPanel::create(std::shared_ptr<OverviewHost> host) {
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<SmartMoneyOverviewPanel> p(new SmartMoneyOverviewPanel(std::move(host)));
  // The owner can be set only once a shared_ptr exists, and it has to be set before start_load
  // below begins the first task.
  p->loader_.set_owner(p);
  auto [book, warning] = address_prefs::load_with_warning();
  auto& s = p->state_;
  s.addresses = book.addresses;
  const SmartAddress* entry = selected_entry(book);
  if (!entry && !book.addresses.empty()) entry = &book.addresses.front();
  if (entry) {
    s.address = entry->address;
    s.note = entry->note;
    s.policy = policy_of(*entry);
  }
  // A book with exactly one wallet opens expanded; an empty book or one with several starts
  // collapsed.
  s.collapsed = book.addresses.size() != 1;
  s.address_warning = std::move(warning);
  p->start_load(kSwitchDelayMs, false);
  return p;
}

// ---- loading ----------------------------------------------------------------------------------

void SmartMoneyOverviewPanel::start_load(std::uint64_t delay_ms, bool force) { loader_.start(delay_ms, force); }

// Ties a loaded analysis to the import that asked for it. The operation id is set when address,
// run id, generation time and the reuse proof all agree; otherwise it is cleared, so an id from
// another import cannot stay on the snapshot. The id is part of the context fingerprint, so
// linking must come before record_overview_context.
void SmartMoneyOverviewPanel::link_import(SmartMoneySnapshot& snapshot) const {
  if (!snapshot.analysis) return;
  auto& a = *snapshot.analysis;
  auto& proof = a.reuse_proof;
  const auto& imp = state_.pending_import;
  if (imp && same_address(imp->address, snapshot.address) && a.run_id == imp->analysis_run_id &&
      a.generated_at_ms == imp->generated_at_ms && proof.analysis_run_hit != 0 &&
      proof.scope == "pinned_discovery_route") {
    proof.overview_first_usable = true;
    proof.import_operation_id = imp->operation_id;
  } else {
    proof.overview_first_usable = true;
    proof.import_operation_id.reset();
  }
}

void SmartMoneyOverviewPanel::apply_snapshot(const std::string& address, SnapshotResult result,
                                             const data::LiveCounters& at_fetch_start) {
  // A result for a wallet the user has since left is dropped without touching the state.
  if (address != state_.address) return;
  if (auto* error = std::get_if<std::string>(&result)) {
    // The snapshot already on show, if there is one, stays in place, so a failed refresh changes
    // the status but not the figures.
    state_.load_state = OverviewLoadState::Error;
    state_.status = "smart money failed: " + *error;
    notify();
    return;
  }
  auto fresh = std::make_shared<SmartMoneySnapshot>(std::move(std::get<SmartMoneySnapshot>(result)));
  // state_.live_counters moves with every live update applied here, so a difference from
  // at_fetch_start shows that the old snapshot took updates during the fetch. The old one must
  // still be in snapshot_ at this point.
  if (snapshot_) data::merge_live_state_if_changed(*snapshot_, *fresh, at_fetch_start, state_.live_counters);
  positions::apply_snapshot_note(*fresh, state_.note);
  link_import(*fresh);
  // Adoption may hand back a different object that is already held, and the duplicate is then
  // released. The merge, note and import link are therefore done first, while fresh belongs to
  // this call alone.
  if (auto held = live::adopt_snapshot(fresh); held != fresh) host_->release_later(std::exchange(fresh, held));
  // From here on snapshot_ is the new one. The status, overlay, logos and live reader below all
  // read it, so none of them may move above this line.
  if (auto old = std::exchange(snapshot_, std::move(fresh))) host_->release_later(std::move(old));
  record_overview_context(*snapshot_);
  state_.status = snapshot_status(*snapshot_);
  emit_overlay();
  host_->register_market_universes(snapshot_->market_universes);
  host_->baseline_activity(*snapshot_);
  loader_.follow_live(*snapshot_);
  refresh_logos();
  state_.load_state = OverviewLoadState::Ready;
  notify();
}

// Needs an installed snapshot, as snapshot_ is read without a check. A coin is requested at most
// once in the panel's life, even if its logo never arrives, so repeated loads do not ask again.
void SmartMoneyOverviewPanel::refresh_logos() {
  std::vector<std::string> wanted;
  for (const auto& c : snapshot_->coin_summaries) {
    if (host_->has_logo(c.coin)) continue;
    if (state_.requested_logos.insert(c.coin).second) wanted.push_back(c.coin);
  }
  if (wanted.empty()) return;
  auto rx = host_->refresh_logos(wanted);
  // One watcher is enough for the panel. Later calls still request their coins, but their receiver
  // is dropped and no second task starts.
  if (!background_tasks_.empty()) return;
  std::weak_ptr<SmartMoneyOverviewPanel> weak = weak_from_this();
  // The watcher holds the host strongly, to post to it, but the panel weakly, so a waiting task
  // does not keep a closed panel alive.
  background_tasks_.push_back(
      posted_drain::watch([host = host_](std::function<void()> fn) { host->post(std::move(fn)); }, std::move(rx),
                          [weak] {
                            if (auto self = weak.lock()) self->host_->repaint();
                          }));
}

// Every in-place change has to go through here: the snapshot may be shared with events or other
// panels, which must not see it change under them.
SmartMoneySnapshot& SmartMoneyOverviewPanel::own_snapshot() { return live::writable_snapshot(snapshot_); }

void SmartMoneyOverviewPanel::apply_live_update(const live::SharedUpdate& update) {
  if (!snapshot_ || !update) return;
  host_->observe_live_update(snapshot_->address, *update);
  // Folding may put another object into snapshot_; the one it replaced comes back in the result
  // and goes to the host for release.
  auto folded = live::fold_shared(snapshot_, update);
  if (folded.replaced) host_->release_later(std::move(folded.replaced));
  after_live_update(folded.changed, folded.category);
}

void SmartMoneyOverviewPanel::apply_live_update(const live::LiveUpdate& update) {
  if (!snapshot_) return;
  host_->observe_live_update(snapshot_->address, update);
  const auto [rounds_changed, category] = live::apply_tracked(own_snapshot(), update);
  after_live_update(rounds_changed, category);
}

// The category is counted even when no round changed, since the merge after a fetch depends on the
// counters. The overlay is costlier and is sent only for changed rounds.
void SmartMoneyOverviewPanel::after_live_update(bool rounds_changed, std::uint8_t category) {
  live::count_category(state_.live_counters, category);
  state_.status = snapshot_status(*snapshot_);
  if (rounds_changed) emit_overlay();
  notify();
}

void SmartMoneyOverviewPanel::emit_overlay() {
  if (!snapshot_) return;
  // The event shares the snapshot and goes with this call, so that a panel holding the only
  // other reference changes the snapshot in place again.
  OverviewEvent e{event::ChartOverlay{}};
  auto& overlay = std::get<event::ChartOverlay>(e).overlay;
  overlay.wallet = snapshot_->address;
  overlay.note = state_.note;
  overlay_builder_.fill(snapshot_, overlay);
  host_->raise(e);
}

void SmartMoneyOverviewPanel::notify() { loader_.notify(); }

// Leaves snapshot_ null, so live updates are ignored and no overlay goes out until the next load
// is applied. It also means that load has no earlier snapshot to merge from.
void SmartMoneyOverviewPanel::clear_wallet_view() {
  state_.coin_filter.reset();
  state_.day_filter.reset();
  if (snapshot_) host_->release_later(std::exchange(snapshot_, nullptr));
  loader_.stop_live();
}

// ---- wallets ----------------------------------------------------------------------------------

void SmartMoneyOverviewPanel::select_address_inner(const std::string& address, const std::string& note, bool force) {
  // The policy comes from the panel's own list, so a new book has to be in state_.addresses before
  // this call. An address not listed gets the default policy.
  const SmartAddress* entry = find_address_in(state_.addresses, address);
  SnapshotPolicy policy = entry ? policy_of(*entry) : SnapshotPolicy{};
  const bool policy_changed = !(policy == state_.policy);
  if (state_.pending_import) {
    const auto& imp = *state_.pending_import;
    const auto* pin = pinned(policy);
    // A pending import survives only while the selection still means that import: same wallet,
    // pinned to the same run id and the same generation time. Any other choice drops it, so a
    // later load is not credited to it.
    const bool keeps = same_address(imp.address, address) && pin && pin->run_id == imp.analysis_run_id &&
                       pin->generated_at_ms == imp.generated_at_ms;
    if (!keeps) state_.pending_import.reset();
  }
  if (!same_address(address, state_.address)) {
    state_.address = address;
    state_.note = note;
    state_.policy = std::move(policy);
    clear_wallet_view();
    state_.load_state = OverviewLoadState::Loading;
    state_.status = "smart money pending";
    start_load(kSwitchDelayMs, false);
    host_->raise(event::AddressSelected{});
    notify();
    return;
  }
  // The same wallet is chosen again. A new note is written into the existing snapshot, with no
  // need to fetch anything.
  const bool note_changed = note != state_.note;
  if (note_changed) {
    state_.note = note;
    if (snapshot_) positions::apply_snapshot_note(own_snapshot(), note);
  }
  if (policy_changed) {
    // The figures on show belong to another analysis, so the view is cleared as for a new wallet.
    // The load starts at once, without the delay that is meant for rapid switching.
    state_.policy = std::move(policy);
    clear_wallet_view();
    state_.load_state = OverviewLoadState::Loading;
    state_.status = "smart money loading exact analysis policy";
    start_load(0, false);
    host_->raise(event::AddressSelected{});
  } else if (note_changed || force) {
    // No load is needed: the wallet is announced and its overlay sent again, which also carries a
    // changed note. Without force and without any change, only the notify below happens.
    host_->raise(event::AddressSelected{});
    emit_overlay();
  }
  notify();
}

// Called after a successful read or save, so messages left by earlier failures are cleared. The
// list is copied, which lets callers move their book into an event afterwards.
void SmartMoneyOverviewPanel::take_book(const AddressBook& book) {
  state_.addresses = book.addresses;
  state_.address_warning.reset();
  state_.address_error.reset();
}

// Storage failures, known by their prefix, become the lasting warning about the book. Everything
// else becomes the input error, which disappears as soon as the address input is edited.
void SmartMoneyOverviewPanel::route_error(std::string error) {
  if (error.starts_with(kStorageFailurePrefix))
    state_.address_warning = std::move(error);
  else
    state_.address_error = std::move(error);
  notify();
}

void SmartMoneyOverviewPanel::select_address(const std::string& address, const std::string& note) {
  auto saved = address_prefs::select_existing(address);
  if (!saved) return route_error(std::move(saved.error()));
  const SmartAddress* found = selected_entry(*saved);
  const SmartAddress entry = found ? *found : SmartAddress::make(address, note);
  take_book(*saved);
  select_address_inner(entry.address, entry.note, true);
  host_->raise(event::AddressBookChanged{SmartMoneyAddressBookChanged{std::move(*saved), entry}});
}

// Takes over a book changed elsewhere. It raises no AddressBookChanged itself, so panels passing
// books to each other do not set off an endless exchange.
void SmartMoneyOverviewPanel::apply_address_book(const AddressBook& book, const std::optional<SmartAddress>& selected,
                                                 const std::optional<SmartMoneyImportOperation>& import) {
  state_.addresses = book.addresses;
  const SmartAddress* chosen = selected ? find_address_in(book.addresses, selected->address) : nullptr;
  // The import is stored before select_address_inner runs, which checks it again and keeps it for
  // the load it may start. An import that does not match the entry's pinned analysis is ignored.
  if (import && chosen) {
    const SnapshotPolicy policy = policy_of(*chosen);
    const auto* pin = pinned(policy);
    if (pin && same_address(import->address, selected->address) && pin->run_id == import->analysis_run_id &&
        pin->generated_at_ms == import->generated_at_ms)
      state_.pending_import = *import;
  }
  state_.address_warning.reset();
  if (chosen) {
    const SmartAddress entry = *chosen;
    return select_address_inner(entry.address, entry.note, true);
  }
  if (book.addresses.empty()) return notify();
  // With no usable selection the shown wallet stays, if still listed, and force is off so that an
  // unchanged entry causes no reload and no new overlay.
  if (const SmartAddress* current = find_address_in(book.addresses, state_.address)) {
    const SmartAddress entry = *current;
    return select_address_inner(entry.address, entry.note, false);
  }
  const SmartAddress* fallback = selected_entry(book);
  // front() is valid because an empty book has already returned above.
  const SmartAddress entry = fallback ? *fallback : book.addresses.front();
  select_address_inner(entry.address, entry.note, true);
}

// Returns false and changes nothing when the address is not the one on show. Otherwise the view is
// emptied and loaded without force, unlike refresh, which forces the load and keeps the old
// figures visible.
bool SmartMoneyOverviewPanel::reload_from_cache_if_current(std::string_view address) {
  if (!same_address(address, state_.address)) return false;
  clear_wallet_view();
  state_.load_state = OverviewLoadState::Loading;
  state_.status = "smart money loading cached history";
  start_load(0, false);
  host_->raise(event::AddressSelected{});
  notify();
  return true;
}

// The snapshot and the live reader are left alone, so figures stay visible and apply_snapshot can
// merge in live updates that arrive during the fetch. Dropping the pending import keeps the forced
// load from being linked to it.
void SmartMoneyOverviewPanel::refresh() {
  state_.pending_import.reset();
  state_.coin_filter.reset();
  state_.day_filter.reset();
  state_.load_state = OverviewLoadState::Loading;
  state_.status = "smart money loading";
  start_load(0, true);
  notify();
}

void SmartMoneyOverviewPanel::copy_text(const std::string& text) {
  host_->set_clipboard(text);
  state_.copied_text = text;
  // Copying at 0 ms and again at 1000 ms gives generations 1 and 2. A first timer firing at 1500
  // ms sees 2 and leaves the feedback alone; the second clears it at 2500 ms.
  const std::uint64_t generation = ++state_.copy_generation;
  notify();
  std::weak_ptr<SmartMoneyOverviewPanel> weak = weak_from_this();
  // Each copy's own timer: the earlier one, still running, finds the counter moved on.
  copy_task_ = host_->start_timer(kCopyFeedbackMs, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->state_.copy_generation != generation) return;
    self->state_.copied_text.reset();
    self->notify();
  });
}

// ---- filters ----------------------------------------------------------------------------------

void SmartMoneyOverviewPanel::set_coin_filter(std::optional<std::string> coin) {
  state_.coin_filter = std::move(coin);
  notify();
}

void SmartMoneyOverviewPanel::set_day_filter(std::optional<DayNumber> day) {
  state_.day_filter = day;
  notify();
}

void SmartMoneyOverviewPanel::set_collapsed(bool collapsed) {
  state_.collapsed = collapsed;
  notify();
}

// ---- reports ----------------------------------------------------------------------------------

vorn_mcp::ui_control::UiPanelRuntimeState SmartMoneyOverviewPanel::mcp_runtime_state() const {
  using vorn_mcp::ui_control::UiRuntimePhase;
  vorn_mcp::ui_control::UiPanelRuntimeState r;
  switch (state_.load_state) {
    case OverviewLoadState::Loading: r.phase = UiRuntimePhase::Loading; break;
    case OverviewLoadState::Ready: r.phase = UiRuntimePhase::Ready; break;
    case OverviewLoadState::Error: r.phase = UiRuntimePhase::Error; break;
  }
  r.status = state_.status;
  r.coin = state_.coin_filter;
  r.address = state_.address;
  // The count follows the snapshot, not the phase: during a refresh the report says Loading and
  // still gives the old order count, while after a wallet switch it is left unset.
  if (snapshot_) r.item_count = snapshot_->account.order_count;
  return r;
}

}  // namespace quillmarch::smart_money::overview
