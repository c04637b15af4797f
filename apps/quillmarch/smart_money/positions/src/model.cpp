#include <quillmarch/smart_money/positions/model.hpp>

#include <utility>

#include <quillmarch/posted_drain.hpp>
#include <quillmarch/smart_money/live/apply.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::positions {

namespace {

constexpr std::string_view kPolicyFailed = "positions address policy failed: ";

std::optional<SnapshotPolicy> policy_or_none(const SmartAddress& entry) {
  auto p = entry.snapshot_policy();
  if (!p) return std::nullopt;
  return std::move(*p);
}

const SmartAddress* find_entry(const AddressBook& book, std::string_view address) {
  for (const auto& e : book.addresses)
    if (same_address(e.address, address)) return &e;
  return nullptr;
}

}  // namespace

struct PositionsModel::LoadTask {
  std::uint64_t seq = 0;
  std::string address;
  std::string note;
  SnapshotPolicy policy;
  bool force = false;
  LiveCounters at_fetch_start{};
  TaskHandle timer;
  TaskHandle drain;
};

PositionsModel::PositionsModel(std::shared_ptr<PositionsHost> host) : host_(std::move(host)) {}
PositionsModel::~PositionsModel() = default;

std::shared_ptr<PositionsModel> PositionsModel::create(std::shared_ptr<PositionsHost> host) {
  std::shared_ptr<PositionsModel> m(new PositionsModel(std::move(host)));
  const AddressBook book = m->host_->load_book();
  const SmartAddress* entry = find_entry(book, book.selected);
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

bool PositionsModel::load_current(std::uint64_t seq, const std::string& address) const {
  return state_.load_seq == seq && same_address(state_.address, address);
}

void PositionsModel::start_load(std::uint64_t delay_ms, bool force_fresh) {
  ++state_.load_seq;
  auto task = std::make_shared<LoadTask>();
  task->seq = state_.load_seq;
  task->address = state_.address;
  task->note = state_.note;
  task->policy = state_.snapshot_policy;
  task->force = force_fresh;
  load_task_ = task;  // the previous task, with its timer and receiver, is dropped here
  std::weak_ptr<PositionsModel> weak = weak_from_this();
  std::weak_ptr<LoadTask> weak_task = task;
  auto begin = [weak, weak_task] {
    auto self = weak.lock();
    auto t = weak_task.lock();
    if (self && t) self->begin_fetch(t);
  };
  if (delay_ms > 0)
    task->timer = host_->start_timer(delay_ms, std::move(begin));
  else
    host_->post(std::move(begin));
}

void PositionsModel::begin_fetch(const std::shared_ptr<LoadTask>& task) {
  if (!load_current(task->seq, task->address)) return;
  task->at_fetch_start = state_.live_counts;
  auto rx = host_->fetch_snapshot(task->address, task->note, task->policy, task->force);
  std::weak_ptr<PositionsModel> weak = weak_from_this();
  const std::uint64_t seq = task->seq;
  task->drain = posted_drain::drain_batches([host = host_](std::function<void()> fn) { host->post(std::move(fn)); },
                                            std::move(rx),
                                            [weak, seq](std::vector<SnapshotMessage> batch) {
                                              if (auto self = weak.lock())
                                                self->on_snapshot_batch(seq, std::move(batch));
                                            },
                                            [weak, seq] {
                                              auto self = weak.lock();
                                              if (self && self->load_task_ && self->load_task_->seq == seq)
                                                self->load_task_.reset();
                                            });
}

void PositionsModel::on_snapshot_batch(std::uint64_t seq, std::vector<SnapshotMessage> batch) {
  if (!load_task_ || load_task_->seq != seq) return;
  const std::shared_ptr<LoadTask> task = load_task_;  // kept while its messages are applied
  ++batch_depth_;
  for (auto& msg : batch) {
    if (!load_current(seq, task->address)) {
      // Replaced or moved on: the rest is dropped with the receiver.
      if (load_task_ == task) load_task_.reset();
      break;
    }
    apply_snapshot(msg.address, std::move(msg.result), task->at_fetch_start);
  }
  --batch_depth_;
  if (batch_depth_ == 0 && std::exchange(dirty_, false)) host_->repaint();
}

void PositionsModel::apply_snapshot(const std::string& address, SnapshotResult result,
                                    const LiveCounters& at_fetch_start) {
  if (address != state_.address) return;
  if (auto* error = std::get_if<std::string>(&result)) {
    state_.load_state = PositionsLoadState::Failed;
    state_.status = "positions failed: " + *error;
    notify();
    return;
  }
  auto fresh = std::make_shared<SmartMoneySnapshot>(std::move(std::get<SmartMoneySnapshot>(result)));
  if (snapshot_) data::merge_live_state_if_changed(*snapshot_, *fresh, at_fetch_start, state_.live_counts);
  apply_snapshot_note(*fresh, state_.note);
  state_.status = snapshot_status(*fresh);
  if (auto old = std::exchange(snapshot_, std::move(fresh))) host_->release_later(std::move(old));
  emit_overlay();
  host_->register_market_universes(snapshot_->market_universes);
  if (!snapshot_->market_universes.empty() || !snapshot_->perp_dexes.empty()) {
    std::vector<std::string> dexes = live::wallet_dexes(*snapshot_);
    std::string key = live_key_for(snapshot_->address, dexes);
    if (key != state_.live_key) {
      state_.live_key = key;
      auto rx = host_->subscribe(snapshot_->address, dexes, snapshot_->open_orders);
      std::weak_ptr<PositionsModel> weak = weak_from_this();
      live_task_ = posted_drain::drain_batches(
          [host = host_](std::function<void()> fn) { host->post(std::move(fn)); }, std::move(rx),
          [weak, key, address = snapshot_->address](std::vector<live::SharedUpdate> updates) {
            if (auto self = weak.lock()) self->on_live_batch(key, address, std::move(updates));
          },
          [weak, key] {
            if (auto self = weak.lock()) self->end_live_reader(key);
          });
    }
  }
  state_.load_state = PositionsLoadState::Loaded;
  notify();
}

void PositionsModel::end_live_reader(const std::string& key) {
  // The key is forgotten with its reader, so that the next snapshot of the wallet subscribes
  // again instead of counting on a reader that has ended.
  if (state_.live_key != key) return;
  state_.live_key.clear();
  live_task_.reset();
}

void PositionsModel::on_live_batch(const std::string& key, const std::string& address,
                                   std::vector<live::SharedUpdate> updates) {
  ++batch_depth_;
  for (const auto& u : updates) {
    if (state_.live_key != key || !same_address(state_.address, address)) {
      end_live_reader(key);
      break;
    }
    if (u) apply_live_update(*u);
  }
  --batch_depth_;
  if (batch_depth_ == 0 && std::exchange(dirty_, false)) host_->repaint();
}

SmartMoneySnapshot& PositionsModel::own_snapshot() {
  if (snapshot_.use_count() > 1) snapshot_ = std::make_shared<SmartMoneySnapshot>(*snapshot_);
  return *snapshot_;
}

void PositionsModel::apply_live_update(const live::LiveUpdate& update) {
  if (!snapshot_) return;
  auto [changed, category] = live::apply_tracked(own_snapshot(), update);
  live::count_category(state_.live_counts, category);
  state_.status = snapshot_status(*snapshot_);
  if (changed) emit_overlay();
  notify();
}

void PositionsModel::emit_overlay() {
  if (!snapshot_) return;
  auto e = std::make_shared<PanelEvent>(event::ChartOverlay{});
  auto& overlay = std::get<event::ChartOverlay>(*e).overlay;
  overlay.wallet = snapshot_->address;
  overlay.note = state_.note;
  overlay.rounds = snapshot_->rounds;
  overlay.orders_by_coin = chart_orders_by_coin(*snapshot_);
  overlay.focus = state_.round_focus;
  host_->raise(*e);
  host_->release_later(std::move(e));
}

void PositionsModel::drop_snapshot() {
  if (snapshot_) host_->release_later(std::exchange(snapshot_, nullptr));
}

void PositionsModel::notify() {
  if (batch_depth_ > 0)
    dirty_ = true;
  else
    host_->repaint();
}

void PositionsModel::reset_view() {
  state_.round_focus.reset();
  state_.round_filter = false;
  state_.scroll_all_to_top();
}

// ---- wallets ----------------------------------------------------------------------------------

bool PositionsModel::update_note_identity(const std::string& note) {
  if (state_.note == note) return false;
  state_.note = note;
  if (snapshot_) apply_snapshot_note(own_snapshot(), note);
  return true;
}

void PositionsModel::set_address(const std::string& address, const std::string& note, const SnapshotPolicy& policy,
                                 bool force) {
  if (same_address(address, state_.address)) {
    const bool note_changed = update_note_identity(note);
    const bool policy_changed = !(policy == state_.snapshot_policy);
    state_.snapshot_policy = policy;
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
  state_.note = unicode_text::trim(entry->note).empty() ? note : entry->note;
  state_.snapshot_policy = std::move(*policy);
  drop_snapshot();
  state_.load_state = PositionsLoadState::Loading;
  state_.status = "positions pending";
  start_load(kSwitchDelayMs, false);
}

void PositionsModel::ensure_wallet(const std::string& address, const std::string& note) {
  if (same_address(address, state_.address))
    update_note_identity(note);
  else
    switch_address_from_book(address, note);
}

bool PositionsModel::apply_address_book(const AddressBook& book, const std::optional<SmartAddress>& selected) {
  std::optional<SmartAddress> entry = selected;
  if (!entry) {
    const SmartAddress* e = find_entry(book, state_.address);
    if (!e) return false;
    entry = *e;
  }
  auto policy = entry->snapshot_policy();
  if (!policy) return false;
  set_address(entry->address, entry->note, *policy, false);
  return selected.has_value();
}

bool PositionsModel::reload_from_cache_if_current(std::string_view address) {
  if (!same_address(address, state_.address)) return false;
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
  const SmartAddress chosen = *entry;
  state_.address_error.reset();
  state_.account_popover_open = false;
  set_address(chosen.address, chosen.note, *policy, false);
  host_->raise(event::AddressSelected{});
  host_->raise(event::AddressBookChanged{SmartMoneyAddressBookChanged{std::move(*saved), chosen}});
  notify();
}

// ---- filters and focus ------------------------------------------------------------------------

void PositionsModel::set_linked_market(const std::string& coin) {
  state_.linked_coin = coin;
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
    if (!state_.date_calendar->start || !state_.date_calendar->end) {
      const DayNumber today = day_of_ms(host_->wall_ms());
      state_.date_calendar = DateRange{today - 29, today};
    }
  }
  notify();
}

void PositionsModel::set_day_filter(const std::string& address, const std::string& note, std::optional<DayNumber> day) {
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
    state_.round_filter = false;
    orders_list.scroll_to_top();
    notify();
    return;
  }
  if (!state_.coin_filter || !snapshot_) return;
  auto focus = latest_round_focus(*snapshot_, state_.address, state_.note, *state_.coin_filter);
  if (!focus) return;
  state_.round_focus = *focus;
  state_.round_filter = true;
  host_->raise(event::RoundSelected{std::move(*focus)});
  orders_list.scroll_to_top();
  notify();
}

void PositionsModel::toggle_group_fills(bool was_grouped) {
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
  host_->raise(event::MarketSelected{market_sel_for_coin(round.coin)});
}

void PositionsModel::click_position_row(const std::string& coin) {
  std::optional<SmartMoneyRoundFocus> focus;
  if (snapshot_) focus = open_round_focus(*snapshot_, state_.address, state_.note, coin);
  show_coin_history(coin);
  state_.round_focus = focus;
  if (focus) host_->raise(event::RoundSelected{*focus});
  host_->raise(event::MarketSelected{market_sel_for_coin(coin)});
  notify();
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
  if (snapshot_) r.item_count = snapshot_->account.order_count;
  return r;
}

TimeBounds PositionsModel::history_window_now() const { return history_window(state_, host_->wall_ms()); }

}  // namespace quillmarch::smart_money::positions
