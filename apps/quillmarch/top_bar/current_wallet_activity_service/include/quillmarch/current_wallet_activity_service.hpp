#pragma once
// The current-wallet activity service and its activity record. It lives on the UI thread; every
// window's bell reads it and its observers are told of each change. Detection of new activity
// feeds `record`.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmarch::smart_money::signal_engine {

struct ObservedActivity {
  std::string coin;
  std::string wallet_address;
  std::string wallet_label;
  std::vector<std::uint64_t> ids;
  std::uint64_t oid = 0;
  std::uint64_t event_time_ms = 0;
  std::uint64_t fills = 0;
  double size = 0;
  double avg_price = 0;
  double notional = 0;
  double closed_pnl = 0;
  double fee = 0;
  bool twap = false;
  std::uint8_t side = 2;  // 0 buy, 1 sell, 2 unknown
  std::uint8_t kind = 0;  // 0 fill, 1 round, 2 order opened, 3 order cancelled

  // "wallet|coin|oid|time|kind|twap|ids": the same activity always gives the same key.
  static std::string stable_event_key(const ObservedActivity& a);
};

// "fill", "round", "order-opened", "order-cancelled".
const char* kind_name(std::uint8_t kind);

}  // namespace quillmarch::smart_money::signal_engine

namespace quillmarch::smart_money::current_wallet_activity_service {

class CurrentWalletActivityService {
 public:
  using Observer = std::function<void()>;

  // The one service of the application, made on the first call and shared by every window's
  // bar afterwards. UI thread only.
  static std::shared_ptr<CurrentWalletActivityService> install();

  std::optional<std::uint64_t> muted_until;
  std::deque<signal_engine::ObservedActivity> history;  // newest first
  std::uint64_t unread = 0;

  // Observers are called after every change; the id removes one again.
  std::uint64_t observe(Observer observer);
  void unobserve(std::uint64_t id);
  void notify();

  // Records a batch at `now_ms` (muted while before `muted_until`, else the mute is cleared);
  // raises `unread` for fills and rounds while not muted; keeps 200 of each family.
  void record(std::vector<signal_engine::ObservedActivity> batch, std::uint64_t now_ms);

  // The bell's actions.
  void mark_read();                                                // unread to 0, notify when it changed
  void mute_for(std::uint64_t duration_ms, std::uint64_t now_ms);  // saturating; unread to 0
  void resume();                                                   // notify only when a mute was set

  static constexpr std::size_t kKeepPerFamily = 200;

 private:
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t next_id_ = 1;
};

}  // namespace quillmarch::smart_money::current_wallet_activity_service
