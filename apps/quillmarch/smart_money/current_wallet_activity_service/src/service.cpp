/*
 * Turns the stream updates of one selected wallet into a list of recent activities, an unread
 * count and announcements. An update passes through the coverage of its stream, which decides
 * whether it is a baseline to memorise or news to report, then through the tracker's seen sets,
 * and what is left goes to `record`. There the delivery record decides whether it is announced,
 * and the observers are told. A stream must report its connection and then handle a snapshot
 * before `covers` counts it as ready. Selecting another wallet replaces the tracker and empties
 * the list, the count and the delivery record.
 */
#include <quillmarch/smart_money/current_wallet_activity_service.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/order_events.hpp>
#include <quillmarch/sound.hpp>
#include <ui_baseui/toast.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::current_wallet_activity_service {

namespace se = signal_engine;

namespace {

// Doubles as the ceiling of the saturating arithmetic and of the unread counter.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Compares against `kMax - b` because `a + b` itself could wrap; with b = 5 and a = kMax - 2 the
// result is kMax, not 2.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
// Unsigned subtraction would wrap to a huge number when b is larger, so a time before the epoch,
// or a clock that went back, becomes 0.
std::uint64_t floored_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

double parsed_or_zero(std::string_view text) {
  auto v = se::finite_number(text);
  return v ? *v : 0.0;
}

// Shared by plain orders and TWAPs. The wallet and label are copied from the tracker, so a later
// label change does not reach activities already built.
ObservedActivity order_activity(const CurrentWalletTracker& t, std::string_view coin, std::uint64_t id, double price,
                                double size, std::uint64_t event_time, std::uint64_t observed,
                                ObservedActivityKind kind, bool is_twap, std::string_view side) {
  ObservedActivity a;
  a.market_id = std::string(coin);
  a.wallet = t.wallet;
  a.label = t.label;
  a.oid = id;
  a.event_time_ms = event_time;
  a.observed_at_ms = observed;
  // Zero stands for an unusable number: NaN, infinity and negative values all end up here as 0.
  a.size = std::isfinite(size) && size > 0 ? size : 0.0;
  a.price = std::isfinite(price) && price > 0 ? price : 0.0;
  // Two finite factors can still overflow to infinity, hence the second check.
  const double n = a.size * a.price;
  a.notional = std::isfinite(n) ? n : 0.0;
  a.is_twap = is_twap;
  a.side = se::from_exchange_side(side);
  a.kind = kind;
  return a;
}

// The snapshot step of one stream: the window's lower bound when a gap was pending.
std::optional<std::uint64_t> take_snapshot(StreamCoverage& s, std::uint64_t lower) {
  // Any snapshot, wanted or not, ends the waiting state. `ready` copies `connected`, so a snapshot
  // handled while the stream counts as disconnected does not make it ready.
  s.needs_snapshot = false;
  s.seen_snapshot = true;
  s.ready = s.connected;
  // The gap is consumed here, so one gap is reported by one snapshot. No value means a pure
  // baseline: the caller memorises the contents and reports nothing.
  const bool gap = std::exchange(s.gap_pending, false);
  if (!gap) return std::nullopt;
  // Looks back no further than `lower`. With a gap from 995,000 and a snapshot at 2,000,000, lower
  // is 1,700,000 and wins; events between the two are memorised but not reported.
  return std::max(s.resume_from_ms, lower);
}

// A second disconnect before the next snapshot must not shorten the gap, so the earlier start is
// kept: 95,000 followed by 125,000 stays 95,000.
void open_gap(StreamCoverage& s, std::uint64_t from) {
  s.resume_from_ms = s.gap_pending ? std::min(s.resume_from_ms, from) : from;
  s.gap_pending = true;
}

// Takes the later of the row's own time and its state's timestamp, both as milliseconds.
std::uint64_t twap_event_time(const hl_twap_history::TwapHistoryRow& row) {
  return std::max(se::twap_row_time_ms(row.time), row.state.timestamp);
}

// Has a side effect: a recognised status is marked as seen even if the caller drops the result. An
// unrecognised status returns before `remember` and leaves no trace.
std::optional<ObservedActivity> tracker_twap_activity(CurrentWalletTracker& t,
                                                      const hl_twap_history::TwapHistoryRow& row, std::uint64_t now) {
  auto kind = twap_status_kind(row.status.status);
  if (!kind || !t.remember(row.twapId, *kind, true)) return std::nullopt;
  double size = 0;
  double notional = 0;
  // A newly opened TWAP is described by its ordered size, with price and notional left at 0; a
  // cancelled one by what it had executed.
  if (*kind == ObservedActivityKind::OrderOpened) {
    size = parsed_or_zero(row.state.sz);
  } else {
    size = parsed_or_zero(row.state.executedSz);
    notional = parsed_or_zero(row.state.executedNtl);
  }
  // The average execution price: executed size 4 and notional 200 give 50. The guard avoids
  // dividing by zero when nothing was executed.
  const double price = size > 0 ? notional / size : 0.0;
  auto a = order_activity(t, row.state.coin, row.twapId, price, size, twap_event_time(row), now, *kind, true,
                          row.state.side);
  // Replaces the size times price product with the reported notional, which avoids the rounding of
  // the division above.
  a.notional = notional;
  return a;
}

StreamCoverage& coverage(CurrentWalletTracker& t, live::ActivityStream s) {
  switch (s) {
    case live::ActivityStream::Fills: return t.fills;
    case live::ActivityStream::TwapSliceFills: return t.twap_fills;
    case live::ActivityStream::TwapHistory: return t.twap_history;
    case live::ActivityStream::Orders: return t.orders;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a stream is added.
  return t.fills;
}

// The fills of a fills-like stream that are new, or, for its snapshot, new and inside the gap.
std::vector<hl_common::types::Fill> new_fills(CurrentWalletTracker& t, StreamCoverage& s, bool is_snapshot,
                                              const std::vector<const hl_common::types::Fill*>& fills,
                                              std::uint64_t lower, std::uint64_t upper) {
  std::vector<hl_common::types::Fill> kept;
  // The first data after a connect is treated as a snapshot even when it is not flagged as one,
  // since it may repeat old fills.
  if (is_snapshot || s.needs_snapshot) {
    auto bound = take_snapshot(s, lower);
    for (const auto* f : fills) {
      // The id is stored before the window test. Fills outside the window, or without a gap, are
      // thereby memorised and will not surface as new in a later update.
      const bool fresh = t.seen_fill_ids.insert(data::fill_identity(*f)).second;
      if (fresh && bound && f->time >= *bound && f->time <= upper) kept.push_back(*f);
    }
    return kept;
  }
  // `seen_fill_ids` is shared by the plain and the TWAP fill streams, so an identity that arrives
  // on both is reported by the first one only.
  for (const auto* f : fills)
    if (t.seen_fill_ids.insert(data::fill_identity(*f)).second) kept.push_back(*f);
  return kept;
}

// Builds the text that decides whether two activities are the same delivery, so both services must
// reach it with the same wallet spelling; `claim` passes it in lower case.
std::string key_text(char tag, const ObservedActivity& a, std::string_view wallet) {
  std::string k(1, tag);
  k += '|';
  k += wallet;
  k += '|';
  k += a.market_id;
  k += '|';
  k += std::to_string(a.oid);
  k += '|';
  k += std::to_string(a.event_time_ms);
  // Opening and cancelling one order may carry the same id and time, so order keys add the kind
  // and the TWAP flag. Trade keys leave them out.
  if (tag == 'O') {
    k += a.is_twap ? "|1|" : "|0|";
    k += se::kind_name(a.kind);
  }
  return k;
}

}  // namespace

// ---- records ------------------------------------------------------------------------------

CurrentWalletTracker CurrentWalletTracker::make(std::string_view address, std::string_view label) {
  CurrentWalletTracker t;
  t.wallet = unicode_text::ascii_lower(unicode_text::trim(address));
  t.label = std::string(label);
  return t;
}

// Kind and TWAP flag are part of the entry, so an order can be opened once and cancelled once, and
// a TWAP id equal to an order id does not hide it.
bool CurrentWalletTracker::remember(std::uint64_t id, ObservedActivityKind kind, bool is_twap) {
  return seen_order_events.emplace(id, kind, is_twap).second;
}

// The first matching entry wins. Without a match the result is empty, which
// `select_from_address_book` treats as nothing selected.
std::optional<std::pair<std::string, std::string>> selected_wallet(const address_prefs::AddressBook& book) {
  for (const auto& e : book.addresses) {
    if (!unicode_text::equal_ascii_nocase(e.address, book.selected)) continue;
    std::string wallet = unicode_text::ascii_lower(unicode_text::trim(e.address));
    std::string label(unicode_text::trim(e.note));
    if (label.empty()) label = short_addr(e.address);
    return std::pair{std::move(wallet), std::move(label)};
  }
  return std::nullopt;
}

bool order_status_is_rejected(std::string_view status) {
  const std::string s = unicode_text::ascii_lower(unicode_text::trim(status));
  return contains(s, "reject") || contains(s, "拒绝");
}

// Rejection is tested before cancellation, so a status containing both words yields no activity.
// Cancellation matches a part of the text: "marginCanceled" becomes "margincanceled" and counts.
// Opening needs the exact word, and statuses such as "filled" give nothing.
std::optional<ObservedActivityKind> order_status_kind(std::string_view status) {
  const std::string s = unicode_text::ascii_lower(unicode_text::trim(status));
  if (s == "open" || s == "已挂单") return ObservedActivityKind::OrderOpened;
  if (order_status_is_rejected(s)) return std::nullopt;
  if (contains(s, "cancel") || contains(s, "取消")) return ObservedActivityKind::OrderCancelled;
  return std::nullopt;
}

// Matches whole words, unlike the order version; a status such as "finished" is not an activity
// here.
std::optional<ObservedActivityKind> twap_status_kind(std::string_view status) {
  const std::string s = unicode_text::ascii_lower(unicode_text::trim(status));
  if (s == "open" || s == "active" || s == "activated") return ObservedActivityKind::OrderOpened;
  if (s == "canceled" || s == "cancelled" || s == "terminated") return ObservedActivityKind::OrderCancelled;
  return std::nullopt;
}

std::vector<ObservedActivity> aggregate_fill_activities(const std::string& wallet, const std::string& label,
                                                        const std::vector<hl_common::types::Fill>& fills,
                                                        std::uint64_t now_ms) {
  // A vector with a linear search instead of a map, because the groups must keep the order in
  // which they first appear. Fills with orders 7, 9, 7 give two groups, 7 with two fills and then
  // 9.
  std::vector<std::pair<std::pair<std::string, std::uint64_t>, std::vector<hl_common::types::Fill>>> groups;
  for (const auto& f : fills) {
    auto it =
        std::ranges::find_if(groups, [&](const auto& g) { return g.first.first == f.coin && g.first.second == f.oid; });
    if (it == groups.end()) {
      groups.push_back({{f.coin, f.oid}, {}});
      // `push_back` may have moved the storage, so the iterator is taken afresh.
      it = groups.end() - 1;
    }
    it->second.push_back(f);
  }
  std::vector<ObservedActivity> out;
  // No group is empty, as each gets a fill right after it is created, so `front()` is valid.
  for (const auto& [key, list] : groups)
    if (auto a = se::activity_from_fill_group(key.first, wallet, label, list.front().oid, list, now_ms))
      out.push_back(std::move(*a));
  return out;
}

// `queue_` and `held_` contain the same keys and must change together. Claiming a held key again
// does not renew its time, so it expires counting from its first claim.
bool DeliveryRecord::claim(const ObservedActivity& a, std::uint64_t now_ms) {
  // The test is strict: a key aged exactly 600,000 ms is still held. Stopping at the first young
  // entry relies on claim times not decreasing along the queue.
  while (!queue_.empty() && floored_sub(now_ms, queue_.front().second) > kKeepMs) {
    held_.erase(queue_.front().first);
    queue_.pop_front();
  }
  const std::string wallet = unicode_text::ascii_lower(a.wallet);
  std::vector<std::string> keys;
  if (!se::is_trade(a.kind)) {
    keys.push_back(key_text('O', a, wallet));
  } else if (a.fill_ids.empty()) {
    keys.push_back(key_text('E', a, wallet));
  } else {
    keys.reserve(a.fill_ids.size());
    // One key per fill, so groupings can differ between the services. After a claim of fills {1},
    // a claim of {1, 2} succeeds because 2 is new; repeating {1, 2} then fails.
    for (std::uint64_t id : a.fill_ids) keys.push_back("F|" + wallet + "|" + std::to_string(id));
  }
  bool any = false;
  for (auto& k : keys) {
    if (held_.contains(k)) continue;
    // Copies the key before the next statement moves it into the queue; swapping the two would
    // store an emptied string.
    held_.insert(k);
    queue_.emplace_back(std::move(k), now_ms);
    any = true;
  }
  // Over the limit the oldest keys go first, even if they are younger than ten minutes; their
  // activities can then be claimed again.
  while (queue_.size() > kMaxKeys) {
    held_.erase(queue_.front().first);
    queue_.pop_front();
  }
  return any;
}

void DeliveryRecord::clear() {
  queue_.clear();
  held_.clear();
}

std::string current_wallet_title(const ObservedActivity& a) {
  switch (a.kind) {
    case ObservedActivityKind::Fill: return a.is_twap ? "当前钱包出现新 TWAP 成交" : "当前钱包出现新成交";
    case ObservedActivityKind::Round: return a.is_twap ? "当前钱包完成一个 TWAP 交易回合" : "当前钱包完成一个交易回合";
    case ObservedActivityKind::OrderOpened: return a.is_twap ? "当前钱包新增 TWAP 委托" : "当前钱包新增委托";
    case ObservedActivityKind::OrderCancelled: return a.is_twap ? "当前钱包终止 TWAP 委托" : "当前钱包取消委托";
  }
  return {};
}

// ---- the service --------------------------------------------------------------------------

Announcer CurrentWalletActivityService::default_announcer() {
  return [](const Announcement& a) {
    ui_baseui::ToastSpec toast_item;
    toast_item.title = a.title;
    toast_item.id = a.id;
    toast_item.message = a.message;
    ui_baseui::ToastManager::global().add(toast_item);
    if (a.sound) sound::play_system_notification(a.title, a.message);
  };
}

std::shared_ptr<CurrentWalletActivityService> CurrentWalletActivityService::install() {
  // A function-local static is initialised once, on the first call. If the address book cannot be
  // loaded or has no selected entry, the service starts without a tracker and waits for
  // `select_from_address_book`.
  static const auto service = [] {
    auto s = std::make_shared<CurrentWalletActivityService>();
    s->announcer = default_announcer();
    if (auto book = address_prefs::load_checked_from(address_prefs::AddressPaths::current()))
      if (auto sel = selected_wallet(*book)) s->tracker = CurrentWalletTracker::make(sel->first, sel->second);
    return s;
  }();
  return service;
}

std::uint64_t CurrentWalletActivityService::clock() const {
  // The injected clock takes precedence, which lets a caller fix the time; a system time before
  // the epoch is read as 0.
  if (now_ms) return now_ms();
  const auto t = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::uint64_t CurrentWalletActivityService::observe(Observer observer) {
  // Ids count upwards and are not reused after removal, so an old id cannot remove a newer
  // observer. The map's order therefore equals the order of registration.
  const auto id = next_id_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void CurrentWalletActivityService::unobserve(std::uint64_t id) { observers_.erase(id); }

// The ids are collected first, so an observer added during the round is first called in the next
// one.
void CurrentWalletActivityService::notify() {
  // Observers removed by an earlier one during this round are not called (their owner may be
  // gone); each is called through a copy, so it may remove itself while it runs.
  std::vector<std::uint64_t> ids;
  ids.reserve(observers_.size());
  for (const auto& [id, observer] : observers_) ids.push_back(id);
  for (const auto id : ids) {
    const auto it = observers_.find(id);
    if (it == observers_.end()) continue;
    const Observer call = it->second;
    call();
  }
}

bool CurrentWalletActivityService::tracks(std::string_view wallet) const {
  // Only the argument is trimmed; the tracker's address was already trimmed by `make`. Without a
  // tracker no wallet matches.
  return tracker && unicode_text::equal_ascii_nocase(tracker->wallet, unicode_text::trim(wallet));
}

bool CurrentWalletActivityService::covers(const ObservedActivity& a) const {
  if (!tracks(a.wallet)) return false;
  auto up = [](const StreamCoverage& s) { return s.connected && s.ready; };
  // A trade can arrive through either fill stream, so both must be up, whatever its TWAP flag
  // says.
  if (se::is_trade(a.kind)) return up(tracker->fills) && up(tracker->twap_fills);
  return a.is_twap ? up(tracker->twap_history) : up(tracker->orders);
}

// Callers change `tracker` first, because the observers run inside `notify` and read the new
// state. The mute is left alone and carries over to the next wallet.
void CurrentWalletActivityService::reset() {
  recent.clear();
  unread_count = 0;
  delivered.clear();
  notify();
}

void CurrentWalletActivityService::select_from_address_book(const address_prefs::AddressBook& book) {
  auto sel = selected_wallet(book);
  if (tracker && !sel) {
    tracker.reset();
    reset();
    return;
  }
  if (!sel) return;
  // The same wallet keeps its seen ids and stream coverage; rebuilding the tracker would forget
  // them. Only a changed label is taken over and announced to the observers.
  if (tracker && unicode_text::equal_ascii_nocase(tracker->wallet, sel->first)) {
    if (tracker->label != sel->second) {
      tracker->label = sel->second;
      notify();
    }
    return;
  }
  // The new tracker starts with its streams disconnected and without a baseline, so `covers` is
  // false until connect events and snapshots arrive for it.
  tracker = CurrentWalletTracker::make(sel->first, sel->second);
  reset();
}

// Only memorises; it produces no activity and leaves the stream coverage as it is. What it marks
// is no longer new to the stream handlers, even inside a gap.
void CurrentWalletActivityService::baseline_snapshot(const data::SmartMoneySnapshot& snapshot) {
  if (!tracks(snapshot.address)) return;
  auto& t = *tracker;
  t.seen_fill_ids.insert(snapshot.fill_ids.begin(), snapshot.fill_ids.end());
  t.seen_fill_ids.insert(snapshot.cached_fill_ids.begin(), snapshot.cached_fill_ids.end());
  for (const auto& o : snapshot.open_orders) t.remember(o.oid, ObservedActivityKind::OrderOpened, false);
  for (const auto& o : snapshot.historical_orders) {
    // A cancelled order was opened before, so it is remembered under both kinds; a rejected one
    // under neither.
    if (!order_status_is_rejected(o.status_label)) t.remember(o.oid, ObservedActivityKind::OrderOpened, false);
    if (order_status_kind(o.status_label) == ObservedActivityKind::OrderCancelled)
      t.remember(o.oid, ObservedActivityKind::OrderCancelled, false);
  }
  for (const auto& row : snapshot.twap_history)
    if (auto kind = twap_status_kind(row.status.status)) t.remember(row.twapId, *kind, true);
}

void CurrentWalletActivityService::observe_live_update(std::string_view wallet, const live::LiveUpdate& update) {
  if (!tracks(wallet)) return;
  auto& t = *tracker;
  const std::uint64_t now = clock();
  // The window for snapshot events is five minutes back and five seconds ahead, the latter for
  // clocks that differ slightly. At now = 1,000,000 it runs from 700,000 to 1,005,000.
  const std::uint64_t lower = floored_sub(now, 300'000);
  const std::uint64_t upper = saturating_add(now, 5'000);
  std::vector<ObservedActivity> out;

  auto snapshot_order_event = [&](std::string_view coin, std::uint64_t oid, std::uint64_t event_time,
                                  ObservedActivityKind kind, std::string_view side, std::string_view px,
                                  std::string_view sz, std::optional<std::uint64_t> bound) {
    // Remembering comes before the window test, so an event outside it is used up and a later
    // repeat stays silent.
    if (!t.remember(oid, kind, false)) return;
    if (!bound || event_time < *bound || event_time > upper) return;
    out.push_back(
        order_activity(t, coin, oid, parsed_or_zero(px), parsed_or_zero(sz), event_time, now, kind, false, side));
  };

  std::visit(
      [&](const auto& u) {
        using U = std::decay_t<decltype(u)>;
        namespace up = live::update;
        if constexpr (std::is_same_v<U, up::OrderUpdates>) {
          for (const auto& o : u.updates) {
            auto kind = order_status_kind(o.status);
            // Repeated updates with an unchanged kind stop here. Live order updates do not wait
            // for the baseline, which later finds them already remembered.
            if (!kind || !t.remember(o.order.oid, *kind, false)) continue;
            out.push_back(order_activity(t, o.order.coin, o.order.oid, parsed_or_zero(o.order.limitPx),
                                         parsed_or_zero(o.order.sz), std::max(o.order.timestamp, o.statusTimestamp),
                                         now, *kind, false, o.order.side));
          }
        } else if constexpr (std::is_same_v<U, up::FillActivity>) {
          std::vector<const hl_common::types::Fill*> fills;
          for (const auto& f : u.fills) fills.push_back(&f);
          out = aggregate_fill_activities(t.wallet, t.label, new_fills(t, t.fills, u.is_snapshot, fills, lower, upper),
                                          now);
        } else if constexpr (std::is_same_v<U, up::TwapSliceActivity>) {
          std::vector<const hl_common::types::Fill*> fills;
          for (const auto& s : u.fills) fills.push_back(&s.fill);
          out = aggregate_fill_activities(t.wallet, t.label,
                                          new_fills(t, t.twap_fills, u.is_snapshot, fills, lower, upper), now);
          // Set before `record` sees them, as the title is chosen by this flag.
          for (auto& a : out) a.is_twap = true;
        } else if constexpr (std::is_same_v<U, up::TwapHistoryActivity>) {
          if (u.is_snapshot || t.twap_history.needs_snapshot) {
            auto bound = take_snapshot(t.twap_history, lower);
            for (const auto& row : u.rows) {
              const std::uint64_t et = twap_event_time(row);
              if (bound && et >= *bound && et <= upper) {
                if (auto a = tracker_twap_activity(t, row, now)) out.push_back(std::move(*a));
              } else if (auto kind = twap_status_kind(row.status.status)) {
                t.remember(row.twapId, *kind, true);
              }
            }
          } else {
            for (const auto& row : u.rows)
              if (auto a = tracker_twap_activity(t, row, now)) out.push_back(std::move(*a));
          }
        } else if constexpr (std::is_same_v<U, up::OrderBaseline>) {
          // Has no snapshot flag to test: this kind of update is handled as a snapshot each time.
          auto bound = take_snapshot(t.orders, lower);
          for (const auto& o : u.open_orders)
            snapshot_order_event(o.coin, o.oid, o.timestamp, ObservedActivityKind::OrderOpened, o.side, o.limitPx, o.sz,
                                 bound);
          for (const auto& h : u.historical_orders) {
            const auto& o = h.order;
            if (!order_status_is_rejected(h.status))
              snapshot_order_event(o.coin, o.oid, o.timestamp, ObservedActivityKind::OrderOpened, o.side, o.limitPx,
                                   o.sz, bound);
            // An order both opened and cancelled inside the gap gives two activities, each with
            // its own time.
            if (order_status_kind(h.status) == ObservedActivityKind::OrderCancelled)
              snapshot_order_event(o.coin, o.oid, std::max(h.statusTimestamp, o.timestamp),
                                   ObservedActivityKind::OrderCancelled, o.side, o.limitPx, o.sz, bound);
          }
          // Open and historical orders come as separate lists, while `record` puts each item at
          // the front. Sorting by ascending time makes the latest end up first; id and kind name
          // settle ties.
          std::stable_sort(out.begin(), out.end(), [](const ObservedActivity& a, const ObservedActivity& b) {
            return std::tuple(a.event_time_ms, a.oid, se::kind_name(a.kind)) <
                   std::tuple(b.event_time_ms, b.oid, se::kind_name(b.kind));
          });
        } else if constexpr (std::is_same_v<U, up::StreamConnected>) {
          StreamCoverage& s = coverage(t, u.stream);
          s.connected = true;
          // Ready again only after `take_snapshot`; until then the local watch cannot rely on this
          // stream through `covers`.
          s.ready = false;
          s.needs_snapshot = true;
          // The order stream's first snapshot reports what happened since it connected.
          if (u.stream == live::ActivityStream::Orders && !s.seen_snapshot) open_gap(s, u.at_ms);
        } else if constexpr (std::is_same_v<U, up::StreamDisconnected>) {
          StreamCoverage& s = coverage(t, u.stream);
          s.connected = false;
          s.ready = false;
          // Without an earlier snapshot there is no baseline to compare with, so no gap is opened.
          // Starting five seconds early covers events lost just before the disconnect was noticed;
          // those already received are filtered by the seen sets. A disconnect at 100,000 gives
          // 95,000.
          if (s.seen_snapshot) open_gap(s, floored_sub(u.at_ms, 5'000));
        }
      },
      update);
  // Kept last because `record` calls the announcer and observers, which may replace the tracker
  // that `t` refers to. Updates that yield nothing, such as a connect, do not notify.
  if (!out.empty()) record(std::move(out), now);
}

bool CurrentWalletActivityService::claim_legacy_delivery(const ObservedActivity& a) {
  if (!tracks(a.wallet)) return true;
  const std::uint64_t now = clock();
  // Refuses without claiming, so the activity's keys stay free for a claim after the mute. At
  // exactly `muted_until_ms` the mute is over.
  if (muted_until_ms && now < *muted_until_ms) return false;
  return delivered.claim(a, now);
}

void CurrentWalletActivityService::record(std::vector<ObservedActivity> batch, std::uint64_t now_ms) {
  const bool muted = muted_until_ms && now_ms < *muted_until_ms;
  if (!muted) muted_until_ms.reset();
  for (auto& a : batch) {
    if (!muted) {
      const bool claimed = delivered.claim(a, now_ms);
      // Counted whether or not the claim succeeded: a trade already shown by the local watch is
      // still unread in the bell. The guard keeps the counter from wrapping to 0.
      if (se::is_trade(a.kind) && unread_count != kMax) ++unread_count;
      if (claimed && announcer)
        announcer(
            Announcement{"current-wallet-" + se::stable_event_key(a), current_wallet_title(a), se::detail(a), true});
    }
    // Moves the activity, so it must follow the claim and the announcement, which read it.
    recent.push_front(std::move(a));
  }
  // Newest kept: walk from the front and drop the 201st and later of each family.
  std::size_t trades = 0;
  std::size_t orders = 0;
  std::deque<ObservedActivity> kept;
  for (auto& a : recent) {
    // Separate counts keep a burst of orders from pushing trades out of the list, which therefore
    // holds at most 400 items.
    auto& count = se::is_trade(a.kind) ? trades : orders;
    if (count < kKeepPerFamily) {
      ++count;
      kept.push_back(std::move(a));
    }
  }
  recent = std::move(kept);
  notify();
}

void CurrentWalletActivityService::mark_read() {
  if (unread_count == 0) return;
  unread_count = 0;
  notify();
}

void CurrentWalletActivityService::mute_for(std::uint64_t duration_ms, std::uint64_t now_ms) {
  // Replaces a running mute and may shorten it. A huge duration stops at kMax instead of wrapping
  // to a moment in the past.
  muted_until_ms = saturating_add(now_ms, duration_ms);
  unread_count = 0;
  notify();
}

void CurrentWalletActivityService::resume() {
  if (!muted_until_ms) return;
  // The unread count stays as it is; activities listed during the mute are not counted or
  // announced afterwards.
  muted_until_ms.reset();
  notify();
}

}  // namespace quillmarch::smart_money::current_wallet_activity_service
