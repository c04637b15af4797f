#pragma once
// The current-wallet activity service: what the wallet selected in the Smart Money address book
// does, on every market. It opens no connection of its own: the overview panel hands it each
// snapshot it applies and each live update of its wallet's stream; the service turns them into
// activities, remembers what it has seen, keeps a recent list, counts unread fills and rounds,
// and announces each new activity once (toast and system notification). The top bar's bell
// reads `recent`, `unread_count` and `muted_until_ms`.
//
// The local watch service may follow the same wallet through its own connections; both share
// the `delivered` record here, so an activity is announced by whichever claims it first.
//
// One process-wide instance on the UI thread; every window's bell reads it and its observers
// are told of each change.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/records.hpp>
#include <quillmarch/smart_money/signal_engine.hpp>

namespace quillmarch::smart_money::current_wallet_activity_service {

using signal_engine::ObservedActivity;
using signal_engine::ObservedActivityKind;

struct StreamCoverage {
  bool gap_pending = false;
  std::uint64_t resume_from_ms = 0;  // meaningful while `gap_pending`
  bool needs_snapshot = true;        // the stream's next data is its snapshot
  bool seen_snapshot = false;
  bool connected = false;
  bool ready = false;  // a snapshot was handled since the stream last connected
  friend bool operator==(const StreamCoverage&, const StreamCoverage&) = default;
};

struct CurrentWalletTracker {
  StreamCoverage fills;
  StreamCoverage twap_fills;
  StreamCoverage orders;
  StreamCoverage twap_history;
  std::string wallet;  // trimmed, ASCII lower case
  std::string label;
  std::unordered_set<std::uint64_t> seen_fill_ids;
  std::set<std::tuple<std::uint64_t, ObservedActivityKind, bool>> seen_order_events;

  static CurrentWalletTracker make(std::string_view address, std::string_view label);
  // True when (id, kind, twap) was new.
  bool remember(std::uint64_t id, ObservedActivityKind kind, bool is_twap);
};

// The selected entry's (wallet, label): address trimmed and lower-cased, note trimmed or the
// shortened address.
std::optional<std::pair<std::string, std::string>> selected_wallet(const address_prefs::AddressBook& book);

// Status words of orders and TWAPs (trimmed, ASCII lower-cased first).
std::optional<ObservedActivityKind> order_status_kind(std::string_view status);
bool order_status_is_rejected(std::string_view status);
std::optional<ObservedActivityKind> twap_status_kind(std::string_view status);

// Groups by (coin, oid) in order of first appearance; one activity per group that passes.
std::vector<ObservedActivity> aggregate_fill_activities(const std::string& wallet, const std::string& label,
                                                        const std::vector<hl_common::types::Fill>& fills,
                                                        std::uint64_t now_ms);

// The record shared by both services: an activity is delivered once within 10 minutes.
class DeliveryRecord {
 public:
  // True when at least one of the activity's keys is new; the new keys are then held.
  bool claim(const ObservedActivity& a, std::uint64_t now_ms);
  void clear();
  std::size_t size() const { return queue_.size(); }

  static constexpr std::size_t kMaxKeys = 2048;
  static constexpr std::uint64_t kKeepMs = 600'000;

 private:
  std::deque<std::pair<std::string, std::uint64_t>> queue_;  // key, claimed at; oldest first
  std::unordered_set<std::string> held_;
};

// What an announcement shows: a toast (the id makes a repeat update the one shown) and, when
// `sound`, the system notification.
struct Announcement {
  std::string id;
  std::string title;
  std::string message;
  bool sound = false;
};
using Announcer = std::function<void(const Announcement&)>;

// The toast titles of the current wallet ("当前钱包…") and of the local watch ("关注地址…").
std::string current_wallet_title(const ObservedActivity& a);

class CurrentWalletActivityService {
 public:
  using Observer = std::function<void()>;

  // The one service of the application, made on the first call from the address book (its
  // selected wallet is followed) and shared afterwards. UI thread only.
  static std::shared_ptr<CurrentWalletActivityService> install();
  // The toast and system notification of the running application.
  static Announcer default_announcer();

  std::optional<std::uint64_t> muted_until_ms;
  std::optional<CurrentWalletTracker> tracker;
  std::deque<ObservedActivity> recent;  // newest first
  DeliveryRecord delivered;
  std::uint64_t unread_count = 0;

  // Where announcements go (none: nothing is shown) and the wall clock in ms.
  Announcer announcer;
  std::function<std::uint64_t()> now_ms;

  // Observers are called after every change; the id removes one again.
  std::uint64_t observe(Observer observer);
  void unobserve(std::uint64_t id);
  void notify();

  void select_from_address_book(const address_prefs::AddressBook& book);
  void baseline_snapshot(const data::SmartMoneySnapshot& snapshot);
  void observe_live_update(std::string_view wallet, const live::LiveUpdate& update);
  // The local watch asks before it toasts: true when it may (another wallet, or claimed now).
  bool claim_legacy_delivery(const ObservedActivity& a);
  // The streams an activity of the tracked wallet needs are connected and ready.
  bool covers(const ObservedActivity& a) const;
  bool tracks(std::string_view wallet) const;

  // Records a batch at `now_ms`: while muted (before `muted_until_ms`, else the mute is
  // cleared) only listed; otherwise each is claimed, fills and rounds raise `unread_count`,
  // and a claimed one is announced. Keeps 200 of each family.
  void record(std::vector<ObservedActivity> batch, std::uint64_t now_ms);

  // The bell's actions.
  void mark_read();                                                // unread_count to 0, notify when it changed
  void mute_for(std::uint64_t duration_ms, std::uint64_t now_ms);  // saturating; unread_count to 0
  void resume();                                                   // notify only when a mute was set

  static constexpr std::size_t kKeepPerFamily = 200;

 private:
  std::uint64_t clock() const;
  void reset();
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t next_id_ = 1;
};

}  // namespace quillmarch::smart_money::current_wallet_activity_service
