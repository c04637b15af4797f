#pragma once
// The local watch service runs the local activity alerts: for the active market of the alert
// preferences it follows up to five wallets and shows a toast for each new fill group, round,
// order opened or cancelled and TWAP started or stopped there. One process-wide object on the
// UI thread: it owns the preferences, decides from them, the open signals panels and the
// address book whether a monitor should run, starts and stops one monitor task at a time, and
// turns that task's updates into a status line, a recent list and toasts.
//
// Activities of the wallet the current-wallet service tracks are left to that service while
// its streams are up; otherwise both share its delivery record, so each is announced once.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/current_wallet_activity_service.hpp>
#include <quillmarch/smart_money/local_watch_monitor.hpp>
#include <quillmarch/smart_money/signal_engine.hpp>
#include <quillmarch/smart_money/subscription_prefs.hpp>

namespace quillmarch::smart_money::local_watch {

using current_wallet_activity_service::Announcement;
using current_wallet_activity_service::Announcer;
using current_wallet_activity_service::CurrentWalletActivityService;
using signal_engine::ObservedActivity;
using subscription_prefs::SubscriptionPrefs;

enum class LocalWatchStatus : std::uint8_t { Off, Waiting, Connecting, Live, Stopping, Failed };

// How the service reaches its own (UI) thread: `post` may be called from any thread; `after`
// runs a call on the UI thread after a delay.
struct UiHost {
  std::function<void(std::function<void()>)> post;
  std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
};
// The running application's UI thread.
UiHost qt_host();

// The toast titles of the local watch ("关注地址…").
std::string local_watch_title(const ObservedActivity& a);

inline constexpr std::size_t kRecentActivities = 200;

class LocalWatchService : public std::enable_shared_from_this<LocalWatchService> {
 public:
  using Observer = std::function<void()>;
  using MonitorStarter = std::function<void(MonitorInputs)>;

  // The one service of the application (made on the first call, from the preferences file
  // and the address book of the configuration directory).
  static std::shared_ptr<LocalWatchService> install();
  // A service of its own (tests): preferences and book from the configuration directory.
  static std::shared_ptr<LocalWatchService> create(UiHost host, std::shared_ptr<CurrentWalletActivityService> current,
                                                   MonitorStarter starter = start_monitor);
  ~LocalWatchService();
  LocalWatchService(const LocalWatchService&) = delete;
  LocalWatchService& operator=(const LocalWatchService&) = delete;

  SubscriptionPrefs prefs;
  std::string status_text;
  std::deque<ObservedActivity> recent;                            // newest first
  std::vector<std::pair<std::string, std::string>> book_wallets;  // address, note
  std::optional<std::string> config_error;
  std::optional<signal_engine::WatchRequest> active_request;
  std::uint64_t connected_wallets = 0;
  std::uint64_t baselined_wallets = 0;
  std::uint64_t total_wallets = 0;
  std::uint64_t book_revision = 0;
  std::uint64_t attached_panels = 0;
  std::uint64_t generation = 0;
  bool running = false;
  bool restart_pending = false;
  LocalWatchStatus status = LocalWatchStatus::Off;

  // Where toasts go (the toast manager and the system notification by default).
  Announcer announcer;

  std::uint64_t observe(Observer observer);
  void unobserve(std::uint64_t id);

  // A signals panel opened or closed.
  void attach_panel();
  void detach_panel();
  // The panel's refresh: restarts a running monitor.
  void refresh();
  // Saves and applies the panel's edit; the save error is returned and nothing changes.
  [[nodiscard]] std::expected<void, std::string> replace_preferences(SubscriptionPrefs next);
  void revalidate_address_book(const address_prefs::AddressBook& book);

  void reconcile();
  void request_stop(bool restart);
  void finish_monitor_stop();
  void apply_monitor_update(signal_engine::MonitorUpdate update);

  // Ends a running monitor (quit): the stop flag is set and the drain let go.
  void shutdown();

 private:
  struct Drain;
  LocalWatchService() = default;
  void notify();
  void fail(std::string text);
  void start(signal_engine::WatchRequest request);

  UiHost host_;
  std::shared_ptr<CurrentWalletActivityService> current_;
  MonitorStarter starter_;
  std::optional<StopSender> stop_signal_;
  std::shared_ptr<Drain> drain_;
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t next_observer_ = 1;
};

// The (address, note) pairs of a book: address trimmed and lower-cased, note trimmed.
std::vector<std::pair<std::string, std::string>> book_pairs(const address_prefs::AddressBook& book);

}  // namespace quillmarch::smart_money::local_watch
