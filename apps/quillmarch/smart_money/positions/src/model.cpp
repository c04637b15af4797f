/*
 * Holds the state of the positions panel and applies what changes it: loaded snapshots, live
 * updates, wallet switches, filters and row clicks. A load runs through loader_, whose callbacks
 * bring back a snapshot or a live update; both end in an updated status and a notification. The
 * snapshot is shared with chart overlay events, so edits go through a writable copy and replaced
 * snapshots are handed to the host for later release. User actions change state_ first, then raise
 * events for other panels or notify, and actions that name a wallet make it current before setting
 * filters.
 */
#include <quillmarch/smart_money/positions/model.hpp>

#include <utility>
#include <variant>

#include <quillmarch/smart_money/live/apply.hpp>
#include <quillmarch/smart_money/live/shared_snapshots.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::positions {

namespace {

constexpr std::string_view kPolicyFailed = "positions address policy failed: ";

std::optional<SnapshotPolicy> policy_or_none(const SmartAddress& entry) {
  auto p = entry.snapshot_policy();
  // An entry whose policy cannot be built yields nothing, and the error text is dropped; callers
  // that need to show it call snapshot_policy() themselves.
  if (!p) return std::nullopt;
  return std::move(*p);
}

// The result points into book.addresses, so it is valid only while that book lives and its list is
// left unchanged. The first matching entry wins.
const SmartAddress* find_entry(const AddressBook& book, std::string_view address) {
  for (const auto& e : book.addresses)
    if (same_address(e.address, address)) return &e;
  return nullptr;
}

}  // namespace

PositionsModel::PositionsModel(std::shared_ptr<PositionsHost> host)
    : host_(std::move(host)),
      loader_(
          host_,
          {state_.load_seq, state_.address, state_.note, state_.snapshot_policy, state_.live_counts, state_.live_key},
          {[this](const std::string& address, SnapshotResult result, const LiveCounters& at_fetch_start) {
             apply_snapshot(address, std::move(result), at_fetch_start);
           },
           [this](const live::SharedUpdate& update) { apply_live_update(update); }},
          // The key is forgotten with its reader, so that the next snapshot of the wallet
          // subscribes again instead of counting on a reader that has ended.
          wallet_load::LiveKeyOnEnd::Forget) {}
PositionsModel::~PositionsModel() = default;

std::shared_ptr<PositionsModel> PositionsModel::create(std::shared_ptr<PositionsHost> host) {
  std::shared_ptr<PositionsModel> m(new PositionsModel(std::move(host)));
  // The owner can be set only once a shared_ptr to the model exists, so this cannot move into the
  // constructor. It comes before start_load so that the first load already has an owner.
  m->loader_.set_owner(m);
  const AddressBook book = m->host_->load_book();
  const SmartAddress* entry = find_entry(book, book.selected);
  // When the selected address is not in the book, the first entry is used. With an empty book the
  // address stays as state_ initialises it, and the load is still started.
  if (!entry && !book.addresses.empty()) entry = &book.addresses.front();
  if (entry) {
    m->state_.address = entry->address;
    m->state_.note = entry->note;
    m->state_.snapshot_policy = policy_or_none(*entry).value_or(SnapshotPolicy{});
  }
  m->start_load(kSwitchDelayMs, false);
  return m;
}

// ---- loading ----------------------------------------------------------------------------------

void PositionsModel::start_load(std::uint64_t delay_ms, bool force_fresh) { loader_.start(delay_ms, force_fresh); }

void PositionsModel::apply_snapshot(const std::string& address, SnapshotResult result,
                                    const LiveCounters& at_fetch_start) {
  // A result for a wallet that is no longer current is dropped, since the user may have switched
  // while the fetch ran.
  if (address != state_.address) return;
  if (auto* error = std::get_if<std::string>(&result)) {
    // A failed load leaves snapshot_ alone, so after a failed refresh the earlier data is still
    // held next to the error status.
    state_.load_state = PositionsLoadState::Failed;
    state_.status = "positions failed: " + *error;
    notify();
    return;
  }
  auto fresh = std::make_shared<SmartMoneySnapshot>(std::move(std::get<SmartMoneySnapshot>(result)));
  // Live updates may have arrived while the fetch ran. The old snapshot, the counters at fetch
  // start and the current counters go into the merge, which must happen before snapshot_ is
  // replaced below.
  if (snapshot_) data::merge_live_state_if_changed(*snapshot_, *fresh, at_fetch_start, state_.live_counts);
  apply_snapshot_note(*fresh, state_.note);
  // adopt_snapshot may hand back a different snapshot object to share. In that case fresh becomes
  // the shared one and the copy just built goes to the host for release, so the code below must
  // read fresh again and not an earlier pointer.
  if (auto held = live::adopt_snapshot(fresh); held != fresh) host_->release_later(std::exchange(fresh, held));
  state_.status = snapshot_status(*fresh);
  // The exchange installs the new snapshot and yields the old one in one step, leaving its release
  // to the host instead of freeing it here.
  if (auto old = std::exchange(snapshot_, std::move(fresh))) host_->release_later(std::move(old));
  emit_overlay();
  host_->register_market_universes(snapshot_->market_universes);
  // Comes after the merge and the swap, so live updates that follow are folded into the snapshot
  // just installed.
  loader_.follow_live(*snapshot_);
  state_.load_state = PositionsLoadState::Loaded;
  notify();
}

// The snapshot may be shared with overlay events and other holders, so code that edits it must
// take this reference and not write through snapshot_ directly. The call may put a different
// object into snapshot_, which makes older references to its contents unsuitable for reading the
// edit.
SmartMoneySnapshot& PositionsModel::own_snapshot() { return live::writable_snapshot(snapshot_); }

void PositionsModel::apply_live_update(const live::SharedUpdate& update) {
  // An update can arrive after drop_snapshot() and before the next load finishes; with nothing to
  // fold it into, it is skipped and not counted.
  if (!snapshot_ || !update) return;
  auto folded = live::fold_shared(snapshot_, update);
  // Folding may swap snapshot_ for another object; the one it displaced is released by the host.
  if (folded.replaced) host_->release_later(std::move(folded.replaced));
  after_live_update(folded.changed, folded.category);
}

void PositionsModel::apply_live_update(const live::LiveUpdate& update) {
  if (!snapshot_) return;
  const auto [changed, category] = live::apply_tracked(own_snapshot(), update);
  after_live_update(changed, category);
}

void PositionsModel::after_live_update(bool changed, std::uint8_t category) {
  // The category is counted even when the update changed nothing, because apply_snapshot passes
  // these counters to the merge. The overlay is rebuilt only on a real change, while listeners are
  // notified either way.
  live::count_category(state_.live_counts, category);
  state_.status = snapshot_status(*snapshot_);
  if (changed) emit_overlay();
  notify();
}

void PositionsModel::emit_overlay() {
  if (!snapshot_) return;
  // The event shares the snapshot and goes with this call, so that a panel holding the only
  // other reference changes the snapshot in place again.
  PanelEvent e{event::ChartOverlay{}};
  auto& overlay = std::get<event::ChartOverlay>(e).overlay;
  overlay.wallet = snapshot_->address;
  overlay.note = state_.note;
  overlay_builder_.fill(snapshot_, overlay);
  overlay.focus = state_.round_focus;
  host_->raise(e);
}

void PositionsModel::drop_snapshot() {
  // snapshot_ is null as soon as this returns, so code after it must not expect data until
  // apply_snapshot installs a new one.
  if (snapshot_) host_->release_later(std::exchange(snapshot_, nullptr));
}

void PositionsModel::notify() { loader_.notify(); }

void PositionsModel::reset_view() {
  // Leaves the coin and day filters alone; callers that want those cleared do it themselves.
  // Anyone setting a round focus must do so after this call, or it is lost.
  state_.round_focus.reset();
  state_.round_filter = false;
  state_.scroll_all_to_top();
}

// ---- wallets ----------------------------------------------------------------------------------

bool PositionsModel::update_note_identity(const std::string& note) {
  // Returns whether the note differed, and leaves notifying to the caller. The snapshot carries
  // the note too, so both copies are changed together.
  if (state_.note == note) return false;
  state_.note = note;
  if (snapshot_) apply_snapshot_note(own_snapshot(), note);
  return true;
}

void PositionsModel::set_address(const std::string& address, const std::string& note, const SnapshotPolicy& policy,
                                 bool force) {
  if (same_address(address, state_.address)) {
    const bool note_changed = update_note_identity(note);
    // Compared before the assignment below; afterwards the two would be equal and a changed policy
    // would never cause a reload.
    const bool policy_changed = !(policy == state_.snapshot_policy);
    state_.snapshot_policy = policy;
    // The same wallet is reloaded only when forced or when its policy changed. The load then
    // starts without the switch delay. A changed note alone needs no reload, and an identical call
    // does nothing visible.
    if (force || policy_changed) {
      state_.coin_filter.reset();
      state_.day_filter.reset();
      reset_view();
      drop_snapshot();
      state_.load_state = PositionsLoadState::Loading;
      state_.status = "positions loading cached history";
      start_load(0, false);
      notify();
    } else if (note_changed) {
      notify();
    }
    return;
  }
  state_.address = address;
  state_.note = note;
  state_.snapshot_policy = policy;
  // Coin and day filters belong to the previous wallet's view and are cleared with it; the tab,
  // time range and linked coin carry over.
  state_.coin_filter.reset();
  state_.day_filter.reset();
  reset_view();
  drop_snapshot();
  state_.load_state = PositionsLoadState::Loading;
  state_.status = "positions pending";
  start_load(kSwitchDelayMs, false);
  notify();
}

void PositionsModel::switch_address_from_book(const std::string& address, const std::string& note) {
  // Each failure below occurs before the wallet fields are written, so the current address, note
  // and snapshot stay and only the load state and status change.
  auto fail = [&](std::string_view error) {
    state_.load_state = PositionsLoadState::Failed;
    state_.status = std::string(kPolicyFailed) + std::string(error);
    notify();
  };
  auto book = host_->load_book_checked();
  if (!book) return fail(book.error());
  const SmartAddress* entry = find_entry(*book, address);
  if (!entry) return fail(kLinkedNotInBook);
  auto policy = entry->snapshot_policy();
  if (!policy) return fail(policy.error());
  state_.address = entry->address;
  // The book's note is preferred; one that is blank after trimming gives way to the note passed by
  // the caller.
  state_.note = unicode_text::trim(entry->note).empty() ? note : entry->note;
  state_.snapshot_policy = std::move(*policy);
  // Success leaves filters, focus and notify() to the caller, which sets the view it wants after
  // ensure_wallet returns.
  drop_snapshot();
  state_.load_state = PositionsLoadState::Loading;
  state_.status = "positions pending";
  start_load(kSwitchDelayMs, false);
}

void PositionsModel::ensure_wallet(const std::string& address, const std::string& note) {
  // The result of update_note_identity is ignored because the callers of this method notify at
  // their end in any case.
  if (same_address(address, state_.address))
    update_note_identity(note);
  else
    switch_address_from_book(address, note);
}

bool PositionsModel::apply_address_book(const AddressBook& book, const std::optional<SmartAddress>& selected) {
  std::optional<SmartAddress> entry = selected;
  // Without an explicit selection, the current wallet's own entry is looked up, so that an edited
  // note or policy takes effect here.
  if (!entry) {
    const SmartAddress* e = find_entry(book, state_.address);
    if (!e) return false;
    entry = *e;
  }
  auto policy = entry->snapshot_policy();
  if (!policy) return false;
  set_address(entry->address, entry->note, *policy, false);
  // Tells whether a selection was passed in and applied, not whether anything changed: a refreshed
  // entry for the current wallet returns false as well.
  return selected.has_value();
}

bool PositionsModel::reload_from_cache_if_current(std::string_view address) {
  if (!same_address(address, state_.address)) return false;
  // set_address takes references and writes the same state_ fields, so it is given copies and not
  // the fields themselves.
  const std::string a = state_.address, n = state_.note;
  const SnapshotPolicy p = state_.snapshot_policy;
  set_address(a, n, p, true);
  return true;
}

void PositionsModel::refresh() {
  state_.coin_filter.reset();
  state_.day_filter.reset();
  reset_view();
  state_.load_state = PositionsLoadState::Loading;
  // The old snapshot is kept during a refresh, unlike in set_address, so data stays available and
  // apply_snapshot can merge its live state. Passing true asks the loader for a fresh fetch.
  state_.status = "positions loading";
  start_load(0, true);
  notify();
}

// ---- the address input ----------------------------------------------------------------------

void PositionsModel::set_address_input_text(std::string text) {
  state_.address_input = std::move(text);
  state_.address_error.reset();
  notify();
}

void PositionsModel::commit_address_input() {
  if (!state_.address_input) return;
  // Errors go to address_error and leave the current wallet as it was. That includes errors found
  // after the book has been saved.
  auto fail = [&](std::string error) {
    state_.address_error = std::move(error);
    notify();
  };
  auto [candidate, typed_note] = split_address_input(*state_.address_input);
  if (!data::is_valid_address(candidate)) return fail(std::string(kAddressFormatError));
  const AddressBook stored = host_->load_book();
  const SmartAddress* existing = find_entry(stored, candidate);
  const bool note_given = !unicode_text::trim(typed_note).empty();
  std::expected<AddressBook, std::string> saved;
  // An unknown address is added, with a note made from its short form if none was typed. A known
  // one is saved again only when the typed note differs after trimming; otherwise it is just
  // selected, so typing the bare address never wipes its note.
  if (!existing) {
    std::string note = note_given ? typed_note : "地址 " + short_addr(candidate);
    saved = host_->add_or_update_and_select(SmartAddress::make(candidate, std::move(note)));
  } else if (note_given && unicode_text::trim(typed_note) != unicode_text::trim(existing->note)) {
    saved = host_->add_or_update_and_select(SmartAddress::make(candidate, typed_note));
  } else {
    saved = host_->select_existing(candidate);
  }
  if (!saved) return fail(std::move(saved.error()));
  const SmartAddress* entry = find_entry(*saved, candidate);
  if (!entry) return fail(std::string(kSavedBookMissesAddress));
  auto policy = entry->snapshot_policy();
  if (!policy) return fail(std::move(policy.error()));
  // entry points into *saved, which is moved into the event below, so the entry is copied first.
  const SmartAddress chosen = *entry;
  state_.address_error.reset();
  state_.account_popover_open = false;
  set_address(chosen.address, chosen.note, *policy, false);
  host_->raise(event::AddressSelected{});
  host_->raise(event::AddressBookChanged{SmartMoneyAddressBookChanged{std::move(*saved), chosen}});
  // set_address stays silent when wallet, note and policy are unchanged, yet the error and popover
  // were reset above, so this notification is still needed.
  notify();
}

// ---- filters and focus ------------------------------------------------------------------------

void PositionsModel::set_linked_market(const std::string& coin) {
  state_.linked_coin = coin;
  // The filter follows the linked market only if one is already set and differs; an unfiltered
  // view stays unfiltered.
  if (state_.coin_filter && *state_.coin_filter != coin) {
    state_.coin_filter = coin;
    reset_view();
  }
  notify();
}

void PositionsModel::set_time_range(PositionsTimeRange range) {
  state_.time_range = range;
  if (range != PositionsTimeRange::Custom) state_.calendar_open = false;
  state_.day_filter.reset();
  reset_view();
  if (range == PositionsTimeRange::Custom) {
    if (!state_.date_calendar) state_.date_calendar = DateRange{};
    // A range missing either end is replaced whole by the last 30 days, both ends counted: if
    // today is day 100, it becomes 71 to 100. A complete range picked earlier is kept.
    if (!state_.date_calendar->start || !state_.date_calendar->end) {
      const DayNumber today = day_of_ms(host_->wall_ms());
      state_.date_calendar = DateRange{today - 29, today};
    }
  }
  notify();
}

void PositionsModel::set_day_filter(const std::string& address, const std::string& note, std::optional<DayNumber> day) {
  // The wallet is settled first, since switching may drop the snapshot. An empty day clears the
  // filter; the coin filter is kept.
  ensure_wallet(address, note);
  state_.day_filter = day;
  reset_view();
  state_.tab = SmartMoneyTab::PositionHistory;
  notify();
}

void PositionsModel::set_coin_history(const std::string& address, const std::string& note, const std::string& coin) {
  ensure_wallet(address, note);
  show_coin_history(coin);
  notify();
}

void PositionsModel::show_coin_history(const std::string& coin) {
  state_.coin_filter = coin;
  // The day filter and the time range are both widened, so that neither hides part of the coin's
  // history. Callers notify.
  state_.day_filter.reset();
  reset_view();
  state_.time_range = PositionsTimeRange::All;
  state_.tab = SmartMoneyTab::PositionHistory;
}

void PositionsModel::clear_coin_history(const std::string& address, const std::string& note) {
  ensure_wallet(address, note);
  state_.coin_filter.reset();
  reset_view();
  state_.tab = SmartMoneyTab::PositionHistory;
  notify();
}

void PositionsModel::set_round_focus(const SmartMoneyRoundFocus& focus) {
  ensure_wallet(focus.wallet, focus.note);
  state_.coin_filter = focus.coin;
  // Sets the focus without raising RoundSelected; click_round_row does that, so a focus received
  // from elsewhere is not sent out again from here.
  state_.round_focus = focus;
  state_.round_filter = false;
  state_.tab = SmartMoneyTab::Fills;
  state_.scroll_all_to_top();
  notify();
}

// ---- controls -------------------------------------------------------------------------------

void PositionsModel::toggle_hide_other_contracts(bool coin_filter_was_set) {
  state_.round_focus.reset();
  state_.round_filter = false;
  // The flag is the checkbox state at the click and decides the direction, not the current filter.
  // Without a snapshot to consult, the linked coin is taken as the filter.
  if (coin_filter_was_set)
    state_.coin_filter.reset();
  else if (snapshot_)
    state_.coin_filter = fallback_filter_coin(state_.coin_filter, state_.linked_coin, *snapshot_);
  else
    state_.coin_filter = state_.linked_coin;
  state_.scroll_all_to_top();
  notify();
}

void PositionsModel::toggle_round_filter(bool coin_filter_was_set, bool was_checked) {
  if (!coin_filter_was_set) return;
  auto& orders_list = state_.scroll_handles[static_cast<std::size_t>(SmartMoneyTab::OrderHistory)];
  if (was_checked) {
    // Unchecking keeps round_focus and only stops filtering by it.
    state_.round_filter = false;
    orders_list.scroll_to_top();
    notify();
    return;
  }
  if (!state_.coin_filter || !snapshot_) return;
  auto focus = latest_round_focus(*snapshot_, state_.address, state_.note, *state_.coin_filter);
  if (!focus) return;
  // Copied into the state before the event takes the value by move; the reverse order would store
  // a moved-from focus.
  state_.round_focus = *focus;
  state_.round_filter = true;
  host_->raise(event::RoundSelected{std::move(*focus)});
  orders_list.scroll_to_top();
  notify();
}

void PositionsModel::toggle_group_fills(bool was_grouped) {
  // A click made on an outdated view is ignored: with was_grouped true and grouping already off,
  // the wanted value false is in place and the list does not jump to the top.
  if (state_.group_fills_by_order == !was_grouped) return;
  state_.group_fills_by_order = !was_grouped;
  state_.scroll_handles[static_cast<std::size_t>(SmartMoneyTab::Fills)].scroll_to_top();
  notify();
}

void PositionsModel::select_tab(SmartMoneyTab tab) {
  state_.tab = tab;
  state_.scroll_handles[static_cast<std::size_t>(tab)].scroll_to_top();
  notify();
}

void PositionsModel::toggle_account_popover() {
  state_.account_popover_open = !state_.account_popover_open;
  notify();
}

void PositionsModel::close_account_popover() {
  state_.account_popover_open = false;
  notify();
}

void PositionsModel::click_position_header(std::uint8_t column) {
  click_position_sort(state_, column);
  notify();
}

// ---- row clicks -----------------------------------------------------------------------------

void PositionsModel::click_order_row(const std::string& coin, std::uint64_t time_ms, std::uint64_t oid,
                                     bool in_coin_view) {
  // Within the coin view the click narrows the filter to this coin; outside it only the linked
  // coin moves. Both raise the market before the order.
  if (in_coin_view) {
    state_.coin_filter = coin;
    state_.scroll_all_to_top();
  } else {
    state_.linked_coin = coin;
  }
  host_->raise(event::MarketSelected{market_sel_for_coin(coin)});
  host_->raise(event::OrderSelected{
      SmartMoneyOrderFocus{state_.address, state_.note, coin, static_cast<std::int64_t>(time_ms), oid}});
  notify();
}

void PositionsModel::click_filter_row(const std::string& coin, std::uint64_t time_ms, std::uint64_t oid,
                                      bool filter_flag) {
  if (filter_flag) return click_order_row(coin, time_ms, oid, true);
  state_.linked_coin = coin;
  host_->raise(event::MarketSelected{market_sel_for_coin(coin)});
  notify();
}

void PositionsModel::click_round_row(const RoundTrip& round) {
  SmartMoneyRoundFocus focus = round_focus_of(round, state_.address, state_.note);
  set_round_focus(focus);
  host_->raise(event::RoundSelected{focus});
  // round is a reference into a snapshot and is read again here, after set_round_focus has run, so
  // the caller must keep that snapshot alive.
  host_->raise(event::MarketSelected{market_sel_for_coin(round.coin)});
}

void PositionsModel::click_position_row(const std::string& coin) {
  std::optional<SmartMoneyRoundFocus> focus;
  if (snapshot_) focus = open_round_focus(*snapshot_, state_.address, state_.note, coin);
  show_coin_history(coin);
  // Must follow show_coin_history, whose reset_view() clears the focus. With no open round found,
  // it stays empty and RoundSelected is not raised.
  state_.round_focus = focus;
  if (focus) host_->raise(event::RoundSelected{*focus});
  host_->raise(event::MarketSelected{market_sel_for_coin(coin)});
  notify();
}

void PositionsModel::apply_row_action(const RowAction& action) {
  struct Visit {
    PositionsModel& m;
    void operator()(std::monostate) const {}
    void operator()(const ShowPositionCoin& a) const { m.click_position_row(a.coin); }
    void operator()(const FocusOrderRow& a) const { m.click_order_row(a.coin, a.time_ms, a.oid, a.in_coin_view); }
    // With the flag false, click_filter_row returns before using the time and id, so zeros are
    // enough.
    void operator()(const LinkMarketRow& a) const { m.click_filter_row(a.coin, 0, 0, false); }
    void operator()(const FocusRoundRow& a) const {
      // Keep the snapshot alive across the click: the focus change may repaint.
      const auto snapshot = m.snapshot_;
      // The row holds an index, and the snapshot may have been replaced since it was built; an
      // index beyond the current rounds is ignored.
      if (snapshot && a.round < snapshot->rounds.size()) m.click_round_row(snapshot->rounds[a.round]);
    }
  };
  std::visit(Visit{*this}, action);
}

// ---- reports --------------------------------------------------------------------------------

vorn_mcp::ui_control::UiPanelRuntimeState PositionsModel::mcp_runtime_state() const {
  using vorn_mcp::ui_control::UiRuntimePhase;
  vorn_mcp::ui_control::UiPanelRuntimeState r;
  switch (state_.load_state) {
    case PositionsLoadState::Loading: r.phase = UiRuntimePhase::Loading; break;
    case PositionsLoadState::Loaded: r.phase = UiRuntimePhase::Ready; break;
    case PositionsLoadState::Failed: r.phase = UiRuntimePhase::Error; break;
  }
  r.status = state_.status;
  r.coin = state_.coin_filter;
  r.address = state_.address;
  // Without a snapshot item_count keeps its default, so the phase is what tells a pending load
  // from an empty wallet.
  if (snapshot_) r.item_count = snapshot_->account.order_count;
  return r;
}

// Reads the clock on every call, so two calls may see different current times.
TimeBounds PositionsModel::history_window_now() const { return history_window(state_, host_->wall_ms()); }

}  // namespace quillmarch::smart_money::positions
