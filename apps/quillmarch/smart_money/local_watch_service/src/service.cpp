/*
 * Keeps one monitor running for the wallets chosen in the preferences and turns its updates into
 * status fields, a recent list and announcements. Changes of panels, preferences or address book
 * lead to reconcile(), which works out the wanted request and starts, stops or restarts the
 * monitor to match. Updates cross a bounded channel, are posted to the UI thread by the drain and
 * end in apply_monitor_update(). A restart takes two steps: request_stop() signals the old
 * monitor, and finish_monitor_stop() schedules the next reconcile() once that monitor has ended.
 */
#include <quillmarch/smart_money/local_watch_service.hpp>

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <quillmarch/posted_drain.hpp>
#include <quillmarch/smart_money.hpp>
#include <ui_baseui/post.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::local_watch {

namespace se = signal_engine;
using se::ObservedActivityKind;

// The monitor's updates, drained on the UI thread; a later start lets go of it.
struct LocalWatchService::Drain {
  posted_drain::Handle updates;
};

namespace {

constexpr std::string_view kPanelClosed = "提醒面板未打开，订阅已暂停";
constexpr std::string_view kConfigPrefix = "聪明钱活动提醒配置不可用：";

std::shared_ptr<LocalWatchService>& global_slot() {
  static std::shared_ptr<LocalWatchService> slot;
  return slot;
}

// An unknown market and a market without addresses both give an empty list, which callers read as
// nothing to watch.
std::vector<std::string> market_wallets(const SubscriptionPrefs& p, std::string_view id) {
  for (const auto& m : p.markets)
    if (m.market_id == id) return m.addresses;
  return {};
}

}  // namespace

UiHost qt_host() {
  UiHost h;
  h.post = ui_baseui::post_to_ui;
  h.after = [](std::chrono::milliseconds delay, std::function<void()> fn) {
    // The application object is the timer's context, so the call runs on its thread. Without an
    // application the callback is dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QTimer::singleShot(delay, app, std::move(fn));
  };
  return h;
}

std::string local_watch_title(const ObservedActivity& a) {
  switch (a.kind) {
    case ObservedActivityKind::Fill: return a.is_twap ? "关注地址出现新 TWAP 成交" : "关注地址出现新成交";
    case ObservedActivityKind::Round: return a.is_twap ? "关注地址完成一个 TWAP 交易回合" : "关注地址完成一个交易回合";
    case ObservedActivityKind::OrderOpened: return a.is_twap ? "关注地址新增 TWAP 委托" : "关注地址新增委托";
    case ObservedActivityKind::OrderCancelled: return a.is_twap ? "关注地址终止 TWAP 委托" : "关注地址取消委托";
  }
  return {};
}

// Normal form for telling whether the book changed: case and outer spaces of an address do not
// count, so " 0xAB" and "0xab" are equal, but the order of entries does.
std::vector<std::pair<std::string, std::string>> book_pairs(const address_prefs::AddressBook& book) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(book.addresses.size());
  for (const auto& e : book.addresses)
    out.emplace_back(unicode_text::ascii_lower(unicode_text::trim(e.address)), std::string(unicode_text::trim(e.note)));
  return out;
}

std::shared_ptr<LocalWatchService> LocalWatchService::install() {
  auto& slot = global_slot();
  if (!slot) slot = create(qt_host(), CurrentWalletActivityService::install());
  return slot;
}

std::shared_ptr<LocalWatchService> LocalWatchService::create(UiHost host,
                                                             std::shared_ptr<CurrentWalletActivityService> current,
                                                             MonitorStarter starter) {
  // Owned by a shared_ptr from the start, because start() and finish_monitor_stop() rely on
  // weak_from_this().
  std::shared_ptr<LocalWatchService> s(new LocalWatchService());
  s->host_ = std::move(host);
  s->current_ = std::move(current);
  s->starter_ = std::move(starter);
  s->announcer = CurrentWalletActivityService::default_announcer();
  // A failed load does not stop creation. The error is kept, and reconcile() refuses to start a
  // monitor until replace_preferences() has saved successfully.
  if (auto loaded = subscription_prefs::load_from(subscription_prefs::path()))
    s->prefs = std::move(*loaded);
  else
    s->config_error = std::move(loaded.error());
  // A book that cannot be read is passed over here; reconcile() reads it again and reports the
  // error when there are wallets to watch.
  if (auto book = address_prefs::load_checked_from(address_prefs::AddressPaths::current()))
    s->book_wallets = book_pairs(*book);
  if (s->config_error) {
    s->status = LocalWatchStatus::Failed;
    s->status_text = std::string(kConfigPrefix) + *s->config_error;
  } else {
    s->status = LocalWatchStatus::Off;
    s->status_text = std::string(kPanelClosed);
  }
  return s;
}

LocalWatchService::~LocalWatchService() { shutdown(); }

// Signals the monitor and lets go of its updates without waiting for it to end and without calling
// observers.
void LocalWatchService::shutdown() {
  if (stop_signal_) stop_signal_->send(true);
  drain_.reset();
}

std::uint64_t LocalWatchService::observe(Observer observer) {
  const auto id = next_observer_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void LocalWatchService::unobserve(std::uint64_t id) { observers_.erase(id); }

void LocalWatchService::notify() {
  // The ids are copied first because a callback may add or remove observers. One removed during
  // the round is skipped, and one added during it waits for the next.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, o] : observers_) ids.push_back(id);
  for (auto id : ids) {
    auto it = observers_.find(id);
    if (it == observers_.end()) continue;
    // Called through a copy, since an observer that removes itself would otherwise destroy the
    // function while it runs.
    const Observer call = it->second;
    call();
  }
}

void LocalWatchService::attach_panel() {
  const bool first = attached_panels == 0;
  // The count stops at its maximum, as wrapping to 0 would read as no open panel.
  if (attached_panels != UINT64_MAX) ++attached_panels;
  if (first) reconcile();
  notify();
}

void LocalWatchService::detach_panel() {
  // The count before the decrement decides, so going from 1 to 0 and a detach at 0 both take the
  // stop path. Clearing restart_pending also disarms a restart timer that is already set.
  const std::uint64_t before = attached_panels;
  if (attached_panels > 0) --attached_panels;
  if (before <= 1) {
    restart_pending = false;
    if (running)
      request_stop(false);
    else
      reconcile();
  }
  notify();
}

void LocalWatchService::refresh() {
  // Unlike reconcile(), this restarts a running monitor even when its request has not changed.
  if (running)
    request_stop(true);
  else
    reconcile();
}

void LocalWatchService::fail(std::string text) {
  restart_pending = false;
  status = LocalWatchStatus::Failed;
  status_text = std::move(text);
  // With a monitor running, this replaces the failure text with the stopping text. Once the
  // monitor has ended, finish_monitor_stop() reconciles again, meets the same failure if it still
  // holds, and the text then stays.
  if (running) request_stop(false);
  notify();
}

void LocalWatchService::reconcile() {
  if (config_error) {
    fail(std::string(kConfigPrefix) + *config_error);
    return;
  }
  if (attached_panels == 0) {
    restart_pending = false;
    if (running) {
      request_stop(false);
      return;
    }
    connected_wallets = baselined_wallets = total_wallets = 0;
    status = LocalWatchStatus::Waiting;
    status_text = std::string(kPanelClosed);
    notify();
    return;
  }
  // Stays empty when alerts are disabled or the active market has no addresses; below, empty means
  // that no monitor should run.
  std::optional<se::WatchRequest> wanted;
  const std::vector<std::string> addresses =
      prefs.active_market_id.empty() ? std::vector<std::string>{} : market_wallets(prefs, prefs.active_market_id);
  if (prefs.enabled && !addresses.empty()) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& a : addresses) {
      // This label is provisional; the loop over the request's wallets replaces it with the note
      // from the address book.
      auto w = se::WatchWallet::make(a, short_addr(a));
      if (!w) return fail(w.error());
      pairs.emplace_back(w->address, w->label);
    }
    auto request = se::WatchRequest::make(prefs.active_market_id, pairs);
    if (!request) return fail(request.error());
    // Read from disk and not from book_wallets, so a changed book must be saved before
    // revalidate_address_book() is called for its notes to arrive here.
    auto book = address_prefs::load_checked_from(address_prefs::AddressPaths::current());
    if (!book) return fail("无法读取聪明钱概览地址簿，已停止连接：" + book.error());
    for (auto& w : request->wallets) {
      auto entry = std::ranges::find_if(book->addresses, [&](const address_prefs::SmartAddress& e) {
        return unicode_text::equal_ascii_nocase(unicode_text::trim(e.address), w.address);
      });
      if (entry == book->addresses.end())
        return fail("地址 " + w.address + " 已不在“聪明钱概览”地址簿中；已保留选择但停止连接");
      std::string note(unicode_text::trim(entry->note));
      // The label is part of the compared request, so renaming a watched wallet restarts the
      // monitor.
      w.label = note.empty() ? short_addr(entry->address) : std::move(note);
    }
    wanted = std::move(*request);
  }
  if (running) {
    if (!wanted) {
      if (active_request) request_stop(false);
      return;
    }
    // An equal request leaves the monitor alone. If that monitor is already stopping,
    // finish_monitor_stop() brings control back here after it ends.
    if (!active_request || *wanted != *active_request) request_stop(true);
    return;
  }
  if (!wanted) {
    connected_wallets = baselined_wallets = total_wallets = 0;
    if (prefs.enabled) {
      status = LocalWatchStatus::Waiting;
      status_text = "请选择一个市场并勾选至少一个地址";
    } else {
      status = LocalWatchStatus::Off;
      status_text = "聪明钱活动提醒已关闭，已保留所选地址";
    }
    notify();
    return;
  }
  start(std::move(*wanted));
}

void LocalWatchService::start(se::WatchRequest request) {
  // Marks the updates of this monitor; the drain ignores those whose number is no longer current.
  const std::uint64_t gen = ++generation;
  auto [tx, rx] = channel::bounded<se::MonitorUpdate>(se::kUpdateChannelCapacity);
  auto [stop_tx, stop_rx] = channel::watch<bool>(false);
  running = true;
  restart_pending = false;
  stop_signal_.emplace(std::move(stop_tx));
  connected_wallets = baselined_wallets = 0;
  total_wallets = request.wallets.size();
  status = LocalWatchStatus::Connecting;
  status_text = "正在连接 " + request.market_id + " 的 " + std::to_string(request.wallets.size()) + " 个提醒钱包…";
  std::vector<std::pair<std::string, std::string>> wallets;
  for (const auto& w : request.wallets) wallets.emplace_back(w.address, w.label);
  // The market id is copied here because the request itself is moved into active_request next.
  MonitorInputs in{request.market_id, std::move(wallets), std::move(tx), std::move(stop_rx)};
  active_request = std::move(request);

  auto drain = std::make_shared<Drain>();
  drain_ = drain;  // a previous drain lets go of its channel here
  // The service owns the drain and the drain owns these callbacks, so strong pointers would form a
  // cycle and keep all of them alive.
  std::weak_ptr<LocalWatchService> weak = weak_from_this();
  std::weak_ptr<Drain> weak_drain = drain;
  const auto post = host_.post;
  drain->updates = posted_drain::drain(
      [post](std::function<void()> fn) {
        if (post) post(std::move(fn));
      },
      std::move(rx),
      [weak, weak_drain, gen](se::MonitorUpdate update) {
        auto self = weak.lock();
        if (!self) return;
        // Read before the update is moved away. Applying Stopped can start the next monitor at
        // once and replace drain_, which is why drain_ is compared with this drain before it is
        // reset.
        const bool stopped = std::holds_alternative<se::MonitorStopped>(update);
        if (self->generation == gen) self->apply_monitor_update(std::move(update));
        // A stopped monitor sends nothing more: the drain ends here.
        if (stopped && self->drain_ && self->drain_ == weak_drain.lock()) self->drain_.reset();
      },
      [weak, weak_drain] {
        // The channel closed. Only the drain is dropped: running stays set, and the next
        // request_stop() sees the missing drain and finishes at once.
        auto self = weak.lock();
        if (self && self->drain_ && self->drain_ == weak_drain.lock()) self->drain_.reset();
      });
  // The monitor starts last, when the stop signal and the reader of its channel are in place.
  if (starter_) starter_(std::move(in));
  notify();
}

void LocalWatchService::request_stop(bool restart) {
  // The latest call decides, so a plain stop cancels a restart asked for earlier.
  restart_pending = restart;
  if (!running) {
    if (restart) reconcile();
    return;
  }
  status = LocalWatchStatus::Stopping;
  status_text = restart ? "正在关闭旧订阅，随后应用最新选择…" : "正在关闭聪明钱活动提醒订阅…";
  if (stop_signal_) stop_signal_->send(true);
  // A monitor that is gone already (its channel closed and drained) will never say Stopped.
  if (!drain_ || drain_->updates.channel_ended()) {
    finish_monitor_stop();
    return;
  }
  notify();
}

void LocalWatchService::finish_monitor_stop() {
  running = false;
  active_request.reset();
  stop_signal_.reset();
  connected_wallets = baselined_wallets = total_wallets = 0;
  // A plain stop still reconciles: this sets the resting status, or starts again if a panel came
  // back while the monitor was stopping.
  if (!restart_pending) {
    reconcile();
    return;
  }
  status = LocalWatchStatus::Connecting;
  status_text = "旧订阅已关闭，准备应用最新选择…";
  std::weak_ptr<LocalWatchService> weak = weak_from_this();
  if (host_.after)
    host_.after(std::chrono::milliseconds{10}, [weak] {
      auto self = weak.lock();
      // By the time the timer fires, a detach or failure may have cleared the restart, or another
      // monitor may be running; then it does nothing.
      if (!self || !self->restart_pending || self->running) return;
      self->restart_pending = false;
      self->reconcile();
    });
  notify();
}

void LocalWatchService::apply_monitor_update(se::MonitorUpdate update) {
  // A late status would overwrite the stopping text, so until Stopped arrives other updates are
  // dropped, activities included.
  if (status == LocalWatchStatus::Stopping && !std::holds_alternative<se::MonitorStopped>(update)) return;
  if (auto* s = std::get_if<se::MonitorStatus>(&update)) {
    connected_wallets = s->connected;
    baselined_wallets = s->baselined;
    total_wallets = s->total;
    // One connected and one baselined wallet are enough for Live, so 2 connected and 1 baselined
    // is Live while 2 and 0 is Connecting. With none connected, the word 失败 in the monitor's text
    // selects Failed, so that wording matters here.
    if (s->connected > 0 && s->baselined > 0)
      status = LocalWatchStatus::Live;
    else if (s->connected > 0)
      status = LocalWatchStatus::Connecting;
    else
      status = s->text.find("失败") != std::string::npos ? LocalWatchStatus::Failed : LocalWatchStatus::Connecting;
    status_text = std::move(s->text);
    notify();
    return;
  }
  if (std::holds_alternative<se::MonitorStopped>(update)) {
    finish_monitor_stop();
    return;
  }
  auto& list = std::get<se::MonitorActivities>(update).activities;
  if (!current_) current_ = CurrentWalletActivityService::install();
  for (auto& a : list) {
    // The claim comes second because it leaves a mark: an activity claimed here is not announced
    // again by the current wallet's service.
    if (!current_->covers(a) && current_->claim_legacy_delivery(a) && announcer)
      announcer(Announcement{"local-watch-" + se::stable_event_key(a), local_watch_title(a), se::detail(a),
                             current_->tracks(a.wallet)});
    // Activities enter the list newest first, announced or not. The move comes last because the
    // announcement still reads the activity.
    recent.push_front(std::move(a));
  }
  while (recent.size() > kRecentActivities) recent.pop_back();
  notify();
}

std::expected<void, std::string> LocalWatchService::replace_preferences(SubscriptionPrefs next) {
  // Saved before anything in memory changes, so a failed save leaves the old selection and its
  // monitor as they were.
  if (auto saved = subscription_prefs::save(next); !saved) return std::unexpected(std::move(saved.error()));
  // Compared before prefs is replaced. Switching alerts on or off keeps the recent list; another
  // market or address list clears it.
  const bool changed = next.active_market_id != prefs.active_market_id ||
                       market_wallets(next, next.active_market_id) != market_wallets(prefs, prefs.active_market_id);
  prefs = std::move(next);
  config_error.reset();
  if (changed) recent.clear();
  reconcile();
  notify();
  return {};
}

void LocalWatchService::revalidate_address_book(const address_prefs::AddressBook& book) {
  auto pairs = book_pairs(book);
  // An equal book ends here, with no new revision and no call to observers.
  if (pairs == book_wallets) return;
  book_wallets = std::move(pairs);
  ++book_revision;
  reconcile();
  notify();
}

}  // namespace quillmarch::smart_money::local_watch
